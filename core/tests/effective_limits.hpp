// EffectiveLimits: the limit that applies to each nuclide of one material, as the plan settles it, for the tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/index_plan.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"

namespace velmora {

// The limit that applies to each nuclide of one material in one assessment:
// the set's tables in their precedence and the limits the set's dynamic rule
// gives this material, as the assessment's plan settles them, and overrides
// installed for parents in equilibrium. Nuclides are named by their position
// in the material, which must outlive it, as must the set.
class EffectiveLimits {
public:
    // Fails with the error of a half-life lookup (the dynamic rule) or of the
    // material's density (per-gram limits).
    static Result<EffectiveLimits> create(const LimitSet& set, const Material& material, bool metal) {
        return reporting_allocation_failure([&]() -> Result<EffectiveLimits> {
            auto plan = IndexPlan::create(set, material, {.metal = metal, .exclude_daughters = false});
            if (!plan) return fail(std::move(plan.error()));
            auto factor = plan->per_gram_factor(material);
            if (!factor) return fail(std::move(factor.error()));
            return EffectiveLimits(std::move(*plan), *factor, material.nuclides().size());
        });
    }

    // [set units] The limit of the material's nuclide at `position`, or nothing.
    std::optional<double> get(std::size_t position) const noexcept {
        if (!std::isnan(overrides_[position])) return overrides_[position];
        return plan_.limit(position, per_gram_factor_);
    }

    void set_override(std::size_t position, double limit) noexcept { overrides_[position] = limit; }
    void remove_override(std::size_t position) noexcept { overrides_[position] = NONE; }
    bool has_override(std::size_t position) const noexcept { return !std::isnan(overrides_[position]); }

private:
    static constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

    EffectiveLimits(IndexPlan plan, double per_gram_factor, std::size_t size)
        : plan_(std::move(plan)), per_gram_factor_(per_gram_factor), overrides_(size, NONE) {}

    IndexPlan plan_;
    double per_gram_factor_ = 0.0;   // [Ci/m3 per nCi/g]
    std::vector<double> overrides_;  // by position; NaN where none
};

}  // namespace velmora
