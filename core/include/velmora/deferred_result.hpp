// DeferredResult: an assessment's result whose per-nuclide lists are built only when first read.
#pragma once

#include <memory>
#include <optional>

#include "velmora/index_plan.hpp"
#include "velmora/limits.hpp"
#include "velmora/result.hpp"
#include "velmora/unit_activities.hpp"

namespace velmora {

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

}  // namespace velmora
