// The assessment of many materials of the same nuclides: the rows of a matrix
// of amounts shared among threads, each row through one reused material.
#include "velmora/batch.hpp"

#include <algorithm>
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
        const std::size_t chunk = std::clamp<std::size_t>(rows / (workers * 16), 1, 256);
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
                for (;;) {
                    const std::size_t begin = next.fetch_add(chunk);
                    if (begin >= rows || begin > failed_row.load() || stop.load(std::memory_order_relaxed)) return;
                    const std::size_t end = std::min(rows, begin + chunk);
                    for (row = begin; row < end && !stop.load(std::memory_order_relaxed); ++row) {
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
