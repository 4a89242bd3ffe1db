// Reading the three decay-table documents (half-lives, atomic masses, alpha
// fractions): used by velmora_embed at build time and by the loader tests.
#pragma once

#include <string_view>
#include <vector>

#include "velmora/decay.hpp"

namespace velmora::detail {

inline constexpr std::string_view HALF_LIFE_DOCUMENT = "half_life.json";
inline constexpr std::string_view ATOMIC_MASS_DOCUMENT = "atomic_mass.json";
inline constexpr std::string_view ALPHA_FRACTION_DOCUMENT = "alpha_fraction.json";

struct LoadedTables {
    std::vector<DecayData::Row> rows;  // ascending identities
    std::vector<NuclideId> alpha_ids;  // ascending
    std::vector<double> alpha_fractions;
};

// The tables of the three documents, or the Internal error "embedded {document}
// is not a valid table: {why}" of the first that does not load.
Result<LoadedTables> load_tables(std::string_view half_life_json, std::string_view atomic_mass_json,
                                 std::string_view alpha_fraction_json);

}  // namespace velmora::detail
