// A validated limit set as static data, the form in which the catalogue is
// compiled into the library: every field of LimitSet as a view of constant
// arrays, so that loading the catalogue copies but never parses.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "velmora/limits.hpp"

namespace velmora {

template <FieldKind K>
struct StaticField;
template <>
struct StaticField<FieldKind::Text> {
    using Type = std::string_view;
};
template <>
struct StaticField<FieldKind::Units> {
    using Type = ActivityUnit;
};
struct StaticTable {
    std::span<const NuclideId> ids;
    std::span<const double> values;
};
template <>
struct StaticField<FieldKind::Table> {
    using Type = StaticTable;
};
struct StaticOptional {
    bool present = false;
    double value = 0.0;
};
template <>
struct StaticField<FieldKind::OptionalNumber> {
    using Type = StaticOptional;
};
template <>
struct StaticField<FieldKind::Names> {
    using Type = std::span<const NuclideId>;
};
struct StaticDaughters {
    std::span<const NuclideId> parents;
    std::span<const std::uint32_t> starts;
    std::span<const NuclideId> daughters;
};
template <>
struct StaticField<FieldKind::Daughters> {
    using Type = StaticDaughters;
};
struct StaticRule {
    bool present = false;
    DynamicRule rule = DynamicRule::NrcShortLivedClassA;
};
template <>
struct StaticField<FieldKind::Rule> {
    using Type = StaticRule;
};
template <>
struct StaticField<FieldKind::Number> {
    using Type = double;
};

struct StaticLimitSet {
#define VELMORA_STATIC_FIELD(field, kind, required, init, py_default, doc) \
    typename StaticField<FieldKind::kind>::Type field;
    VELMORA_LIMIT_SET_FIELDS(VELMORA_STATIC_FIELD)
#undef VELMORA_STATIC_FIELD
};

}  // namespace velmora
