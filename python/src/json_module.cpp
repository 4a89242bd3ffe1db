// velmora._json: the reader of limit-set JSON files, in a module of its own.
//
// The JSON parser is a shared library that brings the C++ runtime with it, and
// loading the two would cost more than the rest of `import velmora`; only
// load_limit_sets needs them, so velmora._core imports this module on its
// first call instead. It returns each record's fields as plain Python
// values, which velmora._core validates into limit sets as its constructor
// does.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <stdexcept>
#include <string>

#include "velmora/limits.hpp"

namespace {

using velmora::NamedDaughters;
using velmora::NamedValues;

PyObject* text(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Each field as Python holds it, by its type in the raw record.
PyObject* to_py(const std::string& s) { return text(s); }
PyObject* to_py(double x) { return PyFloat_FromDouble(x); }
PyObject* to_py(const std::optional<double>& x) {
    if (!x) Py_RETURN_NONE;
    return PyFloat_FromDouble(*x);
}
PyObject* to_py(const std::optional<std::string>& s) {
    if (!s) Py_RETURN_NONE;
    return text(*s);
}
PyObject* to_py(const std::vector<std::string>& list) {
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(list.size()));
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < list.size(); ++i) {
        PyObject* item = text(list[i]);
        if (item == nullptr) {
            Py_DECREF(out);
            return nullptr;
        }
        PyList_SetItem(out, static_cast<Py_ssize_t>(i), item);
    }
    return out;
}
template <class Map>
PyObject* map_to_py(const Map& map) {
    PyObject* out = PyDict_New();
    if (out == nullptr) return nullptr;
    for (const auto& [key, value] : map) {
        PyObject* k = text(key);
        PyObject* v = k ? to_py(value) : nullptr;
        const bool ok = v != nullptr && PyDict_SetItem(out, k, v) == 0;
        Py_XDECREF(k);
        Py_XDECREF(v);
        if (!ok) {
            Py_DECREF(out);
            return nullptr;
        }
    }
    return out;
}
PyObject* to_py(const NamedValues& map) { return map_to_py(map); }
PyObject* to_py(const NamedDaughters& map) { return map_to_py(map); }

PyObject* record_to_py(const velmora::LimitSetData& data) {
    PyObject* fields[] = {
#define VELMORA_RECORD_FIELD(field, kind, required, init, py_default, doc) to_py(data.field),
        VELMORA_LIMIT_SET_FIELDS(VELMORA_RECORD_FIELD)
#undef VELMORA_RECORD_FIELD
    };
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(std::size(fields)));
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (tuple == nullptr || fields[i] == nullptr) {
            Py_XDECREF(fields[i]);
            continue;
        }
        PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), fields[i]);
    }
    for (PyObject* field : fields) {
        if (field == nullptr) {
            Py_XDECREF(tuple);
            return nullptr;
        }
    }
    return tuple;
}

PyObject* read_records(PyObject* arg) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(arg, &size);
    if (data == nullptr) return nullptr;
    auto records = velmora::detail::read_limit_set_records(std::string_view(data, static_cast<std::size_t>(size)));
    if (!records) {
        // A file that is not a valid limit-set file is invalid input, the
        // class velmora._core raises for it (which imports this module).
        PyObject* type = PyExc_RuntimeError;
        PyObject* invalid = nullptr;
        if (records.error().kind() != velmora::ErrorKind::Internal) {
            PyObject* core = PyImport_ImportModule("velmora._core");
            invalid = core != nullptr ? PyObject_GetAttrString(core, "InvalidInputError") : nullptr;
            Py_XDECREF(core);
            if (invalid == nullptr) return nullptr;
            type = invalid;
        }
        const std::string& message = records.error().message();
        PyObject* text_object = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
        if (text_object != nullptr) {
            PyErr_SetObject(type, text_object);
            Py_DECREF(text_object);
        }
        Py_XDECREF(invalid);
        return nullptr;
    }
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(records->size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < records->size(); ++i) {
        PyObject* record = record_to_py((*records)[i]);
        if (record == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), record);
    }
    return list;
}

// No C++ exception may reach the interpreter: a failed allocation is MemoryError.
PyObject* read_limit_set_records(PyObject*, PyObject* arg) noexcept {
    try {
        return read_records(arg);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return PyErr_NoMemory();
}

PyMethodDef functions[] = {
    {"read_limit_set_records", read_limit_set_records, METH_O,
     "read_limit_set_records(text, /)\n--\n\n"
     "The records of a limit-set JSON document, each a tuple of its fields\n"
     "in declared order, before validation. Raises ValueError for a document that\n"
     "is not a valid limit-set file."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_json", "The reader of limit-set JSON files behind velmora.load_limit_sets.", 0,
    functions,             slots,   nullptr,                                                                nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__json(void) { return PyModuleDef_Init(&module_definition); }
