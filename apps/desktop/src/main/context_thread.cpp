// A joined worker thread with its own stack size and name.
#include "main/context_thread.h"

#include <pthread.h>

#include <exception>

#include "ardel/os_error.h"

namespace ardel::desktop {
namespace {

struct ThreadJob {
    std::function<void()> work;
    std::optional<std::string> failure;
};

void* thread_main(void* data) {
    auto* job = static_cast<ThreadJob*>(data);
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
    ThreadJob job{std::move(work), std::nullopt};
    pthread_attr_t attributes;
    int code = pthread_attr_init(&attributes);
    if (code == 0) {
        code = pthread_attr_setstacksize(&attributes, stack_size);
        pthread_t thread;
        if (code == 0) code = pthread_create(&thread, &attributes, thread_main, &job);
        pthread_attr_destroy(&attributes);
        if (code == 0) {
            (void)pthread_setname_np(thread, name);  // a name is a debugging aid only
            pthread_join(thread, nullptr);
        }
    }
    if (code != 0)
        return std::unexpected(
            ThreadOutcome{ThreadOutcome::Kind::could_not_start, ardel::os_error_text(code)});
    if (job.failure)
        return std::unexpected(ThreadOutcome{ThreadOutcome::Kind::work_failed, *job.failure});
    return {};
}

}  // namespace ardel::desktop
