// decay_many: the rows of a matrix of amounts decayed with ingrowth to many
// times at once, computed on worker threads without the interpreter lock.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "classes.hpp"
#include "float_buffer.hpp"
#include "velmora/decay_many.hpp"
#include "watched.hpp"

namespace velmora::py {
namespace {

// Below this much work (times x rows x nuclides) a call is over in a few
// milliseconds and runs without watching for Ctrl-C.
constexpr double WATCHED_WORK = 2e6;

// A `times` argument: any iterable of times, each a number of seconds or a
// str such as "30 d", read as cooling_series reads its times.
bool read_times(const State& s, PyObject* obj, std::vector<double>& out) {
    // A str or bytes is iterable, so without this check a single "30 d" would be read one
    // character at a time as a series of times; it is rejected with a TypeError that names its
    // type instead.
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) {
        raise(PyExc_TypeError, "times must be an iterable of numbers of seconds or of strs such as '30 d', not a single '" +
                                   type_name(obj) + "'");
        return false;
    }
    // PyObject_GetIter raises TypeError for an object that cannot be iterated, and returning false
    // passes that error on unchanged.
    Ref iterator = Ref::steal(PyObject_GetIter(obj));
    if (!iterator) return false;
    // PyIter_Next returns null both when the iterator ends and when it raises, so the loop stops
    // in either case and the final check tells the two apart.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        double t = 0.0;
        // A bad item stops the read with an error naming "each of times"; the times already pushed
        // stay in `out`, but the caller returns at once.
        if (!to_seconds(s, item.get(), "each of times", t)) return false;
        out.push_back(t);
    }
    // True only when the iterator ended cleanly rather than raising partway through.
    return !PyErr_Occurred();
}

// Warns of the disagreements of the decay data and `chain` over the
// nuclides, in the words Material.decay uses: through the decay of a
// material that holds each of them.
bool warn_like_decay(const State& s, const DecayMany& many, std::span<const std::string_view> names,
                     const DecayChainPtr& chain) {
    // With no disagreements there is nothing to warn of, so no material is built.
    if (many.network().disagreements().empty()) return true;
    std::vector<NamedAmount> ones;
    // Each named nuclide is given an amount of 1.0, so the material built from them holds every
    // one of them.
    for (const std::string_view name : names) ones.push_back({name, 1.0});
    auto material = Material::build_unordered(AmountKind::AtomCounts, ones);
    // raise's result is compared with nullptr to turn the error it sets into this function's false
    // return.
    if (!material) return raise(s, material.error()) != nullptr;
    std::optional<MaterialDecay> decay;
    // The prepared decay is discarded: the call is made for the warnings it issues, and its result
    // says whether it succeeded.
    return prepare_decay(s, *material, chain, decay);
}

VELMORA_CALLABLE(decay_many_def, "decay_many",
                 "decay_many(nuclides, rows, times, *, kind=\"atoms\", chain=None, threads=None)",
                 "Many inventories of the same nuclides decayed with ingrowth through `chain`\n"
                 "(the embedded decay chain by default) to each of `times` at once: row i of\n"
                 "`rows`, a C-contiguous float64 array of shape (inventories, len(nuclides)),\n"
                 "holds the amounts of inventory i in the kind of amount `kind` names (\"atoms\",\n"
                 "\"atom_densities\", \"masses\", \"mass_fractions\" or \"specific_activities\");\n"
                 "each time is a number of seconds or a str such as \"30 d\".\n\n"
                 "Returns (out_nuclides, amounts): out_nuclides every nuclide the given ones\n"
                 "decay into (theirs included) in the order Material.decay lists them, and\n"
                 "amounts[t, i, j] the amount of out_nuclides[j] in inventory i after times[t],\n"
                 "in the same kind and scale, what Material.decay gives for that row alone to\n"
                 "rounding: grams and mass fractions of the inventory as it was, and specific\n"
                 "activities in Bq per gram of it as it was (a stable daughter has none). The\n"
                 "array is a NumPy array when NumPy is installed, otherwise a memoryview of the\n"
                 "same shape.\n\n"
                 "The work is shared among `threads` threads (default: every core), without the\n"
                 "interpreter lock; Ctrl-C stops it.");
// The arguments are read and checked, the default chain is filled in, the decay plan is built, the
// output array is allocated, and only then is the threaded run started. A failure at any step
// returns nullptr before any work has been done.
PyObject* decay_many_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, decay_many_def.signature);
    std::vector<std::string> names;
    FloatBuffer rows;
    std::vector<double> times;
    AmountKind kind = AmountKind::AtomCounts;
    DecayChainPtr chain;
    Threads threads;
    // `rows` keeps its buffer held until this function returns, so the span from rows.values()
    // stays valid for the whole threaded run.
    if (!a.match(args, nargs, kwnames) || !a.get("nuclides", names) ||
        !a.get("rows", rows, [](PyObject* obj, FloatBuffer& out) { return out.get(obj, "rows", 2); }) ||
        !a.get("times", times, [&](PyObject* obj, std::vector<double>& out) { return read_times(s, obj, out); }) ||
        !a.get("kind", kind, to_amount_kind) || !a.get("chain", chain) || !a.get("threads", threads)) {
        return nullptr;
    }
    // `count` is the number of inventories, the first extent of the two-dimensional `rows`.
    const std::size_t count = rows.extent(0);
    // For example, rows of shape (100, 3) with two nuclides named give "rows has 3 columns, but 2
    // nuclides are named".
    if (rows.extent(1) != names.size()) {
        return raise(PyExc_ValueError, "rows has " + std::to_string(rows.extent(1)) + " columns, but " +
                                           std::to_string(names.size()) + " nuclides are named");
    }
    for (const double t : times) {
        // Every time is checked before any work starts, so one bad time among many fails the call
        // before anything is computed.
        if (auto ok = check_decay_time(t, "a cooling time"); !ok) {
            raise(s, ok.error());
            note_argument("times");
            return nullptr;
        }
    }
    if (!chain) {
        auto shared = DecayChain::shared_default();
        if (!shared) return raise(s, shared.error());
        chain = std::move(*shared);
    }

    // The nuclides, resolved once, and all they decay into.
    std::vector<std::string_view> columns(names.begin(), names.end());
    // The error is attributed to "nuclides" because this is the step that resolves the names.
    auto many = DecayMany::create(kind, columns, *chain);
    if (!many) {
        raise(s, many.error());
        note_argument("nuclides");
        return nullptr;
    }
    // This comes after create, because the disagreements are read from the network that `many`
    // holds.
    if (!warn_like_decay(s, *many, columns, chain)) return nullptr;

    // `width` counts the output nuclides, which include the daughters, so it can exceed
    // names.size().
    const std::size_t width = many->nuclides().size();
    NewArray amounts;
    // The array has shape (times, inventories, width), laid out as amounts[t, i, j].
    if (!amounts.create(s, times.size(), count, width)) return nullptr;
    Result<void> outcome;
    std::atomic<bool> stop{false};
    // The product is taken in double so that large inputs cannot overflow size_t. For example, 10
    // times × 1000 rows × 200 nuclides gives exactly 2e6, which reaches WATCHED_WORK, so that call
    // watches for Ctrl-C.
    const double size = static_cast<double>(times.size()) * static_cast<double>(count) * static_cast<double>(width);
    // The lambda captures by reference: `outcome` is written by the run, and `stop` is the flag
    // the run polls.
    const auto work = [&] { outcome = many->run(count, rows.values(), times, amounts.values(), threads.count, &stop); };
    // A false return from run_watched ends the call with nullptr.
    if (!run_watched(work, stop, size >= WATCHED_WORK)) return nullptr;
    // A failure of the run itself is attributed to "rows".
    if (!outcome) {
        raise(s, outcome.error());
        note_argument("rows");
        return nullptr;
    }
    Ref out_nuclides = Ref::steal(names_to_tuple(s, many->nuclides()));
    if (!out_nuclides) return nullptr;
    // PyTuple_Pack takes its own references, so `out_nuclides` and `amounts` can release theirs
    // when this function returns.
    return PyTuple_Pack(2, out_nuclides.get(), amounts.get());
}

PyMethodDef functions[] = {
    {"decay_many", fastcall(guard<decay_many_function>), FUNCTION, decay_many_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The module gains decay_many only when PyModule_AddFunctions reports success (0).
bool add_decay_many(PyObject* module, State&) { return PyModule_AddFunctions(module, functions) == 0; }

}  // namespace velmora::py
