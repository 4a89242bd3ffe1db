// Reading half-lives from an OpenMC depletion chain document, with expat: a
// parser that checks well-formedness itself (one root element, no text outside
// it, distinct attributes, references that resolve), so that a damaged or
// concatenated file is refused rather than partly read.
#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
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
std::string_view local_name(std::string_view name) noexcept {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A namespace declaration, which is never one of the element's attributes.
bool declares_namespace(std::string_view name) noexcept { return name == "xmlns" || name.starts_with("xmlns:"); }

// A decimal number as the chain files write half-lives: an optional sign,
// then digits with an optional point and exponent, or the words inf,
// infinity or nan in any case. Nothing else (no "nan(...)", no hexadecimal).
std::optional<double> parse_number(std::string_view text) noexcept {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    for (const std::string_view word : {"inf", "infinity", "nan"}) {
        if (text::equal_ignoring_ascii_case(body, word)) {
            const double value = word == "nan" ? std::numeric_limits<double>::quiet_NaN()
                                               : std::numeric_limits<double>::infinity();
            return negative ? -value : value;
        }
    }
    std::size_t i = 0, digits = 0;
    while (i < body.size() && text::is_ascii_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && text::is_ascii_digit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < body.size() && text::is_ascii_digit(body[i])) ++i;
        if (i == start) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;

    double value = 0.0;
    const auto [stop, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone: tell overflow from underflow by the exponent's sign.
        const auto e = body.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc{} || stop != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// What the parser's callbacks gather while it reads the document.
struct Reading {
    XML_Parser parser = nullptr;
    std::string_view source;
    std::vector<std::pair<NuclideId, double>> read;  // half-lives in document order, 0.0 for none
    std::size_t readable = 0;
    std::optional<Error> first_bad_value;  // reported only once the whole document is well-formed
    std::optional<std::size_t> doctype_at;  // where a refused document type declaration starts
    std::optional<Error> failure;           // an allocation that failed in a callback
};

// The value of the first attribute of `atts` (name, value, name, value, ...,
// null) with the local name `wanted`.
const XML_Char* attribute(const XML_Char** atts, std::string_view wanted) noexcept {
    for (; *atts != nullptr; atts += 2) {
        const std::string_view name = atts[0];
        if (!declares_namespace(name) && local_name(name) == wanted) return atts[1];
    }
    return nullptr;
}

void on_element(Reading& r, std::string_view element, const XML_Char** atts) {
    if (local_name(element) != "nuclide") return;
    const XML_Char* raw_name = attribute(atts, "name");
    if (raw_name == nullptr) return;
    const auto id = nuclide::normalise_id(raw_name);
    if (!id) return;  // not a nuclide: skipped
    ++r.readable;
    const XML_Char* raw_half_life = attribute(atts, "half_life");
    if (raw_half_life == nullptr) {
        r.read.emplace_back(*id, 0.0);
        return;
    }
    const std::string_view written = raw_half_life;
    const auto value = parse_number(trim_xml_space(written));
    if (value && positive_finite(*value)) {
        r.read.emplace_back(*id, *value);
    } else if (!r.first_bad_value) {
        std::string message = std::string(r.source) + ": " + id->name() + " has half_life " + text::quoted(written);
        message += value ? ". A half-life must be positive and finite; omit the attribute to mark it stable."
                         : ", which is not a number";
        r.first_bad_value = Error::invalid(std::move(message));
    }
}

void XMLCALL start_element(void* data, const XML_Char* element, const XML_Char** atts) {
    auto& r = *static_cast<Reading*>(data);
    try {
        on_element(r, element, atts);
    } catch (const std::bad_alloc&) {
        r.failure = Error::out_of_memory();
        XML_StopParser(r.parser, XML_FALSE);
    }
}

// Document type declarations are where entities are defined: refused, so
// that no entity is ever expanded.
void XMLCALL start_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& r = *static_cast<Reading*>(data);
    r.doctype_at = static_cast<std::size_t>(XML_GetCurrentByteIndex(r.parser));  // past "<!DOCTYPE name"
    XML_StopParser(r.parser, XML_FALSE);
}

struct ParserDeleter {
    void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};

}  // namespace

Result<DecayDataPtr> DecayData::from_chain_xml_str(std::string_view text, std::string_view source) {
    return reporting_allocation_failure([&]() -> Result<DecayDataPtr> {
        auto base = shared_default();
        if (!base) return base;
        const DecayData& def = **base;

        const auto unreadable = [&](std::string_view what, std::size_t offset) {
            return fail(Error::invalid(std::string(source) + " is not readable as a depletion chain: " +
                                       std::string(what) + " at " + text::describe(text::position(text, offset))));
        };

        // XML never allows a NUL character.
        if (const auto nul = text.find('\0'); nul != std::string_view::npos) return unreadable("NUL character", nul);

        // The text is UTF-8 whatever its declaration says.
        const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
        if (!parser) return fail(Error::out_of_memory());
        Reading reading;
        reading.parser = parser.get();
        reading.source = source;
        XML_SetUserData(parser.get(), &reading);
        XML_SetStartElementHandler(parser.get(), start_element);
        XML_SetStartDoctypeDeclHandler(parser.get(), start_doctype);

        // Fed in pieces, since the parser counts lengths in an int.
        constexpr std::size_t PIECE = std::size_t{1} << 30;
        XML_Status status = XML_STATUS_OK;
        for (std::size_t at = 0; status == XML_STATUS_OK;) {
            const std::size_t size = std::min(PIECE, text.size() - at);
            const bool last = at + size == text.size();
            status = XML_Parse(parser.get(), text.data() + at, static_cast<int>(size), last ? XML_TRUE : XML_FALSE);
            at += size;
            if (last) break;
        }
        if (reading.failure) return fail(*reading.failure);
        if (reading.doctype_at) {
            const std::size_t start = text.rfind("<!", *reading.doctype_at);
            return unreadable("document type declarations are not accepted",
                              start == std::string_view::npos ? *reading.doctype_at : start);
        }
        if (status != XML_STATUS_OK) {
            const XML_Error code = XML_GetErrorCode(parser.get());
            if (code == XML_ERROR_NO_MEMORY) return fail(Error::out_of_memory());
            return unreadable(XML_ErrorString(code), static_cast<std::size_t>(XML_GetCurrentByteIndex(parser.get())));
        }
        if (reading.first_bad_value) return fail(*reading.first_bad_value);
        if (reading.readable == 0)
            return fail(Error::invalid(std::string(source) + " contains no readable nuclide entries"));

        // The later entry of a nuclide decides; the chain's entries replace the default's half-lives.
        auto& read = reading.read;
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
    });
}

}  // namespace velmora
