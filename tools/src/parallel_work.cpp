/*
 * Threads draw indexes from one shared counter until it passes count or a call fails, so a slow
 * item holds up only its own thread.
 */
#include "parallel_work.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavikcan::tool {

void RunInParallel(std::size_t count, std::size_t threads,
                   const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    const auto run = [&] {
        for (std::size_t i = next++; i < count && !failed.load(); i = next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMutex);
                if (!error)
                    error = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    // With a count of 0 one thread still starts, finds no index and ends.
    const std::size_t n = std::max<std::size_t>(1, std::min(threads, count));
    try {
        for (std::size_t t = 0; t < n; ++t)
            pool.emplace_back(run);
    } catch (...) {
        // No thread to be had: the ones running finish their piece and stop.
        failed = true;
        // Join before leaving: destroying a joinable std::thread ends the program, and the threads
        // use this function's locals.
        for (auto& thread : pool)
            thread.join();
        throw;
    }
    for (auto& thread : pool)
        thread.join();
    // No lock is needed here, as the joins above come after every write to error.
    if (error)
        std::rethrow_exception(error);
}

}  // namespace tavikcan::tool
