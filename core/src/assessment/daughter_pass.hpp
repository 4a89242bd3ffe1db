// The daughter pass and the share of a nuclide, written once for every kind
// of activity the assessments use (see IndexPlan::daughter_pass): included by
// the sources that instantiate them, with the truths they answer in.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <type_traits>

#include "velmora/index_plan.hpp"

namespace velmora {

// The truth of a question about a range of activities: never, for some of
// them, or for all of them. `both`, `either` and `negate` combine truths as
// the plain ones combine, keeping "perhaps" wherever the range leaves the
// answer open; on bool they are the plain operators.
enum class Tri : std::uint8_t { Never = 0, Perhaps = 1, Certain = 2 };

constexpr bool both(bool x, bool y) noexcept { return x && y; }
constexpr bool either(bool x, bool y) noexcept { return x || y; }
constexpr bool negate(bool x) noexcept { return !x; }
constexpr bool possible(bool x) noexcept { return x; }
constexpr bool certain(bool x) noexcept { return x; }
constexpr Tri both(Tri x, Tri y) noexcept { return std::min(x, y); }
constexpr Tri either(Tri x, Tri y) noexcept { return std::max(x, y); }
constexpr Tri negate(Tri x) noexcept { return static_cast<Tri>(2 - static_cast<int>(x)); }
constexpr bool possible(Tri x) noexcept { return x != Tri::Never; }
constexpr bool certain(Tri x) noexcept { return x == Tri::Certain; }
// A truth of kind T that holds everywhere (`x`) or nowhere; a kind of truth
// of its own (a yes or no per row) makes one with T::from.
template <class T>
constexpr T truth(bool x) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return x;
    } else if constexpr (std::is_same_v<T, Tri>) {
        return x ? Tri::Certain : Tri::Never;
    } else {
        return T::from(x);
    }
}

// The daughter pass: the parents in name order, each not itself accounted
// for by an earlier parent; the whole-chain value when a daughter beyond the
// "+" list is present; the "+" value when stricter than the plain limit, or
// when every daughter present is near equilibrium; then each daughter present
// excluded up to the parent's activity, or credited with it. `on` answers
// each question and takes each decision; where its answer is "perhaps" both
// ways are followed.
template <class Activities>
void IndexPlan::daughter_pass(Activities& on) const {
    using T = typename Activities::Truth;
    const auto range = [&](std::uint32_t from, std::uint32_t to) {
        return std::span<const std::uint32_t>(daughter_positions_.data() + from, to - from);
    };
    for (const Parent& parent : parents_) {
        const std::uint32_t p = parent.position;
        T go = both(on.present(p), negate(on.excluded(p)));
        if (!possible(go)) continue;

        // Chain choice: the whole chain when a daughter beyond the "+" list is present.
        T whole = truth<T>(false);
        if (parent.has_sec && parent.whole_chain > 0.0) {
            for (const std::uint32_t d : range(parent.beyond_begin, parent.beyond_end)) {
                whole = either(whole, on.present(d));
                if (certain(whole)) break;
            }
        }
        // A parent with no limit of its own covers nothing, unless a "+"
        // value, the catch-all or the whole-chain value gives it one.
        const bool own = per_gram_[p] > 0.0 || !std::isnan(base_[p]) || parent.plus > 0.0 || default_applies_;
        go = both(go, either(whole, truth<T>(own)));
        if (!possible(go)) continue;
        if (possible(whole)) on.install(p, parent.whole_chain, both(go, whole));

        // The daughters present in the list the parent covers.
        on.daughters.clear();
        on.listed.clear();
        T any = truth<T>(false);
        const auto gather = [&](std::span<const std::uint32_t> list, T chosen) {
            for (const std::uint32_t d : list) {
                const T in = both(chosen, on.present(d));
                if (!possible(in)) continue;
                on.daughters.push_back(d);
                if constexpr (!std::is_same_v<T, bool>) on.listed.push_back(in);
                any = either(any, in);
            }
        };
        if (possible(whole)) gather(range(parent.sec_begin, parent.sec_end), whole);
        if (!certain(whole)) gather(range(parent.plus_begin, parent.plus_end), negate(whole));
        if (!possible(any)) {  // the parent keeps its plain limit
            on.withdraw(p, truth<T>(true));
            continue;
        }
        on.withdraw(p, negate(any));
        go = both(go, any);
        const auto in_list = [&](std::size_t k) {
            if constexpr (std::is_same_v<T, bool>) {
                return true;
            } else {
                return on.listed[k];
            }
        };

        // The "+" value, where the whole chain is not chosen: when stricter,
        // or when every daughter present is near equilibrium.
        T installed = whole;
        if (parent.plus > 0.0 && !certain(whole)) {
            // More lenient than the plain limit (per gram, the material's factor times it).
            const T lenient = per_gram_[p] > 0.0 ? on.exceeds(parent.plus, per_gram_[p])
                                                 : truth<T>(!std::isnan(base_[p]) && parent.plus > base_[p]);
            T plus = negate(whole);
            if (possible(lenient)) {
                T equilibrium = truth<T>(true);
                for (std::size_t k = 0; k < on.daughters.size() && possible(equilibrium); ++k)
                    equilibrium = both(equilibrium, either(negate(in_list(k)), on.near_equilibrium(on.daughters[k], p)));
                const T earned = either(negate(lenient), equilibrium);
                go = both(go, either(whole, earned));  // not near: abandoned, nothing covered
                if (!possible(go)) continue;
                plus = both(plus, earned);
            }
            on.install(p, parent.plus, both(go, plus));
            installed = either(installed, plus);
        }
        on.settle(p, both(go, installed));

        // Exclusion and crediting.
        for (std::size_t k = 0; k < on.daughters.size(); ++k)
            on.cover(on.daughters[k], p, parent.id, both(go, in_list(k)));
    }
}

// What the share of a nuclide needs of the values it works on: for one
// number, the plain operations. A vector of rows side by side specialises it
// with each operation row by row, so that each row's share comes out as the
// share of that row alone, bit for bit.
template <class Value>
struct LaneOps {
    using Truth = bool;
    static constexpr bool any(bool x) noexcept { return x; }
    static constexpr bool both(bool x, bool y) noexcept { return x && y; }
    static constexpr bool negate(bool x) noexcept { return !x; }
    static constexpr Value constant(double x) noexcept { return x; }
    static bool nan(Value x) noexcept { return std::isnan(x); }
    static constexpr Value select(bool where, Value y, Value x) noexcept { return where ? y : x; }
    // The value where true, 0.0 elsewhere.
    static constexpr Value keep(Value x, bool where) noexcept { return where ? x : 0.0; }
};

// The share of the nuclide at `i`, as the assessment pass counts it: its
// activity less the credit its parents granted, over the limit the daughter
// pass installed or else its own limit or the catch-all; nothing where a
// parent excluded it or the set does not limit it.
// Inlined into the loops over the nuclides, where it is the most of the work.
template <class Activities, class Value, class Record>
[[gnu::always_inline]] inline Value IndexPlan::share_of(std::uint32_t i, const Activities& on, Value f,
                                                        Record& record) const {
    using Ops = LaneOps<Value>;
    const Value activity = on.activity(i);
    auto live = Ops::both(on.counts(activity), Ops::negate(on.surely_excluded(i)));
    if (!Ops::any(live)) return Ops::constant(0.0);
    const Value residual = on.residual(i, activity);
    live = Ops::both(live, on.counts(residual));
    if (!Ops::any(live)) return Ops::constant(0.0);
    if (unlimited_[i]) {
        record.unlimited(i);
        return Ops::constant(0.0);
    }
    Value chosen = on.installed(i);
    const auto plain_kept = on.plain_kept(i, chosen);
    if (Ops::any(plain_kept)) {
        // limit(), NaN for none.
        Value plain = per_gram_[i] > 0.0 ? per_gram_[i] * f : Ops::constant(base_[i]);
        const auto none = Ops::nan(plain);
        if (default_applies_ && Ops::any(none)) {
            record.defaulted(i);
            plain = Ops::select(none, Ops::constant(catch_all_), plain);
        }
        // The stricter of the two: std::min's choice, the plain one only when below.
        const Value stricter = Ops::select(plain < chosen, plain, chosen);
        chosen = Ops::select(Ops::both(plain_kept, plain > 0.0), Ops::select(Ops::nan(chosen), plain, stricter), chosen);
    }
    live = Ops::both(live, chosen > 0.0);
    if (!Ops::any(live)) {
        record.uncovered(i);
        return Ops::constant(0.0);
    }
    const Value ratio = residual / chosen;
    record.assessed(i, ratio, chosen);
    return Ops::keep(ratio, live);
}

}  // namespace velmora
