// The thin layer between CPython and the core: owned references, the
// module's state, argument matching with signatures declared beside their
// docstrings, the conversions of arguments and results, and the mapping of
// core errors onto Python exceptions. Every function of the module goes
// through it.
//
// Convention: a function that can fail returns false (or a null pointer) with
// a Python exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/decay.hpp"
#include "velmora/error.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"
#include "velmora/options.hpp"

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

// ---------------------------------------------------------------- module state

class NameCache;

// Everything the module holds, one per module object, so that each
// interpreter that imports it has its own: a subinterpreter never touches
// another's objects, and a destroyed one leaves nothing behind. Zeroed
// memory is a valid empty state. What stays process-wide is only the core's
// own data (the default decay tables and the limit-set registry), which holds
// no Python object and is shared by every interpreter on purpose: a set
// registered in one is seen by all, as the registry is the process's.
struct State {
    // Exception classes: `error` is the base of the others.
    PyObject* error;
    PyObject* nuclide_name_error;
    PyObject* unknown_nuclide_error;
    PyObject* insufficient_data_error;
    PyObject* ingrowth_error;
    PyObject* no_verdict_error;
    PyObject* unknown_limit_set_error;
    PyObject* unreadable_file_error;
    PyObject* invalid_input_error;
    PyObject* out_of_range_error;
    // Classes.
    PyTypeObject* decay_data_type;
    PyTypeObject* decay_chain_type;
    PyTypeObject* material_type;
    PyTypeObject* limit_set_type;
    PyTypeObject* clearance_result_type;
    PyTypeObject* uk_waste_category_type;
    PyTypeObject* nrc_classification_type;
    // Objects of other modules, looked up on first use.
    mutable PyObject* warn;      // warnings.warn
    mutable PyObject* sequence;  // collections.abc.Sequence
    mutable PyObject* read_limit_set_records;  // velmora._json.read_limit_set_records
    mutable PyObject* numpy_empty;             // numpy.empty, when NumPy is installed
    mutable PyObject* clearance_times_class;   // velmora._times.ClearanceTimes
    // The collections of velmora._tables, which tabulate themselves.
    mutable PyObject* clearance_results_class;  // ClearanceResults
    mutable PyObject* cooling_series_class;     // CoolingSeries
    mutable PyObject* index_series_class;       // IndexSeries
    mutable PyObject* many_assessments_class;   // ManyAssessments
    // The str of each canonical name handed out so far.
    NameCache* names;
};

// The state of the module object `module`.
State& state_of_module(PyObject* module) noexcept;
// The state of the module that defined `type` (one of the module's classes).
State& state_of_type(PyTypeObject* type) noexcept;
// The state of the module behind `type` or a Python subclass of it.
State* find_state(PyTypeObject* type);

// An attribute of another module, imported on first use into `slot` (a
// borrowed reference, owned by the state); null with an exception set on failure.
PyObject* cached(PyObject*& slot, const char* module, const char* name);

// Imports `module` and returns a new reference to its attribute `name`.
PyObject* import_attribute(const char* module, const char* name);

// Makes the cache of the str objects of names; false with an exception set.
bool create_name_cache(State& state);

// The module's parts, visited by the garbage collector and cleared at exit.
int traverse_state(State& state, visitproc visit, void* arg);
void clear_state(State& state);

// ---------------------------------------------------------------- errors

// Creates the exception classes of the module; false with an exception set.
bool create_exceptions(PyObject* module, State& state);

// Raises the Python exception for a core error; always returns null.
PyObject* raise(const State& state, const Error& error);
// Raises `type` with `message`; always returns null.
PyObject* raise(PyObject* type, std::string_view message);

// Issues a UserWarning (stack level 1); false when the warning machinery
// raised (a filter turned it into an error).
bool warn(const State& state, std::string_view message);

// Changes the exception being raised: `edit` is given it, normalised and
// with its traceback on it, and it is raised again afterwards. What `edit`
// raises itself is cleared, so that the original exception is what the
// caller sees. Nothing happens when no exception is being raised.
template <class Edit>
void edit_raised(Edit&& edit) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        if (traceback != nullptr) PyException_SetTraceback(value, traceback);
        edit(value);
        if (PyErr_Occurred() != nullptr) PyErr_Clear();  // the original exception matters more
    }
    PyErr_Restore(type, value, traceback);
}

// Adds a note to the exception being raised.
void note_exception(std::string_view text);
// Adds the note "while processing '{name}'" to the exception being raised.
void note_argument(const char* name);

// The `__name__` of an object's type.
std::string type_name(PyObject* obj);
// Raises TypeError "'{type}' object is not an instance of '{expected}'".
PyObject* raise_not_instance(PyObject* obj, const char* expected);

// ---------------------------------------------------------------- signatures

// A parameter list as a text signature shows it: `positional` names before
// the `*`, the rest keyword-only; the first `required` names have no default.
struct Signature {
    const char* display;  // "normalise" or "Material.activity"
    std::span<const char* const> names;
    std::size_t positional;
    std::size_t required;
};

namespace detail {

// A string literal as a template argument.
template <std::size_t N>
struct FixedString {
    char chars[N] = {};
    constexpr FixedString(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
    }
    constexpr std::string_view view() const { return std::string_view(chars, N - 1); }
};

struct Layout {
    std::size_t count = 0;
    std::size_t positional = 0;
    std::size_t required = 0;
    std::array<std::size_t, 24> starts{};  // of each name in the text
    std::array<std::size_t, 24> sizes{};
};

constexpr bool is_space(char c) { return c == ' ' || c == '\n'; }

// Reads "name(a, b=1, *, c=None)" or "name($self, units=\"Bq/g\")": the
// names, how many come before the `*` and how many have no default.
constexpr Layout parse_signature(std::string_view text) {
    Layout layout;
    std::size_t i = text.find('(') + 1;
    const std::size_t end = text.rfind(')');
    bool keyword_only = false;
    while (i < end) {
        while (i < end && is_space(text[i])) ++i;
        std::size_t stop = i;
        bool quoted = false;
        while (stop < end && (quoted || text[stop] != ',')) {
            if (text[stop] == '"') quoted = !quoted;
            ++stop;
        }
        std::string_view param = text.substr(i, stop - i);
        while (!param.empty() && is_space(param.back())) param.remove_suffix(1);
        i = stop + 1;
        if (param.empty() || param.front() == '$') continue;
        if (param == "*") {
            keyword_only = true;
            continue;
        }
        const std::size_t equals = param.find('=');
        const std::size_t size = equals == std::string_view::npos ? param.size() : equals;
        layout.starts[layout.count] = static_cast<std::size_t>(param.data() - text.data());
        layout.sizes[layout.count] = size;
        ++layout.count;
        if (!keyword_only) layout.positional = layout.count;
        if (equals == std::string_view::npos && layout.required + 1 == layout.count) ++layout.required;
    }
    return layout;
}

template <FixedString Text>
struct ParsedSignature {
    static constexpr std::string_view text = Text.view();
    static constexpr Layout layout = parse_signature(text);
    // The names, each ended by a NUL.
    static constexpr auto buffer = [] {
        std::array<char, text.size() + 1> out{};
        for (std::size_t k = 0; k < layout.count; ++k)
            for (std::size_t j = 0; j < layout.sizes[k]; ++j) out[layout.starts[k] + j] = text[layout.starts[k] + j];
        return out;
    }();
    static constexpr auto names = [] {
        std::array<const char*, layout.count> out{};
        for (std::size_t k = 0; k < layout.count; ++k) out[k] = buffer.data() + layout.starts[k];
        return out;
    }();
};

}  // namespace detail

// A callable's signature read from its text signature, so that the names,
// the keyword-only marker and the defaults are written once, in the
// docstring Python shows.
template <detail::FixedString Text>
constexpr Signature signature(const char* display) {
    using P = detail::ParsedSignature<Text>;
    return Signature{display, P::names, P::layout.positional, P::layout.required};
}

// A callable's signature and docstring, declared together:
//   VELMORA_CALLABLE(activity_def, "Material.activity",
//                    "activity($self, units=\"Bq/g\", by_nuclide=False)", "What it does.");
struct Callable {
    Signature signature;
    const char* doc;
};
#define VELMORA_CALLABLE(var, display, text, body) \
    constexpr ::velmora::py::Callable var { ::velmora::py::signature<text>(display), text "\n--\n\n" body }

// ---------------------------------------------------------------- arguments

bool match_fast(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
bool match_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// A Material instance borrowed for one call (defined by the Material class).
class MaterialBorrow;

// How many threads a call may share its work among: every core unless the
// caller says otherwise.
struct Threads {
    unsigned count = every_core();
    static unsigned every_core() noexcept;
};

// Conversions of one argument, chosen by the type it is read into.
bool convert(const State&, PyObject* obj, bool& out);           // True, False or a NumPy boolean
bool convert(const State&, PyObject* obj, double& out);         // any number but a bool
bool convert(const State&, PyObject* obj, std::optional<double>& out);
bool convert(const State&, PyObject* obj, std::string& out);    // a str
bool convert(const State&, PyObject* obj, std::optional<std::string>& out);
bool convert(const State&, PyObject* obj, NamedValues& out);    // a dict of str to numbers
bool convert(const State&, PyObject* obj, std::optional<NamedValues>& out);
bool convert(const State&, PyObject* obj, NamedOptionalValues& out);  // a dict of str to a number or None
bool convert(const State&, PyObject* obj, std::vector<std::string>& out);  // any sequence of str but a str
bool convert(const State&, PyObject* obj, std::optional<std::vector<std::string>>& out);
bool convert(const State&, PyObject* obj, NamedDaughters& out);  // a dict of str to sequences of str
bool convert(const State&, PyObject* obj, DecayDataPtr& out);     // a DecayData or None
bool convert(const State&, PyObject* obj, MaterialBorrow& out);   // a Material
bool convert(const State&, PyObject* obj, Threads& out);          // None, or a whole number of at least 1

// A time argument: a number of seconds (any number but a bool), or a str of a
// number and a unit of time, "100 y", "30 d", "12 h", "5 min", "5 s", the space
// optional; a year is 365.25 days. Nothing else is a time: another type raises
// TypeError, another str InvalidInputError, each naming the argument and the
// forms a time takes. The value is not checked further (a decay time must not
// be negative, a horizon must be positive): each caller checks what it needs.
struct Seconds {
    double value = 0.0;
};
// The same for a time that is not a parameter of its own (an item of `times`,
// a key of a series), `argument` naming it in messages.
bool to_seconds(const State& state, PyObject* obj, std::string_view argument, double& out);

// Matches arguments to parameters with the interpreter's own TypeError
// messages. Afterwards `args[i]` is the (borrowed) argument of parameter i, or
// null when it was not given.
class Args {
public:
    static constexpr std::size_t MAX = 24;

    Args(const State& state, const Signature& sig) : state_(state), sig_(sig) {}
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    // With VELMORA_CHECK_ARGUMENTS set in the environment (as the tests set
    // it), a call that succeeds without having read a parameter it declares
    // fails with SystemError: a binding that declares an argument it never
    // reads would otherwise ignore what the caller passed.
    ~Args() {
        if (checking_reads()) check_reads();
    }

    // Fast calling convention: `nargs` positional arguments, then the values
    // of the keywords named in the tuple `kwnames`.
    bool match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return match_fast(sig_, args, nargs, kwnames, values_.data());
    }
    bool match(PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
        return match_fast(sig_, args, static_cast<Py_ssize_t>(nargs), kwnames, values_.data());
    }
    // Tuple and dict convention (type constructors).
    bool match(PyObject* args, PyObject* kwargs) { return match_tuple(sig_, args, kwargs, values_.data()); }

    // Arguments are found by the parameter's name in the signature, never by
    // position, so that reordering a signature cannot hand one parameter's
    // value to another. A name the signature lacks is a fault of the binding:
    // it raises SystemError rather than reading as an absent argument.

    // The argument of parameter `name` (borrowed), or null when it was not
    // given (or, with SystemError set, when there is no such parameter).
    PyObject* operator[](std::string_view name) const {
        const std::size_t i = position(name);
        return i == NONE ? nullptr : values_[i];
    }

    // Converts the argument of parameter `name` into `out` by its type; a
    // failure carries a note naming the parameter. An absent argument leaves
    // `out` as it is.
    template <class T>
    bool get(std::string_view name, T& out) const {
        if constexpr (std::is_same_v<T, Seconds>) {
            // A time's messages name the parameter it was given for.
            return get(name, out, [this, name](PyObject* obj, Seconds& value) {
                return to_seconds(state_, obj, name, value.value);
            });
        } else {
            return get(name, out, [this](PyObject* obj, T& value) { return convert(state_, obj, value); });
        }
    }
    // The same with a conversion of its own, which sets an exception on failure.
    template <class T, class Convert>
    bool get(std::string_view name, T& out, Convert convert_with) const {
        const std::size_t i = position(name);
        if (i == NONE) return false;
        if (values_[i] == nullptr) return true;
        if (convert_with(values_[i], out)) return true;
        note_argument(sig_.names[i]);
        return false;
    }
    // Whether the signature lists parameter `first` before `second`, for
    // converting arguments in parameter order.
    bool precedes(std::string_view first, std::string_view second) const {
        return find(first) < find(second);
    }

    // Whether VELMORA_CHECK_ARGUMENTS was set when first asked.
    static bool checking_reads() noexcept;

private:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    // The position of parameter `name`, which counts as read; NONE with
    // SystemError set when the signature has no such parameter.
    std::size_t position(std::string_view name) const;
    // The same without counting it read.
    std::size_t find(std::string_view name) const;
    // Raises SystemError, when no exception is set, for the first parameter
    // never read.
    void check_reads() const noexcept;

    const State& state_;
    const Signature& sig_;
    std::array<PyObject*, MAX> values_{};
    mutable std::uint32_t read_ = 0;  // bit i: parameter i was read
};
static_assert(Args::MAX <= 32, "Args::read_ has a bit per parameter");

// The options of an assessment, read from the parameters of the same names
// (`metal`, `apply_default_limit`, `exclude_daughters`; each one the
// signature has), over the defaults already in `out`.
bool get_options(const Args& a, AssessOptions& out);

// The unit an argument names (read as text first, so that an unknown unit is
// not reported as a failed conversion); false with ValueError otherwise.
bool parse_unit(const State& state, const std::string& text, ActivityUnit& out);

// A kind of amount by its name in AMOUNT_KIND_NAMES; otherwise ValueError.
bool to_amount_kind(PyObject* obj, AmountKind& out);

// A str read as a nuclide name: lone surrogates, which UTF-8 cannot carry,
// are written as \\uXXXX escapes so that the name is refused, not mangled.
bool to_name_text(PyObject* obj, std::string& out);
// A nuclide identity from a str in any spelling normalise() reads;
// otherwise TypeError or NuclideNameError.
bool to_nuclide_id(const State& state, PyObject* obj, NuclideId& out);
// A nuclide-name argument: any str, else NuclideNameError.
bool name_of(const State& state, PyObject* obj, std::string& out);

// A dict of nuclide amounts read without copying its keys: the entries, in
// the dict's order, view the UTF-8 of keys this object holds references to.
class AmountsArgument {
public:
    AmountsArgument() = default;
    AmountsArgument(AmountsArgument&&) = default;
    AmountsArgument& operator=(AmountsArgument&&) = default;
    std::span<const NamedAmount> entries() const noexcept { return entries_; }
    friend bool read_amounts(PyObject* obj, AmountsArgument& out);

private:
    std::vector<Ref> keys_;
    std::vector<std::string> escaped_;  // names that needed escapes, kept apart
    std::vector<NamedAmount> entries_;
};
bool read_amounts(PyObject* obj, AmountsArgument& out);

// A path argument, a str or an os.PathLike giving a str: the bytes the
// operating system opens and the text that messages quote.
struct Path {
    std::string file_system;
    std::string display;
};
bool to_path(PyObject* obj, Path& out);
// Reads a whole file, which must be UTF-8 text; otherwise UnreadableFileError
// (an OSError) "cannot read {path}: {reason}".
bool read_text_file(const State& state, const Path& path, std::string& out);

// ---------------------------------------------------------------- results

PyObject* to_py(double value);
PyObject* to_py(std::string_view text);
PyObject* to_py(const std::optional<double>& value);
PyObject* to_py_bool(bool value);
// The str of a canonical name (a new reference to the cached object).
PyObject* name_to_py(State& state, NuclideId id);
// A dict of name to value in the map's order.
PyObject* nuclide_map_to_dict(State& state, const NuclideMap& map);
// The same from two columns.
PyObject* columns_to_dict(State& state, std::span<const NuclideId> ids, std::span<const double> values);
PyObject* names_to_tuple(State& state, std::span<const NuclideId> ids);
PyObject* daughters_to_dict(State& state, const DaughterMap& map);
PyObject* strings_to_tuple(std::span<const std::string> names);
PyObject* strings_to_list(std::span<const std::string> names);

// Every function the interpreter calls goes through guard<F>: an allocation
// that fails raises MemoryError, and no C++ exception ever reaches the
// interpreter (which would end the process).
template <auto F>
struct Guard;
template <class R, class... A, R (*F)(A...)>
struct Guard<F> {
    static R call(A... args) noexcept {
        try {
            return F(args...);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::length_error&) {  // a string or vector asked for more than it can hold
            PyErr_NoMemory();
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
        if constexpr (std::is_pointer_v<R>) {
            return nullptr;
        } else {
            return static_cast<R>(-1);
        }
    }
};
template <auto F>
inline constexpr auto guard = &Guard<F>::call;

// A function of the fast calling convention with keywords, as a PyMethodDef
// entry (flags METH_FASTCALL | METH_KEYWORDS).
using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
inline PyCFunction fastcall(FastFunction f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}
// A method that is told the class defining it (METH_METHOD), which leads to
// the module's state.
using MethodFunction = PyObject* (*)(PyObject*, PyTypeObject*, PyObject* const*, std::size_t, PyObject*);
inline PyCFunction fastcall(MethodFunction f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}
inline constexpr int FUNCTION = METH_FASTCALL | METH_KEYWORDS;
inline constexpr int METHOD = METH_METHOD | METH_FASTCALL | METH_KEYWORDS;
// A static method, added by add_static_methods: it is given the module as `self`.
inline constexpr int STATIC_METHOD = METH_FASTCALL | METH_KEYWORDS;

// Instances of the module's classes are structs of the object header, the
// state of the module that made them, and C++ members.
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

// Creates one of the module's classes and adds it to the module.
bool add_type(PyObject* module, PyType_Spec& type_spec, PyTypeObject*& out);
// Adds `methods` to `type` as static methods bound to `module`, which they
// receive as `self` (a plain static method would receive nothing).
bool add_static_methods(PyObject* module, PyTypeObject* type, PyMethodDef* methods);
// Adds a constant or object to the module; false on failure. Takes the reference.
bool add(PyObject* module, const char* name, PyObject* value);

// An instance's notebook view (its _repr_html_), drawn by the package's
// renderer in Python, which is imported on the first call.
PyObject* notebook_view(PyObject* self);
// Calls `function` of the package's module `module` with `first` and, unless
// null, `second`: a new reference, or null with an exception set.
PyObject* call_package(const char* module, const char* function, PyObject* first, PyObject* second = nullptr);

}  // namespace velmora::py
