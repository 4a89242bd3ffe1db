// The entry points of an assessment: clearance_index, clearance_indices, their deferred forms, clearable_routes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmora/deferred_result.hpp"
#include "velmora/error.hpp"
#include "velmora/index_plan.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"
#include "velmora/options.hpp"
#include "velmora/result.hpp"
#include "velmora/unit_activities.hpp"

namespace velmora {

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
