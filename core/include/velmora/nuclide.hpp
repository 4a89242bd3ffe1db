#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/error.hpp"

namespace velmora::nuclide {

// IUPAC element symbols indexed by proton number; entry 0 is empty.
extern const std::array<std::string_view, 119> ELEMENT_SYMBOLS;

// The heaviest mass number accepted.
inline constexpr std::uint32_t MAX_MASS_NUMBER = 300;

struct Nuclide {
    std::string_view symbol;          // canonical symbol, an entry of ELEMENT_SYMBOLS
    std::uint32_t mass_number = 0;    // 1 to 300
    std::uint8_t metastable_level = 0;  // 0 for a ground state

    // Co60, H3, Ag108_m1.
    std::string canonical_name() const;
    friend bool operator==(const Nuclide&, const Nuclide&) = default;
};

// How a regulatory table marks a row: "+" (the limit covers the daughters
// listed with it), "sec" (the whole decay chain), or nothing.
enum class Marker : std::uint8_t { None, Plus, Sec };

// Reads one nuclide in any of the usual spellings (Co-60, co 60, Ag-108m,
// Ag108_m1, Hf178n). Every failure is a NuclideName error quoting `name`.
Result<Nuclide> parse(std::string_view name);

// The canonical name of `name`, after dropping one trailing "+".
Result<std::string> normalise(std::string_view name);

// Reads a cell of a regulatory table: the canonical name and its marker.
Result<std::pair<std::string, Marker>> parse_regulatory(std::string_view label);

// The ground state of a canonical name: Ag108_m1 -> Ag108 (a prefix of it).
std::string_view ground_state(std::string_view canonical) noexcept;

// The proton number of a parsed nuclide (1 to 118).
unsigned atomic_number(const Nuclide& nuclide) noexcept;

// `text` without Unicode White_Space at either end (UTF-8).
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;

}  // namespace velmora::nuclide
