// detail::UnitActivities: a material's activities in the units of a set, shared by that set's results.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "velmora/nuclide.hpp"
#include "velmora/result.hpp"

namespace velmora {

namespace detail {

// A material's activities in the units of a set, by position, computed once
// for every set in those units and shared by their results; the order a
// result lists them in (largest first) is sorted when first asked for.
class UnitActivities {
public:
    UnitActivities(std::vector<NuclideId> ids, std::vector<double> values)
        : ids_(std::move(ids)), values_(std::move(values)) {}

    std::span<const NuclideId> ids() const noexcept { return ids_; }
    std::span<const double> values() const noexcept { return values_; }
    // (nuclide, activity) largest first, equal ones in name order, and the
    // position of each.
    std::span<const NuclideValue> largest_first() const;
    std::span<const std::uint32_t> positions() const;

private:
    void sort() const;

    std::vector<NuclideId> ids_;
    std::vector<double> values_;
    mutable std::once_flag sorted_;
    mutable std::vector<NuclideValue> largest_first_;
    mutable std::vector<std::uint32_t> positions_;
};

}  // namespace detail

}  // namespace velmora
