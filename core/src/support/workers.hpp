#pragma once

// Work shared among threads.

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "velmora/error.hpp"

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

// The first failing row of work shared among threads and its error,
// whichever thread meets it: the rows after it need not be done, so the
// error reported is always that of the first failing row.
class FirstFailure {
public:
    static constexpr std::size_t NO_ROW = std::numeric_limits<std::size_t>::max();

    void record(std::size_t row, Error error) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (row < row_.load()) {
            row_.store(row);
            error_ = std::move(error);
        }
    }
    // The first failing row so far, NO_ROW while none has failed.
    std::size_t row() const noexcept { return row_.load(); }
    // The error, its message preceded by "row {r}: " (a lack of memory as it is).
    std::optional<Error> take() {
        if (!error_) return std::nullopt;
        if (error_->kind() == ErrorKind::OutOfMemory) return std::move(*error_);
        return error_->in_context("row " + std::to_string(row_.load()) + ": ");
    }

private:
    std::mutex lock_;
    std::atomic<std::size_t> row_{NO_ROW};
    std::optional<Error> error_;
};

}  // namespace velmora::detail
