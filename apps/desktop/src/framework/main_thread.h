// Handing work to the thread that runs the GLib main loop.
#pragma once

#include <functional>

namespace ardel::framework {

// Runs `work` on the main loop's thread: at once when called on the thread that owns the
// default main context, else queued for the loop. It never runs on the calling worker thread,
// not even while no loop runs (before it starts or after it has ended); work queued then
// waits for a loop that may not come, which at the end of the process is what is wanted.
void post_to_main(std::function<void()> work);

// Queues `work` for a later iteration of the main loop, also when called on its thread.
void post_to_main_later(std::function<void()> work);

}  // namespace ardel::framework
