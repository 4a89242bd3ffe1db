// Materials and shipped sets the assessment tests start from.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "velmora/limits.hpp"
#include "velmora/material.hpp"

namespace velmora::test_materials {

// A material of measured Bq/g, optionally with a density and its own decay data.
inline Material bq_per_g(const NamedValues& activities, std::optional<double> density = std::nullopt,
                         DecayDataPtr data = nullptr) {
    auto m = Material::finish(Material::build(AmountKind::SpecificActivities, activities), density, std::nullopt, "",
                              std::move(data));
    if (!m) ADD_FAILURE() << m.error();
    return m ? std::move(m->material) : *Material::build(AmountKind::SpecificActivities, {});
}

// A set the library ships, or an empty one (and a failure) where it does not.
inline LimitSetPtr shipped(std::string_view name) {
    auto set = get_limit_set(name);
    if (!set) ADD_FAILURE() << set.error();
    return set ? *set : std::make_shared<const LimitSet>();
}

}  // namespace velmora::test_materials
