// What the process keeps of memory it has freed, so that a run's peak does not grow with the
// number of images it reads.
#pragma once

#include <cstddef>

namespace ardel::ocr::engine {

// Sets the allocator so that memory freed by one thread serves the others. Call once, before
// the networks are loaded.
void limit_retained_memory();

// Free memory the allocator may keep from one image for the next: what the work on one image
// frees (some 60 MB for a 1024 x 1024 tile) is used again by the next; more, after an
// unusually large image, goes back.
inline constexpr std::size_t retained_free_bytes = std::size_t(128) << 20;

// Bytes the allocator holds free, in its heaps.
std::size_t free_memory_held();

// Hands the allocator's free memory back to the system when it holds more than
// retained_free_bytes; called between images.
void return_free_memory();

// Whether the two calls above reach the allocator: true where the C library is glibc.
bool tunes_allocator();

}  // namespace ardel::ocr::engine
