// The DecayData class and the decay lookups on the shared default tables.
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "classes.hpp"
#include "velmora/nuclide.hpp"

namespace velmora::py {
namespace {

// Memory layout of every DecayData instance: the Python object header, then the module State it
// was made under, then the tables.
struct PyDecayData {
    PyObject_HEAD
    State* state;
    // `value` is not initialised by allocate; new_instance constructs it in place, so every
    // instance must be made through new_instance.
    DecayDataPtr value;
};

// This cast is valid because PyObject_HEAD comes first. It may be applied only to objects of the
// DecayData type or a subclass of it.
PyDecayData* as_decay_data(PyObject* self) noexcept { return reinterpret_cast<PyDecayData*>(self); }

// A new instance of `type` (DecayData or a subclass) holding `data`.
PyObject* new_instance(State& s, PyTypeObject* type, DecayDataPtr data) {
    // If allocation fails, the call returns null before any field is touched, so no half-built
    // object escapes.
    PyObject* self = allocate(type);
    if (self == nullptr) return nullptr;
    as_decay_data(self)->state = &s;
    // Placement new, because the memory from allocate holds no constructed DecayDataPtr.
    new (&as_decay_data(self)->value) DecayDataPtr(std::move(data));
    return self;
}

// ---------------------------------------------------------------- class members

constexpr const char* CLASS_DOC =
    "DecayData(half_lives=None, atomic_masses=None)\n--\n\n"
    "Half-lives (s), atomic masses (u) and alpha fractions of the nuclides.\n\n"
    "Either table may be given as a dict from nuclide name to value; an\n"
    "absent table is the embedded one. With no arguments this is the\n"
    "shared default. Immutable: with_overrides builds a new instance.";
// The signature text here is what Args matches the constructor's arguments against.
constexpr Signature new_sig = signature<"DecayData(half_lives=None, atomic_masses=None)">("DecayData.__new__");

// tp_new gets no module argument, so the State is found from the type. A null State ends the call
// with null.
PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    State* s = find_state(type);
    if (s == nullptr) return nullptr;
    Args a(*s, new_sig);
    std::optional<NamedValues> half_lives;
    std::optional<NamedValues> atomic_masses;
    // Each optional stays empty unless a table is given for it.
    if (!a.match(args, kwargs) || !a.get("half_lives", half_lives) || !a.get("atomic_masses", atomic_masses)) return nullptr;
    // An empty table goes to from_tables as a null pointer, which the class doc describes as using
    // the embedded table for it.
    auto data = DecayData::from_tables(half_lives ? &*half_lives : nullptr, atomic_masses ? &*atomic_masses : nullptr);
    if (!data) return raise(*s, data.error());
    // `type` is passed through, so calling a subclass builds an instance of that subclass.
    return new_instance(*s, type, std::move(*data));
}

VELMORA_CALLABLE(from_chain_xml_def, "DecayData.from_chain_xml", "from_chain_xml(path)",
                 "Decay data whose half-lives come from an OpenMC depletion chain file.\n"
                 "Nuclides the chain does not mention keep the embedded half-lives; a chain\n"
                 "entry without a half-life marks its nuclide stable. Masses and alpha\n"
                 "fractions are the embedded ones."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "path : str or os.PathLike\n"
                 "    The file. An OpenMC depletion chain (XML).\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "DecayData\n"
                 "    The tables with the chain's half-lives.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnreadableFileError\n"
                 "    The file cannot be read (an OSError).\n"
                 "velmora.InvalidInputError\n"
                 "    The file is not such a chain (a ValueError); the message names the file.");
// Reads the whole file into memory through read_text_file, which raises on its own failures, and
// then parses the text.
PyObject* from_chain_xml(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, from_chain_xml_def.signature);
    Path path;
    if (!a.match(args, nargs, kwnames) || !a.get("path", path, to_path)) return nullptr;
    std::string text;
    if (!read_text_file(s, path, text)) return nullptr;
    // path.display is given to the parser so that a parse error can name the file.
    auto data = DecayData::from_chain_xml_str(text, path.display);
    if (!data) return raise(s, data.error());
    // wrap_decay_data always builds the base DecayData type, so calling this on a subclass still
    // returns a plain DecayData.
    return wrap_decay_data(s, std::move(*data));
}

VELMORA_CALLABLE(with_overrides_def, "DecayData.with_overrides", "with_overrides($self, half_lives)",
                 "A copy with some half-lives (seconds) replaced or added; None marks a\n"
                 "nuclide stable. This object is unchanged."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "half_lives : mapping of str to float or None\n"
                 "    [s] Nuclide name to half-life; None for stable.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "DecayData\n"
                 "    The new tables.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.NuclideNameError\n"
                 "    A key is not a nuclide (a ValueError).\n"
                 "velmora.InvalidInputError\n"
                 "    A half-life is not positive and finite (a ValueError).");
// Leaves self's tables untouched; the core with_overrides returns new tables, and those are
// wrapped.
PyObject* with_overrides(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    State& s = *as_decay_data(self)->state;
    Args a(s, with_overrides_def.signature);
    // The values are optional, so a None in the mapping can reach the core as "stable".
    NamedOptionalValues overrides;
    if (!a.match(args, nargs, kwnames) || !a.get("half_lives", overrides)) return nullptr;
    auto data = as_decay_data(self)->value->with_overrides(overrides);
    if (!data) return raise(s, data.error());
    // As with from_chain_xml, the result is a plain DecayData even when self is a subclass
    // instance.
    return wrap_decay_data(s, std::move(*data));
}

// The lookups by name, shared between the methods (on the instance) and the
// module functions (on the shared default).

bool name_argument(const State& s, const Signature& sig, PyObject* const* args, std::size_t nargs, PyObject* kwnames,
                   std::string& out) {
    // Matches the arguments against `sig` and reads "name" with to_name_text. It returns false
    // with the exception already set.
    Args a(s, sig);
    return a.match(args, nargs, kwnames) && a.get("name", out, to_name_text);
}

// Normalises `name`, asks `lookup` about the nuclide and converts the answer
// with `convert_answer`.
template <class Lookup, class Convert>
PyObject* by_nuclide(const State& s, std::string_view name, Lookup lookup, Convert convert_answer) {
    // Normalising first maps every spelling, such as 'Co-60' or 'co60', to one NuclideId. A name
    // that is not a nuclide raises here, before `lookup` runs.
    auto id = nuclide::normalise_id(name);
    if (!id) return raise(s, id.error());
    auto answer = lookup(*id);
    // convert_answer runs only on a successful lookup; otherwise the lookup's error is raised.
    return answer ? convert_answer(*answer) : raise(s, answer.error());
}

// The lookup answers with an optional, and the docstring gives None as the result for a stable
// nuclide.
PyObject* half_life_of(const State& s, const DecayData& data, std::string_view name) {
    return by_nuclide(
        s, name, [&](NuclideId id) { return data.half_life(id); },
        [](const std::optional<double>& half_life) { return to_py(half_life); });
}

PyObject* decay_constant_of(const State& s, const DecayData& data, std::string_view name) {
    return by_nuclide(
        s, name, [&](NuclideId id) { return data.decay_constant(id); }, [](double constant) { return to_py(constant); });
}

PyObject* atomic_mass_of(const State& s, const DecayData& data, std::string_view name) {
    return by_nuclide(
        s, name, [&](NuclideId id) { return data.atomic_mass(id); }, [](double mass) { return to_py(mass); });
}

// This uses the half_life lookup, so an unknown nuclide raises, just as half_life does, instead of
// returning False. Only a known nuclide with an empty half-life gives False.
PyObject* is_radioactive_of(const State& s, const DecayData& data, std::string_view name) {
    return by_nuclide(
        s, name, [&](NuclideId id) { return data.half_life(id); },
        [](const std::optional<double>& half_life) { return to_py_bool(half_life.has_value()); });
}

// Unlike the helpers above, this passes the raw name to the core without normalise_id, so reading
// the name and its errors happen inside the core call.
PyObject* alpha_fraction_of(const State& s, const DecayData& data, std::string_view name) {
    auto fraction = data.alpha_fraction(name);
    return fraction ? to_py(*fraction) : raise(s, fraction.error());
}

// Like alpha_fraction_of, this hands the raw name to the core, which either answers true or false
// or reports an error.
PyObject* knows_of(const State& s, const DecayData& data, std::string_view name) {
    auto known = data.knows(name);
    return known ? to_py_bool(*known) : raise(s, known.error());
}

// Each use defines method_X_def (signature and doc) and method_X, which reads "name" and forwards
// it to X_of on the instance's tables. So every X needs an X_of helper above.
#define VELMORA_METHOD(fn, text, body)                                                                           \
    VELMORA_CALLABLE(method_##fn##_def, "DecayData." #fn, text, body);                                           \
    PyObject* method_##fn(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) { \
        const State& s = *as_decay_data(self)->state;                                                            \
        std::string name;                                                                                        \
        if (!name_argument(s, method_##fn##_def.signature, args, nargs, kwnames, name)) return nullptr;         \
        return fn##_of(s, *as_decay_data(self)->value, name);                                                    \
    }

// Each expansion defines a definition and a function pair, and the `methods` table below refers to
// both.
VELMORA_METHOD(knows, "knows($self, name)", "True if the tables know the nuclide (stable or radioactive)."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "bool\n"
                 "    Whether the tables know the nuclide.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).")
VELMORA_METHOD(half_life, "half_life($self, name)", "The half-life in seconds, or None for a stable nuclide."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float or None\n"
                 "    [s] The half-life, None for a stable nuclide.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).")
VELMORA_METHOD(decay_constant, "decay_constant($self, name)", "The decay constant in 1/s, 0.0 for a stable nuclide."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float\n"
                 "    [1/s] ln 2 over the half-life, 0.0 for a stable nuclide.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).")
VELMORA_METHOD(atomic_mass, "atomic_mass($self, name)",
               "The relative atomic mass in u (a metastable state without its own entry\n"
               "takes its ground state's)."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float\n"
                 "    [u] The relative atomic mass.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).")
VELMORA_METHOD(is_radioactive, "is_radioactive($self, name)",
               "True if the nuclide has a half-life, False if it is known and stable."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "bool\n"
                 "    True for a half-life, False for a known stable nuclide.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).")
VELMORA_METHOD(alpha_fraction, "alpha_fraction($self, name)",
               "The fraction of decays that emit an alpha particle, 0.0 when none do."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float\n"
                 "    The fraction of decays, 0 to 1.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).")

#undef VELMORA_METHOD

VELMORA_CALLABLE(reduce_def, "DecayData.__reduce__", "__reduce__($self)",
                 "Pickles the tables: the shared default as DecayData(), any other as\n"
                 "DecayData(half_lives, atomic_masses).");
// Pickling support: returns (type, arguments) for pickle to call. The shared default becomes an
// empty call; any other tables become their two dicts.
PyObject* reduce(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    State& s = *as_decay_data(self)->state;
    Args a(s, reduce_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    const DecayDataPtr& data = as_decay_data(self)->value;
    // If shared_default fails, the comparison is skipped and the tables are written out in full
    // rather than raising.
    const auto shared = DecayData::shared_default();
    if (shared && *shared == data) {  // DecayData() is the shared default
        Ref none = Ref::steal(PyTuple_New(0));
        // Py_TYPE(self) is used so that a subclass instance pickles as its own class.
        return none ? PyTuple_Pack(2, reinterpret_cast<PyObject*>(Py_TYPE(self)), none.get()) : nullptr;
    }
    Ref half_lives = Ref::steal(PyDict_New());
    Ref masses = Ref::steal(PyDict_New());
    if (!half_lives || !masses) return nullptr;
    // One pass over the rows fills both dicts, keyed by each row's name as name_to_py gives it.
    for (const DecayData::Row& row : data->rows()) {
        Ref name = Ref::steal(name_to_py(s, row.id));
        if (!name) return nullptr;
        const auto put = [&](PyObject* table, double value) {
            // A value that is not greater than zero is left out of its dict, NaN included, since
            // NaN fails the comparison. For example, a row with half_life 0.0 and atomic_mass
            // 59.93 adds only to masses.
            if (!(value > 0.0)) return true;
            Ref number = Ref::steal(PyFloat_FromDouble(value));
            // PyDict_SetItem does not take over `number`, so its Ref drops this function's own
            // reference afterwards.
            return number && PyDict_SetItem(table, name.get(), number.get()) == 0;
        };
        if (!put(half_lives.get(), row.half_life) || !put(masses.get(), row.atomic_mass)) return nullptr;
    }
    // Unpickling calls type(half_lives, masses), which matches the positional order of tp_new's
    // signature.
    Ref arguments = Ref::steal(PyTuple_Pack(2, half_lives.get(), masses.get()));
    return arguments ? PyTuple_Pack(2, reinterpret_cast<PyObject*>(Py_TYPE(self)), arguments.get()) : nullptr;
}

// Only the two table sizes are shown; no table contents appear in the repr.
PyObject* repr(PyObject* self) {
    const DecayData& data = *as_decay_data(self)->value;
    const std::string text = "DecayData(" + std::to_string(data.half_life_count()) + " half-lives, " +
                             std::to_string(data.atomic_mass_count()) + " masses)";
    return to_py(text);
}

// from_chain_xml is attached to the type by add_static_methods, separately from the instance
// methods in tp_methods.
PyMethodDef static_methods[] = {
    {"from_chain_xml", fastcall(guard<from_chain_xml>), STATIC_METHOD, from_chain_xml_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

// Every instance method goes through guard and fastcall, and each one reads the State from self.
PyMethodDef methods[] = {
    {"with_overrides", fastcall(guard<with_overrides>), METHOD, with_overrides_def.doc},
    {"knows", fastcall(guard<method_knows>), METHOD, method_knows_def.doc},
    {"half_life", fastcall(guard<method_half_life>), METHOD, method_half_life_def.doc},
    {"decay_constant", fastcall(guard<method_decay_constant>), METHOD, method_decay_constant_def.doc},
    {"atomic_mass", fastcall(guard<method_atomic_mass>), METHOD, method_atomic_mass_def.doc},
    {"is_radioactive", fastcall(guard<method_is_radioactive>), METHOD, method_is_radioactive_def.doc},
    {"alpha_fraction", fastcall(guard<method_alpha_fraction>), METHOD, method_alpha_fraction_def.doc},
    {"__reduce__", fastcall(guard<reduce>), METHOD, reduce_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

// There is no tp_init, so an instance is complete once tp_new returns. dealloc<PyDecayData>
// releases what new_instance built.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard<tp_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<PyDecayData>)},
    {Py_tp_repr, reinterpret_cast<void*>(guard<repr>)},
    {Py_tp_methods, methods},
    {Py_tp_doc, const_cast<char*>(CLASS_DOC)},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE allows subclassing, which is why tp_new and new_instance take the type they
// are given.
PyType_Spec type_spec = {
    "velmora._core.DecayData",
    sizeof(PyDecayData),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    slots,
};

// ---------------------------------------------------------------- module functions

// The shared default, or the Internal error of a broken build raised.
const DecayData* shared_default(const State& s, DecayDataPtr& holder) {
    // `holder` keeps the tables alive for the caller's whole call, because the returned raw
    // pointer borrows from it. On failure it returns null with the error raised.
    auto data = DecayData::shared_default();
    if (!data) {
        raise(s, data.error());
        return nullptr;
    }
    holder = std::move(*data);
    return holder.get();
}

VELMORA_CALLABLE(default_decay_data_def, "default_decay_data", "default_decay_data()",
                 "The shared default decay data built from the embedded tables."
                 "\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "DecayData\n"
                 "    The embedded tables.");
// Each call allocates a new DecayData object holding whatever DecayData::shared_default returns.
PyObject* default_decay_data(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, default_decay_data_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    auto data = DecayData::shared_default();
    if (!data) return raise(s, data.error());
    return wrap_decay_data(s, std::move(*data));
}

VELMORA_CALLABLE(data_sources_def, "data_sources", "data_sources()",
                 "Where the compiled decay tables and decay chain come from: one dict per table, with its "
                 "'data', 'file', 'source', 'url' and 'retrieved' (empty when its document gives none)."
                 "\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "list of dict of str to str\n"
                 "    A dict per table.");
// Builds one dict per embedded source, with five string keys each. An empty field becomes an empty
// string, so no key is ever missing.
PyObject* data_sources(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, data_sources_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    const auto sources = velmora::embedded_data_sources();
    // The list is created at full length with empty slots. If the function returns early, the Ref
    // frees the list and whatever dicts were already stored in it.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(sources.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const DataSource& d = sources[i];
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return nullptr;
        // The keys and values are paired in one array, so the inner loop fills the five keys in a
        // fixed order.
        const std::pair<const char*, std::string_view> fields[] = {
            {"data", d.data}, {"file", d.file}, {"source", d.source}, {"url", d.url}, {"retrieved", d.retrieved}};
        for (const auto& [key, value] : fields) {
            Ref text = Ref::steal(to_py(value));
            if (!text || PyDict_SetItemString(dict.get(), key, text.get()) < 0) return nullptr;
        }
        // PyList_SetItem takes over the dict's reference, hence release(). The index is always
        // below the list's length, so the call has no failure case here.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), dict.release());
    }
    return list.release();
}

VELMORA_CALLABLE(half_life_def, "half_life", "half_life(name)",
                 "The half-life in seconds from the default tables, or None for a stable nuclide."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float or None\n"
                 "    [s] The half-life, None for a stable nuclide.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).");
// This calls the core's velmora::half_life directly instead of by_nuclide, so reading the name and
// its errors happen inside that call.
PyObject* half_life(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const State& s = state_of_module(module);
    std::string name;
    if (!name_argument(s, half_life_def.signature, args, static_cast<std::size_t>(nargs), kwnames, name)) return nullptr;
    auto half_life = velmora::half_life(name);
    return half_life ? to_py(*half_life) : raise(s, half_life.error());
}

VELMORA_CALLABLE(atomic_mass_def, "atomic_mass", "atomic_mass(name)", "The relative atomic mass in u from the default tables."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float\n"
                 "    [u] The relative atomic mass.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).");
// Like half_life, this goes straight to the core lookup on the name, not through the
// shared-default helpers.
PyObject* atomic_mass(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const State& s = state_of_module(module);
    std::string name;
    if (!name_argument(s, atomic_mass_def.signature, args, static_cast<std::size_t>(nargs), kwnames, name)) return nullptr;
    auto mass = velmora::atomic_mass(name);
    return mass ? to_py(*mass) : raise(s, mass.error());
}

// For lookups without their own core function, this fetches the shared default on every call and
// reuses X_of, so the module function and the DecayData method give the same answers. The
// signature text is built from the function's own name.
#define VELMORA_DEFAULT_FUNCTION(fn, body)                                                                     \
    VELMORA_CALLABLE(fn##_def, #fn, #fn "(name)", body);                                                       \
    PyObject* fn(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {               \
        const State& s = state_of_module(module);                                                              \
        std::string name;                                                                                      \
        if (!name_argument(s, fn##_def.signature, args, static_cast<std::size_t>(nargs), kwnames, name))      \
            return nullptr;                                                                                    \
        DecayDataPtr holder;                                                                                   \
        const DecayData* data = shared_default(s, holder);                                                     \
        return data != nullptr ? fn##_of(s, *data, name) : nullptr;                                            \
    }

// Each expansion defines X_def and X, and the `functions` table below lists them.
VELMORA_DEFAULT_FUNCTION(decay_constant, "The decay constant in 1/s from the default tables, 0.0 for a stable nuclide."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float\n"
                 "    [1/s] ln 2 over the half-life, 0.0 for a stable nuclide.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).")
VELMORA_DEFAULT_FUNCTION(is_radioactive,
                         "True if the nuclide has a half-life in the default tables, False if it is\n"
                         "known and stable."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "bool\n"
                 "    True for a half-life, False for a known stable nuclide.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).")
VELMORA_DEFAULT_FUNCTION(alpha_fraction,
                         "The fraction of decays that emit an alpha particle, from the default\n"
                         "tables; 0.0 when none do."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float\n"
                 "    The fraction of decays, 0 to 1.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).")

#undef VELMORA_DEFAULT_FUNCTION

PyMethodDef functions[] = {
    {"default_decay_data", fastcall(guard<default_decay_data>), FUNCTION, default_decay_data_def.doc},
    {"data_sources", fastcall(guard<data_sources>), FUNCTION, data_sources_def.doc},
    {"half_life", fastcall(guard<half_life>), FUNCTION, half_life_def.doc},
    {"decay_constant", fastcall(guard<decay_constant>), FUNCTION, decay_constant_def.doc},
    {"atomic_mass", fastcall(guard<atomic_mass>), FUNCTION, atomic_mass_def.doc},
    {"is_radioactive", fastcall(guard<is_radioactive>), FUNCTION, is_radioactive_def.doc},
    {"alpha_fraction", fastcall(guard<alpha_fraction>), FUNCTION, alpha_fraction_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The type must be created first, because add_static_methods attaches to s.decay_data_type. The &&
// chain stops at the first failure.
bool add_decay_data(PyObject* module, State& s) {
    return add_type(module, type_spec, s.decay_data_type) &&
           add_static_methods(module, s.decay_data_type, static_methods) && PyModule_AddFunctions(module, functions) == 0;
}

// Always the base type stored in the State, never a subclass.
PyObject* wrap_decay_data(State& s, DecayDataPtr data) { return new_instance(s, s.decay_data_type, std::move(data)); }

// None empties `out` and succeeds, leaving the caller to treat empty as "no tables given". Any
// object that is neither None nor a DecayData raises TypeError. Otherwise `out` is assigned the
// instance's DecayDataPtr, and the instance keeps its own.
bool convert(const State& s, PyObject* obj, DecayDataPtr& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    if (!PyObject_TypeCheck(obj, s.decay_data_type)) {
        raise_not_instance(obj, "DecayData");
        return false;
    }
    out = as_decay_data(obj)->value;
    return true;
}

}  // namespace velmora::py
