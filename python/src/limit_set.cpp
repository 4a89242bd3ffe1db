// The LimitSet class, the registry functions and the reader of limit-set files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "classes.hpp"
#include "siphash.hpp"

namespace velmora::py {
namespace {

// Instance layout: the Python object header followed by a shared pointer to an immutable LimitSet.
// Several Python objects can hold the same LimitSet, because to_limit_set and resolve_set copy the
// pointer rather than the set.
struct PyLimitSet {
    PyObject_HEAD
    LimitSetPtr value;
};

// Set by the first add_limit_sets call and never released. While it is still null, is_limit_set
// answers false for every object, so a check fails instead of using a null type.
PyTypeObject* g_type = nullptr;  // created once per process

// Dereferences the stored pointer without a check, so self must be an instance that new_instance
// filled: the self of a LimitSet slot or method, or an object is_limit_set has accepted.
const LimitSet& core(PyObject* self) { return *reinterpret_cast<PyLimitSet*>(self)->value; }

// PyObject_TypeCheck also accepts instances of subclasses, which the BASETYPE flag below allows.
bool is_limit_set(PyObject* obj) { return g_type != nullptr && PyObject_TypeCheck(obj, g_type); }

// Allocates an instance of `type` (LimitSet or a subclass) holding `set`.
PyObject* new_instance(PyTypeObject* type, LimitSetPtr set) {
    // The object from allocate has no constructed LimitSetPtr yet, and a null result is passed
    // straight on as the failure.
    PyObject* self = allocate(type);
    if (self == nullptr) return nullptr;
    // Placement new builds the shared pointer inside the object's memory. Moving set hands over
    // the caller's reference instead of adding a count.
    new (&reinterpret_cast<PyLimitSet*>(self)->value) LimitSetPtr(std::move(set));
    return self;
}

// ---------------------------------------------------------------- constructor

constexpr const char* CONSTRUCTOR_NAMES[] = {
    "name",
    "label",
    "units",
    "limits",
    "jurisdiction",
    "default_limit",
    "unlimited",
    "secular_equilibrium",
    "secular_equilibrium_sec",
    "limits_secular_equilibrium",
    "metal_overrides",
    "limits_per_gram",
    "limits_upper",
    "dynamic_rule",
    "min_half_life_scope",
    "threshold",
    "source",
    "url",
    "retrieved",
    "notes",
};
// The 20 has to match the entries of CONSTRUCTOR_NAMES. The 4 agrees with the four leading
// parameters (name, label, units, limits) that the class docstring shows without a default.
constexpr Signature constructor_sig{"LimitSet.__new__", CONSTRUCTOR_NAMES, 20, 4};

// Positional or keyword arguments are matched against constructor_sig and converted field by field
// into a LimitSetData, which LimitSet::create then checks as a whole. Only a set that passes is
// wrapped, in a new instance of type, which may be a subclass.
PyObject* limit_set_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    Args<20> a(constructor_sig);
    if (!a.match(args, kwargs)) return nullptr;
    LimitSetData data;
    // Each index is the position of the field's name in CONSTRUCTOR_NAMES, so index 5 must stay
    // default_limit. The chain of && stops at the first failed conversion and leaves that
    // conversion's exception as the one raised.
    const bool converted =
        a.get(0, data.name, to_text) && a.get(1, data.label, to_text) && a.get(2, data.units, to_text) &&
        a.get(3, data.limits, to_nuclide_map) && a.get(4, data.jurisdiction, to_text) &&
        a.get(5, data.default_limit, to_optional_number) && a.get(6, data.unlimited, to_name_list) &&
        a.get(7, data.secular_equilibrium, to_daughter_map) && a.get(8, data.secular_equilibrium_sec, to_daughter_map) &&
        a.get(9, data.limits_secular_equilibrium, to_nuclide_map) && a.get(10, data.metal_overrides, to_nuclide_map) &&
        a.get(11, data.limits_per_gram, to_nuclide_map) && a.get(12, data.limits_upper, to_nuclide_map) &&
        a.get(13, data.dynamic_rule, to_optional_text) && a.get(14, data.min_half_life_scope, to_optional_number) &&
        a.get(15, data.threshold, to_number) && a.get(16, data.source, to_text) && a.get(17, data.url, to_text) &&
        a.get(18, data.retrieved, to_text) && a.get(19, data.notes, to_text);
    if (!converted) return nullptr;
    // create checks the data as a whole. Its error goes through raise, and raise's result is
    // returned as the failure.
    auto set = LimitSet::create(std::move(data));
    if (!set) return raise(set.error());
    // The set is moved into a shared pointer to const, so nothing reached through this pointer can
    // change it after validation.
    return new_instance(type, std::make_shared<const LimitSet>(std::move(*set)));
}

// ---------------------------------------------------------------- properties

PyObject* get_name(PyObject* self, void*) { return to_py(core(self).name); }
// Every getter builds a new Python object from the stored field on each call, so changing a
// returned dict or tuple never changes the set.
PyObject* get_label(PyObject* self, void*) { return to_py(core(self).label); }
// units is stored as an enum and shown as its text through to_string, for example 'Bq'.
PyObject* get_units(PyObject* self, void*) { return to_py(to_string(core(self).units)); }
PyObject* get_limits(PyObject* self, void*) { return nuclide_map_to_dict(core(self).limits); }
PyObject* get_jurisdiction(PyObject* self, void*) { return to_py(core(self).jurisdiction); }
PyObject* get_default_limit(PyObject* self, void*) { return to_py(core(self).default_limit); }
// unlimited comes back as a tuple in the stored order.
PyObject* get_unlimited(PyObject* self, void*) { return strings_to_tuple(core(self).unlimited); }
PyObject* get_secular_equilibrium(PyObject* self, void*) { return daughters_to_dict(core(self).secular_equilibrium); }
PyObject* get_secular_equilibrium_sec(PyObject* self, void*) {
    return daughters_to_dict(core(self).secular_equilibrium_sec);
}
PyObject* get_limits_secular_equilibrium(PyObject* self, void*) {
    return nuclide_map_to_dict(core(self).limits_secular_equilibrium);
}
PyObject* get_metal_overrides(PyObject* self, void*) { return nuclide_map_to_dict(core(self).metal_overrides); }
PyObject* get_limits_per_gram(PyObject* self, void*) { return nuclide_map_to_dict(core(self).limits_per_gram); }
PyObject* get_limits_upper(PyObject* self, void*) { return nuclide_map_to_dict(core(self).limits_upper); }
// An absent rule gives None, and a present one gives the text to_string returns for it.
PyObject* get_dynamic_rule(PyObject* self, void*) {
    const auto& rule = core(self).dynamic_rule;
    if (!rule) Py_RETURN_NONE;
    return to_py(to_string(*rule));
}
PyObject* get_min_half_life_scope(PyObject* self, void*) { return to_py(core(self).min_half_life_scope); }
PyObject* get_threshold(PyObject* self, void*) { return to_py(core(self).threshold); }
PyObject* get_source(PyObject* self, void*) { return to_py(core(self).source); }
PyObject* get_url(PyObject* self, void*) { return to_py(core(self).url); }
PyObject* get_retrieved(PyObject* self, void*) { return to_py(core(self).retrieved); }
PyObject* get_notes(PyObject* self, void*) { return to_py(core(self).notes); }

// The names are first collected in a list and then turned into a frozenset, so repeated names
// collapse and no order is promised. The Ref wrappers release the list and each item on every
// early return, and PyList_Append takes its own reference to each item.
PyObject* get_covered_nuclides(PyObject* self, void*) {
    const auto covered = core(self).covered_nuclides();
    Ref names = Ref::steal(PyList_New(0));
    if (!names) return nullptr;
    for (const auto& name : covered) {
        Ref item = Ref::steal(to_py(name));
        if (!item || PyList_Append(names.get(), item.get()) < 0) return nullptr;
    }
    return PyFrozenSet_New(names.get());
}

// Every entry has a null setter, so each attribute is read-only and assigning to one raises
// AttributeError. The all-null entry ends the table.
PyGetSetDef getset[] = {
    {"name", get_name, nullptr, "Stable identifier of the set.", nullptr},
    {"label", get_label, nullptr, "Human-readable description for reports.", nullptr},
    {"units", get_units, nullptr, "Unit of every limit: 'Bq', 'Bq/g' or 'Ci/m3'.", nullptr},
    {"limits", get_limits, nullptr,
     "Limit per canonical nuclide name, including _sec keys and the plain entries completed from them.", nullptr},
    {"jurisdiction", get_jurisdiction, nullptr, "Issuing authority; may be empty.", nullptr},
    {"default_limit", get_default_limit, nullptr, "Catch-all limit for a nuclide absent from limits, or None.",
     nullptr},
    {"unlimited", get_unlimited, nullptr, "Nuclides the source places no limit on, in stored order.", nullptr},
    {"secular_equilibrium", get_secular_equilibrium, nullptr,
     "The '+' rows: parent to the daughters its limit already includes.", nullptr},
    {"secular_equilibrium_sec", get_secular_equilibrium_sec, nullptr,
     "The 'sec' rows: parent to the daughters covered by its whole-chain value.", nullptr},
    {"limits_secular_equilibrium", get_limits_secular_equilibrium, nullptr,
     "Limits applied to a parent listed plain and marked '+' when its daughters are present.", nullptr},
    {"metal_overrides", get_metal_overrides, nullptr, "Limits that apply to activated metal.", nullptr},
    {"limits_per_gram", get_limits_per_gram, nullptr, "Limits in nCi/g.", nullptr},
    {"limits_upper", get_limits_upper, nullptr, "Upper ends of limits the source gives as a range.", nullptr},
    {"dynamic_rule", get_dynamic_rule, nullptr, "Name of a rule that depends on the material's nuclides, or None.",
     nullptr},
    {"min_half_life_scope", get_min_half_life_scope, nullptr,
     "Half-life in seconds of the whole-material scope test, or None.", nullptr},
    {"threshold", get_threshold, nullptr, "Index value at or above which a material fails.", nullptr},
    {"source", get_source, nullptr, "The regulation the set is taken from.", nullptr},
    {"url", get_url, nullptr, "Where the source was retrieved from.", nullptr},
    {"retrieved", get_retrieved, nullptr, "When the source was retrieved.", nullptr},
    {"notes", get_notes, nullptr, "Anything else worth knowing about the table.", nullptr},
    {"covered_nuclides", get_covered_nuclides, nullptr,
     "Every nuclide the set names (limits, unlimited, limits_per_gram), without _sec keys.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- methods and protocols

constexpr const char* PARENT[] = {"parent"};
// One parameter, "parent", which is required.
constexpr Signature daughters_of_sig{"LimitSet.daughters_of", PARENT, 1, 1};

// parent is converted with to_name_text and passed to daughters_of exactly as converted. The
// daughters come back as a tuple, in the order daughters_of returns them.
PyObject* daughters_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> a(daughters_of_sig);
    std::string parent;
    if (!a.match(args, nargs, kwnames) || !a.get(0, parent, to_name_text)) return nullptr;
    const auto daughters = core(self).daughters_of(parent);
    return strings_to_tuple(daughters);
}

// fastcall adapts daughters_of to vectorcall-style arguments, which METH_FASTCALL | METH_KEYWORDS
// declares. The null entry ends the table.
PyMethodDef methods[] = {
    {"daughters_of", fastcall(daughters_of), METH_FASTCALL | METH_KEYWORDS,
     "daughters_of($self, parent)\n--\n\n"
     "The daughters stored under exactly this parent name among the '+' rows, or an\n"
     "empty tuple. The name is not normalised: use 'Th232', not 'Th-232'."},
    {nullptr, nullptr, 0, nullptr},
};

// This length is the number repr reports as nuclides.
Py_ssize_t limit_set_len(PyObject* self) { return static_cast<Py_ssize_t>(core(self).len()); }

// For a set named 'X' with 3 nuclides in Bq, this gives LimitSet('X', 3 nuclides, Bq).
PyObject* limit_set_repr(PyObject* self) {
    const LimitSet& set = core(self);
    return to_py("LimitSet('" + set.name + "', " + std::to_string(set.len()) + " nuclides, " +
                 std::string(to_string(set.units)) + ")");
}

// Anything but a LimitSet, and any operator other than == and !=, gets NotImplemented. Python then
// tries the other operand, so ordering comparisons raise TypeError. Equality itself is LimitSet's
// operator==.
PyObject* limit_set_richcompare(PyObject* self, PyObject* other, int op) {
    if (!is_limit_set(other) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = core(self) == core(other);
    return to_py_bool(op == Py_EQ ? equal : !equal);
}

// From the name and the units only, so that equal sets hash equally, and
// with a fixed key, so that the value is the same in every process.
Py_hash_t limit_set_hash(PyObject* self) {
    // Only name and units go in, so sets that differ just in their limits share a hash, and
    // equality still tells them apart.
    const LimitSet& set = core(self);
    SipHash13 h(0, 0);
    h.update(std::span(reinterpret_cast<const std::uint8_t*>(set.name.data()), set.name.size()));
    // A separator byte between the name's bytes and the units. 0xff never occurs in UTF-8 text.
    h.update(std::uint8_t{0xff});
    // The enum's integer is hashed as eight little-endian bytes, so the result is the same
    // whatever the machine's byte order.
    h.update_u64_le(static_cast<std::uint64_t>(set.units));
    const auto value = static_cast<Py_hash_t>(h.finish());
    // CPython reserves -1 as the hash that signals a raised error, so a result of -1 is reported
    // as -2.
    return value == -1 ? -2 : value;
}

// The doc opens with a text signature closed by the "--" line, from which Python takes
// __text_signature__. There is no tp_init, so all construction and validation happens in
// limit_set_new.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "LimitSet(name, label, units, limits, jurisdiction=..., default_limit=None, unlimited=..., "
                    "secular_equilibrium=..., secular_equilibrium_sec=..., limits_secular_equilibrium=..., "
                    "metal_overrides=..., limits_per_gram=..., limits_upper=..., dynamic_rule=None, "
                    "min_half_life_scope=None, threshold=1.0, source=..., url=..., retrieved=..., notes=...)\n"
                    "--\n\n"
                    "One regulatory table of per-nuclide activity limits and the rules for applying it.\n\n"
                    "Nuclide names may be given in any spelling normalise() reads; the set stores\n"
                    "canonical names. A whole-chain value goes under a key ending in _sec. The set\n"
                    "is immutable; every container property returns a new object.")},
    {Py_tp_new, reinterpret_cast<void*>(limit_set_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<PyLimitSet>)},
    {Py_tp_getset, getset},
    {Py_tp_methods, methods},
    {Py_sq_length, reinterpret_cast<void*>(limit_set_len)},
    {Py_tp_repr, reinterpret_cast<void*>(limit_set_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(limit_set_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(limit_set_hash)},
    {0, nullptr},
};

// BASETYPE allows subclasses, which limit_set_new serves by allocating the type it is given.
// itemsize is 0 because every instance has the same fixed size.
PyType_Spec type_spec = {
    "velmora._core.LimitSet",
    sizeof(PyLimitSet),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    slots,
};

// ---------------------------------------------------------------- module functions

constexpr const char* JURISDICTION[] = {"jurisdiction"};
// One parameter, and none is required, so limit_sets() can be called with no argument.
constexpr Signature limit_sets_sig{"limit_sets", JURISDICTION, 1, 0};

// unwrap either raises the registry's error or fills names. The tuple keeps the order in which
// limit_sets returned the names.
PyObject* limit_sets_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> a(limit_sets_sig);
    std::optional<std::string> jurisdiction;
    if (!a.match(args, nargs, kwnames) || !a.get(0, jurisdiction, to_optional_text)) return nullptr;
    std::vector<std::string> names;
    if (!unwrap(limit_sets(jurisdiction), names)) return nullptr;
    return strings_to_tuple(names);
}

constexpr const char* NAME[] = {"name"};
constexpr Signature get_limit_set_sig{"get_limit_set", NAME, 1, 1};

// The set from resolve_set is wrapped in a new object of the LimitSet type itself. Even when a
// subclass instance is passed in, the result is a plain LimitSet sharing the same underlying set.
PyObject* get_limit_set_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> a(get_limit_set_sig);
    LimitSetPtr set;
    if (!a.match(args, nargs, kwnames) || !a.get(0, set, resolve_set)) return nullptr;
    return wrap_limit_set(std::move(set));
}

constexpr const char* LIMIT_SET[] = {"limit_set"};
constexpr Signature register_limit_set_sig{"register_limit_set", LIMIT_SET, 1, 1};

// Only a LimitSet instance is accepted here, not a name. The registry receives a separate copy,
// and a warning follows when the registry reports that a shipped set was replaced.
PyObject* register_limit_set_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> a(register_limit_set_sig);
    LimitSetPtr set;
    if (!a.match(args, nargs, kwnames) || !a.get(0, set, to_limit_set)) return nullptr;
    // The registry keeps a copy of its own; the caller's object stays independent of it.
    auto copy = std::make_shared<const LimitSet>(*set);
    // The name is read before copy is moved into the registry call, which leaves copy empty.
    const std::string name = copy->name;
    bool shipped = false;
    // unwrap either raises the registry's error or stores in shipped whether the replaced set came
    // from the shipped data.
    if (!unwrap(register_limit_set(std::move(copy)), shipped)) return nullptr;
    // The registry lock is released by now: the warning may run arbitrary Python code.
    if (shipped && !warn("replacing the limit set '" + name +
                         "', which came from the shipped regulatory data. Results will report that name while "
                         "using the new table.")) {
        // The set is already registered when warn runs, so if warn fails the set stays in place
        // and the call returns that exception.
        return nullptr;
    }
    Py_RETURN_NONE;
}

// All three functions take vectorcall-style arguments through fastcall. The null entry ends the
// table.
PyMethodDef functions[] = {
    {"limit_sets", fastcall(limit_sets_function), METH_FASTCALL | METH_KEYWORDS,
     "limit_sets(jurisdiction=None)\n--\n\n"
     "The names of the registered limit sets in byte order, optionally only those\n"
     "of one jurisdiction (letter case ignored)."},
    {"get_limit_set", fastcall(get_limit_set_function), METH_FASTCALL | METH_KEYWORDS,
     "get_limit_set(name)\n--\n\n"
     "The limit set registered under exactly this name (or the set a LimitSet\n"
     "holds). Raises KeyError listing the registered names when there is none."},
    {"register_limit_set", fastcall(register_limit_set_function), METH_FASTCALL | METH_KEYWORDS,
     "register_limit_set(limit_set)\n--\n\n"
     "Store a copy of a LimitSet under its name, replacing any set of that name.\n"
     "Replacing a shipped regulatory set issues a UserWarning."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- load_limit_sets

constexpr const char* PATH[] = {"path"};
constexpr Signature load_limit_sets_sig{"load_limit_sets", PATH, 1, 1};

// Reads the file's text and lets parse_limit_sets_json turn it into validated LimitSet values.
// Each set is then moved into its own shared pointer and wrapped. The registry is not touched.
PyObject* load_limit_sets(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> a(load_limit_sets_sig);
    Path path;
    if (!a.match(args, nargs, kwnames) || !a.get(0, path, to_path)) return nullptr;
    std::string text;
    if (!read_text_file(path, text)) return nullptr;
    std::vector<LimitSet> sets;
    if (!unwrap(parse_limit_sets_json(text), sets)) return nullptr;
    // Ref owns the list, so an early return frees it together with the items already stored. Slots
    // not yet filled are still null, which list deallocation skips.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(sets.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        // sets[i] is moved rather than copied, since the vector is discarded on return.
        PyObject* item = wrap_limit_set(std::make_shared<const LimitSet>(std::move(sets[i])));
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    // release hands the one reference to the caller without a decrement.
    return list.release();
}

PyMethodDef loader_functions[] = {
    {"load_limit_sets", fastcall(load_limit_sets), METH_FASTCALL | METH_KEYWORDS,
     "load_limit_sets(path)\n--\n\n"
     "Read the limit sets of a limit-set JSON file (the format of the shipped\n"
     "catalogue) and return them as a list of LimitSet objects, in file order.\n"
     "Nothing is registered: pass a set to register_limit_set() to use it by name."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The type is created on the first call only and reused by later calls in the same process.
// PyModule_AddObjectRef adds a reference of its own, so g_type keeps its reference, and the
// functions are added only when adding the type succeeded.
bool add_limit_sets(PyObject* module) {
    if (g_type == nullptr) {
        g_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));  // kept for the process
        if (g_type == nullptr) return false;
    }
    return PyModule_AddObjectRef(module, "LimitSet", reinterpret_cast<PyObject*>(g_type)) == 0 &&
           PyModule_AddFunctions(module, functions) == 0;
}

// Adds load_limit_sets to the module apart from the other functions.
bool add_limit_set_loader(PyObject* module) { return PyModule_AddFunctions(module, loader_functions) == 0; }

// Always allocates the LimitSet type itself, never a subclass, so g_type must already have been
// set by add_limit_sets.
PyObject* wrap_limit_set(LimitSetPtr set) { return new_instance(g_type, std::move(set)); }

// On success out shares the instance's LimitSet, so both refer to one set. Any object that is not
// a LimitSet or a subclass instance raises through raise_not_instance.
bool to_limit_set(PyObject* obj, LimitSetPtr& out) {
    if (!is_limit_set(obj)) {
        raise_not_instance(obj, "LimitSet");
        return false;
    }
    out = reinterpret_cast<PyLimitSet*>(obj)->value;
    return true;
}

// A LimitSet gives its own set with no registry lookup, a str is looked up by name after
// to_name_text, and anything else raises TypeError.
bool resolve_set(PyObject* obj, LimitSetPtr& out) {
    if (is_limit_set(obj)) {
        out = reinterpret_cast<PyLimitSet*>(obj)->value;
        return true;
    }
    if (PyUnicode_Check(obj)) {
        // A name with lone surrogates is looked up (and reported) with them escaped.
        std::string name;
        // unwrap either raises the lookup's error, such as an unknown name, or fills out.
        return to_name_text(obj, name) && unwrap(get_limit_set(name), out);
    }
    raise(PyExc_TypeError, "limit_set must be a registered name or a LimitSet");
    return false;
}

}  // namespace velmora::py
