/*
 * Loads and serves nuclide decay data: half-lives, atomic masses and alpha fractions. The default
 * tables are parsed once from JSON documents compiled into the library and then shared.
 * from_tables, with_overrides and from_chain_xml_str each build a new DecayData by copying tables
 * and changing half-lives or masses, and they pass the alpha-fraction table along without copying
 * it. The chain reader parses XML in place with minimal processing. One walk refuses document type
 * declarations and bad references, and a second walk reads each nuclide element's name and
 * half_life. The lookups take canonical names; the mass lookup, and the stability check in the
 * half-life lookup, fall back from an excited state to its ground state.
 */
#include "velmora/decay.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <pugixml.hpp>
#include <simdjson.h>

#include "embedded.hpp"
#include "velmora/fmt.hpp"
#include "velmora/nuclide.hpp"

namespace velmora {

namespace {

// These names fetch the embedded documents and also label them in error messages.
constexpr std::string_view HALF_LIFE_DOCUMENT = "half_life.json";
constexpr std::string_view ATOMIC_MASS_DOCUMENT = "atomic_mass.json";
constexpr std::string_view ALPHA_FRACTION_DOCUMENT = "alpha_fraction.json";

// NaN, both infinities, zero and negatives all give false.
bool positive_finite(double x) noexcept { return std::isfinite(x) && x > 0.0; }

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// ---------------------------------------------------------------------------
// Embedded tables

Error not_a_table(std::string_view document, std::string_view why) {
    // The embedded tables are not user input, so a bad one is reported as an internal error.
    return Error::internal("embedded " + std::string(document) + " is not a valid table: " + std::string(why));
}

// Reads the `values` object of one table document; every other member is
// skipped, whatever it holds.
Result<NameTable> load_values(simdjson::dom::parser& parser, std::string_view document, std::string_view text) {
    // simdjson needs padded input, so the text is copied into a padded string.
    const simdjson::padded_string padded(text);
    simdjson::dom::element root;
    // The parser is shared across the three documents in build_default. Each table is copied out
    // before the next parse reuses the parser.
    if (const auto error = parser.parse(padded).get(root)) return fail(not_a_table(document, simdjson::error_message(error)));
    simdjson::dom::object members;
    if (root.get_object().get(members)) return fail(not_a_table(document, "the document is not a JSON object"));
    simdjson::dom::element values_member;
    if (members.at_key("values").get(values_member)) return fail(not_a_table(document, "it has no member \"values\""));
    simdjson::dom::object values;
    if (values_member.get_object().get(values)) return fail(not_a_table(document, "its \"values\" member is not an object"));

    NameTable table;
    table.reserve(values.size());
    for (const auto [key, value] : values) {
        double number = 0.0;
        if (value.get_double().get(number))
            return fail(not_a_table(document, "the value of \"" + std::string(key) + "\" is not a number"));
        // If a key repeats, the last one read wins.
        table.insert_or_assign(std::string(key), number);
    }
    return table;
}

// Parses the documents in a fixed order and returns the first failure. The alpha table is held by
// shared_ptr so that every DecayData derived from this one can share it.
Result<DecayDataPtr> build_default(std::string_view half_life_json, std::string_view atomic_mass_json,
                                   std::string_view alpha_fraction_json) {
    simdjson::dom::parser parser;
    auto half_lives = load_values(parser, HALF_LIFE_DOCUMENT, half_life_json);
    if (!half_lives) return fail(std::move(half_lives.error()));
    auto masses = load_values(parser, ATOMIC_MASS_DOCUMENT, atomic_mass_json);
    if (!masses) return fail(std::move(masses.error()));
    auto alphas = load_values(parser, ALPHA_FRACTION_DOCUMENT, alpha_fraction_json);
    if (!alphas) return fail(std::move(alphas.error()));
    auto shared_alphas = std::make_shared<const NameTable>(std::move(*alphas));
    return std::make_shared<const DecayData>(std::move(*half_lives), std::move(*masses), std::move(shared_alphas));
}

Result<DecayDataPtr> build_embedded() {
    // Every document must be compiled in; a missing one fails under its own name.
    const std::string_view names[] = {HALF_LIFE_DOCUMENT, ATOMIC_MASS_DOCUMENT, ALPHA_FRACTION_DOCUMENT};
    std::string_view texts[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const auto text = embedded::document(names[i]);
        if (!text) return fail(not_a_table(names[i], "it is not compiled into the library"));
        texts[i] = *text;
    }
    return build_default(texts[0], texts[1], texts[2]);
}

// ---------------------------------------------------------------------------
// User tables

Result<NameTable> canonical_table(const NamedValues& table, std::string_view label) {
    // Two spellings that normalise to the same name leave the value read last. Each value must
    // pass positive_finite; for example, a half-life of 0 is refused with the label in the
    // message.
    NameTable out;
    out.reserve(table.size());
    for (const auto& [spelling, value] : table) {
        auto name = nuclide::normalise(spelling);
        if (!name) return fail(std::move(name.error()));
        if (!positive_finite(value))
            return fail(Error::invalid(std::string(label) + " for " + *name + " is " + fmt::debug(value) +
                                       ", but it must be positive and finite"));
        out.insert_or_assign(std::move(*name), value);
    }
    return out;
}

// The error for a name that parses as a nuclide but is in none of the tables consulted.
Error unknown(std::string_view what, std::string_view name) {
    return Error::unknown_nuclide(
        std::string(name),
        "no " + std::string(what) + " for '" + std::string(name) +
            "'. It parses as a nuclide but is not in the vendored tables, so it is neither known-stable nor "
            "known-radioactive. Check the spelling, or supply it through the decay_data argument.");
}

template <class Table>
const double* find(const Table& table, std::string_view name) noexcept {
    // The pointer refers into the table and is valid only as long as the table is.
    const auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Depletion chain documents

bool is_xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Trims only space, tab, LF and CR, the whitespace XML defines.
std::string_view trim_xml_space(std::string_view text) noexcept {
    while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
    return text;
}

// The part of a qualified XML name after its prefix: "chain:nuclide" -> "nuclide".
std::string_view local_name(const char* qualified) noexcept {
    const std::string_view name(qualified);
    const auto colon = name.rfind(':');
    // rfind cuts at the last colon; a name with no colon is returned whole.
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// "line L column C" of a byte offset, columns counted in characters.
std::string position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            column = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(column);
}

// A document that a chain cannot be read from: why, and where.
struct Unreadable {
    std::string what;
    std::size_t offset;
};

// The character ranges of XML 1.0's Char production.
bool xml_char(std::uint32_t c) noexcept {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// A loose name test: ASCII letters, digits and _-.: plus any byte of 0x80 or more.
bool name_char(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
           u == '.' || u == ':' || u >= 0x80;
}

// The reference starting at text[0] == '&': the character it stands for
// (as a code point) and its length, or why it is not acceptable.
struct Reference {
    std::uint32_t code_point = 0;
    std::size_t length = 0;
    const char* error = nullptr;
};

// Handles &#ddd;, &#xhh; (only a lowercase x) and the five predefined entities. Example: "&#x41;"
// reads 4 and 1, finds ';' at 5, and gives 'A' with length 6. Length stays 0 when the end of the
// reference is not found.
Reference read_reference(std::string_view text) noexcept {
    Reference ref;
    if (text.size() > 1 && text[1] == '#') {
        const bool hex = text.size() > 2 && (text[2] == 'x');
        const std::size_t first = hex ? 3 : 2;
        std::size_t i = first;
        std::uint32_t value = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else break;
            // Clamping at 0x110000 rules out overflow and makes too-large values fail xml_char.
            value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
        }
        // This covers no digits, running off the end, or a character other than ';' after the
        // digits, as in "&#12a;".
        if (i == first || i >= text.size() || text[i] != ';') {
            ref.error = "malformed character reference";
            return ref;
        }
        // The length is set before the character check so the error can quote the whole reference.
        ref.length = i + 1;
        if (!xml_char(value)) {
            ref.error = "character reference to a character XML does not allow";
            return ref;
        }
        ref.code_point = value;
        return ref;
    }
    std::size_t i = 1;
    while (i < text.size() && name_char(text[i])) ++i;
    // For example, "& x" or "&amp" with no ';' fail here with length 0.
    if (i == 1 || i >= text.size() || text[i] != ';') {
        ref.error = "'&' that does not begin a reference";
        return ref;
    }
    ref.length = i + 1;
    const std::string_view name = text.substr(1, i - 1);
    if (name == "lt") ref.code_point = '<';
    else if (name == "gt") ref.code_point = '>';
    else if (name == "amp") ref.code_point = '&';
    else if (name == "apos") ref.code_point = '\'';
    else if (name == "quot") ref.code_point = '"';
    else ref.error = "undefined entity reference";
    return ref;
}

// Checks every reference of raw text; offsets are relative to `raw`.
std::optional<Unreadable> check_references(std::string_view raw) {
    // Reports the first bad reference, offset at its '&', and quotes it only when its length is
    // known.
    for (auto at = raw.find('&'); at != std::string_view::npos; at = raw.find('&', at + 1)) {
        const Reference ref = read_reference(raw.substr(at));
        if (ref.error) {
            std::string what = ref.error;
            if (ref.length != 0) what += " " + quoted(raw.substr(at, ref.length));
            return Unreadable{std::move(what), at};
        }
    }
    return std::nullopt;
}

// The standard 1 to 4 byte UTF-8 encoding. For example, 0xE9 becomes C3 A9. The input has passed
// xml_char, so it is at most 0x10FFFF and no surrogate.
void append_utf8(std::string& out, std::uint32_t c) {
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

// The value of an attribute as XML reads it: references resolved, each line
// break and tab a space. `raw` has passed check_references.
std::string_view attribute_value(std::string_view raw, std::string& scratch) {
    // With nothing to replace, `raw` itself is returned. Otherwise the result lives in `scratch`,
    // so the next call with the same scratch invalidates it.
    if (raw.find_first_of("&\t\n\r") == std::string_view::npos) return raw;
    scratch.clear();
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '&') {
            // `raw` has passed check_references, so each reference is valid here.
            const Reference ref = read_reference(raw.substr(i));
            append_utf8(scratch, ref.code_point);
            i += ref.length;
        } else if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            scratch.push_back(' ');
            i += 2;
        } else {
            scratch.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
            ++i;
        }
    }
    return scratch;
}

// A decimal floating-point number, as C's strtod reads one: optional sign,
// digits with an optional point and exponent, or inf, infinity, nan in any
// case. Out-of-range magnitudes become infinity or zero.
std::optional<double> parse_number(std::string_view text) noexcept {
    // from_chars takes no leading '+', so the sign is read here, and a second sign is refused.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0.0;
    const char* const end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // The whole text must be used; trailing characters fail.
    if (stop != end) return std::nullopt;
    // Examples: "1e400" becomes HUGE_VAL and "1e-400" becomes 0.
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone: tell overflow from underflow by the exponent's sign.
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    // The sign is applied last, so "-1e400" gives negative infinity.
    return negative ? -value : value;
}

// Matches the local name whatever its prefix and returns the raw value, with references
// unresolved.
const char* first_attribute(const pugi::xml_node& element, std::string_view local) noexcept {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
        if (local_name(a.name()) == local) return a.value();
    return nullptr;
}

// Visits every node of the document in document order, without recursion.
template <class Visit>
auto walk(const pugi::xml_document& doc, Visit visit) -> decltype(visit(pugi::xml_node{})) {
    // A pre-order walk in which the first truthy result of `visit` stops it and is returned.
    // Climbing past the last child reaches the document node, which has neither sibling nor
    // parent, and that ends the loop.
    pugi::xml_node node = doc.first_child();
    while (node) {
        if (auto stop = visit(node)) return stop;
        if (pugi::xml_node child = node.first_child()) {
            node = child;
            continue;
        }
        while (node && !node.next_sibling()) node = node.parent();
        if (node) node = node.next_sibling();
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// DecayData

DecayData::DecayData(NameTable half_lives, NameTable atomic_masses, std::shared_ptr<const NameTable> alpha_fractions)
    : half_lives_(std::move(half_lives)),
      atomic_masses_(std::move(atomic_masses)),
      alpha_fractions_(std::move(alpha_fractions)) {}

// A function-local static is initialised once, safely across threads. A failed load is kept as
// well and returned on every later call.
Result<DecayDataPtr> DecayData::shared_default() {
    static const Result<DecayDataPtr> slot = build_embedded();
    return slot;
}

// With both tables null, the shared default itself is returned. A table that is given replaces the
// default's table wholly rather than merging with it. The alpha fractions stay shared.
Result<DecayDataPtr> DecayData::from_tables(const NamedValues* half_lives, const NamedValues* atomic_masses) {
    auto base = shared_default();
    if (!base || (half_lives == nullptr && atomic_masses == nullptr)) return base;
    const DecayData& def = **base;

    NameTable hl;
    if (half_lives) {
        auto table = canonical_table(*half_lives, "half-life");
        if (!table) return fail(std::move(table.error()));
        hl = std::move(*table);
    } else {
        hl = def.half_lives_;
    }
    NameTable masses;
    if (atomic_masses) {
        auto table = canonical_table(*atomic_masses, "atomic mass");
        if (!table) return fail(std::move(table.error()));
        masses = std::move(*table);
    } else {
        masses = def.atomic_masses_;
    }
    return std::make_shared<const DecayData>(std::move(hl), std::move(masses), def.alpha_fractions_);
}

// Starts from this object's half-lives. An empty value removes the entry, and a value adds or
// replaces it. The masses and the shared alpha fractions are carried over.
Result<DecayDataPtr> DecayData::with_overrides(const NamedOptionalValues& overrides) const {
    NameTable hl = half_lives_;
    for (const auto& [spelling, value] : overrides) {
        auto name = nuclide::normalise(spelling);
        if (!name) return fail(std::move(name.error()));
        if (!value) {
            hl.erase(*name);
        } else if (!positive_finite(*value)) {
            return fail(Error::invalid("half-life for " + *name + " is " + fmt::debug(*value) +
                                       ", but it must be positive and finite. Pass None to mark it stable."));
        } else {
            hl.insert_or_assign(std::move(*name), *value);
        }
    }
    return std::make_shared<const DecayData>(std::move(hl), atomic_masses_, alpha_fractions_);
}

// The half-lives start from the default tables, whatever DecayData the caller holds, and the
// masses are the default's.
Result<DecayDataPtr> DecayData::from_chain_xml_str(std::string_view text, std::string_view source) {
    auto base = shared_default();
    if (!base) return base;
    const DecayData& def = **base;

    // An offset becomes a line and column in the original `text`.
    const auto unreadable = [&](std::string_view what, std::optional<std::size_t> offset) {
        std::string message = std::string(source) + " is not readable as a depletion chain: " + std::string(what);
        if (offset) message += " at " + position(text, *offset);
        return fail(Error::invalid(std::move(message)));
    };

    // XML never allows a NUL character, and the parser would take one for the end of the text.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return unreadable("NUL character", nul);

    // Parsed in place without escape or line-end conversion, so the buffer
    // keeps the bytes of `text` where they were: a value's address gives its
    // offset in the text. References are checked and resolved here instead,
    // so that an undefined entity is refused rather than passed through.
    std::string buffer(text);
    // parse_doctype keeps a document type declaration as a node so the walk below can refuse it.
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(buffer.data(), buffer.size(), pugi::parse_minimal | pugi::parse_doctype, pugi::encoding_utf8);
    // The parser's offset is clamped at 0 before it is converted.
    if (!parsed) return unreadable(parsed.description(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0)));

    // Pointers outside the buffer give no offset; the parser's values for an empty value can lie
    // there.
    const auto offset_of = [&](const char* p) -> std::optional<std::size_t> {
        if (p < buffer.data() || p >= buffer.data() + buffer.size()) return std::nullopt;
        return static_cast<std::size_t>(p - buffer.data());
    };
    // Moves a reference's offset from its value to the whole text; an unknown position becomes
    // npos.
    const auto check = [&](const char* value) -> std::optional<Unreadable> {
        auto bad = check_references(value);
        if (bad) {
            const auto at = offset_of(value);
            bad->offset = at ? *at + bad->offset : std::string_view::npos;
        }
        return bad;
    };

    // Well-formedness first: a document type declaration (which is where
    // entity definitions live) or a bad reference anywhere refuses it whole.
    const auto problem = walk(doc, [&](const pugi::xml_node& node) -> std::optional<Unreadable> {
        switch (node.type()) {
            case pugi::node_doctype: {
                // The node's value starts inside the declaration, so rfind moves back to its "<!"
                // to report where it begins.
                std::size_t at = offset_of(node.value()).value_or(std::string_view::npos);
                if (at != std::string_view::npos) at = text.rfind("<!", at);
                return Unreadable{"document type declarations are not accepted", at};
            }
            // Text content is checked too, although only attributes are read, so a bad reference
            // anywhere refuses the document.
            case pugi::node_pcdata: return check(node.value());
            case pugi::node_element:
                for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
                    if (auto bad = check(a.value())) return bad;
                return std::nullopt;
            default: return std::nullopt;
        }
    });
    if (problem)
        return unreadable(problem->what, problem->offset == std::string_view::npos
                                             ? std::nullopt
                                             : std::optional<std::size_t>(problem->offset));

    // Entries apply in document order, so a later entry for the same nuclide overrides an earlier
    // one. `readable` counts only nuclide elements whose name normalises.
    NameTable hl = def.half_lives_;
    std::size_t readable = 0;
    std::string scratch;
    const auto failure = walk(doc, [&](const pugi::xml_node& node) -> std::optional<Error> {
        // Elements without a name, or whose name does not normalise, are skipped silently and not
        // counted.
        if (node.type() != pugi::node_element || local_name(node.name()) != "nuclide") return std::nullopt;
        const char* raw_name = first_attribute(node, "name");
        if (!raw_name) return std::nullopt;
        auto name = nuclide::normalise(attribute_value(raw_name, scratch));
        if (!name) return std::nullopt;
        ++readable;
        const char* raw_half_life = first_attribute(node, "half_life");
        // A missing half_life marks the nuclide stable by removing it. Lookups then need a mass
        // for it.
        if (!raw_half_life) {
            hl.erase(*name);
            return std::nullopt;
        }
        const std::string_view written = attribute_value(raw_half_life, scratch);
        // Example: " 3.2e5 " trims to "3.2e5" and reads 320000.
        const auto value = parse_number(trim_xml_space(written));
        if (!value)
            return Error::invalid(std::string(source) + ": " + *name + " has half_life " + quoted(written) +
                                  ", which is not a number");
        // Text that reads as a number but gives 0, a negative, infinity or NaN is refused here.
        if (!positive_finite(*value))
            return Error::invalid(std::string(source) + ": " + *name + " has half_life " + quoted(written) +
                                  ". A half-life must be positive and finite; omit the attribute to mark it stable.");
        hl.insert_or_assign(std::move(*name), *value);
        return std::nullopt;
    });
    if (failure) return fail(*failure);
    // A well-formed document with no readable nuclide entries still fails.
    if (readable == 0) return fail(Error::invalid(std::string(source) + " contains no readable nuclide entries"));
    return std::make_shared<const DecayData>(std::move(hl), def.atomic_masses_, def.alpha_fractions_);
}

// A half-life of its own gives that value. With none, a mass for the name, or for its ground state
// when the name is an excited state, means stable (nullopt). So an excited state with no half-life
// counts as stable when its ground state has a mass. Anything else is unknown.
Result<std::optional<double>> DecayData::half_life_canonical(std::string_view name) const {
    if (const double* hl = find(half_lives_, name)) return *hl;
    if (find(atomic_masses_, name)) return std::nullopt;
    const std::string_view ground = nuclide::ground_state(name);
    if (ground.size() != name.size() && find(atomic_masses_, ground)) return std::nullopt;
    return fail(unknown("decay data", name));
}

Result<double> DecayData::decay_constant_canonical(std::string_view name) const {
    auto hl = half_life_canonical(name);
    if (!hl) return fail(std::move(hl.error()));
    // Example: a half-life of 2 gives LN2 / 2, about 0.347. A stable nuclide gives 0.
    return *hl ? LN2 / **hl : 0.0;
}

// An excited state with no mass of its own takes its ground state's mass.
Result<double> DecayData::atomic_mass_canonical(std::string_view name) const {
    if (const double* mass = find(atomic_masses_, name)) return *mass;
    const std::string_view ground = nuclide::ground_state(name);
    if (ground.size() != name.size())
        if (const double* mass = find(atomic_masses_, ground)) return *mass;
    return fail(unknown("atomic mass", name));
}

// A nuclide missing from the table has an alpha fraction of 0, with no error.
double DecayData::alpha_fraction_canonical(std::string_view name) const noexcept {
    const double* fraction = find(*alpha_fractions_, name);
    return fraction ? *fraction : 0.0;
}

// Fails only when the name does not normalise. It is true for a half-life or mass of the name's
// own, or a ground-state mass for an excited state.
Result<bool> DecayData::knows(std::string_view name) const {
    auto canonical = nuclide::normalise(name);
    if (!canonical) return fail(std::move(canonical.error()));
    if (find(atomic_masses_, *canonical) || find(half_lives_, *canonical)) return true;
    const std::string_view ground = nuclide::ground_state(*canonical);
    return ground.size() != canonical->size() && find(atomic_masses_, ground) != nullptr;
}

Result<double> DecayData::alpha_fraction(std::string_view name) const {
    auto canonical = nuclide::normalise(name);
    if (!canonical) return fail(std::move(canonical.error()));
    return alpha_fraction_canonical(*canonical);
}

// Normalises the spelling and reads the shared default tables.
Result<std::optional<double>> half_life(std::string_view name) {
    auto canonical = nuclide::normalise(name);
    if (!canonical) return fail(std::move(canonical.error()));
    auto data = DecayData::shared_default();
    if (!data) return fail(std::move(data.error()));
    return (*data)->half_life_canonical(*canonical);
}

Result<double> atomic_mass(std::string_view name) {
    auto canonical = nuclide::normalise(name);
    if (!canonical) return fail(std::move(canonical.error()));
    auto data = DecayData::shared_default();
    if (!data) return fail(std::move(data.error()));
    return (*data)->atomic_mass_canonical(*canonical);
}

namespace detail {

// Builds a new DecayData from JSON texts the caller supplies, with no caching.
Result<DecayDataPtr> load_default(std::string_view half_life_json, std::string_view atomic_mass_json,
                                  std::string_view alpha_fraction_json) {
    return build_default(half_life_json, atomic_mass_json, alpha_fraction_json);
}

}  // namespace detail

}  // namespace velmora
