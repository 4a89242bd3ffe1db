// The test for a positive number a computation may divide by, shared by the
// readers of half-lives, limits and thresholds. Private to the library.
#pragma once

#include <cmath>
#include <string_view>

namespace velmora::numbers {

// Positive, finite and normal: a subnormal number (below 2.2e-308) is left
// out because its reciprocal, a decay constant or an index per unit of
// activity, is beyond the range of a double.
inline bool positive_normal(double x) noexcept { return std::isnormal(x) && x > 0.0; }

// What a message adds for a positive value that fails positive_normal only
// because it is subnormal; empty otherwise.
inline std::string_view subnormal_note(double x) noexcept {
    return (x > 0.0 && std::isfinite(x) && !std::isnormal(x))
               ? ", and not subnormal (below 2.2250738585072014e-308), which has no reciprocal within the range of a "
                 "double"
               : "";
}

}  // namespace velmora::numbers
