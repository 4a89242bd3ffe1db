// The clearance index: the limit that applies to each nuclide, the daughter
// pass, the sum of activity-to-limit ratios and the whole-material scope test;
// and the assessment against many sets at once.
#include "velmora/index.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace velmora {

namespace {

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t NOT_EXCLUDED = 0xFFFFFFFF;
// Marks, in the position map, a nuclide left with activity and no limit.
const LimitEntry UNCOVERED{};

Error unknown_decay_data(NuclideId id) {
    const std::string name = id.name();
    return Error::unknown_nuclide(
        name, "no decay data for '" + name +
                  "'. It parses as a nuclide but is not in the vendored tables, so it is neither known-stable nor "
                  "known-radioactive. Check the spelling, or supply it through the decay_data argument.");
}

}  // namespace

// ---------------------------------------------------------------------------
// Effective limits

Result<EffectiveLimits> EffectiveLimits::create(const LimitSet& set, const Material& material, bool metal) {
    return reporting_allocation_failure([&]() -> Result<EffectiveLimits> {
        EffectiveLimits limits(set, material);
        const auto ids = material.nuclides();

        // 1. The dynamic rule: the Class A limit for every short-lived nuclide of
        // the inventory; every nuclide must have decay data.
        if (set.dynamic_rule() && !ids.empty()) {
            const auto half_lives = material.half_lives();
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (std::isnan(half_lives[i])) return fail(unknown_decay_data(ids[i]));
            limits.dynamic_ = true;
        }

        // 2. Per-gram limits [nCi/g] times the density [g/cm3] give nCi/cm3, so
        // Ci/m3 after 1e-9 Ci/nCi and 1e6 cm3/m3.
        if (!set.limits_per_gram().empty()) {
            auto density = material.mass_density();
            if (!density) return fail(std::move(density.error()));
            limits.per_gram_factor_ = *density * CURIE_PER_NANOCURIE * CM3_PER_M3;
        }

        // 3. No overrides yet.
        limits.metal_ = metal;
        return limits;
    });
}

void EffectiveLimits::set_override(std::size_t position, double limit) {
    if (overrides_.empty()) overrides_.assign(material_->nuclides().size(), NONE);
    if (std::isnan(overrides_[position])) ++override_count_;
    overrides_[position] = limit;
}

void EffectiveLimits::remove_override(std::size_t position) noexcept {
    if (overrides_.empty() || std::isnan(overrides_[position])) return;
    overrides_[position] = NONE;
    --override_count_;
}

// ---------------------------------------------------------------------------
// The clearance index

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

bool contains(std::span<const NuclideId> list, NuclideId id) noexcept { return std::ranges::find(list, id) != list.end(); }

// A material's activities in one unit: by position, and as the result lists
// them (largest first), computed once for every set in that unit.
struct UnitActivities {
    std::vector<double> values;
    std::vector<NuclideValue> largest_first;
    std::vector<std::uint32_t> positions;  // of the entries of largest_first
};

Result<UnitActivities> unit_activities(const Material& material, ActivityUnit unit) {
    auto map = material.activities(unit);
    if (!map) return fail(std::move(map.error()));
    UnitActivities out;
    out.largest_first.reserve(map->size());
    for (std::size_t i = 0; i < map->size(); ++i) out.largest_first.push_back({map->ids[i], map->values[i]});
    largest_first(out.largest_first);
    out.positions.reserve(map->size());
    for (const NuclideValue& v : out.largest_first)
        out.positions.push_back(static_cast<std::uint32_t>(*material.position(v.nuclide)));
    out.values = std::move(map->values);
    return out;
}

// Buffers by position, reused from set to set.
struct Scratch {
    std::vector<const LimitEntry*> entry;  // what the set says about each nuclide
    std::vector<std::uint32_t> excluded_at;
    std::vector<double> credit;
    std::vector<double> ratio;  // of each assessed nuclide
    std::vector<char> assessed;  // whether each nuclide is assessed
};

Result<ClearanceResult> assess(const Material& material, const LimitSet& set, const UnitActivities& activities,
                               bool metal, bool apply_default_limit, bool exclude_daughters, Scratch& scratch) {
    const std::vector<double>& a = activities.values;
    const auto ids = material.nuclides();
    const std::size_t n = ids.size();

    // 2. Effective limits.
    auto built = EffectiveLimits::create(set, material, metal);
    if (!built) return fail(std::move(built.error()));
    EffectiveLimits& limits = *built;
    const bool default_applies = set.default_limit() && apply_default_limit;

    // What the set says about each nuclide, found from the side of the
    // smaller of the two.
    std::vector<const LimitEntry*>& entry = scratch.entry;
    entry.assign(n, nullptr);
    const auto entry_ids = set.entry_ids();
    const auto entries = set.entries();
    if (entry_ids.size() < n) {
        for (std::size_t k = 0; k < entry_ids.size(); ++k)
            if (const auto at = material.position(entry_ids[k])) entry[*at] = &entries[k];
    } else {
        for (std::size_t i = 0; i < n; ++i) entry[i] = set.find(ids[i]);
    }

    ClearanceResult result;
    std::vector<std::uint32_t>& excluded_at = scratch.excluded_at;
    std::vector<double>& credit = scratch.credit;
    excluded_at.clear();
    credit.clear();
    std::vector<std::size_t> credited_order;  // positions, in the order first credited

    // 3. Daughter pass.
    if (exclude_daughters && (!set.secular_equilibrium().empty() || !set.secular_equilibrium_sec().empty())) {
        std::vector<std::size_t> daughters;  // positions of the present daughters of one parent
        const auto present = [&](NuclideId id) { return material.position(id); };
        for (const NuclideId parent : parents_of(set)) {
            // 3.1 A parent with activity, not itself accounted for by an earlier parent.
            const auto p = present(parent);
            if (!p || !(a[*p] > 0.0)) continue;
            const double ap = a[*p];
            if (!excluded_at.empty() && excluded_at[*p] != NOT_EXCLUDED) continue;

            // 3.2 Its lists and whole-chain value.
            const LimitEntry* e = entry[*p];
            const std::span<const NuclideId> plus = e && e->plus_daughters != LimitEntry::NONE
                                                        ? set.secular_equilibrium().at(e->plus_daughters)
                                                        : std::span<const NuclideId>();
            const std::span<const NuclideId> sec = e && e->sec_daughters != LimitEntry::NONE
                                                       ? set.secular_equilibrium_sec().at(e->sec_daughters)
                                                       : std::span<const NuclideId>();
            const double whole_chain = e ? e->whole_chain : 0.0;

            // 3.3 Chain choice: the whole chain when a daughter beyond the "+" list is present.
            std::span<const NuclideId> chosen = plus;
            if (!sec.empty() && whole_chain > 0.0) {
                const bool beyond_plus = std::ranges::any_of(sec, [&](NuclideId d) {
                    const auto at = present(d);
                    return at && a[*at] > 0.0 && !contains(plus, d);
                });
                if (beyond_plus) {
                    limits.set_override(*p, whole_chain);
                    chosen = sec;
                }
            }

            // 3.4 A parent with no limit of its own covers nothing, unless a "+" value or the catch-all gives it one.
            const double plus_limit = e ? e->plus : 0.0;
            if (!limits.get(*p, e) && !(plus_limit > 0.0) && !default_applies) continue;

            // 3.5 The daughters present.
            daughters.clear();
            for (const NuclideId d : chosen) {
                if (d == parent) continue;
                const auto at = present(d);
                if (at && a[*at] > 0.0) daughters.push_back(*at);
            }
            if (daughters.empty()) {
                limits.remove_override(*p);
                continue;
            }

            // 3.6 The "+" value, when stricter, or when every daughter is near equilibrium.
            if (!limits.has_override(*p) && plus_limit > 0.0) {
                const auto plain = limits.get(*p, e);
                if (!plain || plus_limit <= *plain) {
                    limits.set_override(*p, plus_limit);
                } else {
                    const bool in_equilibrium = std::ranges::all_of(
                        daughters, [&](std::size_t d) { return a[d] >= EQUILIBRIUM_TOLERANCE * ap; });
                    if (!in_equilibrium) continue;
                    limits.set_override(*p, plus_limit);
                }
            }

            // 3.7 Exclusion and crediting.
            for (const std::size_t d : daughters) {
                const double covered = std::min(a[d], ap);
                if (covered >= a[d]) {
                    if (excluded_at.empty()) excluded_at.assign(n, NOT_EXCLUDED);
                    if (excluded_at[d] != NOT_EXCLUDED) {
                        result.excluded[excluded_at[d]].parent = parent;  // the later parent is named
                    } else {
                        excluded_at[d] = static_cast<std::uint32_t>(result.excluded.size());
                        result.excluded.push_back({ids[d], parent});
                    }
                } else if (covered > 0.0) {
                    if (credit.empty()) credit.assign(n, 0.0);
                    if (credit[d] == 0.0) credited_order.push_back(d);
                    credit[d] = std::max(credit[d], covered);
                }
            }
        }
    }

    // 4. Assessment pass, in name order. Activity with no limit is listed
    // after the pass, in the order of the activities (largest first), which
    // is its report order as long as no credit changed it.
    const std::optional<double> catch_all = set.default_limit();
    bool any_uncovered = false;
    std::vector<double>& ratio = scratch.ratio;
    std::vector<char>& assessed = scratch.assessed;
    ratio.resize(n);
    assessed.assign(n, 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double activity = a[i];
        if (activity <= 0.0) continue;  // a NaN is assessed
        if (!excluded_at.empty() && excluded_at[i] != NOT_EXCLUDED) continue;
        const double residual = credit.empty() ? activity : activity - credit[i];
        if (residual <= 0.0) continue;
        const LimitEntry* e = entry[i];
        if (e && e->unlimited) {
            result.unlimited.push_back(ids[i]);
            continue;
        }
        std::optional<double> limit = limits.get(i, e);
        if (!limit && default_applies) {
            result.defaulted.push_back(ids[i]);
            limit = *catch_all;
        }
        if (!limit || !(*limit > 0.0)) {
            any_uncovered = true;
            entry[i] = &UNCOVERED;
            continue;
        }
        ratio[i] = residual / *limit;
        assessed[i] = 1;
        ++count;
        result.limits_used.push_back({ids[i], *limit});
    }
    if (any_uncovered) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t i = activities.positions[k];
            if (entry[i] != &UNCOVERED) continue;
            result.uncovered.push_back(credit.empty() ? activities.largest_first[k]
                                                      : NuclideValue{ids[i], a[i] - credit[i]});
        }
        // Only a credit can have put an entry out of order.
        if (!credit.empty()) largest_first_by_name(result.uncovered);
    }

    // 5. The index, summed in name order.
    double index = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (assessed[i]) index += ratio[i];

    // 6. Report order. The ratios are gathered in the order of the
    // activities, which the ratios of a set with few distinct limits nearly keep.
    result.by_nuclide.reserve(count);
    for (const std::uint32_t i : activities.positions)
        if (assessed[i]) result.by_nuclide.push_back({ids[i], ratio[i]});
    largest_first_by_name(result.by_nuclide);
    result.activities = activities.largest_first;
    result.credited.reserve(credited_order.size());
    for (const std::size_t d : credited_order) result.credited.push_back({ids[d], credit[d]});
    largest_first(result.credited);

    // 7. Whole-material scope: every radionuclide of the inventory short lived.
    if (const auto scope = set.min_half_life_scope()) {
        const auto half_lives = material.half_lives();
        bool short_lived = false;
        bool long_lived = false;
        for (std::size_t i = 0; i < n && !long_lived; ++i) {
            const double half_life = half_lives[i];
            if (std::isnan(half_life)) return fail(unknown_decay_data(ids[i]));
            if (half_life == 0.0) continue;  // stable
            if (half_life <= *scope) {
                short_lived = true;
            } else {
                long_lived = true;
            }
        }
        result.out_of_scope = short_lived && !long_lived;
    }

    // 8. The record.
    result.limit_set = set.name();
    result.material_name = material.name();
    result.index = index;
    result.threshold = set.threshold();
    result.units = set.units();
    return result;
}

}  // namespace

Result<ClearanceResult> clearance_index(const Material& material, const LimitSet& set, bool metal,
                                        bool apply_default_limit, bool exclude_daughters) {
    return reporting_allocation_failure([&]() -> Result<ClearanceResult> {
        // 1. Activities in the set's units.
        auto activities = unit_activities(material, set.units());
        if (!activities) return fail(std::move(activities.error()));
        Scratch scratch;
        return assess(material, set, *activities, metal, apply_default_limit, exclude_daughters, scratch);
    });
}

// ---------------------------------------------------------------------------
// Many sets

Result<std::vector<ClearanceResult>> clearance_indices(const Material& material,
                                                       const std::optional<std::vector<std::string>>& names,
                                                       bool metal, bool apply_default_limit, bool exclude_daughters) {
    return reporting_allocation_failure([&]() -> Result<std::vector<ClearanceResult>> {
        std::vector<std::string> all;
        if (!names) {
            auto registered = limit_sets(std::nullopt);
            if (!registered) return fail(std::move(registered.error()));
            all = std::move(*registered);
        }
        const std::vector<std::string>& order = names ? *names : all;
        // The activities in each unit, computed when a set first needs them.
        std::array<std::optional<Result<UnitActivities>>, ACTIVITY_UNIT_NAMES.size()> by_unit;
        Scratch scratch;
        std::vector<ClearanceResult> results;
        results.reserve(order.size());
        for (const std::string& name : order) {
            auto set = get_limit_set(name);
            if (!set) return fail(std::move(set.error()));
            auto& activities = by_unit[static_cast<std::size_t>((*set)->units())];
            if (!activities) activities = unit_activities(material, (*set)->units());
            auto result = *activities ? assess(material, **set, **activities, metal, apply_default_limit,
                                               exclude_daughters, scratch)
                                      : Result<ClearanceResult>(fail(activities->error()));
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
                                                  const std::optional<std::vector<std::string>>& names, bool metal,
                                                  bool apply_default_limit, bool exclude_daughters) {
    return reporting_allocation_failure([&]() -> Result<std::vector<std::string>> {
        auto results = clearance_indices(material, names, metal, apply_default_limit, exclude_daughters);
        if (!results) return fail(std::move(results.error()));
        std::vector<const ClearanceResult*> kept;
        for (const ClearanceResult& r : *results)
            if (r.clearable()) kept.push_back(&r);
        std::ranges::stable_sort(kept, [](const ClearanceResult* x, const ClearanceResult* y) {
            return x->index / x->threshold < y->index / y->threshold;
        });
        std::vector<std::string> routes;
        routes.reserve(kept.size());
        for (const ClearanceResult* r : kept) routes.push_back(r->limit_set);
        return routes;
    });
}

}  // namespace velmora
