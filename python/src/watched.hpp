#pragma once

// Long computations without the interpreter lock, stopped by Ctrl-C.

#include <Python.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmora::py {

// How often a long call looks for a pending signal.
inline constexpr auto SIGNAL_POLL = std::chrono::milliseconds(100);

// Runs `work()` without the interpreter lock. When `long_run` is set, the
// work goes on a thread of its own while this one checks for signals every
// SIGNAL_POLL; a signal whose handler raises (Ctrl-C) sets `stop`, which the
// work must watch, waits for the work to end and returns false with the
// exception set. A short run, or one no thread can be started for, runs on
// this thread unwatched. Called with the interpreter lock held.
template <class Work>
bool run_watched(const Work& work, std::atomic<bool>& stop, bool long_run) {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread runner;
    if (long_run) {
        try {
            runner = std::thread([&] {
                work();
                const std::lock_guard<std::mutex> hold(lock);
                done = true;
                finished.notify_one();
            });
        } catch (const std::system_error&) {
        }
    }
    if (!runner.joinable()) {
        Py_BEGIN_ALLOW_THREADS
        work();
        Py_END_ALLOW_THREADS
        return true;
    }
    for (;;) {
        bool over = false;
        Py_BEGIN_ALLOW_THREADS
        std::unique_lock<std::mutex> hold(lock);
        over = finished.wait_for(hold, SIGNAL_POLL, [&] { return done; });
        Py_END_ALLOW_THREADS
        if (over) break;
        if (PyErr_CheckSignals() < 0) {
            stop.store(true);
            Py_BEGIN_ALLOW_THREADS
            runner.join();
            Py_END_ALLOW_THREADS
            return false;
        }
    }
    runner.join();
    return true;
}

}  // namespace velmora::py
