/*
 * Checks the number formatters and error display against fixed expected strings. g follows the
 * printf %g choice between fixed and exponent form for a digit count. strip_zeros drops trailing
 * fractional zeros. shortest writes a value with no exponent, and debug switches to a compact
 * exponent form at both ends of the range. The last case checks that streaming an Error writes its
 * message alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/error.hpp"
#include "velmora/fmt.hpp"

namespace {

using velmora::fmt::debug;
using velmora::fmt::g;
using velmora::fmt::shortest;
using velmora::fmt::strip_zeros;

// Non-finite inputs pin each formatter's spelling: g writes "nan" even for -NaN, while shortest
// and debug write "NaN".
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One row of the g table: the value, the significant-digit count and the exact text expected.
struct GCase {
    double x;
    unsigned digits;
    const char* expected;
};

TEST(Fmt, GMatchesPrintfRules) {
    // Rows sit on both sides of the fixed/exponent switch. 100 with 3 digits stays "100", but with
    // 2 digits its exponent 2 is not below the precision, so it becomes "1e+02". 9.99996 rounds up
    // to "10" at 4 digits. Digit count 0 acts as 1, and the exact binary 0.25 gives "0.2", so a
    // tie rounds to even.
    const GCase cases[] = {
        {0.00001, 4, "1e-05"},      {0.0001, 4, "0.0001"},        {0.3594, 4, "0.3594"},
        {1.0, 4, "1"},              {4.0, 6, "4"},                {4000.0, 3, "4e+03"},
        {4000.0, 6, "4000"},        {12000.0, 3, "1.2e+04"},      {12000.0, 6, "12000"},
        {4000000.0, 3, "4e+06"},    {1234.5678, 4, "1235"},       {12345.678, 4, "1.235e+04"},
        {0.000123456, 3, "0.000123"}, {-2.5e-7, 4, "-2.5e-07"},   {1e100, 6, "1e+100"},
        {9.99996, 4, "10"},         {100.0, 3, "100"},            {100.0, 2, "1e+02"},
        {0.00009999, 4, "9.999e-05"}, {0.00009999, 3, "0.0001"},  {1e-300, 4, "1e-300"},
        {-1234.5678, 4, "-1235"},   {0.5, 0, "0.5"},              {0.25, 0, "0.2"},
        {nan_value, 4, "nan"},      {-nan_value, 4, "nan"},       {inf, 4, "inf"},
        {-inf, 4, "-inf"},          {0.0, 4, "0"},                {-0.0, 4, "-0"},
    };
    // The streamed value and digit count identify a failing row.
    for (const auto& c : cases) EXPECT_EQ(g(c.x, c.digits), c.expected) << c.x << " with " << c.digits;
}

TEST(Fmt, StripZeros) {
    // A string with no decimal point keeps its zeros; only zeros after a point, and then a bare
    // point, are removed.
    EXPECT_EQ(strip_zeros("100"), "100");
    EXPECT_EQ(strip_zeros("0.3594000"), "0.3594");
    EXPECT_EQ(strip_zeros("12000.0"), "12000");
    EXPECT_EQ(strip_zeros("4.00"), "4");
}

TEST(Fmt, ShortestPositional) {
    EXPECT_EQ(shortest(1.0), "1");
    EXPECT_EQ(shortest(0.1), "0.1");
    EXPECT_EQ(shortest(1e-7), "0.0000001");
    EXPECT_EQ(shortest(1e21), "1" + std::string(21, '0'));
    EXPECT_EQ(shortest(-2.5), "-2.5");
    EXPECT_EQ(shortest(nan_value), "NaN");
    EXPECT_EQ(shortest(inf), "inf");
    EXPECT_EQ(shortest(-inf), "-inf");
    EXPECT_EQ(shortest(-0.0), "-0");
    // 5e-324 written positionally is "0.", then 323 zeros, then "5", giving 2 + 323 + 1 = 326
    // characters.
    EXPECT_EQ(shortest(5e-324).size(), 326u);  // the smallest subnormal still fits
}

TEST(Fmt, DebugNumber) {
    const std::pair<double, const char*> cases[] = {
        {3600.0, "3600.0"}, {0.5, "0.5"},     {0.0, "0.0"},   {-0.0, "-0.0"},
        {0.0001, "0.0001"}, {0.00001, "1e-5"}, {2.5e-7, "2.5e-7"}, {1e16, "1e16"},
        {1.5e20, "1.5e20"}, {9999999999999998.0, "9999999999999998.0"},
        {-1.0, "-1.0"},     {nan_value, "NaN"}, {inf, "inf"},  {-inf, "-inf"},
        {-2.5e-7, "-2.5e-7"},
    };
    // Whole numbers keep a ".0", as in 3600.0. Exponent form has no "+" and no padding (1e-5,
    // 1e16), yet 9999999999999998 stays positional.
    for (const auto& [x, expected] : cases) EXPECT_EQ(debug(x), expected) << x;
}

TEST(Error, DisplayIsTheMessageOnly) {
    auto e = velmora::Error::unknown_nuclide("Co60", "no decay data for 'Co60'.");
    EXPECT_EQ(e.kind(), velmora::ErrorKind::UnknownNuclide);
    EXPECT_EQ(e.name(), "Co60");
    std::ostringstream out;
    // Neither the kind nor the nuclide name appears in the streamed text.
    out << e;
    EXPECT_EQ(out.str(), "no decay data for 'Co60'.");
}

}  // namespace
