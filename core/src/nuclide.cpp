/*
 * Reads free-form nuclide names such as "co-60", " Tc 99m " or "Ag108_m1" into a Nuclide of
 * element symbol, mass number and metastable level, and spells them back one canonical way, like
 * "Co60" or "Tc99_m1". Input is first trimmed of white space by decoding UTF-8 at either end, then
 * read strictly left to right: letters, an optional separator, one to three digits, an optional
 * state suffix. Every syntax error goes through generic_failure; an unknown symbol or an
 * impossible mass number get their own messages once the syntax is accepted. normalise and
 * parse_regulatory strip a trailing "+" or "sec" before handing the rest to parse.
 */
#include "velmora/nuclide.hpp"

#include <optional>

namespace velmora::nuclide {

// Indexed by proton number, so ELEMENT_SYMBOLS[26] is "Fe"; slot 0 stands for no element and
// lookups start at 1.
const std::array<std::string_view, 119> ELEMENT_SYMBOLS = {
    "",   "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",
    "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga",
    "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag",
    "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu",
    "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au",
    "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am",
    "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg",
    "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og",
};

namespace {

bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// ASCII only: lower and upper leave every other byte, including UTF-8 bytes, unchanged.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Checks a decoded code point rather than a byte, so a character such as U+00A0, two bytes in
// UTF-8, matches only after decode_front has decoded it.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the UTF-8 character at the front of `text`: its code point and its
// length in bytes. A malformed sequence reads as one byte that is no white space.
std::pair<char32_t, std::size_t> decode_front(std::string_view text) noexcept {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return {b0, 1};
    // The lead byte gives the length: 0xC0 to 0xDF two bytes, 0xE0 to 0xEF three, 0xF0 and above
    // four; a stray continuation byte, 0x80 to 0xBF, gives 0 and is rejected.
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || len > text.size()) return {0xFFFD, 1};
    // 0x7F >> len keeps the payload bits of the lead byte: 5 for two bytes, 4 for three, 3 for
    // four. For C2 A0 this gives 0x02, and the loop makes (0x02 << 6) | 0x20 = 0xA0.
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Each following byte must be a continuation byte, 10xxxxxx; otherwise only the lead byte
        // is consumed.
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (b & 0x3F);
    }
    return {c, len};
}

// Length in bytes of the white-space character at the front, or 0.
std::size_t white_space_front(std::string_view text) noexcept {
    // decode_front reads text[0], so empty text has to stop here.
    if (text.empty()) return 0;
    auto [c, len] = decode_front(text);
    return is_white_space(c) ? len : 0;
}

// Length in bytes of the white-space character at the back, or 0.
std::size_t white_space_back(std::string_view text) noexcept {
    // White space is at most three bytes long in UTF-8.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
        // Steps back from the end until it meets a byte that is not a continuation byte, the start
        // of the last character.
        const auto b = static_cast<unsigned char>(text[text.size() - len]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        auto tail = text.substr(text.size() - len);
        auto [c, n] = decode_front(tail);
        // n == len makes sure the character starting there ends exactly at the end of the text; a
        // lead byte claiming more bytes than remain decodes as one malformed byte and so counts as
        // no white space.
        return (n == len && is_white_space(c)) ? len : 0;
    }
    return 0;
}

// Strips from the front until a character is not white space; each step removes a whole UTF-8
// character.
std::string_view trim_start(std::string_view text) noexcept {
    while (std::size_t n = white_space_front(text)) text.remove_prefix(n);
    return text;
}

// Case-insensitive linear search over the 118 symbols, matching length first; "FE" and "fe" both
// give 26.
std::optional<unsigned> find_element(std::string_view typed) noexcept {
    for (unsigned z = 1; z < ELEMENT_SYMBOLS.size(); ++z) {
        const auto symbol = ELEMENT_SYMBOLS[z];
        if (symbol.size() != typed.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < symbol.size(); ++i) same = same && lower(symbol[i]) == lower(typed[i]);
        if (same) return z;
    }
    return std::nullopt;
}

// Wraps text in single quotes as given, with no escaping, for error messages.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out += text;
    out += '\'';
    return out;
}

// Picks the message for any syntax failure. Input that trims to one or two ASCII letters, such as
// " co ", is taken as a bare element and the hint shows the symbol with fixed case, "Co56";
// anything else gets the plain message. Both quote the untrimmed name.
Error generic_failure(std::string_view name) {
    const auto t = trim(name);
    const bool letters = (t.size() == 1 || t.size() == 2) && is_ascii_letter(t[0]) &&
                         (t.size() == 1 || is_ascii_letter(t[1]));
    if (letters) {
        std::string symbol(1, upper(t[0]));
        if (t.size() == 2) symbol += lower(t[1]);
        return Error::nuclide_name(quoted(name) +
                                   " is an element, not a nuclide. Clearance limits are per nuclide, so give a "
                                   "mass number, for example " +
                                   symbol + "56.");
    }
    return Error::nuclide_name("cannot read " + quoted(name) + " as a nuclide name");
}

}  // namespace

// Counterpart of trim_start working from the back through white_space_back.
std::string_view trim_end(std::string_view text) noexcept {
    while (std::size_t n = white_space_back(text)) text.remove_suffix(n);
    return text;
}

std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

// Symbol then mass number, with "_m" and the level only for a metastable state: Tc, 99, 1 gives
// "Tc99_m1", and level 0 gives "Tc99".
std::string Nuclide::canonical_name() const {
    std::string out(symbol);
    out += std::to_string(mass_number);
    if (metastable_level != 0) {
        out += "_m";
        out += std::to_string(metastable_level);
    }
    return out;
}

Result<Nuclide> parse(std::string_view name) {
    std::string_view t = trim(name);
    if (t.empty()) return fail(generic_failure(name));

    // Element symbol: one or two ASCII letters.
    std::size_t i = 0;
    while (i < t.size() && is_ascii_letter(t[i])) ++i;
    // i == t.size() means letters with nothing after them, like "Co", which generic_failure
    // reports as an element; three or more letters or a leading digit fail too. Past this check t
    // is not empty, so t[0] below exists.
    if (i == 0 || i > 2 || i == t.size()) return fail(generic_failure(name));
    const std::string_view typed = t.substr(0, i);
    t.remove_prefix(i);

    // One optional separator before the mass number.
    if (t[0] == ' ' || t[0] == '-') {
        t.remove_prefix(1);
    } else if (std::size_t n = white_space_front(t)) {
        t.remove_prefix(n);
    }
    if (t.empty()) return fail(generic_failure(name));

    // Mass number: one to three digits.
    std::size_t d = 0;
    while (d < t.size() && is_ascii_digit(t[d])) ++d;
    // At most three digits keeps mass at most 999, so the sum below cannot overflow; the range is
    // checked later against MAX_MASS_NUMBER.
    if (d == 0 || d > 3) return fail(generic_failure(name));
    std::uint32_t mass = 0;
    for (std::size_t k = 0; k < d; ++k) mass = mass * 10 + static_cast<std::uint32_t>(t[k] - '0');
    t.remove_prefix(d);

    // Metastable state: optional separator, m or n, optional level digit.
    std::uint8_t level = 0;
    if (!t.empty()) {
        if (t[0] == ' ' || t[0] == '_') {
            t.remove_prefix(1);
        } else if (std::size_t n = white_space_front(t)) {
            t.remove_prefix(n);
        }
        // A separator with no state letter after it, as in "Co60_", fails.
        if (t.empty()) return fail(generic_failure(name));
        const char letter = lower(t[0]);
        if (letter != 'm' && letter != 'n') return fail(generic_failure(name));
        t.remove_prefix(1);
        if (t.empty()) {
            // A bare letter sets the level: "m" is 1 and "n" is 2, so "Tc99m" is level 1.
            level = letter == 'm' ? 1 : 2;
        } else if (t.size() == 1 && is_ascii_digit(t[0])) {
            // One digit after the letter sets the level by itself, whatever the letter: "Ag108m2"
            // and "Ag108n2" both give 2, "m0" gives the ground state, and "m10" fails.
            level = static_cast<std::uint8_t>(t[0] - '0');
        } else {
            return fail(generic_failure(name));
        }
    }

    // The symbol and the mass range are checked only after the whole syntax is read, so "Xx60"
    // reports the unknown symbol while "Xx60q" gets the generic message.
    const auto z = find_element(typed);
    if (!z) {
        return fail(Error::nuclide_name("unknown element symbol " + quoted(typed) + " in " + quoted(name)));
    }
    if (mass > MAX_MASS_NUMBER) {
        return fail(Error::nuclide_name(quoted(name) + " has mass number " + std::to_string(mass) +
                                        ", above the heaviest known nuclide"));
    }
    // A nuclide needs at least as many nucleons as protons: "U50" fails because uranium has 92
    // protons.
    if (mass < *z) {
        return fail(Error::nuclide_name(quoted(name) + " has mass number " + std::to_string(mass) +
                                        " below its proton number " + std::to_string(*z) +
                                        ", which is not a real nuclide"));
    }
    // The symbol comes from the table, not the typed letters, so "fE56" becomes "Fe", 56.
    return Nuclide{ELEMENT_SYMBOLS[*z], mass, level};
}

Result<std::string> normalise(std::string_view name) {
    std::string_view text = name;
    const std::string_view t = trim_end(name);
    // One trailing "+" and the white space before it are dropped, so "Ra226 +" reads as "Ra226";
    // without a "+" the name goes to parse as given, and parse trims it.
    if (!t.empty() && t.back() == '+') text = trim_end(t.substr(0, t.size() - 1));
    auto parsed = parse(text);
    if (!parsed) return fail(std::move(parsed.error()));
    return parsed->canonical_name();
}

Result<std::pair<std::string, Marker>> parse_regulatory(std::string_view label) {
    const std::string_view t = trim_end(label);
    std::string_view text = label;
    Marker marker = Marker::None;
    // A trailing "+" is tried before "sec", and "sec" matches in any case.
    if (!t.empty() && t.back() == '+') {
        marker = Marker::Plus;
        text = t.substr(0, t.size() - 1);
    } else if (t.size() >= 3 && lower(t[t.size() - 3]) == 's' && lower(t[t.size() - 2]) == 'e' &&
               lower(t[t.size() - 1]) == 'c') {
        marker = Marker::Sec;
        // The cut leaves whatever precedes "sec", so "U238sec" and "U238 sec" both parse as U238
        // with Marker::Sec.
        text = t.substr(0, t.size() - 3);
    }
    auto parsed = parse(text);
    if (!parsed) return fail(std::move(parsed.error()));
    return std::pair{parsed->canonical_name(), marker};
}

std::string_view ground_state(std::string_view canonical) noexcept {
    // Cuts at the first "_m", so "Tc99_m1" gives "Tc99"; a name without one comes back unchanged.
    const auto at = canonical.find("_m");
    return at == std::string_view::npos ? canonical : canonical.substr(0, at);
}

// The proton number of the stored symbol, or 0 when find_element finds none.
unsigned atomic_number(const Nuclide& nuclide) noexcept { return find_element(nuclide.symbol).value_or(0); }

}  // namespace velmora::nuclide
