#include "velmora/fmt.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace velmora::fmt {

namespace {

// Writes x with to_chars into a string of at most `capacity` characters.
template <class... Format>
std::string chars(double x, std::size_t capacity, Format... format) {
    std::string out(capacity, '\0');
    auto [end, ec] = std::to_chars(out.data(), out.data() + out.size(), x, format...);
    out.resize(ec == std::errc{} ? static_cast<std::size_t>(end - out.data()) : 0);
    return out;
}

// Exponent written with a sign and at least two digits, as printf does.
void append_exponent(std::string& out, int exponent) {
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    std::string digits = std::to_string(std::abs(exponent));
    if (digits.size() < 2) out.push_back('0');
    out += digits;
}

}  // namespace

std::string_view strip_zeros(std::string_view text) noexcept {
    if (text.find('.') == std::string_view::npos) return text;
    while (!text.empty() && text.back() == '0') text.remove_suffix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

std::string g(double x, unsigned digits) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0.0) return std::signbit(x) ? "-0" : "0";
    const int p = digits == 0 ? 1 : static_cast<int>(digits);

    // Scientific form first: its exponent (after rounding) picks the layout.
    std::string sci = chars(x, static_cast<std::size_t>(p) + 32, std::chars_format::scientific, p - 1);
    const auto e = sci.find('e');
    const int exponent = std::atoi(sci.c_str() + e + 1);
    const std::string_view mantissa(sci.data(), e);

    if (exponent < -4 || exponent >= p) {
        std::string out(strip_zeros(mantissa));
        append_exponent(out, exponent);
        return out;
    }
    std::string fixed = chars(x, 2 * static_cast<std::size_t>(p) + 32, std::chars_format::fixed, p - 1 - exponent);
    return std::string(strip_zeros(fixed));
}

std::string shortest(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // Fixed notation without a precision is the shortest round-trip digits.
    return chars(x, 400, std::chars_format::fixed);
}

std::string debug(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    const double magnitude = std::fabs(x);
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        // Shortest scientific, with the exponent written plainly: 2.5e-7, 1e16.
        std::string sci = chars(x, 64, std::chars_format::scientific);
        const auto e = sci.find('e');
        const int exponent = std::atoi(sci.c_str() + e + 1);
        sci.resize(e + 1);
        return sci + std::to_string(exponent);
    }
    std::string out = chars(x, 400, std::chars_format::fixed);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace velmora::fmt
