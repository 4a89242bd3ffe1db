// The ClearanceResult class and the assessment functions.
#include <functional>
#include <new>

#include "classes.hpp"
#include "velmora/fmt.hpp"
#include "velmora/index.hpp"

namespace velmora::py {
namespace {

// A result holds what its assessment kept until something reads one of its
// lists, which are built then: most callers read only the index and the verdict.
struct PyClearanceResult {
    PyObject_HEAD
    State* state;
    // `value` is constructed in place by wrap, because the object's memory comes from `allocate`
    // rather than from a C++ constructor.
    DeferredResult value;
};

// The cast is valid because PyObject_HEAD is the first member of PyClearanceResult.
PyClearanceResult* as_result(PyObject* self) noexcept { return reinterpret_cast<PyClearanceResult*>(self); }
// The whole result, its lists built on first use.
const ClearanceResult& core(PyObject* self) { return as_result(self)->value.complete(); }
// Every field but the lists, which may still be unbuilt.
const ClearanceResult& head(PyObject* self) noexcept { return as_result(self)->value.result; }
// `state` is set by wrap as each object is made.
State& state_of(PyObject* self) noexcept { return *as_result(self)->state; }

// Whether reading a field of the table needs the lists.
template <class T>
constexpr bool is_list = false;
// Only a std::vector specialises this to true, so a Stored field needs the lists exactly when its
// type is a vector.
template <class T>
constexpr bool is_list<std::vector<T>> = true;
// A Derived field never needs the lists and a FromLists field always does; a getter uses these to
// choose between core and head.
#define VELMORA_READS_LISTS_Stored(name) is_list<decltype(ClearanceResult::name)>
#define VELMORA_READS_LISTS_Derived(name) false
#define VELMORA_READS_LISTS_FromLists(name) true

// ---------------------------------------------------------------- conversions

// Each field in three forms, chosen by its type: as the attribute shows it,
// as the dict form writes it (JSON-serialisable: lists, not tuples), and as a
// pickle holds it (pairs in place of dicts, an exclusion by its parent).
enum class Form { Attribute, Plain, Pickled };

// Strings, numbers, bools and units convert the same way in all three forms; only the list-typed
// fields below depend on `form`.
PyObject* field_to_py(State&, Form, const std::string& text) { return to_py(text); }
PyObject* field_to_py(State&, Form, std::string_view text) { return to_py(text); }
PyObject* field_to_py(State&, Form, double x) { return to_py(x); }
PyObject* field_to_py(State&, Form, bool x) { return to_py_bool(x); }
PyObject* field_to_py(State&, Form, ActivityUnit unit) { return to_py(to_string(unit)); }

// The pickle keeps an ordered list of (name, value) tuples; the attribute and dict forms give a
// dict from name to value. In the dict, a nuclide that appears twice keeps its later value.
PyObject* field_to_py(State& s, Form form, std::span<const NuclideValue> values) {
    if (form == Form::Pickled) {
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < values.size(); ++i) {
            Ref name = Ref::steal(name_to_py(s, values[i].nuclide));
            // A failed name leaves `item` null, and the return drops `list` through its Ref.
            PyObject* item = name ? Py_BuildValue("(Od)", name.get(), values[i].value) : nullptr;
            if (item == nullptr) return nullptr;
            // PyList_SetItem steals `item`, and every slot is filled in order, so no slot is still
            // NULL when the list is returned.
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    }
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const NuclideValue& v : values) {
        Ref key = Ref::steal(name_to_py(s, v.nuclide));
        Ref item = Ref::steal(PyFloat_FromDouble(v.value));
        if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

// The attribute form is a tuple; the dict and pickle forms are lists, since JSON has no tuple.
PyObject* field_to_py(State& s, Form form, std::span<const NuclideId> ids) {
    if (form == Form::Attribute) return names_to_tuple(s, ids);
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(ids.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        PyObject* item = name_to_py(s, ids[i]);
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
}

// The pickle keeps each exclusion as a (nuclide, parent) pair of names; the other forms give a
// dict from each excluded nuclide to the text of e.reason().
PyObject* field_to_py(State& s, Form form, std::span<const Exclusion> excluded) {
    if (form == Form::Pickled) {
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
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const Exclusion& e : excluded) {
        Ref key = Ref::steal(name_to_py(s, e.nuclide));
        Ref reason = Ref::steal(to_py(e.reason()));
        if (!key || !reason || PyDict_SetItem(dict.get(), key.get(), reason.get()) < 0) return nullptr;
    }
    return dict.release();
}

// ---------------------------------------------------------------- properties

#define VELMORA_GETTER(name, how, key, doc)                                                          \
    PyObject* get_##name(PyObject* self, void*) {                                                  \
        const ClearanceResult& r = VELMORA_READS_LISTS_##how(name) ? core(self) : head(self);      \
        return field_to_py(state_of(self), Form::Attribute, VELMORA_RESULT_FIELD(r, name, how));   \
    }
// One getter is generated per field in the table. Fields that need the lists read through core,
// which builds them on first use; the others read head, which leaves them unbuilt.
VELMORA_CLEARANCE_RESULT_FIELDS(VELMORA_GETTER)
#undef VELMORA_GETTER

PyGetSetDef getset[] = {
#define VELMORA_GETSET(name, how, key, doc) {#name, guard<get_##name>, nullptr, doc, nullptr},
    VELMORA_CLEARANCE_RESULT_FIELDS(VELMORA_GETSET)
#undef VELMORA_GETSET
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- methods

VELMORA_CALLABLE(assessed_activity_def, "ClearanceResult.assessed_activity", "assessed_activity($self, nuclide)",
                 "The nuclide's activity less what a parent accounted for, 0.0 when absent.\n"
                 "The name is matched exactly: use 'Co60', not 'Co-60'."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "nuclide : str\n"
                 "    The canonical name, as by_nuclide lists it.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float\n"
                 "    The activity in the set's units.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.");
// The name is normalised and then compared with its canonical name, so any spelling other than the
// canonical one gives 0.0 rather than an error, as does a name that cannot be read at all.
PyObject* assessed_activity(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs,
                            PyObject* kwnames) {
    Args a(state_of(self), assessed_activity_def.signature);
    std::string name;
    if (!a.match(args, nargs, kwnames) || !a.get("nuclide", name)) return nullptr;
    const auto id = nuclide::normalise_id(name);
    if (!id || id->name() != name) return to_py(0.0);
    // core is used here because the lookup may need the lists, which it builds on first use.
    return to_py(core(self).assessed_activity(*id));
}

// A count of entries: any integer from 0 up; one beyond a size_t takes them all.
bool to_count(PyObject* obj, std::size_t& out) {
    // PyNumber_Index accepts ints and objects with __index__, and rejects a float with TypeError.
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) return false;
    const std::size_t count = PyLong_AsSize_t(index.get());
    // PyLong_AsSize_t returns (size_t)-1 with OverflowError set both for a negative value and for
    // one too large; a comparison with zero tells the two apart.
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
        // A count too large for size_t becomes the largest size_t. For example, 2**70 passed to
        // dominant yields every entry of by_nuclide.
        out = static_cast<std::size_t>(-1);
        return true;
    }
    out = count;
    return true;
}

VELMORA_CALLABLE(dominant_def, "ClearanceResult.dominant", "dominant($self, count=10)",
                 "The `count` largest entries of by_nuclide as (name, ratio) tuples."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "count : int, optional\n"
                 "    How many entries, 10 by default.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "list of tuple of (str, float)\n"
                 "    The nuclides with the largest ratios, largest first.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.");
PyObject* dominant(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    State& s = state_of(self);
    Args a(s, dominant_def.signature);
    std::size_t count = 10;
    if (!a.match(args, nargs, kwnames) || !a.get("count", count, to_count)) return nullptr;
    // The first n entries are taken as they stand, so the order of by_nuclide decides which
    // entries are returned.
    const auto& rows = core(self).by_nuclide;
    // A count of 0 gives an empty list.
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
                 "The result as plain, JSON-serialisable Python values."
                 "\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "dict\n"
                 "    Every field of the result, by its name.");
// The dict is built from the complete result, so calling this also builds the lists.
PyObject* to_dict(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    State& s = state_of(self);
    Args a(s, to_dict_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    const ClearanceResult& r = core(self);
    Ref dict = Ref::steal(PyDict_New());
    bool ok = static_cast<bool>(dict);
    // `item` takes ownership of `value` in every case, so a field without a key, or a conversion
    // after a failure, does not leak; `ok` turns false on a null value or a failed insert.
    const auto item = [&](const char* key, PyObject* value) {
        Ref owned = Ref::steal(value);
        if (key == nullptr) return;  // not part of the dict form
        ok = ok && owned && PyDict_SetItemString(dict.get(), key, owned.get()) == 0;
    };
#define VELMORA_DICT_ITEM(name, how, key, doc) \
    if (ok) item(key, field_to_py(s, Form::Plain, VELMORA_RESULT_FIELD(r, name, how)));
    VELMORA_CLEARANCE_RESULT_FIELDS(VELMORA_DICT_ITEM)
#undef VELMORA_DICT_ITEM
    return ok ? dict.release() : nullptr;
}

// ---------------------------------------------------------------- pickling

// The stored fields, in the table's order, are the arguments of the restore function.
#define VELMORA_PICKLED_Stored(name) 1 +
#define VELMORA_PICKLED_Derived(name)
#define VELMORA_PICKLED_FromLists(name)
#define VELMORA_PICKLED_COUNT(name, how, key, doc) VELMORA_PICKLED_##how(name)
// Each Stored field expands to "1 +" and the trailing 0 closes the sum. For example, three stored
// fields give 1 + 1 + 1 + 0 = 3, the size of the argument tuple that reduce fills.
constexpr std::size_t PICKLED_FIELDS = VELMORA_CLEARANCE_RESULT_FIELDS(VELMORA_PICKLED_COUNT) 0;
#undef VELMORA_PICKLED_COUNT
#undef VELMORA_PICKLED_Derived
#undef VELMORA_PICKLED_FromLists
#undef VELMORA_PICKLED_Stored

VELMORA_CALLABLE(reduce_def, "ClearanceResult.__reduce__", "__reduce__($self)",
                 "Pickles the result with every decision behind it.");
// The result pickles as (restore function, tuple of stored fields). Unpickling calls
// _restore_clearance_result with those fields, in table order, as positional arguments.
PyObject* reduce(PyObject* self, PyTypeObject* defining, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    State& s = state_of(self);
    Args a(s, reduce_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    const ClearanceResult& r = core(self);
    // The restore function is looked up on the module of the defining class, the module in which
    // add_clearance registers it.
    Ref restore = Ref::steal(PyObject_GetAttrString(PyType_GetModule(defining), "_restore_clearance_result"));
    if (!restore) return nullptr;
    Ref arguments = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(PICKLED_FIELDS)));
    if (!arguments) return nullptr;
    Py_ssize_t next = 0;
    bool ok = true;
    // Each value is stolen into the next slot. After the first failed conversion, later values are
    // released instead of placed, and the half-filled tuple is freed through its Ref.
    const auto add_field = [&](PyObject* value) {
        if (ok && value != nullptr) {
            PyTuple_SetItem(arguments.get(), next++, value);
        } else {
            ok = false;
            Py_XDECREF(value);
        }
    };
// Stored fields are read straight from the complete result, in the same table order that restore's
// signature lists them.
#define VELMORA_PICKLE_Stored(name) add_field(field_to_py(s, Form::Pickled, r.name));
#define VELMORA_PICKLE_Derived(name)
#define VELMORA_PICKLE_FromLists(name)
#define VELMORA_PICKLE(name, how, key, doc) VELMORA_PICKLE_##how(name)
    VELMORA_CLEARANCE_RESULT_FIELDS(VELMORA_PICKLE)
#undef VELMORA_PICKLE
#undef VELMORA_PICKLE_Derived
#undef VELMORA_PICKLE_FromLists
#undef VELMORA_PICKLE_Stored
    return ok ? PyTuple_Pack(2, restore.get(), arguments.get()) : nullptr;
}

// Readers of the pickled lists: canonical names, (name, value) and (name, parent) pairs.
bool read_list(PyObject* obj, const std::function<bool(PyObject*)>& read_item) {
    // A pickled list field must pass PyList_Check; any other type raises TypeError through
    // raise_not_instance.
    if (!PyList_Check(obj)) {
        raise_not_instance(obj, "list");
        return false;
    }
    // PyList_GetItem returns a borrowed reference, valid while `obj` holds it.
    for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i)
        if (!read_item(PyList_GetItem(obj, i))) return false;
    return true;
}

bool read_pair(PyObject* obj, PyObject*& first, PyObject*& second) {
    // Only a tuple of exactly two items is accepted as a pair.
    if (!PyTuple_Check(obj) || PyTuple_Size(obj) != 2) {
        raise(PyExc_TypeError, "expected a pair, got '" + type_name(obj) + "'");
        return false;
    }
    // Both items are borrowed references, valid only while `obj` is alive.
    first = PyTuple_GetItem(obj, 0);
    second = PyTuple_GetItem(obj, 1);
    return true;
}

// Each stored field read back from the form a pickle holds, by its type.
bool field_from_py(const State& s, PyObject* obj, std::string& out) { return convert(s, obj, out); }
bool field_from_py(const State& s, PyObject* obj, double& out) { return convert(s, obj, out); }
bool field_from_py(const State& s, PyObject* obj, bool& out) { return convert(s, obj, out); }
// A unit is pickled as its text from to_string and parsed back with parse_unit.
bool field_from_py(const State& s, PyObject* obj, ActivityUnit& out) {
    std::string units;
    return convert(s, obj, units) && parse_unit(s, units, out);
}
// Items are appended in pickle order; on a bad item `out` holds only a prefix, but restore returns
// without using it.
bool field_from_py(const State& s, PyObject* obj, std::vector<NuclideValue>& out) {
    return read_list(obj, [&](PyObject* item) {
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        NuclideValue v;
        if (!read_pair(item, name, value) || !to_nuclide_id(s, name, v.nuclide) || !convert(s, value, v.value))
            return false;
        out.push_back(v);
        return true;
    });
}
bool field_from_py(const State& s, PyObject* obj, std::vector<NuclideId>& out) {
    return read_list(obj, [&](PyObject* item) {
        NuclideId id;
        if (!to_nuclide_id(s, item, id)) return false;
        out.push_back(id);
        return true;
    });
}
bool field_from_py(const State& s, PyObject* obj, std::vector<Exclusion>& out) {
    return read_list(obj, [&](PyObject* item) {
        PyObject* nuclide = nullptr;
        PyObject* parent = nullptr;
        Exclusion e;
        if (!read_pair(item, nuclide, parent) || !to_nuclide_id(s, nuclide, e.nuclide) ||
            !to_nuclide_id(s, parent, e.parent))
            return false;
        out.push_back(e);
        return true;
    });
}

// The signature lists the stored fields' names in table order, which is the order reduce adds
// their values, so positional arguments line up with fields.
#define VELMORA_PICKLED_Stored(name) #name ", "
#define VELMORA_PICKLED_Derived(name)
#define VELMORA_PICKLED_FromLists(name)
#define VELMORA_PICKLED_NAME(name, how, key, doc) VELMORA_PICKLED_##how(name)
VELMORA_CALLABLE(restore_def, "_restore_clearance_result",
                 "_restore_clearance_result(" VELMORA_CLEARANCE_RESULT_FIELDS(VELMORA_PICKLED_NAME) ")",
                 "Rebuilds a pickled ClearanceResult (see ClearanceResult.__reduce__).");
#undef VELMORA_PICKLED_NAME
#undef VELMORA_PICKLED_Derived
#undef VELMORA_PICKLED_FromLists
#undef VELMORA_PICKLED_Stored
// Each stored field is read by name through the field_from_py overload for its type, and Derived
// and FromLists fields are left to ClearanceResult. The rebuilt result is wrapped complete, with
// nothing deferred.
PyObject* restore(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, restore_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    ClearanceResult r;
    // `auto& out` deduces each field's type, and that type selects the field_from_py overload.
    const auto field = [&](const char* name, auto& out) {
        return a.get(name, out, [&](PyObject* obj, auto& value) { return field_from_py(s, obj, value); });
    };
#define VELMORA_RESTORE_Stored(name) \
    if (!field(#name, r.name)) return nullptr;
#define VELMORA_RESTORE_Derived(name)
#define VELMORA_RESTORE_FromLists(name)
#define VELMORA_RESTORE(name, how, key, doc) VELMORA_RESTORE_##how(name)
    VELMORA_CLEARANCE_RESULT_FIELDS(VELMORA_RESTORE)
#undef VELMORA_RESTORE
#undef VELMORA_RESTORE_Derived
#undef VELMORA_RESTORE_FromLists
#undef VELMORA_RESTORE_Stored
    return wrap_clearance_result(s, std::move(r));
}

// str uses core because the report needs the lists.
PyObject* str(PyObject* self) { return to_py(core(self).report()); }

// repr reads only head, so printing a result does not build its lists.
PyObject* repr(PyObject* self) {
    const ClearanceResult& r = head(self);
    return to_py("ClearanceResult('" + r.limit_set + "', index=" + fmt::shortest(r.index) +
                 ", clearable=" + (r.clearable() ? "True" : "False") + ")");
}

VELMORA_CALLABLE(repr_html_def, "ClearanceResult._repr_html_", "_repr_html_($self)",
                 "The result as a compact HTML table, for notebooks.");
// The HTML is produced by notebook_view once the arguments have matched the empty signature.
PyObject* repr_html(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    Args a(state_of(self), repr_html_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    return notebook_view(self);
}

PyMethodDef methods[] = {
    {"assessed_activity", fastcall(guard<assessed_activity>), METHOD, assessed_activity_def.doc},
    {"dominant", fastcall(guard<dominant>), METHOD, dominant_def.doc},
    {"to_dict", fastcall(guard<to_dict>), METHOD, to_dict_def.doc},
    {"__reduce__", fastcall(guard<reduce>), METHOD, reduce_def.doc},
    {"_repr_html_", fastcall(guard<repr_html>), METHOD, repr_html_def.doc},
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

// Py_TPFLAGS_DISALLOW_INSTANTIATION stops Python code from calling ClearanceResult(); instances
// come only from wrap, including through unpickling.
PyType_Spec type_spec = {
    "velmora._core.ClearanceResult",
    sizeof(PyClearanceResult),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

// If allocate fails, `result` is simply dropped. Otherwise the state pointer is set and the
// DeferredResult is move-constructed into the object's uninitialised storage.
PyObject* wrap(State& s, DeferredResult&& result) {
    PyObject* self = allocate(s.clearance_result_type);
    if (self == nullptr) return nullptr;
    as_result(self)->state = &s;
    new (&as_result(self)->value) DeferredResult(std::move(result));
    return self;
}

// A full result is wrapped with the second member of DeferredResult empty (std::nullopt).
PyObject* wrap(State& s, ClearanceResult&& result) { return wrap(s, DeferredResult{std::move(result), std::nullopt}); }

// ---------------------------------------------------------------- module functions

VELMORA_CALLABLE(clearance_index_def, "clearance_index",
                 "clearance_index(material, limit_set, *, metal=False, apply_default_limit=True, "
                 "exclude_daughters=True)",
                 "Assess a material against one limit set (a registered name or a LimitSet)."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "limit_set : str or LimitSet\n"
                 "    A registered set's name, or a set.\n"
                 "metal : bool, optional\n"
                 "    The material is activated metal: a set's metal limits replace its plain ones.\n"
                 "apply_default_limit : bool, optional\n"
                 "    Apply a set's catch-all limit to nuclides it does not list.\n"
                 "exclude_daughters : bool, optional\n"
                 "    Let a parent's \"+\" or \"sec\" limit cover its daughters.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "ClearanceResult\n"
                 "    The index, verdict and lists.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    No set is registered under the name (a KeyError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks what the set's units need, such as a density (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).");
// Arguments are read in this order: material, then options, then limit_set, which resolve turns
// from a registered name or a LimitSet into a set. The deferred assessment leaves the lists to be
// built on first use.
PyObject* clearance_index_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, clearance_index_def.signature);
    MaterialBorrow material;
    AssessOptions options;
    LimitSetArgument argument;
    LimitSetPtr set;
    if (!a.match(args, nargs, kwnames) || !a.get("material", material) || !get_options(a, options) ||
        !a.get("limit_set", argument) || !resolve(s, argument, set)) {
        return nullptr;
    }
    auto result = clearance_index_deferred(*material, set, options);
    if (!result) return raise(s, result.error());
    return wrap(s, std::move(*result));
}

// The arguments of the two functions over many sets.
bool many_sets_arguments(State& s, const Callable& def, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         MaterialBorrow& material, std::optional<std::vector<std::string>>& names,
                         AssessOptions& options) {
    // Shared by clearance_indices and clearance_routes-style callers: the signature comes from
    // `def`, so each caller keeps its own name and docs.
    Args a(s, def.signature);
    return a.match(args, nargs, kwnames) && a.get("material", material) && a.get("names", names) &&
           get_options(a, options);
}

VELMORA_CALLABLE(clearance_indices_def, "clearance_indices",
                 "clearance_indices(material, names=None, *, metal=False, apply_default_limit=True, "
                 "exclude_daughters=True)",
                 "Assess a material against the named registered sets (every registered set by\n"
                 "default): a ClearanceResults, a dict from set name to ClearanceResult that\n"
                 "also gives its table (to_records, to_dict, to_dataframe). A set whose units the\n"
                 "material cannot supply (a volumetric set and no density) is left out."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "names : sequence of str, optional\n"
                 "    Registered set names; every registered set when None.\n"
                 "metal : bool, optional\n"
                 "    The material is activated metal: a set's metal limits replace its plain ones.\n"
                 "apply_default_limit : bool, optional\n"
                 "    Apply a set's catch-all limit to nuclides it does not list.\n"
                 "exclude_daughters : bool, optional\n"
                 "    Let a parent's \"+\" or \"sec\" limit cover its daughters.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "ClearanceResults\n"
                 "    Set name to ClearanceResult.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    A name is not registered (a KeyError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).");
PyObject* clearance_indices_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    MaterialBorrow material;
    std::optional<std::vector<std::string>> names;
    AssessOptions options;
    if (!many_sets_arguments(s, clearance_indices_def, args, nargs, kwnames, material, names, options)) return nullptr;
    auto results = clearance_indices_deferred(*material, names, options);
    if (!results) return raise(s, results.error());
    // The ClearanceResults (a dict) filled in place, with no dict before it.
    PyObject* type = cached(s.clearance_results_class, "velmora._tables", "ClearanceResults");
    Ref dict = Ref::steal(type ? PyObject_CallNoArgs(type) : nullptr);
    if (!dict) return nullptr;
    // Each result is moved into its wrapper; the entries left in `results` are not read again.
    for (DeferredResult& result : *results) {
        Ref key = Ref::steal(to_py(result.result.limit_set));
        Ref value = Ref::steal(wrap(s, std::move(result)));
        // If two results share a set name, the later one replaces the earlier in the dict.
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

VELMORA_CALLABLE(clearable_routes_def, "clearable_routes",
                 "clearable_routes(material, names=None, *, purpose=None, metal=False, apply_default_limit=True, "
                 "exclude_daughters=True)",
                 "The names of the sets the material already meets, best margin (index over\n"
                 "threshold) first.\n\n"
                 "By default these are the registered release sets, those whose purpose is\n"
                 "'clearance' (the clearance levels and the UK out-of-scope levels): the routes\n"
                 "by which the material can leave regulatory control. `purpose` asks for the\n"
                 "sets of one purpose instead ('clearance', 'exemption', 'disposal' or 'norm';\n"
                 "for 'disposal', the classes the material is within). With `names` and no\n"
                 "purpose, every named set is considered. A set that gives no verdict (no limit\n"
                 "for any of the material's activity; see ClearanceResult.verdict) is never\n"
                 "listed, whatever its index."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "names : sequence of str, optional\n"
                 "    Registered set names; every registered set when None.\n"
                 "purpose : str, optional\n"
                 "    'clearance', 'exemption', 'disposal' or 'norm'.\n"
                 "metal : bool, optional\n"
                 "    The material is activated metal: a set's metal limits replace its plain ones.\n"
                 "apply_default_limit : bool, optional\n"
                 "    Apply a set's catch-all limit to nuclides it does not list.\n"
                 "exclude_daughters : bool, optional\n"
                 "    Let a parent's \"+\" or \"sec\" limit cover its daughters.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "list of str\n"
                 "    The set names, best margin first.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InvalidInputError\n"
                 "    `purpose` is not a purpose (a ValueError).\n"
                 "velmora.UnknownLimitSetError\n"
                 "    A name is not registered (a KeyError).");
// `purpose` stays empty when None is passed, and clearable_routes then applies its default choice
// of sets.
PyObject* clearable_routes_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, clearable_routes_def.signature);
    MaterialBorrow material;
    std::optional<std::vector<std::string>> names;
    std::optional<std::string> purpose;
    AssessOptions options;
    if (!a.match(args, nargs, kwnames) || !a.get("material", material) || !a.get("names", names) ||
        !a.get("purpose", purpose) || !get_options(a, options))
        return nullptr;
    auto routes = clearable_routes(*material, names, options, purpose);
    if (!routes) return raise(s, routes.error());
    // The route names are returned as a list of str, in the order clearable_routes gives them.
    return strings_to_list(*routes);
}

VELMORA_CALLABLE(daughter_comparisons_def, "daughter_comparisons",
                 "daughter_comparisons(nuclides, limit_set, *, exclude_daughters=True)",
                 "The comparisons the daughter pass of limit_set may make between the given\n"
                 "nuclides: a list of (m, n, t), indices into `nuclides`, each where the activity\n"
                 "of nuclide m meets t times that of nuclide n. On either side of such a point a\n"
                 "decision of the pass may differ, and the index bend or jump; between them the\n"
                 "index is linear in the activities. A daughter against a parent that lists it\n"
                 "(t = 1 and t = EQUILIBRIUM_TOLERANCE), two parents of one daughter against\n"
                 "each other (t = 1). Empty when exclude_daughters is false.\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "nuclides : sequence of str\n"
                 "    The nuclides, each a different one.\n"
                 "limit_set : str or LimitSet\n"
                 "    A registered name or a set.\n"
                 "exclude_daughters : bool, optional\n"
                 "    Let a parent's \"+\" or \"sec\" limit cover its daughters.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "list of tuple\n"
                 "    (m, n, t): the activity of nuclides[m] meets t times that of nuclides[n].\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "velmora.NuclideNameError\n"
                 "    A name that cannot be read as a nuclide (a ValueError).\n"
                 "ValueError\n"
                 "    Two names of the same nuclide.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    No set is registered under the name (a KeyError).");
// The plan indexes nuclides by their positions in a layout that may reorder them. `place` maps
// each position back to an index into `names`, so the returned m and n refer to the caller's
// order.
PyObject* daughter_comparisons_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, daughter_comparisons_def.signature);
    std::vector<std::string> names;
    bool exclude = true;
    LimitSetArgument argument;
    LimitSetPtr set;
    if (!a.match(args, nargs, kwnames) || !a.get("nuclides", names) || !a.get("exclude_daughters", exclude) ||
        !a.get("limit_set", argument) || !resolve(s, argument, set))
        return nullptr;
    // A layout of the nuclides, and the place in `names` of each of its positions.
    std::vector<NamedAmount> zeros;
    // Zero amounts suffice here: the layout is needed only for its positions, not its values.
    zeros.reserve(names.size());
    for (const std::string& name : names) zeros.push_back({name, 0.0});
    auto layout = Material::build_unordered(AmountKind::SpecificActivities, zeros);
    if (!layout) return raise(s, layout.error());
    // names.size() serves as the marker for an unfilled position, so finding a position already
    // filled means two names are the same nuclide. For example, if the layout accepts both "Co60"
    // and "Co-60", the second finds place[at] already set and the call fails naming both.
    std::vector<std::size_t> place(names.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        auto id = nuclide::normalise_id(names[k]);
        if (!id) return raise(s, id.error());
        // The position is dereferenced without a check, because every name was put into the
        // layout.
        const std::size_t at = *layout->position(*id);
        if (place[at] != names.size()) {
            return raise(s, Error::invalid(names[place[at]] + " and " + names[k] + " are the same nuclide, " +
                                           id->name() + "; give each nuclide once"));
        }
        place[at] = k;
    }
    // exclude_daughters is passed through as the plan's option; the docs say the list comes out
    // empty when it is false.
    auto plan = IndexPlan::create(*set, *layout, {.exclude_daughters = exclude});
    if (!plan) return raise(s, plan.error());
    const auto comparisons = plan->comparisons();
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(comparisons.size())));
    if (!list) return nullptr;
    for (std::size_t k = 0; k < comparisons.size(); ++k) {
        const IndexPlan::Comparison& c = comparisons[k];
        // c.m and c.n are translated from layout positions to indices into `names`. For example,
        // if "Sr90" and "Y90" are given in that order and the layout puts Y90 first, then place =
        // [1, 0], and a comparison with m = 1, n = 0 is returned as (0, 1, t).
        PyObject* item = Py_BuildValue("(nnd)", static_cast<Py_ssize_t>(place[c.m]), static_cast<Py_ssize_t>(place[c.n]),
                                       c.t);
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), item);  // steals item
    }
    return list.release();
}

PyMethodDef functions[] = {
    {"clearance_index", fastcall(guard<clearance_index_function>), FUNCTION, clearance_index_def.doc},
    {"clearance_indices", fastcall(guard<clearance_indices_function>), FUNCTION, clearance_indices_def.doc},
    {"clearable_routes", fastcall(guard<clearable_routes_function>), FUNCTION, clearable_routes_def.doc},
    {"daughter_comparisons", fastcall(guard<daughter_comparisons_function>), FUNCTION, daughter_comparisons_def.doc},
    {"_restore_clearance_result", fastcall(guard<restore>), FUNCTION, restore_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Each step runs only if the previous one succeeded. add_type stores the type in
// s.clearance_result_type, the type wrap allocates from, and _restore_clearance_result is
// registered here for unpickling.
bool add_clearance(PyObject* module, State& s) {
    return add(module, "EQUILIBRIUM_TOLERANCE", to_py(EQUILIBRIUM_TOLERANCE)) &&
           add_type(module, type_spec, s.clearance_result_type) && PyModule_AddFunctions(module, functions) == 0;
}

// This is the entry point outside the unnamed namespace for wrapping a complete result; restore
// also uses it.
PyObject* wrap_clearance_result(State& s, ClearanceResult&& result) { return wrap(s, std::move(result)); }

}  // namespace velmora::py
