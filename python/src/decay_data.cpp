// The DecayData class and the decay lookups on the shared default tables.
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "classes.hpp"
#include "velmora/nuclide.hpp"

namespace velmora::py {
namespace {

// The Python object layout: the standard header, then the held DecayDataPtr. new_instance
// constructs the value in place right after allocation. Every instance made in this file goes
// through new_instance.
struct PyDecayData {
    PyObject_HEAD
    DecayDataPtr value;
};

// Stays null until add_decay_data succeeds. to_optional_decay_data treats a null type as "nothing
// can be a DecayData".
PyTypeObject* g_type = nullptr;

// This cast holds because PyObject_HEAD is the first member, so the object pointer and the struct
// pointer share one address.
PyDecayData* as_decay_data(PyObject* self) noexcept { return reinterpret_cast<PyDecayData*>(self); }

// A new instance of `type` (DecayData or a subclass) holding `data`.
PyObject* new_instance(PyTypeObject* type, DecayDataPtr data) {
    // If allocation fails, nothing has been constructed in the object, so there is nothing to undo
    // before returning nullptr.
    PyObject* self = allocate(type);
    if (self == nullptr) return nullptr;
    // Placement new is needed because the member occupies storage that has not been constructed
    // yet. The pointer is moved in, so it is not duplicated.
    new (&as_decay_data(self)->value) DecayDataPtr(std::move(data));
    return self;
}

// ---------------------------------------------------------------- class members

constexpr const char* TABLE_NAMES[] = {"half_lives", "atomic_masses"};
constexpr const char* PATH_NAMES[] = {"path"};
constexpr const char* OVERRIDE_NAMES[] = {"half_lives"};
constexpr const char* NAME_NAMES[] = {"name"};

constexpr Signature new_sig{"DecayData.__new__", TABLE_NAMES, 2, 0};
constexpr Signature from_chain_xml_sig{"DecayData.from_chain_xml", PATH_NAMES, 1, 1};
constexpr Signature with_overrides_sig{"DecayData.with_overrides", OVERRIDE_NAMES, 1, 1};

// Builds from the two optional tables. A table that is missing or converted to nothing stays an
// empty optional and is passed as nullptr, which the class docstring describes as "use the
// embedded table". For example, DecayData(half_lives={...}) calls from_tables(&map, nullptr).
PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    Args<2> a(new_sig);
    std::optional<NamedValues> half_lives;
    std::optional<NamedValues> atomic_masses;
    if (!a.match(args, kwargs) || !a.get(0, half_lives, to_optional_nuclide_map) ||
        !a.get(1, atomic_masses, to_optional_nuclide_map)) {
        return nullptr;
    }
    // The pointers refer into the local optionals and are only valid for the duration of this
    // call.
    auto data = DecayData::from_tables(half_lives ? &*half_lives : nullptr, atomic_masses ? &*atomic_masses : nullptr);
    if (!data) return raise(data.error());
    // The requested type is used instead of g_type, so calling a Python subclass yields an
    // instance of that subclass.
    return new_instance(type, std::move(*data));
}

// This is a static method, so the first parameter is unused. The whole file is read into memory
// before parsing. On a read failure it returns nullptr without raising anything here.
PyObject* from_chain_xml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> a(from_chain_xml_sig);
    Path path;
    if (!a.match(args, nargs, kwnames) || !a.get(0, path, to_path)) return nullptr;
    std::string text;
    if (!read_text_file(path, text)) return nullptr;
    auto data = DecayData::from_chain_xml_str(text, path.display);
    if (!data) return raise(data.error());
    // The result is wrapped with g_type, so it is a plain DecayData even when called through a
    // subclass.
    return wrap_decay_data(std::move(*data));
}

// Builds the new data from self's tables plus the overrides. The result is a new base-type object,
// and self keeps its value.
PyObject* with_overrides(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> a(with_overrides_sig);
    NamedOptionalValues overrides;
    if (!a.match(args, nargs, kwnames) || !a.get(0, overrides, to_overrides)) return nullptr;
    auto data = as_decay_data(self)->value->with_overrides(overrides);
    if (!data) return raise(data.error());
    return wrap_decay_data(std::move(*data));
}

// The lookups by name, shared between the methods (on the instance) and the
// module functions (on the shared default).

bool name_argument(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   std::string& out) {
    // One required "name" argument, converted to text. This is shared by every name-taking method
    // and module function.
    Args<1> a(sig);
    return a.match(args, nargs, kwnames) && a.get(0, out, to_name_text);
}

// Normalises `name`, asks `lookup` about the canonical name and converts the
// answer with `convert`.
template <class Lookup, class Convert>
PyObject* by_canonical_name(std::string_view name, Lookup lookup, Convert convert) {
    // Failures come in two stages. A name that cannot be normalised raises before any lookup, and
    // the lookup only ever sees the canonical form.
    auto canonical = nuclide::normalise(name);
    if (!canonical) return raise(canonical.error());
    auto answer = lookup(*canonical);
    return answer ? convert(*answer) : raise(answer.error());
}

// A stable nuclide yields an empty optional, which to_py turns into the documented None.
PyObject* half_life_of(const DecayData& data, std::string_view name) {
    return by_canonical_name(
        name, [&](std::string_view n) { return data.half_life_canonical(n); },
        [](const std::optional<double>& half_life) { return to_py(half_life); });
}

PyObject* decay_constant_of(const DecayData& data, std::string_view name) {
    return by_canonical_name(
        name, [&](std::string_view n) { return data.decay_constant_canonical(n); },
        [](double constant) { return to_py(constant); });
}

PyObject* atomic_mass_of(const DecayData& data, std::string_view name) {
    return by_canonical_name(
        name, [&](std::string_view n) { return data.atomic_mass_canonical(n); },
        [](double mass) { return to_py(mass); });
}

// Reuses the half-life lookup: a known stable nuclide gives an empty optional and so False. A
// lookup error is raised instead of being reported as False.
PyObject* is_radioactive_of(const DecayData& data, std::string_view name) {
    return by_canonical_name(
        name, [&](std::string_view n) { return data.half_life_canonical(n); },
        [](const std::optional<double>& half_life) { return to_py_bool(half_life.has_value()); });
}

// Unlike the lookups above, this passes the name as given, without the normalise step.
PyObject* alpha_fraction_of(const DecayData& data, std::string_view name) {
    auto fraction = data.alpha_fraction(name);
    return fraction ? to_py(*fraction) : raise(fraction.error());
}

// Also skips normalise, handing the raw name straight to knows.
PyObject* knows_of(const DecayData& data, std::string_view name) {
    auto known = data.knows(name);
    return known ? to_py_bool(*known) : raise(known.error());
}

// Generates method_<fn>_sig and method_<fn> for each listed lookup, with the same argument rules.
// For example, VELMORA_METHOD(knows) yields "DecayData.knows", which calls knows_of on this
// instance's data.
#define VELMORA_METHOD(fn)                                                                       \
    constexpr Signature method_##fn##_sig{"DecayData." #fn, NAME_NAMES, 1, 1};                   \
    PyObject* method_##fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
        std::string name;                                                                        \
        if (!name_argument(method_##fn##_sig, args, nargs, kwnames, name)) return nullptr;       \
        return fn##_of(*as_decay_data(self)->value, name);                                       \
    }

VELMORA_METHOD(knows)
VELMORA_METHOD(half_life)
VELMORA_METHOD(decay_constant)
VELMORA_METHOD(atomic_mass)
VELMORA_METHOD(is_radioactive)
VELMORA_METHOD(alpha_fraction)

#undef VELMORA_METHOD

PyObject* repr(PyObject* self) {
    // Reports table sizes, not contents; for example, 3 half-lives and 2 masses give "DecayData(3
    // half-lives, 2 masses)".
    const DecayData& data = *as_decay_data(self)->value;
    const std::string text = "DecayData(" + std::to_string(data.half_life_count()) + " half-lives, " +
                             std::to_string(data.atomic_mass_count()) + " masses)";
    return to_py(text);
}

// The docstrings follow CPython's "sig\n--\n\n" text-signature form. METH_STATIC lets
// from_chain_xml be called on the class itself. The trailing null entry ends the table.
PyMethodDef methods[] = {
    {"from_chain_xml", fastcall(from_chain_xml), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_chain_xml(path)\n--\n\n"
     "Decay data whose half-lives come from an OpenMC depletion chain file.\n"
     "Nuclides the chain does not mention keep the embedded half-lives; a chain\n"
     "entry without a half-life marks its nuclide stable. Masses and alpha\n"
     "fractions are the embedded ones."},
    {"with_overrides", fastcall(with_overrides), METH_FASTCALL | METH_KEYWORDS,
     "with_overrides($self, half_lives)\n--\n\n"
     "A copy with some half-lives (seconds) replaced or added; None marks a\n"
     "nuclide stable. This object is unchanged."},
    {"knows", fastcall(method_knows), METH_FASTCALL | METH_KEYWORDS,
     "knows($self, name)\n--\n\nTrue if the tables know the nuclide (stable or radioactive)."},
    {"half_life", fastcall(method_half_life), METH_FASTCALL | METH_KEYWORDS,
     "half_life($self, name)\n--\n\nThe half-life in seconds, or None for a stable nuclide."},
    {"decay_constant", fastcall(method_decay_constant), METH_FASTCALL | METH_KEYWORDS,
     "decay_constant($self, name)\n--\n\nThe decay constant in 1/s, 0.0 for a stable nuclide."},
    {"atomic_mass", fastcall(method_atomic_mass), METH_FASTCALL | METH_KEYWORDS,
     "atomic_mass($self, name)\n--\n\n"
     "The relative atomic mass in u (a metastable state without its own entry\n"
     "takes its ground state's)."},
    {"is_radioactive", fastcall(method_is_radioactive), METH_FASTCALL | METH_KEYWORDS,
     "is_radioactive($self, name)\n--\n\nTrue if the nuclide has a half-life, False if it is known and stable."},
    {"alpha_fraction", fastcall(method_alpha_fraction), METH_FASTCALL | METH_KEYWORDS,
     "alpha_fraction($self, name)\n--\n\nThe fraction of decays that emit an alpha particle, 0.0 when none do."},
    {nullptr, nullptr, 0, nullptr},
};

// Slot table for PyType_FromSpec. The {0, nullptr} entry ends it.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(tp_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<PyDecayData>)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_methods, methods},
    {Py_tp_doc, const_cast<char*>("DecayData(half_lives=None, atomic_masses=None)\n--\n\n"
                                  "Half-lives (s), atomic masses (u) and alpha fractions of the nuclides.\n\n"
                                  "Either table may be given as a dict from nuclide name to value; an\n"
                                  "absent table is the embedded one. With no arguments this is the\n"
                                  "shared default. Immutable: with_overrides builds a new instance.")},
    {0, nullptr},
};

// The basic size covers the held pointer, and there are no variable-size items. BASETYPE allows
// Python subclasses, which tp_new supports by honouring the type it is given.
PyType_Spec type_spec = {
    "velmora._core.DecayData",
    sizeof(PyDecayData),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    slots,
};

// ---------------------------------------------------------------- module functions

// The shared default, or the Internal error of a broken build raised.
const DecayData* shared_default(DecayDataPtr& holder) {
    // On failure it returns nullptr with the exception already raised. On success, holder keeps
    // the data alive, and the returned raw pointer is only valid while holder lives.
    auto data = DecayData::shared_default();
    if (!data) {
        raise(data.error());
        return nullptr;
    }
    holder = std::move(*data);
    return holder.get();
}

constexpr Signature default_decay_data_sig{"default_decay_data", {}, 0, 0};

// Takes no arguments, but matching still rejects any that are passed. Each call allocates a new
// Python wrapper around the shared default.
PyObject* default_decay_data(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> a(default_decay_data_sig);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    auto data = DecayData::shared_default();
    if (!data) return raise(data.error());
    return wrap_decay_data(std::move(*data));
}

constexpr Signature half_life_sig{"half_life", NAME_NAMES, 1, 1};
// Calls the library's default half_life directly rather than shared_default plus half_life_of. The
// local variable shadows the function name inside the body.
PyObject* half_life(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string name;
    if (!name_argument(half_life_sig, args, nargs, kwnames, name)) return nullptr;
    auto half_life = velmora::half_life(name);
    return half_life ? to_py(*half_life) : raise(half_life.error());
}

constexpr Signature atomic_mass_sig{"atomic_mass", NAME_NAMES, 1, 1};
// Like half_life, this calls the library's default lookup directly. Failures from name parsing or
// lookup are raised.
PyObject* atomic_mass(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string name;
    if (!name_argument(atomic_mass_sig, args, nargs, kwnames, name)) return nullptr;
    auto mass = velmora::atomic_mass(name);
    return mass ? to_py(*mass) : raise(mass.error());
}

// Generates module functions that look up the shared default once per call. The local holder keeps
// that data alive until fn##_of has built its result.
#define VELMORA_DEFAULT_FUNCTION(fn)                                                         \
    constexpr Signature fn##_sig{#fn, NAME_NAMES, 1, 1};                                     \
    PyObject* fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {    \
        std::string name;                                                                    \
        if (!name_argument(fn##_sig, args, nargs, kwnames, name)) return nullptr;            \
        DecayDataPtr holder;                                                                 \
        const DecayData* data = shared_default(holder);                                      \
        return data != nullptr ? fn##_of(*data, name) : nullptr;                             \
    }

// These three go through the generated path. half_life and atomic_mass above are written out by
// hand.
VELMORA_DEFAULT_FUNCTION(decay_constant)
VELMORA_DEFAULT_FUNCTION(is_radioactive)
VELMORA_DEFAULT_FUNCTION(alpha_fraction)

#undef VELMORA_DEFAULT_FUNCTION

PyMethodDef functions[] = {
    {"default_decay_data", fastcall(default_decay_data), METH_FASTCALL | METH_KEYWORDS,
     "default_decay_data()\n--\n\nThe shared default decay data built from the embedded tables."},
    {"half_life", fastcall(half_life), METH_FASTCALL | METH_KEYWORDS,
     "half_life(name)\n--\n\nThe half-life in seconds from the default tables, or None for a stable nuclide."},
    {"decay_constant", fastcall(decay_constant), METH_FASTCALL | METH_KEYWORDS,
     "decay_constant(name)\n--\n\nThe decay constant in 1/s from the default tables, 0.0 for a stable nuclide."},
    {"atomic_mass", fastcall(atomic_mass), METH_FASTCALL | METH_KEYWORDS,
     "atomic_mass(name)\n--\n\nThe relative atomic mass in u from the default tables."},
    {"is_radioactive", fastcall(is_radioactive), METH_FASTCALL | METH_KEYWORDS,
     "is_radioactive(name)\n--\n\n"
     "True if the nuclide has a half-life in the default tables, False if it is\n"
     "known and stable."},
    {"alpha_fraction", fastcall(alpha_fraction), METH_FASTCALL | METH_KEYWORDS,
     "alpha_fraction(name)\n--\n\n"
     "The fraction of decays that emit an alpha particle, from the default\n"
     "tables; 0.0 when none do."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns false with a Python exception set if creating the type, adding it or adding the
// functions fails. The type is added before the functions.
bool add_decay_data(PyObject* module) {
    // g_type survives across imports, so the type object is built at most once per process.
    if (g_type == nullptr) {
        // Created once per process and kept: a second import reuses it.
        g_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
        if (g_type == nullptr) return false;
    }
    // AddObjectRef takes its own reference, so g_type's reference stays held for later imports.
    return PyModule_AddObjectRef(module, "DecayData", reinterpret_cast<PyObject*>(g_type)) == 0 &&
           PyModule_AddFunctions(module, functions) == 0;
}

// Always the base type. A null g_type here means add_decay_data has not yet succeeded.
PyObject* wrap_decay_data(DecayDataPtr data) { return new_instance(g_type, std::move(data)); }

// None clears out and succeeds, so callers can treat "no data" as a valid choice.
bool to_optional_decay_data(PyObject* obj, DecayDataPtr& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    // PyObject_TypeCheck also accepts subclasses.
    if (g_type == nullptr || !PyObject_TypeCheck(obj, g_type)) {
        raise_not_instance(obj, "DecayData");
        return false;
    }
    // Assigns the object's held pointer to out.
    out = as_decay_data(obj)->value;
    return true;
}

}  // namespace velmora::py
