#include "py.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora::py {

// ---------------------------------------------------------------- errors

namespace {

Exceptions g_exceptions;

PyObject* new_exception(const char* name, const char* doc, PyObject* base) {
    return PyErr_NewExceptionWithDoc(name, doc, base, nullptr);
}

PyObject* text_object(std::string_view text) {
    // Core messages are UTF-8; never fail on a stray byte.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace

const Exceptions& exceptions() noexcept { return g_exceptions; }

bool create_exceptions() {
    if (g_exceptions.nuclide_name != nullptr) return true;
    Exceptions e;
    e.nuclide_name = new_exception("velmora._core.NuclideNameError",
                                   "Raised when a string cannot be read as a single nuclide.", PyExc_ValueError);
    if (e.nuclide_name == nullptr) return false;
    e.unknown_nuclide = new_exception("velmora._core.UnknownNuclideError",
                                      "Raised when a nuclide is absent from the decay data tables.\n\n"
                                      "The canonical nuclide name is available as the ``name`` attribute.",
                                      PyExc_KeyError);
    if (e.unknown_nuclide == nullptr) return false;
    e.insufficient_data =
        new_exception("velmora._core.InsufficientDataError",
                      "Raised when a quantity cannot be derived from what the material was given.", PyExc_ValueError);
    if (e.insufficient_data == nullptr) return false;
    e.ingrowth = new_exception(
        "velmora._core.IngrowthError",
        "Raised when the index climbs back above the threshold after clearing.\n\n"
        "An index that rises with cooling time means a daughter is growing in faster than its parent decays, so a "
        "material can meet the limits at one time and fail them later. Reporting only the first crossing would be "
        "actively misleading, so this is raised instead.",
        PyExc_ValueError);
    if (e.ingrowth == nullptr) return false;
    g_exceptions = e;  // kept for the life of the process
    return true;
}

PyObject* raise(PyObject* type, std::string_view message) {
    Ref text = Ref::steal(text_object(message));
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}

PyObject* raise(const Error& error) {
    switch (error.kind()) {
        case ErrorKind::NuclideName:
            return raise(g_exceptions.nuclide_name, error.message());
        case ErrorKind::UnknownNuclide: {
            Ref text = Ref::steal(text_object(error.message()));
            if (!text) return nullptr;
            Ref exc = Ref::steal(PyObject_CallFunctionObjArgs(g_exceptions.unknown_nuclide, text.get(), nullptr));
            if (!exc) return nullptr;
            Ref name = Ref::steal(text_object(error.name()));
            if (!name || PyObject_SetAttrString(exc.get(), "name", name.get()) < 0) PyErr_Clear();
            PyErr_SetObject(g_exceptions.unknown_nuclide, exc.get());
            return nullptr;
        }
        case ErrorKind::InsufficientData:
            return raise(g_exceptions.insufficient_data, error.message());
        case ErrorKind::UnknownLimitSet:
            return raise(PyExc_KeyError, error.message());
        case ErrorKind::Ingrowth:
            return raise(g_exceptions.ingrowth, error.message());
        case ErrorKind::Io:
            return raise(PyExc_OSError, error.message());
        case ErrorKind::Invalid:
            return raise(PyExc_ValueError, error.message());
        case ErrorKind::Internal:
            return raise(PyExc_RuntimeError, error.message());
    }
    return raise(PyExc_RuntimeError, error.message());
}

bool warn(std::string_view message) {
    // Through warnings.warn rather than PyErr_WarnEx, so that a message may
    // quote any text (PyErr_WarnEx stops at a NUL character).
    static PyObject* warn_function = nullptr;
    if (warn_function == nullptr) {
        Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
        if (!warnings) return false;
        warn_function = PyObject_GetAttrString(warnings.get(), "warn");  // kept for the process
        if (warn_function == nullptr) return false;
    }
    Ref text = Ref::steal(text_object(message));
    if (!text) return false;
    Ref level = Ref::steal(PyLong_FromLong(1));
    if (!level) return false;
    Ref result = Ref::steal(
        PyObject_CallFunctionObjArgs(warn_function, text.get(), PyExc_UserWarning, level.get(), nullptr));
    return static_cast<bool>(result);
}

void note_argument(const char* name) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        if (traceback != nullptr) PyException_SetTraceback(value, traceback);
        Ref note = Ref::steal(PyUnicode_FromFormat("while processing '%s'", name));
        Ref added = note ? Ref::steal(PyObject_CallMethod(value, "add_note", "O", note.get())) : Ref();
        if (!added) PyErr_Clear();  // the original exception matters more than its note
    }
    PyErr_Restore(type, value, traceback);
}

std::string type_name(PyObject* obj) {
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
    Py_ssize_t size = 0;
    const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return "object";
    }
    return std::string(text, static_cast<std::size_t>(size));
}

PyObject* raise_not_instance(PyObject* obj, const char* expected) {
    return raise(PyExc_TypeError, "'" + type_name(obj) + "' object is not an instance of '" + expected + "'");
}

// ---------------------------------------------------------------- arguments

namespace {

std::string quoted_list(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

std::string plural(std::size_t n, std::string_view word) {
    std::string out = std::to_string(n) + " " + std::string(word);
    if (n != 1) out += 's';
    return out;
}

bool type_error(const Signature& sig, const std::string& rest) {
    raise(PyExc_TypeError, std::string(sig.display) + "() " + rest);
    return false;
}

bool match_arguments(const Signature& sig, PyObject* const* positional, Py_ssize_t npositional,
                     const std::vector<std::pair<PyObject*, PyObject*>>& keywords, PyObject** out) {
    const std::size_t count = sig.names.size();
    const auto given = static_cast<std::size_t>(npositional);
    for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
    for (std::size_t i = 0; i < given && i < sig.positional; ++i) out[i] = positional[i];

    // Keywords first, as the interpreter checks them.
    for (const auto& [key, value] : keywords) {
        if (!PyUnicode_Check(key)) {
            raise(PyExc_TypeError, std::string(sig.display) + "() keywords must be strings");
            return false;
        }
        std::size_t found = count;
        for (std::size_t i = 0; i < count && found == count; ++i) {
            if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) == 0) found = i;
        }
        if (found == count) {
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(key, &size);
            if (text == nullptr) return false;
            return type_error(sig, "got an unexpected keyword argument '" +
                                       std::string(text, static_cast<std::size_t>(size)) + "'");
        }
        if (out[found] != nullptr) {
            return type_error(sig, std::string("got multiple values for argument '") + sig.names[found] + "'");
        }
        out[found] = value;
    }

    if (given > sig.positional) {
        std::size_t keyword_only_given = 0;
        for (std::size_t i = sig.positional; i < count; ++i) keyword_only_given += out[i] != nullptr;
        std::string takes;
        if (sig.required < sig.positional) {
            takes = "from " + std::to_string(sig.required) + " to " + std::to_string(sig.positional) +
                    " positional arguments";
        } else {
            takes = plural(sig.positional, "positional argument");
        }
        std::string but = std::to_string(given);
        if (keyword_only_given > 0) {
            but += given != 1 ? " positional arguments" : " positional argument";
            but += " (and " + plural(keyword_only_given, "keyword-only argument") + ")";
        }
        but += given == 1 && keyword_only_given == 0 ? " was given" : " were given";
        return type_error(sig, "takes " + takes + " but " + but);
    }

    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < sig.required; ++i) {
        if (out[i] == nullptr) missing.emplace_back(sig.names[i]);
    }
    if (!missing.empty()) {
        return type_error(sig, "missing " + plural(missing.size(), "required positional argument") + ": " +
                                   quoted_list(missing));
    }
    return true;
}

}  // namespace

bool match_fast(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    std::vector<std::pair<PyObject*, PyObject*>> keywords;
    if (kwnames != nullptr) {
        const Py_ssize_t n = PyTuple_Size(kwnames);
        keywords.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) keywords.emplace_back(PyTuple_GetItem(kwnames, i), args[nargs + i]);
    }
    return match_arguments(sig, args, nargs, keywords, out);
}

bool match_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
    const Py_ssize_t n = PyTuple_Size(args);
    std::vector<PyObject*> positional;
    positional.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) positional.push_back(PyTuple_GetItem(args, i));
    std::vector<std::pair<PyObject*, PyObject*>> keywords;
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) keywords.emplace_back(key, value);
    }
    return match_arguments(sig, positional.data(), n, keywords, out);
}

// ---------------------------------------------------------------- conversions

namespace {

bool is_numpy_bool(PyObject* obj) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
    Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    const std::string name = type_name(obj);
    return name == "bool_" || name == "bool";
}

bool utf8(PyObject* obj, std::string& out) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) return false;
    out.assign(text, static_cast<std::size_t>(size));
    return true;
}

// Reads the items of a dict, refusing one that changes while it is read
// (converting a value may run Python code).
template <class Visit>
bool read_dict(PyObject* obj, Visit visit) {
    if (!PyDict_Check(obj)) {
        raise_not_instance(obj, "dict");
        return false;
    }
    const Py_ssize_t size = PyDict_Size(obj);
    Py_ssize_t pos = 0;
    Py_ssize_t seen = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(obj, &pos, &key, &value)) {
        if (++seen > size) {
            raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
            return false;
        }
        Ref k = Ref::borrow(key);
        Ref v = Ref::borrow(value);
        if (!visit(k.get(), v.get())) return false;
        if (PyDict_Size(obj) != size) {
            raise(PyExc_RuntimeError, "dictionary changed size during iteration");
            return false;
        }
    }
    if (seen != size) {
        raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
        return false;
    }
    return true;
}

bool is_sequence(PyObject* obj) {
    if (PyList_Check(obj) || PyTuple_Check(obj)) return true;
    static PyObject* sequence_abc = nullptr;
    if (sequence_abc == nullptr) {
        Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
        if (!abc) return false;
        sequence_abc = PyObject_GetAttrString(abc.get(), "Sequence");  // kept for the process
        if (sequence_abc == nullptr) return false;
    }
    const int is = PyObject_IsInstance(obj, sequence_abc);
    return is == 1;
}

}  // namespace

bool to_flag(PyObject* obj, bool& out) {
    if (obj == Py_True || obj == Py_False) {
        out = obj == Py_True;
        return true;
    }
    if (is_numpy_bool(obj)) {
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) return false;
        out = truth == 1;
        return true;
    }
    raise_not_instance(obj, "bool");
    return false;
}

bool to_number(PyObject* obj, double& out) {
    if (PyBool_Check(obj)) {
        raise(PyExc_TypeError, "must be real number, not bool");
        return false;
    }
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

bool to_optional_number(PyObject* obj, std::optional<double>& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    double value = 0.0;
    if (!to_number(obj, value)) return false;
    out = value;
    return true;
}

bool to_text(PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "str");
        return false;
    }
    return utf8(obj, out);
}

bool to_optional_text(PyObject* obj, std::optional<std::string>& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    std::string text;
    if (!to_text(obj, text)) return false;
    out = std::move(text);
    return true;
}

bool to_name_text(PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "str");
        return false;
    }
    if (utf8(obj, out)) return true;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(obj, "utf-8", "backslashreplace"));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!bytes || PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

bool name_of(PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        raise(g_exceptions.nuclide_name, "nuclide name must be a string, got " + type_name(obj));
        return false;
    }
    return to_name_text(obj, out);
}

bool to_nuclide_map(PyObject* obj, NamedValues& out) {
    NamedValues map;
    const bool ok = read_dict(obj, [&](PyObject* key, PyObject* value) {
        std::string name;
        double number = 0.0;
        if (!to_name_text(key, name) || !to_number(value, number)) return false;
        map.insert_or_assign(std::move(name), number);
        return true;
    });
    if (ok) out = std::move(map);
    return ok;
}

bool to_optional_nuclide_map(PyObject* obj, std::optional<NamedValues>& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    NamedValues map;
    if (!to_nuclide_map(obj, map)) return false;
    out = std::move(map);
    return true;
}

bool to_overrides(PyObject* obj, NamedOptionalValues& out) {
    NamedOptionalValues map;
    const bool ok = read_dict(obj, [&](PyObject* key, PyObject* value) {
        std::string name;
        std::optional<double> number;
        if (!to_name_text(key, name) || !to_optional_number(value, number)) return false;
        map.insert_or_assign(std::move(name), number);
        return true;
    });
    if (ok) out = std::move(map);
    return ok;
}

bool to_name_list(PyObject* obj, std::vector<std::string>& out) {
    if (PyUnicode_Check(obj)) {
        raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return false;
    }
    if (!is_sequence(obj)) {
        if (!PyErr_Occurred()) raise_not_instance(obj, "Sequence");
        return false;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(obj));
    if (!iterator) return false;
    std::vector<std::string> names;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        std::string name;
        if (!to_name_text(item.get(), name)) return false;
        names.push_back(std::move(name));
    }
    if (PyErr_Occurred()) return false;
    out = std::move(names);
    return true;
}

bool to_optional_name_list(PyObject* obj, std::optional<std::vector<std::string>>& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    std::vector<std::string> names;
    if (!to_name_list(obj, names)) return false;
    out = std::move(names);
    return true;
}

bool to_daughter_map(PyObject* obj, DaughterMap& out) {
    DaughterMap map;
    const bool ok = read_dict(obj, [&](PyObject* key, PyObject* value) {
        std::string parent;
        std::vector<std::string> daughters;
        if (!to_name_text(key, parent) || !to_name_list(value, daughters)) return false;
        map.insert_or_assign(std::move(parent), std::move(daughters));
        return true;
    });
    if (ok) out = std::move(map);
    return ok;
}

bool to_path(PyObject* obj, Path& out) {
    Ref path = Ref::steal(PyOS_FSPath(obj));
    if (!path) return false;
    Path result;
    if (!to_name_text(path.get(), result.display)) return false;  // lone surrogates escaped
    Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(path.get()));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!encoded || PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return false;
    result.file_system.assign(data, static_cast<std::size_t>(size));
    out = std::move(result);
    return true;
}

namespace {

bool cannot_read(const Path& path, std::string_view reason) {
    raise(PyExc_OSError, "cannot read " + path.display + ": " + std::string(reason));
    return false;
}

}  // namespace

bool read_text_file(const Path& path, std::string& out) {
    if (path.file_system.find('\0') != std::string::npos) {
        // The operating system would stop at the NUL and open another file.
        return cannot_read(path, std::strerror(EINVAL));
    }
    errno = 0;
    std::FILE* file = std::fopen(path.file_system.c_str(), "rb");
    if (file == nullptr) return cannot_read(path, std::strerror(errno != 0 ? errno : EIO));
    std::string text;
    int error = 0;
    char buffer[1 << 16];
    for (;;) {
        errno = 0;
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, n);
        if (n < sizeof buffer) {
            if (std::ferror(file)) error = errno != 0 ? errno : EIO;  // EISDIR for a directory
            break;
        }
    }
    std::fclose(file);
    if (error != 0) return cannot_read(path, std::strerror(error));
    Ref decoded = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    if (!decoded) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return false;
        PyErr_Clear();
        return cannot_read(path, "stream did not contain valid UTF-8");
    }
    out = std::move(text);
    return true;
}

// ---------------------------------------------------------------- results

PyObject* to_py(double value) { return PyFloat_FromDouble(value); }

PyObject* to_py(std::string_view text) { return text_object(text); }

PyObject* to_py(const std::optional<double>& value) {
    if (!value) Py_RETURN_NONE;
    return PyFloat_FromDouble(*value);
}

PyObject* to_py_bool(bool value) { return PyBool_FromLong(value ? 1 : 0); }

namespace {

template <class Pairs>
PyObject* dict_of(const Pairs& pairs) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, value] : pairs) {
        Ref key = Ref::steal(text_object(name));
        Ref item = Ref::steal(to_py(value));
        if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

}  // namespace

PyObject* nuclide_map_to_dict(const NuclideMap& map) { return dict_of(map); }
PyObject* pairs_to_dict(std::span<const std::pair<std::string, double>> pairs) { return dict_of(pairs); }
PyObject* pairs_to_dict(std::span<const std::pair<std::string, std::string>> pairs) { return dict_of(pairs); }

PyObject* strings_to_tuple(std::span<const std::string> names) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* item = text_object(names[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return tuple.release();
}

PyObject* strings_to_list(std::span<const std::string> names) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* item = text_object(names[i]);
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
}

PyObject* daughters_to_dict(const DaughterMap& map) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [parent, daughters] : map) {
        Ref key = Ref::steal(text_object(parent));
        Ref value = Ref::steal(strings_to_tuple(daughters));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

bool add(PyObject* module, const char* name, PyObject* value) {
    Ref owned = Ref::steal(value);
    return owned && PyModule_AddObjectRef(module, name, owned.get()) == 0;
}

}  // namespace velmora::py
