// A joined worker thread with its own stack size and name.
#include "main/context_thread.h"

#include <pthread.h>

#include <exception>

#include "ardel/os_error.h"

namespace ardel::desktop {
namespace {

struct ThreadJob {
    const char* name;
    std::function<void()> work;
    std::optional<std::string> failure;
};

void* thread_main(void* data) {
    auto* job = static_cast<ThreadJob*>(data);
    // Named from inside, so the name is in place before the work runs; it is a debugging aid.
    (void)pthread_setname_np(pthread_self(), job->name);
    try {
        job->work();
    } catch (const std::exception& error) {
        job->failure = error.what();
    } catch (...) {
        job->failure = "unknown exception";
    }
    return nullptr;
}

}  // namespace

std::expected<void, ThreadOutcome> run_on_thread(const char* name, std::size_t stack_size,
                                                 std::function<void()> work) {
    ThreadJob job{name, std::move(work), std::nullopt};
    pthread_attr_t attributes;
    int code = pthread_attr_init(&attributes);
    if (code == 0) {
        code = pthread_attr_setstacksize(&attributes, stack_size);
        pthread_t thread;
        if (code == 0) code = pthread_create(&thread, &attributes, thread_main, &job);
        pthread_attr_destroy(&attributes);
        if (code == 0) pthread_join(thread, nullptr);
    }
    if (code != 0)
        return std::unexpected(
            ThreadOutcome{ThreadOutcome::Kind::could_not_start, ardel::os_error_text(code)});
    if (job.failure)
        return std::unexpected(ThreadOutcome{ThreadOutcome::Kind::work_failed, *job.failure});
    return {};
}

}  // namespace ardel::desktop
