// The assessment of many materials of the same nuclides: the rows of a matrix
// of amounts shared among threads, each row through one reused material.
// The vectors below never cross this file's interface: how a compiler passes
// one between its own functions is no concern of a caller's.
#pragma GCC diagnostic ignored "-Wpsabi"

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
#include "assessment/plan_cache.hpp"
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
    // The plans of a list of nuclides assessed before are kept (by the cache
    // the assessments of one material share); a plan made for this batch
    // alone is compacted here.
    detail::PlanCache& cache = detail::shared_plan_cache();
    const detail::PlanCache::Layout layout = cache.layout(layout_);
    for (const LimitSetPtr& set : sets_) {
        auto plan = cache.plan(layout, layout_, set, options);
        if (!plan) return fail(std::move(plan.error()));
        if (!(*plan)->compacted()) {
            auto own = std::make_shared<IndexPlan>(**plan);
            own->compact();
            *plan = std::move(own);
        }
        plans_.push_back(std::move(*plan));
        const auto unit = std::ranges::find(units_, set->units());
        unit_of_set_.push_back(static_cast<std::uint8_t>(unit - units_.begin()));
        if (unit == units_.end()) units_.push_back(set->units());
    }
    for (const auto& shared : plans_) {
        const IndexPlan& plan = *shared;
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
            const IndexPlan& plan = *batch.plans_[s];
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
            const IndexPlan& plan = *batch.plans_[s];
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

// The rows of a block side by side, WIDTH to a vector, which does each
// operation on all of them at once and rounds each row's result as it rounds
// a lone double. The processor takes a vector in as many of its own as it needs.
constexpr std::size_t BLOCK_ROWS = 16;
constexpr std::size_t WIDTH = 2;
constexpr std::size_t PAIRS = BLOCK_ROWS / WIDTH;
using Pair = double __attribute__((vector_size(WIDTH * sizeof(double))));
using PairMask = std::int64_t __attribute__((vector_size(WIDTH * sizeof(double))));  // all ones where true

constexpr double LARGEST = std::numeric_limits<double>::max();

// One value of each row of a block.
struct Lane {
    Pair p[PAIRS]{};
    double operator[](std::size_t r) const { return p[r / WIDTH][r % WIDTH]; }
    void set(std::size_t r, double value) { p[r / WIDTH][r % WIDTH] = value; }
};
// A yes or no for each row of a block, as the vectors' own masks.
struct LaneMask {
    PairMask p[PAIRS];
    bool operator[](std::size_t r) const { return p[r / WIDTH][r % WIDTH] != 0; }
    static LaneMask all() {
        LaneMask m;
        for (PairMask& q : m.p) q = ~PairMask{};
        return m;
    }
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

// A yes or no for each row of a block, one bit a row (row r at bit r): the
// truths of the daughter pass, which combine them a whole block at a time.
struct Rows {
    static constexpr std::uint32_t ALL = static_cast<std::uint32_t>((std::uint64_t{1} << BLOCK_ROWS) - 1);
    std::uint32_t bits = 0;
    bool operator[](std::size_t r) const { return (bits >> r & 1u) != 0; }
    static Rows from(bool x) { return {x ? ALL : 0u}; }
    friend bool operator==(Rows, Rows) = default;
    // The bits of the rows of vector q, from a comparison of the vector.
    static std::uint32_t of_pair(PairMask x, std::size_t q) {
        std::uint32_t some = 0;
#if defined(__SSE2__)
        if constexpr (WIDTH == 2) {
            some = static_cast<std::uint32_t>(__builtin_ia32_movmskpd(reinterpret_cast<Pair>(x)));
            return some << (WIDTH * q);
        }
#endif
        for (std::size_t j = 0; j < WIDTH; ++j) some |= static_cast<std::uint32_t>(x[j] & 1) << j;
        return some << (WIDTH * q);
    }
    // The rows of vector q, as a mask of the vector.
    PairMask pair(std::size_t q) const {
        if constexpr (WIDTH == 2) {
            static constexpr PairMask MASKS[4] = {{0, 0}, {-1, 0}, {0, -1}, {-1, -1}};
            return MASKS[bits >> (2 * q) & 3u];
        }
        PairMask place;
        for (std::size_t j = 0; j < WIDTH; ++j) place[j] = std::int64_t{1} << j;
        const auto some = static_cast<std::int64_t>(bits >> (WIDTH * q));
        return (place & some) != 0;
    }
};
static_assert(BLOCK_ROWS <= 32);

inline Rows both(Rows x, Rows y) { return {x.bits & y.bits}; }
inline Rows either(Rows x, Rows y) { return {x.bits | y.bits}; }
inline Rows negate(Rows x) { return {~x.bits & Rows::ALL}; }
inline bool possible(Rows x) { return x.bits != 0; }
inline bool certain(Rows x) { return x.bits == Rows::ALL; }

}  // namespace

// The decisions of the daughter pass over the rows of a block, kept by the
// place of each position among the positions the pass reads. A limit or a
// credit counts only in the rows its bits mark, so that clearing them for the
// next set clears only the bits.
struct BlockDecisions {
    std::vector<Lane> overrides;   // the limit installed
    std::vector<Rows> installed;   // the rows where one is
    std::vector<Lane> credit;      // the parent's activity credited
    std::vector<Rows> credited;    // the rows where one is
    std::vector<Rows> excluded;
    std::vector<Rows> touched;     // the rows where the pass decided something
    std::vector<std::uint32_t> daughters;
    std::vector<Rows> listed;

    explicit BlockDecisions(std::size_t places)
        : overrides(places), installed(places), credit(places), credited(places), excluded(places), touched(places) {}
    // Every place clear, over the first `places`.
    void clear(std::size_t places) {
        std::fill_n(installed.begin(), places, Rows{});
        std::fill_n(credited.begin(), places, Rows{});
        std::fill_n(excluded.begin(), places, Rows{});
        std::fill_n(touched.begin(), places, Rows{});
    }
};

// The daughter pass over the rows of a block at once: each question answered
// per row, each decision taken per row.
struct RowsOfBlock {
    using Truth = Rows;
    const Lane* a;         // [set units] by position
    const Rows* positive;  // by position: the rows where its activity is above zero
    const Lane& f;         // [set units per nCi/g] each row's factor of the per-gram limits
    const std::int32_t* slot;
    BlockDecisions& d;
    std::vector<std::uint32_t>& daughters;
    std::vector<Rows>& listed;

    RowsOfBlock(const Lane* activities, const Rows* above_zero, const Lane& factor, const std::int32_t* slots,
                BlockDecisions& decisions)
        : a(activities), positive(above_zero), f(factor), slot(slots), d(decisions), daughters(decisions.daughters),
          listed(decisions.listed) {}

    // The rows where `test` of the pair q holds.
    static Rows where(auto&& test) {
        std::uint32_t bits = 0;
        for (std::size_t q = 0; q < PAIRS; ++q) bits |= Rows::of_pair(test(q), q);
        return {bits};
    }
    Rows present(std::uint32_t i) const { return positive[i]; }
    Rows excluded(std::uint32_t i) const { return d.excluded[slot[i]]; }
    Rows near_equilibrium(std::uint32_t n, std::uint32_t p) const {
        return where([&](std::size_t q) { return a[n].p[q] >= EQUILIBRIUM_TOLERANCE * a[p].p[q]; });
    }
    // `value` above a per-gram limit [nCi/g] made the set's, row by row.
    Rows exceeds(double value, double per_gram) const {
        return where([&](std::size_t q) { return value > per_gram * f.p[q]; });
    }
    void install(std::uint32_t p, double limit, Rows where) {
        if (!possible(where)) return;
        const auto k = slot[p];
        for (std::size_t q = 0; q < PAIRS; ++q)
            d.overrides[k].p[q] = blend(where.pair(q), (Pair{} + limit), d.overrides[k].p[q]);
        d.installed[k] = either(d.installed[k], where);
        d.touched[k] = either(d.touched[k], where);
    }
    void withdraw(std::uint32_t p, Rows where) {
        const auto k = slot[p];
        d.installed[k] = both(d.installed[k], negate(where));
    }
    void settle(std::uint32_t, Rows) {}
    // A daughter up to the parent's activity is excluded, one above it
    // credited with the parent's activity, row by row.
    void cover(std::uint32_t n, std::uint32_t p, NuclideId, Rows where) {
        if (!possible(where)) return;
        const auto k = slot[n];
        std::uint32_t covered = 0;
        std::uint32_t raised = 0;
        const Rows had = d.credited[k];
        if (certain(where) && !possible(had)) {  // the most common case, in fewer steps
            for (std::size_t q = 0; q < PAIRS; ++q) {
                const PairMask below = a[n].p[q] <= a[p].p[q];
                const PairMask up = ~below & (a[p].p[q] > 0.0);
                d.credit[k].p[q] = keep(a[p].p[q], up);
                covered |= Rows::of_pair(below, q);
                raised |= Rows::of_pair(up, q);
            }
        } else {
            for (std::size_t q = 0; q < PAIRS; ++q) {
                const PairMask in = where.pair(q);
                const PairMask below = a[n].p[q] <= a[p].p[q];
                const Pair credit = keep(d.credit[k].p[q], had.pair(q));  // 0.0 where none yet
                const PairMask up = in & ~below & (credit < a[p].p[q]);
                d.credit[k].p[q] = blend(up, a[p].p[q], credit);
                covered |= Rows::of_pair(in & below, q);
                raised |= Rows::of_pair(up, q);
            }
        }
        d.excluded[k] = either(d.excluded[k], Rows{covered});
        d.credited[k] = either(had, Rows{raised});
        d.touched[k] = either(d.touched[k], where);
    }
};

// The share of a nuclide over the rows of a vector at once, each operation row by row.
template <>
struct LaneOps<Pair> {
    using Truth = PairMask;
    static Pair constant(double x) noexcept {
        Pair v;
        for (std::size_t j = 0; j < WIDTH; ++j) v[j] = x;
        return v;
    }
    static bool any(PairMask x) noexcept {
        std::int64_t some = 0;
        for (std::size_t j = 0; j < WIDTH; ++j) some |= x[j];
        return some != 0;
    }
    static PairMask both(PairMask x, PairMask y) noexcept { return x & y; }
    static PairMask negate(PairMask x) noexcept { return ~x; }
    static PairMask nan(Pair x) noexcept { return x != x; }
    static Pair select(PairMask where, Pair y, Pair x) noexcept { return blend(where, y, x); }
    static Pair keep(Pair x, PairMask where) noexcept { return velmora::keep(x, where); }
};

// The rows of vector q of a block after the pass over the block, as the
// share of a nuclide reads the decisions.
struct VectorOfBlock {
    const Lane* a;
    std::size_t q;
    const std::int32_t* slot;
    const BlockDecisions& d;

    Pair activity(std::uint32_t i) const noexcept { return a[i].p[q]; }
    static PairMask counts(Pair x) noexcept { return ~(x <= 0.0); }  // a NaN is assessed
    PairMask surely_excluded(std::uint32_t i) const noexcept { return d.excluded[slot[i]].pair(q); }
    // The credit, 0.0 where none.
    Pair residual(std::uint32_t i, Pair x) const noexcept {
        const auto k = slot[i];
        return x - keep(d.credit[k].p[q], d.credited[k].pair(q));
    }
    // The limit installed, NaN where none.
    Pair installed(std::uint32_t i) const noexcept {
        const auto k = slot[i];
        return blend(d.installed[k].pair(q), d.overrides[k].p[q],
                     LaneOps<Pair>::constant(std::numeric_limits<double>::quiet_NaN()));
    }
    static PairMask plain_kept(std::uint32_t, Pair installed) noexcept { return installed != installed; }
};

// What the share of a nuclide records of the rows of a block: nothing.
struct Unrecorded {
    void unlimited(std::uint32_t) {}
    void defaulted(std::uint32_t) {}
    void uncovered(std::uint32_t) {}
    void assessed(std::uint32_t, const Pair&, const Pair&) {}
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
    std::vector<LaneMask> unit_fine;           // by unit: every activity and the total finite
    std::vector<Lane> unit_sum;                // by unit: the total
    std::vector<Lane> per_gram_factor;         // by set
    std::vector<std::array<char, B>> assessed;  // by set: 0 where the row's index is NaN
    std::array<char, B> plain{};               // the block takes the row
    // The decisions of the daughter pass, by the place of their position
    // among the positions the pass reads.
    BlockDecisions decisions;
    std::vector<std::uint32_t> read;         // every position some set's daughter pass reads, ascending
    std::vector<std::vector<Rows>> positive;  // by unit, by position read: the rows whose activity is above zero
    std::vector<std::size_t> decided;  // the places where some row's decisions or shares are set
    // The shares the daughter decisions changed, by the place of their
    // position among the positions the decisions read, and the rows they changed.
    std::vector<Lane> share;
    std::vector<Rows> shared;
    Rows taken;  // the rows of the block the set at hand assesses

    explicit Block(const BatchAssessment& b)
        : batch(b), n(b.columns_.size()), material(b.layout_), amounts(n), specific(n), in_unit(b.units_.size()),
          combined(b.units_.size()), unit_ok(b.units_.size()), unit_fine(b.units_.size()),
          unit_sum(b.units_.size()), per_gram_factor(b.plans_.size()),
          assessed(b.plans_.size()), decisions(most_places(b)), positive(b.units_.size()), share(most_places(b)),
          shared(most_places(b)) {
        for (std::size_t u = 0; u < b.units_.size(); ++u)
            if (b.units_[u] != ActivityUnit::BqPerG) in_unit[u].resize(n);
        std::vector<char> reads(n, 0);
        for (const auto& positions : b.decision_positions_)
            for (const std::uint32_t i : positions) reads[i] = 1;
        for (std::uint32_t i = 0; i < n; ++i)
            if (reads[i]) read.push_back(i);
        if (!read.empty())
            for (auto& rows : positive) rows.resize(n);
    }

    // The most positions the daughter pass of any set reads.
    static std::size_t most_places(const BatchAssessment& b) {
        std::size_t most = 0;
        for (const auto& positions : b.decision_positions_) most = std::max(most, positions.size());
        return most;
    }

    const Lane* activities(std::size_t u) const { return in_unit[u].empty() ? specific.data() : in_unit[u].data(); }

    // Assesses those of the `count` rows from `first` that are plain, and
    // marks them in `plain`.
    void run(std::size_t first, std::size_t count, std::span<const double> in, std::span<const double> densities,
             std::span<double> indices, std::span<std::uint8_t> clearable) {
        Lane total{};
        const LaneMask fine = load(first, count, in, total);
        settle(first, count, densities, fine, total);
        convert(total);
        assess(first, count, indices, clearable);
    }

    // The amounts by position, a tile of positions at a time (the rows past
    // `count` repeat the first), and each row's mass in `total`, summed as the
    // material sums it; the rows whose amounts and mass are in range.
    LaneMask load(std::size_t first, std::size_t count, std::span<const double> in, Lane& total) {
        const Material& layout = batch.layout_;
        const std::span<const double> half_lives = layout.half_lives();
        constexpr std::size_t TILE = 64;
        const bool weighed = layout.row_mass_known();
        const bool specific_activities = layout.kind() == AmountKind::SpecificActivities;
        LaneMask fine = LaneMask::all();
        for (std::size_t start = 0; start < n; start += TILE) {
            const std::size_t stop = std::min(n, start + TILE);
            for (std::size_t q = 0; q < PAIRS; ++q) {
                const double* rows[WIDTH];
                for (std::size_t j = 0; j < WIDTH; ++j) {
                    const std::size_t r = WIDTH * q + j;
                    rows[j] = in.data() + (first + (r < count ? r : 0)) * n;
                }
                for (std::size_t i = start; i < stop; ++i) {
                    const std::uint32_t column = batch.column_of_[i];
                    Pair& v = amounts[i].p[q];
                    for (std::size_t j = 0; j < WIDTH; ++j) v[j] = rows[j][column];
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
    void settle(std::size_t first, std::size_t count, std::span<const double> densities, const LaneMask& fine,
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
            const auto factor = batch.plans_[s]->prepare(material);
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
        LaneMask specific_fine = LaneMask::all();
        for (const std::size_t u : used) {
            unit_fine[u] = LaneMask::all();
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
                LaneMask& within = unit_fine[u];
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
            // What the daughter pass asks most: which rows hold each nuclide it reads.
            const Lane* a = activities(u);
            for (const std::uint32_t i : read)
                positive[u][i] = RowsOfBlock::where([&](std::size_t q) { return a[i].p[q] > 0.0; });
        }
    }

    // Each set: the daughter decisions of each row, then the sum, written out
    // for the plain rows.
    void assess(std::size_t first, std::size_t count, std::span<double> indices, std::span<std::uint8_t> clearable) {
        const std::size_t sets = batch.plans_.size();
        for (std::size_t s = 0; s < sets; ++s) {
            const IndexPlan& plan = *batch.plans_[s];
            const Lane* a = activities(batch.unit_of_set_[s]);
            const Lane& f = per_gram_factor[s];
            Lane index{};
            if (std::ranges::any_of(assessed[s], [](char yes) { return yes != 0; })) {
                const bool decides = plan.takes_decisions();
                if (decides) decide(s, a, positive[batch.unit_of_set_[s]].data(), f);
                sum(plan.direct_terms(), decides ? batch.decision_positions_[s] : std::span<const std::uint32_t>(), a,
                    f, index);
                if (decides) undo(s);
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
    void decide(std::size_t s, const Lane* a, const Rows* above_zero, const Lane& f) {
        const IndexPlan& plan = *batch.plans_[s];
        const std::vector<std::uint32_t>& positions = batch.decision_positions_[s];
        const std::int32_t* slot = batch.decision_slot_[s].data();
        RowsOfBlock on(a, above_zero, f, slot, decisions);
        plan.daughter_pass(on);
        taken = Rows{};
        for (std::size_t r = 0; r < B; ++r)
            if (plain[r] && assessed[s][r]) taken.bits |= std::uint32_t{1} << r;
        Unrecorded record;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const Rows rows = both(decisions.touched[k], taken);
            if (!possible(rows)) continue;
            decided.push_back(k);
            shared[k] = rows;
            for (std::size_t q = 0; q < PAIRS; ++q)
                share[k].p[q] = plan.share_of(positions[k], VectorOfBlock{a, q, slot, decisions}, f.p[q], record);
        }
    }

    // Clears what decide() set, so that every place is clear for the next set.
    void undo(std::size_t s) {
        decisions.clear(batch.decision_positions_[s].size());
        for (const std::size_t k : decided) shared[k] = Rows{};
        decided.clear();
    }

    // Adds up each row's index over the direct terms and the positions the
    // decisions read (`touched`), in position order, the shares the decisions
    // changed in their place.
    void sum(const IndexPlan::DirectTerms& terms, std::span<const std::uint32_t> touched, const Lane* a, const Lane& f,
             Lane& index) const {
        const auto add = [&](const Lane& term) {
            for (std::size_t q = 0; q < PAIRS; ++q) index.p[q] += term.p[q];
        };
        // A share the decisions changed at a position with no direct term: 0.0 in the other rows.
        const auto add_changed = [&](std::size_t j) {
            for (std::size_t q = 0; q < PAIRS; ++q) index.p[q] += keep(share[j].p[q], shared[j].pair(q));
        };
        const std::size_t count = terms.positions.size();
        std::size_t j = 0;
        Lane term;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t i = terms.positions[k];
            for (; j < touched.size() && touched[j] < i; ++j) add_changed(j);
            if (j < touched.size() && touched[j] == i && both(shared[j], taken) == taken) {
                add(share[j]);  // every row the block assesses has the share the decisions give
                ++j;
                continue;
            }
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
                const Rows where = shared[j];
                for (std::size_t q = 0; q < PAIRS; ++q) term.p[q] = select(where.pair(q), changed.p[q], term.p[q]);
                ++j;
            }
            add(term);
        }
        for (; j < touched.size(); ++j) add_changed(j);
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
