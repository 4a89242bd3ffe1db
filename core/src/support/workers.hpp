#pragma once

// Work shared among threads.

#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::detail {

// Runs `work` on the calling thread and on up to `count - 1` helper threads
// at once, and returns when every run has ended. Each run takes its share
// of the work until none is left, and records its own failures (`work` must
// not throw). Where no more threads can be started, the runs started share
// the work.
template <class Work>
void run_on_threads(std::size_t count, const Work& work) {
    std::vector<std::thread> helpers;
    helpers.reserve(count > 1 ? count - 1 : 0);
    for (std::size_t t = 1; t < count; ++t) {
        try {
            helpers.emplace_back(std::cref(work));
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace velmora::detail
