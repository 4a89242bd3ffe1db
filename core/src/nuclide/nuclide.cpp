/*
 * Maps nuclides to compact NuclideId values and back, and parses typed names into them.
 * Compile-time tables rank every element symbol and every mass-and-state suffix in byte order, so
 * an id packs a symbol rank above a suffix rank and ids sort the way their canonical names do; the
 * NuclideId accessors decode through the same tables. ELEMENT_SYMBOLS is filled from the listed
 * symbols before those tables read it. Each parsing function runs inside
 * reporting_allocation_failure and reads a name into a Nuclide, and Nuclide::id turns that into an
 * id. IdIndex and NuclideMap give lookups over sets of ids.
 */
#include "velmora/nuclide.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "support/text.hpp"

namespace velmora {

namespace nuclide {

// The symbols as core/data/elements.json lists them, H first.
constexpr std::string_view LISTED_SYMBOLS[] = {
#include "element_symbols.inc"
};
// The listed symbols fill slots 1 to 118, and slot 0 is the extra one for no element, hence the +
// 1.
static_assert(std::size(LISTED_SYMBOLS) + 1 == std::tuple_size_v<decltype(ELEMENT_SYMBOLS)>,
              "core/data/elements.json lists every element from hydrogen to oganesson");

// Shifts the list by one so the index equals the proton number: symbols[1] is the first listed,
// hydrogen.
constexpr std::array<std::string_view, 119> ELEMENT_SYMBOLS = [] {
    std::array<std::string_view, 119> symbols{};
    for (std::size_t z = 1; z < symbols.size(); ++z) symbols[z] = LISTED_SYMBOLS[z - 1];
    return symbols;
}();

}  // namespace nuclide

namespace {

using nuclide::ELEMENT_SYMBOLS;
using nuclide::MAX_MASS_NUMBER;

// ---------------------------------------------------------------- identity tables
//
// An identity is (rank of the symbol) << 12 | (rank of the rest of the name),
// the rest being the mass number with its state suffix: "60", "108_m1",
// "238_sec". Both ranks follow byte order. Every rest starts with a digit and
// every symbol with a letter, so comparing (symbol, rest) pairs compares the
// whole names byte by byte: "C14" < "Ca40" because a digit sorts before a
// lower-case letter, and "Co600" < "Co60_m1" because '0' sorts before '_'.

// States of a mass number: 0 the ground state, 1 to 9 the metastable
// levels, and 10 plus a level the whole chain of that state ("U238_sec",
// "Ag108_m1_sec").
constexpr unsigned LEVELS = 10;
// Twenty states per mass number: 0 to 9 as they are, and 10 to 19 the same levels as whole chains.
constexpr unsigned STATES = 2 * LEVELS;
constexpr unsigned WHOLE_CHAIN = LEVELS;
// One code for each mass number from 1 to MAX_MASS_NUMBER and each state; rank_rests visits
// exactly these, filling rest_code.
constexpr unsigned RESTS = MAX_MASS_NUMBER * STATES;
constexpr unsigned REST_BITS = 13;
// A rest rank has to fit the low REST_BITS bits of an id, below the symbol rank.
static_assert(RESTS <= (1u << REST_BITS));

// Holds the rest of a name; the longest is three digits, "_m9" and "_sec", 10 bytes.
struct RestText {
    char bytes[12] = {};
    unsigned size = 0;
};

// Spells the rest for code a * STATES + state. Code 1211 gives mass 60 and state 11, level 1 as a
// whole chain, so "60_m1_sec"; code 1200 gives "60".
constexpr RestText rest_text(unsigned code) {
    const unsigned a = code / STATES;
    const unsigned state = code % STATES;
    const unsigned level = state % LEVELS;
    RestText t;
    char digits[3] = {};
    unsigned n = 0;
    // Digits come out last first and the loop after reverses them; a mass of 0 would print no
    // digits, but no ranked code has one.
    for (unsigned v = a; v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n != 0) t.bytes[t.size++] = digits[--n];
    if (level != 0) {
        t.bytes[t.size++] = '_';
        t.bytes[t.size++] = 'm';
        t.bytes[t.size++] = static_cast<char>('0' + level);
    }
    if (state >= WHOLE_CHAIN) {
        for (char c : {'_', 's', 'e', 'c'}) t.bytes[t.size++] = c;
    }
    return t;
}

// Compares as unsigned bytes, a proper prefix sorting first, so "60" comes before "600".
constexpr bool bytes_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

struct IdentityTables {
    // Codes are a * STATES + state for a rest and the proton number for a symbol.
    std::array<std::uint16_t, (MAX_MASS_NUMBER + 1) * STATES> rest_rank{};
    std::array<std::uint16_t, RESTS> rest_code{};
    // symbol_rank is indexed by proton number and symbol_z is its inverse; rank 0 stays unused, so
    // every built id has a nonzero symbol part.
    std::array<std::uint8_t, 119> symbol_rank{};  // 1 to 118
    std::array<std::uint8_t, 120> symbol_z{};     // by rank
};

// Visits the rests whose mass number starts with the digits of `prefix`, in
// byte order: the number itself, then the longer numbers ('0' to '9' sort
// before '_'), then its states: "_m1", "_m1_sec", ... "_m9_sec", and last
// "_sec" ('m' sorts before 's').
constexpr void rank_rests(IdentityTables& t, unsigned prefix, unsigned& next) {
    // Hands the next rank to one state of prefix and records the inverse mapping.
    auto rank = [&](unsigned state) {
        t.rest_rank[prefix * STATES + state] = static_cast<std::uint16_t>(next);
        t.rest_code[next++] = static_cast<std::uint16_t>(prefix * STATES + state);
    };
    rank(0);
    for (unsigned digit = 0; digit <= 9; ++digit) {
        // Longer numbers are visited only while they stay within MAX_MASS_NUMBER, so each mass is
        // reached once, through the prefixes of its leading digits.
        if (prefix * 10 + digit <= MAX_MASS_NUMBER) rank_rests(t, prefix * 10 + digit, next);
    }
    // Each level comes right before its whole chain, in line with "60_m1" < "60_m1_sec" < "60_m2".
    for (unsigned level = 1; level < LEVELS; ++level) {
        rank(level);
        rank(WHOLE_CHAIN + level);
    }
    rank(WHOLE_CHAIN);
}

constexpr IdentityTables make_identity_tables() {
    IdentityTables t;
    unsigned next = 0;
    // Mass numbers never start with 0, so the walk starts from prefixes 1 to 9; ranks then run
    // from 0 to RESTS - 1.
    for (unsigned digit = 1; digit <= 9; ++digit) rank_rests(t, digit, next);
    std::array<std::uint8_t, 118> zs{};
    for (unsigned z = 1; z <= 118; ++z) zs[z - 1] = static_cast<std::uint8_t>(z);
    // Sorting proton numbers by symbol bytes puts "C" before "Ca", which comes before "Co".
    std::sort(zs.begin(), zs.end(), [](std::uint8_t x, std::uint8_t y) {
        return bytes_less(nuclide::ELEMENT_SYMBOLS[x], nuclide::ELEMENT_SYMBOLS[y]);
    });
    for (unsigned r = 0; r < 118; ++r) {
        // Ranks start at 1, leaving 0 free.
        t.symbol_rank[zs[r]] = static_cast<std::uint8_t>(r + 1);
        t.symbol_z[r + 1] = zs[r];
    }
    return t;
}

// Built once at compile time; every NuclideId method reads it.
constexpr IdentityTables IDS = make_identity_tables();

// The low REST_BITS bits hold the rest rank; mapping it back gives the code a * STATES + state.
unsigned rest_code_of(NuclideId id) noexcept { return IDS.rest_code[id.value() & ((1u << REST_BITS) - 1)]; }

// ---------------------------------------------------------------- element symbols

// Proton numbers by the letters of a symbol, folded to lower case: the first
// letter (0 to 25) times 27 plus the second (1 to 26, or 0 for none).
constexpr std::array<std::uint8_t, 26 * 27> make_element_table() {
    // "Co" lands at 2 * 27 + 15 = 69, 'c' being 2 and 'o' 14 plus 1; one-letter symbols use 0 as
    // the second, so "C" and "Co" never share a slot. Zero entries mark letter pairs that are no
    // symbol.
    std::array<std::uint8_t, 26 * 27> table{};
    for (unsigned z = 1; z < nuclide::ELEMENT_SYMBOLS.size(); ++z) {
        const std::string_view s = nuclide::ELEMENT_SYMBOLS[z];
        const unsigned first = static_cast<unsigned>(text::ascii_lower(s[0]) - 'a');
        const unsigned second = s.size() == 2 ? static_cast<unsigned>(text::ascii_lower(s[1]) - 'a' + 1) : 0;
        table[first * 27 + second] = static_cast<std::uint8_t>(z);
    }
    return table;
}

constexpr std::array<std::uint8_t, 26 * 27> ELEMENT_BY_LETTERS = make_element_table();

// The proton number of one or two typed ASCII letters, any case.
std::optional<unsigned> find_element(std::string_view typed) noexcept {
    // Past the length check the bytes must be ASCII letters, as parse checks and as table symbols
    // are.
    if (typed.empty() || typed.size() > 2) return std::nullopt;
    const unsigned first = static_cast<unsigned>(text::ascii_lower(typed[0]) - 'a');
    const unsigned second = typed.size() == 2 ? static_cast<unsigned>(text::ascii_lower(typed[1]) - 'a' + 1) : 0;
    // "fe" and "FE" both reach 5 * 27 + 5 = 140.
    const unsigned z = ELEMENT_BY_LETTERS[first * 27 + second];
    // A zero entry, as for "Xx", means no element has these letters.
    if (z == 0) return std::nullopt;
    return z;
}

// Bare one or two ASCII letters, like "fe", get a hint to add a mass number, "Fe56"; any other
// syntax failure gets the plain message, quoting the untrimmed name.
Error generic_failure(std::string_view name) {
    const auto t = text::trim(name);
    const bool letters = (t.size() == 1 || t.size() == 2) && text::is_ascii_letter(t[0]) &&
                         (t.size() == 1 || text::is_ascii_letter(t[1]));
    if (letters) {
        std::string symbol(1, text::ascii_upper(t[0]));
        if (t.size() == 2) symbol += text::ascii_lower(t[1]);
        return Error::nuclide_name(text::quoted(name) +
                                   " is an element, not a nuclide. Clearance limits are per nuclide, so give a "
                                   "mass number, for example " +
                                   symbol + "56.");
    }
    return Error::nuclide_name("cannot read " + text::quoted(name) + " as a nuclide name");
}

// `name` without one trailing "+" and the white space before it.
std::string_view without_plus(std::string_view name) noexcept {
    // "Ra226 +" becomes "Ra226"; a name with no trailing "+" is returned untrimmed, since parse
    // trims it.
    const std::string_view t = text::trim_end(name);
    if (!t.empty() && t.back() == '+') return text::trim_end(t.substr(0, t.size() - 1));
    return name;
}

}  // namespace

// ---------------------------------------------------------------- NuclideId

NuclideId NuclideId::of(unsigned z, unsigned a, unsigned level) noexcept {
    // Symbol rank in the high bits, rest rank in the low REST_BITS; level is the state index 0 to
    // 19, so 10 or more gives a whole chain. z must be 1 to 118 and a at most MAX_MASS_NUMBER for
    // the table reads to hold.
    return NuclideId((static_cast<std::uint32_t>(IDS.symbol_rank[z]) << REST_BITS) | IDS.rest_rank[a * STATES + level]);
}

unsigned NuclideId::atomic_number() const noexcept { return IDS.symbol_z[value_ >> REST_BITS]; }
// The rest code is a * STATES + state; dividing gives the mass, and % STATES % LEVELS below gives
// the level: code 1211 is mass 60, level 1.
unsigned NuclideId::mass_number() const noexcept { return rest_code_of(*this) / STATES; }
unsigned NuclideId::metastable_level() const noexcept { return rest_code_of(*this) % STATES % LEVELS; }
// An id of value 0 never counts as a whole chain.
bool NuclideId::is_whole_chain() const noexcept { return value_ != 0 && rest_code_of(*this) % STATES >= WHOLE_CHAIN; }

NuclideId NuclideId::whole_chain() const noexcept {
    // Adds WHOLE_CHAIN to the state, so "Ag108_m1" becomes "Ag108_m1_sec"; plain below undoes it.
    return is_whole_chain() ? *this : of(atomic_number(), mass_number(), WHOLE_CHAIN + metastable_level());
}

NuclideId NuclideId::plain() const noexcept {
    return is_whole_chain() ? of(atomic_number(), mass_number(), metastable_level()) : *this;
}

NuclideId NuclideId::ground_state() const noexcept {
    // Drops both the level and the whole-chain mark, so "Ag108_m1_sec" gives "Ag108".
    return rest_code_of(*this) % STATES == 0 ? *this : of(atomic_number(), mass_number(), 0);
}

// Symbol then rest text, the canonical spelling whose byte order the id order follows.
void NuclideId::append_name(std::string& out) const {
    out += ELEMENT_SYMBOLS[atomic_number()];
    const RestText rest = rest_text(rest_code_of(*this));
    out.append(rest.bytes, rest.size);
}

std::string NuclideId::name() const {
    std::string out;
    // 12 bytes cover the longest name: two letters plus the 10-byte rest.
    out.reserve(12);
    append_name(out);
    return out;
}

// Builds an open-addressing table: the size is a power of two, at least 8 and at least twice the
// count, so 5 ids get 16 slots and at most half are filled. Each slot holds position + 1, leaving
// 0 for empty; collisions probe linearly and wrap around.
std::vector<std::uint32_t> IdIndex::slots_for(std::span<const NuclideId> ids) {
    if (ids.empty()) return {};
    std::size_t size = 8;
    while (size < 2 * ids.size()) size *= 2;
    std::vector<std::uint32_t> slots(size, 0);
    // Masking works as a modulo because the size is a power of two.
    const std::size_t mask = size - 1;
    for (std::size_t position = 0; position < ids.size(); ++position) {
        std::size_t i = hash(ids[position]) & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = static_cast<std::uint32_t>(position + 1);
    }
    return slots;
}

// Binary search, so ids must be sorted ascending, with values[i] belonging to ids[i]; an absent id
// gives nullptr.
const double* NuclideMap::find(NuclideId id) const noexcept {
    const auto at = std::ranges::lower_bound(ids, id);
    if (at == ids.end() || *at != id) return nullptr;
    return &values[static_cast<std::size_t>(at - ids.begin())];
}

// Maps match when their ids match in order and their values match pairwise, two NaNs counting as
// equal; +0 and -0 still match.
bool operator==(const NuclideMap& a, const NuclideMap& b) noexcept {
    if (a.ids != b.ids) return false;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const double x = a.values[i], y = b.values[i];
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    }
    return true;
}

// ---------------------------------------------------------------- names

namespace nuclide {

std::string Nuclide::canonical_name() const { return id().name(); }

// atomic_number(*this) looks the symbol up again; parse stores a table symbol, so it is found.
NuclideId Nuclide::id() const noexcept {
    return NuclideId::of(atomic_number(*this), mass_number, metastable_level);
}

// Accepts one or two letters, an optional space, hyphen or white-space character, one to three
// digits, then optionally a separator, "m" or "n" and a level digit: "co-60", "Tc99m", "Ag 108
// m2". Syntax is read in full before the symbol and mass range are checked, so "Xx60" reports the
// unknown symbol.
Result<Nuclide> parse(std::string_view name) {
    return reporting_allocation_failure([&]() -> Result<Nuclide> {
        std::string_view t = text::trim(name);
        if (t.empty()) return fail(generic_failure(name));

        // Element symbol: one or two ASCII letters.
        std::size_t i = 0;
        while (i < t.size() && text::is_ascii_letter(t[i])) ++i;
        // Letters with nothing after them, like "Co", end here and get the element hint; since i <
        // t.size() past this check, t[0] below exists.
        if (i == 0 || i > 2 || i == t.size()) return fail(generic_failure(name));
        const std::string_view typed = t.substr(0, i);
        t.remove_prefix(i);

        // One optional separator before the mass number.
        if (t[0] == ' ' || t[0] == '-') {
            t.remove_prefix(1);
        } else if (const std::size_t n = text::white_space_front(t)) {
            t.remove_prefix(n);
        }
        if (t.empty()) return fail(generic_failure(name));

        // Mass number: one to three digits.
        std::size_t d = 0;
        while (d < t.size() && text::is_ascii_digit(t[d])) ++d;
        // At most three digits keeps mass at most 999, so the sum cannot overflow before the range
        // check.
        if (d == 0 || d > 3) return fail(generic_failure(name));
        std::uint32_t mass = 0;
        for (std::size_t k = 0; k < d; ++k) mass = mass * 10 + static_cast<std::uint32_t>(t[k] - '0');
        t.remove_prefix(d);

        // Metastable state: optional separator, m or n, optional level digit.
        std::uint8_t level = 0;
        if (!t.empty()) {
            if (t[0] == ' ' || t[0] == '_') {
                t.remove_prefix(1);
            } else if (const std::size_t n = text::white_space_front(t)) {
                t.remove_prefix(n);
            }
            // A separator with no state letter after it, as in "Co60_", fails.
            if (t.empty()) return fail(generic_failure(name));
            const char letter = text::ascii_lower(t[0]);
            if (letter != 'm' && letter != 'n') return fail(generic_failure(name));
            t.remove_prefix(1);
            if (t.empty()) {
                // "m" alone is level 1 and "n" alone level 2; a following digit sets the level
                // itself, so "m0" is the ground state and "m10" fails.
                level = letter == 'm' ? 1 : 2;
            } else if (t.size() == 1 && text::is_ascii_digit(t[0])) {
                level = static_cast<std::uint8_t>(t[0] - '0');
            } else {
                return fail(generic_failure(name));
            }
        }

        const auto z = find_element(typed);
        if (!z) {
            return fail(Error::nuclide_name("unknown element symbol " + text::quoted(typed) + " in " + text::quoted(name)));
        }
        if (mass > MAX_MASS_NUMBER) {
            return fail(Error::nuclide_name(text::quoted(name) + " has mass number " + std::to_string(mass) +
                                            ", above the heaviest known nuclide"));
        }
        // Fewer nucleons than protons fails: "U50" against uranium's 92.
        if (mass < *z) {
            return fail(Error::nuclide_name(text::quoted(name) + " has mass number " + std::to_string(mass) +
                                            " below its proton number " + std::to_string(*z) +
                                            ", which is not a real nuclide"));
        }
        // The table symbol replaces the typed case, so "fE56" gives "Fe".
        return Nuclide{ELEMENT_SYMBOLS[*z], mass, level};
    });
}

Result<std::string> normalise(std::string_view name) {
    return reporting_allocation_failure([&]() -> Result<std::string> {
        // A trailing "+" is dropped first, so "Ra226+" normalises to "Ra226".
        auto parsed = parse(without_plus(name));
        if (!parsed) return fail(std::move(parsed.error()));
        return parsed->canonical_name();
    });
}

// Like normalise but returns the id; a "+" mark is dropped, not kept.
Result<NuclideId> normalise_id(std::string_view name) {
    return reporting_allocation_failure([&]() -> Result<NuclideId> {
        auto parsed = parse(without_plus(name));
        if (!parsed) return fail(std::move(parsed.error()));
        return parsed->id();
    });
}

Result<NuclideId> limit_key(std::string_view key) {
    return reporting_allocation_failure([&]() -> Result<NuclideId> {
        // Only a lower-case "_sec" right at the end marks a whole chain: "U238_sec" parses "U238"
        // and takes its whole chain, and "Ag108_m1_sec" keeps level 1. Other keys go through
        // normalise_id, which also drops a trailing "+".
        if (key.size() >= 4 && key.ends_with("_sec")) {
            auto base = normalise_id(key.substr(0, key.size() - 4));
            if (!base) return base;
            return base->whole_chain();
        }
        return normalise_id(key);
    });
}

Result<std::pair<std::string, Marker>> parse_regulatory(std::string_view label) {
    return reporting_allocation_failure([&]() -> Result<std::pair<std::string, Marker>> {
        const std::string_view t = text::trim_end(label);
        std::string_view name = label;
        Marker marker = Marker::None;
        // A trailing "+" is tried before "sec", and "sec" matches in any case.
        if (!t.empty() && t.back() == '+') {
            marker = Marker::Plus;
            name = t.substr(0, t.size() - 1);
        } else if (t.size() >= 3 && text::equal_ignoring_ascii_case(t.substr(t.size() - 3), "sec")) {
            marker = Marker::Sec;
            // The cut leaves whatever precedes "sec", so "U238sec" and "U238 sec" both parse as
            // U238 with Marker::Sec.
            name = t.substr(0, t.size() - 3);
        }
        auto parsed = parse(name);
        if (!parsed) return fail(std::move(parsed.error()));
        return std::pair{parsed->canonical_name(), marker};
    });
}

std::string_view ground_state(std::string_view canonical) noexcept {
    // Cuts at the first "_m": "Ag108_m1_sec" gives "Ag108", while "U238_sec" has no "_m" and comes
    // back whole.
    const auto at = canonical.find("_m");
    return at == std::string_view::npos ? canonical : canonical.substr(0, at);
}

// 0 when the symbol is not found.
unsigned atomic_number(const Nuclide& nuclide) noexcept { return find_element(nuclide.symbol).value_or(0); }

}  // namespace nuclide

}  // namespace velmora
