// The limit-set JSON format: a file of limit-set records read into raw
// records, every fault reported with its position.
//
// The reader walks every value of the document with simdjson's On-Demand API
// (nothing is skipped unread, so the whole text is validated) and reports the
// first fault with the position just past the character where it was found.
#include <simdjson.h>

#include <algorithm>
#include <bitset>
#include <charconv>
#include <cmath>
#include <exception>
#include <utility>

#include "support/text.hpp"
#include "velmora/fmt.hpp"
#include "velmora/limits.hpp"

#include <set>

namespace velmora {

namespace {

namespace od = simdjson::ondemand;

// The deepest nesting read.
constexpr int MAX_DEPTH = 128;

// A fault in the document: what was wrong, and the offset just past the
// character where it was found (the text's length for an early end).
struct Fault {
    // The fault's message, worded in the same style whether it came from simdjson or from the
    // reader's own checks.
    std::string detail;
    // One past the offset of the faulty character, so location() takes one column off to point at
    // the character itself.
    std::size_t end;
};

// Only the four whitespace characters that JSON's grammar allows; tokens are trimmed with this set
// and trailing text is checked with it.
bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offset just past the container that opens the document, found by
// matching brackets outside strings; the length when it never closes or the
// document does not start with a container.
std::size_t root_end(std::string_view text) noexcept {
    // Leading whitespace is skipped so that the first real character decides whether there is a
    // container to match.
    std::size_t i = 0;
    while (i < text.size() && is_json_space(text[i])) ++i;
    // A scalar root, or an empty or blank text, sends the whole text to the parser, so no trailing
    // text is split off.
    if (i == text.size() || (text[i] != '{' && text[i] != '[')) return text.size();
    // One counter serves both bracket kinds; a mismatch such as `[}` is not caught here but left
    // to the parser and mismatched_bracket. Example: `{"a":[1]} x` counts 1, 2, 1, 0 and returns 9
    // at the final brace, leaving ` x` as trailing text.
    std::size_t depth = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // String contents are skipped so brackets inside strings do not count; a backslash
            // skips the next character so `\"` does not end the string, and an unclosed string
            // runs to the end.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return text.size();
}

// The first closing bracket that does not match the bracket it closes: its
// offset and the closer that was due there.
std::optional<std::pair<std::size_t, char>> mismatched_bracket(std::string_view text) {
    // A stack of the closers still due, innermost last.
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
            // Returns the offending closer's offset and the closer that was due, or the closer
            // itself when nothing was open. Example: `[1}` has "]" due when `}` is met at offset
            // 2, giving (2, ']'), which syntax_fault reports as "expected `,` or `]`" with end 3.
            if (open.empty() || open.back() != c) return std::pair{i, open.empty() ? c : open.back()};
            open.pop_back();
        }
    }
    return std::nullopt;
}

// The offset of the first control character inside a string, or the length.
std::size_t first_unescaped_control(std::string_view text) noexcept {
    // Whether the scan is between quotes; quotes toggle it, and an escaped quote is stepped over
    // so it does not toggle.
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Bytes below 0x20 are checked before the quote test, so a raw newline inside a string is
        // found at its own offset.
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
    // Checks the JSON number grammar by hand: an optional minus, then a lone zero or a run of
    // digits, then an optional fraction and exponent that each need at least one digit.
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
        return i - start;
    };
    if (i < token.size() && token[i] == '-') ++i;
    if (i >= token.size()) return false;
    // A leading zero takes one character only, so "01" stops after the zero and fails the final
    // length check.
    if (token[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        // "1." fails here because a point needs at least one digit after it.
        if (digits() == 0) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        // The exponent sign is optional, but "1e" and "1e+" fail for lack of digits.
        if (digits() == 0) return false;
    }
    // Any character the grammar did not consume, such as a second point, makes the token not a
    // number.
    return i == token.size();
}

// A string value as a type fault quotes it: in double quotes, with quotes,
// backslashes and control characters escaped.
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

// `text`, as a fault quotes a key, with control characters escaped.
std::string backquoted(std::string_view text) { return "`" + text::escaped(text) + "`"; }

// A float in its shortest round-trip digits, with ".0" added to an integral value.
std::string float_text(double x) {
    std::string text = fmt::shortest(x);
    // An integral value such as 2 whose shortest text has no point becomes "2.0", so a type fault
    // shows it as a float; non-finite values are left as the shortest text gives them.
    if (std::isfinite(x) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

// Walks a parsed document with On-Demand, turning each limit-set record into LimitSetData. Every
// reader returns a pointer to the last byte it consumed, so a container's closing bracket, and the
// place of any fault, can be found in the buffer. Faults are thrown as Fault and caught by
// read_limit_set_records.
class Reader {
public:
    // base_ and size_ point into the padded buffer, which must outlive the reader; every offset it
    // reports is measured from base_.
    explicit Reader(const simdjson::padded_string& buffer) : base_(buffer.data()), size_(buffer.size()) {}

    // Reads the root as either an object with a `sets` field or an array holding the sets; both
    // paths fill the same vector.
    std::vector<LimitSetData> read_file(od::document& doc) {
        const std::string_view token = check(doc.raw_json_token());
        // An empty root token is reported as an early end, at the buffer's length.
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
                // A scalar root is a type fault; describe() reads the value first, so a malformed
                // scalar reports its own syntax fault instead.
                throw type_fault(describe(doc, token), "struct LimitSetFile", token);
        }
        return sets;
    }

    // The fault for a simdjson failure at the reader's current place.
    Fault syntax_fault(simdjson::error_code error) const {
        // An incomplete container is first checked for a wrong closer, which gives a more precise
        // place than the end of the text.
        if (error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
            if (const auto bad = mismatched_bracket({base_, size_})) {
                return {std::string("expected `,` or `") + bad->second + "`", bad->first + 1};
            }
        }
        std::size_t end = size_;
        // These errors mean the input ran out, so the fault goes at the end of the document and no
        // parser location is asked for.
        const bool at_eof = error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT || error == simdjson::EMPTY ||
                            error == simdjson::UNCLOSED_STRING;
        const char* where = nullptr;
        // Other errors use simdjson's current location, but only once a document is attached and
        // the location lies within the buffer; otherwise the fault also falls back to the end.
        if (!at_eof && doc_ != nullptr && doc_->current_location().get(where) == simdjson::SUCCESS &&
            where >= base_ && where < base_ + size_) {
            end = offset(where) + 1;
        }
        return {describe_error(error, at_eof), end};
    }

    // Must be called before reading, so that later syntax faults can be placed at the parser's
    // current location.
    void attach(od::document& doc) { doc_ = &doc; }

private:
    const char* base_;
    std::size_t size_;
    // Null until attach(); a fault raised before then is placed at the end of the buffer.
    od::document* doc_ = nullptr;

    std::size_t offset(const char* p) const noexcept { return static_cast<std::size_t>(p - base_); }

    // Stops at the end of the buffer, so the result may equal base_ + size_.
    const char* skip_space(const char* p) const noexcept {
        while (p < base_ + size_ && is_json_space(*p)) ++p;
        return p;
    }

    // Unwraps a simdjson result, turning any error into a thrown syntax fault placed at the
    // parser's current location.
    template <class T>
    T check(simdjson::simdjson_result<T>&& result) const {
        T value{};
        if (const auto error = std::move(result).get(value); error != simdjson::SUCCESS) throw syntax_fault(error);
        return value;
    }
    static std::string describe_error(simdjson::error_code error, bool at_eof) {
        // An early end overrides the error code, giving one message for every way the input can
        // run out.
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
        // Only the end needs trimming, since the raw token starts at its first character; "1 \n"
        // becomes "1".
        return raw;
    }

    // The offset just past a value's token: the opening bracket of a
    // container, the whole token of a scalar.
    std::size_t token_end(std::string_view raw) const noexcept {
        // A missing token counts as the end of the document.
        if (raw.empty()) return size_;
        // A container is placed just past its opening bracket: `[` at offset 2 gives 3.
        if (raw.front() == '{' || raw.front() == '[') return offset(raw.data()) + 1;
        const std::string_view t = trimmed(raw);
        // A scalar is placed just past its last character: `true` starting at offset 5 gives 9,
        // whatever whitespace follows it.
        return offset(t.data()) + t.size();
    }

    Fault type_fault(const std::string& unexpected, std::string_view expected, std::string_view raw) const {
        // For example, "invalid type: string \"5\", expected f64", placed at the end of the
        // offending token.
        return {"invalid type: " + unexpected + ", expected " + std::string(expected), token_end(raw)};
    }

    // The kind of value a token starts: its opening character, 't' for a
    // boolean, 'n' for null, '0' for a number. Anything that cannot start a
    // value is a fault here.
    char kind_of(std::string_view raw) const {
        // An empty token where a value should be means a container ended early.
        if (raw.empty()) throw syntax_fault(simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
        const std::string_view token = trimmed(raw);
        // The switch tests the first character while the literal checks compare the trimmed token,
        // so "tru" or "nul" fail as "expected ident".
        switch (raw.front()) {
            case '{':
            case '[':
            case '"': return raw.front();
            case 't':
            case 'f':
                if (token != "true" && token != "false") throw Fault{"expected ident", token_end(raw)};
                // True and false share one kind; describe() reads the actual boolean.
                return 't';
            case 'n':
                if (token != "null") throw Fault{"expected ident", token_end(raw)};
                return 'n';
            default: break;
        }
        // A number is accepted here on its first character alone; its full grammar is checked when
        // it is read or described.
        if (raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9')) return '0';
        const char* before = raw.data();
        while (before > base_ && is_json_space(before[-1])) --before;
        // Looks back past whitespace for a comma, so `[1, ]` (with `]` at offset 4) is reported as
        // a trailing comma at 5 and not as a missing value.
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
        const auto error = value.get_string().get(text);
        // A bad escape or code point is placed at the end of the string token rather than at the
        // parser's current location.
        if (error == simdjson::STRING_ERROR) throw Fault{describe_error(error, false), token_end(raw)};
        // Any other failure is placed at the parser's current location.
        if (error != simdjson::SUCCESS) throw syntax_fault(error);
        return text;
    }

    // What a value is, in the words of a type error. Reads the value (so its
    // own syntax is checked first).
    template <class V>
    std::string describe(V& value, std::string_view raw) const {
        // The value is consumed while it is described, so callers must not read it again after a
        // type fault is built.
        switch (kind_of(raw)) {
            case '{': return "map";
            case '[': return "sequence";
            case '"': return "string " + debug_quoted(text_of(value, raw));
            // get_bool is needed here because kind_of folds true and false into one kind.
            case 't': return check(value.get_bool()) ? "boolean `true`" : "boolean `false`";
            case 'n': return "null";
            default: break;
        }
        const std::string_view token = trimmed(raw);
        // A malformed number is reported as such before any type fault, so the syntax fault comes
        // first.
        if (!is_json_number(token)) throw Fault{"invalid number", token_end(raw)};
        const bool integral = token.find_first_of(".eE") == std::string_view::npos;
        // "-0" is left out of the integer path so it is described as the floating-point value it
        // is.
        if (integral && token != "-0") {
            std::int64_t i = 0;
            std::uint64_t u = 0;
            const char* first = token.data();
            const char* last = token.data() + token.size();
            // Negative integers are parsed as int64 and the rest as uint64; a value too large for
            // either fails from_chars and is described as a float.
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
        double x = 0.0;
        const auto error = value.get_double().get(x);
        if (error == simdjson::SUCCESS) return x;
        const std::string_view token = trimmed(raw);
        throw Fault{is_json_number(token) ? "number out of range" : "invalid number", token_end(raw)};
    }

    // Readers of the typed values. Each returns the last byte of the value.
    static std::string_view raw_of(od::value& value) { return value.raw_json_token(); }

    // The token's last byte; for a container this is only its opening bracket, so it is used for
    // scalars and null.
    const char* last_of_scalar(std::string_view raw) const noexcept { return base_ + token_end(raw) - 1; }

    // Only a number token is accepted, so `"5"` is a type fault and not a string that gets
    // converted.
    const char* read_f64(od::value& value, double& out) {
        const std::string_view raw = raw_of(value);
        if (kind_of(raw) == '0') {
            out = read_double(value, raw);
            return last_of_scalar(raw);
        }
        // describe() reads the value, so a malformed non-number reports its own syntax fault
        // instead of a type fault.
        throw type_fault(describe(value, raw), "f64", raw);
    }

    const char* read_optional_f64(od::value& value, std::optional<double>& out) {
        const std::string_view raw = raw_of(value);
        // Null clears the optional; any other kind must be a number, so a wrong type is reported
        // as "expected f64".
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
        // Only a string token is accepted; a number or null here is a type fault.
        if (kind_of(raw) != '"') throw type_fault(describe(value, raw), "a string", raw);
        out = std::string(text_of(value, raw));
        return last_of_scalar(raw);
    }

    const char* read_optional_string(od::value& value, std::optional<std::string>& out) {
        const std::string_view raw = raw_of(value);
        // Null clears the optional; any other kind must be a string.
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
        // The first non-space byte after the last member is taken as the closer. For an empty
        // container `last` is its opening bracket, so `[ ]` yields the `]`.
        const char* p = skip_space(last + 1);
        // Running out of text here means the container never closed.
        if (p >= base_ + size_) throw syntax_fault(simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
        return p;
    }

    // Iterates an object's members: `member(key, key_end, value)` returns
    // the last byte of the value. Returns the closing brace.
    template <class Member>
    const char* each_member(od::value& value, std::string_view expected, int depth, Member&& member) {
        const std::string_view raw = raw_of(value);
        // Anything but an object is a type fault naming `expected`.
        if (kind_of(raw) != '{') throw type_fault(describe(value, raw), expected, raw);
        od::object object = check(value.get_object());
        return members(object, raw.data(), depth, member);
    }

    template <class Member>
    const char* members(od::object& object, const char* open, int depth, Member& member) {
        // The depth limit is checked before any member is read and reported at the opening
        // bracket.
        if (depth > MAX_DEPTH) throw Fault{"recursion limit exceeded", offset(open) + 1};
        const char* last = open;
        for (auto result : object) {
            od::field field = check(std::move(result));
            // Points at the key's first content byte, so the key's closing quote can be found for
            // placing key faults.
            const char* key_start = field.key().raw();
            const std::string_view key = check(field.unescaped_key());
            // One past the key's closing quote: where duplicate and unknown key faults are placed.
            const std::size_t key_end = offset(closing_quote(key_start)) + 1;
            // The callback must consume the whole value before the next field, since On-Demand
            // reads strictly forward, and it must return the value's last byte.
            last = member(key, key_end, field.value());
        }
        return closing(last);
    }

    template <class Element>
    const char* each_element(od::value& value, std::string_view expected, int depth, Element&& element) {
        const std::string_view raw = raw_of(value);
        // Anything but an array is a type fault naming `expected`.
        if (kind_of(raw) != '[') throw type_fault(describe(value, raw), expected, raw);
        od::array array = check(value.get_array());
        return elements(array, raw.data(), depth, element);
    }

    template <class Element>
    const char* elements(od::array& array, const char* open, int depth, Element& element) {
        // Same depth rule as for objects, placed at the `[`.
        if (depth > MAX_DEPTH) throw Fault{"recursion limit exceeded", offset(open) + 1};
        const char* last = open;
        // Zero-based position handed to the callback, which positional records use to pick the
        // field.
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
        // An unclosed string is clamped to the buffer's last byte so the pointer never passes the
        // end.
        return std::min(p, base_ + size_ - 1);
    }

    // Reads and discards any value, checking it all the same.
    const char* ignore(od::value& value, int depth) {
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
            // Reading the string checks its escapes; the text is thrown away.
            case '"': text_of(value, raw); break;
            case '0':
                // Numbers are only checked against the grammar, so a value too large for a double
                // is not a fault when ignored.
                if (!is_json_number(trimmed(raw))) throw Fault{"invalid number", token_end(raw)};
                break;
            default: break;  // literals are checked by kind_of
        }
        return last_of_scalar(raw);
    }

    // A key given twice in one map: whichever came last would silently win,
    // so it is refused where the second one stands.
    static Fault duplicate_key(std::string_view key, std::size_t key_end) {
        return {"duplicate key " + backquoted(key), key_end};
    }

    const char* read_number_map(od::value& value, NamedValues& out, int depth) {
        // Each value is read before the duplicate check, so in {"a":1,"a":"x"} the type fault on
        // "x" is reported first.
        return each_member(value, "a map", depth, [&](std::string_view key, std::size_t key_end, od::value& v) {
            double x = 0.0;
            const char* last = read_f64(v, x);
            // try_emplace keeps the first value and reports failure on a repeat key.
            if (!out.try_emplace(std::string(key), x).second) throw duplicate_key(key, key_end);
            return last;
        });
    }

    const char* read_string_list(od::value& value, std::vector<std::string>& out, int depth) {
        // Elements are appended in order; repeated strings are kept.
        return each_element(value, "a sequence", depth, [&](std::size_t, od::value& v) {
            std::string text;
            const char* last = read_string(v, text);
            out.push_back(std::move(text));
            return last;
        });
    }

    const char* read_daughter_map(od::value& value, NamedDaughters& out, int depth) {
        return each_member(value, "a map", depth, [&](std::string_view key, std::size_t key_end, od::value& v) {
            std::vector<std::string> list;
            // Each list sits one level below its map.
            const char* last = read_string_list(v, list, depth + 1);
            if (!out.try_emplace(std::string(key), std::move(list)).second) throw duplicate_key(key, key_end);
            return last;
        });
    }

    // The readers of the field kinds, by the type a field has in LimitSetData.
    const char* read(od::value& v, std::string& out, int) { return read_string(v, out); }
    // Map and list fields add one nesting level below the record; the scalar readers ignore depth.
    const char* read(od::value& v, NamedValues& out, int depth) { return read_number_map(v, out, depth + 1); }
    const char* read(od::value& v, std::optional<double>& out, int) { return read_optional_f64(v, out); }
    const char* read(od::value& v, std::vector<std::string>& out, int depth) {
        return read_string_list(v, out, depth + 1);
    }
    const char* read(od::value& v, NamedDaughters& out, int depth) { return read_daughter_map(v, out, depth + 1); }
    const char* read(od::value& v, std::optional<std::string>& out, int) { return read_optional_string(v, out); }
    const char* read(od::value& v, double& out, int) { return read_f64(v, out); }

    // One field of a record, by its index in LIMIT_SET_FIELD_NAMES; `depth` is the record's.
    const char* read_field(std::size_t index, od::value& value, LimitSetData& data, int depth) {
        // A running counter matched against `index` selects the single field to read.
        std::size_t i = 0;
// Each field in the list's order gets one comparison, so index 0 reads the first field, and so on.
#define VELMORA_READ_FIELD(field, kind, required, init, py_default, doc) \
    if (index == i++) return read(value, data.field, depth);
        // An index past the last field falls through to the throw below.
        VELMORA_LIMIT_SET_FIELDS(VELMORA_READ_FIELD)
#undef VELMORA_READ_FIELD
        throw Fault{"trailing characters", offset(raw_of(value).data()) + 1};
    }

    static std::string unknown_field(std::string_view key) {
        // Lists every accepted name in order, so the message shows all fields a record may have.
        std::string detail = "unknown field " + backquoted(key) + ", expected one of ";
        for (std::size_t i = 0; i < LIMIT_SET_FIELD_NAMES.size(); ++i) {
            if (i != 0) detail += ", ";
            detail += "`" + std::string(LIMIT_SET_FIELD_NAMES[i]) + "`";
        }
        return detail;
    }

    const char* read_record(od::value& value, LimitSetData& data, int depth) {
        const std::string_view raw = raw_of(value);
        // A record may be an object of named fields or an array of fields by position.
        const char kind = kind_of(raw);
        if (kind == '{') {
            od::object object = check(value.get_object());
            // One bit per field, used to refuse a repeat and to find missing required fields.
            std::bitset<LIMIT_SET_FIELD_NAMES.size()> seen;
            auto member = [&](std::string_view key, std::size_t key_end, od::value& v) {
                const auto found = std::ranges::find(LIMIT_SET_FIELD_NAMES, key);
                // The lookup is exact and case-sensitive; an unknown key is reported just past its
                // closing quote.
                if (found == LIMIT_SET_FIELD_NAMES.end()) throw Fault{unknown_field(key), key_end};
                const auto index = static_cast<std::size_t>(found - LIMIT_SET_FIELD_NAMES.begin());
                if (seen[index]) throw Fault{"duplicate field " + backquoted(key), key_end};
                seen[index] = true;
                return read_field(index, v, data, depth);
            };
            const char* close = members(object, raw.data(), depth, member);
            // The required fields are the first LIMIT_SET_REQUIRED_FIELDS names; their absence is
            // only known after the closing brace, so the fault goes just past it.
            for (std::size_t i = 0; i < LIMIT_SET_REQUIRED_FIELDS; ++i) {
                if (!seen[i]) throw Fault{"missing field `" + std::string(LIMIT_SET_FIELD_NAMES[i]) + "`", offset(close) + 1};
            }
            return close;
        }
        if (kind == '[') {
            od::array array = check(value.get_array());
            std::size_t count = 0;
            auto element = [&](std::size_t index, od::value& v) {
                // An element beyond the last field is reported just past its first character.
                if (index >= LIMIT_SET_FIELD_NAMES.size()) throw Fault{"trailing characters", offset(raw_of(v).data()) + 1};
                // Elements arrive in order, so the last index plus one is the count.
                count = index + 1;
                return read_field(index, v, data, depth);
            };
            const char* close = elements(array, raw.data(), depth, element);
            // Trailing optional fields may be left out, but not required ones: if three are
            // required and two are given, the message reads "invalid length 2, expected ... of 3
            // to ...".
            if (count < LIMIT_SET_REQUIRED_FIELDS) {
                throw Fault{"invalid length " + std::to_string(count) + ", expected a limit-set record of " +
                                std::to_string(LIMIT_SET_REQUIRED_FIELDS) + " to " +
                                std::to_string(LIMIT_SET_FIELD_NAMES.size()) + " elements",
                            offset(close) + 1};
            }
            return close;
        }
        throw type_fault(describe(value, raw), "struct LimitSetData", raw);
    }

    const char* read_sets(od::value& value, std::vector<LimitSetData>& sets, int depth) {
        return each_element(value, "a sequence", depth, [&](std::size_t, od::value& v) {
            LimitSetData data;
            // A record is appended only after it has been fully read.
            const char* last = read_record(v, data, depth + 1);
            sets.push_back(std::move(data));
            return last;
        });
    }

    const char* read_file_object(od::object& object, const char* open, std::vector<LimitSetData>& sets) {
        // Only one `sets` member is allowed; a file object without one yields no records.
        bool seen_sets = false;
        auto member = [&](std::string_view key, std::size_t key_end, od::value& v) {
            // Every other key's value is still parsed and checked, at depth 2 like `sets`.
            if (key != "sets") return ignore(v, 2);  // provenance keys and anything else
            if (seen_sets) throw Fault{"duplicate field `sets`", key_end};
            seen_sets = true;
            return read_sets(v, sets, 2);
        };
        return members(object, open, 1, member);
    }

    // The file written as an array of its one field, the list of sets.
    const char* read_file_array(od::array& array, const char* open, std::vector<LimitSetData>& sets) {
        // Only one element is accepted; a second is reported as trailing characters at its start.
        auto element = [&](std::size_t index, od::value& v) {
            if (index >= 1) throw Fault{"trailing characters", offset(raw_of(v).data()) + 1};
            return read_sets(v, sets, 2);
        };
        return elements(array, open, 1, element);
    }
};

// " at line L column C" for the position just past the fault: the column
// is that of the character before it.
std::string location(std::string_view text, std::size_t end) {
    // The position of `end`, which lies one past the faulty character.
    text::Position where = text::position(text, end);
    // Moves back to the column of the character where the fault was found.
    --where.column;
    return " at " + text::describe(where);
}

}  // namespace

// Parses only the root value, then checks the rest of the text for anything but whitespace. Every
// fault becomes one invalid-data error carrying its message and line and column.
Result<std::vector<LimitSetData>> detail::read_limit_set_records(std::string_view text) {
    return reporting_allocation_failure([&]() -> Result<std::vector<LimitSetData>> {
        // The document proper goes to the parser; what follows it is checked here.
        const std::string_view document = text.substr(0, root_end(text));
        // simdjson needs padding after the text, so the document is copied into a padded buffer.
        const simdjson::padded_string buffer(document);
        Reader reader(buffer);
        std::optional<Fault> fault;
        try {
            od::parser parser;
            od::document doc;
            const auto error = parser.iterate(buffer).get(doc);
            // These two failures are located by scanning the text itself; the reader has no
            // document attached yet.
            if (error == simdjson::UTF8_ERROR) {
                fault = Fault{"invalid UTF-8", text::first_invalid_utf8(text) + 1};
            } else if (error == simdjson::UNESCAPED_CHARS) {
                fault = Fault{"control character (\\u0000-\\u001F) found while parsing a string",
                              first_unescaped_control(text) + 1};
            } else if (error != simdjson::SUCCESS) {
                // No document is attached on this path, so the fault falls back to the end of the
                // document unless it is a bracket mismatch.
                fault = reader.syntax_fault(error);
            } else {
                reader.attach(doc);
                auto records = reader.read_file(doc);
                // Searches only what follows the root, so a scalar root, which was given the whole
                // text, never has trailing text.
                const auto trailing = std::ranges::find_if_not(text.substr(document.size()), is_json_space);
                if (trailing == text.end()) return records;
                // Placed just past the first non-space character after the root.
                fault = Fault{"trailing characters", static_cast<std::size_t>(trailing - text.begin()) + 1};
            }
        } catch (Fault& f) {
            fault = std::move(f);
        }
        return fail(Error::invalid("limit set data is not valid: " + fault->detail + location(text, fault->end)));
    });
}

Result<std::vector<LimitSet>> parse_limit_sets_json(std::string_view text) {
    try {
        // Turns every record into a LimitSet; the first record that LimitSet::create rejects ends
        // the whole read with its error.
        auto records = detail::read_limit_set_records(text);
        if (!records) return fail(std::move(records.error()));
        std::vector<LimitSet> sets;
        sets.reserve(records->size());
        for (auto& record : *records) {
            auto set = LimitSet::create(std::move(record));
            if (!set) return fail(std::move(set.error()));
            sets.push_back(std::move(*set));
        }
        return sets;
    } catch (const std::bad_alloc&) {
        return fail(Error::out_of_memory());
    } catch (const std::length_error&) {
        return fail(Error::out_of_memory());
    } catch (const std::exception& e) {
        // Any other standard exception becomes an internal error carrying its message.
        return fail(Error::internal(std::string("reading limit set data failed: ") + e.what()));
    }
}

Result<std::vector<std::string>> detail::read_catalogue_list(std::string_view text) {
    return reporting_allocation_failure([&]() -> Result<std::vector<std::string>> {
        // Every failure below gives this same message, with no position.
        const auto invalid = [] {
            return fail(Error::invalid("the list of catalogue files is not an object whose \"files\" are strings"));
        };
        const simdjson::padded_string buffer(text);
        od::parser parser;
        od::document document;
        od::array files;
        // Fails when the text does not parse, is not an object, or has a `files` member that is
        // missing or not an array.
        if (parser.iterate(buffer).get(document) != simdjson::SUCCESS ||
            document["files"].get_array().get(files) != simdjson::SUCCESS)
            return invalid();
        std::vector<std::string> paths;
        for (auto item : files) {
            std::string_view path;
            // A single non-string entry rejects the whole list.
            if (item.get_string().get(path) != simdjson::SUCCESS) return invalid();
            paths.emplace_back(path);
        }
        return paths;
    });
}

// Loads the list of catalogue files, then parses each file in turn; the first missing or invalid
// file fails the whole load and is named in the error.
Result<std::vector<std::string>> detail::load_catalogue(const DocumentSource& text_of) {
    try {
        const auto list_text = text_of(CATALOGUE_LIST);
        if (!list_text) return fail(catalogue_error(CATALOGUE_LIST, "it is not in the build"));
        auto paths = read_catalogue_list(*list_text);
        if (!paths) return fail(catalogue_error(CATALOGUE_LIST, paths.error().message()));
        // A set, so names repeated across files appear once and the result comes out sorted.
        std::set<std::string> names;
        for (const std::string& path : *paths) {
            const auto text = text_of(path);
            if (!text) return fail(catalogue_error(path, "it is not in the build"));
            auto sets = parse_limit_sets_json(*text);
            if (!sets) return fail(catalogue_error(path, sets.error().message()));
            // Only set names are kept; the parsed sets are discarded.
            for (const auto& set : *sets) names.insert(set.name());
        }
        return std::vector<std::string>(names.begin(), names.end());
    } catch (const std::bad_alloc&) {
        return fail(Error::out_of_memory());
    }
}

}  // namespace velmora
