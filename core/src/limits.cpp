/*
 * Turns limit-set JSON into checked LimitSet values and keeps one process-wide registry of them.
 * read_limit_set_records walks the whole document with simdjson's On-Demand API through Reader,
 * building LimitSetData records and turning the first fault into a message with line and column.
 * parse_limit_sets_json then passes each record to LimitSet::create, which normalises nuclide
 * keys, fills plain keys from whole-chain keys, and checks units, threshold and every limit. The
 * registry is built from the embedded catalogue files on the first call to registry(). Lookups
 * take a shared lock and registration an exclusive one, and a failure inside registration poisons
 * the registry for every later call.
 */
#include "velmora/limits.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bitset>
#include <charconv>
#include <cmath>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <utility>

#include "embedded.hpp"
#include "velmora/fmt.hpp"
#include "velmora/nuclide.hpp"

namespace velmora {

namespace {

// NaN fails std::isfinite, so NaN, both infinities, zero and negatives all return false.
bool positive_finite(double x) noexcept { return std::isfinite(x) && x > 0.0; }

// The bare key "_sec" also matches, which leaves an empty base name for the caller to normalise.
bool ends_with_sec(std::string_view key) noexcept { return key.size() >= 4 && key.ends_with("_sec"); }

// The three units a limit can be given in. Matched here rather than through
// the general unit parser so that the message names only these three.
std::optional<ActivityUnit> limit_unit(std::string_view text) noexcept {
    // Matching is exact and case-sensitive, so "bq" or "Bq/kg" give nullopt.
    if (text == "Bq") return ActivityUnit::Bq;
    if (text == "Bq/g") return ActivityUnit::BqPerG;
    if (text == "Ci/m3") return ActivityUnit::CiPerM3;
    return std::nullopt;
}

// The separator goes only between names, so an empty range gives an empty string. For example,
// {"a", "b"} with ", " gives "a, b".
std::string join(auto const& names, std::string_view separator) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dynamic rules

Result<DynamicRule> parse_dynamic_rule(std::string_view text) {
    // The rule's value is its index in DYNAMIC_RULE_NAMES, so the enumerators must stay in the
    // table's order. to_string depends on the same order.
    for (std::size_t i = 0; i < DYNAMIC_RULE_NAMES.size(); ++i) {
        if (text == DYNAMIC_RULE_NAMES[i]) return static_cast<DynamicRule>(i);
    }
    return fail(Error::invalid("unknown dynamic rule '" + std::string(text) + "', expected one of " +
                               join(DYNAMIC_RULE_NAMES, ", ")));
}

// Indexes the table by the enumerator's value, so the rule must be one of the table's indices.
std::string_view to_string(DynamicRule rule) noexcept { return DYNAMIC_RULE_NAMES[static_cast<std::size_t>(rule)]; }

// ---------------------------------------------------------------------------
// Canonical keys

Result<NuclideMap> canonical_limits(const NamedValues& limits, std::string_view context) {
    // Each key is normalised into the output. When two keys normalise to the same name, this is
    // accepted only if their values are equal, with NaN counting as equal to NaN. Otherwise the
    // error names the context, such as "set.limits". The first key that fails to normalise returns
    // that error unchanged.
    NuclideMap out;
    for (const auto& [key, value] : limits) {
        std::string canonical;
        if (ends_with_sec(key)) {
            // Only the base before "_sec" is normalised, and the suffix is added back, so the
            // suffix itself never reaches normalise.
            auto base = nuclide::normalise(std::string_view(key).substr(0, key.size() - 4));
            if (!base) return fail(std::move(base.error()));
            canonical = std::move(*base) + "_sec";
        } else {
            auto name = nuclide::normalise(key);
            if (!name) return fail(std::move(name.error()));
            canonical = std::move(*name);
        }
        auto [it, inserted] = out.try_emplace(canonical, value);
        if (inserted) continue;
        const double earlier = it->second;
        // NaN never compares equal to itself, so two NaN values under one canonical key need this
        // separate test to be accepted.
        if (earlier == value || (std::isnan(earlier) && std::isnan(value))) continue;
        return fail(Error::invalid(std::string(context) + ": '" + key + "' and an earlier key both normalise to '" +
                                   canonical + "' but give different values, " + fmt::debug(earlier) + " and " +
                                   fmt::debug(value) +
                                   ". Whichever came last would silently win. Put the secular equilibrium variant "
                                   "in limits_secular_equilibrium, or under a _sec key."));
    }
    return out;
}

// Normalises every parent and every daughter. Within a list, order and duplicates are kept as
// given.
Result<DaughterMap> canonical_daughters(const DaughterMap& daughters) {
    DaughterMap out;
    for (const auto& [parent, list] : daughters) {
        auto canonical_parent = nuclide::normalise(parent);
        if (!canonical_parent) return fail(std::move(canonical_parent.error()));
        std::vector<std::string> canonical_list;
        canonical_list.reserve(list.size());
        for (const auto& daughter : list) {
            auto name = nuclide::normalise(daughter);
            if (!name) return fail(std::move(name.error()));
            canonical_list.push_back(std::move(*name));
        }
        // A later spelling of the same parent replaces the earlier list.
        out.insert_or_assign(std::move(*canonical_parent), std::move(canonical_list));
    }
    return out;
}

// ---------------------------------------------------------------------------
// LimitSet

Result<LimitSet> LimitSet::create(LimitSetData data) {
    // A reference into data, which stays valid until data.name is moved out while the set is
    // assembled.
    const std::string& name = data.name;
    // Builds a context such as "name.limits" for the error text of canonical_limits.
    auto canonical = [&](const NamedValues& map, std::string_view field) {
        return canonical_limits(map, name + "." + std::string(field));
    };

    // 1. Canonical keys.
    auto limits = canonical(data.limits, "limits");
    if (!limits) return fail(std::move(limits.error()));
    auto metal_overrides = canonical(data.metal_overrides, "metal_overrides");
    if (!metal_overrides) return fail(std::move(metal_overrides.error()));
    auto limits_per_gram = canonical(data.limits_per_gram, "limits_per_gram");
    if (!limits_per_gram) return fail(std::move(limits_per_gram.error()));
    auto limits_upper = canonical(data.limits_upper, "limits_upper");
    if (!limits_upper) return fail(std::move(limits_upper.error()));
    auto limits_secular_equilibrium = canonical(data.limits_secular_equilibrium, "limits_secular_equilibrium");
    if (!limits_secular_equilibrium) return fail(std::move(limits_secular_equilibrium.error()));

    // 2. A whole-chain value also stands for the plain nuclide unless the table gives one.
    std::vector<std::pair<std::string, double>> completed;
    // Example: if limits holds {"X_sec": 5} but has no "X", then "X" gets 5. The new keys are
    // collected first and inserted after the loop, so the map is never changed while it is being
    // iterated.
    for (const auto& [key, value] : *limits) {
        if (!ends_with_sec(key)) continue;
        std::string plain = key.substr(0, key.size() - 4);
        // Only limits is consulted, so a plain value the table already gives always wins over the
        // whole-chain value.
        if (!limits->contains(plain)) completed.emplace_back(std::move(plain), value);
    }
    for (auto& [key, value] : completed) limits->emplace(std::move(key), value);

    // 3. Units.
    const auto units = limit_unit(data.units);
    // The check runs after all keys are canonicalised, so a bad key is reported before a bad unit.
    if (!units) return fail(Error::invalid(name + ": units '" + data.units + "' is not one of Bq, Bq/g, Ci/m3"));

    // 4. Threshold.
    if (!positive_finite(data.threshold)) {
        return fail(Error::invalid(name + ": threshold must be positive, got " + fmt::debug(data.threshold)));
    }

    // 5. Whole-material scope test.
    if (data.min_half_life_scope && !positive_finite(*data.min_half_life_scope)) {
        return fail(Error::invalid(
            name + ": min_half_life_scope is " + fmt::debug(*data.min_half_life_scope) +
            ", but it must be positive and finite. It is not a ratio, it decides whether the material is in scope "
            "at all, so an infinite value would put every material out of scope and report it clearable whatever "
            "its index."));
    }

    // 6. Catch-all limit.
    if (data.default_limit && !positive_finite(*data.default_limit)) {
        return fail(Error::invalid(name + ": default_limit must be positive, got " + fmt::debug(*data.default_limit)));
    }

    // 7. Every limit that is divided by.
    const std::pair<std::string_view, const NuclideMap*> checked[] = {
        {"limits", &*limits},
        {"metal_overrides", &*metal_overrides},
        {"limits_per_gram", &*limits_per_gram},
        {"limits_secular_equilibrium", &*limits_secular_equilibrium},
    };
    // Plain keys filled in step 2 are checked here too. limits_upper is not in the list, so its
    // values are not tested.
    for (const auto& [field, map] : checked) {
        for (const auto& [key, value] : *map) {
            if (positive_finite(value)) continue;
            return fail(Error::invalid(
                name + ": " + std::string(field) + "[" + key + "] is " + fmt::debug(value) +
                ", but a limit must be positive and finite. Zero cannot be expressed as a ratio, and an infinite "
                "limit divides every activity to nothing, so both would be read as no limit at all. A nuclide the "
                "source places no limit on belongs in unlimited."));
        }
    }

    // 8. Unlimited nuclides, order and duplicates kept.
    std::vector<std::string> unlimited;
    unlimited.reserve(data.unlimited.size());
    // Unlike the maps, this list keeps the given order and any repeats, each entry normalised on
    // its own.
    for (const auto& entry : data.unlimited) {
        auto canonical_name = nuclide::normalise(entry);
        if (!canonical_name) return fail(std::move(canonical_name.error()));
        unlimited.push_back(std::move(*canonical_name));
    }

    // 9. Daughter lists.
    auto secular_equilibrium = canonical_daughters(data.secular_equilibrium);
    if (!secular_equilibrium) return fail(std::move(secular_equilibrium.error()));
    auto secular_equilibrium_sec = canonical_daughters(data.secular_equilibrium_sec);
    if (!secular_equilibrium_sec) return fail(std::move(secular_equilibrium_sec.error()));

    // 10. Dynamic rule.
    std::optional<DynamicRule> dynamic_rule;
    // An absent rule stays nullopt. A present name must match a table entry exactly, or the parse
    // error is returned.
    if (data.dynamic_rule) {
        auto rule = parse_dynamic_rule(*data.dynamic_rule);
        if (!rule) return fail(std::move(rule.error()));
        dynamic_rule = *rule;
    }

    // 11. Assemble.
    LimitSet set;
    // data.name is moved here, so the `name` reference above must not be used after this point.
    set.name = std::move(data.name);
    set.label = std::move(data.label);
    set.units = *units;
    set.limits = std::move(*limits);
    set.jurisdiction = std::move(data.jurisdiction);
    set.default_limit = data.default_limit;
    set.unlimited = std::move(unlimited);
    set.secular_equilibrium = std::move(*secular_equilibrium);
    set.secular_equilibrium_sec = std::move(*secular_equilibrium_sec);
    set.limits_secular_equilibrium = std::move(*limits_secular_equilibrium);
    set.metal_overrides = std::move(*metal_overrides);
    set.limits_per_gram = std::move(*limits_per_gram);
    set.limits_upper = std::move(*limits_upper);
    set.dynamic_rule = dynamic_rule;
    set.min_half_life_scope = data.min_half_life_scope;
    set.threshold = data.threshold;
    set.source = std::move(data.source);
    set.url = std::move(data.url);
    set.retrieved = std::move(data.retrieved);
    set.notes = std::move(data.notes);
    return set;
}

// Counts plain keys only, including those step 2 of create filled in. Example: {"A": 1, "A_sec":
// 2, "B_sec": 3} becomes A, A_sec, B, B_sec after create, so the count is 2.
std::size_t LimitSet::len() const noexcept {
    return static_cast<std::size_t>(
        std::ranges::count_if(limits, [](const auto& entry) { return !ends_with_sec(entry.first); }));
}

// The union of the plain names in limits, unlimited and limits_per_gram. The std::set sorts them
// and merges repeats. Keys in metal_overrides and limits_secular_equilibrium are not included.
std::set<std::string, std::less<>> LimitSet::covered_nuclides() const {
    std::set<std::string, std::less<>> out;
    for (const auto& [key, value] : limits) {
        if (!ends_with_sec(key)) out.insert(key);
    }
    for (const auto& name : unlimited) {
        if (!ends_with_sec(name)) out.insert(name);
    }
    for (const auto& [key, value] : limits_per_gram) {
        if (!ends_with_sec(key)) out.insert(key);
    }
    return out;
}

// Looks only in secular_equilibrium, not secular_equilibrium_sec. A parent with no entry gives an
// empty span. A found span views the set's own vector, so it lasts only while the set lives
// unchanged.
std::span<const std::string> LimitSet::daughters_of(std::string_view parent) const noexcept {
    const auto it = secular_equilibrium.find(parent);
    if (it == secular_equilibrium.end()) return {};
    return it->second;
}

// ---------------------------------------------------------------------------
// The limit-set JSON format
//
// The reader walks every value of the document with simdjson's On-Demand API
// (nothing is skipped unread, so the whole text is validated) and reports the
// first fault in the wording users of serde-style readers know, with the
// position just past the character where it was found.

namespace {

namespace od = simdjson::ondemand;

// The order matters in three places: read_field's switch uses these indices, the array form of a
// record is positional by this order, and the first REQUIRED_FIELDS entries are the required ones.
constexpr std::array<std::string_view, 20> FIELD_NAMES = {
    "name",          "label",           "units",          "limits",
    "jurisdiction",  "default_limit",   "unlimited",      "secular_equilibrium",
    "secular_equilibrium_sec",          "limits_secular_equilibrium",        "metal_overrides",
    "limits_per_gram",                  "limits_upper",   "dynamic_rule",
    "min_half_life_scope",              "threshold",      "source",
    "url",           "retrieved",       "notes",
};
// read_record treats indices 0 to 3 as required, so these four must stay first in FIELD_NAMES.
constexpr std::size_t REQUIRED_FIELDS = 4;  // name, label, units, limits
// The deepest nesting read, as in the usual Rust reader.
constexpr int MAX_DEPTH = 128;

// A fault in the document: what was wrong, and the offset just past the
// character where it was found (the text's length for an early end).
struct Fault {
    std::string detail;
    // A 0-based offset just past the faulty byte, which location() turns into a 1-based column.
    std::size_t end;
};

// Only the four JSON whitespace bytes count, so a vertical tab or form feed is not space.
bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offset of the first byte that is not valid UTF-8, or the length.
std::size_t first_invalid_utf8(std::string_view text) noexcept {
    // Applies the UTF-8 rules. Lead bytes C0, C1 and F5 and above are rejected outright. The
    // second byte's range is narrowed after E0 (overlong), ED (surrogates), F0 (overlong) and F4
    // (above U+10FFFF). Later continuation bytes must be 80 to BF.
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
            // A sequence cut off by the end of the text is reported at its lead byte.
            if (i + k >= text.size()) return i;
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return i;
        }
        i += len;
    }
    return i;
}

// The offset just past the container that opens the document, found by
// matching brackets outside strings; the length when it never closes or the
// document does not start with a container.
std::size_t root_end(std::string_view text) noexcept {
    // Leading whitespace is skipped. A scalar root, or text of only whitespace, gives the full
    // length, so the whole text goes to the parser.
    std::size_t i = 0;
    while (i < text.size() && is_json_space(text[i])) ++i;
    if (i == text.size() || (text[i] != '{' && text[i] != '[')) return text.size();
    std::size_t depth = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash skips the next byte, so an escaped quote does not end the string. An
                // unclosed string runs the scan to the end and returns the length.
                if (text[i] == '\\') ++i;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // Any closer lowers the depth whatever its kind, so "{]" ends at the ']'. The parser
            // and mismatched_bracket deal with the mismatch.
            if (--depth == 0) return i + 1;
        }
    }
    return text.size();
}

// The first closing bracket that does not match the bracket it closes: its
// offset and the closer that was due there.
std::optional<std::pair<std::size_t, char>> mismatched_bracket(std::string_view text) {
    // `open` is a stack of the closers due. Example: for "[{]", open becomes "]}", then ']' meets
    // '}' and {2, '}'} is returned. A stray closer with nothing open returns the closer itself.
    std::string open;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
        } else if (c == '{' || c == '[') {
            open.push_back(c == '{' ? '}' : ']');
        } else if (c == '}' || c == ']') {
            if (open.empty() || open.back() != c) return std::pair{i, open.empty() ? c : open.back()};
            open.pop_back();
        }
    }
    return std::nullopt;
}

// The offset of the first control character inside a string, or the length.
std::size_t first_unescaped_control(std::string_view text) noexcept {
    // Bytes below 0x20 count only inside strings, so newlines and tabs between tokens pass. An
    // escape skips the next byte, so an escaped quote does not toggle in_string.
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string && static_cast<unsigned char>(c) < 0x20) return i;
        if (c == '"') {
            in_string = !in_string;
        } else if (in_string && c == '\\') {
            ++i;
        }
    }
    return text.size();
}

// True when `token` is a number as JSON writes it.
bool is_json_number(std::string_view token) noexcept {
    // Follows JSON's number grammar. "-1.5e+3" passes. "01" fails because only the 0 is consumed.
    // "1.", ".5", "+1" and "1e" also fail.
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
        return i - start;
    };
    if (i < token.size() && token[i] == '-') ++i;
    if (i >= token.size()) return false;
    if (token[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == token.size();
}

// A string as Rust's Debug writes it, quotes included.
std::string debug_quoted(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    out += "\\u{";
                    if (b >= 0x10) out += HEX[b >> 4];
                    out += HEX[b & 0xF];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// A float as Rust's Display writes it, with ".0" added to an integral value.
std::string float_text(double x) {
    // Appends ".0" only to finite values whose text has no '.', so 2.0 prints as "2.0". Infinities
    // and NaN keep fmt::shortest's text.
    std::string text = fmt::shortest(x);
    if (std::isfinite(x) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

// Walks a parsed document and throws a Fault at the first problem. base_ and size_ turn simdjson
// pointers into offsets. Each read method returns the last byte of the value it consumed, which
// lets closing() find the bracket after a container's last member. attach must come before reading
// so syntax_fault can ask the document for its current place.
class Reader {
public:
    explicit Reader(const simdjson::padded_string& buffer) : base_(buffer.data()), size_(buffer.size()) {}

    std::vector<LimitSetData> read_file(od::document& doc) {
        // Reads the root's raw token to choose between object and array. An empty token means the
        // document held no value.
        const std::string_view token = check(doc.raw_json_token());
        if (token.empty()) throw syntax_fault(simdjson::EMPTY);
        std::vector<LimitSetData> sets;
        switch (kind_of(token)) {
            case '{': {
                od::object object = check(doc.get_object());
                read_file_object(object, token.data(), sets);
                break;
            }
            case '[': {
                od::array array = check(doc.get_array());
                read_file_array(array, token.data(), sets);
                break;
            }
            default:
                // A scalar root is described, which also checks its own syntax, and then reported
                // as the wrong type.
                throw type_fault(describe(doc, token), "struct LimitSetFile", token);
        }
        return sets;
    }

    // The fault for a simdjson failure at the reader's current place.
    Fault syntax_fault(simdjson::error_code error) const {
        // An unmatched closer reaches here as an unfinished container, so the text is scanned for
        // it. Example: "[1}" gives "expected `,` or `]`" just past the '}'.
        if (error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
            if (const auto bad = mismatched_bracket({base_, size_})) {
                return {std::string("expected `,` or `") + bad->second + "`", bad->first + 1};
            }
        }
        std::size_t end = size_;
        // These errors mean the text ended early, so they are placed at the text's length.
        const bool at_eof = error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT || error == simdjson::EMPTY ||
                            error == simdjson::UNCLOSED_STRING;
        const char* where = nullptr;
        // Before attach, doc_ is null, so faults that iterate reports use the text's length.
        if (!at_eof && doc_ != nullptr && doc_->current_location().get(where) == simdjson::SUCCESS &&
            where >= base_ && where < base_ + size_) {
            end = offset(where) + 1;
        }
        return {describe_error(error, at_eof), end};
    }

    void attach(od::document& doc) { doc_ = &doc; }

private:
    const char* base_;
    std::size_t size_;
    od::document* doc_ = nullptr;

    // The buffer copies the leading part of the text, so buffer offsets are also offsets into the
    // original text.
    std::size_t offset(const char* p) const noexcept { return static_cast<std::size_t>(p - base_); }

    const char* skip_space(const char* p) const noexcept {
        while (p < base_ + size_ && is_json_space(*p)) ++p;
        return p;
    }

    template <class T>
    T check(simdjson::simdjson_result<T>&& result) const {
        // The result type must be default-constructible, because the value is written through get.
        T value{};
        if (const auto error = std::move(result).get(value); error != simdjson::SUCCESS) throw syntax_fault(error);
        return value;
    }
    static std::string describe_error(simdjson::error_code error, bool at_eof) {
        // Any error at the end of input gets the same wording, whatever simdjson's code was.
        if (at_eof) return "EOF while parsing a value";
        switch (error) {
            case simdjson::NUMBER_ERROR: return "invalid number";
            case simdjson::T_ATOM_ERROR:
            case simdjson::F_ATOM_ERROR:
            case simdjson::N_ATOM_ERROR: return "expected value";
            case simdjson::STRING_ERROR: return "invalid escape or unicode code point in string";
            case simdjson::UNESCAPED_CHARS: return "control character (\\u0000-\\u001F) found while parsing a string";
            case simdjson::DEPTH_ERROR: return "recursion limit exceeded";
            default: return std::string("invalid JSON: ") + simdjson::error_message(error);
        }
    }

    // The trimmed text of a scalar token; `raw` starts at the token.
    static std::string_view trimmed(std::string_view raw) noexcept {
        while (!raw.empty() && is_json_space(raw.back())) raw.remove_suffix(1);
        return raw;
    }

    // The offset just past a value's token: the opening bracket of a
    // container, the whole token of a scalar.
    std::size_t token_end(std::string_view raw) const noexcept {
        // An empty token is placed at the text's end.
        if (raw.empty()) return size_;
        // For a container, the fault points just past its opening bracket rather than past the
        // whole value.
        if (raw.front() == '{' || raw.front() == '[') return offset(raw.data()) + 1;
        const std::string_view t = trimmed(raw);
        return offset(t.data()) + t.size();
    }

    Fault type_fault(const std::string& unexpected, std::string_view expected, std::string_view raw) const {
        return {"invalid type: " + unexpected + ", expected " + std::string(expected), token_end(raw)};
    }

    // The kind of value a token starts: its opening character, 't' for a
    // boolean, 'n' for null, '0' for a number. Anything that cannot start a
    // value is a fault here.
    char kind_of(std::string_view raw) const {
        // An empty token at this point means the input ended inside a container.
        if (raw.empty()) throw syntax_fault(simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
        const std::string_view token = trimmed(raw);
        // The first byte picks the kind, and the literals must then match in full. "tru" or "nul"
        // gives "expected ident", and 'f' is folded into 't'.
        switch (raw.front()) {
            case '{':
            case '[':
            case '"': return raw.front();
            case 't':
            case 'f':
                if (token != "true" && token != "false") throw Fault{"expected ident", token_end(raw)};
                return 't';
            case 'n':
                if (token != "null") throw Fault{"expected ident", token_end(raw)};
                return 'n';
            default: break;
        }
        // Number syntax is not checked here. describe, ignore and read_double check it later.
        if (raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9')) return '0';
        const char* before = raw.data();
        while (before > base_ && is_json_space(before[-1])) --before;
        const bool after_comma = before > base_ && before[-1] == ',';
        if (after_comma && (raw.front() == ']' || raw.front() == '}')) {
            throw Fault{"trailing comma", offset(raw.data()) + 1};
        }
        throw Fault{"expected value", offset(raw.data()) + 1};
    }

    // The unescaped text of a string value; a bad escape is reported at the
    // string's closing quote.
    template <class V>
    std::string_view text_of(V& value, std::string_view raw) const {
        std::string_view text;
        // A bad escape is placed at the end of the string's token. Any other failure goes through
        // syntax_fault.
        const auto error = value.get_string().get(text);
        if (error == simdjson::STRING_ERROR) throw Fault{describe_error(error, false), token_end(raw)};
        if (error != simdjson::SUCCESS) throw syntax_fault(error);
        return text;
    }

    // What a value is, in the words of a type error. Reads the value (so its
    // own syntax is checked first).
    template <class V>
    std::string describe(V& value, std::string_view raw) const {
        // Consumes the value, so it is called only just before throwing a type fault.
        switch (kind_of(raw)) {
            case '{': return "map";
            case '[': return "sequence";
            case '"': return "string " + debug_quoted(text_of(value, raw));
            case 't': return check(value.get_bool()) ? "boolean `true`" : "boolean `false`";
            case 'n': return "null";
            default: break;
        }
        const std::string_view token = trimmed(raw);
        if (!is_json_number(token)) throw Fault{"invalid number", token_end(raw)};
        // A token with no '.', 'e' or 'E' is tried as a whole number, signed if negative and
        // unsigned otherwise. One too large for either, such as 18446744073709551616, falls
        // through and is described as floating point. "-0" always takes the floating-point path.
        const bool integral = token.find_first_of(".eE") == std::string_view::npos;
        if (integral && token != "-0") {
            std::int64_t i = 0;
            std::uint64_t u = 0;
            const char* first = token.data();
            const char* last = token.data() + token.size();
            if (token.front() == '-') {
                if (std::from_chars(first, last, i).ec == std::errc{}) return "integer `" + std::to_string(i) + "`";
            } else if (std::from_chars(first, last, u).ec == std::errc{}) {
                return "integer `" + std::to_string(u) + "`";
            }
        }
        return "floating point `" + float_text(read_double(value, raw)) + "`";
    }

    template <class V>
    double read_double(V& value, std::string_view raw) const {
        // A token that has valid number syntax but fails get_double, such as 1e400, is "number out
        // of range". Anything else is "invalid number".
        double x = 0.0;
        const auto error = value.get_double().get(x);
        if (error == simdjson::SUCCESS) return x;
        const std::string_view token = trimmed(raw);
        throw Fault{is_json_number(token) ? "number out of range" : "invalid number", token_end(raw)};
    }

    // Readers of the typed values. Each returns the last byte of the value.
    static std::string_view raw_of(od::value& value) { return value.raw_json_token(); }

    // The last byte of a scalar's trimmed token. It is used only for scalars, because for a
    // container token_end stops after the opening bracket.
    const char* last_of_scalar(std::string_view raw) const noexcept { return base_ + token_end(raw) - 1; }

    const char* read_f64(od::value& value, double& out) {
        const std::string_view raw = raw_of(value);
        // Kind '0' covers every number, so integers such as 5 are read as 5.0.
        if (kind_of(raw) == '0') {
            out = read_double(value, raw);
            return last_of_scalar(raw);
        }
        throw type_fault(describe(value, raw), "f64", raw);
    }

    const char* read_optional_f64(od::value& value, std::optional<double>& out) {
        const std::string_view raw = raw_of(value);
        // An explicit null leaves the field unset. Any other value must be a number.
        if (kind_of(raw) == 'n') {
            out.reset();
            return last_of_scalar(raw);
        }
        double x = 0.0;
        const char* last = read_f64(value, x);
        out = x;
        return last;
    }

    const char* read_string(od::value& value, std::string& out) {
        const std::string_view raw = raw_of(value);
        if (kind_of(raw) != '"') throw type_fault(describe(value, raw), "a string", raw);
        out = std::string(text_of(value, raw));
        return last_of_scalar(raw);
    }

    const char* read_optional_string(od::value& value, std::optional<std::string>& out) {
        const std::string_view raw = raw_of(value);
        if (kind_of(raw) == 'n') {
            out.reset();
            return last_of_scalar(raw);
        }
        std::string text;
        const char* last = read_string(value, text);
        out = std::move(text);
        return last;
    }

    // The closing bracket of a container whose last member ended at `last`.
    const char* closing(const char* last) const {
        // Takes the first non-space byte after the last member. For an empty container, `last` is
        // the opening bracket itself.
        const char* p = skip_space(last + 1);
        if (p >= base_ + size_) throw syntax_fault(simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
        return p;
    }

    // Iterates an object's members: `member(key, key_end, value)` returns
    // the last byte of the value. Returns the closing brace.
    template <class Member>
    const char* each_member(od::value& value, std::string_view expected, int depth, Member&& member) {
        const std::string_view raw = raw_of(value);
        if (kind_of(raw) != '{') throw type_fault(describe(value, raw), expected, raw);
        od::object object = check(value.get_object());
        return members(object, raw.data(), depth, member);
    }

    template <class Member>
    const char* members(od::object& object, const char* open, int depth, Member& member) {
        // Checked before the members are read, with the fault placed just past this container's
        // opening bracket.
        if (depth > MAX_DEPTH) throw Fault{"recursion limit exceeded", offset(open) + 1};
        const char* last = open;
        for (auto result : object) {
            od::field field = check(std::move(result));
            // raw() points at the key's first content byte, after its opening quote, which is what
            // closing_quote expects.
            const char* key_start = field.key().raw();
            const std::string_view key = check(field.unescaped_key());
            const std::size_t key_end = offset(closing_quote(key_start)) + 1;
            // Members arrive in document order. Each callback must read its value fully and return
            // the value's last byte.
            last = member(key, key_end, field.value());
        }
        return closing(last);
    }

    template <class Element>
    const char* each_element(od::value& value, std::string_view expected, int depth, Element&& element) {
        const std::string_view raw = raw_of(value);
        if (kind_of(raw) != '[') throw type_fault(describe(value, raw), expected, raw);
        od::array array = check(value.get_array());
        return elements(array, raw.data(), depth, element);
    }

    template <class Element>
    const char* elements(od::array& array, const char* open, int depth, Element& element) {
        if (depth > MAX_DEPTH) throw Fault{"recursion limit exceeded", offset(open) + 1};
        const char* last = open;
        std::size_t index = 0;
        for (auto result : array) {
            od::value item = check(std::move(result));
            last = element(index++, item);
        }
        return closing(last);
    }

    // The quote that ends the string whose content starts at `p`.
    const char* closing_quote(const char* p) const noexcept {
        while (p < base_ + size_ && *p != '"') p += (*p == '\\') ? 2 : 1;
        return std::min(p, base_ + size_ - 1);
    }

    // Reads and discards any value, checking it all the same.
    const char* ignore(od::value& value, int depth) {
        // Discarded values are still checked. Strings are unescaped, numbers are matched against
        // the grammar, literals are checked by kind_of, and each nested level raises the depth by
        // one.
        const std::string_view raw = raw_of(value);
        switch (kind_of(raw)) {
            case '{': {
                od::object object = check(value.get_object());
                auto member = [&](std::string_view, std::size_t, od::value& v) { return ignore(v, depth + 1); };
                return members(object, raw.data(), depth, member);
            }
            case '[': {
                od::array array = check(value.get_array());
                auto element = [&](std::size_t, od::value& v) { return ignore(v, depth + 1); };
                return elements(array, raw.data(), depth, element);
            }
            case '"': text_of(value, raw); break;
            case '0':
                if (!is_json_number(trimmed(raw))) throw Fault{"invalid number", token_end(raw)};
                break;
            default: break;  // literals are checked by kind_of
        }
        return last_of_scalar(raw);
    }

    const char* read_number_map(od::value& value, NamedValues& out, int depth) {
        return each_member(value, "a map", depth, [&](std::string_view key, std::size_t, od::value& v) {
            double x = 0.0;
            const char* last = read_f64(v, x);
            // Only repeats of the exact same spelling are merged here. Different spellings of one
            // nuclide are caught later by canonical_limits.
            out.insert_or_assign(std::string(key), x);  // a repeated key: the later value wins
            return last;
        });
    }

    const char* read_string_list(od::value& value, std::vector<std::string>& out, int depth) {
        return each_element(value, "a sequence", depth, [&](std::size_t, od::value& v) {
            std::string text;
            const char* last = read_string(v, text);
            out.push_back(std::move(text));
            return last;
        });
    }

    const char* read_daughter_map(od::value& value, DaughterMap& out, int depth) {
        return each_member(value, "a map", depth, [&](std::string_view key, std::size_t, od::value& v) {
            std::vector<std::string> list;
            const char* last = read_string_list(v, list, depth + 1);
            // The same rule applies to daughter maps: a repeated parent key keeps the later list.
            out.insert_or_assign(std::string(key), std::move(list));
            return last;
        });
    }

    // One field of a record, by its index in FIELD_NAMES; `depth` is the record's.
    const char* read_field(std::size_t index, od::value& value, LimitSetData& data, int depth) {
        // The cases must follow FIELD_NAMES. The default case is index 19, notes, because callers
        // never pass a larger index.
        switch (index) {
            case 0: return read_string(value, data.name);
            case 1: return read_string(value, data.label);
            case 2: return read_string(value, data.units);
            case 3: return read_number_map(value, data.limits, depth + 1);
            case 4: return read_string(value, data.jurisdiction);
            case 5: return read_optional_f64(value, data.default_limit);
            case 6: return read_string_list(value, data.unlimited, depth + 1);
            case 7: return read_daughter_map(value, data.secular_equilibrium, depth + 1);
            case 8: return read_daughter_map(value, data.secular_equilibrium_sec, depth + 1);
            case 9: return read_number_map(value, data.limits_secular_equilibrium, depth + 1);
            case 10: return read_number_map(value, data.metal_overrides, depth + 1);
            case 11: return read_number_map(value, data.limits_per_gram, depth + 1);
            case 12: return read_number_map(value, data.limits_upper, depth + 1);
            case 13: return read_optional_string(value, data.dynamic_rule);
            case 14: return read_optional_f64(value, data.min_half_life_scope);
            case 15: return read_f64(value, data.threshold);
            case 16: return read_string(value, data.source);
            case 17: return read_string(value, data.url);
            case 18: return read_string(value, data.retrieved);
            default: return read_string(value, data.notes);
        }
    }

    // Lists all twenty names in FIELD_NAMES order, each in backticks.
    static std::string unknown_field(std::string_view key) {
        std::string detail = "unknown field `" + std::string(key) + "`, expected one of ";
        for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
            if (i != 0) detail += ", ";
            detail += "`" + std::string(FIELD_NAMES[i]) + "`";
        }
        return detail;
    }

    const char* read_record(od::value& value, LimitSetData& data, int depth) {
        const std::string_view raw = raw_of(value);
        const char kind = kind_of(raw);
        if (kind == '{') {
            od::object object = check(value.get_object());
            // In object form, fields may come in any order. `seen` catches repeats and, after the
            // loop, missing required fields.
            std::bitset<FIELD_NAMES.size()> seen;
            auto member = [&](std::string_view key, std::size_t key_end, od::value& v) {
                const auto found = std::ranges::find(FIELD_NAMES, key);
                // An unknown or repeated key is placed just past its closing quote.
                if (found == FIELD_NAMES.end()) throw Fault{unknown_field(key), key_end};
                const auto index = static_cast<std::size_t>(found - FIELD_NAMES.begin());
                if (seen[index]) throw Fault{"duplicate field `" + std::string(key) + "`", key_end};
                seen[index] = true;
                return read_field(index, v, data, depth);
            };
            const char* close = members(object, raw.data(), depth, member);
            // Missing fields can only be known once the object is closed, so the fault is placed
            // just past the closing brace.
            for (std::size_t i = 0; i < REQUIRED_FIELDS; ++i) {
                if (!seen[i]) throw Fault{"missing field `" + std::string(FIELD_NAMES[i]) + "`", offset(close) + 1};
            }
            return close;
        }
        if (kind == '[') {
            od::array array = check(value.get_array());
            std::size_t count = 0;
            // In array form, element i is field i. A twenty-first element is "trailing
            // characters". Fewer than four elements gives "invalid length", for example ["n", "l"]
            // gives "invalid length 2".
            auto element = [&](std::size_t index, od::value& v) {
                if (index >= FIELD_NAMES.size()) throw Fault{"trailing characters", offset(raw_of(v).data()) + 1};
                count = index + 1;
                return read_field(index, v, data, depth);
            };
            const char* close = elements(array, raw.data(), depth, element);
            if (count < REQUIRED_FIELDS) {
                throw Fault{"invalid length " + std::to_string(count) + ", expected struct LimitSetData with 20 elements",
                            offset(close) + 1};
            }
            return close;
        }
        throw type_fault(describe(value, raw), "struct LimitSetData", raw);
    }

    const char* read_sets(od::value& value, std::vector<LimitSetData>& sets, int depth) {
        return each_element(value, "a sequence", depth, [&](std::size_t, od::value& v) {
            LimitSetData data;
            const char* last = read_record(v, data, depth + 1);
            sets.push_back(std::move(data));
            return last;
        });
    }

    const char* read_file_object(od::object& object, const char* open, std::vector<LimitSetData>& sets) {
        bool seen_sets = false;
        auto member = [&](std::string_view key, std::size_t key_end, od::value& v) {
            // Only "sets" is read. Every other key is validated and discarded at depth 2. An
            // object without "sets" gives no records and no fault.
            if (key != "sets") return ignore(v, 2);  // provenance keys and anything else
            if (seen_sets) throw Fault{"duplicate field `sets`", key_end};
            seen_sets = true;
            return read_sets(v, sets, 2);
        };
        // The file object counts as depth 1, so the sets list is at 2 and each record at 3.
        return members(object, open, 1, member);
    }

    // The file written as an array of its one field, the list of sets.
    const char* read_file_array(od::array& array, const char* open, std::vector<LimitSetData>& sets) {
        auto element = [&](std::size_t index, od::value& v) {
            // Only one element, the sets list, is allowed. An empty array gives no records.
            if (index >= 1) throw Fault{"trailing characters", offset(raw_of(v).data()) + 1};
            return read_sets(v, sets, 2);
        };
        return elements(array, open, 1, element);
    }
};

// " at line L column C" for the position just past the fault.
std::string location(std::string_view text, std::size_t end) {
    end = std::min(end, text.size());
    const std::string_view before = text.substr(0, end);
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
    const std::size_t newline = before.rfind('\n');
    const std::size_t column = newline == std::string_view::npos ? end : end - newline - 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<std::vector<LimitSetData>> read_limit_set_records(std::string_view text) {
    // The document proper goes to the parser; what follows it is checked here.
    const std::string_view document = text.substr(0, root_end(text));
    // padded_string copies the text and adds the padding simdjson needs.
    const simdjson::padded_string buffer(document);
    Reader reader(buffer);
    std::optional<Fault> fault;
    try {
        od::parser parser;
        od::document doc;
        const auto error = parser.iterate(buffer).get(doc);
        // These two errors are placed by scanning the whole original text, because simdjson does
        // not give their offsets.
        if (error == simdjson::UTF8_ERROR) {
            fault = Fault{"invalid UTF-8", first_invalid_utf8(text) + 1};
        } else if (error == simdjson::UNESCAPED_CHARS) {
            fault = Fault{"control character (\\u0000-\\u001F) found while parsing a string",
                          first_unescaped_control(text) + 1};
        } else if (error != simdjson::SUCCESS) {
            fault = reader.syntax_fault(error);
        } else {
            reader.attach(doc);
            auto records = reader.read_file(doc);
            // Anything other than whitespace after the root value is trailing text, placed just
            // past its first byte.
            const auto trailing = std::ranges::find_if_not(text.substr(document.size()), is_json_space);
            if (trailing == text.end()) return records;
            fault = Fault{"trailing characters", static_cast<std::size_t>(trailing - text.begin()) + 1};
        }
    } catch (Fault& f) {
        fault = std::move(f);
    }
    // Every path that reaches here has set `fault`. Exceptions other than Fault pass through to
    // the caller.
    return fail(Error::invalid("limit set data is not valid: " + fault->detail + location(text, fault->end)));
}

}  // namespace

Result<std::vector<LimitSet>> parse_limit_sets_json(std::string_view text) {
    // Exceptions other than Fault, such as a failed allocation, become an internal error here.
    try {
        auto records = read_limit_set_records(text);
        if (!records) return fail(std::move(records.error()));
        std::vector<LimitSet> sets;
        sets.reserve(records->size());
        // The first record that create rejects ends the parse, and the sets already built are
        // dropped.
        for (auto& record : *records) {
            auto set = LimitSet::create(std::move(record));
            if (!set) return fail(std::move(set.error()));
            sets.push_back(std::move(*set));
        }
        return sets;
    } catch (const std::exception& e) {
        return fail(Error::internal(std::string("reading limit set data failed: ") + e.what()));
    }
}

// ---------------------------------------------------------------------------
// The registry

namespace {

// The files are read in this order. A set name that appears again in a later file replaces the
// earlier set.
constexpr std::array<std::string_view, 6> CATALOGUE_FILES = {
    "de_strlschv.json", "eu_bss.json", "iaea.json", "uk_epr16.json", "uk_irr17.json", "us.json",
};

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, LimitSetPtr, std::less<>> by_name;  // guarded by mutex
    std::unordered_set<std::string> shipped;                   // fixed after loading
    bool poisoned = false;                                     // guarded by mutex
};

Error poisoned_error() { return Error::internal("limit set registry poisoned"); }

// Builds a new registry from `text_of`. A file that cannot be found or parsed fails the whole
// load.
Result<std::unique_ptr<Registry>> load_registry(const detail::DocumentSource& text_of) {
    auto registry = std::make_unique<Registry>();
    for (const auto file : CATALOGUE_FILES) {
        const std::string path = "limits/" + std::string(file);
        const auto text = text_of(path);
        if (!text) return fail(Error::internal("embedded " + path + " does not load: it is not in the build"));
        auto sets = parse_limit_sets_json(*text);
        if (!sets) return fail(Error::internal("embedded " + path + " does not load: " + sets.error().message()));
        for (auto& set : *sets) {
            // Every loaded name is recorded as shipped, so register_limit_set can report when it
            // replaces one.
            registry->shipped.insert(set.name);
            std::string name = set.name;
            registry->by_name.insert_or_assign(std::move(name), std::make_shared<const LimitSet>(std::move(set)));
        }
    }
    return registry;
}

// The process-wide registry, loaded once. A catalogue file that does not
// load leaves the same error in place for every later call.
Result<Registry*> registry() {
    // A function-local static is initialised once, and C++ makes that initialisation thread-safe.
    // A failure is stored in the slot too, so later calls return it without trying again.
    static const Result<std::unique_ptr<Registry>> slot = [] {
        try {
            return load_registry(embedded::document);
        } catch (const std::exception& e) {
            return Result<std::unique_ptr<Registry>>(
                fail(Error::internal(std::string("limit set registry could not be loaded: ") + e.what())));
        }
    }();
    if (!slot) return fail(slot.error());
    // The registry is owned by the static slot, so the returned pointer stays valid until the
    // program exits.
    return slot->get();
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // Only A to Z are folded, so other bytes must match exactly. Strings of different lengths are
    // never equal.
    return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

Error out_of_memory(const std::exception& e) { return Error::internal(std::string("limit set registry: ") + e.what()); }

}  // namespace

// Loads into a registry of its own and never touches the process-wide one. Names come back sorted,
// because by_name is a std::map.
Result<std::vector<std::string>> detail::load_catalogue(const DocumentSource& text_of) {
    try {
        auto loaded = load_registry(text_of);
        if (!loaded) return fail(std::move(loaded.error()));
        std::vector<std::string> names;
        for (const auto& entry : (*loaded)->by_name) names.push_back(entry.first);
        return names;
    } catch (const std::exception& e) {
        return fail(out_of_memory(e));
    }
}

Result<std::vector<std::string>> limit_sets(std::optional<std::string_view> jurisdiction) {
    try {
        auto reg = registry();
        if (!reg) return fail(std::move(reg.error()));
        std::shared_lock lock((*reg)->mutex);
        if ((*reg)->poisoned) return fail(poisoned_error());
        std::vector<std::string> names;
        for (const auto& [name, set] : (*reg)->by_name) {
            // With no jurisdiction given, every name is listed. Otherwise the set's jurisdiction
            // must match, ignoring ASCII case.
            if (!jurisdiction || equal_ignoring_ascii_case(set->jurisdiction, *jurisdiction)) names.push_back(name);
        }
        return names;
    } catch (const std::exception& e) {
        return fail(out_of_memory(e));
    }
}

Result<LimitSetPtr> get_limit_set(std::string_view name) {
    try {
        auto reg = registry();
        if (!reg) return fail(std::move(reg.error()));
        std::shared_lock lock((*reg)->mutex);
        if ((*reg)->poisoned) return fail(poisoned_error());
        const auto& by_name = (*reg)->by_name;
        // Returns a copy of the shared pointer, so the set stays alive even if a later
        // registration replaces it.
        if (const auto it = by_name.find(name); it != by_name.end()) return it->second;
        std::string names;
        for (const auto& entry : by_name) {
            if (!names.empty()) names += ", ";
            names += entry.first;
        }
        // The error lists every registered name in sorted order.
        return fail(Error::unknown_limit_set("unknown limit set '" + std::string(name) + "'. Available: " + names));
    } catch (const std::exception& e) {
        return fail(out_of_memory(e));
    }
}

Result<bool> register_limit_set(LimitSetPtr set) {
    // A null pointer is rejected before the registry is loaded or locked.
    if (!set) return fail(Error::invalid("register_limit_set needs a limit set, got none"));
    try {
        auto reg = registry();
        if (!reg) return fail(std::move(reg.error()));
        Registry& r = **reg;
        // Declared before the lock, so it is destroyed after the lock is released, and the old
        // set's destructor runs outside the lock.
        LimitSetPtr replaced;  // released after the lock
        std::unique_lock lock(r.mutex);
        if (r.poisoned) return fail(poisoned_error());
        try {
            // The result is true when the name belongs to a set loaded from the catalogue, whether
            // or not it was replaced since.
            const bool shipped = r.shipped.contains(set->name);
            // A new name gets an empty slot, which the exchange then fills. An existing name has
            // its set swapped out into `replaced`.
            auto [it, inserted] = r.by_name.try_emplace(set->name);
            replaced = std::exchange(it->second, std::move(set));
            return shipped;
        } catch (...) {
            // A throw while changing the map may leave the registry partly updated. It is marked
            // poisoned, so every later call fails.
            r.poisoned = true;
            return fail(poisoned_error());
        }
    } catch (const std::exception& e) {
        return fail(out_of_memory(e));
    }
}

}  // namespace velmora
