// The allocator settings between images: compiled in wherever the C library is glibc.
#include "engine/memory.h"

#include <gtest/gtest.h>

namespace {

// The settings are guarded by the C library's own macro, which only a C library header
// defines: a source that tests it before including one compiles them out without a word.
TEST(RetainedMemory, AllocatorSettingsAreCompiledInOnGlibc) {
#if defined(__GLIBC__)
    EXPECT_TRUE(ardel::ocr::engine::tunes_allocator());
#else
    EXPECT_FALSE(ardel::ocr::engine::tunes_allocator());
#endif
}

}  // namespace
