// Runs one piece of work on a dedicated, named thread with a stack of a given size and waits
// for it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace ardel::desktop {

// The context is built on a thread with this stack, never on the main thread.
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ThreadOutcome {
    enum class Kind { could_not_start, work_failed };
    Kind kind;
    std::string message;  // the system's error, or what the work threw
};

// Runs `work` on a new thread named `name` (at most 15 bytes) whose stack is `stack_size`
// bytes, and joins it. Fails with could_not_start and the system's error text when the thread
// cannot be created, and with work_failed when `work` ended by an exception.
std::expected<void, ThreadOutcome> run_on_thread(const char* name, std::size_t stack_size,
                                                 std::function<void()> work);

// The same for work with a result.
template <class T>
std::expected<T, ThreadOutcome> run_on_thread(const char* name, std::size_t stack_size,
                                              std::function<T()> work) {
    std::optional<T> result;
    auto done =
        run_on_thread(name, stack_size, std::function<void()>([&] { result.emplace(work()); }));
    if (!done) return std::unexpected(done.error());
    return std::move(*result);
}

}  // namespace ardel::desktop
