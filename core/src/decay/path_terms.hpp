#pragma once

// The part of the Bateman solution from one start nuclide that depends on
// neither its amount nor the time, kept in a cache shared by every decay
// network built on the same chain and decay constants.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velmora::detail {

// The nuclides a start reaches, numbered locally: 0 is the start, the others
// in the order a breadth-first walk of its branches first meets them.
struct StartNetwork {
    std::vector<double> lambdas;        // [1/s], by local number
    std::vector<std::uint32_t> starts;  // into targets and ratios, lambdas.size() + 1
    std::vector<std::uint32_t> targets; // local numbers
    std::vector<double> ratios;
};

// For each nuclide a start reaches, the atoms on it per atom of the start
// after a time t are, summed over every path from the start to it,
//
//     sum_i A_i exp(-l_i t),    A_i = sum over paths of (product of the
//                               branching ratios) * C_i,
//
// C_i Bateman's coefficients of the path (i over its nuclides). The A_i
// follow from the parents' with one factor each, and the C of a path's last
// nuclide from a product over the path, so that nothing cancels in them;
// S_i, the same sums of |ratios * C_i|, bound the rounding of any sum taken
// over them. Where two constants on a path are equal, a C is out of range
// and the nuclide has no usable terms.
//
// The A_i are computed in double-double arithmetic and kept in two parts, so
// that a sum whose terms cancel can still be taken exactly where the
// cancellation stays within what 106 bits carry: |A_i - (high + low)| is
// at most `errors[e] * S_i` (infinite where the parts would leave the
// normal range, and the double-double sum is not to be taken).
struct PathTerms {
    std::vector<std::uint32_t> ends;      // local number of each nuclide reached, parents first
    std::vector<std::uint32_t> firsts;    // its terms: [firsts[e], firsts[e + 1])
    std::vector<std::uint32_t> shortest;  // the fewest decays from the start to it; 0: no usable terms
    std::vector<double> errors;           // the bound on the error of its A_i, relative to the S_i
    std::vector<std::uint32_t> nodes;     // local number of each term's nuclide
    std::vector<double> coefficients;     // A_i, rounded to a double
    std::vector<double> lows;             // A_i less that rounding
    std::vector<double> sizes;            // S_i

    std::size_t bytes() const noexcept;
};

// The terms of `network`, computed once and then shared for as long as the
// cache keeps them. Thread-safe. Throws std::bad_alloc when memory runs out.
std::shared_ptr<const PathTerms> path_terms(const StartNetwork& network);

// The cache holds at most this many bytes of terms (and their keys); the
// least recently used go first.
constexpr std::size_t PATH_CACHE_BYTES = std::size_t{64} << 20;

// What the cache holds now. For the tests.
struct PathCacheUse {
    std::size_t entries = 0;
    std::size_t bytes = 0;
};
PathCacheUse path_cache_use();
// Sets the most the cache may hold (emptying it as far as needed) and
// returns the previous limit. For the tests.
std::size_t set_path_cache_limit(std::size_t bytes);

}  // namespace velmora::detail
