// Independent tasks of one image spread over threads of the engine's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace ardel::ocr::engine {

// Runs task(k, worker) for every k in `order`, in that order, on up to `workers` threads (the
// caller's among them), each thread taking the next k as it comes free; `worker` (below
// `workers`) tells the threads apart, so that each may keep a buffer of its own. A task
// returns a message when it fails, and an exception it throws is its failure too; after a
// failure no further task starts. Returns the failure of the smallest k that failed.
template <typename Task>
std::optional<std::string> run_tasks(std::span<const std::size_t> order, std::size_t workers,
                                     Task&& task) {
    std::vector<std::optional<std::string>> failures;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::size_t largest = 0;
    for (std::size_t k : order) largest = std::max(largest, k + 1);
    failures.resize(largest);
    auto work = [&](std::size_t worker) {
        for (std::size_t i; !failed && (i = next++) < order.size();) {
            const std::size_t k = order[i];
            try {
                failures[k] = task(k, worker);
            } catch (const std::exception& e) {
                failures[k] = std::string(e.what());
            }
            if (failures[k]) failed = true;
        }
    };
    workers = std::min(std::max<std::size_t>(workers, 1), order.size());
    {
        std::vector<std::jthread> pool;
        for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work, w);
        work(0);
    }
    for (auto& f : failures)
        if (f) return std::move(f);
    return std::nullopt;
}

}  // namespace ardel::ocr::engine
