// The entry point of velmora._core: one execution slot that fills the module
// in a fixed order.
#include "classes.hpp"
#include "py.hpp"

namespace velmora::py {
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

int exec_module(PyObject* module) {
    const Exceptions& e = exceptions();
    const bool ok =
        add(module, "__version__", PyUnicode_FromString("0.2.1")) && create_exceptions() &&
        PyModule_AddObjectRef(module, "NuclideNameError", e.nuclide_name) == 0 &&
        PyModule_AddObjectRef(module, "UnknownNuclideError", e.unknown_nuclide) == 0 &&
        PyModule_AddObjectRef(module, "InsufficientDataError", e.insufficient_data) == 0 &&
        PyModule_AddObjectRef(module, "IngrowthError", e.ingrowth) == 0 && add_nuclide_functions(module) &&
        add(module, "AVOGADRO", to_py(AVOGADRO)) &&
        add(module, "BECQUEREL_PER_CURIE", to_py(BECQUEREL_PER_CURIE)) && add_decay_data(module) &&
        add(module, "ACTIVITY_UNITS", text_tuple(ACTIVITY_UNIT_NAMES)) && add_material(module) &&
        add(module, "DYNAMIC_RULES", text_tuple(DYNAMIC_RULE_NAMES)) && add_limit_sets(module) &&
        add_limit_set_loader(module);
    return ok ? 0 : -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_core",  // m_name
    "",       // m_doc
    0,        // m_size: no per-module state
    nullptr,  // m_methods: every function is added by the execution slot
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace velmora::py

PyMODINIT_FUNC PyInit__core(void) { return PyModuleDef_Init(&velmora::py::module_def); }
