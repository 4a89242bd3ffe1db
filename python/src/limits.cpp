// The LimitSet class, the registry functions and the reader of limit-set files.
#include <new>

#include "classes.hpp"
#include "siphash.hpp"

namespace velmora::py {
namespace {

// Instance layout: the object header, the module state the instance was created under, and a
// shared pointer to an immutable LimitSet. Through the state pointer, getters, methods and
// comparisons reach module data, such as the LimitSet type, without being passed the module.
struct PyLimitSet {
    PyObject_HEAD
    State* state;
    LimitSetPtr value;
};

// A bare cast with no type check. Callers pass self, or an object already checked against the
// state's LimitSet type.
PyLimitSet* as_limit_set(PyObject* self) noexcept { return reinterpret_cast<PyLimitSet*>(self); }
// Dereferences value without a check, so it is valid only for instances that new_instance filled.
const LimitSet& core(PyObject* self) { return *as_limit_set(self)->value; }

// Allocates an instance of `type` (LimitSet or a subclass) holding `set`.
PyObject* new_instance(State& s, PyTypeObject* type, LimitSetPtr set) {
    // A null result from allocate is passed on as the failure.
    PyObject* self = allocate(type);
    if (self == nullptr) return nullptr;
    // Both members are set here by hand, state by assignment and value by placement new, because
    // the allocated memory holds no constructed C++ members.
    as_limit_set(self)->state = &s;
    new (&as_limit_set(self)->value) LimitSetPtr(std::move(set));
    return self;
}

// ---------------------------------------------------------------- constructor

// The parameters are the fields in their declared order.
constexpr const char* PARAMETERS[] = {
#define VELMORA_PARAMETER(field, kind, required, init, py_default, doc) #field,
    VELMORA_LIMIT_SET_FIELDS(VELMORA_PARAMETER)
#undef VELMORA_PARAMETER
};
// The count comes from PARAMETERS, so a field added to VELMORA_LIMIT_SET_FIELDS changes the names
// and the count together. LIMIT_SET_REQUIRED_FIELDS gives the number of required parameters.
constexpr Signature constructor_sig{"LimitSet.__new__", PARAMETERS, std::size(PARAMETERS),
                                    LIMIT_SET_REQUIRED_FIELDS};

// "name, label, units, limits, jurisdiction=..., ...": the text signature
// the class docstring opens with.
std::string constructor_text() {
    // For a required name, a required label and a jurisdiction whose py_default is "...", this
    // builds LimitSet(name, label, jurisdiction=...). The first flag keeps a comma off the front,
    // and py_default is copied in verbatim.
    std::string text = "LimitSet(";
    bool first = true;
    auto parameter = [&](const char* name, bool required, const char* py_default) {
        if (!first) text += ", ";
        first = false;
        text += name;
        if (!required) {
            text += "=";
            text += py_default;
        }
    };
// The macro calls parameter once per field in declared order, so the text lists the parameters in
// the same order as PARAMETERS.
#define VELMORA_SIGNATURE_PART(field, kind, required, init, py_default, doc) parameter(#field, required, py_default);
    VELMORA_LIMIT_SET_FIELDS(VELMORA_SIGNATURE_PART)
#undef VELMORA_SIGNATURE_PART
    return text + ")";
}

// The function-local static is built on the first call and lives for the process, so the c_str
// pointer that add_limit_sets stores stays valid. The "--" line after the signature is where
// Python splits off __text_signature__.
const std::string& class_doc() {
    static const std::string doc =
        constructor_text() +
        "\n--\n\n"
        "One regulatory table of per-nuclide activity limits and the rules for applying it.\n\n"
        "Nuclide names may be given in any spelling normalise() reads; the set stores\n"
        "canonical names. A whole-chain value goes under a key ending in _sec. The set\n"
        "is immutable; every container property returns a new object.";
    return doc;
}

PyObject* limit_set_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // find_state looks up the module state from type, which may be a subclass. A null result is
    // returned as the failure.
    State* s = find_state(type);
    if (s == nullptr) return nullptr;
    Args a(*s, constructor_sig);
    if (!a.match(args, kwargs)) return nullptr;
    LimitSetData data;
// Expands to one statement per field, in declared order. Each statement reads the argument named
// after the field into that field of data, and the first failure returns with its exception.
#define VELMORA_CONVERT_FIELD(field, kind, required, init, py_default, doc) \
    if (!a.get(#field, data.field)) return nullptr;
    VELMORA_LIMIT_SET_FIELDS(VELMORA_CONVERT_FIELD)
#undef VELMORA_CONVERT_FIELD
    auto set = LimitSet::create(std::move(data));
    // create checks the data as a whole, and its error becomes the Python exception through raise
    // with the module state.
    if (!set) return raise(*s, set.error());
    // The new instance is of the requested type, which may be a subclass, and holds a shared
    // pointer to const.
    return new_instance(*s, type, std::make_shared<const LimitSet>(std::move(*set)));
}

// ---------------------------------------------------------------- properties

// Each field's value as Python shows it, by its type in LimitSet.
PyObject* field_to_py(State&, const std::string& text) { return to_py(text); }
// Overload resolution on the type each accessor returns picks the conversion. units, for instance,
// is shown as text such as 'Bq', and State is used only by the conversions that need it.
PyObject* field_to_py(State&, ActivityUnit unit) { return to_py(to_string(unit)); }
PyObject* field_to_py(State& s, const NuclideMap& map) { return nuclide_map_to_dict(s, map); }
PyObject* field_to_py(State&, const std::optional<double>& x) { return to_py(x); }
PyObject* field_to_py(State& s, const std::vector<NuclideId>& ids) { return names_to_tuple(s, ids); }
PyObject* field_to_py(State& s, const DaughterMap& map) { return daughters_to_dict(s, map); }
// An absent rule gives None, and a present one gives its to_string text.
PyObject* field_to_py(State&, const std::optional<DynamicRule>& rule) {
    if (!rule) Py_RETURN_NONE;
    return to_py(to_string(*rule));
}
PyObject* field_to_py(State&, double x) { return to_py(x); }

// Defines get_<field> for each field. It reads the accessor of the same name and converts the
// value with field_to_py, building a new Python object on every call.
#define VELMORA_GETTER(field, kind, required, init, py_default, doc) \
    PyObject* get_##field(PyObject* self, void*) { return field_to_py(*as_limit_set(self)->state, core(self).field()); }
VELMORA_LIMIT_SET_FIELDS(VELMORA_GETTER)
#undef VELMORA_GETTER

PyObject* get_covered_nuclides(PyObject* self, void*) {
    // The names go through a tuple into a frozenset, so repeated names collapse and no order is
    // kept. A null from names_to_tuple is returned as the failure.
    Ref names = Ref::steal(names_to_tuple(*as_limit_set(self)->state, core(self).covered_nuclides()));
    return names ? PyFrozenSet_New(names.get()) : nullptr;
}

// The generated entries take their name and doc from the field list and have no setter, so every
// attribute is read-only. guard wraps each getter, and the all-null entry ends the table.
PyGetSetDef getset[] = {
#define VELMORA_GETSET(field, kind, required, init, py_default, doc) {#field, guard<get_##field>, nullptr, doc, nullptr},
    VELMORA_LIMIT_SET_FIELDS(VELMORA_GETSET)
#undef VELMORA_GETSET
    {"covered_nuclides", guard<get_covered_nuclides>, nullptr,
     "Every nuclide the set names (limits, unlimited, limits_per_gram), without _sec keys.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- methods and protocols

VELMORA_CALLABLE(daughters_of_def, "LimitSet.daughters_of", "daughters_of($self, parent)",
                 "The daughters stored under exactly this parent name among the '+' rows, or an\n"
                 "empty tuple. The name is not normalised: use 'Th232', not 'Th-232'."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "parent : str\n"
                 "    The canonical name of the parent.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "tuple of str\n"
                 "    The daughters, in the source's order.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.");
// parent is matched exactly as to_name_text gives it, with no normalisation, and the daughters
// come back as a tuple of names.
PyObject* daughters_of(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    State& s = *as_limit_set(self)->state;
    Args a(s, daughters_of_def.signature);
    std::string parent;
    if (!a.match(args, nargs, kwnames) || !a.get("parent", parent, to_name_text)) return nullptr;
    return names_to_tuple(s, core(self).daughters_of(parent));
}

VELMORA_CALLABLE(reduce_def, "LimitSet.__reduce__", "__reduce__($self)",
                 "Pickles the set by value, as the call of the constructor with its fields.");
// Returns (type(self), fields), where fields holds each field's getter value in declared order,
// which is the constructor's parameter order. Unpickling therefore calls the class with these
// values positionally and validates them again through limit_set_new, and a subclass instance is
// recorded with its own class.
PyObject* reduce(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    Args a(*as_limit_set(self)->state, reduce_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    PyObject* (*const getters[])(PyObject*, void*) = {
#define VELMORA_GETTER_ENTRY(field, kind, required, init, py_default, doc) get_##field,
        VELMORA_LIMIT_SET_FIELDS(VELMORA_GETTER_ENTRY)
#undef VELMORA_GETTER_ENTRY
    };
    // Ref frees the tuple, together with any values already stored, on an early return.
    Ref fields = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(std::size(getters))));
    if (!fields) return nullptr;
    for (std::size_t i = 0; i < std::size(getters); ++i) {
        PyObject* value = getters[i](self, nullptr);
        if (value == nullptr) return nullptr;
        // PyTuple_SetItem takes over the getter's new reference, so value needs no decrement.
        PyTuple_SetItem(fields.get(), static_cast<Py_ssize_t>(i), value);
    }
    // PyTuple_Pack adds its own references, so the Ref holding fields can still drop its one on
    // return.
    return PyTuple_Pack(2, reinterpret_cast<PyObject*>(Py_TYPE(self)), fields.get());
}

VELMORA_CALLABLE(repr_html_def, "LimitSet._repr_html_", "_repr_html_($self)",
                 "The set as a compact HTML table, for notebooks.");
// The signature has no parameters, so matching only checks that no arguments were passed. The HTML
// itself comes from notebook_view.
PyObject* repr_html(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    Args a(*as_limit_set(self)->state, repr_html_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    return notebook_view(self);
}

// All three share the METHOD flags and take their docs from the VELMORA_CALLABLE definitions
// above.
PyMethodDef methods[] = {
    {"daughters_of", fastcall(guard<daughters_of>), METHOD, daughters_of_def.doc},
    {"__reduce__", fastcall(guard<reduce>), METHOD, reduce_def.doc},
    {"_repr_html_", fastcall(guard<repr_html>), METHOD, repr_html_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

// This length is the number repr reports as nuclides.
Py_ssize_t limit_set_len(PyObject* self) { return static_cast<Py_ssize_t>(core(self).len()); }

// For a set named 'X' with 3 nuclides in Bq, this gives LimitSet('X', 3 nuclides, Bq).
PyObject* limit_set_repr(PyObject* self) {
    const LimitSet& set = core(self);
    return to_py("LimitSet('" + set.name() + "', " + std::to_string(set.len()) + " nuclides, " +
                 std::string(to_string(set.units())) + ")");
}

// The check uses the LimitSet type held in the module state, and subclasses pass it. Anything
// else, and any ordering operator, gets NotImplemented, so Python tries the other operand and
// ordering comparisons raise TypeError.
PyObject* limit_set_richcompare(PyObject* self, PyObject* other, int op) {
    const State& s = *as_limit_set(self)->state;
    if (!PyObject_TypeCheck(other, s.limit_set_type) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = core(self) == core(other);
    return to_py_bool(op == Py_EQ ? equal : !equal);
}

// From the name and the units only, so that equal sets hash equally, and
// with a fixed key, so that the value is the same in every process.
Py_hash_t limit_set_hash(PyObject* self) {
    // Only name and units go in, so sets that differ just in their limits share a hash, and
    // equality still tells them apart.
    const LimitSet& set = core(self);
    SipHash13 h(0, 0);
    h.update(std::span(reinterpret_cast<const std::uint8_t*>(set.name().data()), set.name().size()));
    // A separator between the name's bytes and the units. 0xff never occurs in UTF-8.
    h.update(std::uint8_t{0xff});
    // The enum's integer goes in as eight little-endian bytes, which are the same on every
    // machine.
    h.update_u64_le(static_cast<std::uint64_t>(set.units()));
    const auto value = static_cast<Py_hash_t>(h.finish());
    // CPython reserves -1 as the hash that signals an error, so a result of -1 is reported as -2.
    return value == -1 ? -2 : value;
}

// The doc slot must stay first, because add_limit_sets writes class_doc() into slots[0]. Every
// function slot is wrapped in guard.
PyType_Slot slots[] = {
    {Py_tp_doc, nullptr},  // class_doc(), filled in before the class is made
    {Py_tp_new, reinterpret_cast<void*>(guard<limit_set_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<PyLimitSet>)},
    {Py_tp_getset, getset},
    {Py_tp_methods, methods},
    {Py_sq_length, reinterpret_cast<void*>(guard<limit_set_len>)},
    {Py_tp_repr, reinterpret_cast<void*>(guard<limit_set_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(guard<limit_set_richcompare>)},
    {Py_tp_hash, reinterpret_cast<void*>(guard<limit_set_hash>)},
    {0, nullptr},
};

// BASETYPE allows subclasses, which limit_set_new serves by allocating the type it is given.
PyType_Spec type_spec = {
    "velmora._core.LimitSet",
    sizeof(PyLimitSet),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    slots,
};

// ---------------------------------------------------------------- module functions

VELMORA_CALLABLE(limit_sets_def, "limit_sets", "limit_sets(jurisdiction=None)",
                 "The names of the registered limit sets in byte order, optionally only those\n"
                 "of one jurisdiction (letter case ignored)."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "jurisdiction : str, optional\n"
                 "    Only the sets of this jurisdiction.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "tuple of str\n"
                 "    The names, in byte order.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.");
PyObject* limit_sets_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // No LimitSet is involved, so the state serves only Args and the raising of errors.
    const State& s = state_of_module(module);
    Args a(s, limit_sets_def.signature);
    std::optional<std::string> jurisdiction;
    if (!a.match(args, nargs, kwnames) || !a.get("jurisdiction", jurisdiction)) return nullptr;
    // A registry error becomes a Python exception through raise. Otherwise the names come back as
    // a tuple in the order limit_sets gives them.
    auto names = limit_sets(jurisdiction);
    if (!names) return raise(s, names.error());
    return strings_to_tuple(*names);
}

VELMORA_CALLABLE(get_limit_set_def, "get_limit_set", "get_limit_set(name)",
                 "The limit set registered under exactly this name (or the set a LimitSet\n"
                 "holds). Raises KeyError listing the registered names when there is none."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str or LimitSet\n"
                 "    A registered name.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "LimitSet\n"
                 "    The set.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    No set has the name (a KeyError).");
PyObject* get_limit_set_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // A LimitSet argument is used as it is, and a name is looked up. Either way the result is a
    // new object of the plain LimitSet type sharing the same set.
    State& s = state_of_module(module);
    Args a(s, get_limit_set_def.signature);
    LimitSetArgument argument;
    LimitSetPtr set;
    if (!a.match(args, nargs, kwnames) || !a.get("name", argument) || !resolve(s, argument, set)) return nullptr;
    return wrap_limit_set(s, std::move(set));
}

VELMORA_CALLABLE(register_limit_set_def, "register_limit_set", "register_limit_set(limit_set)",
                 "Store a copy of a LimitSet under its name, replacing any set of that name.\n"
                 "Replacing a shipped regulatory set issues a UserWarning."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "limit_set : LimitSet\n"
                 "    The set, registered under its name.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.");
PyObject* register_limit_set_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const State& s = state_of_module(module);
    Args a(s, register_limit_set_def.signature);
    LimitSetPtr set;
    // Binds the module state, so that to_limit_set fits the two-argument converter a.get calls.
    const auto read = [&](PyObject* obj, LimitSetPtr& out) { return to_limit_set(s, obj, out); };
    if (!a.match(args, nargs, kwnames) || !a.get("limit_set", set, read)) return nullptr;
    // The registry keeps a copy of its own; the caller's object stays independent of it.
    auto copy = std::make_shared<const LimitSet>(*set);
    // The name is read before copy is moved into the registry call.
    const std::string name = copy->name();
    // On success, shipped holds whether the replaced set came from the shipped data.
    auto shipped = register_limit_set(std::move(copy));
    if (!shipped) return raise(s, shipped.error());
    // The registry lock is released by now: the warning may run arbitrary Python code.
    if (*shipped && !warn(s, "replacing the limit set '" + name +
                                 "', which came from the shipped regulatory data. Results will report that name while "
                                 "using the new table.")) {
        // The set is registered by now, so if warn fails, for instance under a warnings filter
        // that raises, the call fails with the new set still in place.
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The three functions share the FUNCTION flags and take their docs from the VELMORA_CALLABLE
// definitions.
PyMethodDef functions[] = {
    {"limit_sets", fastcall(guard<limit_sets_function>), FUNCTION, limit_sets_def.doc},
    {"get_limit_set", fastcall(guard<get_limit_set_function>), FUNCTION, get_limit_set_def.doc},
    {"register_limit_set", fastcall(guard<register_limit_set_function>), FUNCTION, register_limit_set_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- load_limit_sets

// Puts "<file>: " before the message of the exception being raised, where its
// message is its one argument (every error of the reader and of a set's checks).
void name_the_file(const std::string& file) {
    // The exception is changed only when its args is a one-element tuple holding a str. For the
    // file sets.json and the message "bad unit", args becomes ("sets.json: bad unit",).
    edit_raised([&](PyObject* value) {
        Ref args = Ref::steal(PyObject_GetAttrString(value, "args"));
        // PyTuple_GetItem returns a borrowed reference, and the args Ref keeps the tuple, and so
        // message, alive while it is used.
        PyObject* message = args && PyTuple_Check(args.get()) && PyTuple_Size(args.get()) == 1
                                ? PyTuple_GetItem(args.get(), 0)
                                : nullptr;
        if (message == nullptr || !PyUnicode_Check(message)) return;
        // %s reads file as UTF-8 text, and %U inserts the message object.
        Ref named = Ref::steal(PyUnicode_FromFormat("%s: %U", file.c_str(), message));
        Ref new_args = named ? Ref::steal(PyTuple_Pack(1, named.get())) : Ref();
        // If building the new text or tuple fails, args is left as it was.
        if (new_args) PyObject_SetAttrString(value, "args", new_args.get());
    });
}

VELMORA_CALLABLE(load_limit_sets_def, "load_limit_sets", "load_limit_sets(path)",
                 "Read the limit sets of a limit-set JSON file (the format of the shipped\n"
                 "catalogue) and return them as a list of LimitSet objects, in file order.\n"
                 "Nothing is registered: pass a set to register_limit_set() to use it by name."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "path : str or os.PathLike\n"
                 "    The file. A limit-set JSON file (docs/limit-set-format.md).\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "list of LimitSet\n"
                 "    The file's sets, in file order.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnreadableFileError\n"
                 "    The file cannot be read (an OSError).\n"
                 "velmora.InvalidInputError\n"
                 "    The file is not a limit-set file, holds no set, or a set breaks a rule (a ValueError); the message starts with the file's name.");
// Reads the file, lets velmora._json turn its text into tuples of raw fields, then converts and
// validates each tuple into a LimitSet. The sets are returned in file order, and nothing is
// registered.
PyObject* load_limit_sets(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, load_limit_sets_def.signature);
    Path path;
    if (!a.match(args, nargs, kwnames) || !a.get("path", path, to_path)) return nullptr;
    std::string text;
    if (!read_text_file(s, path, text)) return nullptr;
    // The reader lives in velmora._json, loaded on first use (see there why).
    PyObject* read = cached(s.read_limit_set_records, "velmora._json", "read_limit_set_records");
    if (read == nullptr) return nullptr;
    // If this conversion fails, for example on text that is not valid UTF-8, text_object is empty.
    // The call below is then skipped, and in_file names the file in that error.
    Ref text_object = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    // A failure names the file in its message, before what was wrong (and the
    // set, where it is one set's); the note says which kind of file it was.
    const auto in_file = [&]() -> PyObject* {
        name_the_file(path.display);
        note_exception("in the limit-set file " + path.display);
        return nullptr;
    };
    Ref records = text_object ? Ref::steal(PyObject_CallFunctionObjArgs(read, text_object.get(), nullptr)) : Ref();
    if (!records) return in_file();
    // The reader's result is taken as a list of tuples, one per set. velmora._json builds each
    // tuple with record_to_py from the same field list, in the same order.
    const Py_ssize_t count = PyList_Size(records.get());
    if (count == 0) {
        // A file of no set is not a limit-set file that happens to be short: a
        // bare set object, or "sets" misspelt, would otherwise load as nothing.
        raise(s, Error::invalid("the file holds no limit set: a limit-set file is an object whose \"sets\" "
                                "lists the sets, {\"sets\": [{\"name\": ..., \"label\": ..., \"units\": ..., "
                                "\"limits\": {...}}, ...]}"));
        return in_file();
    }
    // An allocation failure here is not attributed to the file.
    Ref list = Ref::steal(PyList_New(count));
    if (!list) return nullptr;
    for (Py_ssize_t k = 0; k < count; ++k) {
        // record is borrowed from records, which stays alive for the whole loop.
        PyObject* record = PyList_GetItem(records.get(), k);
        LimitSetData data;
        // i restarts at 0 for each record and advances once per field, so each tuple position
        // matches the field's place in VELMORA_LIMIT_SET_FIELDS.
        Py_ssize_t i = 0;
#define VELMORA_RECORD_FIELD(field, kind, required, init, py_default, doc) \
    if (!convert(s, PyTuple_GetItem(record, i++), data.field)) return in_file();
        // A field that fails to convert returns through in_file, so its message gets the file's
        // name.
        VELMORA_LIMIT_SET_FIELDS(VELMORA_RECORD_FIELD)
#undef VELMORA_RECORD_FIELD
        auto set = LimitSet::create(std::move(data));
        // A record that converts but breaks a rule checked by create raises that error, and the
        // file's name is put in front of its message.
        if (!set) {
            raise(s, set.error());
            return in_file();
        }
        // An allocation failure here returns without naming the file.
        PyObject* item = wrap_limit_set(s, std::make_shared<const LimitSet>(std::move(*set)));
        if (item == nullptr) return nullptr;
        // The list slot takes over item's reference.
        PyList_SetItem(list.get(), k, item);  // steals item
    }
    // release hands the list's one reference to the caller.
    return list.release();
}

PyMethodDef loader_functions[] = {
    {"load_limit_sets", fastcall(guard<load_limit_sets>), FUNCTION, load_limit_sets_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The doc pointer is put into the slot before add_type builds the type from type_spec. add_type
// stores the type in s.limit_set_type, and the functions are added only when that succeeded.
bool add_limit_sets(PyObject* module, State& s) {
    slots[0].pfunc = const_cast<char*>(class_doc().c_str());
    return add_type(module, type_spec, s.limit_set_type) && PyModule_AddFunctions(module, functions) == 0;
}

// Adds load_limit_sets by itself, and the state is not used.
bool add_limit_set_loader(PyObject* module, State&) { return PyModule_AddFunctions(module, loader_functions) == 0; }

// Always the plain LimitSet type of this module state, never a subclass.
PyObject* wrap_limit_set(State& s, LimitSetPtr set) { return new_instance(s, s.limit_set_type, std::move(set)); }

// On success out shares the instance's set. Any object that is not a LimitSet or a subclass
// instance raises through raise_not_instance.
bool to_limit_set(const State& s, PyObject* obj, LimitSetPtr& out) {
    if (!PyObject_TypeCheck(obj, s.limit_set_type)) {
        raise_not_instance(obj, "LimitSet");
        return false;
    }
    out = as_limit_set(obj)->value;
    return true;
}

// A LimitSet fills set, a str fills name, and anything else raises TypeError. resolve later turns
// the filled argument into a set.
bool convert(const State& s, PyObject* obj, LimitSetArgument& out) {
    if (PyObject_TypeCheck(obj, s.limit_set_type)) {
        out.set = as_limit_set(obj)->value;
        return true;
    }
    if (PyUnicode_Check(obj)) {
        if (!to_name_text(obj, out.name)) return false;
        // The escapes stand for what UTF-8 cannot carry: such a name is
        // none of the registered ones, even one spelled with a backslash.
        Ref exact = Ref::steal(PyUnicode_AsUTF8String(obj));
        // Strict UTF-8 encoding fails for a name holding lone surrogates. That error is cleared
        // here and recorded in has_surrogates instead.
        if (!exact) PyErr_Clear();
        out.has_surrogates = !exact;
        return true;
    }
    raise(PyExc_TypeError, "limit_set must be a registered name or a LimitSet");
    return false;
}

// The argument is consumed: a held set is moved out of it, so resolve is meant to run once per
// argument.
bool resolve(const State& s, LimitSetArgument& argument, LimitSetPtr& out) {
    if (argument.set) {
        out = std::move(argument.set);
        return true;
    }
    // A name with surrogates raises the unknown-set error at once, without a registry lookup, so
    // its escaped spelling can never match a registered name.
    if (argument.has_surrogates) {
        raise(s, velmora::detail::unknown_limit_set_error(argument.name));
        return false;
    }
    // Otherwise the registry is searched for the exact name, and its error, such as an unknown
    // name, is raised with the module state.
    auto set = get_limit_set(argument.name);
    if (!set) {
        raise(s, set.error());
        return false;
    }
    out = std::move(*set);
    return true;
}

}  // namespace velmora::py
