/*
 * Connects the velmora._core module to the C++ core: per-interpreter module state with its
 * exception classes, a cache of interned name strings, the argument matcher every function uses,
 * conversions of Python objects into core values, and conversions of results back into Python
 * objects. A call matches its arguments with match_fast or match_tuple, converts each with a
 * convert overload or to_seconds, runs core code, and turns any Error into a Python exception with
 * raise(State, Error), adding a "did you mean" note when a close name exists. create_exceptions
 * must run before raise(State, Error) or name_to_py is used, because it fills the exception slots
 * and allocates the NameCache; clear_state releases both. Some objects, such as warnings.warn and
 * collections.abc.Sequence, are imported on first use and kept in State slots that traverse_state
 * visits.
 */
#include "py.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "classes.hpp"

namespace velmora::py {

// ---------------------------------------------------------------- module state

// The str objects of canonical names by identity, made once per interpreter:
// an open-addressing table that owns one reference to each.
class NameCache {
public:
    // Deleting the cache, as clear_state does, drops every str reference the table holds.
    ~NameCache() { clear(); }

    // A new reference to the str of `id`.
    PyObject* get(NuclideId id) {
        // The table grows before probing, so after an insert it is at most half full and the probe
        // loop below always reaches an empty slot; the first call on an empty table (0 slots)
        // grows it to 256.
        if (2 * (count_ + 1) > slots_.size()) grow();
        // Sizes start at 256 and only double, so they are powers of two and masking works as a
        // modulo.
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash(id) & mask;
        // Linear probing: entries are removed only by clear, so reaching an empty slot means the
        // id is not in the table.
        for (; slots_[i].str != nullptr; i = (i + 1) & mask) {
            if (slots_[i].id == id) {
                Py_INCREF(slots_[i].str);
                return slots_[i].str;
            }
        }
        std::string text;
        id.append_name(text);
        PyObject* str = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        // If the str cannot be made, null is returned with the exception set, and the slot stays
        // empty.
        if (str == nullptr) return nullptr;
        // Interning makes equal names share one object, which makes dict lookups with these keys
        // cheap.
        PyUnicode_InternInPlace(&str);
        slots_[i] = {id, str};
        ++count_;
        // The table keeps the reference from creation and the caller gets this second one.
        Py_INCREF(str);
        return str;
    }

    void clear() noexcept {
        for (Slot& slot : slots_) Py_CLEAR(slot.str);
        slots_.clear();
        count_ = 0;
    }

private:
    struct Slot {
        NuclideId id;
        PyObject* str = nullptr;
    };
    // The id is multiplied and its low 12 bits dropped before the caller masks the result down to
    // the table size.
    static std::size_t hash(NuclideId id) noexcept { return (id.value() * 0x9E3779B1u) >> 12; }

    // Every entry is placed again, because its slot depends on the mask and the mask changes with
    // the size.
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 256 : 2 * old.size(), Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.str == nullptr) continue;
            std::size_t i = hash(slot.id) & mask;
            while (slots_[i].str != nullptr) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Valid only for a module created from module_definition, whose state is a State.
State& state_of_module(PyObject* module) noexcept { return *static_cast<State*>(PyModule_GetState(module)); }

// Valid only for a type created against this module, as add_type does with
// PyType_FromModuleAndSpec.
State& state_of_type(PyTypeObject* type) noexcept { return *static_cast<State*>(PyType_GetModuleState(type)); }

// Returns null with a TypeError set when no class in the type's MRO belongs to this module.
State* find_state(PyTypeObject* type) {
    // One of the module's own classes names its module directly; a Python
    // subclass does not, so its bases are searched for the class that does.
    if (PyObject* module = PyType_GetModule(type)) {
        if (PyModule_GetDef(module) == &module_definition) return &state_of_module(module);
    }
    // PyType_GetModule raises TypeError for a type without a module, so that error is dropped
    // before the MRO is searched.
    PyErr_Clear();
    // __mro__ starts with the type itself, so a failure above on the same type is tried again here
    // in the loop.
    Ref mro = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__mro__"));
    if (!mro) return nullptr;
    const Py_ssize_t n = PyTuple_Size(mro.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* base = PyTuple_GetItem(mro.get(), i);
        if (!PyType_Check(base)) continue;
        if (PyObject* module = PyType_GetModule(reinterpret_cast<PyTypeObject*>(base))) {
            if (PyModule_GetDef(module) == &module_definition) return &state_of_module(module);
        }
        PyErr_Clear();
    }
    raise(PyExc_TypeError, "not a class of velmora._core");
    return nullptr;
}

// Cyclic-GC traversal: any PyObject slot added to State must be listed here and in clear_state, or
// a cycle through it goes unseen and its reference is never released.
int traverse_state(State& s, visitproc visit, void* arg) {
    Py_VISIT(s.error);
    Py_VISIT(s.nuclide_name_error);
    Py_VISIT(s.unknown_nuclide_error);
    Py_VISIT(s.insufficient_data_error);
    Py_VISIT(s.ingrowth_error);
    Py_VISIT(s.no_verdict_error);
    Py_VISIT(s.unknown_limit_set_error);
    Py_VISIT(s.unreadable_file_error);
    Py_VISIT(s.invalid_input_error);
    Py_VISIT(s.out_of_range_error);
    Py_VISIT(s.decay_data_type);
    Py_VISIT(s.decay_chain_type);
    Py_VISIT(s.material_type);
    Py_VISIT(s.limit_set_type);
    Py_VISIT(s.clearance_result_type);
    Py_VISIT(s.uk_waste_category_type);
    Py_VISIT(s.nrc_classification_type);
    Py_VISIT(s.warn);
    Py_VISIT(s.sequence);
    Py_VISIT(s.read_limit_set_records);
    Py_VISIT(s.numpy_empty);
    Py_VISIT(s.clearance_times_class);
    Py_VISIT(s.clearance_results_class);
    Py_VISIT(s.cooling_series_class);
    Py_VISIT(s.index_series_class);
    Py_VISIT(s.many_assessments_class);
    return 0;
}

void clear_state(State& s) {
    Py_CLEAR(s.error);
    Py_CLEAR(s.nuclide_name_error);
    Py_CLEAR(s.unknown_nuclide_error);
    Py_CLEAR(s.insufficient_data_error);
    Py_CLEAR(s.ingrowth_error);
    Py_CLEAR(s.no_verdict_error);
    Py_CLEAR(s.unknown_limit_set_error);
    Py_CLEAR(s.unreadable_file_error);
    Py_CLEAR(s.invalid_input_error);
    Py_CLEAR(s.out_of_range_error);
    Py_CLEAR(s.decay_data_type);
    Py_CLEAR(s.decay_chain_type);
    Py_CLEAR(s.material_type);
    Py_CLEAR(s.limit_set_type);
    Py_CLEAR(s.clearance_result_type);
    Py_CLEAR(s.uk_waste_category_type);
    Py_CLEAR(s.nrc_classification_type);
    Py_CLEAR(s.warn);
    Py_CLEAR(s.sequence);
    Py_CLEAR(s.read_limit_set_records);
    Py_CLEAR(s.numpy_empty);
    Py_CLEAR(s.clearance_times_class);
    Py_CLEAR(s.clearance_results_class);
    Py_CLEAR(s.cooling_series_class);
    Py_CLEAR(s.index_series_class);
    Py_CLEAR(s.many_assessments_class);
    // The name cache is no Python object, so it is not visited; deleting it here releases the
    // interned strs, and exchange makes a second clear do nothing.
    delete std::exchange(s.names, nullptr);
}

// ---------------------------------------------------------------- errors

namespace {

// "replace" puts U+FFFD in place of each undecodable byte, so an error message can always be
// built.
PyObject* text_object(std::string_view text) {
    // Core messages are UTF-8; never fail on a stray byte.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Imports `module` and returns a new reference to its attribute `name`.
PyObject* import_attribute(const char* module, const char* name) {
    Ref imported = Ref::steal(PyImport_ImportModule(module));
    return imported ? PyObject_GetAttrString(imported.get(), name) : nullptr;
}

}  // namespace

// The renderer is imported on each call; after the first import, Python returns the module already
// loaded, so the cost is only paid once.
PyObject* notebook_view(PyObject* self) {
    Ref render = Ref::steal(import_attribute("velmora._report._notebook", "repr_html"));
    return render ? PyObject_CallFunctionObjArgs(render.get(), self, nullptr) : nullptr;
}

// Calls module.function(first, second) and returns its new reference, or null with the exception
// set.
PyObject* call_package(const char* module, const char* function, PyObject* first, PyObject* second) {
    Ref callable = Ref::steal(import_attribute(module, function));
    return callable ? PyObject_CallFunctionObjArgs(callable.get(), first, second, nullptr) : nullptr;
}

// Error is made first because every class below uses it as a base. Each State slot keeps the
// reference from PyErr_NewExceptionWithDoc, while the module gets its own through
// PyModule_AddObjectRef. On failure it returns false with an exception set, and the slots filled
// so far are left for clear_state to release.
bool create_exceptions(PyObject* module, State& s) {
    s.error = PyErr_NewExceptionWithDoc(
        "velmora._core.Error",
        "The base of every error velmora reports.\n\n"
        "Each subclass also keeps the built-in class it has always had (ValueError, KeyError or OSError), so "
        "``except velmora.Error`` catches them all and ``except ValueError`` still catches what it caught.",
        PyExc_Exception, nullptr);
    if (s.error == nullptr || PyModule_AddObjectRef(module, "Error", s.error) < 0) return false;
    // The pointer-to-member slot lets one loop fill a different State field for each declared
    // class.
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
        // Two bases, Error and the built-in class, so `except velmora.Error` and, say, `except
        // ValueError` both catch the same instance.
        Ref bases = Ref::steal(PyTuple_Pack(2, s.error, e.base));
        PyObject* type = bases ? PyErr_NewExceptionWithDoc(e.name, e.doc, bases.get(), nullptr) : nullptr;
        if (type == nullptr) return false;
        s.*e.slot = type;
        if (PyModule_AddObjectRef(module, e.short_name, type) < 0) return false;
    }
    // The name cache is allocated last, with nothrow, so that running out of memory becomes a
    // MemoryError rather than a C++ exception.
    s.names = new (std::nothrow) NameCache();
    if (s.names == nullptr) PyErr_NoMemory();
    return s.names != nullptr;
}

// Always returns nullptr, so callers can write `return raise(...)`; if the message cannot be
// turned into a str, that decoding error is left set instead.
PyObject* raise(PyObject* type, std::string_view message) {
    Ref text = Ref::steal(text_object(message));
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}

namespace {

// The registered set whose name is closest to the one an UnknownLimitSet error
// quotes ("unknown limit set '{name}'. Available: ..."), as the command line
// finds it: difflib's close matches, ignoring case. Empty when none is close.
std::string close_set_name(const std::string& message) {
    constexpr std::string_view start = "unknown limit set '";
    constexpr std::string_view end = "'. Available: ";
    const std::size_t stop = message.find(end);
    // The stop < start.size() test stops the subtraction below from wrapping when the end marker
    // appears inside the opening text.
    if (!message.starts_with(start) || stop == std::string::npos || stop < start.size()) return {};
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    // "unknown limit set 'Iaea'. Available: ..." gives "iaea".
    const std::string asked = lower(message.substr(start.size(), stop - start.size()));
    // The registered names are asked for again instead of being parsed out of the message's list.
    auto names = limit_sets(std::nullopt);
    if (!names || names->empty()) return {};
    Ref lowered = Ref::steal(PyList_New(0));
    Ref word = Ref::steal(text_object(asked));
    Ref close = Ref::steal(import_attribute("difflib", "get_close_matches"));
    // Each failure here only means there is no suggestion, so the error is cleared to leave
    // nothing set before the real exception is raised.
    if (!lowered || !word || !close) {
        PyErr_Clear();
        return {};
    }
    for (const std::string& name : *names) {
        Ref item = Ref::steal(text_object(lower(name)));
        if (!item || PyList_Append(lowered.get(), item.get()) < 0) {
            PyErr_Clear();
            return {};
        }
    }
    // "OOid" passes n=1 and cutoff 0.6 to get_close_matches, so at most one name scoring 0.6 or
    // more comes back.
    Ref found = Ref::steal(PyObject_CallFunction(close.get(), "OOid", word.get(), lowered.get(), 1, 0.6));
    Py_ssize_t size = 0;
    const char* text = found && PyList_Size(found.get()) > 0
                           ? PyUnicode_AsUTF8AndSize(PyList_GetItem(found.get(), 0), &size)
                           : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return {};
    }
    const std::string match(text, static_cast<std::size_t>(size));
    // The lowercased match is mapped back to the registered spelling; the first name whose
    // lowercase form matches wins.
    for (const std::string& name : *names)
        if (lower(name) == match) return name;
    return {};
}

// The name a NuclideName error quotes as typed, where it says the name cannot
// be read ("cannot read 'Co-61x' as a nuclide name", "'Co600' has mass number
// ...", "unknown element symbol 'Xx' in 'Xx60'"); empty otherwise.
std::string unreadable_name(const std::string& message) {
    const auto between = [&](std::string_view start, std::string_view end) -> std::string {
        if (!message.starts_with(start)) return {};
        // The end is searched only after the opening text, so the quote that opens the message is
        // never taken as the end.
        const std::size_t stop = message.find(end, start.size());
        return stop == std::string::npos ? std::string() : message.substr(start.size(), stop - start.size());
    };
    if (auto name = between("cannot read '", "' as a nuclide name"); !name.empty()) return name;
    // "'Co600' has mass number ..." gives "Co600".
    if (auto name = between("'", "' has mass number "); !name.empty()) return name;
    if (message.starts_with("unknown element symbol '") && message.ends_with("'")) {
        const std::size_t open = message.rfind(" in '");
        // For "unknown element symbol 'Xx' in 'Xx60'", open is the index of " in '"; adding 5
        // skips those five characters, and the length leaves out them and the closing quote,
        // giving "Xx60".
        if (open != std::string::npos) return message.substr(open + 5, message.size() - open - 6);
    }
    return {};
}

// The nuclide of the decay tables closest to `typed`, as the set names'
// suggestion is made: empty when none is close.
std::string close_nuclide_name(const std::string& typed) {
    if (typed.empty()) return {};
    // If the default decay data cannot be had, there is simply no suggestion; no exception is
    // raised here.
    auto data = DecayData::shared_default();
    if (!data) return {};
    const auto rows = (*data)->rows();
    std::vector<NuclideId> known;
    known.reserve(rows.size());
    for (const auto& row : rows) known.push_back(row.id);
    // Every nuclide id in the default tables' rows is a candidate.
    return nuclide::close_name(typed, known);
}

}  // namespace

// Maps each ErrorKind to its class in State and always returns nullptr; Internal and OutOfMemory
// use built-in exceptions, not subclasses of Error.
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
            // The instance is built by hand so that its name attribute can be set before it is
            // raised.
            Ref text = Ref::steal(text_object(error.message()));
            if (!text) return nullptr;
            Ref exc = Ref::steal(PyObject_CallFunctionObjArgs(s.unknown_nuclide_error, text.get(), nullptr));
            if (!exc) return nullptr;
            Ref name = Ref::steal(text_object(error.name()));
            // If setting name fails, the error is cleared so the KeyError subclass is still
            // raised, only without the attribute.
            if (!name || PyObject_SetAttrString(exc.get(), "name", name.get()) < 0) PyErr_Clear();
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
    // Reached only for a kind outside the enumerators listed above.
    return raise(PyExc_RuntimeError, error.message());
}

// Importing these with the module would double the time `import velmora` takes.
PyObject* cached(PyObject*& slot, const char* module, const char* name) {
    // The result lives in a State slot, so each interpreter imports once; a failed import leaves
    // the slot null with the exception set, and the next call tries again.
    if (slot == nullptr) slot = import_attribute(module, name);
    return slot;
}

bool warn(const State& s, std::string_view message) {
    // Through warnings.warn rather than PyErr_WarnEx, so that a message may
    // quote any text (PyErr_WarnEx stops at a NUL character).
    PyObject* warn_function = cached(s.warn, "warnings", "warn");
    if (warn_function == nullptr) return false;
    Ref text = Ref::steal(text_object(message));
    if (!text) return false;
    // Passed as warn's stacklevel, with UserWarning as its category.
    Ref level = Ref::steal(PyLong_FromLong(1));
    if (!level) return false;
    Ref result =
        Ref::steal(PyObject_CallFunctionObjArgs(warn_function, text.get(), PyExc_UserWarning, level.get(), nullptr));
    // False when warn raised, for instance when a warnings filter turns the warning into an error.
    return static_cast<bool>(result);
}

void note_exception(std::string_view text) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalising turns the pending value into an exception instance, the only kind of object that
    // has add_note.
    PyErr_NormalizeException(&type, &value, &traceback);
    // With no exception pending, nothing is noted and an empty error state is restored.
    if (value != nullptr) {
        // Fetch hands the traceback back separately; attaching it keeps it on the instance as well
        // as in the restored error state.
        if (traceback != nullptr) PyException_SetTraceback(value, traceback);
        Ref note = Ref::steal(text_object(text));
        Ref added = note ? Ref::steal(PyObject_CallMethod(value, "add_note", "O", note.get())) : Ref();
        if (!added) PyErr_Clear();  // the original exception matters more than its note
    }
    PyErr_Restore(type, value, traceback);
}

// For example the note "while processing 'amounts'".
void note_argument(const char* name) { note_exception("while processing '" + std::string(name) + "'"); }

// Falls back to "object" with the error cleared, so building an error message never fails on the
// type's name.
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

// For example "'int' object is not an instance of 'str'".
PyObject* raise_not_instance(PyObject* obj, const char* expected) {
    return raise(PyExc_TypeError, "'" + type_name(obj) + "' object is not an instance of '" + expected + "'");
}

// ---------------------------------------------------------------- arguments

namespace {

// ["a", "b"] gives "'a' and 'b'", and ["a", "b", "c"] gives "'a', 'b', and 'c'".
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

// plural(1, "argument") gives "1 argument" and plural(2, "argument") gives "2 arguments".
std::string plural(std::size_t n, std::string_view word) {
    std::string out = std::to_string(n) + " " + std::string(word);
    if (n != 1) out += 's';
    return out;
}

bool type_error(const Signature& sig, const std::string& rest) {
    raise(PyExc_TypeError, std::string(sig.display) + "() " + rest);
    return false;
}

// out must have room for sig.names.size() borrowed pointers; a parameter that is not given stays
// null. Positional arguments beyond sig.positional are not stored and are reported further down as
// too many.
bool match_arguments(const Signature& sig, PyObject* const* positional, Py_ssize_t npositional, PyObject* const* keys,
                     PyObject* const* values, Py_ssize_t nkeywords, PyObject** out) {
    const std::size_t count = sig.names.size();
    const auto given = static_cast<std::size_t>(npositional);
    for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
    for (std::size_t i = 0; i < given && i < sig.positional; ++i) out[i] = positional[i];

    // Keywords first, as the interpreter checks them.
    for (Py_ssize_t k = 0; k < nkeywords; ++k) {
        PyObject* key = keys[k];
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
        // The slot is already filled by a positional argument or an earlier keyword, as in
        // f('Co60', name='Co60').
        if (out[found] != nullptr) {
            return type_error(sig, std::string("got multiple values for argument '") + sig.names[found] + "'");
        }
        out[found] = values[k];
    }

    // With required 1, positional 2, given 3 and one keyword-only argument given, this says "takes
    // from 1 to 2 positional arguments but 3 positional arguments (and 1 keyword-only argument)
    // were given".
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
    // Only the first sig.required parameters must be present; the others stay null for the reader
    // to treat as unset.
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

// Vectorcall layout: the keyword values follow the positionals at args + nargs, and their names
// are in the kwnames tuple.
bool match_fast(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    if (kwnames == nullptr) return match_arguments(sig, args, nargs, nullptr, nullptr, 0, out);
    const Py_ssize_t n = PyTuple_Size(kwnames);
    // The names are copied into a contiguous array, on the stack for up to Args::MAX + 8 keywords,
    // and in a heap vector beyond that; any extra keyword still fails as unexpected or duplicated.
    std::array<PyObject*, Args::MAX + 8> keys{};
    if (n > static_cast<Py_ssize_t>(keys.size())) {
        std::vector<PyObject*> many(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) many[static_cast<std::size_t>(i)] = PyTuple_GetItem(kwnames, i);
        return match_arguments(sig, args, nargs, many.data(), args + nargs, n, out);
    }
    for (Py_ssize_t i = 0; i < n; ++i) keys[static_cast<std::size_t>(i)] = PyTuple_GetItem(kwnames, i);
    return match_arguments(sig, args, nargs, keys.data(), args + nargs, n, out);
}

std::size_t Args::find(std::string_view name) const {
    for (std::size_t i = 0; i < sig_.names.size(); ++i)
        if (name == sig_.names[i]) return i;
    // The name comes from the module's own code rather than from the caller, so an unknown one is
    // a SystemError and not a TypeError.
    raise(PyExc_SystemError, std::string(sig_.display) + " has no parameter '" + std::string(name) + "'");
    return NONE;
}

std::size_t Args::position(std::string_view name) const {
    const std::size_t i = find(name);
    // Bit i of read_ records that parameter i was read, for check_reads.
    if (i != NONE) read_ |= std::uint32_t{1} << i;
    return i;
}

bool Args::checking_reads() noexcept {
    // The environment variable is read once, on the first call; setting it later in the same
    // process has no effect.
    static const bool checking = std::getenv("VELMORA_CHECK_ARGUMENTS") != nullptr;
    return checking;
}

void Args::check_reads() const noexcept {
    // A failed call may stop before reading the rest; only a success is judged.
    if (PyErr_Occurred() != nullptr) return;
    for (std::size_t i = 0; i < sig_.names.size(); ++i) {
        if ((read_ >> i & 1u) == 0) {
            // The interpreter then reports a result returned with an exception
            // set, with this as its cause.
            PyErr_Format(PyExc_SystemError, "%s() declares parameter '%s' but never reads it", sig_.display,
                         sig_.names[i]);
            // Only the first parameter that was never read is reported.
            return;
        }
    }
}

bool get_options(const Args& a, AssessOptions& out) {
    // Stops at the first option that fails, leaving the later fields of out unchanged.
    return a.get("metal", out.metal) && a.get("apply_default_limit", out.apply_default_limit) &&
           a.get("exclude_daughters", out.exclude_daughters);
}

// For the classic call form of an args tuple and a kwargs dict; the collected pointers are
// borrowed and stay valid while the tuple and the dict are alive.
bool match_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
    const Py_ssize_t n = PyTuple_Size(args);
    std::vector<PyObject*> positional;
    positional.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) positional.push_back(PyTuple_GetItem(args, i));
    std::vector<PyObject*> keys, values;
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // Keyword order is the dict's iteration order.
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            keys.push_back(key);
            values.push_back(value);
        }
    }
    return match_arguments(sig, positional.data(), n, keys.data(), values.data(),
                           static_cast<Py_ssize_t>(keys.size()), out);
}

// ---------------------------------------------------------------- conversions

namespace {

// Recognised by the type's __module__ and name, so numpy never has to be imported; a type whose
// __module__ cannot be read counts as no numpy bool.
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

// Fails, with UnicodeEncodeError set, on a str with lone surrogates; to_name_text handles that
// case.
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
        // More items than the dict held at the start means its keys were replaced during
        // iteration.
        if (++seen > size) {
            raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
            return false;
        }
        // Borrowing gives the visitor owned references, so key and value survive even if the
        // visitor's Python code removes them from the dict.
        Ref k = Ref::borrow(key);
        Ref v = Ref::borrow(value);
        if (!visit(k, v.get())) return false;
        // Checked after each visit, because converting a value, for example through __float__, can
        // change the dict.
        if (PyDict_Size(obj) != size) {
            raise(PyExc_RuntimeError, "dictionary changed size during iteration");
            return false;
        }
    }
    // Fewer items than at the start also means the dict changed.
    if (seen != size) {
        raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
        return false;
    }
    return true;
}

bool is_sequence(const State& s, PyObject* obj) {
    if (PyList_Check(obj) || PyTuple_Check(obj)) return true;
    PyObject* sequence = cached(s.sequence, "collections.abc", "Sequence");
    // PyObject_IsInstance returns -1 with an exception set, which to_name_list checks for before
    // raising its own error.
    return sequence != nullptr && PyObject_IsInstance(obj, sequence) == 1;
}

bool to_number(PyObject* obj, double& out) {
    // bool is refused even though it is an int subclass, so True is never read as 1.0.
    if (PyBool_Check(obj)) {
        raise(PyExc_TypeError, "must be real number, not bool");
        return false;
    }
    const double value = PyFloat_AsDouble(obj);
    // -1.0 is also a real value, so only the pending error shows that the conversion failed.
    if (value == -1.0 && PyErr_Occurred()) return false;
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

bool to_name_list(const State& s, PyObject* obj, std::vector<std::string>& out) {
    if (PyUnicode_Check(obj)) {
        // Iterating a str would give its characters, so a single name is refused outright.
        raise(PyExc_TypeError, "expected a sequence of names, not a single str");
        return false;
    }
    if (!is_sequence(s, obj)) {
        if (!PyErr_Occurred()) raise_not_instance(obj, "Sequence");
        return false;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(obj));
    if (!iterator) return false;
    std::vector<std::string> names;
    // PyIter_Next returns null both at the end and on an error; the check after the loop tells the
    // two apart.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        std::string name;
        if (!to_name_text(item.get(), name)) return false;
        names.push_back(std::move(name));
    }
    if (PyErr_Occurred()) return false;
    // out is assigned only once every item has been read, so a failure leaves it unchanged.
    out = std::move(names);
    return true;
}

// None for an absent value, else the conversion of T.
template <class T>
bool convert_optional(const State& s, PyObject* obj, std::optional<T>& out) {
    // None clears out; any other value must convert as T does.
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    T value{};
    if (!convert(s, obj, value)) return false;
    out = std::move(value);
    return true;
}

}  // namespace

bool convert(const State&, PyObject* obj, bool& out) {
    // Only the two bool singletons and numpy bools are accepted; ints such as 0 and 1 are refused.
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

bool convert(const State&, PyObject* obj, double& out) { return to_number(obj, out); }

// hardware_concurrency may return 0 when the count is unknown, which max turns into 1.
unsigned Threads::every_core() noexcept { return std::max(1u, std::thread::hardware_concurrency()); }

bool convert(const State& s, PyObject* obj, Threads& out) {
    if (obj == Py_None) {
        out.count = Threads::every_core();
        return true;
    }
    // PyNumber_Index accepts ints and objects with __index__, but refuses floats.
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) return false;
    const long value = PyLong_AsLong(index.get());
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < 1) {
        raise(s.invalid_input_error, "threads must be at least 1, got " + std::to_string(value));
        return false;
    }
    // Values are capped at 1024, so threads=5000 gives 1024.
    out.count = static_cast<unsigned>(std::min<long>(value, 1024));
    return true;
}
namespace {

// The units a time argument's text may name, with their seconds.
struct TimeUnit {
    std::string_view name;
    double seconds;
};
// Units are compared case-sensitively, so '30 D' or '1 Y' is rejected.
constexpr TimeUnit TIME_UNITS[] = {{"s", 1.0},
                                   {"min", SECONDS_PER_MINUTE},
                                   {"h", SECONDS_PER_HOUR},
                                   {"d", SECONDS_PER_DAY},
                                   {"y", SECONDS_PER_YEAR}};
constexpr std::string_view TIME_FORMS =
    "a number of seconds or a str of a number and a unit of time such as '100 y' or '30 d' "
    "(s, min, h, d or y; a year of 365.25 days)";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A decimal number as written, "12", "-0.5", "1.5e3": digits, a point, an
// exponent and signs, read whole. No "inf", "nan" or "0x1p3".
bool decimal_number(std::string_view text, double& out) {
    // The character filter rejects every letter except e and E, so "inf", "nan" and hexadecimal
    // forms fail before from_chars is reached.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return false;
    // from_chars does not accept a leading '+', so it is removed first.
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // The whole text must be consumed: "1.2.3" stops after "1.2" and is refused.
    return error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

// " 30 d " is trimmed to "30 d", split into number "30" and unit "d", and gives 30 *
// SECONDS_PER_DAY. A number that is not a str is taken as seconds; neither path checks the sign or
// finiteness of the value.
bool to_seconds(const State& s, PyObject* obj, std::string_view argument, double& out) {
    if (PyUnicode_Check(obj)) {
        std::string text;
        if (!utf8(obj, text)) return false;
        std::string_view view = text;
        while (!view.empty() && is_blank(view.front())) view.remove_prefix(1);
        while (!view.empty() && is_blank(view.back())) view.remove_suffix(1);
        std::size_t split = view.size();
        while (split > 0 && is_letter(view[split - 1])) --split;
        const std::string_view unit = view.substr(split);
        std::string_view number = view.substr(0, split);
        while (!number.empty() && is_blank(number.back())) number.remove_suffix(1);
        double value = 0.0;
        // The repr is taken up front, so that every message below quotes the argument exactly as
        // Python shows it.
        Ref shown = Ref::steal(PyObject_Repr(obj));
        std::string quoted;
        if (!shown || !utf8(shown.get(), quoted)) return false;
        // Text with no number before its unit, such as "abc" or "y", fails here before the unit is
        // looked at.
        if (!decimal_number(number, value)) {
            raise(s.invalid_input_error,
                  std::string(argument) + " must be " + std::string(TIME_FORMS) + ", got " + quoted);
            return false;
        }
        if (unit.empty()) {
            // A number written as a str: the form is wrong, not the value.
            raise(PyExc_TypeError, std::string(argument) + " is given as " + quoted +
                                             ", a str without a unit: give a number of seconds as a number, or "
                                             "add a unit of time (s, min, h, d or y) such as '100 y'");
            return false;
        }
        for (const TimeUnit& known : TIME_UNITS) {
            if (unit == known.name) {
                out = value * known.seconds;
                return true;
            }
        }
        raise(s.invalid_input_error, std::string(argument) + " has the unit '" + std::string(unit) + "' in " + quoted +
                                         ", which is no unit of time here: write a number and one of s, min, h, d "
                                         "or y (a year of 365.25 days), such as '100 y'");
        return false;
    }
    // A bool or a non-number raises TypeError before any conversion is tried.
    if (PyBool_Check(obj) || !PyNumber_Check(obj)) {
        raise(PyExc_TypeError,
              std::string(argument) + " must be " + std::string(TIME_FORMS) + ", not '" + type_name(obj) + "'");
        return false;
    }
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) {
        // A TypeError from the conversion, as for a complex number, is rewritten with the same
        // message; any other error, such as OverflowError for a huge int, is passed on as it is.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        PyErr_Clear();
        raise(PyExc_TypeError,
              std::string(argument) + " must be " + std::string(TIME_FORMS) + ", not '" + type_name(obj) + "'");
        return false;
    }
    out = value;
    return true;
}

bool convert(const State& s, PyObject* obj, std::optional<double>& out) { return convert_optional(s, obj, out); }
bool convert(const State&, PyObject* obj, std::string& out) { return to_text(obj, out); }
bool convert(const State& s, PyObject* obj, std::optional<std::string>& out) { return convert_optional(s, obj, out); }

bool convert(const State&, PyObject* obj, NamedValues& out) {
    NamedValues map;
    // Keys go through to_name_text, so lone surrogates are escaped rather than raising; a later
    // key whose text matches an earlier one's replaces it.
    const bool ok = read_dict(obj, [&](const Ref& key, PyObject* value) {
        std::string name;
        double number = 0.0;
        if (!to_name_text(key.get(), name) || !to_number(value, number)) return false;
        map.insert_or_assign(std::move(name), number);
        return true;
    });
    // out changes only if every item was read.
    if (ok) out = std::move(map);
    return ok;
}

bool convert(const State& s, PyObject* obj, std::optional<NamedValues>& out) { return convert_optional(s, obj, out); }

bool convert(const State& s, PyObject* obj, NamedOptionalValues& out) {
    NamedOptionalValues map;
    const bool ok = read_dict(obj, [&](const Ref& key, PyObject* value) {
        std::string name;
        std::optional<double> number;
        // A None value is kept as an empty optional, not left out of the map.
        if (!to_name_text(key.get(), name) || !convert(s, value, number)) return false;
        map.insert_or_assign(std::move(name), number);
        return true;
    });
    if (ok) out = std::move(map);
    return ok;
}

bool convert(const State& s, PyObject* obj, std::vector<std::string>& out) { return to_name_list(s, obj, out); }
bool convert(const State& s, PyObject* obj, std::optional<std::vector<std::string>>& out) {
    return convert_optional(s, obj, out);
}

bool convert(const State& s, PyObject* obj, NamedDaughters& out) {
    NamedDaughters map;
    const bool ok = read_dict(obj, [&](const Ref& key, PyObject* value) {
        std::string parent;
        std::vector<std::string> daughters;
        // Each value must be a sequence of names, converted as to_name_list does, so a single str
        // is refused there too.
        if (!to_name_text(key.get(), parent) || !to_name_list(s, value, daughters)) return false;
        map.insert_or_assign(std::move(parent), std::move(daughters));
        return true;
    });
    if (ok) out = std::move(map);
    return ok;
}

bool parse_unit(const State& s, const std::string& text, ActivityUnit& out) {
    auto unit = parse_activity_unit(text);
    if (!unit) {
        raise(s, unit.error());
        return false;
    }
    out = *unit;
    return true;
}

bool to_amount_kind(PyObject* obj, AmountKind& out) {
    std::string text;
    if (!to_name_text(obj, text)) return false;
    // The index in AMOUNT_KIND_NAMES becomes the enum value, so the order of the names must follow
    // the AmountKind enumerators.
    for (std::size_t k = 0; k < AMOUNT_KIND_NAMES.size(); ++k) {
        if (AMOUNT_KIND_NAMES[k] == text) {
            out = static_cast<AmountKind>(k);
            return true;
        }
    }
    std::string expected;
    for (const std::string_view name : AMOUNT_KIND_NAMES) expected += (expected.empty() ? "" : ", ") + std::string(name);
    // The message lists every accepted name, separated by ", ".
    raise(PyExc_ValueError, "unknown kind '" + text + "', expected one of " + expected);
    return false;
}

bool to_nuclide_id(const State& s, PyObject* obj, NuclideId& out) {
    std::string name;
    if (!to_name_text(obj, name)) return false;
    // The text is normalised to an id, and any failure is raised through the module's error
    // mapping.
    auto id = nuclide::normalise_id(name);
    if (!id) {
        raise(s, id.error());
        return false;
    }
    out = *id;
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

bool name_of(const State& s, PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        // A non-str name raises NuclideNameError, a ValueError subclass, naming the type it got.
        raise(s.nuclide_name_error, "nuclide name must be a string, got " + type_name(obj));
        return false;
    }
    return to_name_text(obj, out);
}

bool read_amounts(PyObject* obj, AmountsArgument& out) {
    AmountsArgument amounts;
    // Sizes are reserved only for a dict; read_dict raises for anything else.
    const Py_ssize_t size = PyDict_Check(obj) ? PyDict_Size(obj) : 0;
    amounts.keys_.reserve(static_cast<std::size_t>(size));
    amounts.entries_.reserve(static_cast<std::size_t>(size));
    std::vector<std::size_t> escaped_at;
    const bool ok = read_dict(obj, [&](const Ref& key, PyObject* value) {
        double number = 0.0;
        if (!PyUnicode_Check(key.get())) {
            raise_not_instance(key.get(), "str");
            return false;
        }
        Py_ssize_t length = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key.get(), &length);
        std::string_view name;
        if (text != nullptr) {
            name = std::string_view(text, static_cast<std::size_t>(length));
        } else {
            std::string escaped;
            if (!to_name_text(key.get(), escaped)) return false;
            // escaped_at records which entry has an escaped name; its view stays empty until the
            // loop ends.
            escaped_at.push_back(amounts.entries_.size());
            amounts.escaped_.push_back(std::move(escaped));
        }
        if (!to_number(value, number)) return false;
        // keys_ holds each key str, so the views into their UTF-8 buffers stay valid as long as
        // amounts does.
        amounts.keys_.push_back(Ref::borrow(key.get()));
        amounts.entries_.push_back({name, number});
        return true;
    });
    if (!ok) return false;
    // Views into escaped_ are made only now, because push_back may reallocate escaped_ during the
    // loop and move the short strings it stores.
    for (std::size_t k = 0; k < escaped_at.size(); ++k) amounts.entries_[escaped_at[k]].name = amounts.escaped_[k];
    out = std::move(amounts);
    return true;
}

bool to_path(PyObject* obj, Path& out) {
    // os.fspath accepts str, bytes and path-like objects, but a bytes result is then refused by
    // to_name_text as not a str.
    Ref path = Ref::steal(PyOS_FSPath(obj));
    if (!path) return false;
    Path result;
    if (!to_name_text(path.get(), result.display)) return false;  // lone surrogates escaped
    // The filesystem encoding gives the bytes that are passed to open, while display keeps a
    // readable form for messages.
    Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(path.get()));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!encoded || PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return false;
    result.file_system.assign(data, static_cast<std::size_t>(size));
    out = std::move(result);
    return true;
}

namespace {

// Raises "cannot read <display>: <reason>" and returns false.
bool cannot_read(const State& s, const Path& path, std::string_view reason) {
    raise(s.unreadable_file_error, "cannot read " + path.display + ": " + std::string(reason));
    return false;
}

}  // namespace

namespace {

// A blocking system call made without the interpreter lock, so that a file
// on a slow disk, or a FIFO whose writer is a Python thread, does not stop
// every other thread. Returns the call's result and leaves its errno.
template <class Call>
auto without_lock(Call&& call) {
    PyThreadState* saved = PyEval_SaveThread();
    const auto result = call();
    // errno is saved because taking the interpreter lock back may change it.
    const int error = errno;
    PyEval_RestoreThread(saved);
    errno = error;
    return result;
}

}  // namespace

bool read_text_file(const State& s, const Path& path, std::string& out) {
    if (path.file_system.find('\0') != std::string::npos) {
        // The operating system would stop at the NUL and open another file.
        return cannot_read(s, path, std::strerror(EINVAL));
    }
    // The open and each read run without the interpreter lock. A call a
    // signal interrupts is retried once the signal's Python handler has run
    // (with the lock held), as Python's own file reading does; a handler that
    // raises stops it.
    const char* name = path.file_system.c_str();
    int fd = -1;
    for (;;) {
        fd = without_lock([name] { return ::open(name, O_RDONLY | O_CLOEXEC); });
        if (fd >= 0) break;
        if (errno != EINTR) return cannot_read(s, path, std::strerror(errno));
        if (PyErr_CheckSignals() < 0) return false;
    }
    std::string text;
    int error = 0;
    // The file is read in 64 KiB chunks until read returns 0.
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        char* into = buffer.data();
        const std::size_t size = buffer.size();
        const ssize_t n = without_lock([fd, into, size] { return ::read(fd, into, size); });
        if (n > 0) {
            text.append(into, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno == EINTR) {
            if (PyErr_CheckSignals() < 0) {
                ::close(fd);
                return false;
            }
        } else {
            error = errno;  // EISDIR for a directory
            break;
        }
    }
    ::close(fd);
    if (error != 0) return cannot_read(s, path, std::strerror(error));
    // Decoding only checks that the text is valid UTF-8: the str is thrown away and the raw bytes
    // are what out receives.
    Ref decoded = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    if (!decoded) {
        // Only invalid UTF-8 becomes UnreadableFileError; other failures, such as running out of
        // memory, are passed on as they are.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return false;
        PyErr_Clear();
        return cannot_read(s, path, "stream did not contain valid UTF-8");
    }
    out = std::move(text);
    return true;
}

// ---------------------------------------------------------------- results

PyObject* to_py(double value) { return PyFloat_FromDouble(value); }

// Undecodable bytes are replaced rather than raising, as text_object does for every message.
PyObject* to_py(std::string_view text) { return text_object(text); }

PyObject* to_py(const std::optional<double>& value) {
    if (!value) Py_RETURN_NONE;
    return PyFloat_FromDouble(*value);
}

PyObject* to_py_bool(bool value) { return PyBool_FromLong(value ? 1 : 0); }

// Returns a new reference to the interned name from the cache, or null with the exception set.
PyObject* name_to_py(State& s, NuclideId id) { return s.names->get(id); }

// values must have at least ids.size() entries; a repeated id keeps its last value, and on failure
// the partly built dict is released.
PyObject* columns_to_dict(State& s, std::span<const NuclideId> ids, std::span<const double> values) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Ref key = Ref::steal(s.names->get(ids[i]));
        Ref item = Ref::steal(PyFloat_FromDouble(values[i]));
        if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* nuclide_map_to_dict(State& s, const NuclideMap& map) { return columns_to_dict(s, map.ids, map.values); }

PyObject* names_to_tuple(State& s, std::span<const NuclideId> ids) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(ids.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        PyObject* item = s.names->get(ids[i]);
        if (item == nullptr) return nullptr;
        // PyTuple_SetItem steals the reference; slots not yet filled stay null, which the tuple's
        // deallocation accepts if a later name fails.
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return tuple.release();
}

PyObject* daughters_to_dict(State& s, const DaughterMap& map) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < map.size(); ++i) {
        Ref key = Ref::steal(s.names->get(map.parents[i]));
        Ref value = Ref::steal(names_to_tuple(s, map.at(i)));
        // Each value is the tuple of that parent's daughter names.
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* strings_to_tuple(std::span<const std::string> names) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each str is built with UTF-8 replacement, so a stray byte never makes this fail.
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

bool add_type(PyObject* module, PyType_Spec& type_spec, PyTypeObject*& out) {
    // The type is bound to the module, which lets state_of_type and find_state reach the module's
    // State from it.
    out = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &type_spec, nullptr));
    if (out == nullptr) return false;
    const char* dot = std::strrchr(type_spec.name, '.');
    // Only the text after the last dot becomes the attribute name: "velmora._core.Material" is
    // added as "Material".
    return PyModule_AddObjectRef(module, dot ? dot + 1 : type_spec.name, reinterpret_cast<PyObject*>(out)) == 0;
}

bool add_static_methods(PyObject* module, PyTypeObject* type, PyMethodDef* methods) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    Ref staticmethod = Ref::steal(import_attribute("builtins", "staticmethod"));
    if (!module_name || !staticmethod) return false;
    for (PyMethodDef* def = methods; def->ml_name != nullptr; ++def) {
        // Each function gets the module as its self and the module's name as its __module__; the
        // loop stops at the entry whose ml_name is null.
        Ref function = Ref::steal(PyCFunction_NewEx(def, module, module_name.get()));
        Ref method =
            function ? Ref::steal(PyObject_CallFunctionObjArgs(staticmethod.get(), function.get(), nullptr)) : Ref();
        if (!method || PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), def->ml_name, method.get()) < 0)
            return false;
    }
    return true;
}

bool add(PyObject* module, const char* name, PyObject* value) {
    // Takes ownership of value, so a null from a failed creation ends here as false with its
    // exception still set.
    Ref owned = Ref::steal(value);
    return owned && PyModule_AddObjectRef(module, name, owned.get()) == 0;
}

}  // namespace velmora::py
