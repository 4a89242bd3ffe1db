// Text files read without the interpreter lock.
#include "py.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora::py {

namespace {

bool cannot_read(const State& s, const Path& path, std::string_view reason) {
    raise(s.unreadable_file_error, "cannot read " + path.display + ": " + std::string(reason));
    return false;
}

}  // namespace

namespace {

// A blocking system call made without the interpreter lock, so that a file
// on a slow disk, or a FIFO whose writer is a Python thread, does not stop
// every other thread. Returns the call's result and leaves its errno.
template <class Call>
auto without_lock(Call&& call) {
    PyThreadState* saved = PyEval_SaveThread();
    const auto result = call();
    const int error = errno;
    PyEval_RestoreThread(saved);
    errno = error;
    return result;
}

}  // namespace

bool read_text_file(const State& s, const Path& path, std::string& out) {
    if (path.file_system.find('\0') != std::string::npos) {
        // The operating system would stop at the NUL and open another file.
        return cannot_read(s, path, std::strerror(EINVAL));
    }
    // The open and each read run without the interpreter lock. A call a
    // signal interrupts is retried once the signal's Python handler has run
    // (with the lock held), as Python's own file reading does; a handler that
    // raises stops it.
    const char* name = path.file_system.c_str();
    int fd = -1;
    for (;;) {
        fd = without_lock([name] { return ::open(name, O_RDONLY | O_CLOEXEC); });
        if (fd >= 0) break;
        if (errno != EINTR) return cannot_read(s, path, std::strerror(errno));
        if (PyErr_CheckSignals() < 0) return false;
    }
    std::string text;
    int error = 0;
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        char* into = buffer.data();
        const std::size_t size = buffer.size();
        const ssize_t n = without_lock([fd, into, size] { return ::read(fd, into, size); });
        if (n > 0) {
            text.append(into, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno == EINTR) {
            if (PyErr_CheckSignals() < 0) {
                ::close(fd);
                return false;
            }
        } else {
            error = errno;  // EISDIR for a directory
            break;
        }
    }
    ::close(fd);
    if (error != 0) return cannot_read(s, path, std::strerror(error));
    Ref decoded = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    if (!decoded) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return false;
        PyErr_Clear();
        return cannot_read(s, path, "stream did not contain valid UTF-8");
    }
    out = std::move(text);
    return true;
}

}  // namespace velmora::py
