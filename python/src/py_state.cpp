// The module's state: the cache of the str objects of nuclide names, and
// the objects the module keeps per interpreter.
#include "py.hpp"

#include <new>
#include <utility>
#include <vector>

#include "classes.hpp"

namespace velmora::py {

// ---------------------------------------------------------------- module state

// The str objects of canonical names by identity, made once per interpreter:
// an open-addressing table that owns one reference to each.
class NameCache {
public:
    ~NameCache() { clear(); }

    // A new reference to the str of `id`.
    PyObject* get(NuclideId id) {
        // Grows before inserting so the table stays at most half full, which keeps an empty slot
        // for the probe to stop at; the first call finds no slots and makes 256.
        if (2 * (count_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        // Linear probing; the mask works because the size is always a power of two, 256 and its
        // doublings.
        std::size_t i = hash(id) & mask;
        for (; slots_[i].str != nullptr; i = (i + 1) & mask) {
            if (slots_[i].id == id) {
                Py_INCREF(slots_[i].str);
                return slots_[i].str;
            }
        }
        // Not found: slot i is the empty one the probe stopped at.
        std::string text;
        id.append_name(text);
        PyObject* str = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        // If the str cannot be made, nothing is stored and count_ is unchanged.
        if (str == nullptr) return nullptr;
        // Interning lets equal strings elsewhere share this object.
        PyUnicode_InternInPlace(&str);
        // The table keeps this reference; the increment below is the caller's.
        slots_[i] = {id, str};
        ++count_;
        Py_INCREF(str);
        return str;
    }

    // Drops the table's references; the next get starts over with 256 slots.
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
    // Multiplicative hash; the shift drops the low bits of the product, which depend only on the
    // low bits of the id.
    static std::size_t hash(NuclideId id) noexcept { return (id.value() * 0x9E3779B1u) >> 12; }

    // Reinserts every occupied slot into a table twice the size; references move with their slots,
    // so count_ is unchanged.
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

State& state_of_module(PyObject* module) noexcept { return *static_cast<State*>(PyModule_GetState(module)); }

State& state_of_type(PyTypeObject* type) noexcept { return *static_cast<State*>(PyType_GetModuleState(type)); }

// Returns the state of the module that `type` or one of its bases belongs to, or null with
// TypeError set when none is this module.
State* find_state(PyTypeObject* type) {
    // One of the module's own classes names its module directly; a Python
    // subclass does not, so its bases are searched for the class that does.
    if (PyObject* module = PyType_GetModule(type)) {
        if (PyModule_GetDef(module) == &module_definition) return &state_of_module(module);
    }
    // PyType_GetModule sets an error for a type that has no module; it is cleared before the bases
    // are searched.
    PyErr_Clear();
    Ref mro = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__mro__"));
    if (!mro) return nullptr;
    const Py_ssize_t n = PyTuple_Size(mro.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* base = PyTuple_GetItem(mro.get(), i);
        if (!PyType_Check(base)) continue;
        if (PyObject* module = PyType_GetModule(reinterpret_cast<PyTypeObject*>(base))) {
            if (PyModule_GetDef(module) == &module_definition) return &state_of_module(module);
        }
        // Bases without a module raise too, and each such error is cleared before the next base is
        // tried.
        PyErr_Clear();
    }
    raise(PyExc_TypeError, "not a class of velmora._core");
    return nullptr;
}

// Returns a new reference; create_name_cache must have run on `s` first.
PyObject* name_to_py(State& s, NuclideId id) { return s.names->get(id); }

// Allocates without throwing; on failure sets MemoryError and returns false.
bool create_name_cache(State& s) {
    s.names = new (std::nothrow) NameCache();
    if (s.names == nullptr) PyErr_NoMemory();
    return s.names != nullptr;
}

// Visits each object the state holds a reference to, for the garbage collector; the name cache's
// strs are not among them.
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

// Releases each reference and deletes the name cache, leaving every member null, so a second call
// releases nothing more.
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
    delete std::exchange(s.names, nullptr);
}

}  // namespace velmora::py
