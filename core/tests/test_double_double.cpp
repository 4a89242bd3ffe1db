/*
 * Checks double-double arithmetic and the exponential routines against reference values stored as
 * pairs of hex doubles. relative_error subtracts the hi and lo parts separately, and every bound
 * is a multiple of DD_UNIT2. The arithmetic test covers the sum, the difference through negation,
 * the product and the quotient, then mixed double-double and double operations, then the exactness
 * of two_product and two_sum. The exponential test runs exp and expm1 over a table, with a
 * tolerance that a static_assert keeps below EXP_ERROR.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/double_double.hpp"

namespace {

using velmora::detail::DD_UNIT2;
using velmora::detail::DoubleDouble;

// |got - expected| / |expected|, the difference taken part by part so that
// it is itself exact to far below what is compared.
double relative_error(DoubleDouble got, DoubleDouble expected) {
    // Subtracting hi from hi and lo from lo keeps the comparison sensitive to the lo part. If both
    // hi parts are equal and the lo parts differ by 2^-110, the difference is exactly 2^-110
    // instead of being lost next to hi.
    const double difference = (got.hi - expected.hi) + (got.lo - expected.lo);
    // Only expected.hi is used as the scale; the lo part is too small to change the ratio at the
    // accuracy compared.
    return std::fabs(difference) / std::fabs(expected.hi);
}

// Labels a failing case with both parts, each printed by std::to_string.
std::string shown(DoubleDouble x) { return std::to_string(x.hi) + " (" + std::to_string(x.lo) + ")"; }

// x, y, and x + y, x * y, x / y, each rounded to a double-double from the
// exact rational result (Python's fractions.Fraction):
//     x = split(Fraction(xh) + Fraction(xl)); ... split(fx + fy), split(fx * fy), split(fx / fy)
// where split(v) = (float(v), float(v - Fraction(float(v)))).
struct Operands {
    // Each operand is split into hi and lo parts, followed by the expected hi and lo of the sum,
    // the product and the quotient.
    double xh, xl, yh, yl, sum_h, sum_l, product_h, product_l, quotient_h, quotient_l;
};
// Each row is read in the field order of Operands. The hex literals give exact binary values, so
// decimal rounding does not disturb the references.
constexpr Operands OPERANDS[] = {
    {0x1.5555555555555p-2, -0x1.041235b0fc920p-59, 0x1.8000000000000p+1, 0x1.6f3dd592121e8p-56, 0x1.aaaaaaaaaaaabp+1, -0x1.56288e2481ae8p-53, 0x1.0000000000000p+0, -0x1.f38e712381abap-55, 0x1.c71c71c71c71cp-4, -0x1.87015ffbf57cep-60},
    {0x1.999999999999ap-4, 0x1.5b83684fff29ap-58, -0x1.6666666666666p-1, 0x1.89f3d57840d1cp-59, -0x1.3333333333333p-1, 0x1.440faa6183f25p-55, -0x1.1eb851eb851ecp-4, 0x1.34eb16227eb51p-58, -0x1.2492492492493p-3, -0x1.47aacf5f34706p-58},
    {0x1.79ca10c924223p-67, 0x1.7b2e424285c35p-127, 0x1.bf08eb0000000p+34, 0x1.38833342fe6adp-22, 0x1.bf08eb0000000p+34, 0x1.38833342fe76ap-22, 0x1.49da7e361ce4cp-32, -0x1.bf22f772aac74p-87, 0x1.b0b0ffe8fae2ap-102, -0x1.cf430234cc0e1p-156},
    {0x1.6dc186ef9f45cp+333, -0x1.cd5974faa8026p+278, -0x1.dbda02b9753f1p-297, -0x1.6aabf32e16074p-356, 0x1.6dc186ef9f45cp+333, -0x1.cd5974faa8026p+278, -0x1.53eec80800000p+37, 0x1.678c0f3d39dcbp-17, -0x1.898a76725d337p+629, 0x1.c90e21017b517p+575},
    {0x1.0000000000000p+0, 0x1.09fff39d2c67cp-56, -0x1.fffffffffe000p-1, -0x1.2c022117d35e0p-55, 0x1.fffd63f762db1p-41, -0x1.2a20000000000p-95, -0x1.fffffffffe000p-1, -0x1.b1021ae6690cep-55, -0x1.0000000001000p+0, 0x1.4e044d927dfa4p-56},
    {-0x1.fde9f10a8d361p+78, 0x1.9dec93bd629e0p+24, 0x1.00df5ff8957afp-79, -0x1.9401ae3af02b1p-135, -0x1.fde9f10a8d361p+78, 0x1.9dec93bd629e0p+24, -0x1.ffa6defc7a398p-1, 0x1.0b77041660fb7p-56, -0x1.fc2e860118ba3p+157, 0x1.550244f6956afp+103},
    {0x1.6abc9d51207e7p-58, -0x1.28f52bbd63a8bp-112, -0x1.6a4b4718e426dp-58, -0x1.c0bac020a566bp-113, 0x1.c558e0f15e5f7p-68, -0x1.4a2f36d970200p-122, -0x1.00acb03a31a74p-115, -0x1.088ca20cddc3ap-169, -0x1.005015b08a7adp+0, 0x1.e33daad5cc3c8p-56},
    {0x1.edd2f1a9fbe77p+6, 0x1.7e19279ed47b2p-49, 0x1.0624dd2f1a9fcp-10, -0x1.e05f8f912fdbdp-65, 0x1.edd3f7ced9169p+6, -0x1.3208b8c0bb161p-49, 0x1.f9acffa7eb6bfp-4, 0x1.a5a799f12f9e2p-58, 0x1.e240000000001p+16, -0x1.686a799a6bcd3p-38},
};

TEST(DoubleDouble, ArithmeticWithinItsProvenBounds) {
    for (const Operands& c : OPERANDS) {
        const DoubleDouble x{c.xh, c.xl}, y{c.yh, c.yl};
        const std::string what = shown(x) + ", " + shown(y);
        // The bounds widen with the operation: 3 for the sum, 4 for the product and 15 for the
        // quotient.
        EXPECT_LE(relative_error(x + y, {c.sum_h, c.sum_l}), 3.0 * DD_UNIT2) << "sum of " << what;
        // x minus the negated y must reproduce the sum, so subtraction and negation share the
        // sum's reference and bound.
        EXPECT_LE(relative_error(x - -y, {c.sum_h, c.sum_l}), 3.0 * DD_UNIT2) << "difference of " << what;
        EXPECT_LE(relative_error(x * y, {c.product_h, c.product_l}), 4.0 * DD_UNIT2) << "product of " << what;
        EXPECT_LE(relative_error(x / y, {c.quotient_h, c.quotient_l}), 15.0 * DD_UNIT2) << "quotient of " << what;
    }
    // A double-double times or over a double.
    const DoubleDouble third = DoubleDouble(1.0) / 3.0;
    // The error of the division and the error of the multiplication add up, hence 6 units. The 1.0
    // becomes a double-double with a zero lo part.
    EXPECT_LE(relative_error(third * 3.0, 1.0), 6.0 * DD_UNIT2);
    // The repeating binary digits of one third continue into the lo part, 54 bits further down,
    // which is why lo repeats hi's mantissa.
    EXPECT_LE(relative_error(third, {0x1.5555555555555p-2, 0x1.5555555555555p-56}), 4.0 * DD_UNIT2);
    // The error-free transformations are exact.
    const DoubleDouble p = velmora::detail::two_product(0x1.0000001p0, 0x1.0000001p0);
    // Here 0x1.0000001p0 is 1 + 2^-28, whose square is 1 + 2^-27 + 2^-56. The hi part keeps 1 +
    // 2^-27, and the 2^-56 that a double product would round away is kept exactly in lo.
    EXPECT_EQ(p.hi, 0x1.0000002p0);
    EXPECT_EQ(p.lo, 0x1p-56);
    // 2^-70 is far below half an ulp of 1.0, so hi stays 1.0 and lo holds 2^-70 in full.
    const DoubleDouble s = velmora::detail::two_sum(1.0, 0x1p-70);
    EXPECT_EQ(s.hi, 1.0);
    EXPECT_EQ(s.lo, 0x1p-70);
}

// x (a double-double), exp(x) and expm1(x), rounded to double-doubles from
// 80-digit values of Python's decimal module (Decimal.exp, and for
// |x| < 1 expm1 summed as its series, so that a tiny x keeps its digits).
// The arguments include exact products of decay constants and times, as the
// solver forms them, and arguments within a few units of a multiple of
// ln 2 / 2, where the argument reduction turns.
struct Exponential {
    // The argument's hi and lo parts, then the expected exp and expm1, each as a hi and lo pair.
    double xh, xl, exp_h, exp_l, expm1_h, expm1_l;
};
// Rows are read in the field order of Exponential. A zero lo part means the argument is exactly
// one double.
constexpr Exponential EXPONENTIALS[] = {
    {-0x1.2c00000000000p+9, 0x0.0p+0, 0x1.4dd4d0d12c071p-866, 0x1.2167a13398003p-921, -0x1.0000000000000p+0, 0x0.0p+0},
    {-0x1.7480000000000p+8, 0x0.0p+0, 0x1.82f9a62295194p-538, 0x1.1926699ef4452p-592, -0x1.0000000000000p+0, 0x0.0p+0},
    {-0x1.4000000000000p+5, 0x0.0p+0, 0x1.39792499b1a24p-58, 0x1.4aa50a41ade9fp-113, -0x1.0000000000000p+0, 0x1.39792499b1a24p-58},
    {-0x1.14ccccccccccdp+4, 0x0.0p+0, 0x1.0772c096d61b7p-25, 0x1.94f345bad96edp-82, -0x1.fffffef88d3f7p-1, 0x1.b586dc329e68bp-55},
    {-0x1.0000000000000p+0, 0x0.0p+0, 0x1.78b56362cef38p-2, -0x1.ca8a4270fadf5p-57, -0x1.43a54e4e98864p-1, -0x1.ca8a4270fadf5p-57},
    {-0x1.0000000000000p-1, 0x0.0p+0, 0x1.368b2fc6f960ap-1, -0x1.85314b9559e64p-61, -0x1.92e9a0720d3ecp-2, -0x1.85314b9559e64p-61},
    {-0x1.62e42fefa39efp-2, 0x0.0p+0, 0x1.6a09e667f3bcdp-1, -0x1.7233c057e4796p-55, -0x1.2bec333018867p-2, 0x1.1b987f50370d5p-56},
    {-0x1.3333333333333p-2, 0x0.0p+0, 0x1.7b4c869c37c05p-1, -0x1.0a730392f0d98p-59, -0x1.0966f2c7907f6p-2, -0x1.0a730392f0d98p-59},
    {-0x1.0624dd2f1a9fcp-10, 0x0.0p+0, 0x1.ff7cfe56f1a9ep-1, -0x1.1719f90b09522p-55, -0x1.0603521cac48cp-10, 0x1.cc0de9ed5bcbap-64},
    {-0x1.12e0be826d695p-30, 0x0.0p+0, 0x1.fffffff768fa1p-1, -0x1.003e3b2b92095p-55, -0x1.12e0be801f1d9p-30, -0x1.7241290ac00f7p-84},
    {-0x1.1b578c96db19bp-66, 0x0.0p+0, 0x1.0000000000000p+0, -0x1.1b578c96db19bp-66, -0x1.1b578c96db19bp-66, 0x1.399aaec664291p-133},
    {-0x1.87e92154ef7acp-665, 0x0.0p+0, 0x1.0000000000000p+0, 0x0.0p+0, -0x1.87e92154ef7acp-665, -0x1.30a7b9d243d3fp-932},
    {0x1.2c00000000000p+9, 0x0.0p+0, 0x1.88a122d234b39p+865, 0x1.2e21a5ab69fdfp+811, 0x1.88a122d234b39p+865, 0x1.2e21a5ab69fdfp+811},
    {0x1.0000000000000p-2, 0x0.0p+0, 0x1.48b5e3c3e8186p+0, 0x1.9d9ef0eda6eabp-54, 0x1.22d78f0fa061ap-2, -0x1.89843c4964554p-56},
    {0x1.8000000000000p+1, 0x0.0p+0, 0x1.415e5bf6fb106p+4, -0x1.a568407591768p-53, 0x1.315e5bf6fb106p+4, -0x1.a568407591768p-53},
    {-0x1.aa701286e46dfp-30, 0x1.2458600000000p-85, 0x1.fffffff2ac7f7p-1, -0x1.02af7720a2a6ep-55, -0x1.aa70128157bb9p-30, -0x1.454dbc4298b88p-88},
    {-0x1.729d33b387ebap-14, 0x1.00cc800000000p-68, 0x1.fff46b37eacfap-1, 0x1.782962c2b6497p-55, -0x1.729902a60b43fp-14, 0x1.2c5856c92e51cp-68},
    {-0x1.7141205bc01a3p-2, -0x0.0p+0, 0x1.64fefaf974b0fp-1, 0x1.afd51133053c2p-57, -0x1.36020a0d169e2p-2, 0x1.afd51133053c2p-57},
    {-0x1.116cff26feaabp+7, 0x1.feb0000000000p-47, 0x1.b309e9866790fp-198, -0x1.bf246fae56cc9p-258, -0x1.0000000000000p+0, 0x1.b309e9866790fp-198},
    {-0x1.0a450f88ea4a3p+7, -0x1.e6c15fe005ce4p-47, 0x1.e6b995461a7f3p-193, 0x1.18c72f7f6fe93p-247, -0x1.0000000000000p+0, 0x1.e6b995461a7f3p-193},
    {-0x1.59df0d413122cp+5, 0x1.bb586f0c00000p-49, 0x1.8b41f510dbb0bp-63, 0x1.46712d876d5bcp-119, -0x1.0000000000000p+0, 0x1.8b41f510dbb0bp-63},
    {-0x1.75bdb349288b4p+8, -0x1.69767e0ed198ep-53, 0x1.bf7b9631c5fdap-540, 0x1.da485155df9ecp-594, -0x1.0000000000000p+0, 0x0.0p+0},
    {-0x1.dd1dbb4ec8945p+8, -0x1.a63349a53d6fep-52, 0x1.967198be43cc0p-689, 0x1.dfd3783ae34c2p-743, -0x1.0000000000000p+0, 0x0.0p+0},
    {-0x1.bbf06bcbe7023p+8, -0x1.76f9235b00745p-52, 0x1.71f3e881c553dp-641, 0x1.51b60c98e5605p-695, -0x1.0000000000000p+0, 0x0.0p+0},
    {-0x1.16733fc06af07p+4, 0x1.3250eca8849f1p-60, 0x1.db432fa56ab5cp-26, 0x1.03a58dc5952bep-80, -0x1.ffffff125e683p-1, 0x1.5aad7103a58dcp-56},
    {-0x1.1b01cbbdd6e7cp+9, -0x1.5149685fc5881p-53, 0x1.552ca504f8960p-817, -0x1.c77909b2aa674p-871, -0x1.0000000000000p+0, 0x0.0p+0},
    {-0x1.0e45286361c5dp+9, 0x1.a227d06b68d2bp-52, 0x1.1f0ec53d45adcp-780, 0x1.f87ac492659cfp-834, -0x1.0000000000000p+0, 0x0.0p+0},
};

TEST(DoubleDouble, ExpAndExpm1AgainstHighPrecisionValues) {
    // Well within EXP_ERROR, which the solver budgets for.
    constexpr double TOLERANCE = 8.0 * DD_UNIT2;
    // The build fails if the tolerance ever reaches EXP_ERROR, so the test never accepts more
    // error than the solver allows for.
    static_assert(TOLERANCE < velmora::detail::EXP_ERROR);
    for (const Exponential& c : EXPONENTIALS) {
        const DoubleDouble x{c.xh, c.xl};
        // expm1 is checked separately because for a tiny x its value is close to x, and computing
        // exp(x) - 1 instead would cancel nearly all its digits.
        EXPECT_LE(relative_error(velmora::detail::exp(x), {c.exp_h, c.exp_l}), TOLERANCE) << "exp " << shown(x);
        EXPECT_LE(relative_error(velmora::detail::expm1(x), {c.expm1_h, c.expm1_l}), TOLERANCE)
            << "expm1 " << shown(x);
    }
}

}  // namespace
