// The 10 CFR 61.55 waste class and the UK waste category of a material, each with its reason.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velmora/error.hpp"
#include "velmora/material.hpp"
#include "velmora/units.hpp"

namespace velmora {

// ---------------------------------------------------------------- 10 CFR 61.55

// The near-surface disposal class of 10 CFR 61.55. The order is part of the interface.
enum class NrcClass : std::uint8_t { ClassA, ClassB, ClassC, Gtcc };

inline constexpr std::array<std::string_view, 4> NRC_CLASS_NAMES = {"Class A", "Class B", "Class C", "GTCC"};
std::string_view to_string(NrcClass value) noexcept;

// The registered sets the classification reads: Table 1, and the three
// columns of Table 2.
inline constexpr std::string_view NRC_LONG = "NRC_long";
inline constexpr std::array<std::string_view, 3> NRC_SHORT = {"NRC_short_A", "NRC_short_B", "NRC_short_C"};

// The fields of NrcWasteClass as its readers show them: X(name, description).
#define VELMORA_NRC_CLASS_FIELDS(X)                                                                              \
    X(waste_class, "``\"Class A\"``, ``\"Class B\"``, ``\"Class C\"`` or ``\"GTCC\"``.")                           \
    X(reason, "Why this class, in the words of the rules of 10 CFR 61.55(a).")                                   \
    X(decided_by,                                                                                                \
      "The set whose sum of fractions decided the class, or None when no nuclide of\neither table is present.")   \
    X(long_lived, "The sum of fractions of Table 1 (the set NRC_long).")                                         \
    X(short_a, "The sum of fractions of Table 2 column 1 (NRC_short_A).")                                        \
    X(short_b, "The sum of fractions of Table 2 column 2 (NRC_short_B).")                                        \
    X(short_c, "The sum of fractions of Table 2 column 3 (NRC_short_C).")

// A material's class with the sums of fractions it was decided on and why.
struct NrcWasteClass {
    NrcClass waste_class = NrcClass::ClassA;
    double long_lived = 0.0;  // the sum of fractions of Table 1 (NRC_long)
    double short_a = 0.0;     // of Table 2 column 1 (NRC_short_A)
    double short_b = 0.0;     // column 2 (NRC_short_B)
    double short_c = 0.0;     // column 3 (NRC_short_C)
    // The name of the set whose sum decided the class (one of NRC_LONG and
    // NRC_SHORT); empty when no nuclide of either table is present.
    std::string_view decided_by;
    std::string reason;  // why this class, in the words of the rules
};

// The class under the sum-of-fractions rule, from the indices against the
// sets registered under the four names at the time of the call. The sets are
// volumetric, so the material needs a density.
Result<NrcWasteClass> nrc_classification(const Material& material, bool metal);
// Its class alone.
Result<NrcClass> nrc_waste_class(const Material& material, bool metal);
// The rules of paragraphs (a)(3) to (a)(6) applied to the sums of fractions of
// Table 1 (`long_lived`) and of the three columns of Table 2.
NrcWasteClass nrc_classification(double long_lived, double a, double b, double c);
NrcClass nrc_class(double long_lived, double a, double b, double c) noexcept;

// ---------------------------------------------------------------- UK LLW policy

// [Bq/g] The limits of the UK policy for solid low level waste (2007); 1 Bq/g is 1 MBq/te.
inline constexpr double UK_LLW_ALPHA_BQ_PER_G = 4000.0;                       // 4 GBq/te
inline constexpr double UK_LLW_BETA_GAMMA_BQ_PER_G = 12000.0;                 // 12 GBq/te
inline constexpr double UK_HIGH_VOLUME_VLLW_BQ_PER_G = 4.0;                   // 4 MBq/te, without H-3 and C-14
inline constexpr double UK_HIGH_VOLUME_VLLW_TRITIUM_AND_C14_BQ_PER_G = 40.0;  // 40 MBq/te

// The order is part of the interface.
enum class UkCategory : std::uint8_t { VLLW, LLW, ILW };

inline constexpr std::array<std::string_view, 3> UK_CATEGORY_NAMES = {"VLLW", "LLW", "ILW"};
std::string_view to_string(UkCategory value) noexcept;

// The fields of UkWasteCategory as its readers show them: X(name, description).
#define VELMORA_UK_CATEGORY_FIELDS(X)                                                                  \
    X(category, "``\"VLLW\"``, ``\"LLW\"`` or ``\"ILW\"``.")                                               \
    X(alpha, "Alpha activity in Bq/g.")                                                                \
    X(beta_gamma, "Beta and gamma activity in Bq/g.")                                                  \
    X(tritium_and_c14, "Tritium plus carbon-14 activity in Bq/g, which share their own VLLW\nallowance.") \
    X(total, "Total activity in Bq/g.")                                                                \
    X(reason, "Why this category and not the one below it.")

// A material's UK category with the specific activities [Bq/g] it was decided on.
struct UkWasteCategory {
    UkCategory category = UkCategory::VLLW;
    double alpha = 0.0;
    double beta_gamma = 0.0;
    double tritium_and_c14 = 0.0;
    double total = 0.0;
    std::string reason;  // why this category and not the one below it
};

// The alpha part of a material's activity in `unit`, and the rest.
Result<double> alpha_activity(const Material& material, ActivityUnit unit);
Result<double> beta_gamma_activity(const Material& material, ActivityUnit unit);

Result<UkWasteCategory> uk_waste_category(const Material& material);

// ---------------------------------------------------------------- many materials

// What classify_many writes for a material that cannot be classified.
inline constexpr std::uint8_t NOT_CLASSIFIED = 0xff;

// The class and the category of many materials of the same nuclides, one per
// row of `amounts` (rows x columns values, row by row, amounts of `kind`;
// `columns` names the nuclide of each column, as BatchAssessment takes them):
// nrc[r] the NrcClass and uk[r] the UkCategory of row r, each as a number in
// the order of its enum, exactly what nrc_waste_class and uk_waste_category
// give for the material of that row. `densities` [g/cm3] is empty, one value
// for every row or one per row. A row that cannot be classified for want of
// a density or a mass (an InsufficientData error of the single function) has
// NOT_CLASSIFIED in that place; any other fault of a row fails the call with
// its error, "row {r}: " before the message, that of the first such row.
//
// The NRC sums of fractions come from BatchAssessment over the four sets;
// each row's UK category from its material. Works on `threads` threads and
// stops early, with an error for the caller to discard, once `stop` is set.
Result<void> classify_many(AmountKind kind, std::span<const std::string_view> columns, std::size_t rows,
                           std::span<const double> amounts, std::span<const double> densities, bool metal,
                           std::span<std::uint8_t> nrc, std::span<std::uint8_t> uk, unsigned threads,
                           const std::atomic<bool>& stop);

}  // namespace velmora
