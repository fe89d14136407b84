/*
 * Checks WorkerRegistry's per-id bookkeeping with an empty Worker type. add keeps the first worker
 * for an id that is already taken, and remove drops an entry only when it is given that entry's
 * own worker. take returns the entry and frees the id for a new add.
 */
#include "shell/WorkerRegistry.h"

#include <memory>

#include <gtest/gtest.h>

namespace {

struct Worker {};

TEST(WorkerRegistryTest, OneWorkerPerIdAndOnlyItsOwnEntryLeaves)
{
    WorkerRegistry<Worker> works;
    auto first = std::make_shared<Worker>();
    auto second = std::make_shared<Worker>();
    EXPECT_TRUE(works.add("a", first));
    EXPECT_FALSE(works.add("a", second)) << "a running id keeps its first worker";
    EXPECT_EQ(works.find("a"), first);

    // The id and the worker must both match; removing by id with another worker leaves the entry
    // alone.
    works.remove("a", second.get());
    EXPECT_TRUE(works.contains("a")) << "a stale worker removed the entry of another";
    works.remove("a", first.get());
    EXPECT_FALSE(works.contains("a"));
}

TEST(WorkerRegistryTest, TakeHandsOverTheEntry)
{
    WorkerRegistry<Worker> works;
    auto worker = std::make_shared<Worker>();
    works.add("a", worker);
    EXPECT_EQ(works.take("a"), worker);
    // A second take on the same id finds nothing, and the freed id then accepts a new worker.
    EXPECT_EQ(works.take("a"), nullptr);
    EXPECT_TRUE(works.add("a", std::make_shared<Worker>()));
}

}  // namespace
