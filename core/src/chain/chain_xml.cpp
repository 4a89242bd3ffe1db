// Reading OpenMC depletion chain documents with expat: the half-lives for
// DecayData, and the half-lives with the decay branches for DecayChain. The
// parser checks well-formedness itself (one root element, no text outside it,
// distinct attributes, references that resolve), so that a damaged or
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
#include <vector>

#include "support/numbers.hpp"
#include "support/text.hpp"
#include "velmora/chain.hpp"
#include "velmora/decay.hpp"
#include "velmora/fmt.hpp"

namespace velmora {

namespace {


// How far a radioactive nuclide's branching ratios may sum from one, as files round them.
constexpr double RATIO_SUM_TOLERANCE = 1e-6;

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

// A decimal number as the chain files write half-lives and ratios: an optional sign,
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

// The value of the first attribute of `atts` (name, value, name, value, ...,
// null) with the local name `wanted`.
const XML_Char* attribute(const XML_Char** atts, std::string_view wanted) noexcept {
    for (; *atts != nullptr; atts += 2) {
        const std::string_view name = atts[0];
        if (!declares_namespace(name) && local_name(name) == wanted) return atts[1];
    }
    return nullptr;
}

// What the parser's callbacks gather while it reads the document; each
// reading of a chain fills in what it looks for.
class Reading {
public:
    virtual ~Reading() = default;

    XML_Parser parser = nullptr;
    std::string_view source;
    std::size_t readable = 0;               // <nuclide> elements with a nuclide's name
    std::optional<Error> first_bad_value;   // reported only once the whole document is well-formed
    std::optional<std::size_t> doctype_at;  // where a refused document type declaration starts
    std::optional<Error> failure;           // an allocation that failed in a callback

    virtual void start(std::string_view element, const XML_Char** atts) = 0;
    virtual void end(std::string_view) {}

protected:
    void bad_value(std::string message) {
        if (!first_bad_value) first_bad_value = Error::invalid(std::string(source) + ": " + std::move(message));
    }

    // The identity named by a <nuclide> element, counted as readable, or
    // nothing for an element that is not one or does not name a nuclide.
    std::optional<NuclideId> nuclide_of(std::string_view element, const XML_Char** atts) {
        if (local_name(element) != "nuclide") return std::nullopt;
        const XML_Char* raw_name = attribute(atts, "name");
        if (raw_name == nullptr) return std::nullopt;
        const auto id = nuclide::normalise_id(raw_name);
        if (!id) return std::nullopt;  // not a nuclide: skipped
        ++readable;
        return *id;
    }

    // The element's half_life: 0.0 when it has none (the nuclide is stable),
    // nothing (and the first bad value noted) when it is not a positive
    // finite number.
    std::optional<double> half_life_of(NuclideId id, const XML_Char** atts) {
        const XML_Char* raw = attribute(atts, "half_life");
        if (raw == nullptr) return 0.0;
        const std::string_view written = raw;
        const auto value = parse_number(trim_xml_space(written));
        if (value && numbers::positive_normal(*value)) return *value;
        std::string message = id.name() + " has half_life " + text::quoted(written);
        message += value ? ". A half-life must be positive and finite" + std::string(numbers::subnormal_note(*value)) +
                               "; omit the attribute to mark it stable."
                         : ", which is not a number";
        bad_value(std::move(message));
        return std::nullopt;
    }
};

// The half-lives, for DecayData.
class HalfLifeReading final : public Reading {
public:
    std::vector<std::pair<NuclideId, double>> read;  // in document order, 0.0 for none

    void start(std::string_view element, const XML_Char** atts) override {
        const auto id = nuclide_of(element, atts);
        if (!id) return;
        if (const auto half_life = half_life_of(*id, atts)) read.emplace_back(*id, *half_life);
    }
};

// The half-lives and decay branches, for DecayChain. The <decay> children of
// a <nuclide> with a half-life are its branches: each has a branching_ratio
// (finite, not negative) that counts towards the nuclide's sum of one, and is
// kept when it leads to another nuclide. Spontaneous fission, a decay with no
// target, a decay to the nuclide itself and a branch of ratio zero produce
// nothing the chain tracks, and are dropped.
class ChainReading final : public Reading {
public:
    struct Read {
        DecayChain::Entry entry;  // half-life 0.0 for a stable nuclide
        double ratio_sum = 0.0;   // of every branch, dropped ones included
        std::size_t decays = 0;
    };
    std::vector<Read> read;  // in document order

    void start(std::string_view element, const XML_Char** atts) override {
        ++depth_;
        if (!open_.empty() && open_.back().depth + 1 == depth_ && local_name(element) == "decay") {
            if (open_.back().at) decay(read[*open_.back().at], atts);
            return;
        }
        const auto id = nuclide_of(element, atts);
        if (!id) return;
        const auto half_life = half_life_of(*id, atts);
        std::optional<std::size_t> at;
        if (half_life) {
            at = read.size();
            read.push_back({DecayChain::Entry{*id, *half_life, {}}, 0.0, 0});
        }
        open_.push_back({depth_, at});
    }

    void end(std::string_view) override {
        if (!open_.empty() && open_.back().depth == depth_) {
            if (open_.back().at) finish(read[*open_.back().at]);
            open_.pop_back();
        }
        --depth_;
    }

private:
    // A <nuclide> element being read: its depth, and its entry (none when its
    // half-life was refused).
    struct Open {
        std::size_t depth;
        std::optional<std::size_t> at;
    };
    std::vector<Open> open_;
    std::size_t depth_ = 0;

    void decay(Read& r, const XML_Char** atts) {
        DecayChain::Entry& e = r.entry;
        if (e.half_life == 0.0) return;  // a stable nuclide: its decays do not happen
        ++r.decays;
        const XML_Char* type = attribute(atts, "type");
        const XML_Char* target = attribute(atts, "target");
        const XML_Char* raw_ratio = attribute(atts, "branching_ratio");

        std::string what = e.nuclide.name() + " decays";
        if (type != nullptr) what += " by " + text::quoted(type);
        if (target != nullptr) what += " to " + text::quoted(target);
        if (raw_ratio == nullptr) return bad_value(what + " with no branching_ratio");
        const std::string_view written = raw_ratio;
        const auto ratio = parse_number(trim_xml_space(written));
        if (!ratio) return bad_value(what + " with branching_ratio " + text::quoted(written) + ", which is not a number");
        if (!(std::isfinite(*ratio) && *ratio >= 0.0))
            return bad_value(what + " with branching_ratio " + text::quoted(written) +
                             "; a branching ratio must be finite and not negative");
        r.ratio_sum += *ratio;

        if (type != nullptr && std::string_view(type) == "sf") return;  // fission: no single daughter
        if (target == nullptr) return;
        const auto parsed = nuclide::parse(target);
        if (!parsed) return bad_value(what + ", which is not a nuclide name");
        const NuclideId daughter = parsed->id();
        if (daughter == e.nuclide || *ratio == 0.0) return;
        e.branches.push_back({daughter, *ratio});
    }

    void finish(const Read& r) {
        if (r.entry.half_life == 0.0) return;
        const std::string name = r.entry.nuclide.name();
        if (r.decays == 0)
            return bad_value(name + " has a half-life but no decay; the branching ratios of a radioactive nuclide "
                                    "must sum to 1");
        if (std::abs(r.ratio_sum - 1.0) > RATIO_SUM_TOLERANCE)
            return bad_value("the branching ratios of " + name + " sum to " + fmt::debug(r.ratio_sum) +
                             "; they must sum to 1");
    }
};

void XMLCALL start_element(void* data, const XML_Char* element, const XML_Char** atts) {
    auto& r = *static_cast<Reading*>(data);
    try {
        r.start(element, atts);
    } catch (const std::bad_alloc&) {
        r.failure = Error::out_of_memory();
        XML_StopParser(r.parser, XML_FALSE);
    }
}

void XMLCALL end_element(void* data, const XML_Char* element) {
    auto& r = *static_cast<Reading*>(data);
    try {
        r.end(element);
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

// Reads the whole document into `reading`. The document must be well-formed
// before any value in it is judged; then the first bad value is the error,
// and a document without a single nuclide is refused.
Result<void> read_document(std::string_view text, std::string_view source, Reading& reading) {
    const auto unreadable = [&](std::string_view what, std::size_t offset) {
        return fail(Error::invalid(std::string(source) + " is not readable as a depletion chain: " +
                                   std::string(what) + " at " + text::describe(text::position(text, offset))));
    };

    // XML never allows a NUL character.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) return unreadable("NUL character", nul);

    // The text is UTF-8 whatever its declaration says.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) return fail(Error::out_of_memory());
    reading.parser = parser.get();
    reading.source = source;
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(parser.get(), start_element, end_element);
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
    return {};
}

}  // namespace

Result<DecayDataPtr> DecayData::from_chain_xml_str(std::string_view text, std::string_view source) {
    return reporting_allocation_failure([&]() -> Result<DecayDataPtr> {
        auto base = shared_default();
        if (!base) return base;
        const DecayData& def = **base;

        HalfLifeReading reading;
        if (auto done = read_document(text, source, reading); !done) return fail(std::move(done.error()));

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
            } else if (const auto mass = def.mass_of(id)) {
                // A stable entry is known by a mass: an isomer the tables lack by its ground state's.
                // One the tables give no mass for stays unknown.
                rows.insert(at, Row{id, 0.0, *mass});
            }
        }
        return std::make_shared<const DecayData>(std::move(rows), def.alpha_fractions_);
    });
}

Result<DecayChainPtr> DecayChain::from_chain_xml_str(std::string_view text, std::string_view source) {
    return reporting_allocation_failure([&]() -> Result<DecayChainPtr> {
        ChainReading reading;
        if (auto done = read_document(text, source, reading); !done) return fail(std::move(done.error()));

        // The later entry of a nuclide decides; one without a half-life makes it stable, so not listed.
        auto& read = reading.read;
        std::ranges::stable_sort(read, {}, [](const ChainReading::Read& r) { return r.entry.nuclide; });
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (i + 1 < read.size() && read[i + 1].entry.nuclide == read[i].entry.nuclide) continue;
            if (read[i].entry.half_life > 0.0) entries.push_back(std::move(read[i].entry));
        }
        return create(std::move(entries), source);
    });
}

}  // namespace velmora
