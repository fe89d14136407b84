/*
 * Tests engine::JobRegistry with Dispatcher as the connection type. It covers one worker per id,
 * removal only by the worker that holds the entry, take, and launch and handTo between
 * connections. It also checks that a stop is honoured only from the connection a worker reports
 * to. Worker is empty, for the bookkeeping tests. RoutedWorker gives the handTo, reportsTo and
 * stop members the connection tests use, and its JobRoute decides which dispatcher its events
 * reach.
 */
#include "engine/JobRegistry.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/channel/JobRoute.h"

namespace {

template <typename Worker>
using Registry = engine::JobRegistry<Worker, Dispatcher>;

struct Worker {};

// A worker that reports through a route and records its stops.
struct RoutedWorker {
    // The route starts owned by the launching connection; handTo moves it to another.
    explicit RoutedWorker(const std::shared_ptr<Dispatcher>& owner) : route(std::make_shared<JobRoute>(owner)) {}
    void handTo(const std::shared_ptr<Dispatcher>& connection) { route->handTo(connection); }
    bool reportsTo(const Dispatcher& connection) const { return route->ownedBy(connection); }
    void stop(bool tip) { stops.push_back(tip); }

    std::shared_ptr<JobRoute> route;
    std::vector<bool> stops;
};

// A connection's dispatcher that keeps what it is sent.
std::shared_ptr<Dispatcher> connection(std::vector<std::string>& frames)
{
    auto nat = std::make_shared<Dispatcher>();
    // The lambda holds a reference to frames, which must outlive the dispatcher.
    nat->attach([&frames](const std::string& text) { frames.push_back(text); });
    return nat;
}

TEST(JobRegistryTest, OneWorkerPerIdAndOnlyItsOwnEntryLeaves)
{
    Registry<Worker> works;
    auto first = std::make_shared<Worker>();
    auto second = std::make_shared<Worker>();
    EXPECT_TRUE(works.add("a", first));
    EXPECT_FALSE(works.add("a", second)) << "a running id keeps its first worker";
    EXPECT_EQ(works.find("a"), first);

    // Removal names the worker, so a stale worker finishing late cannot drop a different worker's
    // entry under the same id.
    works.remove("a", second.get());
    EXPECT_TRUE(works.contains("a")) << "a stale worker removed the entry of another";
    works.remove("a", first.get());
    EXPECT_FALSE(works.contains("a"));
}

TEST(JobRegistryTest, TakeHandsOverTheEntry)
{
    Registry<Worker> works;
    auto worker = std::make_shared<Worker>();
    works.add("a", worker);
    EXPECT_EQ(works.take("a"), worker);
    // take empties the entry, so a second take gives null and the id is free for a new add.
    EXPECT_EQ(works.take("a"), nullptr);
    EXPECT_TRUE(works.add("a", std::make_shared<Worker>()));
}

TEST(JobRegistryTest, ACommandFromAnotherConnectionTakesTheWorkerOver)
{
    std::vector<std::string> firstFrames, secondFrames;
    const auto first = connection(firstFrames);
    const auto second = connection(secondFrames);
    Registry<RoutedWorker> works;
    const auto worker = std::make_shared<RoutedWorker>(first);
    int begun = 0;
    works.launch("a", worker, first, [&begun](RoutedWorker&) { ++begun; });
    // Same id from a second connection: the new worker never begins, and the running worker's
    // route is handed to the second connection instead.
    works.launch("a", std::make_shared<RoutedWorker>(second), second, [&begun](RoutedWorker&) { ++begun; });
    EXPECT_EQ(begun, 1) << "a second worker began for a running id";
    EXPECT_EQ(works.find("a"), worker);
    worker->route->send_msg("event");
    EXPECT_TRUE(firstFrames.empty());
    EXPECT_EQ(secondFrames, std::vector<std::string>{"event"});
    // handTo of an id that is not registered returns false.
    EXPECT_FALSE(works.handTo("b", first));
}

TEST(JobRegistryTest, OnlyTheConnectionAWorkerReportsToStopsIt)
{
    std::vector<std::string> frames;
    const auto first = connection(frames);
    const auto second = connection(frames);
    Registry<RoutedWorker> works;
    const auto worker = std::make_shared<RoutedWorker>(first);
    works.add("a", worker);
    works.handTo("a", second);
    // first no longer owns the route after the handover, so its stop is ignored.
    works.stop("a", true, *first);
    EXPECT_TRUE(worker->stops.empty()) << "a page stopped a worker another page took over";
    // The stop still reaches the worker after its connection detached, with the tip flag passed
    // through unchanged.
    second->detach();
    works.stop("a", false, *second);
    EXPECT_EQ(worker->stops, std::vector<bool>{false}) << "a stop sent before the close still runs";
}

}  // namespace
