#pragma once

#include <functional>

// The one QApplication of the shell tests, created on first use on the test thread, with the
// meta-types that queued commands need.
class QtTestApp {
public:
    static void ensure();
    // Runs queued Qt events until `done` holds; false when it still fails after 10 seconds.
    static bool pumpUntil(const std::function<bool()>& done);
};
