// The entry point of velmora._core: one execution slot that fills the module
// in a fixed order, and the module's state.
#include "classes.hpp"
#include "py.hpp"

namespace velmora::py {

// decay_many.cpp: decay_many.
bool add_decay_many(PyObject* module, State& state);

namespace {

PyObject* text_tuple(std::span<const std::string_view> texts) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(texts.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PyObject* item = to_py(texts[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

bool add_version(PyObject* module, State&) { return add(module, "__version__", PyUnicode_FromString(VELMORA_VERSION)); }

bool add_exceptions(PyObject* module, State& state) { return create_exceptions(module, state); }

// The element symbols by proton number, hydrogen first: ELEMENTS[z - 1].
bool add_elements(PyObject* module, State&) {
    return add(module, "ELEMENTS", text_tuple(std::span(nuclide::ELEMENT_SYMBOLS).subspan(1)));
}

bool add_physical_constants(PyObject* module, State&) {
    return add(module, "AVOGADRO", to_py(AVOGADRO)) && add(module, "BECQUEREL_PER_CURIE", to_py(BECQUEREL_PER_CURIE)) &&
           add(module, "SECONDS_PER_YEAR", to_py(SECONDS_PER_YEAR));
}

bool add_activity_units(PyObject* module, State&) {
    return add(module, "ACTIVITY_UNITS", text_tuple(ACTIVITY_UNIT_NAMES));
}

bool add_dynamic_rules(PyObject* module, State&) {
    return add(module, "DYNAMIC_RULES", text_tuple(DYNAMIC_RULE_NAMES)) &&
           add(module, "LIMIT_SET_PURPOSES", text_tuple(LIMIT_SET_PURPOSES));
}

// The registration order.
constexpr Step STEPS[] = {
    add_version,
    add_exceptions,
    add_nuclide_functions,
    add_elements,
    add_physical_constants,
    add_decay_data,
    add_decay_chain,
    add_activity_units,
    add_material,
    add_dynamic_rules,
    add_limit_sets,
    add_clearance,
    add_classification,
    add_cooling,
    add_ingrowth,
    add_batch,
    add_decay_many,
    add_limit_set_loader,
};

int exec_module(PyObject* module) {
    State& state = state_of_module(module);
    for (const Step step : STEPS) {
        if (!step(module, state)) return -1;
    }
    return 0;
}

int traverse_module(PyObject* module, visitproc visit, void* arg) {
    return traverse_state(state_of_module(module), visit, arg);
}

int clear_module(PyObject* module) {
    clear_state(state_of_module(module));
    return 0;
}

void free_module(void* module) { clear_state(state_of_module(static_cast<PyObject*>(module))); }

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(guard<exec_module>)},
    {0, nullptr},
};

}  // namespace

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_core",        // m_name
    "",             // m_doc
    sizeof(State),  // m_size: zeroed by the interpreter, filled by the execution slot
    nullptr,        // m_methods: every function is added by the execution slot
    slots,
    traverse_module,
    clear_module,
    free_module,
};

}  // namespace velmora::py

PyMODINIT_FUNC PyInit__core(void) { return PyModuleDef_Init(&velmora::py::module_definition); }
