#pragma once

// The float64 arrays the many-row calls read (any buffer of C-contiguous
// doubles, such as a NumPy array) and the arrays they return (NumPy arrays
// when NumPy can be imported, otherwise memoryviews over a bytearray).

#include <bit>
#include <span>
#include <string>
#include <string_view>

#include "py.hpp"

namespace velmora::py {

// A buffer held for the length of a call: the exporter keeps it alive and unmoved.
class FloatBuffer {
public:
    FloatBuffer() = default;
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;
    ~FloatBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }

    // Borrows `obj` as a C-contiguous array of float64 of `ndim` dimensions;
    // otherwise TypeError or ValueError naming `what`.
    bool get(PyObject* obj, const char* what, int ndim) {
        if (PyObject_GetBuffer(obj, &view_, PyBUF_RECORDS_RO) < 0) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_BufferError)) return false;
            PyErr_Clear();
            raise(PyExc_TypeError, std::string(what) + " must be a float64 buffer such as a NumPy array, not '" +
                                       type_name(obj) + "'");
            return false;
        }
        held_ = true;
        const std::string_view format = view_.format != nullptr ? view_.format : "B";
        const bool float64 = view_.itemsize == 8 && (format == "d" || format == "@d" || format == "=d" ||
                                                     (format == "<d" && std::endian::native == std::endian::little));
        if (!float64) {
            raise(PyExc_TypeError, std::string(what) + " must hold float64 values, not values of format '" +
                                       std::string(format) + "'");
            return false;
        }
        if (view_.ndim != ndim) {
            raise(PyExc_ValueError, std::string(what) + " must be " + std::to_string(ndim) + "-dimensional, not " +
                                        std::to_string(view_.ndim) + "-dimensional");
            return false;
        }
        if (!PyBuffer_IsContiguous(&view_, 'C')) {
            raise(PyExc_ValueError, std::string(what) +
                                        " must be C-contiguous; numpy.ascontiguousarray() makes a contiguous copy");
            return false;
        }
        return true;
    }

    std::size_t extent(int dimension) const noexcept { return static_cast<std::size_t>(view_.shape[dimension]); }
    std::span<const double> values() const noexcept {
        return {static_cast<const double*>(view_.buf), static_cast<std::size_t>(view_.len) / sizeof(double)};
    }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// A new float64 array of three dimensions and a writable view of its values.
class NewArray {
public:
    NewArray() = default;
    NewArray(const NewArray&) = delete;
    NewArray& operator=(const NewArray&) = delete;
    ~NewArray() {
        if (held_) PyBuffer_Release(&view_);
    }

    bool create(State& s, std::size_t a, std::size_t b, std::size_t c) {
        if (PyObject* empty = cached(s.numpy_empty, "numpy", "empty")) {
            Ref shape = Ref::steal(Py_BuildValue("(nnn)", static_cast<Py_ssize_t>(a), static_cast<Py_ssize_t>(b),
                                                 static_cast<Py_ssize_t>(c)));
            if (!shape) return false;
            array_ = Ref::steal(PyObject_CallFunction(empty, "Os", shape.get(), "float64"));
        } else {
            if (!PyErr_ExceptionMatches(PyExc_ImportError)) return false;
            PyErr_Clear();
            Ref bytes =
                Ref::steal(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(a * b * c * sizeof(double))));
            if (!bytes) return false;
            Ref view = Ref::steal(PyMemoryView_FromObject(bytes.get()));
            if (!view) return false;
            if (a == 0 || b == 0 || c == 0)  // a memoryview's shape cannot hold a zero
                array_ = Ref::steal(PyObject_CallMethod(view.get(), "cast", "s", "d"));
            else
                array_ = Ref::steal(PyObject_CallMethod(view.get(), "cast", "s(nnn)", "d", static_cast<Py_ssize_t>(a),
                                                        static_cast<Py_ssize_t>(b), static_cast<Py_ssize_t>(c)));
        }
        if (!array_) return false;
        if (PyObject_GetBuffer(array_.get(), &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) return false;
        held_ = true;
        return true;
    }

    std::span<double> values() const noexcept {
        return {static_cast<double*>(view_.buf), static_cast<std::size_t>(view_.len) / sizeof(double)};
    }
    PyObject* get() const noexcept { return array_.get(); }

private:
    Ref array_;
    Py_buffer view_{};
    bool held_ = false;
};

}  // namespace velmora::py
