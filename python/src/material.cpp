// The Material class: construction from five kinds of amount, the derived
// quantities as properties, and activities in every unit.
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "classes.hpp"

namespace velmora::py {
namespace {

// The layout of each instance of the Python type, with the Python object header first so that a
// PyObject* for an instance can be cast to it; type_spec gives sizeof(PyMaterial) as the instance
// size.
struct PyMaterial {
    PyObject_HEAD
    State* state;
    // Raw memory after allocation: new_instance builds the Material here with placement new, so
    // nothing may read it before that.
    Material value;
    // Calls currently reading `value`; the setters refuse while it is not zero.
    Py_ssize_t borrows;
};

// An unchecked cast, valid only for objects of the Material type or a subclass; callers reach it
// through the type's own slots and methods, or after convert's PyObject_TypeCheck.
PyMaterial* as_material(PyObject* self) noexcept { return reinterpret_cast<PyMaterial*>(self); }

// Holds a shared borrow of `self` for the length of a property read or method.
class SelfBorrow {
public:
    // Counts up on entry and down in the destructor, so that while a getter or method runs, any
    // Python code it calls back into cannot reach a setter that changes `value` underneath it.
    explicit SelfBorrow(PyObject* self) noexcept : self_(as_material(self)) { ++self_->borrows; }
    ~SelfBorrow() { --self_->borrows; }
    SelfBorrow(const SelfBorrow&) = delete;
    SelfBorrow& operator=(const SelfBorrow&) = delete;
    // Only const access is handed out, so code holding a shared borrow cannot change the material.
    const Material& operator*() const noexcept { return self_->value; }
    const Material* operator->() const noexcept { return &self_->value; }
    // The module state that was stored at creation, needed for converting results and raising the
    // module's own exceptions.
    State& state() const noexcept { return *self_->state; }

private:
    // Not an owned reference: the borrow relies on the caller keeping `self` alive for the call it
    // guards.
    PyMaterial* self_;
};

// The exclusive borrow of a setter: refused while any call reads the material.
Material* borrow_mut(PyObject* self) {
    // No count is taken here: the pointer is meant for a single change made right away by the
    // setter, with no Python code running in between.
    PyMaterial* obj = as_material(self);
    // Any shared borrow, whether from a SelfBorrow or from a MaterialBorrow made by convert, makes
    // the setter fail rather than change a material that is being read.
    if (obj->borrows != 0) {
        raise(PyExc_RuntimeError, "Already borrowed");
        return nullptr;
    }
    return &obj->value;
}

// A new instance of `type` (Material or a subclass) holding `material`.
PyObject* new_instance(State& s, PyTypeObject* type, Material&& material) {
    // On failure allocate returns null, and the caller passes that on as its own error result.
    PyObject* self = allocate(type);
    if (self == nullptr) return nullptr;
    PyMaterial* obj = as_material(self);
    obj->state = &s;
    // Placement new, because the allocated memory holds no Material yet; the material is moved in,
    // not copied.
    new (&obj->value) Material(std::move(material));
    // A fresh object starts with no readers, so its setters work at once.
    obj->borrows = 0;
    return self;
}

// ---------------------------------------------------------------- construction

constexpr std::string_view ATOMS_NEEDED =
    "a material needs atom amounts. Use from_specific_activities to build one from Bq/g values instead.";
// The error text used when from_atom_densities is given a density.
constexpr std::string_view DENSITY_REFUSED =
    "from_atom_densities derives the mass density from the atom densities and the atomic masses, so passing "
    "density= could only contradict the inventory. Drop it, or use from_specific_activities if the density is "
    "the value you trust.";

// The arguments every constructor shares, converted.
struct Options {
    // Empty when the argument is left out or given as None, so the Material computes or omits the
    // value.
    std::optional<double> density;
    std::optional<double> volume;
    // Left unchanged when not given; it is the empty label the `name` property then reports.
    std::string name;
    // Empty when not given; the docstrings say the embedded tables are used then.
    DecayDataPtr decay_data;
};

// Runs the construction sequence and issues the truncation warning; the
// object exists only when both succeed.
PyObject* construct(State& s, PyTypeObject* type, AmountKind kind, const AmountsArgument& amounts, Options&& options) {
    // Builds the material from the raw (name, amount) entries in the order they were given, then
    // checks them together with density and volume; the moves empty `options`, which must not be
    // read afterwards.
    auto finished = Material::finish(Material::build_unordered(kind, amounts.entries()), options.density,
                                     options.volume, std::move(options.name), std::move(options.decay_data));
    // An invalid inventory, for example a negative amount or a density that disagrees with the
    // amounts, comes back as an error value and is raised here as the matching Python exception.
    if (!finished) return raise(s, finished.error());
    // warn fails when the warning filters turn the warning into an exception; the object is then
    // never created, so no half-made Material escapes.
    if (finished->looks_truncated && !warn(s, TRUNCATION_WARNING)) return nullptr;
    // `type` is passed through so that Material(...) on a subclass gives an instance of that
    // subclass.
    return new_instance(s, type, std::move(finished->material));
}

// Converts density, volume, name and decay_data, in the order the signature
// lists them, so that the first bad argument is the one reported.
bool get_options(const Args& a, Options& out) {
    // The constructors do not all list density and volume in the same order. For
    // from_atom_densities, whose signature has volume first, a bad volume is reported before a bad
    // density, as a reader of that signature would expect.
    const bool density_first = a.precedes("density", "volume");
    // The && chain stops at the first failed conversion, which leaves its Python error set.
    return (density_first ? a.get("density", out.density) : a.get("volume", out.volume)) &&
           (density_first ? a.get("volume", out.volume) : a.get("density", out.density)) &&
           a.get("name", out.name) && a.get("decay_data", out.decay_data);
}

// The first line followed by "--" and a blank line is the CPython convention that exposes the
// signature as __text_signature__ to inspect; the rest becomes __doc__.
constexpr const char* CLASS_DOC =
    "Material(atoms=None, *, density=None, volume=None, name=..., decay_data=None)\n--\n\n"
    "A nuclide inventory: atom counts per nuclide, optionally with a mass\n"
    "density (g/cm3), a volume (cm3), a label and its own decay data. The\n"
    "static constructors build one from the other kinds of amount.";
// Parsed at compile time; Args matches the positional and keyword arguments of each call against
// it.
constexpr Signature new_sig =
    signature<"Material(atoms=None, *, density=None, volume=None, name=..., decay_data=None)">("Material.__new__");

PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // The module state is found from the type, so a subclass defined in Python gets the same
    // state; if it cannot be found, the error is already set.
    State* s = find_state(type);
    if (s == nullptr) return nullptr;
    Args a(*s, new_sig);
    std::optional<AmountsArgument> atoms;
    Options options;
    // A None for atoms leaves `atoms` empty, so an explicit None and a missing argument both end
    // at ATOMS_NEEDED below.
    const auto read = [](PyObject* obj, std::optional<AmountsArgument>& out) {
        if (obj == Py_None) return true;
        AmountsArgument amounts;
        if (!read_amounts(obj, amounts)) return false;
        out = std::move(amounts);
        return true;
    };
    // Arguments are converted in signature order: atoms first, then the shared options.
    if (!a.match(args, kwargs) || !a.get("atoms", atoms, read) || !get_options(a, options)) return nullptr;
    // The plain constructor takes only atom counts; every other kind of amount goes through one of
    // the static constructors.
    if (!atoms) return raise(PyExc_ValueError, ATOMS_NEEDED);
    return construct(*s, type, AmountKind::AtomCounts, *atoms, std::move(options));
}

// The static constructors: always a plain Material. They are given the
// module as `self`.
// `amounts` names the parameter of the amounts.
PyObject* static_constructor(const Callable& def, AmountKind kind, const char* amounts_name, PyObject* module,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The static methods get the module as their first argument, and it holds the state directly.
    State& s = state_of_module(module);
    Args a(s, def.signature);
    AmountsArgument amounts;
    Options options;
    // The amounts are required and are read first, so a bad mapping is reported before any option.
    if (!a.match(args, nargs, kwnames) || !a.get(amounts_name, amounts, read_amounts)) return nullptr;
    // Only atom densities refuse density: the density is still converted first, so a wrongly typed
    // density gives its own TypeError before the refusal.
    if (kind == AmountKind::AtomDensities) {
        if (!get_options(a, options)) return nullptr;
        // Accepted only to refuse it: silently ignoring it would hide a contradiction.
        if (options.density) return raise(PyExc_TypeError, DENSITY_REFUSED);
    } else if (!get_options(a, options)) {
        return nullptr;
    }
    // s.material_type rather than a caller's class, so these constructors make a plain Material
    // even when called through a subclass.
    return construct(s, s.material_type, kind, amounts, std::move(options));
}

// Defines, for each static constructor, its Callable (name, signature and docstring) as fn_def and
// a fastcall entry point that forwards the kind of amount and the name of its amounts parameter to
// static_constructor.
#define VELMORA_STATIC_CONSTRUCTOR(fn, kind, amounts, text, body)                                     \
    VELMORA_CALLABLE(fn##_def, "Material." #fn, text, body);                                          \
    PyObject* fn(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {          \
        return static_constructor(fn##_def, AmountKind::kind, amounts, module, args, nargs, kwnames); \
    }

// The amounts come first, then density, volume, name, decay_data (from_atom_densities
// lists volume before density), each read by its name.
VELMORA_STATIC_CONSTRUCTOR(from_atom_counts, AtomCounts, "atoms",
                           "from_atom_counts(atoms, *, density=None, volume=None, name=..., decay_data=None)",
                           "A material from the number of atoms of each nuclide."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "atoms : mapping of str to float\n"
                 "    Nuclide name to number of atoms.\n"
                 "density : float, optional\n"
                 "    [g/cm3] The mass density.\n"
                 "volume : float, optional\n"
                 "    [cm3] The volume.\n"
                 "name : str, optional\n"
                 "    A label for reports.\n"
                 "decay_data : DecayData, optional\n"
                 "    The tables of half-lives and masses; the embedded ones when None.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "Material\n"
                 "    The material.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.NuclideNameError\n"
                 "    A key is not a nuclide (a ValueError).\n"
                 "velmora.InvalidInputError\n"
                 "    An amount is negative or not finite, or the amounts, density and volume disagree (a ValueError).")
VELMORA_STATIC_CONSTRUCTOR(from_atom_densities, AtomDensities, "densities",
                           "from_atom_densities(densities, *, volume=None, density=None, name=..., decay_data=None)",
                           "A material from atom densities in atoms per barn-cm. The mass density\n"
                           "follows from them and the atomic masses, so density= is refused."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "densities : mapping of str to float\n"
                 "    [atoms/(barn cm)] Nuclide name to atom density.\n"
                 "density : float, optional\n"
                 "    [g/cm3] The mass density.\n"
                 "volume : float, optional\n"
                 "    [cm3] The volume.\n"
                 "name : str, optional\n"
                 "    A label for reports.\n"
                 "decay_data : DecayData, optional\n"
                 "    The tables of half-lives and masses; the embedded ones when None.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "Material\n"
                 "    The material.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.NuclideNameError\n"
                 "    A key is not a nuclide (a ValueError).\n"
                 "velmora.InvalidInputError\n"
                 "    An amount is negative or not finite, or the amounts, density and volume disagree (a ValueError).")
VELMORA_STATIC_CONSTRUCTOR(from_masses, Masses, "masses",
                           "from_masses(masses, *, density=None, volume=None, name=..., decay_data=None)",
                           "A material from the mass of each nuclide in grams."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "masses : mapping of str to float\n"
                 "    [g] Nuclide name to mass.\n"
                 "density : float, optional\n"
                 "    [g/cm3] The mass density.\n"
                 "volume : float, optional\n"
                 "    [cm3] The volume.\n"
                 "name : str, optional\n"
                 "    A label for reports.\n"
                 "decay_data : DecayData, optional\n"
                 "    The tables of half-lives and masses; the embedded ones when None.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "Material\n"
                 "    The material.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.NuclideNameError\n"
                 "    A key is not a nuclide (a ValueError).\n"
                 "velmora.InvalidInputError\n"
                 "    An amount is negative or not finite, or the amounts, density and volume disagree (a ValueError).")
VELMORA_STATIC_CONSTRUCTOR(from_mass_fractions, MassFractions, "fractions",
                           "from_mass_fractions(fractions, *, density=None, volume=None, name=..., decay_data=None)",
                           "A material from mass fractions (or weight percent; they need not sum to one)."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "fractions : mapping of str to float\n"
                 "    Nuclide name to mass fraction (or weight percent).\n"
                 "density : float, optional\n"
                 "    [g/cm3] The mass density.\n"
                 "volume : float, optional\n"
                 "    [cm3] The volume.\n"
                 "name : str, optional\n"
                 "    A label for reports.\n"
                 "decay_data : DecayData, optional\n"
                 "    The tables of half-lives and masses; the embedded ones when None.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "Material\n"
                 "    The material.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.NuclideNameError\n"
                 "    A key is not a nuclide (a ValueError).\n"
                 "velmora.InvalidInputError\n"
                 "    An amount is negative or not finite, or the amounts, density and volume disagree (a ValueError).")
VELMORA_STATIC_CONSTRUCTOR(from_specific_activities, SpecificActivities, "activities",
                           "from_specific_activities(activities, *, density=None, volume=None, name=..., "
                           "decay_data=None)",
                           "A material from measured specific activities in Bq/g."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "activities : mapping of str to float\n"
                 "    [Bq/g] Nuclide name to specific activity.\n"
                 "density : float, optional\n"
                 "    [g/cm3] The mass density.\n"
                 "volume : float, optional\n"
                 "    [cm3] The volume.\n"
                 "name : str, optional\n"
                 "    A label for reports.\n"
                 "decay_data : DecayData, optional\n"
                 "    The tables of half-lives and masses; the embedded ones when None.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "Material\n"
                 "    The material.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.NuclideNameError\n"
                 "    A key is not a nuclide (a ValueError).\n"
                 "velmora.InvalidInputError\n"
                 "    An amount is negative or not finite, or the amounts, density and volume disagree (a ValueError).")

#undef VELMORA_STATIC_CONSTRUCTOR

// Reading an OpenMC material is the business of velmora.io, in Python (it needs
// no openmc import, only the object's methods); the class carries the method so
// that it is found where the other constructors are.
VELMORA_CALLABLE(from_openmc_def, "Material.from_openmc", "from_openmc(material)",
                 "A material from an openmc.Material, or any object with its\n"
                 "get_nuclide_atom_densities() (atoms per barn-cm), name and volume: atom\n"
                 "densities without a volume, atom counts and that volume with one."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : openmc.Material\n"
                 "    Or any object with get_nuclide_atom_densities(), name and volume.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "Material\n"
                 "    The material.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `material` has no get_nuclide_atom_densities().");
// The conversion itself is done by the Python function velmora.io.openmc.material_from_openmc;
// this method only checks the arguments and forwards the one it was given.
PyObject* from_openmc(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(state_of_module(module), from_openmc_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    // Python caches the import in sys.modules, so after the first call this is a lookup; an import
    // failure leaves ImportError set and returns null.
    Ref reader = Ref::steal(PyImport_ImportModule("velmora.io.openmc"));
    if (!reader) return nullptr;
    Ref convert_material = Ref::steal(PyObject_GetAttrString(reader.get(), "material_from_openmc"));
    if (!convert_material) return nullptr;
    // Whatever the Python function returns, or its exception, is passed back unchanged.
    return PyObject_CallFunctionObjArgs(convert_material.get(), a["material"], nullptr);
}

// ---------------------------------------------------------------- properties

template <class T, class Convert>
PyObject* result_to_py(const State& s, Result<T>&& result, Convert convert_value) {
    // A failed Result becomes a Python exception through the module state; only a success is
    // handed to `convert_value`.
    if (!result) return raise(s, result.error());
    return convert_value(*result);
}

PyObject* get_name(PyObject* self, void*) {
    SelfBorrow m(self);
    return to_py(m->name());
}

// Python passes a null value for `del m.name`; the name can be replaced but not removed.
int set_name(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        raise(PyExc_AttributeError, "property has no deleter");
        return -1;
    }
    std::string name;
    // Conversion comes before the borrow check, so a value of the wrong type is reported as a
    // TypeError even while the material is borrowed.
    if (!convert(*as_material(self)->state, value, name)) return -1;
    Material* m = borrow_mut(self);
    if (m == nullptr) return -1;
    // Changing the label touches no amount, so no further check is needed.
    m->set_name(std::move(name));
    return 0;
}

PyObject* get_volume(PyObject* self, void*) {
    SelfBorrow m(self);
    return to_py(m->volume());
}

// Deletion is refused, as for name; to clear the volume, assign None, which converts to an empty
// optional.
int set_volume(PyObject* self, PyObject* value, void*) {
    const State& s = *as_material(self)->state;
    if (value == nullptr) {
        raise(PyExc_AttributeError, "property has no deleter");
        return -1;
    }
    std::optional<double> volume;
    if (!convert(s, value, volume)) return -1;
    Material* m = borrow_mut(self);
    if (m == nullptr) return -1;
    // The material may refuse the new volume, and then it keeps its old one; the refusal becomes
    // the Python exception.
    if (auto set = m->set_volume(volume); !set) {
        raise(s, set.error());
        return -1;
    }
    return 0;
}

// mass_density() returns a Result: the density is either given or derived, and can fail when the
// material has neither. The failure then surfaces as an exception from the property.
PyObject* get_density(PyObject* self, void*) {
    SelfBorrow m(self);
    return result_to_py(m.state(), m->mass_density(), [](double v) { return to_py(v); });
}

// The total mass may also be unknown, which is then raised as an error rather than returned as a
// number.
PyObject* get_mass(PyObject* self, void*) {
    SelfBorrow m(self);
    return result_to_py(m.state(), m->mass(), [](double v) { return to_py(v); });
}

PyObject* get_atoms(PyObject* self, void*) {
    SelfBorrow m(self);
    // The lambda captures the borrow by reference only to reach the state it needs to build the
    // dict; the borrow outlives the call.
    return result_to_py(m.state(), m->atoms(), [&](const NuclideMap& map) { return nuclide_map_to_dict(m.state(), map); });
}

PyObject* get_nuclides(PyObject* self, void*) {
    SelfBorrow m(self);
    // A tuple rather than a list, so the caller gets a fixed snapshot of the names.
    return names_to_tuple(m.state(), m->nuclides());
}

// Wraps the material's decay data as a Python DecayData object.
PyObject* get_decay_data(PyObject* self, void*) {
    SelfBorrow m(self);
    return wrap_decay_data(m.state(), m->decay_data());
}

// Properties with a null setter are read-only: assigning to density, mass, atoms, nuclides or
// decay_data raises AttributeError from CPython itself.
PyGetSetDef getset[] = {
    {"name", guard<get_name>, guard<set_name>, "The label carried through to results (empty when none was given).", nullptr},
    {"volume", guard<get_volume>, guard<set_volume>, "The volume in cm3, or None.", nullptr},
    {"density", guard<get_density>, nullptr, "The mass density in g/cm3, given or derived.", nullptr},
    {"mass", guard<get_mass>, nullptr, "The total mass in grams.", nullptr},
    {"atoms", guard<get_atoms>, nullptr, "The atom amount of each nuclide, in name order.", nullptr},
    {"nuclides", guard<get_nuclides>, nullptr, "The canonical names of the nuclides present, sorted.", nullptr},
    {"decay_data", guard<get_decay_data>, nullptr, "The decay data the material uses.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- methods

PyObject* activities(State& s, const Material& m, ActivityUnit unit, bool by_nuclide) {
    // The per-nuclide path returns a dict built from the map; the total path returns one float.
    // Both turn an InsufficientDataError result into an exception.
    if (by_nuclide) {
        return result_to_py(s, m.activities(unit), [&](const NuclideMap& map) { return nuclide_map_to_dict(s, map); });
    }
    return result_to_py(s, m.activity(unit), [](double v) { return to_py(v); });
}

VELMORA_CALLABLE(activity_def, "Material.activity", "activity($self, units=\"Bq/g\", by_nuclide=False)",
                 "The total activity in `units` (one of ACTIVITY_UNITS), or with by_nuclide=True\n"
                 "a dict of the activity of each nuclide in name order."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "units : str, optional\n"
                 "    One of ACTIVITY_UNITS: 'Bq', 'Bq/g', 'Bq/kg', 'Bq/cm3', 'Bq/m3', 'Ci', 'Ci/m3'.\n"
                 "by_nuclide : bool, optional\n"
                 "    Give each nuclide's activity instead of the total.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float or dict of str to float\n"
                 "    The activity in `units`, or each nuclide's.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InvalidInputError\n"
                 "    `units` is not one of ACTIVITY_UNITS (a ValueError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks the mass or volume `units` needs (a ValueError).");
// The SelfBorrow covers the whole call, including argument conversion, which may run Python code
// such as __bool__; a setter called from that code fails.
PyObject* activity(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    SelfBorrow m(self);
    Args a(m.state(), activity_def.signature);
    // The defaults match the signature: units stays "Bq/g" and `unit` stays BqPerG when no units
    // argument is given, though parse_unit still runs on the default string.
    std::string units = "Bq/g";
    ActivityUnit unit = ActivityUnit::BqPerG;
    bool by_nuclide = false;
    // parse_unit runs last, so type errors in any argument are reported before an unknown unit
    // name.
    if (!a.match(args, nargs, kwnames) || !a.get("units", units) || !a.get("by_nuclide", by_nuclide) || !parse_unit(m.state(), units, unit))
        return nullptr;
    return activities(m.state(), *m, unit, by_nuclide);
}

VELMORA_CALLABLE(specific_activity_def, "Material.specific_activity", "specific_activity($self, by_nuclide=False)",
                 "The activity in Bq/g: activity(\"Bq/g\", by_nuclide)."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "by_nuclide : bool, optional\n"
                 "    Give each nuclide's activity instead of the total.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float or dict of str to float\n"
                 "    [Bq/g] The activity, or each nuclide's.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InsufficientDataError\n"
                 "    The material's mass is not known (a ValueError).");
// The same as activity("Bq/g", by_nuclide), without parsing a units string.
PyObject* specific_activity(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs,
                            PyObject* kwnames) {
    SelfBorrow m(self);
    Args a(m.state(), specific_activity_def.signature);
    bool by_nuclide = false;
    if (!a.match(args, nargs, kwnames) || !a.get("by_nuclide", by_nuclide)) return nullptr;
    return activities(m.state(), *m, ActivityUnit::BqPerG, by_nuclide);
}

// ---------------------------------------------------------------- pickling

// The instance dict of a Python subclass's instance, or null (no error) when
// it has none or it is empty.
Ref instance_dict(PyObject* self) {
    // Instances of the base type have no __dict__, so the lookup fails and the error is cleared;
    // the error is cleared whatever its kind.
    Ref dict = Ref::steal(PyObject_GetAttrString(self, "__dict__"));
    if (!dict) {
        PyErr_Clear();
        return {};
    }
    // An empty dict adds no state worth pickling, so it is treated as no dict at all.
    if (!PyDict_Check(dict.get()) || PyDict_Size(dict.get()) == 0) return {};
    return dict;
}

VELMORA_CALLABLE(reduce_def, "Material.__reduce__", "__reduce__($self)",
                 "Pickles the material by its kind of amount, amounts, density, volume, name\n"
                 "and decay data (none when it uses the shared default).");
// Returns (restore, args) or (restore, args, state), so that pickle calls _restore_material(*args)
// and then, when a state is present, puts the dict back into the new instance's __dict__.
PyObject* reduce(PyObject* self, PyTypeObject* defining, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    SelfBorrow m(self);
    State& s = m.state();
    Args a(s, reduce_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    // PyType_GetModule(defining) finds the module of the class that defines the method, where
    // _restore_material is added by add_material, even when `self` is a subclass.
    Ref restore = Ref::steal(PyObject_GetAttrString(PyType_GetModule(defining), "_restore_material"));
    if (!restore) return nullptr;
    // A material that uses the shared default tables pickles None, so that unpickling gives back
    // the shared default rather than a separate copy of the tables.
    const auto shared = DecayData::shared_default();
    Ref decay_data = shared && *shared == m->decay_data() ? Ref::borrow(Py_None)
                                                          : Ref::steal(wrap_decay_data(s, m->decay_data()));
    // The kind travels as its name from AMOUNT_KIND_NAMES, indexed by the enum value, and
    // to_amount_kind reads it back in restore.
    Ref kind = Ref::steal(to_py(AMOUNT_KIND_NAMES[static_cast<std::size_t>(m->kind())]));
    // The original amounts in their own kind (for example masses for a material built from
    // masses), not the atom counts, so the rebuilt material has the same kind and scale.
    Ref amounts = Ref::steal(nuclide_map_to_dict(s, m->amounts()));
    // m->density(), not the mass_density() that the property reports, is what is passed to the
    // rebuild.
    Ref density = Ref::steal(to_py(m->density()));
    Ref volume = Ref::steal(to_py(m->volume()));
    Ref name = Ref::steal(to_py(m->name()));
    // Each Ref releases its reference on this early return, so no object leaks when one conversion
    // fails.
    if (!decay_data || !kind || !amounts || !density || !volume || !name) return nullptr;
    // The seven items follow restore's signature in order: cls, kind, amounts, density, volume,
    // name, decay_data. Py_TYPE(self) keeps the subclass.
    Ref full = Ref::steal(PyTuple_Pack(7, reinterpret_cast<PyObject*>(Py_TYPE(self)), kind.get(), amounts.get(),
                                       density.get(), volume.get(), name.get(), decay_data.get()));
    if (!full) return nullptr;
    // Only subclass instances with a non-empty __dict__ take the three-item form.
    if (Ref dict = instance_dict(self)) return PyTuple_Pack(3, restore.get(), full.get(), dict.get());
    if (PyErr_Occurred()) return nullptr;
    return PyTuple_Pack(2, restore.get(), full.get());
}

VELMORA_CALLABLE(restore_def, "_restore_material",
                 "_restore_material(cls, kind, amounts, density, volume, name, decay_data)",
                 "Rebuilds a pickled Material (see Material.__reduce__).");
// Takes density for every kind of amount, atom densities included, and issues no truncation
// warning, unlike the public constructors.
PyObject* restore(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, restore_def.signature);
    AmountKind kind = AmountKind::AtomCounts;
    AmountsArgument amounts;
    Options options;
    if (!a.match(args, nargs, kwnames) || !a.get("kind", kind, to_amount_kind) || !a.get("amounts", amounts, read_amounts) ||
        !a.get("density", options.density) || !a.get("volume", options.volume) || !a.get("name", options.name) ||
        !a.get("decay_data", options.decay_data)) {
        return nullptr;
    }
    PyObject* cls = a["cls"];
    // Refuses classes not derived from Material: new_instance writes the PyMaterial layout into
    // the object, which only those classes have.
    if (!PyType_Check(cls) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls), s.material_type))
        return raise(PyExc_TypeError, "cls must be Material or a subclass of it");
    auto finished = Material::finish(Material::build_unordered(kind, amounts.entries()), options.density,
                                     options.volume, std::move(options.name), std::move(options.decay_data));
    if (!finished) return raise(s, finished.error());
    // The subclass from the pickle is kept; its dict, if any, is restored by pickle after this
    // returns.
    return new_instance(s, reinterpret_cast<PyTypeObject*>(cls), std::move(finished->material));
}

// Added as a module-level function, where reduce finds it by name through PyType_GetModule.
PyMethodDef functions[] = {
    {"_restore_material", fastcall(guard<restore>), FUNCTION, restore_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

VELMORA_CALLABLE(decay_def, "Material.decay", "decay($self, seconds, chain=None)",
                 "The same piece of material after `seconds` of decay (a number of seconds or\n"
                 "a str such as \"30 d\" or \"100 y\"), daughters grown in\n"
                 "through `chain` (the embedded decay chain by default): the amounts in this\n"
                 "material's kind and scale, with its density, volume, name and decay data. The\n"
                 "decay data's half-lives are used; where the chain gives others, a warning\n"
                 "says so."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "seconds : float or str\n"
                 "    [s] How long it decays: a number of seconds or a str such as \"30 d\".\n"
                 "chain : DecayChain, optional\n"
                 "    The chain the daughters grow in through; the embedded chain when None.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "Material\n"
                 "    The decayed material.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InvalidInputError\n"
                 "    `seconds` is negative, not finite or not a time (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).");
// The result is a new object; this material stays as it was and is held under a shared borrow
// while the decay runs.
PyObject* decay(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    SelfBorrow m(self);
    State& s = m.state();
    Args a(s, decay_def.signature);
    Seconds seconds;
    DecayChainPtr chain;
    // Seconds takes either a number or a time string such as "30 d".
    if (!a.match(args, nargs, kwnames) || !a.get("seconds", seconds) || !a.get("chain", chain)) return nullptr;
    // The time is checked before any decay is prepared, so a negative or non-finite time costs no
    // chain setup.
    if (auto ok = check_decay_time(seconds.value, "the decay time"); !ok) return raise(s, ok.error());
    std::optional<MaterialDecay> ready;
    // When prepare_decay returns false, it has already set the Python error; on success it fills
    // `ready`.
    if (!prepare_decay(s, *m, chain, ready)) return nullptr;
    auto after = ready->at(seconds.value);
    if (!after) return raise(s, after.error());
    // s.material_type, so decaying an instance of a subclass gives a plain Material.
    return new_instance(s, s.material_type, std::move(*after));
}

PyObject* repr(PyObject* self) {
    SelfBorrow m(self);
    // For example, a material named "steel" with 3 nuclides gives Material('steel', 3 nuclides),
    // and an unnamed one gives Material(3 nuclides).
    const std::string count = std::to_string(m->nuclides().size()) + " nuclides)";
    if (m->name().empty()) return to_py("Material(" + count);
    return to_py("Material('" + m->name() + "', " + count);
}

// Registered with STATIC_METHOD by add_static_methods, so these take no instance and get the
// module as their first argument.
PyMethodDef static_methods[] = {
    {"from_atom_counts", fastcall(guard<from_atom_counts>), STATIC_METHOD, from_atom_counts_def.doc},
    {"from_atom_densities", fastcall(guard<from_atom_densities>), STATIC_METHOD, from_atom_densities_def.doc},
    {"from_masses", fastcall(guard<from_masses>), STATIC_METHOD, from_masses_def.doc},
    {"from_mass_fractions", fastcall(guard<from_mass_fractions>), STATIC_METHOD, from_mass_fractions_def.doc},
    {"from_specific_activities", fastcall(guard<from_specific_activities>), STATIC_METHOD, from_specific_activities_def.doc},
    {"from_openmc", fastcall(guard<from_openmc>), STATIC_METHOD, from_openmc_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

VELMORA_CALLABLE(repr_html_def, "Material._repr_html_", "_repr_html_($self)",
                 "The material as a compact HTML table, for notebooks.");
PyObject* repr_html(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    // The SelfBorrow is a temporary that ends with this statement, so it is held only while the
    // state is fetched; notebook_view runs without a borrow.
    Args a(SelfBorrow(self).state(), repr_html_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    return notebook_view(self);
}

// The material's table, drawn by velmora._tables: `function` called with the
// material and its `units` argument.
PyObject* table_of(PyObject* self, const Callable& def, const char* function, PyObject* const* args,
                   std::size_t nargs, PyObject* kwnames) {
    // As in repr_html, the borrow lasts only for this statement; the Python table code may call
    // setters.
    Args a(SelfBorrow(self).state(), def.signature);
    std::string units = "Bq/g";
    // The units are only checked for being a str here; the Python function velmora._tables is left
    // to reject an unknown unit name.
    if (!a.match(args, nargs, kwnames) || !a.get("units", units)) return nullptr;
    Ref text = Ref::steal(to_py(units));
    // The call is velmora._tables.<function>(material, units); a failed str conversion returns
    // null before it.
    return text ? call_package("velmora._tables", function, self, text.get()) : nullptr;
}

VELMORA_CALLABLE(to_records_def, "Material.to_records", "to_records($self, units=\"Bq/g\")",
                 "The nuclides by activity in `units`, largest first (stable nuclides last, in\n"
                 "name order): a list of rows, each a dict with \"nuclide\", \"activity [{units}]\",\n"
                 "\"fraction of activity\" and \"atoms\". Raises InsufficientDataError where the\n"
                 "material cannot give activities in `units`."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "units : str, optional\n"
                 "    One of ACTIVITY_UNITS: 'Bq', 'Bq/g', 'Bq/kg', 'Bq/cm3', 'Bq/m3', 'Ci', 'Ci/m3'.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "list of dict\n"
                 "    A row per nuclide.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InvalidInputError\n"
                 "    `units` is not one of ACTIVITY_UNITS (a ValueError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks the mass or volume `units` needs (a ValueError).");
// The table itself is built by material_records in velmora._tables.
PyObject* to_records(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    return table_of(self, to_records_def, "material_records", args, nargs, kwnames);
}

VELMORA_CALLABLE(to_dict_def, "Material.to_dict", "to_dict($self, units=\"Bq/g\")",
                 "The table of to_records as columns: each column name to the list of its values."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "units : str, optional\n"
                 "    One of ACTIVITY_UNITS: 'Bq', 'Bq/g', 'Bq/kg', 'Bq/cm3', 'Bq/m3', 'Ci', 'Ci/m3'.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "dict of str to list\n"
                 "    Each column to its values.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InvalidInputError\n"
                 "    `units` is not one of ACTIVITY_UNITS (a ValueError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks the mass or volume `units` needs (a ValueError).");
// The table is built by material_to_dict in velmora._tables, as columns rather than rows.
PyObject* to_dict(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    return table_of(self, to_dict_def, "material_to_dict", args, nargs, kwnames);
}

VELMORA_CALLABLE(to_dataframe_def, "Material.to_dataframe", "to_dataframe($self, units=\"Bq/g\")",
                 "The table of to_records as a pandas DataFrame. Raises ImportError when pandas\n"
                 "is not installed (pip install velmora[tables])."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "units : str, optional\n"
                 "    One of ACTIVITY_UNITS: 'Bq', 'Bq/g', 'Bq/kg', 'Bq/cm3', 'Bq/m3', 'Ci', 'Ci/m3'.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "pandas.DataFrame\n"
                 "    A row per nuclide.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InvalidInputError\n"
                 "    `units` is not one of ACTIVITY_UNITS (a ValueError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks the mass or volume `units` needs (a ValueError).\n"
                 "ImportError\n"
                 "    pandas is not installed.");
// The table is built by material_dataframe in velmora._tables; it is where a missing pandas gives
// ImportError.
PyObject* to_dataframe(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    return table_of(self, to_dataframe_def, "material_dataframe", args, nargs, kwnames);
}

// Each method takes the defining class as its second argument; reduce uses it to find the module.
PyMethodDef methods[] = {
    {"activity", fastcall(guard<activity>), METHOD, activity_def.doc},
    {"specific_activity", fastcall(guard<specific_activity>), METHOD, specific_activity_def.doc},
    {"decay", fastcall(guard<decay>), METHOD, decay_def.doc},
    {"__reduce__", fastcall(guard<reduce>), METHOD, reduce_def.doc},
    {"_repr_html_", fastcall(guard<repr_html>), METHOD, repr_html_def.doc},
    {"to_records", fastcall(guard<to_records>), METHOD, to_records_def.doc},
    {"to_dict", fastcall(guard<to_dict>), METHOD, to_dict_def.doc},
    {"to_dataframe", fastcall(guard<to_dataframe>), METHOD, to_dataframe_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

// tp_new passes the requested type on to new_instance, and Py_TPFLAGS_BASETYPE in type_spec allows
// subclassing, which is why a subclass check appears in restore.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard<tp_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<PyMaterial>)},
    {Py_tp_repr, reinterpret_cast<void*>(guard<repr>)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_doc, const_cast<char*>(CLASS_DOC)},
    {0, nullptr},
};

// The instance size is that of PyMaterial and the item size is 0: each instance has a fixed size.
PyType_Spec type_spec = {
    "velmora._core.Material",
    sizeof(PyMaterial),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    slots,
};

}  // namespace

// The type is created first so that s.material_type is set before the static methods are added to
// it; the && chain stops at the first failure.
bool add_material(PyObject* module, State& s) {
    return add_type(module, type_spec, s.material_type) &&
           add_static_methods(module, s.material_type, static_methods) && PyModule_AddFunctions(module, functions) == 0;
}

// Gives C++ results to Python as a plain Material, never a subclass.
PyObject* wrap_material(State& s, Material&& material) { return new_instance(s, s.material_type, std::move(material)); }

// ---------------------------------------------------------------- MaterialBorrow

MaterialBorrow::MaterialBorrow(MaterialBorrow&& other) noexcept
    : owner_(std::move(other.owner_)), material_(std::exchange(other.material_, nullptr)) {}

// The borrow count moves with owner_: this object first gives back its own count, then takes over
// other's; other's destructor decrements only if its owner_ is still set.
MaterialBorrow& MaterialBorrow::operator=(MaterialBorrow&& other) noexcept {
    if (this != &other) {
        if (owner_) --as_material(owner_.get())->borrows;
        owner_ = std::move(other.owner_);
        material_ = std::exchange(other.material_, nullptr);
    }
    return *this;
}

// Ends the shared borrow, so the owner's setters work again once no other borrow remains.
MaterialBorrow::~MaterialBorrow() {
    if (owner_) --as_material(owner_.get())->borrows;
}

// Lets a C++ function take a Material argument. The count taken here keeps the object's setters
// refused until the MaterialBorrow is destroyed, for as long as the material is used.
bool convert(const State& s, PyObject* obj, MaterialBorrow& out) {
    // PyObject_TypeCheck accepts subclasses as well, and any other type fails with the standard
    // not-an-instance error.
    if (!PyObject_TypeCheck(obj, s.material_type)) {
        raise_not_instance(obj, "Material");
        return false;
    }
    PyMaterial* m = as_material(obj);
    MaterialBorrow borrow;
    borrow.owner_ = Ref::borrow(obj);
    borrow.material_ = &m->value;
    // The count goes up only after every check has passed, so a failed conversion leaves the
    // object unborrowed.
    ++m->borrows;
    // Move-assigning into `out` first gives back any borrow it already held, through operator=.
    out = std::move(borrow);
    return true;
}

}  // namespace velmora::py
