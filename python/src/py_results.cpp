// Core values into Python objects, and the module's additions.
#include "py.hpp"

#include <cstring>

namespace velmora::py {

// ---------------------------------------------------------------- results

PyObject* to_py(double value) { return PyFloat_FromDouble(value); }

PyObject* to_py(std::string_view text) {
    // Core messages are UTF-8; never fail on a stray byte.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// An empty optional becomes None.
PyObject* to_py(const std::optional<double>& value) {
    if (!value) Py_RETURN_NONE;
    return PyFloat_FromDouble(*value);
}

PyObject* to_py_bool(bool value) { return PyBool_FromLong(value ? 1 : 0); }

// Builds {name: value} from parallel spans, so values must hold at least ids.size() entries. A
// repeated id keeps its last value; on any failure the partial dict is released and null returned
// with an error set.
PyObject* columns_to_dict(State& s, std::span<const NuclideId> ids, std::span<const double> values) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Ref key = Ref::steal(name_to_py(s, ids[i]));
        Ref item = Ref::steal(PyFloat_FromDouble(values[i]));
        if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* nuclide_map_to_dict(State& s, const NuclideMap& map) { return columns_to_dict(s, map.ids, map.values); }

// A tuple of name strs in the order of `ids`; on failure the partly filled tuple is released,
// which CPython allows with unset items.
PyObject* names_to_tuple(State& s, std::span<const NuclideId> ids) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(ids.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        PyObject* item = name_to_py(s, ids[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return tuple.release();
}

// Maps each parent's name to a tuple of the names map.at(i) gives for it, in index order.
PyObject* daughters_to_dict(State& s, const DaughterMap& map) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < map.size(); ++i) {
        Ref key = Ref::steal(name_to_py(s, map.parents[i]));
        Ref value = Ref::steal(names_to_tuple(s, map.at(i)));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* strings_to_tuple(std::span<const std::string> names) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* item = to_py(names[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return tuple.release();
}

PyObject* strings_to_list(std::span<const std::string> names) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* item = to_py(names[i]);
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
}

// Creates a heap type bound to `module` and adds it under the part after the last dot, so
// "velmora._core.Material" is added as Material. `out` keeps the creation's reference and the
// module takes its own.
bool add_type(PyObject* module, PyType_Spec& type_spec, PyTypeObject*& out) {
    out = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &type_spec, nullptr));
    if (out == nullptr) return false;
    const char* dot = std::strrchr(type_spec.name, '.');
    return PyModule_AddObjectRef(module, dot ? dot + 1 : type_spec.name, reinterpret_cast<PyObject*>(out)) == 0;
}

// `methods` ends at the entry whose ml_name is null. Each function is bound with the module as its
// self and wrapped in staticmethod, so it receives no instance when called through the class or an
// instance.
bool add_static_methods(PyObject* module, PyTypeObject* type, PyMethodDef* methods) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    Ref staticmethod = Ref::steal(import_attribute("builtins", "staticmethod"));
    if (!module_name || !staticmethod) return false;
    for (PyMethodDef* def = methods; def->ml_name != nullptr; ++def) {
        Ref function = Ref::steal(PyCFunction_NewEx(def, module, module_name.get()));
        Ref method =
            function ? Ref::steal(PyObject_CallFunctionObjArgs(staticmethod.get(), function.get(), nullptr)) : Ref();
        if (!method || PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), def->ml_name, method.get()) < 0)
            return false;
    }
    return true;
}

// Takes ownership of `value`; a null value means its creation failed, and false is returned with
// that error still set.
bool add(PyObject* module, const char* name, PyObject* value) {
    Ref owned = Ref::steal(value);
    return owned && PyModule_AddObjectRef(module, name, owned.get()) == 0;
}

}  // namespace velmora::py
