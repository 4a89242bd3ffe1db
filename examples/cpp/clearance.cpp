// A kilogram of activated steel from its atom counts, assessed against the
// German clearance limits for unrestricted release; prints the report.
#include <cstdio>
#include <optional>

#include "velmora/index.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"

int main() {
    const velmora::NamedValues atoms = {
        {"Fe56", 7.0e24}, {"Co59", 1.02e22}, {"Co-60", 1.2e14}, {"Ni-63", 9.2e15}};
    auto steel = velmora::Material::finish(velmora::Material::build(velmora::AmountKind::AtomCounts, atoms),
                                           /*density=*/7.9, /*volume=*/std::nullopt, "activated steel",
                                           /*decay_data=*/nullptr);
    if (!steel) {
        std::fprintf(stderr, "%s\n", steel.error().message().c_str());
        return 1;
    }
    auto set = velmora::get_limit_set("StrlSchV_unrestricted");
    if (!set) {
        std::fprintf(stderr, "%s\n", set.error().message().c_str());
        return 1;
    }
    auto result = velmora::clearance_index(steel->material, **set, velmora::AssessOptions{});
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message().c_str());
        return 1;
    }
    std::printf("%s", result->report().c_str());
    return 0;
}
