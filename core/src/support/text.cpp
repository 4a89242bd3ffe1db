/*
 * UTF-8 helpers for reading documents and writing messages. They decode and encode single
 * characters, find the first invalid byte, trim Unicode white space from either end, escape
 * control characters, and turn a byte offset into a line and column. Decoding is lenient and
 * returns U+FFFD for a bad sequence, while first_invalid_utf8 applies the full UTF-8 byte ranges.
 */
#include "support/text.hpp"

namespace velmora::text {

// text must not be empty, since its first byte is read at once. A bad lead byte, a cut-off
// sequence or a bad continuation byte gives U+FFFD with length 1, so callers move on by one byte.
std::pair<char32_t, std::size_t> decode_front(std::string_view text) noexcept {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || len > text.size()) return {0xFFFD, 1};
    // 0x7F >> len keeps the lead byte's payload bits: for 0xC3 0xA9 that is 0x03, then (0x03 << 6)
    // | 0x29 = U+00E9.
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (b & 0x3F);
    }
    return {c, len};
}

// Returns text.size() when every sequence is valid. The second-byte bounds rule out overlong forms
// (E0, F0), surrogates (ED) and code points above U+10FFFF (F4), and C0, C1 and F5 or higher never
// lead.
std::size_t first_invalid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        for (std::size_t k = 1; k < len; ++k) {
            // A sequence cut off by the end of text is reported at its lead byte.
            if (i + k >= text.size()) return i;
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return i;
        }
        i += len;
    }
    return i;
}

// The value picks the form: below 0x80 one byte, below 0x800 two (U+00E9 gives C3 A9), below
// 0x10000 three, else four.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// These are the code points Unicode gives the White_Space property.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::size_t white_space_front(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto [c, len] = decode_front(text);
    return is_white_space(c) ? len : 0;
}

namespace {

// Length in bytes of the white-space character at the back, or 0.
std::size_t white_space_back(std::string_view text) noexcept {
    // White space is at most three bytes long in UTF-8.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
        // Continuation bytes are skipped until a lead byte is found, and the decoded length must
        // reach exactly the end of text. For example, U+3000 (E3 80 80) is found at len 3.
        const auto b = static_cast<unsigned char>(text[text.size() - len]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const auto [c, n] = decode_front(text.substr(text.size() - len));
        return (n == len && is_white_space(c)) ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_start(std::string_view text) noexcept {
    while (const std::size_t n = white_space_front(text)) text.remove_prefix(n);
    return text;
}

std::string_view trim_end(std::string_view text) noexcept {
    while (const std::size_t n = white_space_back(text)) text.remove_suffix(n);
    return text;
}

std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

// C0 controls, DEL and the C1 controls (UTF-8 C2 80 to C2 9F) become \x and two hex digits of the
// code point, so a newline becomes \x0a and U+0085 becomes \x85.
std::string escaped(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        unsigned control = 0x100;  // none
        if (b < 0x20 || b == 0x7F) {
            control = b;
        } else if (b == 0xC2 && i + 1 < text.size()) {  // U+0080 to U+009F, as UTF-8 writes them
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                control = next;
                // Both bytes of the C1 character are consumed.
                ++i;
            }
        }
        if (control < 0x100) {
            out += "\\x";
            out += HEX[control >> 4];
            out += HEX[control & 0xF];
        } else {
            out += text[i];  // anything else as given, bytes that are not UTF-8 included
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out += escaped(text);
    out += '\'';
    return out;
}

// An offset past the end counts the whole document. A line ends at \n, at \r\n (counted once, at
// the \n) or at a lone \r. Columns count characters, not bytes, so after "a\r\nb" the line has
// moved on once and the column is 2.
Position position(std::string_view document, std::size_t offset) noexcept {
    if (offset > document.size()) offset = document.size();
    Position where;
    for (std::size_t i = 0; i < offset; ++i) {
        const char c = document[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= document.size() || document[i + 1] != '\n'))) {
            ++where.line;
            where.column = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++where.column;
        }
    }
    return where;
}

std::string describe(Position where) {
    return "line " + std::to_string(where.line) + " column " + std::to_string(where.column);
}

}  // namespace velmora::text
