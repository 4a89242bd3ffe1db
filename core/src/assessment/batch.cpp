// The assessment of many materials of the same nuclides: the rows of a matrix
// of amounts shared among threads, each row through one reused material.
#include "velmora/batch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "support/text.hpp"
#include "support/workers.hpp"

namespace velmora {

namespace {

constexpr double NOT_ASSESSED = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t NO_ROW = static_cast<std::size_t>(-1);

std::string row_context(std::size_t row) { return "row " + std::to_string(row) + ": "; }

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
        deciders_.push_back(plan.decisions_only());
        decision_positions_.push_back(plan.takes_decisions() ? plan.decision_positions() : std::vector<std::uint32_t>());
    }
    column_of_.resize(columns_.size());
    for (std::size_t k = 0; k < columns_.size(); ++k) column_of_[columns_[k]] = static_cast<std::uint32_t>(k);
    // A decay constant beyond a double takes the careful path of every row.
    blocks_ = std::ranges::none_of(layout_.decay_constants(), [](double lambda) { return std::isinf(lambda); });
    return {};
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
        for (std::size_t k = 0; k < in.size(); ++k) amounts[batch.columns_[k]] = in[k];
        if (auto replaced = material.replace_amounts(amounts, keep_density ? nullptr : &density); !replaced)
            return std::move(replaced.error());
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
};

// The rows of one block, nuclide by nuclide. Every value a row gets is the
// value the material built from the row gets, by the same operations in the
// same order; only the rows side by side are new. A row that is not plain
// (an amount, mass, density or activity out of range, or an error other than
// a missing mass or density) is left to the Worker, which assesses it alone.
struct BatchAssessment::Block {
    static constexpr std::size_t B = 16;  // rows side by side
    using Lane = std::array<double, B>;

    const BatchAssessment& batch;
    const std::size_t n;
    Material material;                     // the mass and density of one row at a time
    std::vector<double> amounts;           // [i * B + r], by position
    std::vector<double> specific;          // [Bq/g], the same way
    std::vector<std::vector<double>> in_unit;  // by unit, the same way; empty for Bq/g
    std::vector<Lane> combined;            // by unit: the factor from Bq/g of each row
    std::vector<std::array<char, B>> unit_ok;  // by unit: the row has a mass or density for it
    std::vector<Lane> per_gram_factor;     // by set
    std::vector<std::array<char, B>> assessed;  // by set: 0 where the row's index is NaN
    std::array<char, B> plain{};           // the block takes the row
    std::vector<double> row;               // one row's activities at the positions the decisions read
    IndexScratch scratch;
    struct Patch {
        std::uint32_t position;
        std::uint32_t row;
        double share;
    };
    std::vector<Patch> patches;

    explicit Block(const BatchAssessment& b)
        : batch(b), n(b.columns_.size()), material(b.layout_), amounts(n * B), specific(n * B),
          in_unit(b.units_.size()), combined(b.units_.size()), unit_ok(b.units_.size()),
          per_gram_factor(b.plans_.size()), assessed(b.plans_.size()), row(n, 0.0) {
        for (std::size_t u = 0; u < b.units_.size(); ++u)
            if (b.units_[u] != ActivityUnit::BqPerG) in_unit[u].resize(n * B);
    }

    const double* activities(std::size_t u) const {
        return in_unit[u].empty() ? specific.data() : in_unit[u].data();
    }

    // Assesses the `count` rows from `first` that are plain; false for each
    // row in `plain` that is not.
    void run(std::size_t first, std::size_t count, std::span<const double> in, std::span<const double> densities,
             std::span<double> indices, std::span<std::uint8_t> clearable) {
        const std::size_t sets = batch.plans_.size();
        const AmountKind kind = material.kind();
        const bool atoms = kind == AmountKind::AtomCounts || kind == AmountKind::AtomDensities;
        const std::span<const double> masses = batch.layout_.atomic_masses_;
        const std::span<const double> lambdas = batch.layout_.decay_constants_;
        const std::span<const double> half_lives = batch.layout_.half_lives_;
        constexpr double LARGEST = std::numeric_limits<double>::max();

        // The amounts by position; the lanes past `count` repeat the first row.
        std::array<char, B> bad{};
        for (std::size_t r = 0; r < B; ++r) {
            const double* source = in.data() + (first + (r < count ? r : 0)) * n;
            char wrong = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double v = source[batch.column_of_[i]];
                wrong |= static_cast<char>(!(v >= 0.0 && v <= LARGEST));
                amounts[i * B + r] = v;
            }
            bad[r] = wrong;
        }
        if (kind == AmountKind::SpecificActivities) {  // a stable nuclide with an activity
            for (std::size_t i = 0; i < n; ++i)
                if (half_lives[i] == 0.0)
                    for (std::size_t r = 0; r < B; ++r) bad[r] |= static_cast<char>(amounts[i * B + r] > 0.0);
        }

        // Each row's mass, summed as the material sums it.
        Lane total{};
        if (atoms) {
            if (batch.layout_.unknown_mass_ == Material::NONE)
                for (std::size_t i = 0; i < n; ++i) {
                    const double m = masses[i];
                    const double* a = &amounts[i * B];
                    for (std::size_t r = 0; r < B; ++r) total[r] += a[r] * m / AVOGADRO;
                }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const double* a = &amounts[i * B];
                for (std::size_t r = 0; r < B; ++r) total[r] += a[r];
            }
        }

        // What each row's mass and density settle: the factor of each unit,
        // and whether and how each set assesses the row.
        for (std::size_t r = 0; r < B; ++r) {
            plain[r] = 0;
            if (r >= count || bad[r] || !std::isfinite(total[r])) continue;
            material.relative_mass_ = total[r];
            if (!densities.empty()) {
                const double density = densities[densities.size() == 1 ? 0 : first + r];
                if (!positive_finite(density)) continue;
                material.density_ = density;
            }
            if (material.activity_error()) continue;
            bool fine = true;
            for (std::size_t u = 0; u < batch.units_.size() && fine; ++u) {
                const auto factor = material.unit_factor(batch.units_[u]);
                unit_ok[u][r] = factor ? 1 : 0;
                combined[u][r] = 1.0;
                if (!factor) {
                    fine = factor.error().kind() == ErrorKind::InsufficientData;
                } else if (std::isfinite(factor->combined)) {
                    combined[u][r] = factor->combined;
                } else {
                    fine = false;
                }
            }
            for (std::size_t s = 0; s < sets && fine; ++s) {
                assessed[s][r] = 0;
                if (!unit_ok[batch.unit_of_set_[s]][r]) continue;
                const auto factor = batch.plans_[s].prepare(material);
                if (!factor) {
                    fine = factor.error().kind() == ErrorKind::InsufficientData;
                    continue;
                }
                per_gram_factor[s][r] = *factor;
                assessed[s][r] = 1;
            }
            plain[r] = fine ? 1 : 0;
        }
        for (std::size_t u = 0; u < batch.units_.size(); ++u)
            for (std::size_t r = 0; r < B; ++r)
                if (!plain[r]) combined[u][r] = 1.0;

        // [Bq/g] as the material computes each, then in each unit.
        std::array<char, B> overflow{};
        for (std::size_t i = 0; i < n; ++i) {
            const double* a = &amounts[i * B];
            double* out = &specific[i * B];
            const double lambda = lambdas[i];
            if (kind == AmountKind::SpecificActivities) {
                for (std::size_t r = 0; r < B; ++r) out[r] = a[r];
            } else if (lambda == 0.0) {
                for (std::size_t r = 0; r < B; ++r) out[r] = 0.0;
            } else if (atoms) {
                for (std::size_t r = 0; r < B; ++r) out[r] = a[r] * lambda / total[r];
            } else {
                const double m = masses[i];
                for (std::size_t r = 0; r < B; ++r) out[r] = a[r] * AVOGADRO / m * lambda / total[r];
            }
            for (std::size_t r = 0; r < B; ++r) overflow[r] |= static_cast<char>(!(std::fabs(out[r]) <= LARGEST));
        }
        for (std::size_t u = 0; u < batch.units_.size(); ++u) {
            Lane sum{};
            std::array<char, B> wrong{};
            if (!in_unit[u].empty()) {
                const Lane& c = combined[u];
                for (std::size_t i = 0; i < n; ++i) {
                    const double* a = &specific[i * B];
                    double* out = &in_unit[u][i * B];
                    for (std::size_t r = 0; r < B; ++r) {
                        out[r] = a[r] * c[r];
                        wrong[r] |= static_cast<char>(!(std::fabs(out[r]) <= LARGEST));
                    }
                }
            }
            const double* a = activities(u);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t r = 0; r < B; ++r) sum[r] += a[i * B + r];
            for (std::size_t r = 0; r < B; ++r)
                if (unit_ok[u][r] && (wrong[r] || overflow[r] || !std::isfinite(sum[r]))) plain[r] = 0;
        }

        // Each set: the daughter decisions of each row, then the sum.
        for (std::size_t s = 0; s < sets; ++s) {
            const IndexPlan& plan = batch.plans_[s];
            const double* a = activities(batch.unit_of_set_[s]);
            const Lane& f = per_gram_factor[s];
            patches.clear();
            if (plan.takes_decisions()) {
                const IndexPlan& decider = batch.deciders_[s];
                for (std::size_t r = 0; r < B; ++r) {
                    if (!plain[r] || !assessed[s][r]) continue;
                    for (const std::uint32_t i : batch.decision_positions_[s]) row[i] = a[i * B + r];
                    decider.index(row, f[r], scratch);
                    const auto patch = [&](std::span<const std::uint32_t> positions) {
                        for (const std::uint32_t i : positions)
                            patches.push_back({i, static_cast<std::uint32_t>(r), plan.share(i, row[i], f[r], scratch)});
                    };
                    patch(scratch.overridden);
                    patch(scratch.excluded_list);
                    patch(scratch.credited);
                }
                std::ranges::sort(patches, [](const Patch& x, const Patch& y) {
                    return x.position != y.position ? x.position < y.position : x.row < y.row;
                });
            }
            Lane index{};
            sum(plan.direct_terms(), a, f, index);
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

    // Adds up each row's index over the direct terms, in position order, the
    // shares the daughter decisions changed (`patches`) put in their place.
    void sum(const IndexPlan::DirectTerms& terms, const double* a, const Lane& f, Lane& index) const {
        const std::size_t count = terms.positions.size();
        std::size_t j = 0;
        Lane term{};
        // The shares of the patched rows at position `i`, over `term`.
        const auto patched = [&](std::uint32_t i) {
            for (; j < patches.size() && patches[j].position == i; ++j) term[patches[j].row] = patches[j].share;
            for (std::size_t r = 0; r < B; ++r) index[r] += term[r];
        };
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t i = terms.positions[k];
            while (j < patches.size() && patches[j].position < i) {
                term.fill(0.0);
                patched(patches[j].position);
            }
            const double* x = &a[i * B];
            if (terms.per_gram.empty()) {
                const double limit = terms.limits[k];
                for (std::size_t r = 0; r < B; ++r) {
                    const double ratio = x[r] / limit;
                    term[r] = x[r] <= 0.0 ? 0.0 : ratio;
                }
            } else {
                const double per_gram = terms.per_gram[k];
                for (std::size_t r = 0; r < B; ++r) {
                    const double limit = per_gram > 0.0 ? per_gram * f[r] : terms.limits[k];
                    term[r] = x[r] <= 0.0 || !(limit > 0.0) ? 0.0 : x[r] / limit;
                }
            }
            if (j < patches.size() && patches[j].position == i) {
                patched(i);
            } else {
                for (std::size_t r = 0; r < B; ++r) index[r] += term[r];
            }
        }
        while (j < patches.size()) {
            term.fill(0.0);
            patched(patches[j].position);
        }
    }
};

Result<void> BatchAssessment::run(std::size_t rows, std::span<const double> amounts,
                                  std::span<const double> densities, std::span<double> indices,
                                  std::span<std::uint8_t> clearable, unsigned threads,
                                  const std::atomic<bool>& stop) const {
    return reporting_allocation_failure([&]() -> Result<void> {
        const std::size_t n = columns_.size();
        const std::size_t s = plans_.size();
        if (amounts.size() != rows * n)
            return fail(Error::invalid("the amounts hold " + std::to_string(amounts.size()) + " values, not " +
                                       std::to_string(rows) + " rows of " + std::to_string(n)));
        if (!densities.empty() && layout_.kind() == AmountKind::AtomDensities)
            return fail(Error::invalid(std::string(DERIVED_DENSITY)));
        if (densities.size() > 1 && densities.size() != rows)
            return fail(Error::invalid("there are " + std::to_string(densities.size()) + " densities for " +
                                       std::to_string(rows) + " rows; give one density, or one per row"));
        if (indices.size() != rows * s || (!clearable.empty() && clearable.size() != rows * s))
            return fail(Error::invalid("the output does not hold " + std::to_string(rows) + " rows of " +
                                       std::to_string(s) + " sets"));
        if (rows == 0) return {};

        // Rows are handed out in chunks, in order; a failure stops the rows
        // after it, so the error reported is always that of the first failing row.
        const std::size_t workers = std::clamp<std::size_t>(threads, 1, rows);
        constexpr std::size_t B = Block::B;
        const std::size_t chunk = (std::clamp<std::size_t>(rows / (workers * 16), 1, 256) + B - 1) / B * B;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> failed_row{NO_ROW};
        std::mutex failure_lock;
        std::optional<Error> failure;
        const auto record = [&](std::size_t row, Error error) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (row < failed_row.load()) {
                failed_row.store(row);
                failure = std::move(error);
            }
        };
        const auto work = [&]() noexcept {
            std::size_t row = 0;
            try {
                Worker worker(*this);
                std::optional<Block> block;
                if (blocks_) block.emplace(*this);
                for (;;) {
                    const std::size_t begin = next.fetch_add(chunk);
                    if (begin >= rows || begin > failed_row.load() || stop.load(std::memory_order_relaxed)) return;
                    const std::size_t end = std::min(rows, begin + chunk);
                    for (std::size_t first = begin; first < end && !stop.load(std::memory_order_relaxed); first += B) {
                        const std::size_t count = std::min(B, end - first);
                        if (block) block->run(first, count, amounts, densities, indices, clearable);
                        // The rows the block did not take, each alone.
                        for (row = first; row < first + count; ++row) {
                            if (block && block->plain[row - first]) continue;
                            const std::optional<double> density =
                                densities.empty() ? std::nullopt
                                                  : std::optional<double>(densities[densities.size() == 1 ? 0 : row]);
                            auto error = worker.row(amounts.subspan(row * n, n), density, densities.empty(),
                                                    indices.subspan(row * s, s),
                                                    clearable.empty() ? clearable : clearable.subspan(row * s, s));
                            if (error) {
                                record(row, std::move(*error));
                                return;
                            }
                        }
                    }
                }
            } catch (...) {  // an allocation failed
                record(row, Error::out_of_memory());
            }
        };

        detail::run_on_threads(workers, work);

        if (failure) {
            if (failure->kind() == ErrorKind::OutOfMemory) return fail(std::move(*failure));
            return fail(failure->in_context(row_context(failed_row.load())));
        }
        return {};
    });
}

}  // namespace velmora
