#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/error.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"
#include "velmora/options.hpp"
#include "velmora/result.hpp"

namespace velmora {

// The least daughter-to-parent activity ratio at which a daughter counts as
// in equilibrium when a parent's "+" limit is more lenient than its plain one.
inline constexpr double EQUILIBRIUM_TOLERANCE = 0.1;
// 10 CFR 61.55 Table 2 Class A: [Ci/m3] the limit on the total of all
// nuclides with a half-life under five years, which the dynamic rule gives
// each such nuclide the set does not list.
inline constexpr double NRC_SHORT_LIVED_LIMIT = 700.0;
// [s] Five years of 365.25 days: the rule applies to half-lives strictly below it.
inline constexpr double NRC_SHORT_LIVED_HALF_LIFE = 5.0 * SECONDS_PER_YEAR;

namespace detail {

// A material's activities in the units of a set, by position, computed once
// for every set in those units and shared by their results; the order a
// result lists them in (largest first) is sorted when first asked for.
class UnitActivities {
public:
    UnitActivities(std::vector<NuclideId> ids, std::vector<double> values)
        : ids_(std::move(ids)), values_(std::move(values)) {}

    std::span<const NuclideId> ids() const noexcept { return ids_; }
    std::span<const double> values() const noexcept { return values_; }
    // (nuclide, activity) largest first, equal ones in name order, and the
    // position of each.
    std::span<const NuclideValue> largest_first() const;
    std::span<const std::uint32_t> positions() const;

private:
    void sort() const;

    std::vector<NuclideId> ids_;
    std::vector<double> values_;
    mutable std::once_flag sorted_;
    mutable std::vector<NuclideValue> largest_first_;
    mutable std::vector<std::uint32_t> positions_;
};

}  // namespace detail

// Buffers by position that one thread reuses from one assessment to the next.
struct IndexScratch {
    std::vector<double> overrides;  // NaN where none
    std::vector<std::uint32_t> overridden;
    std::vector<char> excluded;
    std::vector<std::uint32_t> excluded_list;
    std::vector<double> credit;
    std::vector<std::uint32_t> credited;  // in the order first credited
    std::vector<std::uint32_t> daughters;
};

// One limit set made ready for the nuclides of one material: what the set
// says about each of them, which of them are parents and where their
// daughters are, and what the material's decay data settles once (the
// dynamic rule, the whole-material scope). It depends on the material's
// nuclides and decay data, not on its amounts, so one plan serves every
// material of the same nuclides; it refers to the set, which must outlive it.
class IndexPlan {
public:
    static Result<IndexPlan> create(const LimitSet& set, const Material& layout, const AssessOptions& options);

    const LimitSet& set() const noexcept { return *set_; }
    // [set units] The limit the tables give the nuclide at `position` (a
    // per-gram one times `per_gram_factor`), or nothing; no parent's limit
    // counted.
    std::optional<double> limit(std::size_t position, double per_gram_factor) const noexcept {
        if (per_gram_[position] > 0.0) return per_gram_[position] * per_gram_factor;
        if (!std::isnan(base_[position])) return base_[position];
        return std::nullopt;
    }
    // Whether the set's per-gram limits need the material's density.
    bool needs_density() const noexcept { return needs_density_; }
    // The material is out of the set's scope, whatever its amounts.
    bool out_of_scope() const noexcept { return out_of_scope_; }

    // [set units per nCi/g] The factor of the per-gram limits for a material
    // of the plan's nuclides (0.0 when the set has none), or why the material
    // cannot be assessed against the set.
    Result<double> prepare(const Material& material) const;
    // The same factor, or the error of the dynamic rule or of the density,
    // without the whole-material scope test.
    Result<double> per_gram_factor(const Material& material) const;
    // Builds the lists index() walks; once, before the first index().
    void compact();
    // The clearance index of the activities `a` (by position, in the set's
    // units), exactly as the full assessment sums it.
    double index(std::span<const double> a, double per_gram_factor, IndexScratch& scratch) const;
    // An upper bound on index() over every activity vector a with
    // low[i] <= a[i] <= high[i] (by position, in the set's units, neither
    // negative): each nuclide's share at its largest, against the strictest
    // limit the daughter pass may give it, less only the credit of parents
    // certain to grant it, and nothing only where a parent certainly
    // excludes it. Equal to index(high) when the set has no daughter lists
    // or the plan does not exclude daughters.
    double bound(std::span<const double> low, std::span<const double> high, double per_gram_factor) const;
    // The lists of the result of assessing `activities` (of the plan's
    // nuclides, in the set's units): the decisions that gave index() made
    // again, each one recorded.
    void fill_lists(const detail::UnitActivities& activities, double per_gram_factor, ClearanceResult& result) const;

    // What assessing many materials of the plan's nuclides at once needs
    // (see BatchAssessment), once compact() has run.
    //
    // The candidates with a limit of their own or the catch-all, in position
    // order, their limits (NaN for a per-gram one) and, when some limit is
    // per gram, their per-gram limits [nCi/g] (0.0 for none). Where the
    // daughter pass decides nothing, index() is the sum, in this order, of
    // each one's activity over its limit, the non-positive activities left out.
    struct DirectTerms {
        std::span<const std::uint32_t> positions;
        std::span<const double> limits;
        std::span<const double> per_gram;  // empty when no limit is per gram
    };
    DirectTerms direct_terms() const noexcept { return {direct_positions_, direct_limits_, direct_per_gram_}; }
    // Whether the daughter pass may decide anything: a parent is among the nuclides.
    bool takes_decisions() const noexcept { return !parents_.empty(); }
    // The positions the daughter pass reads: the parents and their daughters, each once, in order.
    std::vector<std::uint32_t> decision_positions() const;
    // A copy of the plan with nothing to sum: its index() returns 0.0 and
    // leaves in the scratch what the daughter pass decided for the activities
    // (the overrides, exclusions and credits), the decisions index() of this
    // plan takes for them.
    IndexPlan decisions_only() const;
    // The share index() adds for the nuclide at `position`, of activity
    // `activity`, given the decisions the daughter pass left in `scratch`.
    double share(std::uint32_t position, double activity, double per_gram_factor,
                 const IndexScratch& scratch) const noexcept;

private:
    // A parent present in the material, with the positions of its daughters.
    struct Parent {
        std::uint32_t position;
        NuclideId id;
        double plus;         // its "+" limit, 0.0 for none
        double whole_chain;  // its whole-chain limit, 0.0 for none
        bool has_sec;        // the set lists whole-chain daughters for it
        // Ranges in daughter_positions_: the "+" daughters and the whole-chain
        // daughters present (the parent itself left out), and the whole-chain
        // daughters present that the "+" list does not name.
        std::uint32_t plus_begin, plus_end, sec_begin, sec_end, beyond_begin, beyond_end;
    };

    IndexPlan() = default;
    std::optional<double> limit_of(std::uint32_t position, double per_gram_factor,
                                   const IndexScratch& scratch) const noexcept {
        if (!scratch.overridden.empty() && !std::isnan(scratch.overrides[position]))
            return scratch.overrides[position];
        return limit(position, per_gram_factor);
    }
    template <class Record>
    double evaluate(std::span<const double> a, double per_gram_factor, IndexScratch& scratch, Record& record) const;

    const LimitSet* set_ = nullptr;
    std::size_t size_ = 0;
    std::vector<double> base_;           // by position: the table or dynamic limit, NaN for none
    std::vector<double> per_gram_;       // by position: [nCi/g] the per-gram limit, 0.0 for none
    std::vector<char> unlimited_;        // by position
    bool compact_ = false;
    std::vector<std::uint32_t> candidates_;  // the positions whose activity can count towards the index
    // The candidates with a limit of their own or the catch-all, and that
    // limit (NaN for a per-gram one): all that counts when no parent covers a daughter.
    std::vector<std::uint32_t> direct_positions_;
    std::vector<double> direct_limits_;
    std::vector<double> direct_per_gram_;  // [nCi/g] beside direct_limits_, when some limit is per gram
    std::vector<Parent> parents_;            // in name order
    std::vector<std::uint32_t> daughter_positions_;
    bool default_applies_ = false;
    double catch_all_ = 0.0;
    bool needs_density_ = false;
    bool out_of_scope_ = false;
    std::optional<Error> dynamic_error_;  // a nuclide the dynamic rule needs a half-life of
    std::optional<Error> scope_error_;    // a nuclide the scope test needs a half-life of
};

// What an assessment keeps so that its result's lists (names, values, report
// order) are built only when something first reads them: the plan, the set
// it refers to, and the activities.
struct KeptAssessment {
    LimitSetPtr set;  // kept alive for the plan; empty when the caller owns it
    std::shared_ptr<const IndexPlan> plan;
    std::shared_ptr<const detail::UnitActivities> activities;
    double per_gram_factor = 0.0;
};

// A result whose lists are still to be built: `result` has every field but
// the lists until complete() builds them from `kept`.
struct DeferredResult {
    ClearanceResult result;
    std::optional<KeptAssessment> kept;

    // The whole result; builds the lists on the first call.
    const ClearanceResult& complete();
};

// The limit that applies to each nuclide of one material in one assessment:
// the set's tables in their precedence and the limits the set's dynamic rule
// gives this material, as the assessment's plan settles them, and overrides
// installed for parents in equilibrium. Nuclides are named by their position
// in the material, which must outlive it, as must the set.
class EffectiveLimits {
public:
    // Fails with the error of a half-life lookup (the dynamic rule) or of the
    // material's density (per-gram limits).
    static Result<EffectiveLimits> create(const LimitSet& set, const Material& material, bool metal);

    // [set units] The limit of the material's nuclide at `position`, or nothing.
    std::optional<double> get(std::size_t position) const noexcept {
        if (!std::isnan(overrides_[position])) return overrides_[position];
        return plan_.limit(position, per_gram_factor_);
    }

    void set_override(std::size_t position, double limit) noexcept { overrides_[position] = limit; }
    void remove_override(std::size_t position) noexcept;
    bool has_override(std::size_t position) const noexcept { return !std::isnan(overrides_[position]); }

private:
    EffectiveLimits(IndexPlan plan, double per_gram_factor, std::size_t size);

    IndexPlan plan_;
    double per_gram_factor_ = 0.0;   // [Ci/m3 per nCi/g]
    std::vector<double> overrides_;  // by position; NaN where none
};

// Assesses a material against one limit set.
Result<ClearanceResult> clearance_index(const Material& material, const LimitSet& set,
                                        const AssessOptions& options = {});

// Assesses a material against the named registered sets (every registered set
// when `names` is absent), in that order; a set the material cannot supply the
// units of is skipped.
Result<std::vector<ClearanceResult>> clearance_indices(const Material& material,
                                                       const std::optional<std::vector<std::string>>& names,
                                                       const AssessOptions& options = {});

// The same two assessments with each result's lists left to be built when
// first read (DeferredResult::complete): what a caller that may read only the
// index pays for.
Result<DeferredResult> clearance_index_deferred(const Material& material, const LimitSetPtr& set,
                                                const AssessOptions& options = {});
Result<std::vector<DeferredResult>> clearance_indices_deferred(const Material& material,
                                                               const std::optional<std::vector<std::string>>& names,
                                                               const AssessOptions& options = {});

// The sets the material already meets, best margin (index / threshold)
// first, among the registered sets of `purpose` (one of
// LIMIT_SET_PURPOSES); without a purpose, among the sets named, or the
// clearance sets when none are named. A set that gives no verdict (it has no
// limit for any of the activity) is never listed.
Result<std::vector<std::string>> clearable_routes(const Material& material,
                                                  const std::optional<std::vector<std::string>>& names,
                                                  const AssessOptions& options = {},
                                                  const std::optional<std::string>& purpose = std::nullopt);

}  // namespace velmora
