#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/error.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"
#include "velmora/result.hpp"

namespace velmora {

// The least daughter-to-parent activity ratio at which a daughter counts as
// in equilibrium when a parent's "+" limit is more lenient than its plain one.
inline constexpr double EQUILIBRIUM_TOLERANCE = 0.1;
// 10 CFR 61.55 Table 2 Class A: [Ci/m3] the limit on the total of all
// nuclides with a half-life under five years, which the dynamic rule gives
// each such nuclide the set does not list.
inline constexpr double NRC_SHORT_LIVED_LIMIT = 700.0;
// [s] Five years of 365.25 days: the rule applies to half-lives strictly below it.
inline constexpr double NRC_SHORT_LIVED_HALF_LIFE = 5.0 * SECONDS_PER_YEAR;

// The limit that applies to each nuclide of one material in one assessment:
// the set's tables in their precedence, the limits the set's dynamic rule
// gives this material, and overrides installed for parents in equilibrium.
// Nuclides are named by their position in the material.
class EffectiveLimits {
public:
    // Fails with the error of a half-life lookup (the dynamic rule) or of the
    // material's density (per-gram limits).
    static Result<EffectiveLimits> create(const LimitSet& set, const Material& material, bool metal);

    // [set units] The limit of the material's nuclide at `position`, or nothing.
    std::optional<double> get(std::size_t position) const noexcept {
        return get(position, set_->find(material_->nuclides()[position]));
    }
    // The same, given what the set says about the nuclide (null for nothing).
    std::optional<double> get(std::size_t position, const LimitEntry* entry) const noexcept {
        if (override_count_ != 0 && !std::isnan(overrides_[position])) return overrides_[position];
        if (entry != nullptr) {
            if (entry->per_gram > 0.0) return entry->per_gram * per_gram_factor_;
            if (metal_ && entry->metal > 0.0) return entry->metal;
            if (entry->limit > 0.0) return entry->limit;
        }
        if (dynamic_) {
            const double half_life = material_->half_lives()[position];
            if (half_life > 0.0 && half_life < NRC_SHORT_LIVED_HALF_LIFE) return NRC_SHORT_LIVED_LIMIT;
        }
        return std::nullopt;
    }

    void set_override(std::size_t position, double limit);
    void remove_override(std::size_t position) noexcept;
    bool has_override(std::size_t position) const noexcept {
        return override_count_ != 0 && !std::isnan(overrides_[position]);
    }

private:
    EffectiveLimits(const LimitSet& set, const Material& material) : set_(&set), material_(&material) {}

    const LimitSet* set_;
    const Material* material_;
    std::vector<double> overrides_;  // by position; NaN where none
    std::size_t override_count_ = 0;
    bool dynamic_ = false;           // the set's dynamic rule applies to this material
    double per_gram_factor_ = 0.0;   // [Ci/m3 per nCi/g]
    bool metal_ = false;
};

// Assesses a material against one limit set.
Result<ClearanceResult> clearance_index(const Material& material, const LimitSet& set, bool metal,
                                        bool apply_default_limit, bool exclude_daughters);

// Assesses a material against the named registered sets (every registered set
// when `names` is absent), in that order; a set the material cannot supply the
// units of is skipped.
Result<std::vector<ClearanceResult>> clearance_indices(const Material& material,
                                                       const std::optional<std::vector<std::string>>& names,
                                                       bool metal, bool apply_default_limit, bool exclude_daughters);

// The sets of clearance_indices the material already meets, best margin
// (index / threshold) first.
Result<std::vector<std::string>> clearable_routes(const Material& material,
                                                  const std::optional<std::vector<std::string>>& names, bool metal,
                                                  bool apply_default_limit, bool exclude_daughters);

}  // namespace velmora
