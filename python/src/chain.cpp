// The DecayChain class: where each radioactive nuclide decays to.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "classes.hpp"
#include "siphash.hpp"
#include "velmora/chain.hpp"
#include "velmora/nuclide.hpp"

namespace velmora::py {
namespace {

// Wraps a core decay chain as the Python DecayChain type, each instance holding a DecayChainPtr
// and the module State it was made under. The constructor and default_decay_chain both hand out
// the shared embedded chain, from_chain_xml parses a file, and _restore_decay_chain rebuilds a
// pickled one; all of these end in new_instance. Methods that take a nuclide name go through
// position_of, which normalises the name and finds its index, so branches and half_life then read
// the core chain by position. __reduce__ and _restore_decay_chain form a pair: the nested tuple
// one writes is the one the other reads back and rechecks.
struct PyDecayChain {
    PyObject_HEAD
    State* state;
    DecayChainPtr value;
};

// The cast holds for subclass instances too, since every instance of this type or a subclass
// begins with the PyDecayChain layout that type_spec's size sets.
PyDecayChain* as_decay_chain(PyObject* self) noexcept { return reinterpret_cast<PyDecayChain*>(self); }
// Read-only access to the core chain, shared by the methods and protocols below.
const DecayChain& core(PyObject* self) noexcept { return *as_decay_chain(self)->value; }

// A new instance of `type` (DecayChain or a subclass) holding `chain`.
PyObject* new_instance(State& s, PyTypeObject* type, DecayChainPtr chain) {
    // allocate gives Python-owned memory with no C++ object in the pointer member, so the
    // placement new below constructs it there; a plain assignment would act on storage holding no
    // object.
    PyObject* self = allocate(type);
    if (self == nullptr) return nullptr;
    // Stored per instance because methods and slots receive only self and still need the module's
    // types and exceptions.
    as_decay_chain(self)->state = &s;
    new (&as_decay_chain(self)->value) DecayChainPtr(std::move(chain));
    return self;
}

// The shared default, or the Internal error of a broken build raised.
bool shared_default(const State& s, DecayChainPtr& out) {
    // An error result becomes the matching Python exception through raise, so callers only return
    // null on false; `out` is assigned only on success.
    auto chain = DecayChain::shared_default();
    if (!chain) {
        raise(s, chain.error());
        return false;
    }
    out = std::move(*chain);
    return true;
}

// Compares pointers, not content: a chain read from a file with the same entries is not the shared
// one and is pickled by its entries. A failing shared_default gives false here with no exception
// set.
bool is_shared_default(const DecayChainPtr& chain) {
    const auto shared = DecayChain::shared_default();
    return shared && *shared == chain;
}

// ---------------------------------------------------------------- class members

constexpr const char* CLASS_DOC =
    "DecayChain()\n--\n\n"
    "Where each radioactive nuclide decays to: its branches (target, ratio) and\n"
    "its half-life in seconds.\n\n"
    "DecayChain() is the embedded chain (ENDF/B-VIII.0), the same as\n"
    "default_decay_chain(); DecayChain.from_chain_xml reads an OpenMC depletion\n"
    "chain file. Only branches to another nuclide are kept: spontaneous fission,\n"
    "a decay without a target or to the nuclide itself leave the chain, so a\n"
    "nuclide's ratios may sum to less than 1. Immutable.";
// Takes no arguments, so DecayChain(x) fails in Args::match before the chain is fetched.
constexpr Signature new_sig = signature<"DecayChain()">("DecayChain.__new__");

// The state is found from `type`, which may be a subclass. Each call yields an instance of the
// shared embedded chain, which is what lets __reduce__ pickle a subclass's default as its class
// called bare.
PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    State* s = find_state(type);
    if (s == nullptr) return nullptr;
    Args a(*s, new_sig);
    DecayChainPtr chain;
    if (!a.match(args, kwargs) || !shared_default(*s, chain)) return nullptr;
    return new_instance(*s, type, std::move(chain));
}

VELMORA_CALLABLE(from_chain_xml_def, "DecayChain.from_chain_xml", "from_chain_xml(path)",
                 "The decay chain of an OpenMC depletion chain file: every nuclide with a\n"
                 "half-life, with its <decay> branches. Each nuclide's branching ratios must\n"
                 "sum to 1 and no decay may lead back to a nuclide already passed; branches\n"
                 "that leave the chain are dropped as for the embedded chain."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "path : str or os.PathLike\n"
                 "    The file. An OpenMC depletion chain (XML).\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "DecayChain\n"
                 "    The chain the file describes.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnreadableFileError\n"
                 "    The file cannot be read (an OSError).\n"
                 "velmora.InvalidInputError\n"
                 "    The file is not such a chain, or its ratios do not sum to 1, or a decay leads back (a ValueError); the message names the file.");
// The file is read to text first so that read_text_file raises its own error for an I/O failure
// before any parsing; path.display goes to the parser so its errors name the file. The result is
// always wrapped as the exact DecayChain type, even when the static method is reached through a
// subclass.
PyObject* from_chain_xml(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, from_chain_xml_def.signature);
    Path path;
    if (!a.match(args, nargs, kwnames) || !a.get("path", path, to_path)) return nullptr;
    std::string text;
    if (!read_text_file(s, path, text)) return nullptr;
    auto chain = DecayChain::from_chain_xml_str(text, path.display);
    if (!chain) return raise(s, chain.error());
    return wrap_decay_chain(s, std::move(*chain));
}

// The position of the nuclide `name` in the chain: false with an exception
// for a name that is not a nuclide; `at` empty when the chain does not list it.
bool position_of(PyObject* self, const Signature& sig, PyObject* const* args, std::size_t nargs, PyObject* kwnames,
                 std::optional<std::size_t>& at) {
    // Fails with an exception only for bad arguments or a name that cannot be read; a readable
    // name the chain lacks, such as a stable nuclide, leaves `at` empty and returns true. 'co60'
    // and 'Co-60' normalise to the same id, so both find the same position.
    const State& s = *as_decay_chain(self)->state;
    Args a(s, sig);
    std::string name;
    if (!a.match(args, nargs, kwnames) || !a.get("name", name, to_name_text)) return false;
    // A name that is not one nuclide is an error here, unlike a valid nuclide that is merely
    // absent.
    auto id = nuclide::normalise_id(name);
    if (!id) {
        raise(s, id.error());
        return false;
    }
    at = core(self).find(*id);
    return true;
}

VELMORA_CALLABLE(branches_def, "DecayChain.branches", "branches($self, name)",
                 "The nuclide's branches as (target, ratio) pairs in the chain's order; an\n"
                 "empty list for a nuclide the chain does not list (a stable one)."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "name : str\n"
                 "    A nuclide in any spelling ('Co-60', 'co60', 'Ag-108m').\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "list of tuple of (str, float)\n"
                 "    Each target with its branching ratio.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).");
// An unlisted nuclide gives an empty span and so an empty list, not an error. The list is made at
// full length and each slot filled in order; PyList_SetItem takes over the pair's reference, so it
// is not released here. On a failure part way, returning null drops `out` through its Ref.
PyObject* branches(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    std::optional<std::size_t> at;
    if (!position_of(self, branches_def.signature, args, nargs, kwnames, at)) return nullptr;
    State& s = *as_decay_chain(self)->state;
    const auto list = at ? core(self).branches(*at) : std::span<const DecayChain::Branch>();
    Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(list.size())));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Targets go through name_to_py, the same conversion used for names in pickles.
        Ref target = Ref::steal(name_to_py(s, list[i].target));
        Ref ratio = Ref::steal(to_py(list[i].ratio));
        if (!target || !ratio) return nullptr;
        PyObject* pair = PyTuple_Pack(2, target.get(), ratio.get());
        if (pair == nullptr) return nullptr;
        PyList_SetItem(out.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return out.release();
}

VELMORA_CALLABLE(half_life_def, "DecayChain.half_life", "half_life($self, name)",
                 "The half-life in seconds the chain gives the nuclide, or None for a nuclide\n"
                 "it does not list."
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
                 "    [s] The half-life, or None.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    `name` is not a str.\n"
                 "velmora.NuclideNameError\n"
                 "    `name` cannot be read as one nuclide (a ValueError).");
// to_py maps the empty optional to None, so a listed nuclide gives a float in seconds and an
// unlisted one None.
PyObject* half_life(PyObject* self, PyTypeObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    std::optional<std::size_t> at;
    if (!position_of(self, half_life_def.signature, args, nargs, kwnames, at)) return nullptr;
    return to_py(at ? std::optional<double>(core(self).half_life(*at)) : std::nullopt);
}

// ---------------------------------------------------------------- pickling

// The instance dict of a Python subclass's instance, or null (no error) when
// it has none or it is empty.
Ref instance_dict(PyObject* self) {
    // Instances of the base type have no __dict__, so the lookup fails for them; the
    // AttributeError is cleared because that case is normal for __reduce__, not a failure.
    Ref dict = Ref::steal(PyObject_GetAttrString(self, "__dict__"));
    if (!dict) {
        PyErr_Clear();
        return {};
    }
    // An empty dict is treated as none so that a pickle without instance state stays two items
    // long.
    if (!PyDict_Check(dict.get()) || PyDict_Size(dict.get()) == 0) return {};
    return dict;
}

// ((name, half_life, ((target, ratio), ...)), ...) in the chain's order.
PyObject* entries_to_py(State& s, const DecayChain& chain) {
    // Position i of the outer tuple holds entry i, so the chain's order survives the round trip;
    // same_chain and chain_hash both depend on that order. PyTuple_SetItem steals each pair and
    // entry, while PyTuple_Pack takes new references, so the local Refs release their own on
    // leaving scope.
    Ref entries = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(chain.size())));
    if (!entries) return nullptr;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const auto list = chain.branches(i);
        Ref branches = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(list.size())));
        if (!branches) return nullptr;
        for (std::size_t k = 0; k < list.size(); ++k) {
            Ref target = Ref::steal(name_to_py(s, list[k].target));
            Ref ratio = Ref::steal(to_py(list[k].ratio));
            if (!target || !ratio) return nullptr;
            PyObject* pair = PyTuple_Pack(2, target.get(), ratio.get());
            if (pair == nullptr) return nullptr;
            PyTuple_SetItem(branches.get(), static_cast<Py_ssize_t>(k), pair);
        }
        Ref name = Ref::steal(name_to_py(s, chain.nuclides()[i]));
        Ref half_life = Ref::steal(to_py(chain.half_life(i)));
        if (!name || !half_life) return nullptr;
        PyObject* entry = PyTuple_Pack(3, name.get(), half_life.get(), branches.get());
        if (entry == nullptr) return nullptr;
        PyTuple_SetItem(entries.get(), static_cast<Py_ssize_t>(i), entry);
    }
    return entries.release();
}

VELMORA_CALLABLE(reduce_def, "DecayChain.__reduce__", "__reduce__($self)",
                 "Pickles the chain: the embedded one as default_decay_chain() (a subclass's\n"
                 "as its class called with no arguments), any other by its entries.");
PyObject* reduce(PyObject* self, PyTypeObject* defining, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    State& s = *as_decay_chain(self)->state;
    Args a(s, reduce_def.signature);
    if (!a.match(args, nargs, kwnames)) return nullptr;
    // Borrowed from the instance's type; passed on so unpickling rebuilds the same class.
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(self));
    Ref call, arguments;
    // The embedded chain is pickled by reference, not content: an exact DecayChain as the module's
    // default_decay_chain(), a subclass as its class called with no arguments, which tp_new
    // answers with the shared chain. PyType_GetModule(defining) gives the module of the class
    // defining this method, which holds for subclass instances too.
    if (is_shared_default(as_decay_chain(self)->value)) {
        call = Py_TYPE(self) == s.decay_chain_type
                   ? Ref::steal(PyObject_GetAttrString(PyType_GetModule(defining), "default_decay_chain"))
                   : Ref::borrow(cls);
        arguments = Ref::steal(PyTuple_New(0));
    } else {
        // Any other chain becomes _restore_decay_chain(cls, entries), so the subclass is kept.
        call = Ref::steal(PyObject_GetAttrString(PyType_GetModule(defining), "_restore_decay_chain"));
        Ref entries = Ref::steal(entries_to_py(s, core(self)));
        if (!entries) return nullptr;
        arguments = Ref::steal(PyTuple_Pack(2, cls, entries.get()));
    }
    // A failed attribute lookup or tuple allocation has left its exception set, so null is
    // returned.
    if (!call || !arguments) return nullptr;
    // With a non-empty instance dict the three-item form is used, and pickle restores that dict as
    // state after the call.
    if (Ref dict = instance_dict(self)) return PyTuple_Pack(3, call.get(), arguments.get(), dict.get());
    // An empty result from instance_dict normally leaves no exception; if one is set anyway it is
    // reported rather than a pickle built over it.
    if (PyErr_Occurred()) return nullptr;
    return PyTuple_Pack(2, call.get(), arguments.get());
}

// Whether `obj` is a tuple of `size` items (`what` in the message when it is not).
bool tuple_items(PyObject* obj, Py_ssize_t size, const char* what) {
    // Checks type and length exactly: a list instead of a tuple raises via raise_not_instance, and
    // a tuple of the wrong length a ValueError such as "a branch (target, ratio) must have 2
    // items".
    if (!PyTuple_Check(obj)) {
        raise_not_instance(obj, "tuple");
        return false;
    }
    if (PyTuple_Size(obj) != size) {
        raise(PyExc_ValueError, std::string(what) + " must have " + std::to_string(size) + " items");
        return false;
    }
    return true;
}

// Reads the nested tuple entries_to_py writes. Entries are gathered in a local vector and moved
// into `out` only at the end, so a failure leaves `out` as it was. Only shapes and item types are
// checked here; the chain's own rules are left to DecayChain::create in restore. PyTuple_GetItem
// returns borrowed items, so nothing here is released.
bool to_entries(const State& s, PyObject* obj, std::vector<DecayChain::Entry>& out) {
    if (!PyTuple_Check(obj)) {
        raise_not_instance(obj, "tuple");
        return false;
    }
    const Py_ssize_t n = PyTuple_Size(obj);
    std::vector<DecayChain::Entry> entries;
    entries.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GetItem(obj, i);
        if (!tuple_items(item, 3, "an entry (name, half_life, branches)")) return false;
        DecayChain::Entry entry;
        if (!to_nuclide_id(s, PyTuple_GetItem(item, 0), entry.nuclide) ||
            !convert(s, PyTuple_GetItem(item, 1), entry.half_life)) {
            return false;
        }
        PyObject* branches = PyTuple_GetItem(item, 2);
        if (!PyTuple_Check(branches)) {
            raise_not_instance(branches, "tuple");
            return false;
        }
        const Py_ssize_t m = PyTuple_Size(branches);
        for (Py_ssize_t k = 0; k < m; ++k) {
            PyObject* pair = PyTuple_GetItem(branches, k);
            if (!tuple_items(pair, 2, "a branch (target, ratio)")) return false;
            DecayChain::Branch branch;
            if (!to_nuclide_id(s, PyTuple_GetItem(pair, 0), branch.target) ||
                !convert(s, PyTuple_GetItem(pair, 1), branch.ratio)) {
                return false;
            }
            entry.branches.push_back(branch);
        }
        entries.push_back(std::move(entry));
    }
    out = std::move(entries);
    return true;
}

VELMORA_CALLABLE(restore_def, "_restore_decay_chain", "_restore_decay_chain(cls, nuclides)",
                 "Rebuilds a pickled DecayChain (see DecayChain.__reduce__) from its entries,\n"
                 "((name, half_life, ((target, ratio), ...)), ...), with every check of a\n"
                 "chain read from a file.");
// cls is checked only after the entries convert, so a malformed entries tuple is reported first.
// The instance is built through new_instance, so a subclass's __new__ and __init__ do not run; its
// dict returns as pickle state. "pickled decay chain" stands where a file name would in create's
// error messages.
PyObject* restore(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, restore_def.signature);
    std::vector<DecayChain::Entry> entries;
    const auto read = [&](PyObject* obj, std::vector<DecayChain::Entry>& out) { return to_entries(s, obj, out); };
    if (!a.match(args, nargs, kwnames) || !a.get("nuclides", entries, read)) return nullptr;
    PyObject* cls = a["cls"];
    // PyType_Check comes first so the cast for PyType_IsSubtype is only made on a type object.
    if (!PyType_Check(cls) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls), s.decay_chain_type))
        return raise(PyExc_TypeError, "cls must be DecayChain or a subclass of it");
    auto chain = DecayChain::create(std::move(entries), "pickled decay chain");
    if (!chain) return raise(s, chain.error());
    return new_instance(s, reinterpret_cast<PyTypeObject*>(cls), std::move(*chain));
}

// ---------------------------------------------------------------- protocols

Py_ssize_t chain_len(PyObject* self) { return static_cast<Py_ssize_t>(core(self).size()); }

// `name in chain`: whether the chain lists the nuclide; never for anything
// that is not a nuclide name.
int chain_contains(PyObject* self, PyObject* key) {
    // A non-str key answers False instead of raising, so `5 in chain` is False. A str that
    // to_name_text rejects raises (-1); a str that is not a nuclide name gives False, its error
    // dropped.
    if (!PyUnicode_Check(key)) return 0;
    std::string name;
    if (!to_name_text(key, name)) return -1;
    const auto id = nuclide::normalise_id(name);
    return id && core(self).find(*id) ? 1 : 0;
}

// A chain of 3 nuclides with 2 branches in all shows as DecayChain(3 nuclides, 2 branches).
PyObject* chain_repr(PyObject* self) {
    const DecayChain& chain = core(self);
    return to_py("DecayChain(" + std::to_string(chain.size()) + " nuclides, " + std::to_string(chain.branch_count()) +
                 " branches)");
}

// Compares position by position, so the same entries in another order are unequal. The same object
// answers at once, and sizes and branch counts are compared before the loop as a quick rejection.
// Half-lives compare by exact floating-point equality and branches by Branch's own ==.
bool same_chain(const DecayChain& a, const DecayChain& b) {
    if (&a == &b) return true;
    if (a.size() != b.size() || a.branch_count() != b.branch_count()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.nuclides()[i] != b.nuclides()[i] || a.half_life(i) != b.half_life(i) ||
            !std::ranges::equal(a.branches(i), b.branches(i))) {
            return false;
        }
    }
    return true;
}

PyObject* chain_richcompare(PyObject* self, PyObject* other, int op) {
    const State& s = *as_decay_chain(self)->state;
    // Anything not a DecayChain, and any ordering operator, gives NotImplemented, so Python falls
    // back to identity for == and != and to TypeError for < and the rest. Subclass instances
    // compare with the base by content.
    if (!PyObject_TypeCheck(other, s.decay_chain_type) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = same_chain(core(self), core(other));
    return to_py_bool(op == Py_EQ ? equal : !equal);
}

// From the whole content, so that equal chains hash equally, and with a
// fixed key, so that the value is the same in every process.
Py_hash_t chain_hash(PyObject* self) {
    // Feeds the same values same_chain compares, in the same order, so equal chains hash equally.
    // Each nuclide's branch count goes in before its branches so that entries split differently
    // cannot give the same stream; doubles enter by their bit patterns.
    const DecayChain& chain = core(self);
    SipHash13 h(0, 0);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        h.update_u64_le(chain.nuclides()[i].value());
        h.update_u64_le(std::bit_cast<std::uint64_t>(chain.half_life(i)));
        const auto list = chain.branches(i);
        h.update_u64_le(list.size());
        for (const DecayChain::Branch& b : list) {
            h.update_u64_le(b.target.value());
            h.update_u64_le(std::bit_cast<std::uint64_t>(b.ratio));
        }
    }
    const auto value = static_cast<Py_hash_t>(h.finish());
    // Python reads -1 from a hash slot as an error signal, so a real -1 is mapped to -2, as
    // built-in types do.
    return value == -1 ? -2 : value;
}

// Attached to the type by add_static_methods once the type exists; its function receives the
// module, not the class.
PyMethodDef static_methods[] = {
    {"from_chain_xml", fastcall(guard<from_chain_xml>), STATIC_METHOD, from_chain_xml_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

// Each method is wrapped by guard and fastcall; their bodies receive the defining class as second
// argument, which only __reduce__ uses.
PyMethodDef methods[] = {
    {"branches", fastcall(guard<branches>), METHOD, branches_def.doc},
    {"half_life", fastcall(guard<half_life>), METHOD, half_life_def.doc},
    {"__reduce__", fastcall(guard<reduce>), METHOD, reduce_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

// No tp_init and no setters, so an instance's chain is fixed when new_instance builds it.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard<tp_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<PyDecayChain>)},
    {Py_tp_repr, reinterpret_cast<void*>(guard<chain_repr>)},
    {Py_tp_methods, methods},
    {Py_sq_length, reinterpret_cast<void*>(guard<chain_len>)},
    {Py_sq_contains, reinterpret_cast<void*>(guard<chain_contains>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(guard<chain_richcompare>)},
    {Py_tp_hash, reinterpret_cast<void*>(guard<chain_hash>)},
    {Py_tp_doc, const_cast<char*>(CLASS_DOC)},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE allows Python subclasses, which is why pickling, restore and convert all
// accept them.
PyType_Spec type_spec = {
    "velmora._core.DecayChain",
    sizeof(PyDecayChain),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    slots,
};

// ---------------------------------------------------------------- module functions

VELMORA_CALLABLE(default_decay_chain_def, "default_decay_chain", "default_decay_chain()",
                 "The decay chain compiled into the library (ENDF/B-VIII.0)."
                 "\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "DecayChain\n"
                 "    The embedded chain.");
// The module-level twin of DecayChain(): the same shared chain, but always as the exact DecayChain
// type.
PyObject* default_decay_chain(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, default_decay_chain_def.signature);
    DecayChainPtr chain;
    if (!a.match(args, nargs, kwnames) || !shared_default(s, chain)) return nullptr;
    return wrap_decay_chain(s, std::move(chain));
}

// _restore_decay_chain is a module function so that pickle can find it by name from what
// __reduce__ returns.
PyMethodDef functions[] = {
    {"default_decay_chain", fastcall(guard<default_decay_chain>), FUNCTION, default_decay_chain_def.doc},
    {"_restore_decay_chain", fastcall(guard<restore>), FUNCTION, restore_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The type must come first: add_type stores s.decay_chain_type, which add_static_methods then
// uses; && stops at the first failure.
bool add_decay_chain(PyObject* module, State& s) {
    return add_type(module, type_spec, s.decay_chain_type) &&
           add_static_methods(module, s.decay_chain_type, static_methods) &&
           PyModule_AddFunctions(module, functions) == 0;
}

// How other files hand a core chain to Python; the result is always the exact DecayChain type.
PyObject* wrap_decay_chain(State& s, DecayChainPtr chain) {
    return new_instance(s, s.decay_chain_type, std::move(chain));
}

// None clears `out` to a null chain, which prepare_decay reads as the embedded one. A DecayChain
// or subclass hands over its pointer, so `out` and the instance refer to the same chain; any other
// object raises through raise_not_instance.
bool convert(const State& s, PyObject* obj, DecayChainPtr& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    if (!PyObject_TypeCheck(obj, s.decay_chain_type)) {
        raise_not_instance(obj, "DecayChain");
        return false;
    }
    out = as_decay_chain(obj)->value;
    return true;
}

}  // namespace velmora::py
