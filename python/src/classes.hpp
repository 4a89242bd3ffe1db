// What each file of the module adds to it, and what the files share of each
// other's classes. The module entry runs the add_* steps in its registration
// order.
#pragma once

#include "py.hpp"
#include "velmora/chain.hpp"
#include "velmora/decay.hpp"
#include "velmora/index.hpp"
#include "velmora/ingrowth.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"

namespace velmora::py {

// The module's definition (module.cpp), by which its classes are recognised.
extern PyModuleDef module_definition;

// A step of the module's execution: adds some of its attributes.
using Step = bool (*)(PyObject* module, State& state);

// nuclide.cpp: parse, normalise, parse_regulatory, element,
// mass_number, metastable_state, atomic_number, is_valid.
bool add_nuclide_functions(PyObject* module, State& state);

// decay.cpp: class DecayData; default_decay_data, half_life,
// decay_constant, atomic_mass, is_radioactive, alpha_fraction.
bool add_decay_data(PyObject* module, State& state);
PyObject* wrap_decay_data(State& state, DecayDataPtr data);

// chain.cpp: class DecayChain; default_decay_chain.
bool add_decay_chain(PyObject* module, State& state);
PyObject* wrap_decay_chain(State& state, DecayChainPtr chain);
// A `chain` argument: a DecayChain (subclasses included), or None, read as null.
bool convert(const State& state, PyObject* obj, DecayChainPtr& out);

// material.cpp: class Material.
bool add_material(PyObject* module, State& state);
// A new Material instance holding `material`.
PyObject* wrap_material(State& state, Material&& material);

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
    friend bool convert(const State& state, PyObject* obj, MaterialBorrow& out);
    Ref owner_;
    const Material* material_ = nullptr;
};

// limits.cpp: class LimitSet; limit_sets, get_limit_set, register_limit_set.
bool add_limit_sets(PyObject* module, State& state);
// load_limit_sets, registered after everything else.
bool add_limit_set_loader(PyObject* module, State& state);
PyObject* wrap_limit_set(State& state, LimitSetPtr set);
// A LimitSet instance (subclasses included).
bool to_limit_set(const State& state, PyObject* obj, LimitSetPtr& out);
// A `limit_set` argument: a LimitSet (its shared core set) or the name of a
// registered one, looked up by `resolve` once every argument is converted.
struct LimitSetArgument {
    LimitSetPtr set;
    std::string name;       // as messages show it: lone surrogates written as \\uXXXX escapes
    bool has_surrogates = false;  // then no registered name (always UTF-8) can be it
};
bool convert(const State& state, PyObject* obj, LimitSetArgument& out);
// The set of the argument, or KeyError for a name no set is registered under.
bool resolve(const State& state, LimitSetArgument& argument, LimitSetPtr& out);

// index.cpp: EQUILIBRIUM_TOLERANCE; class ClearanceResult; clearance_index,
// clearance_indices, clearable_routes.
bool add_clearance(PyObject* module, State& state);
PyObject* wrap_clearance_result(State& state, ClearanceResult&& result);

// classify.cpp: the four UK constants; classes UKWasteCategory and
// NRCClassification; nrc_waste_class, nrc_classification, uk_waste_category, alpha_activity, beta_gamma_activity.
bool add_classification(PyObject* module, State& state);

// cooling.cpp: index_series, time_to_clear.
bool add_cooling(PyObject* module, State& state);

// ingrowth.cpp: cooling_series, clearance_time, clearance_times.
bool add_ingrowth(PyObject* module, State& state);
// Makes `material` ready to decay through `chain` (the embedded one when
// null), warning once of every disagreement between its decay data and the
// chain; false with an exception set on failure.
bool prepare_decay(const State& state, const Material& material, const DecayChainPtr& chain,
                   std::optional<MaterialDecay>& out);

// batch.cpp: assess_many.
bool add_batch(PyObject* module, State& state);

}  // namespace velmora::py
