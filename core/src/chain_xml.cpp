// Reading half-lives from an OpenMC depletion chain document.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "text.hpp"
#include "velmora/decay.hpp"

namespace velmora {

namespace {

bool positive_finite(double x) noexcept { return std::isfinite(x) && x > 0.0; }

bool is_xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_xml_space(std::string_view text) noexcept {
    while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
    return text;
}

// The part of a qualified XML name after its prefix: "chain:nuclide" -> "nuclide".
std::string_view local_name(const char* qualified) noexcept {
    const std::string_view name(qualified);
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A document that a chain cannot be read from: why, and where.
struct Unreadable {
    std::string what;
    std::size_t offset;
};

bool xml_char(std::uint32_t c) noexcept {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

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
            value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
        }
        if (i == first || i >= text.size() || text[i] != ';') {
            ref.error = "malformed character reference";
            return ref;
        }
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
    for (auto at = raw.find('&'); at != std::string_view::npos; at = raw.find('&', at + 1)) {
        const Reference ref = read_reference(raw.substr(at));
        if (ref.error) {
            std::string what = ref.error;
            if (ref.length != 0) what += " " + text::quoted(raw.substr(at, ref.length));
            return Unreadable{std::move(what), at};
        }
    }
    return std::nullopt;
}

// The value of an attribute as XML reads it: references resolved, each line
// break and tab a space. `raw` has passed check_references.
std::string_view attribute_value(std::string_view raw, std::string& scratch) {
    if (raw.find_first_of("&\t\n\r") == std::string_view::npos) return raw;
    scratch.clear();
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '&') {
            const Reference ref = read_reference(raw.substr(i));
            text::append_utf8(scratch, ref.code_point);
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
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0.0;
    const char* const end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (stop != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone: tell overflow from underflow by the exponent's sign.
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

const char* first_attribute(const pugi::xml_node& element, std::string_view local) noexcept {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
        if (local_name(a.name()) == local) return a.value();
    return nullptr;
}

// Visits every node of the document in document order, without recursion.
template <class Visit>
auto walk(const pugi::xml_document& doc, Visit visit) -> decltype(visit(pugi::xml_node{})) {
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

Result<DecayDataPtr> DecayData::from_chain_xml_str(std::string_view text, std::string_view source) {
    auto base = shared_default();
    if (!base) return base;
    const DecayData& def = **base;
    // Half-lives in document order by nuclide, 0.0 for an entry without one.
    std::vector<std::pair<NuclideId, double>> read;

    const auto unreadable = [&](std::string_view what, std::optional<std::size_t> offset) {
        std::string message = std::string(source) + " is not readable as a depletion chain: " + std::string(what);
        if (offset) message += " at " + text::describe(text::position(text, *offset));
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
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(buffer.data(), buffer.size(), pugi::parse_minimal | pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed) return unreadable(parsed.description(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0)));

    const auto offset_of = [&](const char* p) -> std::optional<std::size_t> {
        if (p < buffer.data() || p >= buffer.data() + buffer.size()) return std::nullopt;
        return static_cast<std::size_t>(p - buffer.data());
    };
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
                std::size_t at = offset_of(node.value()).value_or(std::string_view::npos);
                if (at != std::string_view::npos) at = text.rfind("<!", at);
                return Unreadable{"document type declarations are not accepted", at};
            }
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

    std::size_t readable = 0;
    std::string scratch;
    const auto failure = walk(doc, [&](const pugi::xml_node& node) -> std::optional<Error> {
        if (node.type() != pugi::node_element || local_name(node.name()) != "nuclide") return std::nullopt;
        const char* raw_name = first_attribute(node, "name");
        if (!raw_name) return std::nullopt;
        auto id = nuclide::normalise_id(attribute_value(raw_name, scratch));
        if (!id) return std::nullopt;
        const std::string name = id->name();
        ++readable;
        const char* raw_half_life = first_attribute(node, "half_life");
        if (!raw_half_life) {
            read.emplace_back(*id, 0.0);
            return std::nullopt;
        }
        const std::string_view written = attribute_value(raw_half_life, scratch);
        const auto value = parse_number(trim_xml_space(written));
        if (!value)
            return Error::invalid(std::string(source) + ": " + name + " has half_life " + text::quoted(written) +
                                  ", which is not a number");
        if (!positive_finite(*value))
            return Error::invalid(std::string(source) + ": " + name + " has half_life " + text::quoted(written) +
                                  ". A half-life must be positive and finite; omit the attribute to mark it stable.");
        read.emplace_back(*id, *value);
        return std::nullopt;
    });
    if (failure) return fail(*failure);
    if (readable == 0) return fail(Error::invalid(std::string(source) + " contains no readable nuclide entries"));

    // The later entry of a nuclide decides; the chain's entries replace the default's half-lives.
    std::ranges::stable_sort(read, {}, &std::pair<NuclideId, double>::first);
    std::vector<Row> rows = def.rows();
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (i + 1 < read.size() && read[i + 1].first == read[i].first) continue;
        const auto [id, half_life] = read[i];
        const auto at = std::ranges::lower_bound(rows, id, {}, &Row::id);
        if (at != rows.end() && at->id == id) {
            at->half_life = half_life;
        } else if (half_life > 0.0) {
            rows.insert(at, Row{id, half_life, 0.0});
        }
    }
    return std::make_shared<const DecayData>(std::move(rows), def.alpha_fractions_);
}

}  // namespace velmora
