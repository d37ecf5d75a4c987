// The allocator settings between images: compiled in wherever the C library is glibc.
#include "engine/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

// Resident memory of this process, from the kernel's page counts.
[[maybe_unused]] std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

// What one image frees stays for the next; what an unusually large image frees goes back.
TEST(RetainedMemory, KeepsWhatAnImageFreesUpToTheBoundAndReturnsMore) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the C library's own allocator";
#else
    using ardel::ocr::engine::retained_free_bytes;
    struct Case {
        std::size_t freed;
        bool returned;
    } cases[] = {
        {retained_free_bytes / 4, false},
        {retained_free_bytes * 2, true},
    };
    constexpr std::size_t block = 64 << 10;  // below the size the allocator maps on its own
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.freed >> 20) + " MiB freed");
        ardel::ocr::engine::return_free_memory();
        std::vector<std::unique_ptr<char[]> > blocks;
        for (std::size_t n = 0; n < c.freed / block; ++n) {
            blocks.push_back(std::make_unique_for_overwrite<char[]>(block));
            std::memset(blocks.back().get(), 1, block);
        }
        // A block still in use above the others keeps the heap from shrinking on its own.
        auto guard = std::make_unique_for_overwrite<char[]>(block);
        std::memset(guard.get(), 1, block);
        blocks.clear();
        const std::size_t before = resident_bytes();
        ardel::ocr::engine::return_free_memory();
        const std::size_t after = resident_bytes();
        if (c.returned)
            EXPECT_LT(after + c.freed / 2, before);
        else
            EXPECT_GT(after + c.freed / 2, before);
    }
#endif
}

}  // namespace
