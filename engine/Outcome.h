#pragma once

namespace engine {

// How one stage of a job ended for the page: complete, failed with its code, stopped (with its
// event), or silent (a stop without "tip": no event at all).
struct Outcome {
    enum class Ending { Complete, Error, Stopped, Silent };

    Ending ending = Ending::Silent;
    unsigned short code = 0;

    static Outcome complete() { return Outcome{Ending::Complete, 0}; }
    static Outcome error(unsigned short code) { return Outcome{Ending::Error, code}; }
    static Outcome stopped() { return Outcome{Ending::Stopped, 0}; }
    static Outcome silent() { return Outcome{Ending::Silent, 0}; }
};

}  // namespace engine
