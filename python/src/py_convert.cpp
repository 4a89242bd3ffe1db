// Python objects into core values: numbers, names, mappings, times, amounts and paths.
#include "py.hpp"

#include <algorithm>
#include <charconv>
#include <thread>

namespace velmora::py {

// ---------------------------------------------------------------- conversions

namespace {

// Converts Python arguments into core C++ values: booleans, real numbers, thread counts, text,
// name lists, name-keyed mappings, times, activity units, amount kinds, nuclide ids and paths.
// Each conversion returns true on success, or false with a Python exception set. Optional forms
// map None to an empty optional and otherwise defer to the plain overload. Dict-backed forms go
// through read_dict, which refuses a dict that changes while its values are converted. Names pass
// through to_name_text, which escapes unencodable characters instead of failing.
bool is_numpy_bool(PyObject* obj) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
    // A numpy boolean is recognised by its type's __module__ being exactly 'numpy' and its type
    // name, so numpy need not be imported. A missing __module__ is cleared and counts as not
    // numpy.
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
    // size is taken once; seen counts the items yielded. More items than size, or a different
    // final count, means keys were swapped during iteration even if the size matches.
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
        if (!visit(k, v.get())) return false;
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

bool is_sequence(const State& s, PyObject* obj) {
    if (PyList_Check(obj) || PyTuple_Check(obj)) return true;
    // Lists and tuples skip the lookup. For other objects a failed lookup or an isinstance error
    // returns false, possibly with an exception set, which callers check with PyErr_Occurred.
    PyObject* sequence = cached(s.sequence, "collections.abc", "Sequence");
    return sequence != nullptr && PyObject_IsInstance(obj, sequence) == 1;
}

bool to_number(PyObject* obj, double& out) {
    // bool subclasses int and would otherwise convert to 1.0 or 0.0, so it is refused explicitly.
    if (PyBool_Check(obj)) {
        raise(PyExc_TypeError, "must be real number, not bool");
        return false;
    }
    const double value = PyFloat_AsDouble(obj);
    // -1.0 is also a valid result, so it means failure only when an exception is set.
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
    // A str is itself a sequence of one-character strs, so 'abc' would otherwise become ['a', 'b',
    // 'c'].
    if (PyUnicode_Check(obj)) {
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
    // PyIter_Next returns null both at the end and on error; the PyErr_Occurred check below tells
    // the two apart. names is built apart from out, so out is untouched on failure.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        std::string name;
        if (!to_name_text(item.get(), name)) return false;
        names.push_back(std::move(name));
    }
    if (PyErr_Occurred()) return false;
    out = std::move(names);
    return true;
}

// None for an absent value, else the conversion of T.
template <class T>
bool convert_optional(const State& s, PyObject* obj, std::optional<T>& out) {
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
    // Only the two bool singletons and numpy booleans are accepted; the ints 1 and 0 are refused.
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

unsigned Threads::every_core() noexcept { return std::max(1u, std::thread::hardware_concurrency()); }

bool convert(const State& s, PyObject* obj, Threads& out) {
    if (obj == Py_None) {
        // None means one thread per hardware core; every_core gives at least 1 because
        // hardware_concurrency may report 0 when the count is unknown.
        out.count = Threads::every_core();
        return true;
    }
    // PyNumber_Index accepts ints and objects with __index__, but refuses floats such as 2.0.
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) return false;
    const long value = PyLong_AsLong(index.get());
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < 1) {
        raise(s.invalid_input_error, "threads must be at least 1, got " + std::to_string(value));
        return false;
    }
    // Counts above 1024 are capped: 5000 gives 1024.
    out.count = static_cast<unsigned>(std::min<long>(value, 1024));
    return true;
}
namespace {

// The units a time argument's text may name, with their seconds.
struct TimeUnit {
    std::string_view name;
    double seconds;
};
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
    // The character filter rejects words such as 'inf' before from_chars sees them, and a leading
    // '+' is dropped because from_chars refuses it. '1.5e3' gives 1500, while '1.5.3' fails
    // because parsing stops short of the end.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return false;
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

// Example: ' 30 d ' trims to '30 d', the trailing letters give the unit 'd', and the blank before
// it is stripped from '30', giving 30 * SECONDS_PER_DAY. Units compare case-sensitively, so '30 D'
// is refused.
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
        // Built before any check, so every error below quotes the argument as Python shows it.
        Ref shown = Ref::steal(PyObject_Repr(obj));
        std::string quoted;
        if (!shown || !utf8(shown.get(), quoted)) return false;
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
    // Bools are numbers to PyNumber_Check, so they are refused separately.
    if (PyBool_Check(obj) || !PyNumber_Check(obj)) {
        raise(PyExc_TypeError,
              std::string(argument) + " must be " + std::string(TIME_FORMS) + ", not '" + type_name(obj) + "'");
        return false;
    }
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) {
        // Only a TypeError is replaced with the argument-specific message; other errors, such as
        // OverflowError from an int too large for a double, propagate unchanged.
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
    // Keys must be strs and values real numbers. If two keys convert to the same text,
    // insert_or_assign keeps the later one. out is replaced only when the whole dict converts.
    const bool ok = read_dict(obj, [&](const Ref& key, PyObject* value) {
        std::string name;
        double number = 0.0;
        if (!to_name_text(key.get(), name) || !to_number(value, number)) return false;
        map.insert_or_assign(std::move(name), number);
        return true;
    });
    if (ok) out = std::move(map);
    return ok;
}

bool convert(const State& s, PyObject* obj, std::optional<NamedValues>& out) { return convert_optional(s, obj, out); }

bool convert(const State& s, PyObject* obj, NamedOptionalValues& out) {
    NamedOptionalValues map;
    const bool ok = read_dict(obj, [&](const Ref& key, PyObject* value) {
        std::string name;
        std::optional<double> number;
        // A None value is kept as an empty optional under its name rather than being dropped.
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
        // Each value must be a sequence of names; a single str is refused by to_name_list.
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
    // The position in AMOUNT_KIND_NAMES becomes the AmountKind value, so the names must be listed
    // in the enum's order.
    for (std::size_t k = 0; k < AMOUNT_KIND_NAMES.size(); ++k) {
        if (AMOUNT_KIND_NAMES[k] == text) {
            out = static_cast<AmountKind>(k);
            return true;
        }
    }
    std::string expected;
    // The error lists every known kind, separated by commas.
    for (const std::string_view name : AMOUNT_KIND_NAMES) expected += (expected.empty() ? "" : ", ") + std::string(name);
    raise(PyExc_ValueError, "unknown kind '" + text + "', expected one of " + expected);
    return false;
}

bool to_nuclide_id(const State& s, PyObject* obj, NuclideId& out) {
    std::string name;
    if (!to_name_text(obj, name)) return false;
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
    // A non-str raises the state's nuclide_name_error rather than TypeError.
    if (!PyUnicode_Check(obj)) {
        raise(s.nuclide_name_error, "nuclide name must be a string, got " + type_name(obj));
        return false;
    }
    return to_name_text(obj, out);
}

bool read_amounts(PyObject* obj, AmountsArgument& out) {
    AmountsArgument amounts;
    // Reserves only for a dict; read_dict reports any other type.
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
            // The view points into the key's UTF-8 buffer, which lives as long as the key object;
            // keys_ keeps a Ref to each key beside its entry.
            name = std::string_view(text, static_cast<std::size_t>(length));
        } else {
            std::string escaped;
            if (!to_name_text(key.get(), escaped)) return false;
            // Escaped names go to escaped_ and are linked to their entries only after reading
            // ends. A later push_back may reallocate escaped_ and move its strings, which would
            // invalidate views taken earlier.
            escaped_at.push_back(amounts.entries_.size());
            amounts.escaped_.push_back(std::move(escaped));
        }
        if (!to_number(value, number)) return false;
        amounts.keys_.push_back(Ref::borrow(key.get()));
        amounts.entries_.push_back({name, number});
        return true;
    });
    if (!ok) return false;
    for (std::size_t k = 0; k < escaped_at.size(); ++k) amounts.entries_[escaped_at[k]].name = amounts.escaped_[k];
    out = std::move(amounts);
    return true;
}

bool to_path(PyObject* obj, Path& out) {
    // PyOS_FSPath accepts str, bytes or os.PathLike. A bytes result then fails in to_name_text
    // with a not-str TypeError.
    Ref path = Ref::steal(PyOS_FSPath(obj));
    if (!path) return false;
    Path result;
    if (!to_name_text(path.get(), result.display)) return false;  // lone surrogates escaped
    // file_system holds the path in the file-system encoding for the OS, while display holds the
    // escaped text used in messages.
    Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(path.get()));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!encoded || PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return false;
    result.file_system.assign(data, static_cast<std::size_t>(size));
    out = std::move(result);
    return true;
}

}  // namespace velmora::py
