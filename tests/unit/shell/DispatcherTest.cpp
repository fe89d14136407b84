/*
 * Tests Dispatcher, which parses incoming JSON text into named commands, runs their bound handlers
 * and sends JSON frames through the Sender given to attach. RecordingDispatcher binds commands
 * whose effects the tests can observe. SentFrames collects outgoing frames under a mutex, and
 * CerrCapture redirects std::cerr while it lives. The tests follow the attach and detach
 * lifecycle. Commands and sends before attach or after detach are dropped, except for commands
 * bound with AfterClose::Runs.
 */
#include "shell/channel/Dispatcher.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A dispatcher with one command that records its argument, one that throws, one stop that
// runs after the close, and two that refuse (with and without a refusal event).
class RecordingDispatcher : public Dispatcher {
public:
    RecordingDispatcher()
    {
        // A note appears in m_notes only when this handler actually ran, so the tests can count
        // runs.
        bindMethod("note", [this](Json::Value& v) { m_notes.push_back(v["text"].asString()); });
        bindMethod("fail", [](Json::Value&) { throw std::runtime_error("no such file: /x"); });
        bindMethod("stop", [this](Json::Value&) { ++m_stops; }, AfterClose::Runs);
        // The Refusal carries the command's id, code 7, and the "path" string when one was sent,
        // otherwise an empty string.
        const auto refuse = [](Json::Value& v) {
            throw engine::command::Refusal(v["id"].asString(), 7, v["path"].isString() ? v["path"].asString() : "");
        };
        // The second callable turns a caught Refusal into the event the dispatcher sends; a
        // missing detail becomes "-".
        bindMethod("take", refuse, [](const engine::command::Refusal& refusal) {
            Json::Value event;
            event["name"] = "take_error";
            event["id"] = refusal.id();
            event["code"] = refusal.code();
            event["path"] = refusal.detail().value_or("-");
            return event;
        });
        // Bound without an event builder, so its refusal only reaches std::cerr, as
        // RefusalBecomesTheFinalEventOfItsCommand expects.
        bindMethod("plain", refuse);
    }

    std::vector<std::string> m_notes;
    int m_stops = 0;
};

// Collects the frames a dispatcher sends.
struct SentFrames {
    std::mutex mutex;
    std::vector<std::string> frames;

    // The lambda captures this, so a SentFrames must outlive every dispatcher it is attached to.
    Dispatcher::Sender sender()
    {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(text);
        };
    }
};

// Captures what is written to std::cerr while it lives.
class CerrCapture {
public:
    // Swaps std::cerr's buffer for the string stream's and keeps the old one; m_text is declared
    // before m_old, so it is already built when this initializer takes its rdbuf.
    CerrCapture() : m_old(std::cerr.rdbuf(m_text.rdbuf())) {}
    // Puts back the buffer found at construction, so nested captures must end in reverse order.
    ~CerrCapture() { std::cerr.rdbuf(m_old); }
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

TEST(Dispatcher, IgnoresJunkAndUnknownCommands)
{
    const auto nat = std::make_shared<RecordingDispatcher>();
    SentFrames sent;
    nat->attach(sent.sender());
    CerrCapture cerr;
    // Bad JSON, empty text, non-object values, an object without "name", an unknown name and
    // non-string names must all pass without a run, a frame or a log line.
    for (const char* text : {"not json", "", "{\"name\":", "[1,2]", "42", "{\"text\":\"x\"}",
                             "{\"name\":\"unknown\"}", "{\"name\":7}", "{\"name\":{\"a\":1}}"})
        nat->handle_json(std::string(text));
    EXPECT_TRUE(nat->m_notes.empty());
    EXPECT_FALSE(nat->inited());
    EXPECT_TRUE(sent.frames.empty());
    EXPECT_EQ(cerr.text(), "");
}

TEST(Dispatcher, RunsKnownCommandAndBecomesInited)
{
    const auto nat = std::make_shared<RecordingDispatcher>();
    nat->attach([](const std::string&) {});
    // A leading comment is accepted, so the text is parsed with comments allowed.
    nat->handle_json(std::string("/* page */ {\"name\":\"note\",\"text\":\"a\"}"));
    nat->handle_json(std::string("{\"name\":\"note\",\"text\":\"b\"}"));
    EXPECT_EQ(nat->m_notes, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(nat->inited());
}

TEST(Dispatcher, HandlerExceptionGoesToStandardErrorAndLeavesInitedAlone)
{
    const auto nat = std::make_shared<RecordingDispatcher>();
    nat->attach([](const std::string&) {});
    {
        CerrCapture cerr;
        nat->handle_json(std::string("{\"name\":\"fail\"}"));
        // The exception's what() is logged with a trailing line feed.
        EXPECT_EQ(cerr.text(), "no such file: /x\n");
    }
    // A failed command does not set inited, a completed one does, and a later failure does not
    // clear it.
    EXPECT_FALSE(nat->inited());
    nat->handle_json(std::string("{\"name\":\"note\",\"text\":\"a\"}"));
    EXPECT_TRUE(nat->inited());
    CerrCapture cerr;
    nat->handle_json(std::string("{\"name\":\"fail\"}"));
    EXPECT_TRUE(nat->inited());
}

// A refusal becomes the command's final event; a command bound without one logs it like any
// other exception and sends nothing.
TEST(Dispatcher, RefusalBecomesTheFinalEventOfItsCommand)
{
    const auto nat = std::make_shared<RecordingDispatcher>();
    SentFrames sent;
    nat->attach(sent.sender());
    CerrCapture cerr;
    nat->handle_json(std::string("{\"name\":\"take\",\"id\":\"a1\",\"path\":\"/x\"}"));
    // A refusal that has an event counts as handled, so it sets inited.
    EXPECT_TRUE(nat->inited());
    nat->handle_json(std::string("{\"name\":\"plain\",\"id\":\"a2\"}"));
    ASSERT_EQ(sent.frames.size(), 1u);
    // The event is compact with its keys sorted and ends in a line feed, like any other sendJson
    // frame.
    EXPECT_EQ(sent.frames[0], "{\"code\":7,\"id\":\"a1\",\"name\":\"take_error\",\"path\":\"/x\"}\n");
    EXPECT_EQ(cerr.text(), "command refused with code 7\n");
}

// Before its connection opened and after it closed, a dispatcher runs only the commands bound to
// run after the close.
TEST(Dispatcher, WithoutAConnectionOnlyCommandsBoundToRunAfterTheCloseRun)
{
    const auto nat = std::make_shared<RecordingDispatcher>();
    // Sent before attach, so dropped.
    nat->handle_json(std::string("{\"name\":\"note\",\"text\":\"early\"}"));
    nat->attach([](const std::string&) {});
    nat->handle_json(std::string("{\"name\":\"note\",\"text\":\"open\"}"));
    nat->detach();
    nat->handle_json(std::string("{\"name\":\"note\",\"text\":\"late\"}"));
    // Bound with AfterClose::Runs, so it runs even though the note just before it was dropped.
    nat->handle_json(std::string("{\"name\":\"stop\"}"));
    EXPECT_EQ(nat->m_notes, std::vector<std::string>{"open"});
    EXPECT_EQ(nat->m_stops, 1);
}

TEST(Dispatcher, SendJsonIsCompactSortedWithLineFeed)
{
    const auto nat = std::make_shared<RecordingDispatcher>();
    SentFrames sent;
    nat->attach(sent.sender());
    Json::Value v;
    v["name"] = "md5_process";
    v["id"] = "0a1b";
    v["percent"] = "50%";
    // 2^32 does not fit in 32 bits, so this checks that 64-bit integers come out whole.
    v["len"] = Json::Int64(4294967296LL);
    v["file"] = "\xE6\x96\x87.txt";
    nat->sendJson(v);
    ASSERT_EQ(sent.frames.size(), 1u);
    EXPECT_EQ(sent.frames[0],
              "{\"file\":\"\\u6587.txt\",\"id\":\"0a1b\",\"len\":4294967296,\"name\":\"md5_process\","
              "\"percent\":\"50%\"}\n");
}

TEST(Dispatcher, SendsBeforeAttachAndAfterDetachAreDropped)
{
    const auto nat = std::make_shared<RecordingDispatcher>();
    SentFrames sent;
    Json::Value v;
    v["name"] = "x";
    nat->sendJson(v);
    nat->attach(sent.sender());
    nat->sendJson(v);
    nat->detach();
    nat->sendJson(v);
    // Raw send_msg text is dropped after detach just like sendJson.
    nat->send_msg("raw");
    EXPECT_EQ(sent.frames.size(), 1u);
}

TEST(Dispatcher, ConcurrentSendsNeverInterleave)
{
    const auto nat = std::make_shared<RecordingDispatcher>();
    // The sender writes each frame in pieces; a second sender inside would break a piece pair.
    std::string wire;
    nat->attach([&wire](const std::string& text) {
        // This sender takes no lock of its own, so only the dispatcher's serialization of sends
        // keeps frames whole.
        for (char c : text) wire.push_back(c);
    });
    constexpr int kThreads = 4;
    constexpr int kFrames = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&nat, t] {
            Json::Value v;
            v["name"] = "post_process";
            // Each thread's id is 40 copies of one letter, so any mixing of two frames shows up as
            // a mixed id.
            v["id"] = std::string(40, static_cast<char>('a' + t));
            for (int i = 0; i < kFrames; ++i) {
                v["n"] = i;
                nat->sendJson(v);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::istringstream lines(wire);
    std::string line;
    std::set<std::string> seen;
    int count = 0;
    while (std::getline(lines, line)) {
        Json::Value v;
        ASSERT_TRUE(Json::Reader().parse(line, v)) << line;
        const std::string id = v["id"].asString();
        // An id that is not one repeated letter means two frames' bytes were interleaved.
        ASSERT_EQ(id, std::string(40, id.at(0))) << line;
        seen.insert(v["id"].asString() + ":" + v["n"].asString());
        ++count;
    }
    EXPECT_EQ(count, kThreads * kFrames);
    // Distinct id:n pairs prove that no frame was lost or duplicated: 4 threads × 500 frames =
    // 2000.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kFrames));
}

}  // namespace
