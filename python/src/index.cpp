// The ClearanceResult class and the assessment functions.
#include <functional>
#include <new>

#include "classes.hpp"
#include "velmora/fmt.hpp"
#include "velmora/index.hpp"

namespace velmora::py {
namespace {

struct PyClearanceResult {
    PyObject_HEAD
    State* state;
    ClearanceResult value;
};

PyClearanceResult* as_result(PyObject* self) noexcept { return reinterpret_cast<PyClearanceResult*>(self); }
const ClearanceResult& core(PyObject* self) noexcept { return as_result(self)->value; }
State& state_of(PyObject* self) noexcept { return *as_result(self)->state; }

// ---------------------------------------------------------------- conversions

PyObject* values_to_dict(State& s, std::span<const NuclideValue> values) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const NuclideValue& v : values) {
        Ref key = Ref::steal(name_to_py(s, v.nuclide));
        Ref item = Ref::steal(PyFloat_FromDouble(v.value));
        if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* exclusions_to_dict(State& s, std::span<const Exclusion> excluded) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const Exclusion& e : excluded) {
        Ref key = Ref::steal(name_to_py(s, e.nuclide));
        Ref reason = Ref::steal(to_py(e.reason()));
        if (!key || !reason || PyDict_SetItem(dict.get(), key.get(), reason.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* names_to_list(State& s, std::span<const NuclideId> ids) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(ids.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        PyObject* item = name_to_py(s, ids[i]);
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
}

// ---------------------------------------------------------------- properties

PyObject* get_limit_set(PyObject* self, void*) { return to_py(core(self).limit_set); }
PyObject* get_index(PyObject* self, void*) { return to_py(core(self).index); }
PyObject* get_threshold(PyObject* self, void*) { return to_py(core(self).threshold); }
PyObject* get_units(PyObject* self, void*) { return to_py(to_string(core(self).units)); }
PyObject* get_clearable(PyObject* self, void*) { return to_py_bool(core(self).clearable()); }
PyObject* get_out_of_scope(PyObject* self, void*) { return to_py_bool(core(self).out_of_scope); }
PyObject* get_by_nuclide(PyObject* self, void*) { return values_to_dict(state_of(self), core(self).by_nuclide); }
PyObject* get_activities(PyObject* self, void*) { return values_to_dict(state_of(self), core(self).activities); }
PyObject* get_limits_used(PyObject* self, void*) { return values_to_dict(state_of(self), core(self).limits_used); }
PyObject* get_defaulted(PyObject* self, void*) { return names_to_tuple(state_of(self), core(self).defaulted); }
PyObject* get_excluded(PyObject* self, void*) { return exclusions_to_dict(state_of(self), core(self).excluded); }
PyObject* get_credited(PyObject* self, void*) { return values_to_dict(state_of(self), core(self).credited); }
PyObject* get_uncovered(PyObject* self, void*) { return values_to_dict(state_of(self), core(self).uncovered); }
PyObject* get_unlimited(PyObject* self, void*) { return names_to_tuple(state_of(self), core(self).unlimited); }
PyObject* get_uncovered_activity(PyObject* self, void*) { return to_py(core(self).uncovered_activity()); }
PyObject* get_uncovered_fraction(PyObject* self, void*) { return to_py(core(self).uncovered_fraction()); }
PyObject* get_material_name(PyObject* self, void*) { return to_py(core(self).material_name); }

PyGetSetDef getset[] = {
    {"limit_set", guard<get_limit_set>, nullptr, "Name of the limit set assessed against.", nullptr},
    {"index", guard<get_index>, nullptr, "The clearance index: the sum of assessed activity over limit.", nullptr},
    {"threshold", guard<get_threshold>, nullptr, "The set's threshold; clearable means an index strictly below it.", nullptr},
    {"units", guard<get_units>, nullptr, "Units of every activity and limit in the result.", nullptr},
    {"clearable", guard<get_clearable>, nullptr, "Out of scope, or an index strictly below the threshold.", nullptr},
    {"out_of_scope", guard<get_out_of_scope>, nullptr, "The regulation excludes the material outright (every radionuclide short lived).", nullptr},
    {"by_nuclide", guard<get_by_nuclide>, nullptr, "Each assessed nuclide's share of the index, largest first.", nullptr},
    {"activities", guard<get_activities>, nullptr, "Every nuclide's activity, largest first.", nullptr},
    {"limits_used", guard<get_limits_used>, nullptr, "The limit applied to each assessed nuclide, in name order.", nullptr},
    {"defaulted", guard<get_defaulted>, nullptr, "Nuclides assessed against the set's catch-all limit.", nullptr},
    {"excluded", guard<get_excluded>, nullptr, "Daughters left out, each with the reason.", nullptr},
    {"credited", guard<get_credited>, nullptr, "Activity a parent accounted for where it supports only part of a daughter.", nullptr},
    {"uncovered", guard<get_uncovered>, nullptr, "Activity with no limit and no catch-all, left out of the index, largest first.", nullptr},
    {"unlimited", guard<get_unlimited>, nullptr, "Nuclides present that the set leaves unlimited.", nullptr},
    {"uncovered_activity", guard<get_uncovered_activity>, nullptr, "The sum of the uncovered activities.", nullptr},
    {"uncovered_fraction", guard<get_uncovered_fraction>, nullptr, "Uncovered activity as a fraction of the total activity.", nullptr},
    {"material_name", guard<get_material_name>, nullptr, "The material's label (empty when it has none).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- methods

VELMORA_CALLABLE(assessed_activity_def, "ClearanceResult.assessed_activity", "assessed_activity($self, nuclide)",
                 "The nuclide's activity less what a parent accounted for, 0.0 when absent.\n"
                 "The name is matched exactly: use 'Co60', not 'Co-60'.");
PyObject* assessed_activity(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs,
                            PyObject* kwnames) {
    Args a(state_of(self), assessed_activity_def.signature);
    std::string name;
    if (!a.match(args, nargs, kwnames) || !a.get(0, name)) return nullptr;
    const auto id = nuclide::normalise_id(name);
    if (!id || id->name() != name) return to_py(0.0);
    return to_py(core(self).assessed_activity(*id));
}

// A count of entries: any integer from 0 up; one beyond a size_t takes them all.
bool to_count(PyObject* obj, std::size_t& out) {
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) return false;
    const std::size_t count = PyLong_AsSize_t(index.get());
    if (count == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
        Ref zero = Ref::steal(PyLong_FromLong(0));
        if (!zero) return false;
        const int negative = PyObject_RichCompareBool(index.get(), zero.get(), Py_LT);
        if (negative < 0) return false;
        if (negative) {
            raise(PyExc_OverflowError, "count must be a non-negative integer");
            return false;
        }
        out = static_cast<std::size_t>(-1);
        return true;
    }
    out = count;
    return true;
}

VELMORA_CALLABLE(dominant_def, "ClearanceResult.dominant", "dominant($self, count=10)",
                 "The `count` largest entries of by_nuclide as (name, ratio) tuples.");
PyObject* dominant(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    State& s = state_of(self);
    Args a(s, dominant_def.signature);
    std::size_t count = 10;
    if (!a.match(args, nargs, kwnames) || !a.get(0, count, to_count)) return nullptr;
    const auto& rows = core(self).by_nuclide;
    const std::size_t n = std::min(count, rows.size());
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        Ref name = Ref::steal(name_to_py(s, rows[i].nuclide));
        PyObject* item = name ? Py_BuildValue("(Od)", name.get(), rows[i].value) : nullptr;
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

VELMORA_CALLABLE(to_dict_def, "ClearanceResult.to_dict", "to_dict($self)",
                 "The result as plain, JSON-serialisable Python values.");
PyObject* to_dict(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    State& s = state_of(self);
    Args a(s, to_dict_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    const ClearanceResult& r = core(self);
    const std::pair<const char*, PyObject*> items[] = {
        {"limit_set", to_py(r.limit_set)},
        {"material", to_py(r.material_name)},
        {"index", to_py(r.index)},
        {"threshold", to_py(r.threshold)},
        {"units", to_py(to_string(r.units))},
        {"clearable", to_py_bool(r.clearable())},
        {"out_of_scope", to_py_bool(r.out_of_scope)},
        {"by_nuclide", values_to_dict(s, r.by_nuclide)},
        {"activities", values_to_dict(s, r.activities)},
        {"limits_used", values_to_dict(s, r.limits_used)},
        {"defaulted", names_to_list(s, r.defaulted)},
        {"excluded", exclusions_to_dict(s, r.excluded)},
        {"credited", values_to_dict(s, r.credited)},
        {"uncovered", values_to_dict(s, r.uncovered)},
        {"unlimited", names_to_list(s, r.unlimited)},
        {"uncovered_fraction", to_py(r.uncovered_fraction())},
    };
    Ref dict = Ref::steal(PyDict_New());
    bool ok = static_cast<bool>(dict);
    for (const auto& [key, value] : items) {
        Ref owned = Ref::steal(value);
        ok = ok && owned && PyDict_SetItemString(dict.get(), key, owned.get()) == 0;
    }
    return ok ? dict.release() : nullptr;
}

// ---------------------------------------------------------------- pickling

PyObject* values_to_list(State& s, std::span<const NuclideValue> values) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        Ref name = Ref::steal(name_to_py(s, values[i].nuclide));
        PyObject* item = name ? Py_BuildValue("(Od)", name.get(), values[i].value) : nullptr;
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* exclusions_to_list(State& s, std::span<const Exclusion> excluded) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(excluded.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < excluded.size(); ++i) {
        Ref nuclide = Ref::steal(name_to_py(s, excluded[i].nuclide));
        Ref parent = Ref::steal(name_to_py(s, excluded[i].parent));
        PyObject* item = nuclide && parent ? PyTuple_Pack(2, nuclide.get(), parent.get()) : nullptr;
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

VELMORA_CALLABLE(reduce_def, "ClearanceResult.__reduce__", "__reduce__($self)",
                 "Pickles the result with every decision behind it.");
PyObject* reduce(PyObject* self, PyTypeObject* defining, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    State& s = state_of(self);
    Args a(s, reduce_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    const ClearanceResult& r = core(self);
    Ref restore = Ref::steal(PyObject_GetAttrString(PyType_GetModule(defining), "_restore_clearance_result"));
    if (!restore) return nullptr;
    PyObject* const fields[] = {
        to_py(r.limit_set),
        to_py(r.material_name),
        to_py(r.index),
        to_py(r.threshold),
        to_py(to_string(r.units)),
        to_py_bool(r.out_of_scope),
        values_to_list(s, r.by_nuclide),
        values_to_list(s, r.activities),
        values_to_list(s, r.limits_used),
        names_to_list(s, r.defaulted),
        exclusions_to_list(s, r.excluded),
        values_to_list(s, r.credited),
        values_to_list(s, r.uncovered),
        names_to_list(s, r.unlimited),
    };
    Ref arguments = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(std::size(fields))));
    bool ok = static_cast<bool>(arguments);
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (ok && fields[i] != nullptr) {
            PyTuple_SetItem(arguments.get(), static_cast<Py_ssize_t>(i), fields[i]);
        } else {
            ok = false;
            Py_XDECREF(fields[i]);
        }
    }
    return ok ? PyTuple_Pack(2, restore.get(), arguments.get()) : nullptr;
}

// Readers of the pickled lists: canonical names, (name, value) and (name, parent) pairs.
bool read_list(PyObject* obj, const char* what, const std::function<bool(PyObject*)>& read_item) {
    if (!PyList_Check(obj)) {
        raise_not_instance(obj, "list");
        note_argument(what);
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i)
        if (!read_item(PyList_GetItem(obj, i))) return false;
    return true;
}

bool read_pair(PyObject* obj, PyObject*& first, PyObject*& second) {
    if (!PyTuple_Check(obj) || PyTuple_Size(obj) != 2) {
        raise(PyExc_TypeError, "expected a pair, got '" + type_name(obj) + "'");
        return false;
    }
    first = PyTuple_GetItem(obj, 0);
    second = PyTuple_GetItem(obj, 1);
    return true;
}

VELMORA_CALLABLE(restore_def, "_restore_clearance_result",
                 "_restore_clearance_result(limit_set, material_name, index, threshold, units, out_of_scope, "
                 "by_nuclide, activities, limits_used, defaulted, excluded, credited, uncovered, unlimited)",
                 "Rebuilds a pickled ClearanceResult (see ClearanceResult.__reduce__).");
PyObject* restore(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, restore_def.signature);
    ClearanceResult r;
    std::string units;
    if (!a.match(args, nargs, kwnames) || !a.get(0, r.limit_set) || !a.get(1, r.material_name) ||
        !a.get(2, r.index) || !a.get(3, r.threshold) || !a.get(4, units) || !a.get(5, r.out_of_scope) ||
        !parse_unit(s, units, r.units)) {
        return nullptr;
    }
    const auto values = [&](std::size_t i, std::vector<NuclideValue>& out) {
        return read_list(a[i], restore_def.signature.names[i], [&](PyObject* item) {
            PyObject* name = nullptr;
            PyObject* value = nullptr;
            NuclideValue v;
            if (!read_pair(item, name, value) || !to_nuclide_id(s, name, v.nuclide) || !convert(s, value, v.value))
                return false;
            out.push_back(v);
            return true;
        });
    };
    const auto ids = [&](std::size_t i, std::vector<NuclideId>& out) {
        return read_list(a[i], restore_def.signature.names[i], [&](PyObject* item) {
            NuclideId id;
            if (!to_nuclide_id(s, item, id)) return false;
            out.push_back(id);
            return true;
        });
    };
    const auto exclusions = [&](std::size_t i, std::vector<Exclusion>& out) {
        return read_list(a[i], restore_def.signature.names[i], [&](PyObject* item) {
            PyObject* nuclide = nullptr;
            PyObject* parent = nullptr;
            Exclusion e;
            if (!read_pair(item, nuclide, parent) || !to_nuclide_id(s, nuclide, e.nuclide) || !to_nuclide_id(s, parent, e.parent))
                return false;
            out.push_back(e);
            return true;
        });
    };
    if (!values(6, r.by_nuclide) || !values(7, r.activities) || !values(8, r.limits_used) || !ids(9, r.defaulted) ||
        !exclusions(10, r.excluded) || !values(11, r.credited) || !values(12, r.uncovered) || !ids(13, r.unlimited))
        return nullptr;
    return wrap_clearance_result(s, std::move(r));
}

PyObject* str(PyObject* self) { return to_py(core(self).report()); }

PyObject* repr(PyObject* self) {
    const ClearanceResult& r = core(self);
    return to_py("ClearanceResult('" + r.limit_set + "', index=" + fmt::shortest(r.index) +
                 ", clearable=" + (r.clearable() ? "True" : "False") + ")");
}

PyMethodDef methods[] = {
    {"assessed_activity", fastcall(guard<assessed_activity>), METHOD, assessed_activity_def.doc},
    {"dominant", fastcall(guard<dominant>), METHOD, dominant_def.doc},
    {"to_dict", fastcall(guard<to_dict>), METHOD, to_dict_def.doc},
    {"__reduce__", fastcall(guard<reduce>), METHOD, reduce_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<PyClearanceResult>)},
    {Py_tp_str, reinterpret_cast<void*>(guard<str>)},
    {Py_tp_repr, reinterpret_cast<void*>(guard<repr>)},
    {Py_tp_getset, getset},
    {Py_tp_methods, methods},
    {Py_tp_doc, const_cast<char*>("The outcome of assessing one material against one limit set.\n\n"
                                  "Its per-nuclide dicts are ordered as a report reads them, largest first.\n"
                                  "Results come from clearance_index, clearance_indices and clearable_routes;\n"
                                  "str() gives the plain-text report.")},
    {0, nullptr},
};

PyType_Spec type_spec = {
    "velmora._core.ClearanceResult",
    sizeof(PyClearanceResult),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

PyObject* wrap(State& s, ClearanceResult&& result) {
    PyObject* self = allocate(s.clearance_result_type);
    if (self == nullptr) return nullptr;
    as_result(self)->state = &s;
    new (&as_result(self)->value) ClearanceResult(std::move(result));
    return self;
}

// ---------------------------------------------------------------- module functions

// The flags every assessment takes.
struct Flags {
    bool metal = false;
    bool apply_default_limit = true;
    bool exclude_daughters = true;
};

// Converts the flags at parameters `first`, `first` + 1, `first` + 2.
bool get_flags(const Args& a, std::size_t first, Flags& out) {
    return a.get(first, out.metal) && a.get(first + 1, out.apply_default_limit) &&
           a.get(first + 2, out.exclude_daughters);
}

VELMORA_CALLABLE(clearance_index_def, "clearance_index",
                 "clearance_index(material, limit_set, *, metal=False, apply_default_limit=True, "
                 "exclude_daughters=True)",
                 "Assess a material against one limit set (a registered name or a LimitSet).");
PyObject* clearance_index_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, clearance_index_def.signature);
    MaterialBorrow material;
    Flags flags;
    LimitSetArgument argument;
    LimitSetPtr set;
    if (!a.match(args, nargs, kwnames) || !a.get(0, material) || !get_flags(a, 2, flags) || !a.get(1, argument) ||
        !resolve(s, argument, set)) {
        return nullptr;
    }
    auto result = clearance_index(*material, *set, flags.metal, flags.apply_default_limit, flags.exclude_daughters);
    if (!result) return raise(s, result.error());
    return wrap(s, std::move(*result));
}

// The arguments of the two functions over many sets.
bool many_sets_arguments(State& s, const Callable& def, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         MaterialBorrow& material, std::optional<std::vector<std::string>>& names, Flags& flags) {
    Args a(s, def.signature);
    return a.match(args, nargs, kwnames) && a.get(0, material) && a.get(1, names) && get_flags(a, 2, flags);
}

VELMORA_CALLABLE(clearance_indices_def, "clearance_indices",
                 "clearance_indices(material, names=None, *, metal=False, apply_default_limit=True, "
                 "exclude_daughters=True)",
                 "Assess a material against the named registered sets (every registered set by\n"
                 "default): a dict from set name to ClearanceResult. A set whose units the\n"
                 "material cannot supply (a volumetric set and no density) is left out.");
PyObject* clearance_indices_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    MaterialBorrow material;
    std::optional<std::vector<std::string>> names;
    Flags flags;
    if (!many_sets_arguments(s, clearance_indices_def, args, nargs, kwnames, material, names, flags)) return nullptr;
    auto results =
        clearance_indices(*material, names, flags.metal, flags.apply_default_limit, flags.exclude_daughters);
    if (!results) return raise(s, results.error());
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (ClearanceResult& result : *results) {
        Ref key = Ref::steal(to_py(result.limit_set));
        Ref value = Ref::steal(wrap(s, std::move(result)));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

VELMORA_CALLABLE(clearable_routes_def, "clearable_routes",
                 "clearable_routes(material, names=None, *, metal=False, apply_default_limit=True, "
                 "exclude_daughters=True)",
                 "The names of the sets the material already meets, best margin (index over\n"
                 "threshold) first.");
PyObject* clearable_routes_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    MaterialBorrow material;
    std::optional<std::vector<std::string>> names;
    Flags flags;
    if (!many_sets_arguments(s, clearable_routes_def, args, nargs, kwnames, material, names, flags)) return nullptr;
    auto routes = clearable_routes(*material, names, flags.metal, flags.apply_default_limit, flags.exclude_daughters);
    if (!routes) return raise(s, routes.error());
    return strings_to_list(*routes);
}

PyMethodDef functions[] = {
    {"clearance_index", fastcall(guard<clearance_index_function>), FUNCTION, clearance_index_def.doc},
    {"clearance_indices", fastcall(guard<clearance_indices_function>), FUNCTION, clearance_indices_def.doc},
    {"clearable_routes", fastcall(guard<clearable_routes_function>), FUNCTION, clearable_routes_def.doc},
    {"_restore_clearance_result", fastcall(guard<restore>), FUNCTION, restore_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_clearance(PyObject* module, State& s) {
    return add(module, "EQUILIBRIUM_TOLERANCE", to_py(EQUILIBRIUM_TOLERANCE)) &&
           add_type(module, type_spec, s.clearance_result_type) && PyModule_AddFunctions(module, functions) == 0;
}

PyObject* wrap_clearance_result(State& s, ClearanceResult&& result) { return wrap(s, std::move(result)); }

}  // namespace velmora::py
