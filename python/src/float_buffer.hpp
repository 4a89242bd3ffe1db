#pragma once

// The float64 arrays the many-row calls read (any buffer of C-contiguous
// doubles, such as a NumPy array) and the arrays they return (NumPy arrays
// when NumPy can be imported, otherwise memoryviews over a bytearray).

#include <bit>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A new array of `shape`: a NumPy array of `dtype` when NumPy can be
// imported, otherwise a memoryview of `format` over a bytearray.
inline PyObject* new_array(State& s, std::initializer_list<std::size_t> shape, const char* dtype, const char* format) {
    Ref dims = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
    if (!dims) return nullptr;
    std::size_t count = 1;
    Py_ssize_t d = 0;
    for (const std::size_t extent : shape) {
        PyObject* value = PyLong_FromSize_t(extent);
        if (value == nullptr) return nullptr;
        PyTuple_SetItem(dims.get(), d++, value);
        count *= extent;
    }
    if (PyObject* empty = cached(s.numpy_empty, "numpy", "empty"))
        return PyObject_CallFunction(empty, "Os", dims.get(), dtype);
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return nullptr;
    PyErr_Clear();
    const std::size_t item = format[0] == 'd' ? sizeof(double) : 1;
    Ref bytes = Ref::steal(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count * item)));
    if (!bytes) return nullptr;
    Ref view = Ref::steal(PyMemoryView_FromObject(bytes.get()));
    if (!view) return nullptr;
    if (count == 0)  // a memoryview's shape cannot hold a zero
        return PyObject_CallMethod(view.get(), "cast", "s", format);
    return PyObject_CallMethod(view.get(), "cast", "sO", format, dims.get());
}

// A new float64 array of three dimensions (new_array) and a writable view of its values.
class NewArray {
public:
    NewArray() = default;
    NewArray(const NewArray&) = delete;
    NewArray& operator=(const NewArray&) = delete;
    ~NewArray() {
        if (held_) PyBuffer_Release(&view_);
    }

    bool create(State& s, std::size_t a, std::size_t b, std::size_t c) {
        array_ = Ref::steal(new_array(s, {a, b, c}, "float64", "d"));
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

// The `density` argument of the many-row calls: None, one number, or a buffer
// of one value per row.
struct Densities {
    std::vector<double> one;
    FloatBuffer per_row;
    bool buffered = false;
    std::span<const double> values() const noexcept { return buffered ? per_row.values() : std::span(one); }
};

// True when `obj` exports a buffer of no dimensions: a NumPy scalar or a 0-d
// array, which is one value as a float is.
inline bool is_scalar_buffer(PyObject* obj) {
    if (!PyObject_CheckBuffer(obj)) return false;
    Py_buffer view{};
    if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();  // the buffer path reports it
        return false;
    }
    const bool scalar = view.ndim == 0;
    PyBuffer_Release(&view);
    return scalar;
}

inline bool read_densities(const State& s, PyObject* obj, Densities& out) {
    if (obj == Py_None) return true;
    if (PyNumber_Check(obj) && (!PyObject_CheckBuffer(obj) || is_scalar_buffer(obj))) {
        double value = 0.0;
        if (!convert(s, obj, value)) return false;
        out.one.push_back(value);
        return true;
    }
    out.buffered = true;
    return out.per_row.get(obj, "density", 1);
}

// Whether `densities` suit `rows` materials of amounts of `kind`; otherwise a
// ValueError saying why.
inline bool check_densities(const Densities& densities, AmountKind kind, std::size_t rows) {
    if (kind == AmountKind::AtomDensities && !densities.values().empty()) {
        raise(PyExc_ValueError, "density cannot be given with kind=\"atom_densities\": " + std::string(DERIVED_DENSITY));
        return false;
    }
    if (densities.buffered && densities.per_row.extent(0) != rows) {
        raise(PyExc_ValueError, "density has " + std::to_string(densities.per_row.extent(0)) + " values for " +
                                    std::to_string(rows) + " materials; give one density, or one per material");
        return false;
    }
    return true;
}

}  // namespace velmora::py
