// The clearance index: the limit that applies to each nuclide, the daughter
// pass, the sum of activity-to-limit ratios and the whole-material scope test;
// and the assessment against many sets at once.
#include "velmora/index.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "support/text.hpp"

namespace velmora {

namespace {

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

Error unknown_decay_data(NuclideId id) { return not_in_tables("decay data", id.name()); }

}  // namespace

// ---------------------------------------------------------------------------
// The plan of an assessment

namespace {

// The parents of the set's "+" and "sec" rows, merged in name order.
std::vector<NuclideId> parents_of(const LimitSet& set) {
    const auto& plus = set.secular_equilibrium().parents;
    const auto& sec = set.secular_equilibrium_sec().parents;
    std::vector<NuclideId> parents;
    parents.reserve(plus.size() + sec.size());
    std::ranges::set_union(plus, sec, std::back_inserter(parents));
    return parents;
}

// 10 CFR 61.55 Table 2 Class A: [Ci/m3] the limit on the total of all
// nuclides with a half-life under five years, which the dynamic rule gives
// each such nuclide the set does not list.
constexpr double NRC_SHORT_LIVED_LIMIT = 700.0;
// [s] Five years of 365.25 days: the rule applies to half-lives strictly below it.
constexpr double NRC_SHORT_LIVED_HALF_LIFE = 5.0 * SECONDS_PER_YEAR;

// [set units] What the tables say about a nuclide apart from a per-gram
// limit, in their precedence: the metal limit (when `metal`), the plain
// limit, then the dynamic rule's limit when `dynamic` and the half-life [s]
// is short. A per-gram limit, which needs the density, comes before all of them.
std::optional<double> table_limit(const LimitEntry* entry, bool metal, bool dynamic, double half_life) noexcept {
    if (entry != nullptr) {
        if (metal && entry->metal > 0.0) return entry->metal;
        if (entry->limit > 0.0) return entry->limit;
    }
    if (dynamic && half_life > 0.0 && half_life < NRC_SHORT_LIVED_HALF_LIFE) return NRC_SHORT_LIVED_LIMIT;
    return std::nullopt;
}

bool contains(std::span<const NuclideId> list, NuclideId id) noexcept { return std::ranges::find(list, id) != list.end(); }

}  // namespace

Result<IndexPlan> IndexPlan::create(const LimitSet& set, const Material& layout, const AssessOptions& options) {
    return reporting_allocation_failure([&]() -> Result<IndexPlan> {
        IndexPlan plan;
        plan.set_ = &set;
        const auto ids = layout.nuclides();
        const auto half_lives = layout.half_lives();
        const std::size_t n = ids.size();
        plan.size_ = n;

        // The dynamic rule: the Class A limit for every short-lived nuclide of
        // the inventory; every nuclide must have decay data.
        bool dynamic = false;
        if (set.dynamic_rule() && n != 0) {
            for (std::size_t i = 0; i < n && !plan.dynamic_error_; ++i)
                if (std::isnan(half_lives[i])) plan.dynamic_error_ = unknown_decay_data(ids[i]);
            dynamic = !plan.dynamic_error_;
        }
        plan.needs_density_ = !set.limits_per_gram().empty();
        plan.default_applies_ = set.default_limit() && options.apply_default_limit;
        plan.catch_all_ = set.default_limit().value_or(0.0);

        // The limits that do not depend on the amounts: first what a nuclide
        // the set does not mention gets (the dynamic rule's limit or none),
        // then what the set says about each nuclide it mentions, found from
        // the side of the smaller of the two.
        plan.base_.assign(n, NONE);
        plan.per_gram_.assign(n, 0.0);
        plan.unlimited_.assign(n, 0);
        if (dynamic) {
            for (std::size_t i = 0; i < n; ++i)
                if (const auto limit = table_limit(nullptr, options.metal, dynamic, half_lives[i])) plan.base_[i] = *limit;
        }
        const auto mentioned = [&](std::size_t i, const LimitEntry& e) {
            if (e.per_gram > 0.0) {
                plan.per_gram_[i] = e.per_gram;
                plan.base_[i] = NONE;
            } else {
                plan.base_[i] = table_limit(&e, options.metal, dynamic, half_lives[i]).value_or(NONE);
            }
            plan.unlimited_[i] = e.unlimited ? 1 : 0;
        };
        const auto entry_ids = set.entry_ids();
        const auto entries = set.entries();
        if (entry_ids.size() < n) {
            for (std::size_t k = 0; k < entry_ids.size(); ++k)
                if (const auto at = layout.position(entry_ids[k])) mentioned(*at, entries[k]);
        } else {
            for (std::size_t i = 0; i < n; ++i)
                if (const LimitEntry* e = set.find(ids[i])) mentioned(i, *e);
        }

        // The parents present, each with the positions of its daughters.
        if (options.exclude_daughters && (!set.secular_equilibrium().empty() || !set.secular_equilibrium_sec().empty())) {
            for (const NuclideId parent : parents_of(set)) {
                const auto p = layout.position(parent);
                if (!p) continue;
                const LimitEntry* e = set.find(parent);
                const std::span<const NuclideId> plus = e && e->plus_daughters != LimitEntry::NONE
                                                            ? set.secular_equilibrium().at(e->plus_daughters)
                                                            : std::span<const NuclideId>();
                const std::span<const NuclideId> sec = e && e->sec_daughters != LimitEntry::NONE
                                                           ? set.secular_equilibrium_sec().at(e->sec_daughters)
                                                           : std::span<const NuclideId>();
                Parent record{};
                record.position = static_cast<std::uint32_t>(*p);
                record.id = parent;
                record.plus = e ? e->plus : 0.0;
                record.whole_chain = e ? e->whole_chain : 0.0;
                record.has_sec = !sec.empty();
                auto& out = plan.daughter_positions_;
                const auto mark = [&] { return static_cast<std::uint32_t>(out.size()); };
                const auto add_present = [&](std::span<const NuclideId> list) {
                    for (const NuclideId d : list) {
                        if (d == parent) continue;
                        if (const auto at = layout.position(d)) out.push_back(static_cast<std::uint32_t>(*at));
                    }
                };
                record.plus_begin = mark();
                add_present(plus);
                record.plus_end = record.sec_begin = mark();
                add_present(sec);
                record.sec_end = record.beyond_begin = mark();
                for (const NuclideId d : sec) {
                    if (contains(plus, d)) continue;
                    if (const auto at = layout.position(d)) out.push_back(static_cast<std::uint32_t>(*at));
                }
                record.beyond_end = mark();
                plan.parents_.push_back(record);
            }
        }

        // Whole-material scope: every radionuclide of the inventory short lived.
        if (const auto scope = set.min_half_life_scope()) {
            bool short_lived = false;
            bool long_lived = false;
            for (std::size_t i = 0; i < n && !long_lived; ++i) {
                const double half_life = half_lives[i];
                if (std::isnan(half_life)) {
                    plan.scope_error_ = unknown_decay_data(ids[i]);
                    break;
                }
                if (half_life == 0.0) continue;  // stable
                if (half_life <= *scope) {
                    short_lived = true;
                } else {
                    long_lived = true;
                }
            }
            plan.out_of_scope_ = !plan.scope_error_ && short_lived && !long_lived;
        }
        return plan;
    });
}

Result<double> IndexPlan::per_gram_factor(const Material& material) const {
    if (dynamic_error_) return fail(*dynamic_error_);
    if (!needs_density_) return 0.0;
    // Per-gram limits [nCi/g] times the density [g/cm3] give nCi/cm3, so
    // Ci/m3 after 1e-9 Ci/nCi and 1e6 cm3/m3.
    auto density = material.mass_density();
    if (!density) return fail(std::move(density.error()));
    return *density * CURIE_PER_NANOCURIE * CM3_PER_M3;
}

Result<double> IndexPlan::prepare(const Material& material) const {
    auto factor = per_gram_factor(material);
    if (!factor) return factor;
    if (scope_error_) return fail(*scope_error_);
    return factor;
}

void IndexPlan::compact() {
    // The positions that can count: a limit, the catch-all or, for a
    // parent, a limit of its own the daughter pass may install.
    std::vector<char> is_parent(size_, 0);
    for (const Parent& parent : parents_) is_parent[parent.position] = 1;
    candidates_.clear();
    direct_positions_.clear();
    direct_limits_.clear();
    direct_per_gram_.clear();
    bool any_per_gram = false;
    for (std::size_t i = 0; i < size_; ++i) {
        if (unlimited_[i]) continue;
        const bool direct = per_gram_[i] > 0.0 || !std::isnan(base_[i]) || default_applies_;
        if (direct || is_parent[i]) candidates_.push_back(static_cast<std::uint32_t>(i));
        if (!direct) continue;
        direct_positions_.push_back(static_cast<std::uint32_t>(i));
        direct_limits_.push_back(per_gram_[i] > 0.0 ? NONE : std::isnan(base_[i]) ? catch_all_ : base_[i]);
        any_per_gram = any_per_gram || per_gram_[i] > 0.0;
    }
    if (any_per_gram)
        for (const std::uint32_t i : direct_positions_) direct_per_gram_.push_back(per_gram_[i]);
    compact_ = true;
}

// ---------------------------------------------------------------------------
// The clearance index

namespace {

// Clears what the last assessment left in the buffers, and sizes them for `n` nuclides.
void begin(IndexScratch& s, std::size_t n) {
    if (s.overrides.size() != n) {
        s.overrides.assign(n, NONE);
        s.excluded.assign(n, 0);
        s.credit.assign(n, 0.0);
    } else {
        for (const std::uint32_t i : s.overridden) s.overrides[i] = NONE;
        for (const std::uint32_t i : s.excluded_list) s.excluded[i] = 0;
        for (const std::uint32_t i : s.credited) s.credit[i] = 0.0;
    }
    s.overridden.clear();
    s.excluded_list.clear();
    s.credited.clear();
}

void set_override(IndexScratch& s, std::uint32_t position, double limit) {
    if (std::isnan(s.overrides[position])) s.overridden.push_back(position);
    s.overrides[position] = limit;
}

bool has_override(const IndexScratch& s, std::uint32_t position) noexcept {
    return !s.overridden.empty() && !std::isnan(s.overrides[position]);
}

// What an index-only assessment keeps of the decisions: nothing.
template <bool Every>
struct IndexOnly {
    static constexpr bool every_position = Every;
    void excluded(std::uint32_t, NuclideId, bool) {}
    void unlimited(std::uint32_t) {}
    void defaulted(std::uint32_t) {}
    void uncovered(std::uint32_t) {}
    void assessed(std::uint32_t, double, double) {}
};

}  // namespace

template <class Record>
double IndexPlan::evaluate(std::span<const double> a, double f, IndexScratch& s, Record& record) const {
    begin(s, size_);
    const auto range = [&](std::uint32_t from, std::uint32_t to) {
        return std::span<const std::uint32_t>(daughter_positions_.data() + from, to - from);
    };

    // The daughter pass.
    for (const Parent& parent : parents_) {
        // A parent with activity, not itself accounted for by an earlier parent.
        const std::uint32_t p = parent.position;
        const double ap = a[p];
        if (!(ap > 0.0)) continue;
        if (s.excluded[p]) continue;

        // Chain choice: the whole chain when a daughter beyond the "+" list is present.
        bool whole_chain = false;
        if (parent.has_sec && parent.whole_chain > 0.0) {
            const auto beyond = range(parent.beyond_begin, parent.beyond_end);
            if (std::ranges::any_of(beyond, [&](std::uint32_t d) { return a[d] > 0.0; })) {
                set_override(s, p, parent.whole_chain);
                whole_chain = true;
            }
        }

        // A parent with no limit of its own covers nothing, unless a "+" value or the catch-all gives it one.
        if (!limit_of(p, f, s) && !(parent.plus > 0.0) && !default_applies_) continue;

        // The daughters present.
        s.daughters.clear();
        for (const std::uint32_t d : whole_chain ? range(parent.sec_begin, parent.sec_end)
                                                 : range(parent.plus_begin, parent.plus_end))
            if (a[d] > 0.0) s.daughters.push_back(d);
        if (s.daughters.empty()) {
            s.overrides[p] = NONE;  // it stays listed; clearing it again is harmless
            continue;
        }

        // The "+" value, when stricter, or when every daughter is near equilibrium.
        if (!has_override(s, p) && parent.plus > 0.0) {
            const auto plain = limit_of(p, f, s);
            if (!plain || parent.plus <= *plain) {
                set_override(s, p, parent.plus);
            } else {
                const bool in_equilibrium = std::ranges::all_of(
                    s.daughters, [&](std::uint32_t d) { return a[d] >= EQUILIBRIUM_TOLERANCE * ap; });
                if (!in_equilibrium) continue;
                set_override(s, p, parent.plus);
            }
        }

        // Exclusion and crediting.
        for (const std::uint32_t d : s.daughters) {
            const double covered = std::min(a[d], ap);
            if (covered >= a[d]) {
                const bool again = s.excluded[d] != 0;
                if (!again) {
                    s.excluded[d] = 1;
                    s.excluded_list.push_back(d);
                }
                record.excluded(d, parent.id, again);
            } else if (covered > 0.0) {
                if (s.credit[d] == 0.0) s.credited.push_back(d);
                s.credit[d] = std::max(s.credit[d], covered);
            }
        }
    }

    // The assessment pass, summed in name order.
    const bool any_excluded = !s.excluded_list.empty();
    const bool any_credit = !s.credited.empty();
    double index = 0.0;
    if constexpr (!Record::every_position) {
        if (!any_excluded && !any_credit && s.overridden.empty()) {
            // No parent covered anything: each nuclide with activity counts
            // against its own limit. A term left out adds 0.0, which changes
            // no sum of positive terms.
            const std::size_t count = direct_positions_.size();
            const std::uint32_t* positions = direct_positions_.data();
            const double* limits = direct_limits_.data();
            if (direct_per_gram_.empty()) {
                for (std::size_t k = 0; k < count; ++k) {
                    const double activity = a[positions[k]];
                    const double ratio = activity / limits[k];
                    index += activity <= 0.0 ? 0.0 : ratio;
                }
            } else {
                const double* per_gram = direct_per_gram_.data();
                for (std::size_t k = 0; k < count; ++k) {
                    const double activity = a[positions[k]];
                    const double limit = per_gram[k] > 0.0 ? per_gram[k] * f : limits[k];
                    if (activity <= 0.0 || !(limit > 0.0)) continue;
                    index += activity / limit;
                }
            }
            return index;
        }
    }
    const auto visit = [&](std::uint32_t i) {
        const double activity = a[i];
        if (activity <= 0.0) return;  // a NaN is assessed
        if (any_excluded && s.excluded[i]) return;
        const double residual = any_credit ? activity - s.credit[i] : activity;
        if (residual <= 0.0) return;
        if (unlimited_[i]) {
            record.unlimited(i);
            return;
        }
        std::optional<double> limit = limit_of(i, f, s);
        if (!limit && default_applies_) {
            record.defaulted(i);
            limit = catch_all_;
        }
        if (!limit || !(*limit > 0.0)) {
            record.uncovered(i);
            return;
        }
        const double ratio = residual / *limit;
        index += ratio;
        record.assessed(i, ratio, *limit);
    };
    if constexpr (Record::every_position) {
        for (std::uint32_t i = 0; i < size_; ++i) visit(i);
    } else {
        for (const std::uint32_t i : candidates_) visit(i);
    }
    return index;
}

double IndexPlan::bound(std::span<const double> low, std::span<const double> high, double f) const {
    // What the daughter pass decides, over the whole range of activities:
    // never, perhaps, or certainly.
    enum Tri : std::uint8_t { NEVER = 0, PERHAPS = 1, CERTAIN = 2 };
    struct Scratch {
        std::vector<std::uint8_t> excluded;
        std::vector<double> credit;        // granted by parents certain to grant it
        std::vector<double> strictest;     // the smallest override the pass may install, +inf for none
        std::vector<char> plain_kept;      // 0 where an override is certainly installed
        std::vector<std::uint32_t> daughters;
        std::vector<char> in_sure_list;
    };
    thread_local Scratch s;
    constexpr double NO_LIMIT = std::numeric_limits<double>::infinity();
    s.excluded.assign(size_, NEVER);
    s.credit.assign(size_, 0.0);
    s.strictest.assign(size_, NO_LIMIT);
    s.plain_kept.assign(size_, 1);
    const auto present = [&](std::uint32_t i) -> Tri {
        return low[i] > 0.0 ? CERTAIN : high[i] > 0.0 ? PERHAPS : NEVER;
    };
    const auto range = [&](std::uint32_t from, std::uint32_t to) {
        return std::span<const std::uint32_t>(daughter_positions_.data() + from, to - from);
    };
    const auto plain_of = [&](std::uint32_t i) -> std::optional<double> {
        if (per_gram_[i] > 0.0) return per_gram_[i] * f;
        if (!std::isnan(base_[i])) return base_[i];
        return std::nullopt;
    };

    for (const Parent& parent : parents_) {
        const std::uint32_t p = parent.position;
        const Tri parent_present = present(p);
        if (parent_present == NEVER || s.excluded[p] == CERTAIN) continue;
        // Certain to run through to its daughters, as far as known so far.
        bool sure = parent_present == CERTAIN && s.excluded[p] == NEVER;

        // Chain choice.
        Tri whole = NEVER;
        if (parent.has_sec && parent.whole_chain > 0.0)
            for (const std::uint32_t d : range(parent.beyond_begin, parent.beyond_end))
                whole = std::max(whole, present(d));
        const bool own_limit = plain_of(p).has_value();
        const bool limit_certain = own_limit || parent.plus > 0.0 || default_applies_ || whole == CERTAIN;
        if (!limit_certain && whole == NEVER) continue;
        if (!limit_certain) sure = false;
        if (whole != NEVER) s.strictest[p] = std::min(s.strictest[p], parent.whole_chain);

        // The daughters it may cover, and whether each is certainly in the
        // list it covers and present.
        s.daughters.clear();
        s.in_sure_list.clear();
        const auto gather = [&](std::span<const std::uint32_t> list, bool list_certain) {
            for (const std::uint32_t d : list) {
                const Tri there = present(d);
                if (there == NEVER) continue;
                s.daughters.push_back(d);
                s.in_sure_list.push_back(list_certain && there == CERTAIN ? 1 : 0);
            }
        };
        if (whole != NEVER) gather(range(parent.sec_begin, parent.sec_end), whole == CERTAIN);
        if (whole != CERTAIN) gather(range(parent.plus_begin, parent.plus_end), whole == NEVER);
        if (s.daughters.empty()) continue;  // it keeps its plain limit
        const bool some_daughter_certain = std::ranges::any_of(s.in_sure_list, [](char c) { return c != 0; });

        // The "+" value.
        bool override_certain = whole == CERTAIN;
        if (whole != CERTAIN && parent.plus > 0.0) {
            const auto plain = plain_of(p);
            if (!plain || parent.plus <= *plain) {
                s.strictest[p] = std::min(s.strictest[p], parent.plus);
                override_certain = whole == NEVER;
            } else {
                // Every present daughter at EQUILIBRIUM_TOLERANCE of the parent or more.
                Tri equilibrium = CERTAIN;
                for (std::size_t k = 0; k < s.daughters.size(); ++k) {
                    const std::uint32_t d = s.daughters[k];
                    const bool surely_in = s.in_sure_list[k] != 0;
                    if (surely_in && high[d] < EQUILIBRIUM_TOLERANCE * low[p]) {
                        equilibrium = NEVER;
                        break;
                    }
                    if (!(surely_in && low[d] >= EQUILIBRIUM_TOLERANCE * high[p])) equilibrium = PERHAPS;
                }
                if (equilibrium == NEVER && whole == NEVER) continue;  // abandoned: nothing covered
                if (equilibrium != NEVER) s.strictest[p] = std::min(s.strictest[p], parent.plus);
                if (equilibrium != CERTAIN) sure = false;
                override_certain = whole == NEVER && equilibrium == CERTAIN;
            }
        }
        if (sure && override_certain && some_daughter_certain) s.plain_kept[p] = 0;

        // Exclusion and crediting.
        for (std::size_t k = 0; k < s.daughters.size(); ++k) {
            const std::uint32_t d = s.daughters[k];
            const bool certain = sure && s.in_sure_list[k] != 0;
            if (low[d] <= high[p]) {
                if (certain && high[d] <= low[p])
                    s.excluded[d] = CERTAIN;
                else
                    s.excluded[d] = std::max<std::uint8_t>(s.excluded[d], PERHAPS);
            }
            if (certain) s.credit[d] = std::max(s.credit[d], low[p]);
        }
    }

    // Each share at its largest, summed.
    double sum = 0.0;
    const auto visit = [&](std::uint32_t i) {
        if (!(high[i] > 0.0) || s.excluded[i] == CERTAIN || unlimited_[i]) return;
        const double residual = high[i] - s.credit[i];
        if (!(residual > 0.0)) return;
        double limit = s.strictest[i];
        if (s.plain_kept[i]) {
            std::optional<double> plain = plain_of(i);
            if (!plain && default_applies_) plain = catch_all_;
            if (plain && *plain > 0.0) limit = std::min(limit, *plain);
        }
        if (limit > 0.0 && limit < NO_LIMIT) sum += residual / limit;
    };
    if (compact_) {
        for (const std::uint32_t i : candidates_) visit(i);
    } else {
        for (std::uint32_t i = 0; i < size_; ++i) visit(i);
    }
    return sum;
}

double IndexPlan::index(std::span<const double> a, double per_gram_factor, IndexScratch& scratch) const {
    if (!compact_) {  // no lists to walk: every position, to the same sum
        IndexOnly<true> record;
        return evaluate(a, per_gram_factor, scratch, record);
    }
    IndexOnly<false> record;
    return evaluate(a, per_gram_factor, scratch, record);
}

namespace {

// What the full assessment records of the decisions, by position.
struct FullRecord {
    static constexpr bool every_position = true;
    std::span<const NuclideId> ids;
    ClearanceResult& result;
    std::vector<double>& ratio;
    std::vector<char>& outcome;  // by position: 1 assessed, 2 uncovered
    std::size_t count = 0;

    void excluded(std::uint32_t d, NuclideId parent, bool again) {
        if (!again) {
            result.excluded.push_back({ids[d], parent});
            return;
        }
        for (Exclusion& e : result.excluded)  // the later parent is named
            if (e.nuclide == ids[d]) e.parent = parent;
    }
    void unlimited(std::uint32_t i) { result.unlimited.push_back(ids[i]); }
    void defaulted(std::uint32_t i) { result.defaulted.push_back(ids[i]); }
    void uncovered(std::uint32_t i) { outcome[i] = 2; }
    void assessed(std::uint32_t i, double r, double limit) {
        ratio[i] = r;
        outcome[i] = 1;
        ++count;
        result.limits_used.push_back({ids[i], limit});
    }
};

}  // namespace

void IndexPlan::fill_lists(const detail::UnitActivities& activities, double per_gram_factor,
                           ClearanceResult& result) const {
    const std::span<const double> a = activities.values();
    const std::span<const NuclideId> ids = activities.ids();
    const std::size_t n = ids.size();
    IndexScratch scratch;
    std::vector<double> ratio(n, 0.0);
    std::vector<char> outcome(n, 0);
    FullRecord record{ids, result, ratio, outcome};
    evaluate(a, per_gram_factor, scratch, record);
    const bool any_credit = !scratch.credited.empty();
    const auto listed = activities.largest_first();
    const auto positions = activities.positions();

    // Activity with no limit, in the order of the activities (largest
    // first), which is its report order as long as no credit changed it.
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t i = positions[k];
        if (outcome[i] != 2) continue;
        result.uncovered.push_back(any_credit ? NuclideValue{ids[i], a[i] - scratch.credit[i]} : listed[k]);
    }
    if (any_credit) largest_first_by_name(result.uncovered);

    // Report order. The ratios are gathered in the order of the
    // activities, which the ratios of a set with few distinct limits nearly keep.
    result.by_nuclide.reserve(record.count);
    for (const std::uint32_t i : positions)
        if (outcome[i] == 1) result.by_nuclide.push_back({ids[i], ratio[i]});
    largest_first_by_name(result.by_nuclide);
    result.activities.assign(listed.begin(), listed.end());
    result.credited.reserve(scratch.credited.size());
    for (const std::uint32_t d : scratch.credited) result.credited.push_back({ids[d], scratch.credit[d]});
    largest_first(result.credited);
}

const ClearanceResult& DeferredResult::complete() {
    if (kept) {
        ClearanceResult whole = result;
        kept->plan->fill_lists(*kept->activities, kept->per_gram_factor, whole);
        result = std::move(whole);
        kept.reset();
    }
    return result;
}

// ---------------------------------------------------------------------------
// Activities

void detail::UnitActivities::sort() const {
    std::call_once(sorted_, [&] {
        std::vector<std::uint32_t> order(values_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
        // The order of largest_first() on (nuclide, activity) pairs, which
        // come in position order.
        std::ranges::stable_sort(order, [&](std::uint32_t x, std::uint32_t y) { return values_[x] > values_[y]; });
        std::vector<NuclideValue> listed;
        listed.reserve(order.size());
        for (const std::uint32_t i : order) listed.push_back({ids_[i], values_[i]});
        largest_first_ = std::move(listed);
        positions_ = std::move(order);
    });
}

std::span<const NuclideValue> detail::UnitActivities::largest_first() const {
    sort();
    return largest_first_;
}

std::span<const std::uint32_t> detail::UnitActivities::positions() const {
    sort();
    return positions_;
}

namespace {

using SharedActivities = std::shared_ptr<const detail::UnitActivities>;

Result<SharedActivities> unit_activities(const Material& material, ActivityUnit unit) {
    auto map = material.activities(unit);
    if (!map) return fail(std::move(map.error()));
    // A total beyond a double would make every share of it (the activity
    // with no limit) NaN.
    if (auto error = Material::total_error(map->values, unit)) return fail(std::move(*error));
    return SharedActivities(std::make_shared<const detail::UnitActivities>(std::move(map->ids), std::move(map->values)));
}

// The assessment of `material` against `set`: the index and the verdict now,
// the lists when first read.
Result<DeferredResult> assess(const Material& material, const LimitSet& set, LimitSetPtr owner,
                              const SharedActivities& activities, const AssessOptions& options, IndexScratch& scratch) {
    auto plan = IndexPlan::create(set, material, options);
    if (!plan) return fail(std::move(plan.error()));
    auto factor = plan->prepare(material);
    if (!factor) return fail(std::move(factor.error()));
    DeferredResult deferred;
    ClearanceResult& result = deferred.result;
    // Every position visited, as fill_lists visits them: the same sum.
    result.index = plan->index(activities->values(), *factor, scratch);
    result.out_of_scope = plan->out_of_scope();
    result.limit_set = set.name();
    result.material_name = material.name();
    result.threshold = set.threshold();
    result.units = set.units();
    deferred.kept = KeptAssessment{std::move(owner), std::make_shared<const IndexPlan>(std::move(*plan)), activities,
                                   *factor};
    return deferred;
}

}  // namespace

Result<DeferredResult> clearance_index_deferred(const Material& material, const LimitSetPtr& set,
                                                const AssessOptions& options) {
    return reporting_allocation_failure([&]() -> Result<DeferredResult> {
        // 1. Activities in the set's units.
        auto activities = unit_activities(material, set->units());
        if (!activities) return fail(std::move(activities.error()));
        IndexScratch scratch;
        return assess(material, *set, set, *activities, options, scratch);
    });
}

Result<ClearanceResult> clearance_index(const Material& material, const LimitSet& set,
                                        const AssessOptions& options) {
    return reporting_allocation_failure([&]() -> Result<ClearanceResult> {
        auto activities = unit_activities(material, set.units());
        if (!activities) return fail(std::move(activities.error()));
        IndexScratch scratch;
        // The caller's set outlives the lists, which are built here.
        auto deferred = assess(material, set, nullptr, *activities, options, scratch);
        if (!deferred) return fail(std::move(deferred.error()));
        deferred->complete();
        return std::move(deferred->result);
    });
}

// ---------------------------------------------------------------------------
// Many sets

Result<std::vector<ClearanceResult>> clearance_indices(const Material& material,
                                                       const std::optional<std::vector<std::string>>& names,
                                                       const AssessOptions& options) {
    return reporting_allocation_failure([&]() -> Result<std::vector<ClearanceResult>> {
        auto deferred = clearance_indices_deferred(material, names, options);
        if (!deferred) return fail(std::move(deferred.error()));
        std::vector<ClearanceResult> results;
        results.reserve(deferred->size());
        for (DeferredResult& d : *deferred) {
            d.complete();
            results.push_back(std::move(d.result));
        }
        return results;
    });
}

Result<std::vector<DeferredResult>> clearance_indices_deferred(const Material& material,
                                                               const std::optional<std::vector<std::string>>& names,
                                                               const AssessOptions& options) {
    return reporting_allocation_failure([&]() -> Result<std::vector<DeferredResult>> {
        std::vector<std::string> all;
        if (!names) {
            auto registered = limit_sets(std::nullopt);
            if (!registered) return fail(std::move(registered.error()));
            all = std::move(*registered);
        }
        const std::vector<std::string>& order = names ? *names : all;
        // The activities in each unit, computed when a set first needs them.
        std::array<std::optional<Result<SharedActivities>>, ACTIVITY_UNIT_NAMES.size()> by_unit;
        IndexScratch scratch;
        std::vector<DeferredResult> results;
        results.reserve(order.size());
        for (const std::string& name : order) {
            auto set = get_limit_set(name);
            if (!set) return fail(std::move(set.error()));
            auto& activities = by_unit[static_cast<std::size_t>((*set)->units())];
            if (!activities) activities = unit_activities(material, (*set)->units());
            auto result = *activities ? assess(material, **set, *set, **activities, options, scratch)
                                      : Result<DeferredResult>(fail(activities->error()));
            if (result) {
                results.push_back(std::move(*result));
            } else if (result.error().kind() != ErrorKind::InsufficientData) {
                return fail(std::move(result.error()));
            }
        }
        return results;
    });
}

Result<std::vector<std::string>> clearable_routes(const Material& material,
                                                  const std::optional<std::vector<std::string>>& names,
                                                  const AssessOptions& options,
                                                  const std::optional<std::string>& purpose) {
    return reporting_allocation_failure([&]() -> Result<std::vector<std::string>> {
        if (purpose && !is_limit_set_purpose(*purpose)) {
            return fail(Error::invalid("purpose " + text::quoted(*purpose) + " is not one of " +
                                       limit_set_purposes_text()));
        }
        // The sets asked about: those of the purpose asked for; without one,
        // every set named, or the clearance sets when none is named.
        std::optional<std::vector<std::string>> asked = names;
        if (purpose || !names) {
            const std::string_view wanted = purpose ? std::string_view(*purpose) : DEFAULT_LIMIT_SET_PURPOSE;
            std::vector<std::string> all;
            if (!names) {
                auto registered = limit_sets(std::nullopt);
                if (!registered) return fail(std::move(registered.error()));
                all = std::move(*registered);
            }
            std::vector<std::string> kept;
            for (const std::string& name : names ? *names : all) {
                auto set = get_limit_set(name);
                if (!set) return fail(std::move(set.error()));
                if ((*set)->purpose() == wanted) kept.push_back(name);
            }
            asked = std::move(kept);
        }
        // The index and the threshold decide first; the lists are built only
        // for a set that clears, to see whether it judged any of the activity.
        auto results = clearance_indices_deferred(material, asked, options);
        if (!results) return fail(std::move(results.error()));
        std::vector<const ClearanceResult*> kept;
        for (DeferredResult& d : *results)
            if (d.result.clearable() && d.complete().has_verdict()) kept.push_back(&d.result);
        std::ranges::stable_sort(kept, [](const ClearanceResult* x, const ClearanceResult* y) {
            return x->index / x->threshold < y->index / y->threshold;
        });
        std::vector<std::string> routes;
        routes.reserve(kept.size());
        for (const ClearanceResult* r : kept) routes.push_back(r->limit_set);
        return routes;
    });
}

// ---------------------------------------------------------------------------
// The parts of a plan that many materials at once use

std::vector<std::uint32_t> IndexPlan::decision_positions() const {
    std::vector<std::uint32_t> positions(daughter_positions_);
    for (const Parent& parent : parents_) positions.push_back(parent.position);
    std::ranges::sort(positions);
    const auto repeated = std::ranges::unique(positions);
    positions.erase(repeated.begin(), repeated.end());
    return positions;
}

IndexPlan IndexPlan::decisions_only() const {
    IndexPlan plan = *this;
    plan.candidates_.clear();
    plan.direct_positions_.clear();
    plan.direct_limits_.clear();
    plan.direct_per_gram_.clear();
    plan.compact_ = true;
    return plan;
}

double IndexPlan::share(std::uint32_t i, double activity, double f, const IndexScratch& s) const noexcept {
    // As the assessment pass of evaluate() visits a position.
    if (activity <= 0.0) return 0.0;
    if (!s.excluded_list.empty() && s.excluded[i]) return 0.0;
    const double residual = s.credited.empty() ? activity : activity - s.credit[i];
    if (residual <= 0.0 || unlimited_[i]) return 0.0;
    std::optional<double> limit = limit_of(i, f, s);
    if (!limit && default_applies_) limit = catch_all_;
    if (!limit || !(*limit > 0.0)) return 0.0;
    return residual / *limit;
}

}  // namespace velmora
