// Double-double arithmetic: a number held as the unevaluated sum of two
// doubles, hi + lo with |lo| <= ulp(hi) / 2, which carries about 106 bits.
// Private to the library.
//
// The operations are the error-free transformations (two_sum, two_product)
// and the double-word algorithms of Joldes, Muller and Popescu ("Tight and
// rigorous error bounds for basic building blocks of double-word
// arithmetic", ACM TOMS 44, 2017), whose proven relative error bounds, in
// units of u^2 with u = 2^-53 (DD_UNIT2), are given beside each; the bounds
// the solver budgets for are somewhat larger. They hold while no part leaves
// the normal range, which the callers make sure of. They rely on every
// operation being rounded on its own: the library is built with
// -ffp-contract=off, and fused multiply-adds are written out with std::fma.
//
// exp and expm1 reduce the argument by a multiple of ln 2 (held in three
// doubles, so that the reduction is exact to far below the result's
// precision), then halve it HALVINGS times, sum the Taylor series of expm1
// there (its higher terms in plain doubles) and square back up with
// expm1(2y) = expm1(y) (2 + expm1(y)), which keeps expm1's relative
// precision for tiny arguments. Their relative error is below EXP_ERROR for
// arguments in [-EXP_RANGE, EXP_RANGE] (a few u^2 in the tests).
#pragma once

#include <cmath>

// What marks the functions that do most of their work in double-double
// arithmetic: where the compiler and the platform let the program choose at
// load time, each is compiled twice, once for processors with fused
// multiply-add instructions (every x86-64 processor since 2013), on which
// std::fma is one instruction rather than a call into the maths library,
// and once for the others. The results are the same bit for bit: a fused
// multiply-add rounds once either way. The arithmetic below is inlined into
// its callers, so that it is compiled for both.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && !defined(__FMA__)
#define VELMORA_DD_CLONES __attribute__((target_clones("fma", "default")))
#else
#define VELMORA_DD_CLONES
#endif
#if defined(__GNUC__)
#define VELMORA_DD_INLINE [[gnu::always_inline]] inline
#else
#define VELMORA_DD_INLINE inline
#endif

namespace velmora::detail {

struct DoubleDouble {
    double hi = 0.0;
    double lo = 0.0;

    constexpr DoubleDouble() = default;
    constexpr DoubleDouble(double h) : hi(h) {}  // NOLINT: a double is a double-double
    constexpr DoubleDouble(double h, double l) : hi(h), lo(l) {}
};

// u^2, the unit in which the error bounds are counted.
constexpr double DD_UNIT2 = 0x1p-106;

// a + b exactly, for |a| >= |b| (or a zero).
VELMORA_DD_INLINE DoubleDouble fast_two_sum(double a, double b) noexcept {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a + b exactly.
VELMORA_DD_INLINE DoubleDouble two_sum(double a, double b) noexcept {
    const double s = a + b;
    const double a1 = s - b;
    const double b1 = s - a1;
    return {s, (a - a1) + (b - b1)};
}

// a * b exactly (while a * b stays normal).
VELMORA_DD_INLINE DoubleDouble two_product(double a, double b) noexcept {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

VELMORA_DD_INLINE DoubleDouble operator-(DoubleDouble x) noexcept { return {-x.hi, -x.lo}; }

// Within 3 u^2 of x + y.
VELMORA_DD_INLINE DoubleDouble operator+(DoubleDouble x, DoubleDouble y) noexcept {
    const DoubleDouble s = two_sum(x.hi, y.hi);
    const DoubleDouble t = two_sum(x.lo, y.lo);
    const DoubleDouble v = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(v.hi, t.lo + v.lo);
}

VELMORA_DD_INLINE DoubleDouble operator-(DoubleDouble x, DoubleDouble y) noexcept { return x + -y; }

// Within 2 u^2 of x * y.
VELMORA_DD_INLINE DoubleDouble operator*(DoubleDouble x, double y) noexcept {
    const DoubleDouble c = two_product(x.hi, y);
    return fast_two_sum(c.hi, std::fma(x.lo, y, c.lo));
}

// Within 4 u^2 of x * y.
VELMORA_DD_INLINE DoubleDouble operator*(DoubleDouble x, DoubleDouble y) noexcept {
    const DoubleDouble c = two_product(x.hi, y.hi);
    const double low = std::fma(x.lo, y.hi, std::fma(x.hi, y.lo, x.lo * y.lo));
    return fast_two_sum(c.hi, c.lo + low);
}

// Within 3.5 u^2 of x / y.
VELMORA_DD_INLINE DoubleDouble operator/(DoubleDouble x, double y) noexcept {
    const double th = x.hi / y;
    const DoubleDouble p = two_product(th, y);
    const double d = ((x.hi - p.hi) - p.lo) + x.lo;
    return fast_two_sum(th, d / y);
}

// Within 15 u^2 of x / y (and 56 u^3).
VELMORA_DD_INLINE DoubleDouble operator/(DoubleDouble x, DoubleDouble y) noexcept {
    const double th = x.hi / y.hi;
    // r = y * th, within 1.5 u^2.
    const DoubleDouble c = two_product(y.hi, th);
    const DoubleDouble t = fast_two_sum(c.hi, y.lo * th);
    const DoubleDouble r = fast_two_sum(t.hi, t.lo + c.lo);
    const double d = (x.hi - r.hi) + (x.lo - r.lo);
    return fast_two_sum(th, d / y.hi);
}

// The double nearest x.
VELMORA_DD_INLINE double to_double(DoubleDouble x) noexcept { return x.hi + x.lo; }

// The widest argument of exp and expm1 (their results stay well inside the
// normal range, both parts of them), and the bound on their relative error.
constexpr double EXP_RANGE = 600.0;
constexpr double EXP_ERROR = 2048.0 * DD_UNIT2;

namespace dd_exp {

// ln 2 as the sum of three doubles, 159 bits of it.
constexpr double LN2_1 = 0x1.62e42fefa39efp-1;
constexpr double LN2_2 = 0x1.abc9e3b39803fp-56;
constexpr double LN2_3 = 0x1.7b57a079a1934p-111;
constexpr int HALVINGS = 4;
constexpr int TERMS = 15;  // |y| <= ln2 / 2^5: y^15 / 15! < 2^-108 |y|
// The terms past this one are summed in plain doubles: what they add is
// scaled by y^7 / 8! < 2^-54 before it reaches the result.
constexpr int DOUBLE_DOUBLE_TERMS = 8;

// expm1(y) for |y| <= ln 2 / 2 (relative).
VELMORA_DD_INLINE DoubleDouble reduced_expm1(DoubleDouble y) noexcept {
    y.hi = std::ldexp(y.hi, -HALVINGS);
    y.lo = std::ldexp(y.lo, -HALVINGS);
    // y (1 + y/2 (1 + y/3 (1 + ... (1 + y/TERMS)))), innermost first.
    double tail = 1.0 + y.hi / static_cast<double>(TERMS);
    for (int k = TERMS - 1; k > DOUBLE_DOUBLE_TERMS; --k) tail = 1.0 + y.hi * tail / static_cast<double>(k);
    DoubleDouble s = tail;
    for (int k = DOUBLE_DOUBLE_TERMS; k >= 2; --k) s = DoubleDouble(1.0) + y * s / static_cast<double>(k);
    DoubleDouble e = y * s;
    for (int k = 0; k < HALVINGS; ++k) e = e * (DoubleDouble(2.0) + e);
    return e;
}

// x - k ln 2 with k the integer nearest x / ln 2.
VELMORA_DD_INLINE DoubleDouble reduce(DoubleDouble x, double& k) noexcept {
    k = std::nearbyint(x.hi / LN2_1);
    return ((x - two_product(k, LN2_1)) - two_product(k, LN2_2)) - DoubleDouble(k * LN2_3);
}

}  // namespace dd_exp

// exp(x) for |x| <= EXP_RANGE.
VELMORA_DD_INLINE DoubleDouble exp(DoubleDouble x) noexcept {
    double k = 0.0;
    const DoubleDouble r = dd_exp::reduce(x, k);
    const DoubleDouble e = DoubleDouble(1.0) + dd_exp::reduced_expm1(r);
    const int n = static_cast<int>(k);
    return {std::ldexp(e.hi, n), std::ldexp(e.lo, n)};
}

// exp(x) - 1 for |x| <= EXP_RANGE, with its relative precision for tiny x.
VELMORA_DD_INLINE DoubleDouble expm1(DoubleDouble x) noexcept {
    if (std::fabs(x.hi) <= 0.5 * dd_exp::LN2_1) return dd_exp::reduced_expm1(x);
    return exp(x) - DoubleDouble(1.0);
}

}  // namespace velmora::detail
