// The module functions that read nuclide names.
#include "classes.hpp"
#include "velmora/nuclide.hpp"

namespace velmora::py {
namespace {

// NAME and LABEL are the one-entry parameter lists handed to each Signature, so a caller may give
// the argument by keyword as name=, or as label= for parse_regulatory.
constexpr const char* NAME[] = {"name"};
constexpr const char* LABEL[] = {"label"};

// Matches the single argument of a nuclide function and reads it as a name.
bool name_argument(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   std::string& out) {
    Args<1> a(sig);
    // The argument is read through name_of, so a non-str argument raises NuclideNameError rather
    // than a plain TypeError; if matching fails, get is never reached.
    return a.match(args, nargs, kwnames) && a.get(0, out, name_of);
}

// Parses the single name argument of a nuclide function.
bool parsed_argument(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     nuclide::Nuclide& out) {
    // Every function except normalise and is_valid goes through here, so all of them refuse a name
    // with the same exception that parse raises.
    std::string name;
    if (!name_argument(sig, args, nargs, kwnames, name)) return false;
    auto parsed = nuclide::parse(name);
    // A failed parse leaves a Python exception set and returns false, so each caller can simply
    // return nullptr.
    if (!parsed) {
        raise(parsed.error());
        return false;
    }
    out = *parsed;
    return true;
}

// #fn turns the function's name into text such as "parse", and fn##_sig gives each function its
// own constant signature, such as parse_sig, which its body passes to the argument helpers.
#define VELMORA_NUCLIDE_FUNCTION(fn, names)                                               \
    constexpr Signature fn##_sig{#fn, names, 1, 1};                                       \
    PyObject* fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

VELMORA_NUCLIDE_FUNCTION(parse, NAME) {
    nuclide::Nuclide n;
    if (!parsed_argument(parse_sig, args, nargs, kwnames, n)) return nullptr;
    // "(s#kk)" builds a 3-tuple of the symbol, taken by pointer and length so it needs no
    // terminating NUL, and two unsigned longs; 'Ag-108m' gives ('Ag', 108, 1).
    return Py_BuildValue("(s#kk)", n.symbol.data(), static_cast<Py_ssize_t>(n.symbol.size()),
                         static_cast<unsigned long>(n.mass_number), static_cast<unsigned long>(n.metastable_level));
}

VELMORA_NUCLIDE_FUNCTION(normalise, NAME) {
    std::string name;
    if (!name_argument(normalise_sig, args, nargs, kwnames, name)) return nullptr;
    auto canonical = nuclide::normalise(name);
    return canonical ? to_py(*canonical) : raise(canonical.error());
}

VELMORA_NUCLIDE_FUNCTION(parse_regulatory, LABEL) {
    std::string label;
    if (!name_argument(parse_regulatory_sig, args, nargs, kwnames, label)) return nullptr;
    auto parsed = nuclide::parse_regulatory(label);
    if (!parsed) return raise(parsed.error());
    // The Ref owns the name str; each Py_BuildValue "O" below takes its own reference, so the
    // Ref's is dropped on return whichever tuple is built.
    Ref name = Ref::steal(to_py(parsed->first));
    if (!name) return nullptr;
    switch (parsed->second) {
        case nuclide::Marker::Plus:
            return Py_BuildValue("(Os)", name.get(), "+");
        case nuclide::Marker::Sec:
            return Py_BuildValue("(Os)", name.get(), "sec");
        // Marker::None breaks out of the switch to the shared return below, where the marker
        // becomes Python None.
        case nuclide::Marker::None:
            break;
    }
    return Py_BuildValue("(OO)", name.get(), Py_None);
}

VELMORA_NUCLIDE_FUNCTION(element, NAME) {
    nuclide::Nuclide n;
    if (!parsed_argument(element_sig, args, nargs, kwnames, n)) return nullptr;
    return to_py(n.symbol);
}

VELMORA_NUCLIDE_FUNCTION(mass_number, NAME) {
    nuclide::Nuclide n;
    if (!parsed_argument(mass_number_sig, args, nargs, kwnames, n)) return nullptr;
    return PyLong_FromUnsignedLong(n.mass_number);
}

VELMORA_NUCLIDE_FUNCTION(metastable_state, NAME) {
    nuclide::Nuclide n;
    if (!parsed_argument(metastable_state_sig, args, nargs, kwnames, n)) return nullptr;
    return PyLong_FromUnsignedLong(n.metastable_level);
}

VELMORA_NUCLIDE_FUNCTION(atomic_number, NAME) {
    nuclide::Nuclide n;
    if (!parsed_argument(atomic_number_sig, args, nargs, kwnames, n)) return nullptr;
    return PyLong_FromUnsignedLong(nuclide::atomic_number(n));
}

VELMORA_NUCLIDE_FUNCTION(is_valid, NAME) {
    Args<1> a(is_valid_sig);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    // A non-str value answers False instead of raising, but a wrong number of arguments or an
    // unknown keyword still raises through match.
    if (!PyUnicode_Check(a[0])) Py_RETURN_FALSE;
    std::string name;
    // to_name_text escapes lone surrogates instead of raising, so such a string is handed to parse
    // rather than raising UnicodeEncodeError.
    if (!to_name_text(a[0], name)) return nullptr;
    return to_py_bool(nuclide::parse(name).has_value());
}

#undef VELMORA_NUCLIDE_FUNCTION

// The "name(args)\n--\n\n" opening of each docstring is the form from which Python reads the
// function's text signature, and the all-null entry ends the table.
PyMethodDef functions[] = {
    {"parse", fastcall(parse), METH_FASTCALL | METH_KEYWORDS,
     "parse(name)\n--\n\n"
     "Read one nuclide: (symbol, mass_number, metastable_level), for example\n"
     "('Ag', 108, 1) for 'Ag-108m'. A trailing '+' is refused."},
    {"normalise", fastcall(normalise), METH_FASTCALL | METH_KEYWORDS,
     "normalise(name)\n--\n\n"
     "The canonical name of a nuclide ('Co-60' -> 'Co60', 'Ag-108m' -> 'Ag108_m1').\n"
     "One trailing '+' is dropped."},
    {"parse_regulatory", fastcall(parse_regulatory), METH_FASTCALL | METH_KEYWORDS,
     "parse_regulatory(label)\n--\n\n"
     "Read a cell of a regulatory table: (canonical_name, marker), the marker\n"
     "being '+', 'sec' or None."},
    {"element", fastcall(element), METH_FASTCALL | METH_KEYWORDS,
     "element(name)\n--\n\nThe canonical element symbol of a nuclide ('Co' for 'Co60')."},
    {"mass_number", fastcall(mass_number), METH_FASTCALL | METH_KEYWORDS,
     "mass_number(name)\n--\n\nThe mass number of a nuclide (60 for 'Co60')."},
    {"metastable_state", fastcall(metastable_state), METH_FASTCALL | METH_KEYWORDS,
     "metastable_state(name)\n--\n\nThe metastable level of a nuclide, 0 for a ground state."},
    {"atomic_number", fastcall(atomic_number), METH_FASTCALL | METH_KEYWORDS,
     "atomic_number(name)\n--\n\nThe proton number of a nuclide (27 for 'Co60')."},
    {"is_valid", fastcall(is_valid), METH_FASTCALL | METH_KEYWORDS,
     "is_valid(name)\n--\n\nTrue if name is a str that reads as a single nuclide, else False."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// PyModule_AddFunctions returns 0 on success, so true means every entry of the table was added.
bool add_nuclide_functions(PyObject* module) { return PyModule_AddFunctions(module, functions) == 0; }

}  // namespace velmora::py
