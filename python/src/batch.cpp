// assess_many: the clearance indices of the rows of a matrix of amounts
// against many sets, read through the buffer protocol and computed on worker
// threads without the interpreter lock.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <string>
#include <vector>

#include "classes.hpp"
#include "float_buffer.hpp"
#include "velmora/batch.hpp"
#include "watched.hpp"

namespace velmora::py {
namespace {

// The `sets` argument: every registered set, or each item a name or a LimitSet.
bool read_sets(const State& s, PyObject* obj, std::vector<LimitSetPtr>& out) {
    // With no argument or None, every registered set is used, in the order limit_sets gives their
    // names; the first name that fails to look up raises and stops.
    if (obj == nullptr || obj == Py_None) {
        auto names = limit_sets(std::nullopt);
        if (!names) {
            raise(s, names.error());
            return false;
        }
        for (const std::string& name : *names) {
            auto set = get_limit_set(name);
            if (!set) {
                raise(s, set.error());
                return false;
            }
            out.push_back(std::move(*set));
        }
        return true;
    }
    // A str is itself iterable, so it is refused here; otherwise each of its characters would be
    // taken as a set name.
    if (PyUnicode_Check(obj)) {
        raise(PyExc_TypeError, "sets must be a sequence of set names or LimitSet objects, not a single str");
        return false;
    }
    // A null iterator means PyObject_GetIter has already set the exception.
    Ref iterator = Ref::steal(PyObject_GetIter(obj));
    if (!iterator) return false;
    // PyIter_Next returns null both at the end and on error, so the loop ends either way and the
    // final PyErr_Occurred tells the two apart.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        LimitSetArgument argument;
        LimitSetPtr set;
        // convert reads the item as a name or a LimitSet and resolve turns that into a set
        // pointer; whichever fails leaves its exception set.
        if (!convert(s, item.get(), argument) || !resolve(s, argument, set)) return false;
        out.push_back(std::move(set));
    }
    return !PyErr_Occurred();
}

// A writable view of an array new_array made.
class Output {
public:
    Output() = default;
    // The view is released once, in the destructor, so copies are forbidden: a copy would release
    // the same buffer twice.
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        if (held_) PyBuffer_Release(&view_);
    }
    bool get(PyObject* obj) {
        // Asks for a writable, C-contiguous buffer; on failure nothing is held, the exception is
        // set, and the destructor releases nothing.
        if (PyObject_GetBuffer(obj, &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) return false;
        held_ = true;
        return true;
    }
    template <class T>
    std::span<T> as() const noexcept {
        // The element count is the view's byte length over sizeof(T): a 3x2 float64 array of 48
        // bytes gives 6 doubles. Before a successful get the zeroed view gives an empty span.
        return {static_cast<T*>(view_.buf), static_cast<std::size_t>(view_.len) / sizeof(T)};
    }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Below this much work (rows x nuclides x sets) a call is over in a few
// milliseconds and runs without watching for Ctrl-C.
constexpr double WATCHED_WORK = 2e6;

// Runs the assessment without the interpreter lock, a long run watched for
// Ctrl-C; false with the signal's exception set when one stopped it.
bool run_released(const BatchAssessment& batch, std::size_t rows, std::span<const double> amounts,
                  std::span<const double> densities, std::span<double> indices, std::span<std::uint8_t> clearable,
                  std::span<std::uint8_t> verdicts, unsigned threads, Result<void>& outcome) {
    // The flag is shared by batch.run and run_watched, which lets a watched run be told to stop.
    std::atomic<bool> stop{false};
    const auto work = [&] {
        // The result is stored in `outcome` and not returned, so the caller can tell an
        // interrupted run (false from run_watched) from an assessment that failed (an error in
        // outcome).
        outcome = batch.run(rows, amounts, densities, indices, clearable, threads, stop, verdicts);
    };
    // The work is multiplied in double so the product cannot overflow; for example 1000 rows x 100
    // nuclides x 20 sets gives 2e6, which reaches WATCHED_WORK and is watched.
    const double size = static_cast<double>(rows) * static_cast<double>(batch.column_count()) *
                        static_cast<double>(batch.set_count());
    return run_watched(work, stop, size >= WATCHED_WORK);
}

// What assess_many returns: a ManyAssessments of (indices, [clearable],
// [verdicts], set_names), the arrays asked for, with the sets themselves.
PyObject* many_assessments(State& s, const std::vector<LimitSetPtr>& sets, const Ref& indices, const Ref& clearable,
                           const Ref& verdicts) {
    // The names go into the returned items, while the LimitSet wrappers are passed to
    // ManyAssessments separately.
    Ref set_names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(sets.size())));
    Ref set_objects = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(sets.size())));
    if (!set_names || !set_objects) return nullptr;
    for (std::size_t j = 0; j < sets.size(); ++j) {
        PyObject* name = to_py(sets[j]->name());
        if (name == nullptr) return nullptr;
        // PyTuple_SetItem takes over the reference to `name`, so it gets no Ref; if a later step
        // fails, the tuple's Ref frees the tuple along with the items already stored in it.
        PyTuple_SetItem(set_names.get(), static_cast<Py_ssize_t>(j), name);
        PyObject* set = wrap_limit_set(s, sets[j]);
        if (set == nullptr) return nullptr;
        PyTuple_SetItem(set_objects.get(), static_cast<Py_ssize_t>(j), set);
    }
    // The items follow the documented order: indices, then clearable and verdicts when asked for,
    // then set_names.
    Ref items = Ref::steal(PyList_New(0));
    if (!items || PyList_Append(items.get(), indices.get()) < 0 ||
        (clearable && PyList_Append(items.get(), clearable.get()) < 0) ||
        (verdicts && PyList_Append(items.get(), verdicts.get()) < 0) || PyList_Append(items.get(), set_names.get()) < 0)
        return nullptr;
    PyObject* type = cached(s.many_assessments_class, "velmora._tables", "ManyAssessments");
    if (!type) return nullptr;
    // The last argument tells ManyAssessments whether a verdict array is among the items, since
    // the list's length alone does not say which optional array is present.
    return PyObject_CallFunctionObjArgs(type, items.get(), set_objects.get(), verdicts ? Py_True : Py_False, nullptr);
}

VELMORA_CALLABLE(assess_many_def, "assess_many",
                 "assess_many(nuclides, amounts, *, kind=\"atom_densities\", density=None, sets=None, metal=False, "
                 "apply_default_limit=True, exclude_daughters=True, threads=None, clearable=False, verdicts=False)",
                 "Assess many materials of the same nuclides at once: row i of `amounts`, a\n"
                 "C-contiguous float64 array of shape (materials, len(nuclides)), holds the\n"
                 "amounts of material i in the kind of amount `kind` names (\"atoms\",\n"
                 "\"atom_densities\", \"masses\", \"mass_fractions\" or \"specific_activities\").\n"
                 "`density` is None, one density in g/cm3, or one per material; `sets` lists\n"
                 "set names or LimitSet objects (every registered set by default).\n\n"
                 "Returns (indices, set_names): indices[i, j] is the clearance index of material\n"
                 "i against set set_names[j], exactly what clearance_index gives, or NaN where the\n"
                 "material cannot be assessed against the set (no density for a volumetric set).\n"
                 "With clearable=True, returns (indices, clearable, set_names), clearable[i, j]\n"
                 "True where the set clears material i. With verdicts=True, an array of verdict\n"
                 "codes comes before set_names: verdicts[i, j] indexes VERDICT_CODES (None where\n"
                 "the index is NaN, \"clearable\", \"not clearable\", \"no verdict\"), the verdict\n"
                 "clearance_index gives. The arrays are NumPy arrays when NumPy is\n"
                 "installed, otherwise memoryviews of the same shape. The tuple is a\n"
                 "ManyAssessments, which also gives its table (to_records, to_dict, to_dataframe).\n\n"
                 "The work is shared among `threads` threads (default: every core), without the\n"
                 "interpreter lock; Ctrl-C stops it."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "nuclides : sequence of str\n"
                 "    The nuclide of each column.\n"
                 "amounts : array of float64\n"
                 "    Shape (materials, len(nuclides)), C-contiguous: a row per material.\n"
                 "kind : str, optional\n"
                 "    What the amounts are: 'atoms', 'atom_densities' (atoms/(barn cm)), 'masses' (g), 'mass_fractions' or 'specific_activities' (Bq/g).\n"
                 "density : float or sequence of float, optional\n"
                 "    [g/cm3] One for all, or one per material.\n"
                 "sets : sequence of str or LimitSet, optional\n"
                 "    The sets; every registered set when None.\n"
                 "metal : bool, optional\n"
                 "    The material is activated metal: a set's metal limits replace its plain ones.\n"
                 "apply_default_limit : bool, optional\n"
                 "    Apply a set's catch-all limit to nuclides it does not list.\n"
                 "exclude_daughters : bool, optional\n"
                 "    Let a parent's \"+\" or \"sec\" limit cover its daughters.\n"
                 "threads : int, optional\n"
                 "    Worker threads; every core when None.\n"
                 "clearable : bool, optional\n"
                 "    Also return whether each set clears each material.\n"
                 "verdicts : bool, optional\n"
                 "    Also return the verdict code of each set on each material (see VERDICT_CODES).\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "ManyAssessments\n"
                 "    (indices, set_names), with clearable and verdicts before set_names when asked for.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "ValueError\n"
                 "    The shapes disagree, `kind` is unknown or an amount is invalid.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    A set name is not registered (a KeyError).\n"
                 "KeyboardInterrupt\n"
                 "    Ctrl-C.");
// Reads and checks the arguments, resolves the nuclides once into a BatchAssessment, allocates the
// output arrays, fills them without the interpreter lock and wraps them with the sets.
PyObject* assess_many_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, assess_many_def.signature);
    std::vector<std::string> names;
    FloatBuffer amounts;
    AmountKind kind = AmountKind::AtomDensities;
    Densities densities;
    std::vector<LimitSetPtr> sets;
    AssessOptions options;
    Threads threads;
    bool with_clearable = false;
    bool with_verdicts = false;
    if (!a.match(args, nargs, kwnames) || !a.get("nuclides", names) ||
        !a.get("amounts", amounts, [](PyObject* obj, FloatBuffer& out) { return out.get(obj, "amounts", 2); }) ||
        !a.get("kind", kind, to_amount_kind) ||
        !a.get("density", densities, [&](PyObject* obj, Densities& out) { return read_densities(s, obj, out); }) ||
        !a.get("sets", sets, [&](PyObject* obj, std::vector<LimitSetPtr>& out) { return read_sets(s, obj, out); }) ||
        !get_options(a, options) || !a.get("threads", threads) || !a.get("clearable", with_clearable) ||
        !a.get("verdicts", with_verdicts)) {
        return nullptr;
    }
    // When `sets` is not passed, its converter has not run, so the default of every registered set
    // is filled in here.
    if (a["sets"] == nullptr && !read_sets(s, nullptr, sets)) return nullptr;

    // The shapes.
    const std::size_t rows = amounts.extent(0);
    // amounts must have one column per named nuclide; a (10, 3) array with two names raises a
    // ValueError that quotes 3 and 2.
    if (amounts.extent(1) != names.size()) {
        return raise(PyExc_ValueError, "amounts has " + std::to_string(amounts.extent(1)) + " columns, but " +
                                           std::to_string(names.size()) + " nuclides are named");
    }
    // check_densities is given the row count so that one density per material can be matched
    // against the rows.
    if (!check_densities(densities, kind, rows)) return nullptr;

    // The nuclides, resolved once, and each set made ready for them.
    std::vector<std::string_view> columns(names.begin(), names.end());
    // `columns` views the strings in `names`, which live until the function returns, after the
    // batch is done with them.
    auto batch = BatchAssessment::create(kind, columns, sets, options);
    if (!batch) {
        raise(s, batch.error());
        // The nuclide error is raised first and then tied to the `nuclides` argument.
        note_argument("nuclides");
        return nullptr;
    }
    // The truncation warning is given only when there are rows to assess; a false from warn means
    // the warning was turned into an exception.
    if (batch->looks_truncated() && rows != 0 && !warn(s, TRUNCATION_WARNING)) return nullptr;

    Ref indices = Ref::steal(new_array(s, {rows, sets.size()}, "float64", "d"));
    if (!indices) return nullptr;
    Ref clearable;
    // The optional arrays are made only when asked for; an empty Ref then gives run an empty span
    // and keeps the array out of the result.
    if (with_clearable && !(clearable = Ref::steal(new_array(s, {rows, sets.size()}, "bool", "?")))) return nullptr;
    Ref verdicts;
    if (with_verdicts && !(verdicts = Ref::steal(new_array(s, {rows, sets.size()}, "uint8", "B")))) return nullptr;
    Output index_view;
    Output clearable_view;
    Output verdict_view;
    // The buffers are taken while the lock is held, so the worker threads write straight into the
    // arrays' memory. The Output objects keep them until the function returns, after the run.
    if (!index_view.get(indices.get()) || (clearable && !clearable_view.get(clearable.get())) ||
        (verdicts && !verdict_view.get(verdicts.get())))
        return nullptr;

    Result<void> outcome;
    if (!run_released(*batch, rows, amounts.values(), densities.values(), index_view.as<double>(),
                      clearable ? clearable_view.as<std::uint8_t>() : std::span<std::uint8_t>(),
                      verdicts ? verdict_view.as<std::uint8_t>() : std::span<std::uint8_t>(), threads.count, outcome))
        return nullptr;
    // An assessment error is raised only when the run was not interrupted; an interrupt has
    // already set its own exception.
    if (!outcome) return raise(s, outcome.error());

    return many_assessments(s, sets, indices, clearable, verdicts);
}

// The table ends with the all-null entry that PyModule_AddFunctions needs.
PyMethodDef functions[] = {
    {"assess_many", fastcall(guard<assess_many_function>), FUNCTION, assess_many_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_batch(PyObject* module, State&) {
    if (PyModule_AddFunctions(module, functions) < 0) return false;
    // The verdict of each code assess_many writes, by code (VerdictCode).
    Ref codes = Ref::steal(Py_BuildValue("(Osss)", Py_None, "clearable", "not clearable", "no verdict"));
    // PyModule_AddObjectRef does not take over the reference, so `codes` still releases its own.
    return codes && PyModule_AddObjectRef(module, "VERDICT_CODES", codes.get()) == 0;
}

}  // namespace velmora::py
