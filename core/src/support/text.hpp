// Text helpers shared by the library's sources: UTF-8, quoting, ASCII letter
// case and positions in a document. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::text {

// ---------------------------------------------------------------- ASCII

constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// ---------------------------------------------------------------- UTF-8

// The code point at the front of `text` and its length in bytes. A malformed
// sequence reads as U+FFFD one byte long. `text` must not be empty.
std::pair<char32_t, std::size_t> decode_front(std::string_view text) noexcept;

// The offset of the first byte that is not part of valid UTF-8, or the length.
std::size_t first_invalid_utf8(std::string_view text) noexcept;

void append_utf8(std::string& out, char32_t c);

// Unicode White_Space, the characters a nuclide name may be padded with.
bool is_white_space(char32_t c) noexcept;

// `text` without Unicode White_Space at either end.
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;
// The length in bytes of the white-space character at the front, or 0.
std::size_t white_space_front(std::string_view text) noexcept;

// ---------------------------------------------------------------- quoting

// `text` with every control character (C0, DEL and C1) written as \xHH, so
// that a message quoting an input never carries a raw control character to
// a terminal or a log.
std::string escaped(std::string_view text);

// 'text', as messages quote an input, control characters escaped.
std::string quoted(std::string_view text);

// ---------------------------------------------------------------- positions

// Where a byte offset lies in a document, both counted from 1: a line ends
// at "\n", "\r\n" or a lone "\r", and the column counts characters, not bytes.
struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};
Position position(std::string_view document, std::size_t offset) noexcept;
// "line L column C".
std::string describe(Position where);

}  // namespace velmora::text
