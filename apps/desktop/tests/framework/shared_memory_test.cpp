// Tests of the sealed shared files that carry arguments and answers between the processes:
// only a sealed file within the cap is mapped, the padding reads as zeros, and no descriptor or
// mapping outlives its owner.
#include "framework/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

namespace ardel::framework {
namespace {

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Lines of /proc/self/maps that map a shared-memory file of this program.
std::size_t shared_mappings() {
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.find("memfd:ardel-") != std::string::npos) ++count;
    return count;
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

TEST(SharedMemory, SealedFilesMapWithTheirBytesAndZeroPadding) {
    const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 1 << 20};
    for (std::size_t size : sizes) {
        auto bytes = pattern(size);
        auto file = sealed_file_with(bytes);
        ASSERT_TRUE(file) << file.error();
        auto view = map_sealed_file(file->get(), 1 << 21, 64);
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ(view->size(), size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), view->bytes().begin())) << size;
        ASSERT_GE(view->padding(), 64u) << size;
        const auto* end = view->bytes().data() + size;
        EXPECT_TRUE(std::all_of(end, end + 64, [](std::uint8_t b) { return b == 0; })) << size;

        // Read by the kernel instead: the same bytes, with room for the padding behind them.
        auto text = read_sealed_file(file->get(), 1 << 21, 64);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(std::vector<std::uint8_t>(text->begin(), text->end()), bytes) << size;
        EXPECT_GE(text->capacity(), size + 64) << size;
    }
}

TEST(SharedMemory, SharedBytesAreSealedAtTheirSize) {
    for (std::size_t size : {std::size_t{0}, std::size_t{5000}}) {
        auto file = create_shared_file("ardel-test");
        ASSERT_TRUE(file);
        reserve_shared_file(file->get(), size * 2);  // pages beyond the end change no size
        const auto bytes = pattern(size);
        ASSERT_EQ(::write(file->get(), bytes.data(), size), static_cast<ssize_t>(size));
        auto shared = shared_bytes_of(std::move(*file));
        ASSERT_TRUE(shared) << shared.error();
        EXPECT_EQ(shared->size, size);
        EXPECT_EQ(::fcntl(shared->file->get(), F_GET_SEALS) & kFixedSeals, kFixedSeals);
        EXPECT_EQ(copy_shared_bytes(*shared), bytes);
    }
    EXPECT_FALSE(copy_shared_bytes(SharedBytes{}));
}

TEST(SharedMemory, OnlySealedFilesWithinTheCapAreMapped) {
    // Sealed by the kernel's rules: a file without the write seal could change under a reader.
    auto unsealed = create_shared_file("ardel-test");
    ASSERT_TRUE(unsealed);
    ASSERT_EQ(::write(unsealed->get(), "{}", 2), 2);
    auto refused = map_sealed_file(unsealed->get(), 100, 64);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the shared memory is not sealed");
    auto unread = read_sealed_file(unsealed->get(), 100, 64);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), "the shared memory is not sealed");

    // Sealed against growing and shrinking but still writable: refused as well.
    auto partly = create_shared_file("ardel-test");
    ASSERT_TRUE(partly);
    ASSERT_EQ(::write(partly->get(), "{}", 2), 2);
    ASSERT_EQ(::fcntl(partly->get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL), 0);
    EXPECT_FALSE(map_sealed_file(partly->get(), 100, 64));
    EXPECT_FALSE(read_sealed_file(partly->get(), 100, 64));

    // Not a shared-memory file at all.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
    EXPECT_FALSE(map_sealed_file(read_end.get(), 100, 64));
    EXPECT_FALSE(read_sealed_file(read_end.get(), 100, 64));

    auto large = sealed_file_with(pattern(101));
    ASSERT_TRUE(large);
    auto over = map_sealed_file(large->get(), 100, 64);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "the shared memory holds 101 bytes, more than the 100 allowed");
    EXPECT_TRUE(map_sealed_file(large->get(), 101, 64));
    auto over_read = read_sealed_file(large->get(), 100, 64);
    ASSERT_FALSE(over_read);
    EXPECT_EQ(over_read.error(), over.error());
    EXPECT_TRUE(read_sealed_file(large->get(), 101, 64));
}

TEST(SharedMemory, ASealedFileCannotBeChangedOrResized) {
    auto file = sealed_file_with(pattern(10));
    ASSERT_TRUE(file);
    EXPECT_EQ(::write(file->get(), "x", 1), -1);
    EXPECT_NE(::ftruncate(file->get(), 0), 0);
    EXPECT_EQ(::mmap(nullptr, 10, PROT_READ | PROT_WRITE, MAP_SHARED, file->get(), 0), MAP_FAILED);
}

TEST(SharedMemory, NothingOutlivesItsOwner) {
    const std::size_t descriptors = open_descriptors();
    const std::size_t mappings = shared_mappings();
    {
        auto file = sealed_file_with(pattern(3 << 20));
        ASSERT_TRUE(file);
        auto view = map_sealed_file(file->get(), 4 << 20, 64);
        ASSERT_TRUE(view);
        *file = UniqueFd();  // the mapping alone keeps the memory
        EXPECT_EQ(view->bytes()[5], pattern(6)[5]);
        EXPECT_EQ(shared_mappings(), mappings + 1);
        auto refused = map_sealed_file(-1, 10, 64);
        EXPECT_FALSE(refused);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(shared_mappings(), mappings);
}

}  // namespace
}  // namespace ardel::framework
