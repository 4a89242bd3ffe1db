// Many materials classified at once: the NRC sums of fractions of every row
// from one batch assessment against the four sets, and each row's UK
// category from the material of that row, on worker threads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/workers.hpp"
#include "velmora/batch.hpp"
#include "velmora/classify.hpp"

namespace velmora {

namespace {

// The NRC class of each row from its four indices, NaN where the batch could
// not assess a row against a set.
void nrc_classes(std::size_t rows, std::span<const double> indices, std::span<std::uint8_t> nrc) {
    for (std::size_t r = 0; r < rows; ++r) {
        const double* x = indices.data() + r * 4;
        const bool assessed = std::none_of(x, x + 4, [](double v) { return std::isnan(v); });
        nrc[r] = assessed ? static_cast<std::uint8_t>(nrc_class(x[0], x[1], x[2], x[3])) : NOT_CLASSIFIED;
    }
}

}  // namespace

Result<void> classify_many(AmountKind kind, std::span<const std::string_view> columns, std::size_t rows,
                           std::span<const double> amounts, std::span<const double> densities, bool metal,
                           std::span<std::uint8_t> nrc, std::span<std::uint8_t> uk, unsigned threads,
                           const std::atomic<bool>& stop) {
    return reporting_allocation_failure([&]() -> Result<void> {
        if (nrc.size() != rows || uk.size() != rows)
            return fail(Error::invalid("the output does not hold " + std::to_string(rows) + " rows"));

        // The sums of fractions of Table 1 and of the three columns of Table 2.
        std::vector<LimitSetPtr> sets;
        for (const std::string_view name : {NRC_LONG, NRC_SHORT[0], NRC_SHORT[1], NRC_SHORT[2]}) {
            auto set = get_limit_set(name);
            if (!set) return fail(std::move(set.error()));
            sets.push_back(std::move(*set));
        }
        auto batch = BatchAssessment::create(kind, columns, std::move(sets), AssessOptions{.metal = metal});
        if (!batch) return fail(std::move(batch.error()));
        std::vector<double> indices(rows * 4);
        if (auto ok = batch->run(rows, amounts, densities, indices, {}, threads, stop); !ok) return ok;
        nrc_classes(rows, indices, nrc);
        if (rows == 0) return {};

        // The UK category of each row's material, the layout refilled row by row.
        const std::size_t width = columns.size();
        constexpr std::size_t CHUNK = 16;
        const std::size_t workers = std::clamp<std::size_t>(threads, 1, (rows + CHUNK - 1) / CHUNK);
        std::atomic<std::size_t> next{0};
        detail::FirstFailure failure;
        const auto work = [&]() noexcept {
            std::size_t row = 0;
            try {
                Material material = batch->layout();
                std::vector<double> scratch;
                for (;;) {
                    const std::size_t begin = next.fetch_add(CHUNK);
                    if (begin >= rows || begin > failure.row() || stop.load(std::memory_order_relaxed)) return;
                    for (row = begin; row < std::min(rows, begin + CHUNK); ++row) {
                        const std::optional<double> density =
                            densities.empty() ? std::nullopt
                                              : std::optional<double>(densities[densities.size() == 1 ? 0 : row]);
                        auto loaded = batch->load_row(material, scratch, amounts.subspan(row * width, width),
                                                      densities.empty() ? nullptr : &density);
                        if (!loaded) {
                            failure.record(row, std::move(loaded.error()));
                            return;
                        }
                        auto category = uk_waste_category(material);
                        if (category) {
                            uk[row] = static_cast<std::uint8_t>(category->category);
                        } else if (category.error().kind() == ErrorKind::InsufficientData) {
                            uk[row] = NOT_CLASSIFIED;
                        } else {
                            failure.record(row, std::move(category.error()));
                            return;
                        }
                    }
                }
            } catch (...) {  // an allocation failed
                failure.record(row, Error::out_of_memory());
            }
        };
        detail::run_on_threads(workers, work);
        if (auto error = failure.take()) return fail(std::move(*error));
        if (stop.load()) return fail(Error::internal("the classification was interrupted"));
        return {};
    });
}

}  // namespace velmora
