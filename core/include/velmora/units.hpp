// The units the library computes in, and the physical constants that relate them.
// Each value is written here once and used everywhere it is needed.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "velmora/error.hpp"

namespace velmora {

// ---------------------------------------------------------------- constants

// [1/mol] Avogadro's constant, exact since the 2019 SI redefinition (CODATA 2018).
inline constexpr double AVOGADRO = 6.02214076e23;
// ln 2, the decay constant of a nuclide being ln 2 / half-life [1/s].
inline constexpr double LN2 = 0.6931471805599453;
// [Bq/Ci] The curie, defined as 3.7e10 decays per second.
inline constexpr double BECQUEREL_PER_CURIE = 3.7e10;
// [cm3/m3]
inline constexpr double CM3_PER_M3 = 1e6;
// [barn/cm2] atoms per barn-cm times this is atoms per cm3 (a barn is 1e-24 cm2).
inline constexpr double BARN_CM = 1e24;
// [Ci/nCi]
inline constexpr double CURIE_PER_NANOCURIE = 1e-9;

// Time. A year is the Julian year of 365.25 days, as 10 CFR 61 and the
// decay-data evaluations use it.
inline constexpr double SECONDS_PER_MINUTE = 60.0;
inline constexpr double SECONDS_PER_HOUR = 3600.0;
inline constexpr double SECONDS_PER_DAY = 86400.0;
inline constexpr double SECONDS_PER_YEAR = 365.25 * SECONDS_PER_DAY;  // 31557600 s

// A quantity that must be positive and finite: a density, a volume, a
// half-life, a branching ratio, a horizon. NaN is not.
constexpr bool positive_finite(double x) noexcept { return x > 0.0 && x < std::numeric_limits<double>::infinity(); }

// ---------------------------------------------------------------- activity units

// The seven activity units. The order is part of the interface.
enum class ActivityUnit : std::uint8_t {
    Bq,        // [Bq] total activity
    BqPerG,    // [Bq/g] specific activity
    BqPerKg,   // [Bq/kg]
    BqPerCm3,  // [Bq/cm3] activity concentration
    BqPerM3,   // [Bq/m3]
    Ci,        // [Ci] total activity
    CiPerM3,   // [Ci/m3]
};

inline constexpr std::array<std::string_view, 7> ACTIVITY_UNIT_NAMES = {"Bq",    "Bq/g", "Bq/kg", "Bq/cm3",
                                                                        "Bq/m3", "Ci",   "Ci/m3"};

// Exact, case-sensitive match of a unit's text form.
Result<ActivityUnit> parse_activity_unit(std::string_view text);
std::string_view to_string(ActivityUnit unit) noexcept;

}  // namespace velmora
