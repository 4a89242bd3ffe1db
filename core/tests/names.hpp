// Core values by name, so that expectations read as the tables print them.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "velmora/limits.hpp"
#include "velmora/nuclide.hpp"

namespace velmora::test_names {

using Named = std::map<std::string, double, std::less<>>;
using NamedLists = std::map<std::string, std::vector<std::string>, std::less<>>;

// map.ids and map.values are parallel arrays. emplace keeps the first value when two ids print the
// same name.
inline Named named(const NuclideMap& map) {
    Named out;
    for (std::size_t i = 0; i < map.size(); ++i) out.emplace(map.ids[i].name(), map.values[i]);
    return out;
}

inline std::vector<std::string> names(std::span<const NuclideId> ids) {
    std::vector<std::string> out;
    for (const NuclideId id : ids) out.push_back(id.name());
    return out;
}

// Each parent's name maps to its daughters' names, in the order map.at gives them.
inline NamedLists named(const DaughterMap& map) {
    NamedLists out;
    for (std::size_t i = 0; i < map.size(); ++i) out.emplace(map.parents[i].name(), names(map.at(i)));
    return out;
}

// The result of limit_key is dereferenced unchecked, so the name must be one it accepts.
inline NuclideId id(std::string_view name) { return *nuclide::limit_key(name); }

}  // namespace velmora::test_names
