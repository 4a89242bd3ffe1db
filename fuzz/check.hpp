// What every fuzz target checks besides "no crash": a property that fails
// stops the run with a message, and libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "velmora/error.hpp"

namespace velmora::fuzz {

[[noreturn]] inline void fault(std::string_view what) {
    std::fprintf(stderr, "\n==fuzz== property violated: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

#define VELMORA_CHECK(condition, what)                                                            \
    do {                                                                                          \
        if (!(condition)) ::velmora::fuzz::fault(std::string(#condition) + ": " + std::string(what)); \
    } while (false)

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Written here rather than taken from the library,
// so that the library's own reading of UTF-8 is checked against it.
inline bool valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t len;
        std::uint32_t c;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        const std::uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// An error as the library must return it: one of the expected kinds, a
// message that says something, and valid UTF-8 wherever the input was.
inline void check_error(const Error& error, std::initializer_list<ErrorKind> kinds, bool input_utf8) {
    bool expected = false;
    for (const ErrorKind kind : kinds) expected = expected || error.kind() == kind;
    VELMORA_CHECK(expected, "unexpected error kind " + std::to_string(static_cast<int>(error.kind())) + ": " +
                                error.message());
    VELMORA_CHECK(!error.message().empty(), "an error without a message");
    if (input_utf8) VELMORA_CHECK(valid_utf8(error.message()), "a message that is not UTF-8: " + error.message());
}

// Runs `body`; an exception leaving the library is a fault, since every
// failure is to be returned as a value.
template <class Body>
void no_throw(Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        fault(std::string("an exception escaped the library: ") + e.what());
    } catch (...) {
        fault("an exception of unknown type escaped the library");
    }
}

}  // namespace velmora::fuzz
