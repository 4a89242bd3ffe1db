// The assessment of many materials of the same nuclides: the rows of a matrix
// of amounts shared among threads, each row through one reused material.
#include "velmora/batch.hpp"

#include <algorithm>
#include <initializer_list>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "assessment/daughter_pass.hpp"
#include "support/text.hpp"
#include "support/workers.hpp"

namespace velmora {

namespace {

constexpr double NOT_ASSESSED = std::numeric_limits<double>::quiet_NaN();

}  // namespace

Result<BatchAssessment> BatchAssessment::create(AmountKind kind, std::span<const std::string_view> columns,
                                                std::vector<LimitSetPtr> sets, AssessOptions options) {
    return reporting_allocation_failure([&]() -> Result<BatchAssessment> {
        // The nuclides, each once.
        struct Column {
            NuclideId id;
            std::uint32_t at;
        };
        std::vector<Column> order;
        order.reserve(columns.size());
        for (std::size_t k = 0; k < columns.size(); ++k) {
            auto id = nuclide::normalise_id(columns[k]);
            if (!id) return fail(std::move(id.error()));
            order.push_back({*id, static_cast<std::uint32_t>(k)});
        }
        std::ranges::stable_sort(order, [](const Column& a, const Column& b) { return a.id < b.id; });
        for (std::size_t i = 1; i < order.size(); ++i) {
            if (order[i].id != order[i - 1].id) continue;
            return fail(Error::invalid(text::quoted(columns[order[i - 1].at]) + " and " +
                                       text::quoted(columns[order[i].at]) + " (columns " +
                                       std::to_string(order[i - 1].at) + " and " + std::to_string(order[i].at) +
                                       ") are the same nuclide, " + order[i].id.name() +
                                       "; give each nuclide one column"));
        }

        // A material of the nuclides with zero amounts, which each row refills.
        std::vector<NamedAmount> zeros;
        zeros.reserve(columns.size());
        for (const std::string_view name : columns) zeros.push_back({name, 0.0});
        auto layout = Material::build_unordered(kind, zeros);
        if (!layout) return fail(std::move(layout.error()));
        BatchAssessment batch(std::move(*layout));
        batch.columns_.resize(columns.size());
        for (std::size_t i = 0; i < order.size(); ++i) batch.columns_[order[i].at] = static_cast<std::uint32_t>(i);

        // Each set made ready for the nuclides, and the units they use.
        if (auto ready = batch.prepare(std::move(sets), options); !ready) return fail(std::move(ready.error()));
        return batch;
    });
}

Result<BatchAssessment> BatchAssessment::create(const Material& layout, std::vector<LimitSetPtr> sets, AssessOptions options) {
    return reporting_allocation_failure([&]() -> Result<BatchAssessment> {
        BatchAssessment batch(layout);
        batch.columns_.resize(layout.nuclides().size());
        std::iota(batch.columns_.begin(), batch.columns_.end(), std::uint32_t{0});
        if (auto ready = batch.prepare(std::move(sets), options); !ready) return fail(std::move(ready.error()));
        return batch;
    });
}

Result<void> BatchAssessment::prepare(std::vector<LimitSetPtr> sets, AssessOptions options) {
    sets_ = std::move(sets);
    plans_.reserve(sets_.size());
    for (const LimitSetPtr& set : sets_) {
        auto plan = IndexPlan::create(*set, layout_, options);
        if (!plan) return fail(std::move(plan.error()));
        plan->compact();
        plans_.push_back(std::move(*plan));
        const auto unit = std::ranges::find(units_, set->units());
        unit_of_set_.push_back(static_cast<std::uint8_t>(unit - units_.begin()));
        if (unit == units_.end()) units_.push_back(set->units());
    }
    for (const IndexPlan& plan : plans_) {
        decision_positions_.push_back(plan.takes_decisions() ? plan.decision_positions() : std::vector<std::uint32_t>());
        decision_slot_.emplace_back(plan.takes_decisions() ? layout_.nuclides().size() : 0, -1);
        for (std::size_t k = 0; k < decision_positions_.back().size(); ++k)
            decision_slot_.back()[decision_positions_.back()[k]] = static_cast<std::int32_t>(k);
    }
    column_of_.resize(columns_.size());
    for (std::size_t k = 0; k < columns_.size(); ++k) column_of_[columns_[k]] = static_cast<std::uint32_t>(k);
    // A decay constant beyond a double takes the careful path of every row.
    blocks_ = std::ranges::none_of(layout_.decay_constants(), [](double lambda) { return std::isinf(lambda); });
    return {};
}

Result<void> BatchAssessment::load_row(Material& material, std::vector<double>& scratch, std::span<const double> in,
                                       const std::optional<double>* density) const {
    scratch.resize(columns_.size());
    for (std::size_t k = 0; k < in.size(); ++k) scratch[columns_[k]] = in[k];
    return material.replace_amounts(scratch, density);
}

// One thread's material, buffers and share of the rows.
struct BatchAssessment::Worker {
    const BatchAssessment& batch;
    Material material;
    std::vector<double> amounts;
    std::vector<std::vector<double>> activities;  // by unit
    std::vector<std::optional<Error>> unit_error;  // by unit
    IndexScratch scratch;

    explicit Worker(const BatchAssessment& b)
        : batch(b), material(b.layout_), amounts(b.columns_.size(), 0.0),
          activities(b.units_.size(), std::vector<double>(b.columns_.size(), 0.0)), unit_error(b.units_.size()) {}

    // Assesses one row; the error of the row, if it fails.
    // A row with no density of its own keeps the layout's.
    std::optional<Error> row(std::span<const double> in, std::optional<double> density, bool keep_density,
                             std::span<double> indices, std::span<std::uint8_t> clearable) {
        if (auto loaded = batch.load_row(material, amounts, in, keep_density ? nullptr : &density); !loaded)
            return std::move(loaded.error());
        for (std::size_t u = 0; u < batch.units_.size(); ++u) {
            auto done = material.activities_into(batch.units_[u], activities[u]);
            unit_error[u] = done ? Material::total_error(activities[u], batch.units_[u])
                                 : std::optional<Error>(std::move(done.error()));
        }
        for (std::size_t s = 0; s < batch.plans_.size(); ++s) {
            const IndexPlan& plan = batch.plans_[s];
            const std::size_t u = batch.unit_of_set_[s];
            double index = NOT_ASSESSED;
            if (unit_error[u]) {
                if (unit_error[u]->kind() != ErrorKind::InsufficientData) return *unit_error[u];
            } else if (auto factor = plan.prepare(material); !factor) {
                if (factor.error().kind() != ErrorKind::InsufficientData) return std::move(factor.error());
            } else {
                index = plan.index(activities[u], *factor, scratch);
            }
            indices[s] = index;
            if (!clearable.empty())
                clearable[s] = !std::isnan(index) && is_clearable(plan.out_of_scope(), index, plan.set().threshold()) ? 1 : 0;
        }
        return std::nullopt;
    }

    // The verdict of every set on one row, whose indices are written. Only a
    // row a set clears with an index of exactly zero, in its scope, can be one
    // on which the set gives no verdict: a positive index is the share of a
    // nuclide the set assessed. That row's decisions are made again to tell.
    std::optional<Error> verdicts(std::span<const double> in, std::optional<double> density, bool keep_density,
                                  std::span<const double> indices, std::span<std::uint8_t> out) {
        bool loaded = false;
        std::vector<char> unit_ready(batch.units_.size(), 0);
        for (std::size_t s = 0; s < batch.plans_.size(); ++s) {
            const IndexPlan& plan = batch.plans_[s];
            const double index = indices[s];
            VerdictCode code = VerdictCode::Clearable;
            if (std::isnan(index)) {
                code = VerdictCode::NotAssessed;
            } else if (!is_clearable(plan.out_of_scope(), index, plan.set().threshold())) {
                code = VerdictCode::NotClearable;
            } else if (index == 0.0 && !plan.out_of_scope()) {
                if (!loaded) {
                    if (auto row = batch.load_row(material, amounts, in, keep_density ? nullptr : &density); !row)
                        return std::move(row.error());
                    loaded = true;
                }
                const std::size_t u = batch.unit_of_set_[s];
                if (!unit_ready[u]) {
                    if (auto done = material.activities_into(batch.units_[u], activities[u]); !done)
                        return std::move(done.error());
                    unit_ready[u] = 1;
                }
                auto factor = plan.prepare(material);
                if (!factor) return std::move(factor.error());
                if (!plan.judges(activities[u], *factor)) code = VerdictCode::NoVerdict;
            }
            out[s] = static_cast<std::uint8_t>(code);
        }
        return std::nullopt;
    }
};

namespace {

// The rows of a block side by side, two to a vector of the processor's, which
// does each operation on both at once and rounds each row's result as it
// rounds a lone double.
constexpr std::size_t BLOCK_ROWS = 16;
constexpr std::size_t PAIRS = BLOCK_ROWS / 2;
using Pair = double __attribute__((vector_size(2 * sizeof(double))));
using PairMask = std::int64_t __attribute__((vector_size(2 * sizeof(double))));  // all ones where true

constexpr double LARGEST = std::numeric_limits<double>::max();

// One value of each row of a block.
struct Lane {
    Pair p[PAIRS]{};
    double operator[](std::size_t r) const { return p[r / 2][r % 2]; }
    void set(std::size_t r, double value) { p[r / 2][r % 2] = value; }
};
// A yes or no for each row of a block.
struct Mask {
    PairMask p[PAIRS];
    bool operator[](std::size_t r) const { return p[r / 2][r % 2] != 0; }
    void set(std::size_t r) { p[r / 2][r % 2] = -1; }
    static Mask all() {
        Mask m;
        for (PairMask& q : m.p) q = ~PairMask{};
        return m;
    }
    static Mask none() {
        Mask m;
        for (PairMask& q : m.p) q = PairMask{};
        return m;
    }
    static Mask from(bool x) { return x ? all() : none(); }
};

// All ones in the rows where `x` is finite and not negative.
inline PairMask in_range(Pair x) { return (x >= 0.0) & (x <= LARGEST); }
inline Pair keep(Pair x, PairMask where) { return reinterpret_cast<Pair>(reinterpret_cast<PairMask>(x) & where); }
// Where: `x` with the rows of `y` in `where`.
inline Pair select(PairMask where, Pair y, Pair x) { return keep(y, where) + keep(x, ~where); }
// The same, bit for bit whatever the values (a NaN, a negative zero).
inline Pair blend(PairMask where, Pair y, Pair x) {
    return reinterpret_cast<Pair>((reinterpret_cast<PairMask>(y) & where) | (reinterpret_cast<PairMask>(x) & ~where));
}

// The truths of the daughter pass over the rows of a block: a yes or no per row.
inline Mask both(const Mask& x, const Mask& y) {
    Mask m;
    for (std::size_t q = 0; q < PAIRS; ++q) m.p[q] = x.p[q] & y.p[q];
    return m;
}
inline Mask either(const Mask& x, const Mask& y) {
    Mask m;
    for (std::size_t q = 0; q < PAIRS; ++q) m.p[q] = x.p[q] | y.p[q];
    return m;
}
inline Mask negate(const Mask& x) {
    Mask m;
    for (std::size_t q = 0; q < PAIRS; ++q) m.p[q] = ~x.p[q];
    return m;
}
inline bool possible(const Mask& x) {
    PairMask any{};
    for (const PairMask& q : x.p) any |= q;
    return any[0] != 0 || any[1] != 0;
}
inline bool certain(const Mask& x) { return !possible(negate(x)); }

}  // namespace

// The daughter pass over the rows of a block at once: each question answered
// per row, each decision taken per row, kept by the place of its position
// among the positions the pass reads (`slot`).
struct RowsOfBlock {
    using Truth = Mask;
    const Lane* a;  // [set units] by position
    const Lane& f;  // [set units per nCi/g] each row's factor of the per-gram limits
    const std::int32_t* slot;
    Lane* overrides;  // NaN where none
    Mask* excluded_;
    Lane* credit;
    Mask* touched;  // the rows where the pass decided something at the position
    std::vector<std::uint32_t>& daughters;
    std::vector<Mask>& listed;

    // The rows where `test` of the pair q holds.
    static Mask where(auto&& test) {
        Mask m;
        for (std::size_t q = 0; q < PAIRS; ++q) m.p[q] = test(q);
        return m;
    }
    Mask present(std::uint32_t i) const { return where([&](std::size_t q) { return a[i].p[q] > 0.0; }); }
    Mask excluded(std::uint32_t i) const { return excluded_[slot[i]]; }
    Mask near_equilibrium(std::uint32_t d, std::uint32_t p) const {
        return where([&](std::size_t q) { return a[d].p[q] >= EQUILIBRIUM_TOLERANCE * a[p].p[q]; });
    }
    // `value` above a per-gram limit [nCi/g] made the set's, row by row.
    Mask exceeds(double value, double per_gram) const {
        return where([&](std::size_t q) { return value > per_gram * f.p[q]; });
    }
    void install(std::uint32_t p, double limit, const Mask& where) {
        const auto k = slot[p];
        for (std::size_t q = 0; q < PAIRS; ++q) overrides[k].p[q] = blend(where.p[q], Pair{limit, limit}, overrides[k].p[q]);
        touched[k] = either(touched[k], where);
    }
    void withdraw(std::uint32_t p, const Mask& where) {
        const auto k = slot[p];
        const Pair none = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
        for (std::size_t q = 0; q < PAIRS; ++q) overrides[k].p[q] = blend(where.p[q], none, overrides[k].p[q]);
    }
    void settle(std::uint32_t, const Mask&) {}
    // A daughter up to the parent's activity is excluded, one above it
    // credited with the parent's activity, row by row.
    void cover(std::uint32_t d, std::uint32_t p, NuclideId, const Mask& where) {
        const auto k = slot[d];
        for (std::size_t q = 0; q < PAIRS; ++q) {
            const PairMask covered = a[d].p[q] <= a[p].p[q];
            excluded_[k].p[q] |= where.p[q] & covered;
            const PairMask raised = where.p[q] & ~covered & (credit[k].p[q] < a[p].p[q]);
            credit[k].p[q] = blend(raised, a[p].p[q], credit[k].p[q]);
        }
        touched[k] = either(touched[k], where);
    }
};

// One row of a block after the pass over the block, as the share of a
// nuclide reads the decisions.
struct RowOfBlock {
    const Lane* a;
    std::size_t r;
    const std::int32_t* slot;
    const Lane* overrides;
    const Mask* excluded;
    const Lane* credit;

    double activity(std::uint32_t i) const noexcept { return a[i][r]; }
    static bool counts(double x) noexcept { return !(x <= 0.0); }  // a NaN is assessed
    bool surely_excluded(std::uint32_t i) const noexcept { return excluded[slot[i]][r]; }
    double residual(std::uint32_t i, double x) const noexcept { return x - credit[slot[i]][r]; }
    double installed(std::uint32_t i) const noexcept { return overrides[slot[i]][r]; }
    static bool plain_kept(std::uint32_t, double installed) noexcept { return std::isnan(installed); }
};

// What the share of a nuclide records of a row of a block: nothing.
struct Unrecorded {
    void unlimited(std::uint32_t) {}
    void defaulted(std::uint32_t) {}
    void uncovered(std::uint32_t) {}
    void assessed(std::uint32_t, double, double) {}
};

// The rows of one block, nuclide by nuclide. Every value a row gets is the
// value the material built from the row gets, by the same operations in the
// same order; only the rows side by side are new. A row that is not plain
// (an amount, mass, density or activity out of range, or an error other than
// a missing mass or density) is left to the Worker, which assesses it alone.
struct BatchAssessment::Block {
    static constexpr std::size_t B = BLOCK_ROWS;

    const BatchAssessment& batch;
    const std::size_t n;
    Material material;                         // the mass and density of one row at a time
    std::vector<Lane> amounts;                 // by position
    std::vector<Lane> specific;                // [Bq/g] by position
    std::vector<std::vector<Lane>> in_unit;    // by unit, by position; empty for Bq/g
    std::vector<Lane> combined;                // by unit: each row's factor from Bq/g
    std::vector<std::array<char, B>> unit_ok;  // by unit: the row has the mass or density it needs
    std::vector<std::size_t> used;             // the units some row of the block has
    std::vector<Mask> unit_fine;               // by unit: every activity and the total finite
    std::vector<Lane> unit_sum;                // by unit: the total
    std::vector<Lane> per_gram_factor;         // by set
    std::vector<std::array<char, B>> assessed;  // by set: 0 where the row's index is NaN
    std::array<char, B> plain{};               // the block takes the row
    // The decisions of the daughter pass, by the place of their position
    // among the positions the pass reads.
    std::vector<Lane> overrides;
    std::vector<Mask> excluded;
    std::vector<Lane> credit;
    std::vector<Mask> touched;
    std::vector<std::uint32_t> daughters;
    std::vector<Mask> listed;
    std::vector<std::size_t> decided;  // the places where some row's decisions or shares are set
    // The shares the daughter decisions changed, by the place of their
    // position among the positions the decisions read, and the rows they changed.
    std::vector<Lane> share;
    std::vector<Mask> shared;

    explicit Block(const BatchAssessment& b)
        : batch(b), n(b.columns_.size()), material(b.layout_), amounts(n), specific(n), in_unit(b.units_.size()),
          combined(b.units_.size()), unit_ok(b.units_.size()), unit_fine(b.units_.size()),
          unit_sum(b.units_.size()), per_gram_factor(b.plans_.size()),
          assessed(b.plans_.size()) {
        std::size_t most = 0;
        for (const auto& positions : b.decision_positions_) most = std::max(most, positions.size());
        share.resize(most);
        shared.resize(most, Mask::none());
        overrides.resize(most, no_limits());
        excluded.resize(most, Mask::none());
        credit.resize(most);
        touched.resize(most, Mask::none());
        for (std::size_t u = 0; u < b.units_.size(); ++u)
            if (b.units_[u] != ActivityUnit::BqPerG) in_unit[u].resize(n);
    }

    const Lane* activities(std::size_t u) const { return in_unit[u].empty() ? specific.data() : in_unit[u].data(); }

    // Assesses those of the `count` rows from `first` that are plain, and
    // marks them in `plain`.
    void run(std::size_t first, std::size_t count, std::span<const double> in, std::span<const double> densities,
             std::span<double> indices, std::span<std::uint8_t> clearable) {
        Lane total{};
        const Mask fine = load(first, count, in, total);
        settle(first, count, densities, fine, total);
        convert(total);
        assess(first, count, indices, clearable);
    }

    // The amounts by position, a tile of positions at a time (the rows past
    // `count` repeat the first), and each row's mass in `total`, summed as the
    // material sums it; the rows whose amounts and mass are in range.
    Mask load(std::size_t first, std::size_t count, std::span<const double> in, Lane& total) {
        const Material& layout = batch.layout_;
        const std::span<const double> half_lives = layout.half_lives();
        constexpr std::size_t TILE = 64;
        const bool weighed = layout.row_mass_known();
        const bool specific_activities = layout.kind() == AmountKind::SpecificActivities;
        Mask fine = Mask::all();
        for (std::size_t start = 0; start < n; start += TILE) {
            const std::size_t stop = std::min(n, start + TILE);
            for (std::size_t q = 0; q < PAIRS; ++q) {
                const double* even = in.data() + (first + (2 * q < count ? 2 * q : 0)) * n;
                const double* odd = in.data() + (first + (2 * q + 1 < count ? 2 * q + 1 : 0)) * n;
                for (std::size_t i = start; i < stop; ++i) {
                    const std::uint32_t column = batch.column_of_[i];
                    amounts[i].p[q] = Pair{even[column], odd[column]};
                }
            }
            for (std::size_t i = start; i < stop; ++i) {
                const Lane& a = amounts[i];
                const Material::RowTerms terms = layout.row_terms(i);
                const bool stable = half_lives[i] == 0.0;
                for (std::size_t q = 0; q < PAIRS; ++q) {
                    fine.p[q] &= in_range(a.p[q]);
                    // A stable nuclide cannot have an activity.
                    if (specific_activities && stable) fine.p[q] &= a.p[q] <= 0.0;
                    if (weighed) total.p[q] += terms.mass(a.p[q]);
                }
            }
        }
        for (std::size_t q = 0; q < PAIRS; ++q) fine.p[q] &= (total.p[q] >= -LARGEST) & (total.p[q] <= LARGEST);
        return fine;
    }

    // What each row's mass and density settle: the factor of each unit, and
    // whether and how each set assesses the row; `plain` marks the rows the
    // block takes.
    void settle(std::size_t first, std::size_t count, std::span<const double> densities, const Mask& fine,
                const Lane& total) {
        for (auto& ok : unit_ok) ok.fill(0);
        for (auto& yes : assessed) yes.fill(0);
        for (std::size_t r = 0; r < B; ++r) {
            plain[r] = 0;
            if (r >= count || !fine[r]) continue;
            std::optional<double> density;
            if (!densities.empty()) {
                density = densities[densities.size() == 1 ? 0 : first + r];
                if (!positive_finite(*density)) continue;
            }
            material.assume_row(total[r], densities.empty() ? nullptr : &density);
            if (material.activity_error()) continue;
            plain[r] = settle_row(r) ? 1 : 0;
        }
        for (std::size_t u = 0; u < batch.units_.size(); ++u)
            for (std::size_t r = 0; r < B; ++r)
                if (!plain[r] || !unit_ok[u][r]) combined[u].set(r, 1.0);
    }

    // The factors of row `r`, whose mass and density the material holds;
    // false where the row must be assessed alone.
    bool settle_row(std::size_t r) {
        for (std::size_t u = 0; u < batch.units_.size(); ++u) {
            const auto factor = material.unit_factor(batch.units_[u]);
            unit_ok[u][r] = factor ? 1 : 0;
            if (!factor) {
                if (factor.error().kind() != ErrorKind::InsufficientData) return false;
            } else if (std::isfinite(factor->combined)) {
                combined[u].set(r, factor->combined);
            } else {
                return false;
            }
        }
        for (std::size_t s = 0; s < batch.plans_.size(); ++s) {
            assessed[s][r] = 0;
            if (!unit_ok[batch.unit_of_set_[s]][r]) continue;
            const auto factor = batch.plans_[s].prepare(material);
            if (!factor) {
                if (factor.error().kind() != ErrorKind::InsufficientData) return false;
                continue;
            }
            per_gram_factor[s].set(r, *factor);
            assessed[s][r] = 1;
        }
        return true;
    }

    // [Bq/g] as the material computes each, then in each unit some row can
    // have; the total in each unit must be finite, or the row is not plain.
    void convert(const Lane& total) {
        const Material& layout = batch.layout_;
        used.clear();
        for (std::size_t u = 0; u < batch.units_.size(); ++u)
            if (std::ranges::any_of(unit_ok[u], [](char ok) { return ok != 0; })) used.push_back(u);
        Mask specific_fine = Mask::all();
        for (const std::size_t u : used) {
            unit_fine[u] = Mask::all();
            unit_sum[u] = Lane{};
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Lane& a = amounts[i];
            Lane& out = specific[i];
            const Material::RowTerms terms = layout.row_terms(i);
            for (std::size_t q = 0; q < PAIRS; ++q) {
                out.p[q] = terms.specific_activity(a.p[q], total.p[q]);
                specific_fine.p[q] &= in_range(out.p[q]);
            }
            for (const std::size_t u : used) {
                Lane& sum = unit_sum[u];
                if (in_unit[u].empty()) {
                    for (std::size_t q = 0; q < PAIRS; ++q) sum.p[q] += out.p[q];
                    continue;
                }
                const Lane& c = combined[u];
                Lane& value = in_unit[u][i];
                Mask& within = unit_fine[u];
                for (std::size_t q = 0; q < PAIRS; ++q) {
                    value.p[q] = out.p[q] * c.p[q];
                    within.p[q] &= in_range(value.p[q]);
                    sum.p[q] += value.p[q];
                }
            }
        }
        for (const std::size_t u : used) {
            for (std::size_t q = 0; q < PAIRS; ++q)
                unit_fine[u].p[q] &= specific_fine.p[q] & (unit_sum[u].p[q] <= LARGEST);
            for (std::size_t r = 0; r < B; ++r)
                if (unit_ok[u][r] && !unit_fine[u][r]) plain[r] = 0;
        }
    }

    // Each set: the daughter decisions of each row, then the sum, written out
    // for the plain rows.
    void assess(std::size_t first, std::size_t count, std::span<double> indices, std::span<std::uint8_t> clearable) {
        const std::size_t sets = batch.plans_.size();
        for (std::size_t s = 0; s < sets; ++s) {
            const IndexPlan& plan = batch.plans_[s];
            const Lane* a = activities(batch.unit_of_set_[s]);
            const Lane& f = per_gram_factor[s];
            Lane index{};
            if (std::ranges::any_of(assessed[s], [](char yes) { return yes != 0; })) {
                const bool decides = plan.takes_decisions();
                if (decides) decide(s, a, f);
                sum(plan.direct_terms(), decides ? batch.decision_positions_[s] : std::span<const std::uint32_t>(), a,
                    f, index);
                if (decides) undo();
            }
            for (std::size_t r = 0; r < count; ++r) {
                if (!plain[r]) continue;
                const double value = assessed[s][r] ? index[r] : NOT_ASSESSED;
                indices[(first + r) * sets + s] = value;
                if (!clearable.empty())
                    clearable[(first + r) * sets + s] =
                        !std::isnan(value) && is_clearable(plan.out_of_scope(), value, plan.set().threshold()) ? 1 : 0;
            }
        }
    }

    // The daughter decisions of set `s` for the rows of the block at once,
    // and the shares they change in each row.
    void decide(std::size_t s, const Lane* a, const Lane& f) {
        const IndexPlan& plan = batch.plans_[s];
        const std::vector<std::uint32_t>& positions = batch.decision_positions_[s];
        const std::int32_t* slot = batch.decision_slot_[s].data();
        RowsOfBlock on{a, f, slot, overrides.data(), excluded.data(), credit.data(), touched.data(), daughters, listed};
        plan.daughter_pass(on);
        Unrecorded record;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            if (!possible(touched[k])) continue;
            decided.push_back(k);
            shared[k] = touched[k];
            for (std::size_t r = 0; r < B; ++r) {
                if (!touched[k][r] || !plain[r] || !assessed[s][r]) continue;
                const RowOfBlock row{a, r, slot, overrides.data(), excluded.data(), credit.data()};
                share[k].set(r, plan.share_of(positions[k], row, f[r], record));
            }
        }
    }

    // Clears what decide() set, so that every place is clear for the next set.
    void undo() {
        for (const std::size_t k : decided) {
            overrides[k] = no_limits();
            excluded[k] = Mask::none();
            credit[k] = Lane{};
            touched[k] = Mask::none();
            share[k] = Lane{};
            shared[k] = Mask::none();
        }
        decided.clear();
    }

    // No limit installed in any row.
    static Lane no_limits() {
        Lane l;
        for (Pair& q : l.p) q = Pair{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
        return l;
    }

    // Adds up each row's index over the direct terms and the positions the
    // decisions read (`touched`), in position order, the shares the decisions
    // changed in their place.
    void sum(const IndexPlan::DirectTerms& terms, std::span<const std::uint32_t> touched, const Lane* a, const Lane& f,
             Lane& index) const {
        const auto add = [&](const Lane& term) {
            for (std::size_t q = 0; q < PAIRS; ++q) index.p[q] += term.p[q];
        };
        const std::size_t count = terms.positions.size();
        std::size_t j = 0;
        Lane term;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t i = terms.positions[k];
            for (; j < touched.size() && touched[j] < i; ++j) add(share[j]);  // 0.0 elsewhere
            const Lane& x = a[i];
            if (terms.per_gram.empty() || !(terms.per_gram[k] > 0.0)) {
                const double limit = terms.limits[k];
                if (!terms.per_gram.empty() && !(limit > 0.0)) continue;
                for (std::size_t q = 0; q < PAIRS; ++q) term.p[q] = keep(x.p[q] / limit, x.p[q] > 0.0);
            } else {
                const double per_gram = terms.per_gram[k];
                for (std::size_t q = 0; q < PAIRS; ++q) {
                    const Pair limit = per_gram * f.p[q];
                    term.p[q] = keep(x.p[q] / limit, (x.p[q] > 0.0) & (limit > 0.0));
                }
            }
            if (j < touched.size() && touched[j] == i) {
                const Lane& changed = share[j];
                const Mask& where = shared[j];
                for (std::size_t q = 0; q < PAIRS; ++q) term.p[q] = select(where.p[q], changed.p[q], term.p[q]);
                ++j;
            }
            add(term);
        }
        for (; j < touched.size(); ++j) add(share[j]);
    }
};

namespace {

// What is wrong with the sizes of the spans a run is given, if anything: the
// amounts of `rows` rows of `n` columns, the densities, and outputs of `rows`
// rows of `s` sets (the first, the indices, always there; the others may be empty).
std::optional<Error> shape_error(std::size_t rows, std::size_t n, std::size_t s, AmountKind kind,
                                 std::span<const double> amounts, std::span<const double> densities,
                                 std::initializer_list<std::size_t> outputs) {
    if (amounts.size() != rows * n)
        return Error::invalid("the amounts hold " + std::to_string(amounts.size()) + " values, not " +
                              std::to_string(rows) + " rows of " + std::to_string(n));
    if (!densities.empty() && kind == AmountKind::AtomDensities) return Error::invalid(std::string(DERIVED_DENSITY));
    if (densities.size() > 1 && densities.size() != rows)
        return Error::invalid("there are " + std::to_string(densities.size()) + " densities for " +
                              std::to_string(rows) + " rows; give one density, or one per row");
    bool first = true;
    for (const std::size_t size : outputs) {
        if (size != rows * s && (first || size != 0))
            return Error::invalid("the output does not hold " + std::to_string(rows) + " rows of " +
                                  std::to_string(s) + " sets");
        first = false;
    }
    return std::nullopt;
}

// The density of row `row`: none when no density is given (the row keeps the
// layout's), else the one for all or the row's own.
std::optional<double> row_density(std::span<const double> densities, std::size_t row) {
    if (densities.empty()) return std::nullopt;
    return densities[densities.size() == 1 ? 0 : row];
}

}  // namespace

Result<void> BatchAssessment::run(std::size_t rows, std::span<const double> amounts,
                                  std::span<const double> densities, std::span<double> indices,
                                  std::span<std::uint8_t> clearable, unsigned threads,
                                  const std::atomic<bool>& stop, std::span<std::uint8_t> verdicts) const {
    return reporting_allocation_failure([&]() -> Result<void> {
        const std::size_t n = columns_.size();
        const std::size_t s = plans_.size();
        if (auto error = shape_error(rows, n, s, layout_.kind(), amounts, densities,
                                     {indices.size(), clearable.size(), verdicts.size()}))
            return fail(std::move(*error));
        if (rows == 0) return {};

        // Rows are handed out in chunks, in order; a failure stops the rows
        // after it, so the error reported is always that of the first failing row.
        const std::size_t workers = std::clamp<std::size_t>(threads, 1, rows);
        constexpr std::size_t B = Block::B;
        const std::size_t chunk = (std::clamp<std::size_t>(rows / (workers * 16), 1, 256) + B - 1) / B * B;
        std::atomic<std::size_t> next{0};
        detail::FirstFailure failure;
        const auto work = [&]() noexcept {
            std::size_t row = 0;
            try {
                Worker worker(*this);
                std::optional<Block> block;
                if (blocks_) block.emplace(*this);
                for (;;) {
                    const std::size_t begin = next.fetch_add(chunk);
                    if (begin >= rows || begin > failure.row() || stop.load(std::memory_order_relaxed)) return;
                    const std::size_t end = std::min(rows, begin + chunk);
                    for (std::size_t first = begin; first < end && !stop.load(std::memory_order_relaxed); first += B) {
                        const std::size_t count = std::min(B, end - first);
                        if (block) block->run(first, count, amounts, densities, indices, clearable);
                        // The rows the block did not take, each alone.
                        for (row = first; row < first + count; ++row) {
                            if (block && block->plain[row - first]) continue;
                            auto error = worker.row(amounts.subspan(row * n, n), row_density(densities, row), densities.empty(),
                                                    indices.subspan(row * s, s),
                                                    clearable.empty() ? clearable : clearable.subspan(row * s, s));
                            if (error) {
                                failure.record(row, std::move(*error));
                                return;
                            }
                        }
                        if (verdicts.empty()) continue;
                        for (row = first; row < first + count; ++row) {
                            auto error = worker.verdicts(amounts.subspan(row * n, n), row_density(densities, row), densities.empty(),
                                                         indices.subspan(row * s, s), verdicts.subspan(row * s, s));
                            if (error) {
                                failure.record(row, std::move(*error));
                                return;
                            }
                        }
                    }
                }
            } catch (...) {  // an allocation failed
                failure.record(row, Error::out_of_memory());
            }
        };

        detail::run_on_threads(workers, work);

        if (auto error = failure.take()) return fail(std::move(*error));
        return {};
    });
}

}  // namespace velmora
