// Tests of the dedicated context thread: its stack, its name and its two failures.
#include "main/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>

namespace ardel::desktop {
namespace {

// The stack of the thread the work runs on, as the system reports it.
std::size_t own_stack_size() {
    pthread_attr_t attributes;
    std::size_t size = 0;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

TEST(ContextThread, RunsOnItsOwnThreadWithTheRequestedStack) {
    EXPECT_EQ(kContextStackSize, std::size_t{8388608});
    pthread_t caller = pthread_self();
    // 8 MiB is also the usual default stack, so a size above it shows that the request is
    // really applied.
    for (std::size_t requested : {kContextStackSize, std::size_t{24} << 20}) {
        SCOPED_TRACE(requested);
        auto result = run_on_thread<std::size_t>("ardel-context", requested, [&] {
            EXPECT_FALSE(pthread_equal(caller, pthread_self()));
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            EXPECT_STREQ(name, "ardel-context");
            return own_stack_size();
        });
        ASSERT_TRUE(result);
        EXPECT_GE(*result, requested);
    }
}

TEST(ContextThread, ThreadThatCannotStartReportsTheSystemError) {
    // No system can give a thread a stack of half the address space.
    auto result = run_on_thread("ardel-context", SIZE_MAX / 2, [] { FAIL() << "ran"; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ThreadOutcome::Kind::could_not_start);
    EXPECT_NE(result.error().message.find(" (os error "), std::string::npos)
        << result.error().message;
}

TEST(ContextThread, WorkThatThrowsIsAFailureNotACrash) {
    auto result = run_on_thread<int>("ardel-context", kContextStackSize,
                                     []() -> int { throw std::runtime_error("no context"); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ThreadOutcome::Kind::work_failed);
    EXPECT_EQ(result.error().message, "no context");
}

}  // namespace
}  // namespace ardel::desktop
