// Tests of the held values: taken once, replaced, and the failed mark.
#include "main/held_value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ardel::desktop {
namespace {

// The first take hands out the value; the holder is then empty and answers nullopt.
TEST(HeldValue, TakenOnce) {
    HeldValue<std::vector<std::string>> files(std::vector<std::string>{"a.pdf", "b.pdf"});
    EXPECT_EQ(files.take(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_EQ(files.take(), std::nullopt);
}

// A default-constructed holder starts empty; replace returns true while the holder is not failed,
// and a newer value overwrites an untaken one.
TEST(HeldValue, ReplaceDropsTheEarlierValue) {
    HeldValue<std::string> link;
    EXPECT_EQ(link.take(), std::nullopt);
    EXPECT_TRUE(link.replace("ardel://one"));
    EXPECT_TRUE(link.replace("ardel://two"));
    EXPECT_EQ(link.take(), "ardel://two");
    EXPECT_TRUE(link.replace("ardel://three"));
    EXPECT_EQ(link.take(), "ardel://three");
}

// A holder that ends by an exception marks the lock: takes answer absent, the value stays,
// replacing is refused, and the lock stays usable.
TEST(HeldValue, FailedMarkAfterAnAbnormalEnd) {
    // The value is changed through the guard and then an exception ends the scope while the guard
    // is alive, which is what sets the failed mark.
    HeldValue<std::string> link(std::string("ardel://held"));
    try {
        auto guard = link.lock();
        guard.value() = "ardel://half-writ";
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // After the mark a take answers nullopt instead of handing out the half-written value.
    EXPECT_EQ(link.take(), std::nullopt);
    EXPECT_FALSE(link.replace("ardel://later"));
    auto guard = link.lock();
    EXPECT_TRUE(guard.failed());
    // The lock can still be taken, and it shows both the mark and the value as it was left.
    EXPECT_EQ(guard.value(), "ardel://half-writ");
}

// The guard is destroyed before the throw, so an exception only marks the holder while its lock is
// held.
TEST(HeldValue, AnExceptionAfterTheLockIsReleasedLeavesNoMark) {
    HeldValue<std::string> link(std::string("ardel://held"));
    try {
        { auto guard = link.lock(); }
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(link.take(), "ardel://held");
}

// Eight threads race to take one value; exactly one of them gets it and the other seven get
// nullopt.
TEST(HeldValue, ConcurrentTakesHandTheValueOutOnce) {
    HeldValue<std::string> link(std::string("ardel://once"));
    std::vector<std::optional<std::string>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = link.take(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(
        std::count(results.begin(), results.end(), std::optional<std::string>("ardel://once")), 1);
}

}  // namespace
}  // namespace ardel::desktop
