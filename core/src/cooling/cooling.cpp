// Cooling-time analysis: the index over a series of cooling times and the
// interpolated time to clear.
#include "velmora/cooling.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "velmora/fmt.hpp"
#include "velmora/index.hpp"

namespace velmora {

namespace {

// The index of each sample in time order, after the checks of the times;
// with `verdicts`, a sample whose set judges none of its activity fails with
// a NoVerdict error naming its time.
Result<IndexSeries> series_of(std::span<const CoolingSample> samples, const LimitSet& set,
                              const AssessOptions& options, bool verdicts) {
    return reporting_allocation_failure([&]() -> Result<IndexSeries> {
        // 1. Finite times.
        for (const CoolingSample& sample : samples) {
            if (!std::isfinite(sample.time))
                return fail(Error::invalid("cooling time " + fmt::debug(sample.time) + " is not finite"));
        }
        // 2. In time order, -0.0 before 0.0 (the total order of doubles).
        std::vector<CoolingSample> sorted(samples.begin(), samples.end());
        // Non-finite times are rejected before this sort because a NaN would break the strict
        // ordering the comparator needs. Since -0.0 < 0.0 is false, the sign bit breaks the tie so
        // that -0.0 sorts first.
        std::ranges::stable_sort(sorted, [](const CoolingSample& a, const CoolingSample& b) {
            return a.time < b.time || (a.time == b.time && std::signbit(a.time) && !std::signbit(b.time));
        });
        // 3. Distinct times.
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            // The list is sorted, so comparing neighbours finds every repeat. Because -0.0 == 0.0,
            // a series holding both fails here: {0.0, -0.0} sorts to {-0.0, 0.0} and is reported
            // as a repeat.
            if (sorted[i - 1].time == sorted[i].time)
                return fail(Error::invalid("cooling time " + fmt::debug(sorted[i - 1].time) +
                                           " appears more than once in the series"));
        }
        // 4. The index of each sample.
        IndexSeries series;
        series.reserve(sorted.size());
        for (const CoolingSample& sample : sorted) {
            auto result = clearance_index(*sample.material, set, options);
            if (!result) return fail(std::move(result.error()));
            // Only time_to_clear passes true; index_series returns the indices of such samples
            // without a NoVerdict error.
            if (verdicts && !result->has_verdict()) {
                return fail(Error::no_verdict(set.name() + " has no limit for any nuclide with activity in the "
                                              "material at " + fmt::g(sample.time, 4) +
                                              " s, so it gives no verdict there and no time to clear can be given."));
            }
            // Each entry is (time, index), in the sorted order the callers scan.
            series.emplace_back(sample.time, result->index);
        }
        return series;
    });
}

}  // namespace

Result<IndexSeries> index_series(std::span<const CoolingSample> samples, const LimitSet& set,
                                 const AssessOptions& options) {
    return series_of(samples, set, options, false);
}

double interpolate(double t_a, double i_a, double t_b, double i_b, double threshold) noexcept {
    // Equal indices would make either fraction divide by zero, so the later time is taken.
    if (i_a == i_b) return t_b;
    // When both indices are positive, the fraction is found on a log scale, where decay is close
    // to straight. For example, i_a = 10, i_b = 0.1 and threshold 1 give f = ln 10 / ln 100 = 0.5,
    // so times 0 and 100 yield 50. A zero or negative index falls back to linear interpolation.
    double f = i_a > 0.0 && i_b > 0.0 ? (std::log(i_a) - std::log(threshold)) / (std::log(i_a) - std::log(i_b))
                                      : (i_a - threshold) / (i_a - i_b);
    // The fraction is held within [0, 1], so the result stays between t_a and t_b.
    if (f < 0.0) f = 0.0;
    if (f > 1.0) f = 1.0;  // a NaN stays
    return t_a + (t_b - t_a) * f;
}

Result<std::optional<double>> time_to_clear(std::span<const CoolingSample> samples, const LimitSet& set,
                                            const AssessOptions& options, bool allow_ingrowth) {
    return reporting_allocation_failure([&]() -> Result<std::optional<double>> {
        auto series = series_of(samples, set, options, true);
        if (!series) return fail(std::move(series.error()));
        const IndexSeries& s = *series;
        // This check follows the index checks, so their errors come first. It fails even when the
        // first sample already clears.
        if (s.size() < 2) return fail(Error::invalid("a cooling series needs at least two times to interpolate between"));

        const double threshold = set.threshold();
        double crossing = 0.0;
        if (s[0].second < threshold) {
            crossing = s[0].first;  // nothing is known before the first sample
        } else {
            // The sample before the first clear one is at or above the threshold, because s[0] was
            // not clear, so the crossing lies between them.
            const auto clear = std::ranges::find_if(s.begin() + 1, s.end(), [&](const auto& p) { return p.second < threshold; });
            // No sample clears, which is an empty answer rather than an error.
            if (clear == s.end()) return std::optional<double>();
            const auto& [t_b, i_b] = *clear;
            const auto& [t_a, i_a] = *(clear - 1);
            crossing = interpolate(t_a, i_a, t_b, i_b, threshold);
        }
        if (allow_ingrowth) return std::optional<double>(crossing);

        for (const auto& [time, index] : s) {
            // Only samples after the crossing count. With indices 2, 0.5 and 1.5 at 0, 10 and 20 s
            // and a threshold of 1, the crossing falls between 0 and 10 s, and the sample at 20 s
            // fails here.
            if (time > crossing && index >= threshold) {
                return fail(Error::ingrowth("the index first falls below " + fmt::g(threshold, 6) + " at " +
                                            fmt::g(crossing, 4) + " s but climbs back to " + fmt::g(index, 4) + " at " +
                                            fmt::g(time, 4) +
                                            " s, so the material does not stay clear. Pass allow_ingrowth to take the "
                                            "first crossing anyway."));
            }
        }
        return std::optional<double>(crossing);
    });
}

}  // namespace velmora
