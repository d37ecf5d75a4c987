// What the process keeps of memory it has freed, so that a run's peak does not grow with the
// number of images it reads.
#pragma once

namespace ardel::ocr::engine {

// Sets the allocator so that memory freed by one thread serves the others. Call once, before
// the networks are loaded.
void limit_retained_memory();

// Hands the allocator's free memory back to the system; called between images.
void return_free_memory();

// Whether the two calls above reach the allocator: true where the C library is glibc.
bool tunes_allocator();

}  // namespace ardel::ocr::engine
