// The Material class: construction from five kinds of amount, the derived
// quantities as properties, and activities in every unit.
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "classes.hpp"

namespace velmora::py {
namespace {

struct PyMaterial {
    PyObject_HEAD
    Material value;
    // Calls currently reading `value`; the setters refuse while it is not zero.
    Py_ssize_t borrows;
};

PyTypeObject* g_type = nullptr;

PyMaterial* as_material(PyObject* self) noexcept { return reinterpret_cast<PyMaterial*>(self); }

// Holds a shared borrow of `self` for the length of a property read or method.
class SelfBorrow {
public:
    explicit SelfBorrow(PyObject* self) noexcept : self_(as_material(self)) { ++self_->borrows; }
    ~SelfBorrow() { --self_->borrows; }
    SelfBorrow(const SelfBorrow&) = delete;
    SelfBorrow& operator=(const SelfBorrow&) = delete;
    const Material& operator*() const noexcept { return self_->value; }
    const Material* operator->() const noexcept { return &self_->value; }

private:
    PyMaterial* self_;
};

// The exclusive borrow of a setter: refused while any call reads the material.
Material* borrow_mut(PyObject* self) {
    PyMaterial* obj = as_material(self);
    if (obj->borrows != 0) {
        raise(PyExc_RuntimeError, "Already borrowed");
        return nullptr;
    }
    return &obj->value;
}

// A new instance of `type` (Material or a subclass) holding `material`.
PyObject* new_instance(PyTypeObject* type, Material&& material) {
    PyObject* self = allocate(type);
    if (self == nullptr) return nullptr;
    PyMaterial* obj = as_material(self);
    new (&obj->value) Material(std::move(material));
    obj->borrows = 0;
    return self;
}

// ---------------------------------------------------------------- construction

constexpr std::string_view ATOMS_NEEDED =
    "a material needs atom amounts. Use from_specific_activities to build one from Bq/g values instead.";
constexpr std::string_view DENSITY_REFUSED =
    "from_atom_densities derives the mass density from the atom densities and the atomic masses, so passing "
    "density= could only contradict the inventory. Drop it, or use from_specific_activities if the density is "
    "the value you trust.";

// The arguments every constructor shares, converted.
struct Options {
    std::optional<double> density;
    std::optional<double> volume;
    std::string name;
    DecayDataPtr decay_data;
};

// Runs the construction sequence and issues the truncation warning; the
// object exists only when both succeed.
PyObject* construct(PyTypeObject* type, AmountKind kind, const NamedValues& amounts, Options&& options) {
    auto finished = Material::finish(Material::build(kind, amounts), options.density, options.volume,
                                     std::move(options.name), std::move(options.decay_data));
    if (!finished) return raise(finished.error());
    if (finished->looks_truncated && !warn(TRUNCATION_WARNING)) return nullptr;
    return new_instance(type, std::move(finished->material));
}

// Parameters: the amounts, then density, volume, name, decay_data.
constexpr const char* ATOMS_NAMES[] = {"atoms", "density", "volume", "name", "decay_data"};
constexpr const char* MASSES_NAMES[] = {"masses", "density", "volume", "name", "decay_data"};
constexpr const char* FRACTIONS_NAMES[] = {"fractions", "density", "volume", "name", "decay_data"};
constexpr const char* ACTIVITIES_NAMES[] = {"activities", "density", "volume", "name", "decay_data"};
// from_atom_densities lists volume before density.
constexpr const char* DENSITIES_NAMES[] = {"densities", "volume", "density", "name", "decay_data"};

constexpr Signature new_sig{"Material.__new__", ATOMS_NAMES, 1, 0};
constexpr Signature from_atom_counts_sig{"Material.from_atom_counts", ATOMS_NAMES, 1, 1};
constexpr Signature from_atom_densities_sig{"Material.from_atom_densities", DENSITIES_NAMES, 1, 1};
constexpr Signature from_masses_sig{"Material.from_masses", MASSES_NAMES, 1, 1};
constexpr Signature from_mass_fractions_sig{"Material.from_mass_fractions", FRACTIONS_NAMES, 1, 1};
constexpr Signature from_specific_activities_sig{"Material.from_specific_activities", ACTIVITIES_NAMES, 1, 1};

// Converts density and volume (density at index `density_at`, volume at the
// other of 1 and 2), then name and decay_data, in parameter order.
bool get_options(const Args<5>& a, std::size_t density_at, Options& out) {
    for (std::size_t i = 1; i <= 2; ++i) {
        if (!a.get(i, i == density_at ? out.density : out.volume, to_optional_number)) return false;
    }
    return a.get(3, out.name, to_text) && a.get(4, out.decay_data, to_optional_decay_data);
}

PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    Args<5> a(new_sig);
    std::optional<NamedValues> atoms;
    Options options;
    if (!a.match(args, kwargs) || !a.get(0, atoms, to_optional_nuclide_map) || !get_options(a, 1, options)) {
        return nullptr;
    }
    if (!atoms) return raise(PyExc_ValueError, ATOMS_NEEDED);
    return construct(type, AmountKind::AtomCounts, *atoms, std::move(options));
}

// The static constructors: always a plain Material.
PyObject* static_constructor(const Signature& sig, AmountKind kind, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    Args<5> a(sig);
    NamedValues amounts;
    Options options;
    if (!a.match(args, nargs, kwnames) || !a.get(0, amounts, to_nuclide_map)) return nullptr;
    if (kind == AmountKind::AtomDensities) {
        if (!get_options(a, 2, options)) return nullptr;
        // Accepted only to refuse it: silently ignoring it would hide a contradiction.
        if (options.density) return raise(PyExc_TypeError, DENSITY_REFUSED);
    } else if (!get_options(a, 1, options)) {
        return nullptr;
    }
    return construct(g_type, kind, amounts, std::move(options));
}

#define VELMORA_STATIC_CONSTRUCTOR(fn, kind)                                               \
    PyObject* fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {  \
        return static_constructor(fn##_sig, AmountKind::kind, args, nargs, kwnames);        \
    }

VELMORA_STATIC_CONSTRUCTOR(from_atom_counts, AtomCounts)
VELMORA_STATIC_CONSTRUCTOR(from_atom_densities, AtomDensities)
VELMORA_STATIC_CONSTRUCTOR(from_masses, Masses)
VELMORA_STATIC_CONSTRUCTOR(from_mass_fractions, MassFractions)
VELMORA_STATIC_CONSTRUCTOR(from_specific_activities, SpecificActivities)

#undef VELMORA_STATIC_CONSTRUCTOR

// ---------------------------------------------------------------- properties

template <class T, class Convert>
PyObject* result_to_py(Result<T>&& result, Convert convert) {
    if (!result) return raise(result.error());
    return convert(*result);
}

PyObject* get_name(PyObject* self, void*) {
    SelfBorrow m(self);
    return to_py(m->name());
}

int set_name(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        raise(PyExc_AttributeError, "property has no deleter");
        return -1;
    }
    std::string name;
    if (!to_text(value, name)) return -1;
    Material* m = borrow_mut(self);
    if (m == nullptr) return -1;
    m->set_name(std::move(name));
    return 0;
}

PyObject* get_volume(PyObject* self, void*) {
    SelfBorrow m(self);
    return to_py(m->volume());
}

int set_volume(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        raise(PyExc_AttributeError, "property has no deleter");
        return -1;
    }
    std::optional<double> volume;
    if (!to_optional_number(value, volume)) return -1;
    Material* m = borrow_mut(self);
    if (m == nullptr) return -1;
    if (auto set = m->set_volume(volume); !set) {
        raise(set.error());
        return -1;
    }
    return 0;
}

PyObject* get_density(PyObject* self, void*) {
    SelfBorrow m(self);
    return result_to_py(m->mass_density(), [](double v) { return to_py(v); });
}

PyObject* get_mass(PyObject* self, void*) {
    SelfBorrow m(self);
    return result_to_py(m->mass(), [](double v) { return to_py(v); });
}

PyObject* get_atoms(PyObject* self, void*) {
    SelfBorrow m(self);
    return result_to_py(m->atoms(), [](const NuclideMap& map) { return nuclide_map_to_dict(map); });
}

PyObject* get_nuclides(PyObject* self, void*) {
    SelfBorrow m(self);
    const NuclideMap& amounts = m->amounts();
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(amounts.size())));
    if (!tuple) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& entry : amounts) {
        PyObject* item = to_py(entry.first);
        if (item == nullptr) return nullptr;
        PyTuple_SetItem(tuple.get(), i++, item);  // steals item
    }
    return tuple.release();
}

PyObject* get_decay_data(PyObject* self, void*) {
    SelfBorrow m(self);
    return wrap_decay_data(m->decay_data());
}

PyGetSetDef getset[] = {
    {"name", get_name, set_name, "The label carried through to results (empty when none was given).", nullptr},
    {"volume", get_volume, set_volume, "The volume in cm3, or None.", nullptr},
    {"density", get_density, nullptr, "The mass density in g/cm3, given or derived.", nullptr},
    {"mass", get_mass, nullptr, "The total mass in grams.", nullptr},
    {"atoms", get_atoms, nullptr, "The atom amount of each nuclide, in name order.", nullptr},
    {"nuclides", get_nuclides, nullptr, "The canonical names of the nuclides present, sorted.", nullptr},
    {"decay_data", get_decay_data, nullptr, "The decay data the material uses.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- methods

PyObject* activities(const Material& m, ActivityUnit unit, bool by_nuclide) {
    if (by_nuclide) {
        return result_to_py(m.activities(unit), [](const NuclideMap& map) { return nuclide_map_to_dict(map); });
    }
    return result_to_py(m.activity(unit), [](double v) { return to_py(v); });
}

bool to_unit(PyObject* obj, ActivityUnit& out) {
    std::string text;
    if (!to_text(obj, text)) return false;
    auto unit = parse_activity_unit(text);
    if (!unit) {
        raise(unit.error());
        return false;
    }
    out = *unit;
    return true;
}

constexpr const char* ACTIVITY_NAMES[] = {"units", "by_nuclide"};
constexpr const char* SPECIFIC_ACTIVITY_NAMES[] = {"by_nuclide"};
constexpr Signature activity_sig{"Material.activity", ACTIVITY_NAMES, 2, 0};
constexpr Signature specific_activity_sig{"Material.specific_activity", SPECIFIC_ACTIVITY_NAMES, 1, 0};

PyObject* activity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    SelfBorrow m(self);
    Args<2> a(activity_sig);
    ActivityUnit unit = ActivityUnit::BqPerG;
    bool by_nuclide = false;
    if (!a.match(args, nargs, kwnames) || !a.get(0, unit, to_unit) || !a.get(1, by_nuclide, to_flag)) {
        return nullptr;
    }
    return activities(*m, unit, by_nuclide);
}

PyObject* specific_activity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    SelfBorrow m(self);
    Args<1> a(specific_activity_sig);
    bool by_nuclide = false;
    if (!a.match(args, nargs, kwnames) || !a.get(0, by_nuclide, to_flag)) return nullptr;
    return activities(*m, ActivityUnit::BqPerG, by_nuclide);
}

PyObject* repr(PyObject* self) {
    SelfBorrow m(self);
    const std::string count = std::to_string(m->amounts().size()) + " nuclides)";
    if (m->name().empty()) return to_py("Material(" + count);
    return to_py("Material('" + m->name() + "', " + count);
}

PyMethodDef methods[] = {
    {"from_atom_counts", fastcall(from_atom_counts), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_atom_counts(atoms, *, density=None, volume=None, name=..., decay_data=None)\n--\n\n"
     "A material from the number of atoms of each nuclide."},
    {"from_atom_densities", fastcall(from_atom_densities), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_atom_densities(densities, *, volume=None, density=None, name=..., decay_data=None)\n--\n\n"
     "A material from atom densities in atoms per barn-cm. The mass density\n"
     "follows from them and the atomic masses, so density= is refused."},
    {"from_masses", fastcall(from_masses), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_masses(masses, *, density=None, volume=None, name=..., decay_data=None)\n--\n\n"
     "A material from the mass of each nuclide in grams."},
    {"from_mass_fractions", fastcall(from_mass_fractions), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_mass_fractions(fractions, *, density=None, volume=None, name=..., decay_data=None)\n--\n\n"
     "A material from mass fractions (or weight percent; they need not sum to one)."},
    {"from_specific_activities", fastcall(from_specific_activities), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_specific_activities(activities, *, density=None, volume=None, name=..., decay_data=None)\n--\n\n"
     "A material from measured specific activities in Bq/g."},
    {"activity", fastcall(activity), METH_FASTCALL | METH_KEYWORDS,
     "activity($self, units=\"Bq/g\", by_nuclide=False)\n--\n\n"
     "The total activity in `units` (one of ACTIVITY_UNITS), or with by_nuclide=True\n"
     "a dict of the activity of each nuclide in name order."},
    {"specific_activity", fastcall(specific_activity), METH_FASTCALL | METH_KEYWORDS,
     "specific_activity($self, by_nuclide=False)\n--\n\nThe activity in Bq/g: activity(\"Bq/g\", by_nuclide)."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(tp_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<PyMaterial>)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_doc, const_cast<char*>("Material(atoms=None, *, density=None, volume=None, name=..., decay_data=None)\n"
                                  "--\n\n"
                                  "A nuclide inventory: atom counts per nuclide, optionally with a mass\n"
                                  "density (g/cm3), a volume (cm3), a label and its own decay data. The\n"
                                  "static constructors build one from the other kinds of amount.")},
    {0, nullptr},
};

PyType_Spec type_spec = {
    "velmora._core.Material",
    sizeof(PyMaterial),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    slots,
};

}  // namespace

bool add_material(PyObject* module) {
    if (g_type == nullptr) {
        // Created once per process and kept: a second import reuses it.
        g_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
        if (g_type == nullptr) return false;
    }
    return PyModule_AddObjectRef(module, "Material", reinterpret_cast<PyObject*>(g_type)) == 0;
}

// ---------------------------------------------------------------- MaterialBorrow

MaterialBorrow::MaterialBorrow(MaterialBorrow&& other) noexcept
    : owner_(std::move(other.owner_)), material_(std::exchange(other.material_, nullptr)) {}

MaterialBorrow& MaterialBorrow::operator=(MaterialBorrow&& other) noexcept {
    if (this != &other) {
        if (owner_) --as_material(owner_.get())->borrows;
        owner_ = std::move(other.owner_);
        material_ = std::exchange(other.material_, nullptr);
    }
    return *this;
}

MaterialBorrow::~MaterialBorrow() {
    if (owner_) --as_material(owner_.get())->borrows;
}

bool to_material(PyObject* obj, MaterialBorrow& out) {
    if (g_type == nullptr || !PyObject_TypeCheck(obj, g_type)) {
        raise_not_instance(obj, "Material");
        return false;
    }
    PyMaterial* m = as_material(obj);
    MaterialBorrow borrow;
    borrow.owner_ = Ref::borrow(obj);
    borrow.material_ = &m->value;
    ++m->borrows;
    out = std::move(borrow);
    return true;
}

}  // namespace velmora::py
