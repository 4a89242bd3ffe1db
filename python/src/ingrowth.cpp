// Decay with ingrowth from Python: cooling_series, clearance_time,
// clearance_times, and what Material.decay shares with them.
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "classes.hpp"
#include "velmora/fmt.hpp"
#include "velmora/ingrowth.hpp"
#include "watched.hpp"

namespace velmora::py {

namespace {

// How many disagreements a warning spells out.
constexpr std::size_t NAMED_DISAGREEMENTS = 5;
// Below this much work (times x nuclides) a cooling series is over in a few
// milliseconds and runs without watching for Ctrl-C.
constexpr double WATCHED_DECAY = 1e5;
// How many materials of a series are wrapped between two looks for a signal.
constexpr std::size_t SIGNAL_STRIDE = 4096;

// Renders one side of a disagreement for the warning. An empty optional means that source calls
// the nuclide stable, so nullopt with where "decay data" gives "stable in the decay data". A value
// gives fmt::g(half_life, 10), then " s in the ", then where.
std::string seconds_text(const std::optional<double>& half_life, std::string_view where) {
    if (!half_life) return "stable in the " + std::string(where);
    return fmt::g(*half_life, 10) + " s in the " + std::string(where);
}

// Returns true at once when the network reports no disagreements. Otherwise it names at most
// NAMED_DISAGREEMENTS of them and counts the rest: with 7 disagreements, five are spelled out, ";
// and 2 more" is appended, and the message says "about 7 nuclides". The result of warn is passed
// on, so a false result lets callers stop with the Python error it leaves.
bool warn_disagreements(const State& s, const DecayNetwork& network) {
    const auto disagreements = network.disagreements();
    if (disagreements.empty()) return true;
    std::string list;
    for (std::size_t i = 0; i < disagreements.size() && i < NAMED_DISAGREEMENTS; ++i) {
        const auto& d = disagreements[i];
        if (!list.empty()) list += "; ";
        list += d.nuclide.name() + " (" + seconds_text(d.data_half_life, "decay data") + ", ";
        // An empty chain half-life gets its own text here rather than seconds_text's "stable in
        // the chain", because it means the nuclide has no decays in the chain, so its decays leave
        // the tracked set.
        list += d.chain_half_life ? seconds_text(d.chain_half_life, "chain")
                                  : std::string("no decays in the chain, so its decays leave the tracked nuclides");
        list += ")";
    }
    if (disagreements.size() > NAMED_DISAGREEMENTS)
        list += "; and " + std::to_string(disagreements.size() - NAMED_DISAGREEMENTS) + " more";
    const std::string count = std::to_string(disagreements.size());
    return warn(s, "the decay data and the decay chain disagree about " + count +
                       (disagreements.size() == 1 ? " nuclide: " : " nuclides: ") + list +
                       ". The decay data's half-lives are used; the chain gives only where each nuclide decays to.");
}

}  // namespace

// Builds the decay of a material through a chain, using the shared default chain when the caller
// passed none. On failure it raises or warns into Python and returns false, leaving out untouched.
// out is filled only after the disagreement warning has passed, so a warning turned into an error
// yields no decay.
bool prepare_decay(const State& s, const Material& material, const DecayChainPtr& chain,
                   std::optional<MaterialDecay>& out) {
    // A local copy holds either the caller's chain or the shared default, so the chain passed to
    // create stays alive until create returns.
    DecayChainPtr holder = chain;
    if (!holder) {
        auto shared = DecayChain::shared_default();
        if (!shared) {
            raise(s, shared.error());
            return false;
        }
        holder = std::move(*shared);
    }
    auto decay = MaterialDecay::create(material, *holder);
    if (!decay) {
        raise(s, decay.error());
        return false;
    }
    if (!warn_disagreements(s, decay->network())) return false;
    out = std::move(*decay);
    return true;
}

namespace {

// A `times` argument: any iterable of times, each a number of seconds or a
// str such as "30 d".
bool read_times(const State& s, PyObject* obj, std::vector<double>& out) {
    // A str or bytes is itself iterable, so a single "30 d" would otherwise be read one character
    // at a time. It is rejected with a TypeError naming its type.
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) {
        raise(PyExc_TypeError, "times must be an iterable of numbers of seconds or of strs such as '30 d', not a single '" +
                                   type_name(obj) + "'");
        return false;
    }
    // PyObject_GetIter sets a TypeError for a non-iterable, and the null is passed straight up.
    Ref iterator = Ref::steal(PyObject_GetIter(obj));
    if (!iterator) return false;
    // PyIter_Next returns null both at the end and on an error inside the iterator. The loop stops
    // either way, and the PyErr_Occurred check at the end tells the two apart.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        double t = 0.0;
        // A time that fails conversion stops the read with the exception set by to_seconds. out
        // may keep the times read before it, but the caller then fails.
        if (!to_seconds(s, item.get(), "each of times", t)) return false;
        out.push_back(t);
    }
    return !PyErr_Occurred();
}

VELMORA_CALLABLE(cooling_series_def, "cooling_series", "cooling_series(material, times, *, chain=None, threads=None)",
                 "The material after each of `times` of decay with ingrowth through `chain`\n"
                 "(the embedded decay chain by default), each a number of seconds or a str such\n"
                 "as \"30 d\": a CoolingSeries, a dict from time in seconds to Material that also\n"
                 "gives its table (to_records, to_dict, to_dataframe),\n"
                 "ready for index_series and time_to_clear. The times are shared among\n"
                 "`threads` threads (default: every core), without the interpreter lock."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "times : sequence of float or str\n"
                 "    [s] Cooling times: numbers of seconds or str such as \"30 d\".\n"
                 "chain : DecayChain, optional\n"
                 "    The chain the daughters grow in through; the embedded chain when None.\n"
                 "threads : int, optional\n"
                 "    Worker threads; every core when None.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "CoolingSeries\n"
                 "    [s] Time to Material.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.InvalidInputError\n"
                 "    A time is negative, not finite or not a time (a ValueError).\n"
                 "velmora.UnknownNuclideError\n"
                 "    The tables do not know the nuclide (a KeyError).\n"
                 "KeyboardInterrupt\n"
                 "    Ctrl-C.");
// Reads the arguments, checks every time, builds the decay, and computes all materials at once off
// the interpreter lock. It then wraps them into a dict keyed by time and hands that dict to the
// Python CoolingSeries class.
PyObject* cooling_series_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, cooling_series_def.signature);
    MaterialBorrow material;
    std::vector<double> times;
    DecayChainPtr chain;
    Threads threads;
    if (!a.match(args, nargs, kwnames) || !a.get("material", material) ||
        !a.get("times", times, [&](PyObject* obj, std::vector<double>& out) { return read_times(s, obj, out); }) ||
        !a.get("chain", chain) || !a.get("threads", threads)) {
        return nullptr;
    }
    // Every time is checked before any decay work starts. The first bad one is raised, and the
    // error is tied to the times argument through note_argument.
    for (const double t : times) {
        if (auto ok = check_decay_time(t, "a cooling time"); !ok) {
            raise(s, ok.error());
            note_argument("times");
            return nullptr;
        }
    }
    std::optional<MaterialDecay> decay;
    if (!prepare_decay(s, *material, chain, decay)) return nullptr;
    // Result starts as an internal error, so it holds a value whether or not the work ever assigns
    // it.
    Result<std::vector<Material>> series = fail(Error::internal("not decayed"));
    std::atomic<bool> stop{false};
    // The work estimate is the number of times multiplied by the number of nuclides, computed in
    // double. For example, 100 times × 2000 nuclides = 2e5, which is at least WATCHED_DECAY, so
    // the run watches for Ctrl-C. 10 × 500 = 5000 runs unwatched.
    const double size = static_cast<double>(times.size()) * static_cast<double>(decay->layout().nuclides().size());
    // The stop flag is shared with decay->at so that a watched interrupt can end the worker
    // threads. When run_watched reports failure, the function returns null.
    if (!run_watched([&] { series = decay->at(times, threads.count, &stop); }, stop, size >= WATCHED_DECAY))
        return nullptr;
    if (!series) return raise(s, series.error());
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    // Wrapping runs under the interpreter lock, so signals are checked once per SIGNAL_STRIDE
    // materials: at t = 4095, 8191, and so on.
    for (std::size_t t = 0; t < times.size(); ++t) {
        if (t % SIGNAL_STRIDE == SIGNAL_STRIDE - 1 && PyErr_CheckSignals() < 0) return nullptr;
        // Keys are the times as floats, so repeated times collapse into one key. With times [10,
        // 10], the dict keeps only the material of the second entry.
        Ref key = Ref::steal(to_py(times[t]));
        // Each material is moved out of the series, which is not read again afterwards.
        Ref value = Ref::steal(wrap_material(s, std::move((*series)[t])));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    // The CoolingSeries class is looked up in velmora._tables through a cache kept in the state,
    // then called with the dict as its only argument.
    PyObject* type = cached(s.cooling_series_class, "velmora._tables", "CoolingSeries");
    return type ? PyObject_CallFunctionObjArgs(type, dict.get(), nullptr) : nullptr;
}

// The arguments the two clearance-time functions share after their first two.
struct TimeOptions {
    // The horizon defaults to DEFAULT_CLEARANCE_HORIZON and is checked for positivity only later,
    // in times_of.
    Seconds horizon{DEFAULT_CLEARANCE_HORIZON};
    AssessOptions assess;
    DecayChainPtr chain;
    Threads threads;
};

// The getters run left to right and stop at the first failure, which leaves its Python error set.
bool get_time_options(const Args& a, TimeOptions& out) {
    return a.get("horizon", out.horizon) && get_options(a, out.assess) && a.get("chain", out.chain) &&
           a.get("threads", out.threads);
}

// The clearance times of `sets`; null with an exception set on failure.
std::optional<std::vector<ClearanceTime>> times_of(State& s, const Material& material,
                                                   const std::vector<LimitSetPtr>& sets, const TimeOptions& options) {
    std::optional<MaterialDecay> decay;
    // The horizon is checked before the chain is prepared, so a bad horizon raises a ValueError
    // without loading any decay data.
    if (!positive_finite(options.horizon.value)) {
        raise(PyExc_ValueError, "horizon must be positive and finite, got " + fmt::debug(options.horizon.value));
        return std::nullopt;
    }
    if (!prepare_decay(s, material, options.chain, decay)) return std::nullopt;
    // Same placeholder as in cooling_series. It holds a value if the work never runs.
    Result<std::vector<ClearanceTime>> times = fail(Error::internal("not assessed"));
    std::atomic<bool> stop{false};
    const auto work = [&] {
        times = clearance_times(*decay, sets, options.horizon.value, options.assess, options.threads.count, &stop);
    };
    // The clearance search is always watched for Ctrl-C, whatever its size, unlike a cooling
    // series.
    if (!run_watched(work, stop, true)) return std::nullopt;
    if (!times) {
        raise(s, times.error());
        return std::nullopt;
    }
    return std::move(*times);
}

// An empty optional, meaning not clearable by the horizon, converts through to_py like any other
// time. The docstrings give it as None.
PyObject* time_to_py(const std::optional<double>& seconds) { return to_py(seconds); }

VELMORA_CALLABLE(clearance_time_def, "clearance_time",
                 "clearance_time(material, limit_set, *, horizon=31557600000.0, metal=False, "
                 "apply_default_limit=True, exclude_daughters=True, chain=None, threads=None)",
                 "The time in seconds from which the material, decaying with ingrowth through\n"
                 "`chain` (the embedded decay chain by default), stays clearable under the set up\n"
                 "to `horizon` (1000 years by default; a number of seconds or a str such as\n"
                 "\"100 y\"): 0.0 when it is clearable now and stays so,\n"
                 "None when it is not clearable at the horizon. The answer is proven: the\n"
                 "material is clearable at every time from it to the horizon, found to a relative\n"
                 "1e-6 in time (never early) by bounding the index over spans of time, with the\n"
                 "work shared among `threads` threads (default: every core) without the\n"
                 "interpreter lock. Ctrl-C stops it. Raises NoVerdictError where the material\n"
                 "would clear but the set has no limit for any of its activity, now or at the\n"
                 "horizon: an index of 0 that judges nothing is no time to clear."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "limit_set : str or LimitSet\n"
                 "    A registered set's name, or a set.\n"
                 "horizon : float or str, optional\n"
                 "    [s] The latest time looked at, a number of seconds or a str such as \"100 y\"; 1000 years by default.\n"
                 "metal : bool, optional\n"
                 "    The material is activated metal: a set's metal limits replace its plain ones.\n"
                 "apply_default_limit : bool, optional\n"
                 "    Apply a set's catch-all limit to nuclides it does not list.\n"
                 "exclude_daughters : bool, optional\n"
                 "    Let a parent's \"+\" or \"sec\" limit cover its daughters.\n"
                 "chain : DecayChain, optional\n"
                 "    The chain the daughters grow in through; the embedded chain when None.\n"
                 "threads : int, optional\n"
                 "    Worker threads; every core when None.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "float or None\n"
                 "    [s] The time from which it stays clearable; 0.0 now; None not by the horizon.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    No set is registered under the name (a KeyError).\n"
                 "velmora.InsufficientDataError\n"
                 "    The material lacks what the set's units need, such as a density (a ValueError).\n"
                 "velmora.NoVerdictError\n"
                 "    The set has no limit for any of the activity (a ValueError).\n"
                 "KeyboardInterrupt\n"
                 "    Ctrl-C.");
// Resolves the one limit set from a name or a LimitSet and runs times_of on a one-set list. Any
// per-set error, such as NoVerdict or InsufficientData, is raised as an exception here rather than
// sorted aside as clearance_times does.
PyObject* clearance_time_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, clearance_time_def.signature);
    MaterialBorrow material;
    LimitSetArgument argument;
    LimitSetPtr set;
    TimeOptions options;
    if (!a.match(args, nargs, kwnames) || !a.get("material", material) || !get_time_options(a, options) ||
        !a.get("limit_set", argument) || !resolve(s, argument, set)) {
        return nullptr;
    }
    auto times = times_of(s, *material, {set}, options);
    if (!times) return nullptr;
    // The only set passed gives the first entry.
    const ClearanceTime& time = (*times)[0];
    if (!time.seconds) return raise(s, time.seconds.error());
    return time_to_py(*time.seconds);
}

VELMORA_CALLABLE(clearance_times_def, "clearance_times",
                 "clearance_times(material, names=None, *, horizon=31557600000.0, metal=False, "
                 "apply_default_limit=True, exclude_daughters=True, chain=None, threads=None)",
                 "clearance_time for each named registered set (every registered set by default):\n"
                 "a ClearanceTimes, a dict from set name to seconds or None. A set that gives no\n"
                 "verdict (no limit for any of the material's activity) is not among them but in\n"
                 "its no_verdict, and a set whose units the material cannot supply (a volumetric\n"
                 "set and no density) in its not_assessed, each with the reason."
                 "\n"
                 "\n"
                 "Parameters\n"
                 "----------\n"
                 "material : Material\n"
                 "    The material assessed.\n"
                 "names : sequence of str, optional\n"
                 "    Registered set names; every registered set when None.\n"
                 "horizon : float or str, optional\n"
                 "    [s] The latest time looked at, a number of seconds or a str such as \"100 y\"; 1000 years by default.\n"
                 "metal : bool, optional\n"
                 "    The material is activated metal: a set's metal limits replace its plain ones.\n"
                 "apply_default_limit : bool, optional\n"
                 "    Apply a set's catch-all limit to nuclides it does not list.\n"
                 "exclude_daughters : bool, optional\n"
                 "    Let a parent's \"+\" or \"sec\" limit cover its daughters.\n"
                 "chain : DecayChain, optional\n"
                 "    The chain the daughters grow in through; the embedded chain when None.\n"
                 "threads : int, optional\n"
                 "    Worker threads; every core when None.\n"
                 "\n"
                 "Returns\n"
                 "-------\n"
                 "ClearanceTimes\n"
                 "    [s] Set name to time or None, with no_verdict and not_assessed.\n"
                 "\n"
                 "Raises\n"
                 "------\n"
                 "TypeError\n"
                 "    An argument of the wrong type.\n"
                 "velmora.UnknownLimitSetError\n"
                 "    A name is not registered (a KeyError).\n"
                 "KeyboardInterrupt\n"
                 "    Ctrl-C.");
// Finds the sets by name, or every registered set, computes all their clearance times in one call,
// and sorts each result into one of three dicts. Those dicts go to the Python ClearanceTimes
// class.
PyObject* clearance_times_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, clearance_times_def.signature);
    MaterialBorrow material;
    std::optional<std::vector<std::string>> names;
    TimeOptions options;
    if (!a.match(args, nargs, kwnames) || !a.get("material", material) || !a.get("names", names) ||
        !get_time_options(a, options))
        return nullptr;
    std::vector<std::string> all;
    // names of None means every registered set, as listed by limit_sets with no filter.
    if (!names) {
        auto registered = limit_sets(std::nullopt);
        if (!registered) return raise(s, registered.error());
        all = std::move(*registered);
    }
    std::vector<LimitSetPtr> sets;
    // The loop runs over the given names or all registered ones. A name given twice yields two
    // sets, but their results share one dict key, so the later entry overwrites the earlier.
    for (const std::string& name : names ? *names : all) {
        auto set = get_limit_set(name);
        if (!set) return raise(s, set.error());
        sets.push_back(std::move(*set));
    }
    auto times = times_of(s, *material, sets, options);
    if (!times) return nullptr;
    // The times, and the sets that gave none with the reason why.
    Ref dict = Ref::steal(PyDict_New());
    Ref no_verdict = Ref::steal(PyDict_New());
    Ref not_assessed = Ref::steal(PyDict_New());
    if (!dict || !no_verdict || !not_assessed) return nullptr;
    for (const ClearanceTime& time : *times) {
        Ref key = Ref::steal(to_py(time.limit_set));
        if (!key) return nullptr;
        PyObject* into = dict.get();
        Ref value;
        // Only InsufficientData and NoVerdict are sorted aside, each stored with its message. Any
        // other error kind aborts the whole call with that error.
        if (!time.seconds) {
            const ErrorKind kind = time.seconds.error().kind();
            if (kind != ErrorKind::InsufficientData && kind != ErrorKind::NoVerdict)
                return raise(s, time.seconds.error());
            into = kind == ErrorKind::NoVerdict ? no_verdict.get() : not_assessed.get();
            value = Ref::steal(to_py(time.seconds.error().message()));
        } else {
            value = Ref::steal(time_to_py(*time.seconds));
        }
        // into is the times dict for a success, otherwise the no_verdict or not_assessed dict
        // chosen above.
        if (!value || PyDict_SetItem(into, key.get(), value.get()) < 0) return nullptr;
    }
    PyObject* type = cached(s.clearance_times_class, "velmora._times", "ClearanceTimes");
    if (type == nullptr) return nullptr;
    // The three dicts are passed positionally, in this order: times, no_verdict, not_assessed.
    return PyObject_CallFunctionObjArgs(type, dict.get(), no_verdict.get(), not_assessed.get(), nullptr);
}

VELMORA_CALLABLE(seconds_def, "seconds", "seconds(time, *, name=\"time\")",
                 "A time in seconds, read as every time argument of velmora reads it.\n\n"
                 "Parameters\n----------\n"
                 "time : float or str\n"
                 "    A number of seconds, returned as a float, or a str of a number and a unit\n"
                 "    of time: \"5 s\", \"15 min\", \"12 h\", \"30 d\", \"100 y\" (the space is\n"
                 "    optional; a year is 365.25 days, SECONDS_PER_YEAR). No other unit, and no\n"
                 "    other form (a (value, unit) pair, a timedelta) is read.\n"
                 "name : str\n"
                 "    The name of the argument, which the error messages give.\n\n"
                 "Returns\n-------\nfloat\n    The time in seconds.\n\n"
                 "Raises\n------\n"
                 "TypeError\n    When `time` is neither a number (a bool is none) nor a str.\n"
                 "InvalidInputError\n    When a str is not a number and one of those units.");
// name is read before time, so a conversion error from to_seconds quotes the caller's name, or
// "time" when none was given.
PyObject* seconds_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State& s = state_of_module(module);
    Args a(s, seconds_def.signature);
    std::string name = "time";
    double value = 0.0;
    if (!a.match(args, nargs, kwnames) || !a.get("name", name)) return nullptr;
    if (!a.get("time", value, [&](PyObject* obj, double& out) { return to_seconds(s, obj, name, out); }))
        return nullptr;
    return to_py(value);
}

// Each function is wrapped by guard and exposed through fastcall. The all-null entry ends the
// table, as PyModule_AddFunctions requires.
PyMethodDef functions[] = {
    {"seconds", fastcall(guard<seconds_function>), FUNCTION, seconds_def.doc},
    {"cooling_series", fastcall(guard<cooling_series_function>), FUNCTION, cooling_series_def.doc},
    {"clearance_time", fastcall(guard<clearance_time_function>), FUNCTION, clearance_time_def.doc},
    {"clearance_times", fastcall(guard<clearance_times_function>), FUNCTION, clearance_times_def.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Adds the horizon constant, then the four functions. If adding the constant fails, the functions
// are not added. The State argument is not used.
bool add_ingrowth(PyObject* module, State&) {
    return add(module, "DEFAULT_CLEARANCE_HORIZON", to_py(DEFAULT_CLEARANCE_HORIZON)) &&
           PyModule_AddFunctions(module, functions) == 0;
}

}  // namespace velmora::py
