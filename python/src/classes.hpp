// What each file of the module adds to it, and what the files share of each
// other's classes. The module entry calls the add_* functions in its
// registration order.
#pragma once

#include "py.hpp"
#include "velmora/decay.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"

namespace velmora::py {

// nuclide_functions.cpp: parse, normalise, parse_regulatory, element,
// mass_number, metastable_state, atomic_number, is_valid.
bool add_nuclide_functions(PyObject* module);

// decay_data.cpp: class DecayData; default_decay_data, half_life,
// decay_constant, atomic_mass, is_radioactive, alpha_fraction.
bool add_decay_data(PyObject* module);
PyObject* wrap_decay_data(DecayDataPtr data);
// A DecayData instance (subclasses included); None gives a null pointer.
bool to_optional_decay_data(PyObject* obj, DecayDataPtr& out);

// material.cpp: class Material.
bool add_material(PyObject* module);

// A shared borrow of a Python Material's core value, held for one call: the
// instance cannot be changed through its setters meanwhile.
class MaterialBorrow {
public:
    MaterialBorrow() = default;
    MaterialBorrow(MaterialBorrow&& other) noexcept;
    MaterialBorrow& operator=(MaterialBorrow&& other) noexcept;
    MaterialBorrow(const MaterialBorrow&) = delete;
    MaterialBorrow& operator=(const MaterialBorrow&) = delete;
    ~MaterialBorrow();

    const Material& operator*() const noexcept { return *material_; }
    const Material* operator->() const noexcept { return material_; }

private:
    friend bool to_material(PyObject* obj, MaterialBorrow& out);
    Ref owner_;
    const Material* material_ = nullptr;
};
// A Material instance (subclasses included), borrowed shared.
bool to_material(PyObject* obj, MaterialBorrow& out);

// limit_set.cpp: class LimitSet; limit_sets, get_limit_set, register_limit_set.
bool add_limit_sets(PyObject* module);
// load_limit_sets, registered after everything else.
bool add_limit_set_loader(PyObject* module);
PyObject* wrap_limit_set(LimitSetPtr set);
// A LimitSet instance (subclasses included).
bool to_limit_set(PyObject* obj, LimitSetPtr& out);
// A registered name or a LimitSet: the shared core set.
bool resolve_set(PyObject* obj, LimitSetPtr& out);

}  // namespace velmora::py
