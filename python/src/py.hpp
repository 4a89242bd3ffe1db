// The thin layer between CPython and the core: owned references, argument
// matching, the conversions of arguments and results, and the mapping of core
// errors onto Python exceptions. Every function of the module goes through it.
//
// Convention: a function that can fail returns false (or a null pointer) with
// a Python exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/decay.hpp"
#include "velmora/error.hpp"
#include "velmora/limits.hpp"

namespace velmora::py {

// An owned reference: released when it goes out of scope.
class Ref {
public:
    Ref() noexcept = default;
    Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(obj_);
            obj_ = std::exchange(other.obj_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(obj_); }

    // Takes over a new reference (which may be null after a failed call).
    static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
    // Takes a new reference to a borrowed object.
    static Ref borrow(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return Ref(obj);
    }

    PyObject* get() const noexcept { return obj_; }
    // Hands the reference to the caller (for returning to the interpreter).
    PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

// ---------------------------------------------------------------- errors

// The module's exception classes, created once per process.
struct Exceptions {
    PyObject* nuclide_name = nullptr;
    PyObject* unknown_nuclide = nullptr;
    PyObject* insufficient_data = nullptr;
    PyObject* ingrowth = nullptr;
};
const Exceptions& exceptions() noexcept;
// Creates the classes on first call; false with an exception set on failure.
bool create_exceptions();

// Raises the Python exception for a core error; always returns null.
PyObject* raise(const Error& error);
// Raises `type` with `message`; always returns null.
PyObject* raise(PyObject* type, std::string_view message);

// Issues a UserWarning (stack level 1); false when the warning machinery
// raised (a filter turned it into an error).
bool warn(std::string_view message);

// Adds the note "while processing '{name}'" to the exception being raised.
void note_argument(const char* name);

// The `__name__` of an object's type.
std::string type_name(PyObject* obj);
// Raises TypeError "'{type}' object is not an instance of '{expected}'".
PyObject* raise_not_instance(PyObject* obj, const char* expected);

// ---------------------------------------------------------------- arguments

// A parameter list as a text signature shows it: `positional` names before
// the `*`, the rest keyword-only; the first `required` names have no default.
struct Signature {
    const char* display;  // "normalise" or "Material.activity"
    std::span<const char* const> names;
    std::size_t positional;
    std::size_t required;
};

bool match_fast(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
bool match_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Matches arguments to parameters with the interpreter's own TypeError
// messages. Afterwards `args[i]` is the (borrowed) argument of parameter i, or
// null when it was not given.
template <std::size_t N>
class Args {
public:
    explicit Args(const Signature& sig) : sig_(sig) {}

    // Fast calling convention: `nargs` positional arguments, then the values
    // of the keywords named in the tuple `kwnames`.
    bool match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return match_fast(sig_, args, nargs, kwnames, values_.data());
    }
    // Tuple and dict convention (type constructors).
    bool match(PyObject* args, PyObject* kwargs) { return match_tuple(sig_, args, kwargs, values_.data()); }

    PyObject* operator[](std::size_t i) const noexcept { return values_[i]; }
    bool given(std::size_t i) const noexcept { return values_[i] != nullptr && values_[i] != Py_None; }

    // Converts argument i with `convert`, which sets an exception on failure;
    // the exception then carries a note naming the parameter. An absent
    // argument leaves `out` as it is.
    template <class T, class Convert>
    bool get(std::size_t i, T& out, Convert convert) const {
        if (values_[i] == nullptr) return true;
        if (convert(values_[i], out)) return true;
        note_argument(sig_.names[i]);
        return false;
    }

private:
    const Signature& sig_;
    std::array<PyObject*, N> values_{};
};

// ---------------------------------------------------------------- conversions

// True or False, or a NumPy boolean; anything else (0 and 1 included) is refused.
bool to_flag(PyObject* obj, bool& out);
// Any object the interpreter converts to a float, except a bool.
bool to_number(PyObject* obj, double& out);
bool to_optional_number(PyObject* obj, std::optional<double>& out);
// A str (or subclass) as UTF-8.
bool to_text(PyObject* obj, std::string& out);
bool to_optional_text(PyObject* obj, std::optional<std::string>& out);
// A str read as a nuclide name: lone surrogates, which UTF-8 cannot carry,
// are written as \\uXXXX escapes so that the name is refused, not mangled.
bool to_name_text(PyObject* obj, std::string& out);
// A nuclide-name argument: any str, else NuclideNameError.
bool name_of(PyObject* obj, std::string& out);
// A dict (or subclass) of str to numbers.
bool to_nuclide_map(PyObject* obj, NamedValues& out);
bool to_optional_nuclide_map(PyObject* obj, std::optional<NamedValues>& out);
// A dict of str to a number or None.
bool to_overrides(PyObject* obj, NamedOptionalValues& out);
// Any sequence of str except a bare str.
bool to_name_list(PyObject* obj, std::vector<std::string>& out);
bool to_optional_name_list(PyObject* obj, std::optional<std::vector<std::string>>& out);
// A dict of str to sequences of str.
bool to_daughter_map(PyObject* obj, DaughterMap& out);

// A path argument, a str or an os.PathLike giving a str: the bytes the
// operating system opens and the text that messages quote.
struct Path {
    std::string file_system;
    std::string display;
};
bool to_path(PyObject* obj, Path& out);
// Reads a whole file, which must be UTF-8 text; otherwise OSError
// "cannot read {path}: {reason}".
bool read_text_file(const Path& path, std::string& out);

// ---------------------------------------------------------------- results

PyObject* to_py(double value);
PyObject* to_py(std::string_view text);
PyObject* to_py(const std::optional<double>& value);
PyObject* to_py_bool(bool value);
PyObject* nuclide_map_to_dict(const NuclideMap& map);
PyObject* pairs_to_dict(std::span<const std::pair<std::string, double>> pairs);
PyObject* pairs_to_dict(std::span<const std::pair<std::string, std::string>> pairs);
PyObject* strings_to_tuple(std::span<const std::string> names);
PyObject* strings_to_list(std::span<const std::string> names);
PyObject* daughters_to_dict(const DaughterMap& map);

// Unwraps a core result, or raises its error and returns false.
template <class T>
bool unwrap(Result<T>&& result, T& out) {
    if (!result) {
        raise(result.error());
        return false;
    }
    out = std::move(*result);
    return true;
}

// A function of the fast calling convention with keywords, as a PyMethodDef
// entry (flags METH_FASTCALL | METH_KEYWORDS).
using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
inline PyCFunction fastcall(FastFunction f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Instances of the module's classes are structs of the object header
// followed by C++ members.
//
// Allocates an instance of `type` (the class or a Python subclass of it); the
// caller then constructs the C++ members in place.
inline PyObject* allocate(PyTypeObject* type) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    return alloc(type, 0);
}

// The tp_dealloc of a class whose instances are `Instance`: destroys the C++
// members, frees the object and releases its reference to its heap type.
template <class Instance>
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Instance*>(self)->~Instance();
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    Py_DECREF(type);
}

// Adds a constant or object to the module; false on failure. Takes the reference.
bool add(PyObject* module, const char* name, PyObject* value);

}  // namespace velmora::py
