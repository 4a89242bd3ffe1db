// IndexPlan: the one engine that computes an index, one limit set made ready for one material's nuclides.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/error.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"
#include "velmora/options.hpp"
#include "velmora/result.hpp"
#include "velmora/unit_activities.hpp"

namespace velmora {

// The least daughter-to-parent activity ratio at which a daughter counts as
// in equilibrium when a parent's "+" limit is more lenient than its plain one.
inline constexpr double EQUILIBRIUM_TOLERANCE = 0.1;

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
    bool compacted() const noexcept { return compact_; }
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
    // Whether the set gives a verdict on the activities `a` (by position, in
    // the set's units): has_verdict() of the result of assessing them, from
    // the decisions that gave index() made again, without the lists.
    bool judges(std::span<const double> a, double per_gram_factor) const;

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
    // The comparisons the daughter pass may make between two nuclides of the
    // plan: each where the activity at `m` meets `t` times the activity at
    // `n` (by position), so that on either side of it a decision may differ
    // and the index bend or jump. A daughter against a parent that lists it
    // (t = 1: covered whole or in part; t = EQUILIBRIUM_TOLERANCE: the
    // parent's "+" value), and two parents of one daughter against each
    // other (t = 1: the larger covers it). None when daughters are not excluded.
    struct Comparison {
        std::uint32_t m, n;
        double t;
    };
    std::vector<Comparison> comparisons() const;

    // The daughter pass, written once for every kind of activity: `on`
    // answers its questions (is a nuclide present, is a daughter near
    // equilibrium with its parent, is a "+" value above the plain limit) with
    // a truth of its own kind (a bool, never-perhaps-certain over a range of
    // activities, a yes or no per row of a block) and takes its decisions.
    // Defined in assessment/daughter_pass.hpp, for the sources that use it.
    template <class Activities>
    void daughter_pass(Activities& on) const;
    // The share of the nuclide at `position` as the assessment counts it,
    // given the decisions of the pass that `on` reads (there too): one
    // number, or one for each row of a vector of rows side by side, as `on`
    // gives its activities (the type of `per_gram_factor`).
    template <class Activities, class Value, class Record>
    Value share_of(std::uint32_t position, const Activities& on, Value per_gram_factor, Record& record) const;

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
    // The parts of create(): the limits of each position, the parents present
    // and their daughters, the whole-material scope test.
    void settle_limits(const LimitSet& set, const Material& layout, bool metal, bool dynamic);
    void find_parents(const LimitSet& set, const Material& layout);
    void test_scope(const LimitSet& set, const Material& layout);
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

}  // namespace velmora
