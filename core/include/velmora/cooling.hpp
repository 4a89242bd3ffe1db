// The clearance index over a cooling series of samples, and the time to clear found from it.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmora/error.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"
#include "velmora/options.hpp"

namespace velmora {

// A material's inventory after a cooling time [s].
struct CoolingSample {
    double time = 0.0;
    const Material* material = nullptr;
};

// (cooling time [s], clearance index) in ascending time.
using IndexSeries = std::vector<std::pair<double, double>>;

// The clearance index of every sample against `set`, in ascending time.
// Times must be finite and distinct.
Result<IndexSeries> index_series(std::span<const CoolingSample> samples, const LimitSet& set,
                                 const AssessOptions& options);

// [s] The time at which the index reaches `threshold` between two samples:
// logarithmic in the index when both are positive, linear otherwise.
double interpolate(double t_a, double i_a, double t_b, double i_b, double threshold) noexcept;

// [s] The cooling time at which the index first falls below the set's
// threshold, or nothing when no sample clears. An index that climbs back to
// or above the threshold later is an Ingrowth error unless `allow_ingrowth`.
// A sample the set judges none of the activity of (no limit for any nuclide
// with activity) is a NoVerdict error: its index of 0 would read as clear.
Result<std::optional<double>> time_to_clear(std::span<const CoolingSample> samples, const LimitSet& set,
                                            const AssessOptions& options, bool allow_ingrowth);

}  // namespace velmora
