#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/decay.hpp"
#include "velmora/error.hpp"
#include "velmora/material.hpp"

namespace velmora {

// A rule whose limits depend on the material's own nuclides.
enum class DynamicRule : std::uint8_t { NrcShortLivedClassA };

inline constexpr std::array<std::string_view, 1> DYNAMIC_RULE_NAMES = {"nrc_short_lived_class_a"};

Result<DynamicRule> parse_dynamic_rule(std::string_view text);
std::string_view to_string(DynamicRule rule) noexcept;

// Parent name to the daughters its limit covers, in the source's order.
using DaughterMap = std::map<std::string, std::vector<std::string>, std::less<>>;

// A limit set as read from a file or assembled from arguments, before validation.
struct LimitSetData {
    std::string name;
    std::string label;
    std::string units;
    NamedValues limits;
    std::string jurisdiction;
    std::optional<double> default_limit;
    std::vector<std::string> unlimited;
    DaughterMap secular_equilibrium;
    DaughterMap secular_equilibrium_sec;
    NamedValues limits_secular_equilibrium;
    NamedValues metal_overrides;
    NamedValues limits_per_gram;
    NamedValues limits_upper;
    std::optional<std::string> dynamic_rule;
    std::optional<double> min_half_life_scope;
    double threshold = 1.0;
    std::string source;
    std::string url;
    std::string retrieved;
    std::string notes;
};

// One validated regulatory table: every nuclide key canonical, every limit
// finite and positive. Built only by create(); shared read-only afterwards.
struct LimitSet {
    std::string name;
    std::string label;
    ActivityUnit units = ActivityUnit::BqPerG;  // Bq, Bq/g or Ci/m3
    NuclideMap limits;                          // includes X_sec keys and the plain X they complete
    std::string jurisdiction;
    std::optional<double> default_limit;
    std::vector<std::string> unlimited;
    DaughterMap secular_equilibrium;
    DaughterMap secular_equilibrium_sec;
    NuclideMap limits_secular_equilibrium;
    NuclideMap metal_overrides;
    NuclideMap limits_per_gram;  // nCi/g
    NuclideMap limits_upper;
    std::optional<DynamicRule> dynamic_rule;
    std::optional<double> min_half_life_scope;  // s
    double threshold = 1.0;
    std::string source;
    std::string url;
    std::string retrieved;
    std::string notes;

    // Validates and canonicalises a record.
    static Result<LimitSet> create(LimitSetData data);

    // The number of `limits` keys that do not end in _sec.
    std::size_t len() const noexcept;
    // Every nuclide the set names: keys of limits and limits_per_gram and the
    // unlimited entries, without _sec keys; sorted, no duplicates.
    std::set<std::string, std::less<>> covered_nuclides() const;
    // The "+" daughters stored under exactly `parent`, or an empty list.
    std::span<const std::string> daughters_of(std::string_view parent) const noexcept;

    friend bool operator==(const LimitSet&, const LimitSet&) = default;
};

using LimitSetPtr = std::shared_ptr<const LimitSet>;

// A nuclide map with canonical keys (X_sec keys keep their suffix); two
// spellings with different values are an error naming `context`.
Result<NuclideMap> canonical_limits(const NamedValues& limits, std::string_view context);
// Parent and daughter names canonicalised, lists kept in order.
Result<DaughterMap> canonical_daughters(const DaughterMap& daughters);

// Every limit set of a limit-set JSON document, in file order.
Result<std::vector<LimitSet>> parse_limit_sets_json(std::string_view text);

// The process-wide registry, loaded from the embedded catalogue on first use.
// Registered names in byte order, optionally only those of one jurisdiction
// (ASCII case ignored).
Result<std::vector<std::string>> limit_sets(std::optional<std::string_view> jurisdiction);
Result<LimitSetPtr> get_limit_set(std::string_view name);
// Stores the set under its name; true when that name came from the catalogue.
Result<bool> register_limit_set(LimitSetPtr set);

namespace detail {
// The text of a catalogue file by its path ("limits/us.json"), or nothing.
using DocumentSource = std::function<std::optional<std::string_view>(std::string_view)>;
// Loads a catalogue exactly as the registry loads the embedded one, taking
// the files from `text_of`: the registered names in byte order, or the
// Internal error the registry would report. For tests of the loader.
Result<std::vector<std::string>> load_catalogue(const DocumentSource& text_of);
}  // namespace detail

}  // namespace velmora
