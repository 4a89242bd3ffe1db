// The renderings of numbers in messages and reports.
#pragma once

#include <string>
#include <string_view>

namespace velmora::fmt {

// `text` without trailing zeros, then without a trailing point, when it
// contains a decimal point; unchanged otherwise. A prefix of `text`.
std::string_view strip_zeros(std::string_view text) noexcept;

// x with `digits` significant digits (1 when 0), as C's printf("%.*g") writes
// it, except that NaN is "nan", infinities "inf"/"-inf" and zeros "0"/"-0".
std::string g(double x, unsigned digits);

// The shortest decimal that reads back as x, positional, never an exponent:
// 1.0 -> "1", 1e-7 -> "0.0000001". NaN -> "NaN", infinities "inf"/"-inf".
std::string shortest(double x);

// The form used to quote an input value in a validation message: shortest
// round-trip digits, positional with at least one decimal (3600.0, 0.5), or
// an exponent form (1e-5, 1.5e20) for magnitudes below 1e-4 or from 1e16 on.
std::string debug(double x);

}  // namespace velmora::fmt
