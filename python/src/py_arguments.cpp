// Arguments matched by name against the signature in each docstring.
#include "py.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace velmora::py {

// ---------------------------------------------------------------- arguments

namespace {

// Matches a Python call's positional and keyword arguments to the slots of a Signature. It fills
// an out array with borrowed object pointers, and when the arguments don't fit it raises TypeError
// in the interpreter's own wording. match_fast serves vectorcall calls and match_tuple serves
// tuple-and-dict calls; both gather keys and values into arrays for match_arguments. Args finds
// parameters by name, and position records each parameter read in a bitmask. When
// VELMORA_CHECK_ARGUMENTS is set, check_reads scans that bitmask after a successful call.
std::string quoted_list(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names read 'a' and 'b'; three or more are joined by commas with ', and ' before the
        // last, as 'a', 'b', and 'c'.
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

// Always returns false, so a failing check can return its result directly.
bool type_error(const Signature& sig, const std::string& rest) {
    raise(PyExc_TypeError, std::string(sig.display) + "() " + rest);
    return false;
}

// out needs sig.names.size() slots and ends with nullptr in each parameter that was not given.
// Positionals past sig.positional are never stored, but they are still counted in the too-many
// error below.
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
        // A keyword naming a slot that is already filled, by a positional or by an earlier
        // keyword, is a duplicate.
        if (out[found] != nullptr) {
            return type_error(sig, std::string("got multiple values for argument '") + sig.names[found] + "'");
        }
        out[found] = values[k];
    }

    // Checked after the keywords, so unknown or duplicate keywords are reported first. Example:
    // with positional 2, required 1, three positionals and one keyword-only given, the message is
    // 'takes from 1 to 2 positional arguments but 3 positional arguments (and 1 keyword-only
    // argument) were given'.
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
        // Singular only for one positional and no keyword-only arguments.
        but += given == 1 && keyword_only_given == 0 ? " was given" : " were given";
        return type_error(sig, "takes " + takes + " but " + but);
    }

    std::vector<std::string_view> missing;
    // The first sig.required slots are the required ones; with 'a' and 'b' both absent this
    // reports 'missing 2 required positional arguments: 'a' and 'b''.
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

// Under vectorcall the keyword values follow the nargs positionals in args, in kwnames order, so
// args + nargs is the values array. Keys go in a stack array of Args::MAX + 8 slots, or in a heap
// vector when more keywords are passed.
bool match_fast(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    if (kwnames == nullptr) return match_arguments(sig, args, nargs, nullptr, nullptr, 0, out);
    const Py_ssize_t n = PyTuple_Size(kwnames);
    std::array<PyObject*, Args::MAX + 8> keys{};
    if (n > static_cast<Py_ssize_t>(keys.size())) {
        std::vector<PyObject*> many(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) many[static_cast<std::size_t>(i)] = PyTuple_GetItem(kwnames, i);
        return match_arguments(sig, args, nargs, many.data(), args + nargs, n, out);
    }
    for (Py_ssize_t i = 0; i < n; ++i) keys[static_cast<std::size_t>(i)] = PyTuple_GetItem(kwnames, i);
    return match_arguments(sig, args, nargs, keys.data(), args + nargs, n, out);
}

// An unknown name is a fault in the binding, not in the caller, so it raises SystemError and
// returns NONE.
std::size_t Args::find(std::string_view name) const {
    for (std::size_t i = 0; i < sig_.names.size(); ++i)
        if (name == sig_.names[i]) return i;
    raise(PyExc_SystemError, std::string(sig_.display) + " has no parameter '" + std::string(name) + "'");
    return NONE;
}

std::size_t Args::position(std::string_view name) const {
    const std::size_t i = find(name);
    if (i != NONE) read_ |= std::uint32_t{1} << i;
    return i;
}

bool Args::checking_reads() noexcept {
    // Read once on first use; only whether the variable is set counts, not its value.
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
            return;
        }
    }
}

// Stops at the first option that fails to convert; options read before it stay set in out.
bool get_options(const Args& a, AssessOptions& out) {
    return a.get("metal", out.metal) && a.get("apply_default_limit", out.apply_default_limit) &&
           a.get("exclude_daughters", out.exclude_daughters);
}

// Keys and values are taken in dict order. The pointers are borrowed, so out is valid only while
// args and kwargs live.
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
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            keys.push_back(key);
            values.push_back(value);
        }
    }
    return match_arguments(sig, positional.data(), n, keys.data(), values.data(),
                           static_cast<Py_ssize_t>(keys.size()), out);
}

}  // namespace velmora::py
