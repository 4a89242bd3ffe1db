// Core errors as Python exceptions: the exception classes, the raising of
// an Error, warnings and notes.
#include "py.hpp"

#include <new>
#include <string>

namespace velmora::py {

// ---------------------------------------------------------------- errors

PyObject* import_attribute(const char* module, const char* name) {
    // Returns a new reference to module.name, or null with the import or attribute error left set;
    // the module is imported only when this is called, so nothing is loaded until first use.
    Ref imported = Ref::steal(PyImport_ImportModule(module));
    return imported ? PyObject_GetAttrString(imported.get(), name) : nullptr;
}

// Calls repr_html of velmora._report._notebook with `self` and returns its result as a new
// reference, or null with an error set; the module is imported only on call.
PyObject* notebook_view(PyObject* self) {
    Ref render = Ref::steal(import_attribute("velmora._report._notebook", "repr_html"));
    return render ? PyObject_CallFunctionObjArgs(render.get(), self, nullptr) : nullptr;
}

// Calls module.function(first, second) and returns its result; both arguments must be non-null,
// because the null after them ends the argument list.
PyObject* call_package(const char* module, const char* function, PyObject* first, PyObject* second) {
    Ref callable = Ref::steal(import_attribute(module, function));
    return callable ? PyObject_CallFunctionObjArgs(callable.get(), first, second, nullptr) : nullptr;
}

// Creates Error and its subclasses, stores each in `s`, adds each to `module`, and then makes the
// name cache, so name_to_py can be used only after this returns true. On false an error is set and
// the slots filled so far keep their references.
bool create_exceptions(PyObject* module, State& s) {
    s.error = PyErr_NewExceptionWithDoc(
        "velmora._core.Error",
        "The base of every error velmora reports.\n\n"
        "Each subclass also keeps the built-in class it has always had (ValueError, KeyError or OSError), so "
        "``except velmora.Error`` catches them all and ``except ValueError`` still catches what it caught.",
        PyExc_Exception, nullptr);
    // PyModule_AddObjectRef adds its own reference, so s.error keeps the one the creation
    // returned.
    if (s.error == nullptr || PyModule_AddObjectRef(module, "Error", s.error) < 0) return false;
    // One subclass to create: the State member that receives it, its name in the module, its
    // qualified name, its docstring and the built-in class it also derives from.
    struct Declared {
        PyObject* State::*slot;
        const char* short_name;
        const char* name;
        const char* doc;
        PyObject* base;
    };
    const Declared exceptions[] = {
        {&State::nuclide_name_error, "NuclideNameError", "velmora._core.NuclideNameError",
         "Raised when a string cannot be read as a single nuclide.", PyExc_ValueError},
        {&State::unknown_nuclide_error, "UnknownNuclideError", "velmora._core.UnknownNuclideError",
         "Raised when a nuclide is absent from the decay data tables.\n\n"
         "The canonical nuclide name is available as the ``name`` attribute.",
         PyExc_KeyError},
        {&State::insufficient_data_error, "InsufficientDataError", "velmora._core.InsufficientDataError",
         "Raised when a quantity cannot be derived from what the material was given.", PyExc_ValueError},
        {&State::ingrowth_error, "IngrowthError", "velmora._core.IngrowthError",
         "Raised when the index climbs back above the threshold after clearing.\n\n"
         "An index that rises with cooling time means a daughter is growing in faster than its parent decays, so "
         "a material can meet the limits at one time and fail them later. Reporting only the first crossing would "
         "be actively misleading, so this is raised instead.",
         PyExc_ValueError},
        {&State::no_verdict_error, "NoVerdictError", "velmora._core.NoVerdictError",
         "Raised when a limit set has no limit (nor a catch-all) for any of a material's activity.\n\n"
         "Such a set judges nothing: its index of 0 says nothing about whether the material clears, so a "
         "time at which it clears cannot be given either.",
         PyExc_ValueError},
        {&State::unknown_limit_set_error, "UnknownLimitSetError", "velmora._core.UnknownLimitSetError",
         "Raised when no limit set is registered under a name.", PyExc_KeyError},
        {&State::unreadable_file_error, "UnreadableFileError", "velmora._core.UnreadableFileError",
         "Raised when a file named by the caller cannot be opened or read as UTF-8 text.", PyExc_OSError},
        {&State::invalid_input_error, "InvalidInputError", "velmora._core.InvalidInputError",
         "Raised for an invalid argument or inconsistent input that no other error describes.", PyExc_ValueError},
        {&State::out_of_range_error, "OutOfRangeError", "velmora._core.OutOfRangeError",
         "Raised when a mass, density, atom count or activity that follows from a material's amounts, density or "
         "volume is beyond the range of a double.",
         PyExc_ValueError},
    };
    for (const Declared& e : exceptions) {
        // Each subclass derives from Error and its built-in base, in that order;
        // UnknownNuclideError, for example, gets the bases (Error, KeyError).
        Ref bases = Ref::steal(PyTuple_Pack(2, s.error, e.base));
        PyObject* type = bases ? PyErr_NewExceptionWithDoc(e.name, e.doc, bases.get(), nullptr) : nullptr;
        if (type == nullptr) return false;
        // The slot owns the reference from creation; the module is given a second one below.
        s.*e.slot = type;
        if (PyModule_AddObjectRef(module, e.short_name, type) < 0) return false;
    }
    return create_name_cache(s);
}

// Sets `message` as the value of an exception of `type` and always returns null, so callers can
// write return raise(...). If the message cannot be made into a str, that failure's error is left
// set instead.
PyObject* raise(PyObject* type, std::string_view message) {
    Ref text = Ref::steal(to_py(message));
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}

namespace {

// The registered set whose name is closest to the one an UnknownLimitSet error
// quotes ("unknown limit set '{name}'. Available: ..."), as the command line
// finds it: difflib's close matches, ignoring case. Empty when none is close.
std::string close_set_name(const std::string& message) {
    // The asked name lies between the prefix's quote and "'. Available: "; for "unknown limit set
    // 'Foo'. Available: a, b" it is "Foo", compared as "foo".
    constexpr std::string_view start = "unknown limit set '";
    constexpr std::string_view end = "'. Available: ";
    const std::size_t stop = message.find(end);
    // Requiring stop to be at least the prefix length keeps the substr below valid when the end
    // marker starts inside the prefix.
    if (!message.starts_with(start) || stop == std::string::npos || stop < start.size()) return {};
    // Lowercases ASCII letters only, on a copy; every other byte is kept.
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    const std::string asked = lower(message.substr(start.size(), stop - start.size()));
    auto names = limit_sets(std::nullopt);
    if (!names || names->empty()) return {};
    Ref lowered = Ref::steal(PyList_New(0));
    Ref word = Ref::steal(to_py(asked));
    // A suggestion is optional, so each failure below clears its error and yields an empty result,
    // leaving no error set.
    Ref close = Ref::steal(import_attribute("difflib", "get_close_matches"));
    if (!lowered || !word || !close) {
        PyErr_Clear();
        return {};
    }
    for (const std::string& name : *names) {
        Ref item = Ref::steal(to_py(lower(name)));
        if (!item || PyList_Append(lowered.get(), item.get()) < 0) {
            PyErr_Clear();
            return {};
        }
    }
    // get_close_matches(word, lowered, n=1, cutoff=0.6): at most one match, with a similarity
    // ratio of at least 0.6.
    Ref found = Ref::steal(PyObject_CallFunction(close.get(), "OOid", word.get(), lowered.get(), 1, 0.6));
    Py_ssize_t size = 0;
    const char* text = found && PyList_Size(found.get()) > 0
                           ? PyUnicode_AsUTF8AndSize(PyList_GetItem(found.get(), 0), &size)
                           : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return {};
    }
    // The match is a lowered name; the loop maps it back to the first registered name with that
    // lowercase form, so the suggestion keeps the registered spelling.
    const std::string match(text, static_cast<std::size_t>(size));
    for (const std::string& name : *names)
        if (lower(name) == match) return name;
    return {};
}

// The name a NuclideName error quotes as typed, where it says the name cannot
// be read ("cannot read 'Co-61x' as a nuclide name", "'Co600' has mass number
// ...", "unknown element symbol 'Xx' in 'Xx60'"); empty otherwise.
std::string unreadable_name(const std::string& message) {
    // Returns the text after `start` up to the first `end` after it, or empty when the message
    // does not begin with `start` or lacks `end`.
    const auto between = [&](std::string_view start, std::string_view end) -> std::string {
        if (!message.starts_with(start)) return {};
        const std::size_t stop = message.find(end, start.size());
        return stop == std::string::npos ? std::string() : message.substr(start.size(), stop - start.size());
    };
    if (auto name = between("cannot read '", "' as a nuclide name"); !name.empty()) return name;
    // For "'Co600' has mass number ..." this yields Co600.
    if (auto name = between("'", "' has mass number "); !name.empty()) return name;
    if (message.starts_with("unknown element symbol '") && message.ends_with("'")) {
        const std::size_t open = message.rfind(" in '");
        // Takes what follows the last " in '" up to the final quote: in "unknown element symbol
        // 'Xx' in 'Xx60'", open + 5 is the first character of Xx60 and the length size - open - 6
        // leaves out the closing quote.
        if (open != std::string::npos) return message.substr(open + 5, message.size() - open - 6);
    }
    return {};
}

// The nuclide of the decay tables closest to `typed`, as the set names'
// suggestion is made: empty when none is close.
std::string close_nuclide_name(const std::string& typed) {
    // An empty name, as unreadable_name gives for a message it does not match, gets no suggestion.
    if (typed.empty()) return {};
    // The candidates are the ids of every row of the shared default decay data; without that data
    // there is no suggestion.
    auto data = DecayData::shared_default();
    if (!data) return {};
    const auto rows = (*data)->rows();
    std::vector<NuclideId> known;
    known.reserve(rows.size());
    for (const auto& row : rows) known.push_back(row.id);
    return nuclide::close_name(typed, known);
}

}  // namespace

// Turns a core Error into the matching Python exception and always returns null: each kind with a
// class in State uses it, Internal becomes RuntimeError and OutOfMemory a MemoryError.
PyObject* raise(const State& s, const Error& error) {
    switch (error.kind()) {
        case ErrorKind::NuclideName: {
            // A near miss of a known nuclide is pointed out in a note.
            const std::string close = close_nuclide_name(unreadable_name(error.message()));
            raise(s.nuclide_name_error, error.message());
            if (!close.empty()) note_exception("did you mean '" + close + "'?");
            return nullptr;
        }
        case ErrorKind::UnknownNuclide: {
            // The exception is built as an instance so that the nuclide's name can be set as its
            // name attribute before raising.
            Ref text = Ref::steal(to_py(error.message()));
            if (!text) return nullptr;
            Ref exc = Ref::steal(PyObject_CallFunctionObjArgs(s.unknown_nuclide_error, text.get(), nullptr));
            if (!exc) return nullptr;
            Ref name = Ref::steal(to_py(error.name()));
            // A failure to set name is cleared, so the exception is still raised, only without the
            // attribute.
            if (!name || PyObject_SetAttrString(exc.get(), "name", name.get()) < 0) PyErr_Clear();
            // Raising the instance itself keeps the name attribute set on it.
            PyErr_SetObject(s.unknown_nuclide_error, exc.get());
            const std::string close = close_nuclide_name(error.name());
            if (!close.empty()) note_exception("did you mean '" + close + "'?");
            return nullptr;
        }
        case ErrorKind::InsufficientData:
            return raise(s.insufficient_data_error, error.message());
        case ErrorKind::UnknownLimitSet: {
            // The message lists every name; a near miss is pointed out in a note.
            const std::string close = close_set_name(error.message());
            // The suggestion is computed before raising because close_set_name clears any error it
            // meets, which would discard an exception already set.
            raise(s.unknown_limit_set_error, error.message());
            if (!close.empty()) note_exception("did you mean '" + close + "'?");
            return nullptr;
        }
        case ErrorKind::Ingrowth:
            return raise(s.ingrowth_error, error.message());
        case ErrorKind::NoVerdict:
            return raise(s.no_verdict_error, error.message());
        case ErrorKind::Io:
            return raise(s.unreadable_file_error, error.message());
        case ErrorKind::Invalid:
            return raise(s.invalid_input_error, error.message());
        case ErrorKind::OutOfRange:
            return raise(s.out_of_range_error, error.message());
        case ErrorKind::Internal:
            return raise(PyExc_RuntimeError, error.message());
        case ErrorKind::OutOfMemory:
            return PyErr_NoMemory();
    }
    // Reached only for a kind value that no case names.
    return raise(PyExc_RuntimeError, error.message());
}

// Importing these with the module would double the time `import velmora` takes.
PyObject* cached(PyObject*& slot, const char* module, const char* name) {
    // Stores a new reference in `slot` on first success; after a failure the slot stays null with
    // an error set, so the next call tries the import again.
    if (slot == nullptr) slot = import_attribute(module, name);
    return slot;
}

// Issues `message` as a UserWarning with stacklevel 1; returns false with an error set when the
// call fails, which includes a warnings filter that turns the warning into an exception.
bool warn(const State& s, std::string_view message) {
    // Through warnings.warn rather than PyErr_WarnEx, so that a message may
    // quote any text (PyErr_WarnEx stops at a NUL character).
    PyObject* warn_function = cached(s.warn, "warnings", "warn");
    if (warn_function == nullptr) return false;
    Ref text = Ref::steal(to_py(message));
    if (!text) return false;
    Ref level = Ref::steal(PyLong_FromLong(1));
    if (!level) return false;
    Ref result =
        Ref::steal(PyObject_CallFunctionObjArgs(warn_function, text.get(), PyExc_UserWarning, level.get(), nullptr));
    return static_cast<bool>(result);
}

void note_exception(std::string_view text) {
    // Calls add_note(text) on the exception value edit_raised passes; the result of add_note is
    // discarded at once.
    edit_raised([&](PyObject* value) {
        Ref note = Ref::steal(to_py(text));
        if (note) Ref::steal(PyObject_CallMethod(value, "add_note", "O", note.get()));
    });
}

// For the name "density" the note reads: while processing 'density'.
void note_argument(const char* name) { note_exception("while processing '" + std::string(name) + "'"); }

// Falls back to "object", with the error cleared, when the type's name cannot be read, so a
// message built from it can still be raised.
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
    // For an int and "Material" the message is: 'int' object is not an instance of 'Material'.
    return raise(PyExc_TypeError, "'" + type_name(obj) + "' object is not an instance of '" + expected + "'");
}

}  // namespace velmora::py
