// index_series and time_to_clear: the index over a series of cooling times.
#include "classes.hpp"
#include "velmora/cooling.hpp"

namespace velmora::py {
namespace {

// The samples of a cooling series: the (time, Material) items of `series`,
// each material borrowed for the call.
struct Samples {
    // Each entry keeps one Material borrowed for the length of the call, in the order items()
    // yields them, so borrows[i] is the material of the i-th item.
    std::vector<MaterialBorrow> borrows;
    // The (time, material) pairs handed to the core, in items() order; nothing here sorts them or
    // merges repeated times.
    std::vector<CoolingSample> samples;
};

// Reads `series` through its items() method, so any object whose items() gives (time, Material)
// tuples is accepted, not only a dict. On any failure it returns false with a Python exception
// set, and `out` is written only after the whole series has been read, so a half-read series never
// reaches the caller.
bool series_items(const State& s, PyObject* series, Samples& out) {
    // A list of materials, the likeliest mistake, has no items(): say what a series is.
    Ref method = Ref::steal(PyObject_GetAttrString(series, "items"));
    if (!method) {
        // Only a missing attribute becomes the TypeError below; any other error raised while
        // looking up items() is passed on unchanged.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        raise(PyExc_TypeError, "series must be a mapping from cooling time to Material, such as cooling_series "
                               "returns, not '" + type_name(series) + "'");
        return false;
    }
    // The result of items() only has to be iterable, so a dict view, a list or a generator of
    // pairs all work.
    Ref items = Ref::steal(PyObject_CallNoArgs(method.get()));
    if (!items) return false;
    Ref iterator = Ref::steal(PyObject_GetIter(items.get()));
    if (!iterator) return false;
    Samples samples;
    std::vector<double> times;
    // PyIter_Next returns null both at the end and on an error; the PyErr_Occurred check after the
    // loop tells the two apart.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        // A pair given as a list, such as [t, m], fails here with a TypeError even though it has
        // two elements.
        if (!PyTuple_Check(item.get())) {
            raise_not_instance(item.get(), "tuple");
            return false;
        }
        const Py_ssize_t size = PyTuple_Size(item.get());
        // For example, a 3-tuple gives "expected tuple of length 2, but got tuple of length 3".
        if (size != 2) {
            raise(PyExc_ValueError, "expected tuple of length 2, but got tuple of length " + std::to_string(size));
            return false;
        }
        double time = 0.0;
        MaterialBorrow material;
        // The tuple's length is already known to be 2, so both GetItem calls are in range. The
        // time is converted before the material, so a bad time is reported even when the material
        // is also bad.
        if (!to_seconds(s, PyTuple_GetItem(item.get(), 0), "each time of series", time) ||
            !convert(s, PyTuple_GetItem(item.get(), 1), material))
            return false;
        // times and borrows grow in step, so the same index in both refers to the same item.
        times.push_back(time);
        samples.borrows.push_back(std::move(material));
    }
    if (PyErr_Occurred()) return false;
    // The pointers are taken only after borrows has stopped growing, because push_back may
    // reallocate the vector and move its elements.
    for (std::size_t i = 0; i < times.size(); ++i) samples.samples.push_back({times[i], &*samples.borrows[i]});
    // This is the only write to `out`, and it happens only on success.
    out = std::move(samples);
    return true;
}

// Reads the options, then the limit set, then the series.
bool read_arguments(State& s, const Args& a, AssessOptions& options, LimitSetPtr& set, Samples& samples) {
    // Adapts series_items to the converter form that a.get takes, binding the State.
    const auto items = [&](PyObject* obj, Samples& out) { return series_items(s, obj, out); };
    LimitSetArgument argument;
    // The && chain fixes the order: options, then the limit set, then the series. The first
    // failure stops the chain with its exception set, so a bad series is not reported when the
    // limit set has already failed.
    return get_options(a, options) && a.get("limit_set", argument) && resolve(s, argument, set) &&
           a.get("series", samples, items);
}

VELMORA_CALLABLE(index_series_def, "index_series",
                 "index_series(series, limit_set, *, metal=False, apply_default_limit=True, exclude_daughters=True)",
                 "The clearance index of each material of a cooling series, a mapping from\n"
                 "cooling time to Material (each time a number of seconds or a str such as\n"
                 "\"30 d\"): an IndexSeries, a dict from time in seconds to index, in time order,\n"
                 "that also gives its table (to_records, to_dict, to_dataframe)."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "series : mapping of float or str to Material\n"
                 "    [s] Cooling time to material.\n"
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
                 "IndexSeries\n"
                 "    [s] Time to index, in time order.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    No set is registered under the name (a KeyError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks what the set's units need, such as a density (a ValueError).");
// Matches the arguments, reads them, runs the core index_series, and passes the resulting
// time-to-index dict and the wrapped limit set to the IndexSeries class.
PyObject* index_series_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, index_series_def.signature);
    AssessOptions options;
    LimitSetPtr set;
    Samples samples;
    if (!a.match(args, nargs, kwnames) || !read_arguments(s, a, options, set, samples)) return nullptr;
    // A failed result carries a core error, and raise(s, ...) turns it into the matching velmora
    // exception.
    auto series = index_series(samples.samples, *set, options);
    if (!series) return raise(s, series.error());
    // Entries go in in the order the core result iterates, and a Python dict keeps that insertion
    // order.
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [time, index] : *series) {
        Ref key = Ref::steal(to_py(time));
        Ref value = Ref::steal(to_py(index));
        // If either conversion fails, the exception it raised is returned. Each Ref drops
        // whichever object was made, and PyDict_SetItem takes its own references.
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    // The set is wrapped so the IndexSeries carries the set its indices were judged against.
    Ref limit_set = Ref::steal(wrap_limit_set(s, set));
    PyObject* type = cached(s.index_series_class, "velmora._tables", "IndexSeries");
    // One check covers both, because each call leaves its own exception set on failure.
    if (!limit_set || !type) return nullptr;
    // Calls IndexSeries(dict, limit_set) and returns its result, or null with its exception,
    // unchanged.
    return PyObject_CallFunctionObjArgs(type, dict.get(), limit_set.get(), nullptr);
}

VELMORA_CALLABLE(time_to_clear_def, "time_to_clear",
                 "time_to_clear(series, limit_set, *, allow_ingrowth=False, metal=False, apply_default_limit=True, "
                 "exclude_daughters=True)",
                 "The cooling time in seconds at which the index first falls below the set's\n"
                 "threshold, interpolated logarithmically between the samples that bracket it,\n"
                 "or None if no sample clears. Raises IngrowthError if the index climbs back to\n"
                 "the threshold later, unless allow_ingrowth."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "series : mapping of float or str to Material\n"
                 "    [s] Cooling time to material.\n"
                 "limit_set : str or LimitSet\n"
                 "    A registered set's name, or a set.\n"
                 "allow_ingrowth : bool, optional\n"
                 "    Accept an index that climbs back to the threshold later.\n"
                 "metal : bool, optional\n"
                 "    The material is activated metal: a set's metal limits replace its plain ones.\n"
                 "apply_default_limit : bool, optional\n"
                 "    Apply a set's catch-all limit to nuclides it does not list.\n"
                 "exclude_daughters : bool, optional\n"
                 "    Let a parent's \"+\" or \"sec\" limit cover its daughters.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float or None\n"
                 "    [s] The cooling time, or None.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    No set is registered under the name (a KeyError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks what the set's units need, such as a density (a ValueError).\n"
                 "velmora.IngrowthError\n"
                 "    The index climbs back (a ValueError).\n"
                 "velmora.NoVerdictError\n"
                 "    The set judges none of a sample's activity (a ValueError).");
// allow_ingrowth is read before the shared arguments, so an error in it is reported first.
PyObject* time_to_clear_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, time_to_clear_def.signature);
    bool allow_ingrowth = false;
    AssessOptions options;
    LimitSetPtr set;
    Samples samples;
    if (!a.match(args, nargs, kwnames) || !a.get("allow_ingrowth", allow_ingrowth) ||
        !read_arguments(s, a, options, set, samples))
        return nullptr;
    // The answer is passed to to_py as it is; the docstring gives it as a float in seconds or
    // None.
    auto time = time_to_clear(samples.samples, *set, options, allow_ingrowth);
    if (!time) return raise(s, time.error());
    return to_py(*time);
}

// The table ends with the all-null entry. Each function is wrapped by guard and then by fastcall
// before it is registered.
PyMethodDef functions[] = {
    {"index_series", fastcall(guard<index_series_function>), FUNCTION, index_series_def.doc},
    {"time_to_clear", fastcall(guard<time_to_clear_function>), FUNCTION, time_to_clear_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns true only when both functions are added to the module; the State is not used here.
bool add_cooling(PyObject* module, State&) { return PyModule_AddFunctions(module, functions) == 0; }

}  // namespace velmora::py
