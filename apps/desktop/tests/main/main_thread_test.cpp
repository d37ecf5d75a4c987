// Tests of the hand-over of work to the main loop's thread.
#include "framework/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace ardel::framework {
namespace {

// Runs what the default main context has ready, as one turn of the loop would.
void iterate_main_loop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

struct Ran {
    std::atomic<int> count = 0;
    std::thread::id on;
};

std::function<void()> record(Ran& ran) {
    return [&ran] {
        ran.on = std::this_thread::get_id();
        ++ran.count;
    };
}

TEST(MainThread, RunsAtOnceOnTheLoopsThread) {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    Ran ran;
    post_to_main(record(ran));
    EXPECT_EQ(ran.count, 1);
    EXPECT_EQ(ran.on, std::this_thread::get_id());
    g_main_context_release(nullptr);
}

// From a worker the work waits for the loop, whether or not a loop owns the context at that
// moment: with none (the loop has ended) the worker could take the context and run the work
// itself, on the wrong thread.
TEST(MainThread, WorkFromAWorkerRunsOnTheLoopsThread) {
    for (bool loop_running : {true, false}) {
        SCOPED_TRACE(loop_running ? "loop running" : "no loop");
        if (loop_running) {
            ASSERT_TRUE(g_main_context_acquire(nullptr));
        }
        Ran ran;
        std::thread worker([&] { post_to_main(record(ran)); });
        worker.join();
        EXPECT_EQ(ran.count, 0);
        iterate_main_loop();
        EXPECT_EQ(ran.count, 1);
        EXPECT_EQ(ran.on, std::this_thread::get_id());
        if (loop_running) g_main_context_release(nullptr);
    }
}

TEST(MainThread, LaterWorkWaitsForTheNextTurnOfTheLoop) {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    Ran ran;
    post_to_main_later(record(ran));
    EXPECT_EQ(ran.count, 0);
    iterate_main_loop();
    EXPECT_EQ(ran.count, 1);
    g_main_context_release(nullptr);
}

TEST(MainThread, AThrowingTaskDoesNotEscapeTheLoop) {
    Ran ran;
    post_to_main_later([] { throw std::runtime_error("task failed"); });
    post_to_main_later(record(ran));
    iterate_main_loop();
    EXPECT_EQ(ran.count, 1);
}

}  // namespace
}  // namespace ardel::framework
