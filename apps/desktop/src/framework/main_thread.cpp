// Handing work to the main loop's thread through idle sources of the default main context.
#include "framework/main_thread.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace ardel::framework {
namespace {

using Task = std::function<void()>;

// No exception may leave a GLib callback.
void run_guarded(const Task& task) {
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ardel: main-thread task failed: %s\n", error.what());
    }
}

void queue(Task work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            run_guarded(*static_cast<Task*>(data));
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Task>(std::move(work)).release(),
        [](gpointer data) { std::unique_ptr<Task> owned(static_cast<Task*>(data)); });
}

}  // namespace

void post_to_main(std::function<void()> work) {
    // g_main_context_invoke would also run the work on a worker thread whenever that thread
    // can acquire the context, which it can once the loop has ended.
    if (g_main_context_is_owner(g_main_context_default())) {
        run_guarded(work);
    } else {
        queue(std::move(work));
    }
}

void post_to_main_later(std::function<void()> work) { queue(std::move(work)); }

}  // namespace ardel::framework
