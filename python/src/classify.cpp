// The UKWasteCategory and NRCClassification classes and the classification functions.
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "classes.hpp"
#include "float_buffer.hpp"
#include "velmora/classify.hpp"
#include "velmora/fmt.hpp"
#include "watched.hpp"

namespace velmora::py {
namespace {

// Exposes the core UK and NRC waste classifications to Python: two read-only result types,
// UKWasteCategory and NRCClassification, each holding its core result struct, and module functions
// that classify one Material or many. The single-material functions borrow the Material for the
// call, run the core classifier and either return a string or place the result in a newly
// allocated instance; neither type can be created from Python. Attributes come from X-macro field
// lists through overloads of field_to_py chosen by each field's type. classify_many converts every
// argument first, runs the core batch through run_watched, and only then builds Python tuples.
struct PyUkWasteCategory {
    PyObject_HEAD
    UkWasteCategory value;
};

// The stored UkWasteCategory that the getters, str and repr read.
const UkWasteCategory& core(PyObject* self) noexcept { return reinterpret_cast<PyUkWasteCategory*>(self)->value; }

// Each field as Python shows it, by its type.
PyObject* field_to_py(UkCategory value) { return to_py(to_string(value)); }
// Picked by each field's type, so the field lists need no conversion of their own per field.
PyObject* field_to_py(NrcClass value) { return to_py(to_string(value)); }
PyObject* field_to_py(double value) { return to_py(value); }
PyObject* field_to_py(const std::string& text) { return to_py(text); }
// The name of a set, or None for none.
PyObject* field_to_py(std::string_view name) {
    if (name.empty()) Py_RETURN_NONE;
    return to_py(name);
}

// Expands once per field of the list into a getter get_<field> that converts that field of the
// stored value; `doc` is used only by the getset table.
#define VELMORA_GETTER(name, doc) \
    PyObject* get_##name(PyObject* self, void*) { return field_to_py(core(self).name); }
VELMORA_UK_CATEGORY_FIELDS(VELMORA_GETTER)
#undef VELMORA_GETTER

PyGetSetDef getset[] = {
#define VELMORA_GETSET(name, doc) {#name, guard<get_##name>, nullptr, doc, nullptr},
    VELMORA_UK_CATEGORY_FIELDS(VELMORA_GETSET)
#undef VELMORA_GETSET
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Gives "category: reason", the category through to_string.
PyObject* str(PyObject* self) {
    return to_py(std::string(to_string(core(self).category)) + ": " + core(self).reason);
}

// For category LLW and a total of 12.5 Bq/g this gives UKWasteCategory('LLW', total=12.5 Bq/g),
// the number written by fmt::shortest.
PyObject* repr(PyObject* self) {
    return to_py("UKWasteCategory('" + std::string(to_string(core(self).category)) +
                 "', total=" + fmt::shortest(core(self).total) + " Bq/g)");
}

VELMORA_CALLABLE(repr_html_def, "UKWasteCategory._repr_html_", "_repr_html_($self)",
                 "The category and the activities behind it as a compact HTML table, for notebooks.");
// Takes no arguments, which Args enforces. The state comes from the instance's type because a
// method gets no module; the rendering itself is left to notebook_view, which the NRC type shares.
PyObject* repr_html(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    Args a(state_of_type(Py_TYPE(self)), repr_html_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    return notebook_view(self);
}

PyMethodDef methods[] = {
    {"_repr_html_", fastcall(guard<repr_html>), METHOD, repr_html_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

// With no Py_tp_new slot and DISALLOW_INSTANTIATION, Python cannot call UKWasteCategory();
// instances exist only through allocate in uk_waste_category_function, which constructs value in
// place.
PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<PyUkWasteCategory>)},
    {Py_tp_methods, methods},
    {Py_tp_str, reinterpret_cast<void*>(guard<str>)},
    {Py_tp_repr, reinterpret_cast<void*>(guard<repr>)},
    {Py_tp_getset, getset},
    {Py_tp_doc, const_cast<char*>("The UK waste category of a material, with the numbers behind it.")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed, so allocate always sees exactly this
// layout.
PyType_Spec type_spec = {
    "velmora._core.UKWasteCategory",
    sizeof(PyUkWasteCategory),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

// ---------------------------------------------------------------- NRCClassification

struct PyNrcClassification {
    PyObject_HEAD
    NrcWasteClass value;
};

// Same role as core for the NRC type, under its own name since both accessors live in this
// namespace.
const NrcWasteClass& nrc(PyObject* self) noexcept { return reinterpret_cast<PyNrcClassification*>(self)->value; }

// The get_nrc_ prefix keeps these getters apart from the UK ones wherever both field lists name a
// field the same.
#define VELMORA_GETTER(name, doc) \
    PyObject* get_nrc_##name(PyObject* self, void*) { return field_to_py(nrc(self).name); }
VELMORA_NRC_CLASS_FIELDS(VELMORA_GETTER)
#undef VELMORA_GETTER

PyGetSetDef nrc_getset[] = {
#define VELMORA_GETSET(name, doc) {#name, guard<get_nrc_##name>, nullptr, doc, nullptr},
    VELMORA_NRC_CLASS_FIELDS(VELMORA_GETSET)
#undef VELMORA_GETSET
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Same "class: reason" form as the UK str.
PyObject* nrc_str(PyObject* self) {
    return to_py(std::string(to_string(nrc(self).waste_class)) + ": " + nrc(self).reason);
}

// The four sums appear in a fixed order, long_lived then short_a, short_b and short_c, each
// written by fmt::shortest.
PyObject* nrc_repr(PyObject* self) {
    const NrcWasteClass& c = nrc(self);
    return to_py("NRCClassification('" + std::string(to_string(c.waste_class)) + "', long_lived=" +
                 fmt::shortest(c.long_lived) + ", short_a=" + fmt::shortest(c.short_a) + ", short_b=" +
                 fmt::shortest(c.short_b) + ", short_c=" + fmt::shortest(c.short_c) + ")");
}

VELMORA_CALLABLE(nrc_repr_html_def, "NRCClassification._repr_html_", "_repr_html_($self)",
                 "The class and the sums of fractions behind it as a compact HTML table, for notebooks.");
// Takes no arguments; as for the UK type, the state comes from the instance's type.
PyObject* nrc_repr_html(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    Args a(state_of_type(Py_TYPE(self)), nrc_repr_html_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    return notebook_view(self);
}

PyMethodDef nrc_methods[] = {
    {"_repr_html_", fastcall(guard<nrc_repr_html>), METHOD, nrc_repr_html_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot nrc_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<PyNrcClassification>)},
    {Py_tp_methods, nrc_methods},
    {Py_tp_str, reinterpret_cast<void*>(guard<nrc_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(guard<nrc_repr>)},
    {Py_tp_getset, nrc_getset},
    {Py_tp_doc, const_cast<char*>("The 10 CFR 61.55 class of a material, with the sums of fractions behind it.")},
    {0, nullptr},
};

// Same flags as UKWasteCategory: not creatable from Python and not subclassable.
PyType_Spec nrc_type_spec = {
    "velmora._core.NRCClassification",
    sizeof(PyNrcClassification),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    nrc_slots,
};

// ---------------------------------------------------------------- module functions

VELMORA_CALLABLE(uk_waste_category_def, "uk_waste_category", "uk_waste_category(material)",
                 "The UK solid waste category (VLLW, LLW or ILW) of a material, from its\n"
                 "specific activities."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "UKWasteCategory\n"
                 "    The category, its reason and the activities [Bq/g].\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InsufficientDataError\n"
                 "    The material's mass is not known (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).");
// MaterialBorrow keeps the Material from being changed through its setters for the length of the
// call. A core error is raised before anything is allocated; if allocate then fails, the computed
// category is dropped and null returned. The category is moved into the unconstructed value member
// by placement new.
PyObject* uk_waste_category_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, uk_waste_category_def.signature);
    MaterialBorrow material;
    if (!a.match(args, nargs, kwnames) || !a.get("material", material)) return nullptr;
    auto category = uk_waste_category(*material);
    if (!category) return raise(s, category.error());
    PyObject* self = allocate(s.uk_waste_category_type);
    if (self == nullptr) return nullptr;
    new (&reinterpret_cast<PyUkWasteCategory*>(self)->value) UkWasteCategory(std::move(*category));
    return self;
}

VELMORA_CALLABLE(nrc_waste_class_def, "nrc_waste_class", "nrc_waste_class(material, *, metal=False)",
                 "The 10 CFR 61.55 class: \"Class A\", \"Class B\", \"Class C\" or \"GTCC\", from the\n"
                 "sets registered as NRC_long and NRC_short_A, B and C. The material needs a density."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "metal : bool, optional\n"
                 "    The material is activated metal: a set's metal limits replace its plain ones.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "str\n"
                 "    'Class A', 'Class B', 'Class C' or 'GTCC'.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    No set is registered under the name (a KeyError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks what the set's units need, such as a density (a ValueError).");
// metal is keyword-only and defaults to false. Only the class name is returned, as a str;
// nrc_classification gives the sums behind it.
PyObject* nrc_waste_class_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, nrc_waste_class_def.signature);
    MaterialBorrow material;
    bool metal = false;
    if (!a.match(args, nargs, kwnames) || !a.get("material", material) || !a.get("metal", metal)) return nullptr;
    auto value = nrc_waste_class(*material, metal);
    if (!value) return raise(s, value.error());
    return to_py(to_string(*value));
}

VELMORA_CALLABLE(nrc_classification_def, "nrc_classification", "nrc_classification(material, *, metal=False)",
                 "The 10 CFR 61.55 class with the four sums of fractions it was decided on and\n"
                 "the reason, from the same sets as nrc_waste_class. The material needs a density."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "metal : bool, optional\n"
                 "    The material is activated metal: a set's metal limits replace its plain ones.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "NRCClassification\n"
                 "    The class, the four sums of fractions and the reason.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    No set is registered under the name (a KeyError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks what the set's units need, such as a density (a ValueError).");
// Same steps as nrc_waste_class, but the whole NrcWasteClass result is moved into a new
// NRCClassification instance, as for the UK type.
PyObject* nrc_classification_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, nrc_classification_def.signature);
    MaterialBorrow material;
    bool metal = false;
    if (!a.match(args, nargs, kwnames) || !a.get("material", material) || !a.get("metal", metal)) return nullptr;
    auto value = nrc_classification(*material, metal);
    if (!value) return raise(s, value.error());
    PyObject* self = allocate(s.nrc_classification_type);
    if (self == nullptr) return nullptr;
    new (&reinterpret_cast<PyNrcClassification*>(self)->value) NrcWasteClass(std::move(*value));
    return self;
}

// Split is a template argument so alpha_activity and beta_gamma_activity share this body, each
// instantiation calling its own core function. units starts as "Bq/g" and always passes through
// parse_unit, so the default and an explicit 'Bq/g' take one path; an unknown unit fails there
// before the material is used. Conversions run in argument order and stop at the first failure.
template <Result<double> (*Split)(const Material&, ActivityUnit)>
PyObject* split_function(const Callable& def, PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, def.signature);
    MaterialBorrow material;
    std::string units = "Bq/g";
    ActivityUnit unit = ActivityUnit::BqPerG;
    if (!a.match(args, nargs, kwnames) || !a.get("material", material) || !a.get("units", units) || !parse_unit(s, units, unit))
        return nullptr;
    auto value = Split(*material, unit);
    if (!value) return raise(s, value.error());
    return to_py(*value);
}

VELMORA_CALLABLE(alpha_activity_def, "alpha_activity", "alpha_activity(material, units=\"Bq/g\")",
                 "The alpha part of the material's activity in `units`."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "units : str, optional\n"
                 "    One of ACTIVITY_UNITS: 'Bq', 'Bq/g', 'Bq/kg', 'Bq/cm3', 'Bq/m3', 'Ci', 'Ci/m3'.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float\n"
                 "    The alpha activity in `units`.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InvalidInputError\n"
                 "    `units` is not one of ACTIVITY_UNITS (a ValueError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks the mass or volume `units` needs (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).");
// Gives the function the plain fastcall shape and binds its own definition, whose signature drives
// argument matching.
PyObject* alpha_activity_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return split_function<alpha_activity>(alpha_activity_def, module, args, nargs, kwnames);
}

VELMORA_CALLABLE(beta_gamma_activity_def, "beta_gamma_activity", "beta_gamma_activity(material, units=\"Bq/g\")",
                 "The part of the material's activity that is not alpha emission, in `units`."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "units : str, optional\n"
                 "    One of ACTIVITY_UNITS: 'Bq', 'Bq/g', 'Bq/kg', 'Bq/cm3', 'Bq/m3', 'Ci', 'Ci/m3'.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float\n"
                 "    The other activity in `units`.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InvalidInputError\n"
                 "    `units` is not one of ACTIVITY_UNITS (a ValueError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks the mass or volume `units` needs (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).");
// The same wrapper for the non-alpha part.
PyObject* beta_gamma_activity_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return split_function<beta_gamma_activity>(beta_gamma_activity_def, module, args, nargs, kwnames);
}

// ---------------------------------------------------------------- many materials

// A tuple of one name per row, the same str object for each value, None for
// NOT_CLASSIFIED.
template <std::size_t N>
PyObject* names_of_rows(std::span<const std::uint8_t> codes, const std::array<std::string_view, N>& names) {
    // One str per name is made up front, so rows with the same code share one object and each row
    // costs a reference, not a new string.
    std::array<Ref, N> texts;
    for (std::size_t i = 0; i < N; ++i)
        if (!(texts[i] = Ref::steal(to_py(names[i])))) return nullptr;
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(codes.size())));
    if (!tuple) return nullptr;
    for (std::size_t r = 0; r < codes.size(); ++r) {
        // Any code at or past N becomes None: with N = 4, codes {0, 3, 9} give (names[0],
        // names[3], None). The item is INCREF'd because PyTuple_SetItem steals that reference,
        // while texts keeps and later releases its own.
        PyObject* item = codes[r] < N ? texts[codes[r]].get() : Py_None;
        Py_INCREF(item);
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(r), item);
    }
    return tuple.release();
}

// Below this many values a call is over in a few milliseconds and runs
// without watching for Ctrl-C.
constexpr double WATCHED_VALUES = 2e5;

VELMORA_CALLABLE(classify_many_def, "classify_many",
                 "classify_many(nuclides, rows, *, kind=\"atom_densities\", density=None, metal=False, threads=None)",
                 "The 10 CFR 61.55 class and the UK waste category of many materials of the same\n"
                 "nuclides at once: row i of `rows`, a C-contiguous float64 array of shape\n"
                 "(materials, len(nuclides)), holds the amounts of material i in the kind of\n"
                 "amount `kind` names, as assess_many takes them; `density` is None, one density\n"
                 "in g/cm3, or one per material.\n\n"
                 "Returns (nrc_classes, uk_categories), two tuples of one item per row: what\n"
                 "nrc_waste_class(material, metal=metal) and uk_waste_category(material).category\n"
                 "give for the material of that row (\"Class A\", \"Class B\", \"Class C\", \"GTCC\";\n"
                 "\"VLLW\", \"LLW\", \"ILW\"), or None where that row cannot be classified so (no\n"
                 "density for the NRC tables, no mass for the UK category). Any other fault of a\n"
                 "row raises, naming the row.\n\n"
                 "The work is shared among `threads` threads (default: every core), without the\n"
                 "interpreter lock; Ctrl-C stops it.\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "nuclides : sequence of str\n"
                 "    The nuclide of each column of `rows`.\n"
                 "rows : array of float64\n"
                 "    Shape (materials, len(nuclides)), C-contiguous: a material per row.\n"
                 "kind : str, optional\n"
                 "    What the amounts are: 'atoms', 'atom_densities' (atoms/(barn cm)), 'masses' (g), 'mass_fractions' or 'specific_activities' (Bq/g).\n"
                 "density : float or sequence of float, optional\n"
                 "    [g/cm3] One for all, or one per material; the NRC tables need it.\n"
                 "metal : bool, optional\n"
                 "    The material is activated metal (the NRC tables' activated-metal limits).\n"
                 "threads : int, optional\n"
                 "    Worker threads; every core when None.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "tuple\n"
                 "    (nrc_classes, uk_categories), each a tuple of str or None, one per row.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "ValueError\n"
                 "    Shapes that disagree, an unknown `kind` or an invalid amount (naming the row).\n"
                 "velmora.UnknownNuclideError\n"
                 "    A nuclide the decay data does not know (a KeyError).\n"
                 "KeyboardInterrupt\n"
                 "    Ctrl-C.");
// Every argument is converted before the work and every Python result built after it, because the
// work runs on worker threads in between. rows is read by FloatBuffer as a 2-D buffer, `kind` by
// to_amount_kind, and density by read_densities with the state.
PyObject* classify_many_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, classify_many_def.signature);
    std::vector<std::string> names;
    FloatBuffer rows;
    AmountKind kind = AmountKind::AtomDensities;
    Densities densities;
    bool metal = false;
    Threads threads;
    if (!a.match(args, nargs, kwnames) || !a.get("nuclides", names) ||
        !a.get("rows", rows, [](PyObject* obj, FloatBuffer& out) { return out.get(obj, "rows", 2); }) ||
        !a.get("kind", kind, to_amount_kind) ||
        !a.get("density", densities, [&](PyObject* obj, Densities& out) { return read_densities(s, obj, out); }) ||
        !a.get("metal", metal) || !a.get("threads", threads)) {
        return nullptr;
    }
    // count is the number of materials; the columns must match the names, so rows of shape (100,
    // 3) with 4 names raise "rows has 3 columns, but 4 nuclides are named".
    const std::size_t count = rows.extent(0);
    if (rows.extent(1) != names.size()) {
        return raise(PyExc_ValueError, "rows has " + std::to_string(rows.extent(1)) + " columns, but " +
                                           std::to_string(names.size()) + " nuclides are named");
    }
    // Densities are checked against `kind` and the row count before any work starts.
    if (!check_densities(densities, kind, count)) return nullptr;
    // Views into names, which lives until this function returns, so they stay valid for the whole
    // run.
    std::vector<std::string_view> columns(names.begin(), names.end());
    // One code per row for each scheme, written by classify_many and turned into names afterwards.
    std::vector<std::uint8_t> nrc(count), uk(count);
    Result<void> outcome;
    // Shared by run_watched and the workers; setting it is how Ctrl-C reaches the core loop.
    std::atomic<bool> stop{false};
    // Captures by reference and stores the core result in outcome instead of raising, so nothing
    // inside it touches the Python API.
    const auto work = [&] {
        outcome = classify_many(kind, columns, count, rows.values(), densities.values(), metal, nrc, uk, threads.count,
                                stop);
    };
    // Materials times nuclides, in double so the product cannot overflow: 1000 × 300 = 3e5 reaches
    // WATCHED_VALUES and is watched, 100 × 300 = 3e4 is not.
    const double size = static_cast<double>(count) * static_cast<double>(names.size());
    // A false return means the run was interrupted with an exception already set; only otherwise
    // is the core outcome examined.
    if (!run_watched(work, stop, size >= WATCHED_VALUES)) return nullptr;
    if (!outcome) return raise(s, outcome.error());
    // The size template argument comes from each names array, so codes past its end map to None.
    Ref classes = Ref::steal(names_of_rows<NRC_CLASS_NAMES.size()>(nrc, NRC_CLASS_NAMES));
    if (!classes) return nullptr;
    Ref categories = Ref::steal(names_of_rows<UK_CATEGORY_NAMES.size()>(uk, UK_CATEGORY_NAMES));
    if (!categories) return nullptr;
    return PyTuple_Pack(2, classes.get(), categories.get());
}

// Only these functions create the two result types, so the types need no constructor entries.
PyMethodDef functions[] = {
    {"nrc_waste_class", fastcall(guard<nrc_waste_class_function>), FUNCTION, nrc_waste_class_def.doc},
    {"nrc_classification", fastcall(guard<nrc_classification_function>), FUNCTION, nrc_classification_def.doc},
    {"uk_waste_category", fastcall(guard<uk_waste_category_function>), FUNCTION, uk_waste_category_def.doc},
    {"alpha_activity", fastcall(guard<alpha_activity_function>), FUNCTION, alpha_activity_def.doc},
    {"beta_gamma_activity", fastcall(guard<beta_gamma_activity_function>), FUNCTION, beta_gamma_activity_def.doc},
    {"classify_many", fastcall(guard<classify_many_function>), FUNCTION, classify_many_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Adds the four UK constants, then both types, which add_type stores in the state the functions
// allocate from, then the functions; && stops at the first failure.
bool add_classification(PyObject* module, State& s) {
    return add(module, "UK_LLW_ALPHA_BQ_PER_G", to_py(UK_LLW_ALPHA_BQ_PER_G)) &&
           add(module, "UK_LLW_BETA_GAMMA_BQ_PER_G", to_py(UK_LLW_BETA_GAMMA_BQ_PER_G)) &&
           add(module, "UK_HIGH_VOLUME_VLLW_BQ_PER_G", to_py(UK_HIGH_VOLUME_VLLW_BQ_PER_G)) &&
           add(module, "UK_HIGH_VOLUME_VLLW_TRITIUM_AND_C14_BQ_PER_G",
               to_py(UK_HIGH_VOLUME_VLLW_TRITIUM_AND_C14_BQ_PER_G)) &&
           add_type(module, type_spec, s.uk_waste_category_type) &&
           add_type(module, nrc_type_spec, s.nrc_classification_type) && PyModule_AddFunctions(module, functions) == 0;
}

}  // namespace velmora::py
