// The module functions that read nuclide names.
#include "classes.hpp"
#include "velmora/nuclide.hpp"

namespace velmora::py {
namespace {

// Matches the single argument of a nuclide function (the parameter `param`)
// and reads it as a name.
bool name_argument(const State& s, const Callable& def, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   std::string& out, const char* param = "name") {
    // The match binds the positional and keyword arguments to the names in def.signature. Because
    // of the &&, get only runs on a call that matched, and it converts the bound object through
    // name_of into out. Any failure returns false, and every caller then returns nullptr.
    Args a(s, def.signature);
    // param defaults to "name", so most functions pass nothing. parse_regulatory passes "label" so
    // the lookup uses the parameter its own signature declares.
    return a.match(args, nargs, kwnames) && a.get(param, out, [&](PyObject* obj, std::string& name) {
        return name_of(s, obj, name);
    });
}

// Parses the single name argument of a nuclide function.
bool parsed_argument(const State& s, const Callable& def, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, nuclide::Nuclide& out) {
    std::string name;
    if (!name_argument(s, def, args, nargs, kwnames, name)) return false;
    // The result of nuclide::parse holds either a Nuclide or an error. The code tests it as a bool
    // and reads the error through error().
    auto parsed = nuclide::parse(name);
    if (!parsed) {
        // The library error is handed to raise with the module state. The function then returns
        // false so the caller can return nullptr.
        raise(s, parsed.error());
        return false;
    }
    // out is written only on success. On any failed path it keeps whatever the caller put in it.
    out = *parsed;
    return true;
}

// parse_def holds the signature string that Args matches against. It also holds the doc text
// placed in the method table below.
VELMORA_CALLABLE(parse_def, "parse", "parse(name)",
                 "Read one nuclide: (symbol, mass_number, metastable_level), for example\n"
                 "('Ag', 108, 1) for 'Ag-108m'. A trailing '+' is refused."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "tuple of (str, int, int)\n"
                 "    The symbol, the mass number, the metastable level.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).");
// parse, element, mass_number, metastable_state and atomic_number all run through parsed_argument
// and differ only in which field of the Nuclide they return.
PyObject* parse(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    nuclide::Nuclide n;
    if (!parsed_argument(state_of_module(module), parse_def, args, nargs, kwnames, n)) return nullptr;
    // The s# format takes a pointer and a length, so the symbol does not need a terminating NUL.
    // The k formats take unsigned long, which is what the casts supply. For 'Ag-108m' the
    // docstring gives ('Ag', 108, 1).
    return Py_BuildValue("(s#kk)", n.symbol.data(), static_cast<Py_ssize_t>(n.symbol.size()),
                         static_cast<unsigned long>(n.mass_number), static_cast<unsigned long>(n.metastable_level));
}

VELMORA_CALLABLE(normalise_def, "normalise", "normalise(name)",
                 "The canonical name of a nuclide ('Co-60' -> 'Co60', 'Ag-108m' -> 'Ag108_m1').\n"
                 "One trailing '+' is dropped."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "str\n"
                 "    The canonical name.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).");
PyObject* normalise(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    std::string name;
    // name_argument is used directly here rather than parsed_argument, because the name goes to
    // normalise_id and not to nuclide::parse.
    if (!name_argument(s, normalise_def, args, nargs, kwnames, name)) return nullptr;
    auto id = nuclide::normalise_id(name);
    // On success the canonical id is built into a Python object by name_to_py with the state. On
    // failure the result of raise is returned directly as the function's PyObject*.
    return id ? name_to_py(s, *id) : raise(s, id.error());
}

VELMORA_CALLABLE(parse_regulatory_def, "parse_regulatory", "parse_regulatory(label)",
                 "Read a cell of a regulatory table: (canonical_name, marker), the marker\n"
                 "being '+', 'sec' or None."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "label : str\n"
                 "    A cell such as 'Sr-90+' or 'U-238sec'.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "tuple of (str, str or None)\n"
                 "    The canonical name and the marker.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).");
PyObject* parse_regulatory(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const State& s = state_of_module(module);
    std::string label;
    // "label" is passed so the argument is looked up under the parameter name this function's
    // signature declares.
    if (!name_argument(s, parse_regulatory_def, args, nargs, kwnames, label, "label")) return nullptr;
    auto parsed = nuclide::parse_regulatory(label);
    if (!parsed) return raise(s, parsed.error());
    // Ref::steal takes ownership of the new string. Py_BuildValue's O format adds its own
    // reference for the tuple, and the Ref drops the local one when the function returns.
    Ref name = Ref::steal(to_py(parsed->first));
    // A failed conversion returns nullptr before any tuple is built.
    if (!name) return nullptr;
    switch (parsed->second) {
        case nuclide::Marker::Plus:
            return Py_BuildValue("(Os)", name.get(), "+");
        case nuclide::Marker::Sec:
            return Py_BuildValue("(Os)", name.get(), "sec");
        case nuclide::Marker::None:
            // Marker::None breaks out of the switch to the (name, None) tuple below. A Marker
            // value not listed in the switch also ends up there.
            break;
    }
    // Py_None goes through O as well, so the tuple gets its own reference to None.
    return Py_BuildValue("(OO)", name.get(), Py_None);
}

VELMORA_CALLABLE(element_def, "element", "element(name)", "The canonical element symbol of a nuclide ('Co' for 'Co60')."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "str\n"
                 "    The element symbol.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).");
PyObject* element(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    nuclide::Nuclide n;
    // The symbol is returned as parsed into the Nuclide, through to_py.
    if (!parsed_argument(state_of_module(module), element_def, args, nargs, kwnames, n)) return nullptr;
    return to_py(n.symbol);
}

VELMORA_CALLABLE(mass_number_def, "mass_number", "mass_number(name)", "The mass number of a nuclide (60 for 'Co60')."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "int\n"
                 "    The mass number.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).");
PyObject* mass_number(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    nuclide::Nuclide n;
    if (!parsed_argument(state_of_module(module), mass_number_def, args, nargs, kwnames, n)) return nullptr;
    // mass_number is passed as unsigned long, so a value of 60 comes back as the Python int 60.
    return PyLong_FromUnsignedLong(n.mass_number);
}

VELMORA_CALLABLE(metastable_state_def, "metastable_state", "metastable_state(name)",
                 "The metastable level of a nuclide, 0 for a ground state."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "int\n"
                 "    The metastable level, 0 to 9.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).");
PyObject* metastable_state(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    nuclide::Nuclide n;
    if (!parsed_argument(state_of_module(module), metastable_state_def, args, nargs, kwnames, n)) return nullptr;
    // The metastable level comes from the same parsed Nuclide, and a ground state gives 0.
    return PyLong_FromUnsignedLong(n.metastable_level);
}

VELMORA_CALLABLE(atomic_number_def, "atomic_number", "atomic_number(name)",
                 "The proton number of a nuclide (27 for 'Co60')."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "int\n"
                 "    The proton number, 1 to 118.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).");
PyObject* atomic_number(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    nuclide::Nuclide n;
    if (!parsed_argument(state_of_module(module), atomic_number_def, args, nargs, kwnames, n)) return nullptr;
    // The proton number is not a field of the Nuclide. nuclide::atomic_number works it out from
    // the parsed value.
    return PyLong_FromUnsignedLong(nuclide::atomic_number(n));
}

VELMORA_CALLABLE(is_valid_def, "is_valid", "is_valid(name)",
                 "True if name is a str that reads as a single nuclide, else False."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : object\n"
                 "    Anything.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "bool\n"
                 "    Whether it is a str naming one nuclide.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    The call does not give exactly one `name`.");
// name_argument is not used here, so the argument never reaches name_of. Only a call that does not
// bind exactly the declared parameters raises.
PyObject* is_valid(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(state_of_module(module), is_valid_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    // A non-str object such as 60 or None returns False at once, without being converted.
    if (!PyUnicode_Check(a["name"])) Py_RETURN_FALSE;
    std::string name;
    // to_name_text can still fail on a str. In that case the function returns nullptr rather than
    // False.
    if (!to_name_text(a["name"], name)) return nullptr;
    // The parse error is dropped, so a name that cannot be read returns False instead of raising
    // NuclideNameError. Because this uses nuclide::parse and not normalise_id, it reports whether
    // parse() would accept the name.
    return to_py_bool(nuclide::parse(name).has_value());
}

// Each entry wraps its function in guard and fastcall and takes its doc from the matching def. The
// all-null entry at the end marks the end of the table for PyModule_AddFunctions.
PyMethodDef functions[] = {
    {"parse", fastcall(guard<parse>), FUNCTION, parse_def.doc},
    {"normalise", fastcall(guard<normalise>), FUNCTION, normalise_def.doc},
    {"parse_regulatory", fastcall(guard<parse_regulatory>), FUNCTION, parse_regulatory_def.doc},
    {"element", fastcall(guard<element>), FUNCTION, element_def.doc},
    {"mass_number", fastcall(guard<mass_number>), FUNCTION, mass_number_def.doc},
    {"metastable_state", fastcall(guard<metastable_state>), FUNCTION, metastable_state_def.doc},
    {"atomic_number", fastcall(guard<atomic_number>), FUNCTION, atomic_number_def.doc},
    {"is_valid", fastcall(guard<is_valid>), FUNCTION, is_valid_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// PyModule_AddFunctions returns 0 on success, and this turns that into the bool a Step returns. It
// runs from exec_module right after add_exceptions. The State is not used here, because each
// function fetches it from its module on every call through state_of_module.
bool add_nuclide_functions(PyObject* module, State&) { return PyModule_AddFunctions(module, functions) == 0; }

}  // namespace velmora::py
