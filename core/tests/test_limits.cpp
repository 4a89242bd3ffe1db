/*
 * Tests the limit-set layer: how LimitSet::create validates and canonicalises a LimitSetData, how
 * parse_limit_sets_json reads both the object and array forms and reports faults, how
 * detail::load_catalogue builds the embedded catalogue, and how the process-wide registry behind
 * get_limit_set, limit_sets and register_limit_set behaves. Most cases start from one valid record
 * and apply a single edit, so each expected ErrorKind and full message belongs to that edit alone.
 * Catalogue tests read the committed JSON under core/data through data_file and compare it with
 * what the library serves. Registry tests change shared state, so the sets they add use lower-case
 * names that sort after every catalogue name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <sstream>

#include "names.hpp"
#include "velmora/limits.hpp"

namespace {

using namespace velmora;
using velmora::test_names::id;
using velmora::test_names::named;
using velmora::test_names::Named;
using velmora::test_names::NamedLists;

// A catalogue file as committed, by its path under core/data.
std::optional<std::string_view> data_file(std::string_view path) {
    // A cache keyed by path for the life of the process. The transparent std::less<> lets find
    // take a string_view without building a std::string. The views handed out point into the map's
    // stored strings, and map nodes do not move on later insertions, so earlier views stay valid.
    static std::map<std::string, std::string, std::less<>> texts;
    // A path read twice gives views of the same buffer, not a second read of the file.
    if (auto it = texts.find(path); it != texts.end()) return it->second;
    // VELMORA_SOURCE_DIR is a macro naming the source tree. Binary mode passes the bytes to the
    // parser with no newline translation, so the columns in parser messages match the file.
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/core/data/" + std::string(path), std::ios::binary);
    // A missing file gives nullopt rather than an error. This is the reader shape
    // detail::load_catalogue accepts, as the lambda further down that always returns nullopt
    // shows.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // emplace returns an iterator to the new node, and the returned view points into the string
    // stored there.
    return texts.emplace(std::string(path), text.str()).first->second;
}

// Used to check that messages print a NaN as "NaN" and an infinity as "inf".
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The shared ending of every "<set>: <table>[<key>] is <value>" message for a limit that is not
// positive and finite. Sharing it lets every case compare the whole message.
const std::string LIMIT_TAIL =
    ", but a limit must be positive and finite. Zero cannot be expressed as a ratio, and an infinite limit divides "
    "every activity to nothing, so both would be read as no limit at all. A nuclide the source places no limit on "
    "belongs in unlimited.";
// The ending of the message for two keys in one table that normalise to the same nuclide but carry
// different values.
const std::string CONFLICT_TAIL =
    ". Whichever came last would silently win. Put the secular equilibrium variant in limits_secular_equilibrium, "
    "or under a _sec key.";
// The ending of the message for a min_half_life_scope that is not positive and finite.
const std::string SCOPE_TAIL =
    ", but it must be positive and finite. It is not a ratio, it decides whether the material is in scope at all, "
    "so an infinite value would put every material out of scope and report it clearable whatever its index.";

// The smallest record create accepts: a name, a label, Bq/g and one Co60 limit. Each validation
// case applies one edit to a fresh copy, so a failure comes from that edit and nothing else.
LimitSetData valid_data() {
    LimitSetData data;
    data.name = "S";
    data.label = "a test set";
    data.units = "Bq/g";
    data.limits = {{"Co60", 1.0}};
    return data;
}

// Applies the edit and expects create to succeed. On failure it records a non-fatal failure and
// returns a default LimitSet, so the calling test keeps running and fails on its own comparisons.
LimitSet build(const std::function<void(LimitSetData&)>& edit) {
    LimitSetData data = valid_data();
    edit(data);
    auto set = LimitSet::create(std::move(data));
    if (!set) ADD_FAILURE() << set.error().message();
    return set ? *set : LimitSet{};
}

// Turns a parse result into a line for diagnostics: the set count on success, the error message
// otherwise.
std::string failure(const Result<std::vector<LimitSet>>& result) {
    return result ? "parsed " + std::to_string(result->size()) + " sets" : result.error().message();
}

// ---------------------------------------------------------------------------
// LimitSet::create

TEST(LimitSetCreate, EveryValidationMessage) {
    // Each case carries a label for diagnostics, one edit, and the expected kind and exact
    // message.
    struct Case {
        const char* what;
        std::function<void(LimitSetData&)> edit;
        ErrorKind kind;
        std::string message;
    };
    // Besides each message, the cases fix the order in which create checks. Key reading comes
    // before units, units before threshold, threshold before min_half_life_scope, and per-gram
    // limits before secular-equilibrium limits. For example, "units before threshold" sets both
    // units "Ci" and threshold 0 and expects only the units message. Two NaN spellings of one key
    // count as equal in the conflict check, so that fault surfaces through the positive-finite
    // check instead. A scope of -0.0 is refused and printed with its sign.
    const Case cases[] = {
        {"conflicting spellings", [](auto& d) { d.limits = {{"Co-60", 1.0}, {"Co60", 2.0}}; }, ErrorKind::Invalid,
         "S.limits: 'Co60' and an earlier key both normalise to 'Co60' but give different values, 1.0 and 2.0" +
             CONFLICT_TAIL},
        {"conflict in metal_overrides",
         [](auto& d) { d.metal_overrides = {{"Ni-63", 35.0}, {"ni63", 1e-5}}; }, ErrorKind::Invalid,
         "S.metal_overrides: 'ni63' and an earlier key both normalise to 'Ni63' but give different values, 35.0 and "
         "1e-5" + CONFLICT_TAIL},
        {"conflicting _sec keys", [](auto& d) { d.limits_upper = {{"U-238_sec", 1.0}, {"U238_sec", 3.0}}; },
         ErrorKind::Invalid,
         "S.limits_upper: 'U238_sec' and an earlier key both normalise to 'U238_sec' but give different values, 1.0 "
         "and 3.0" + CONFLICT_TAIL},
        {"unreadable key", [](auto& d) { d.limits = {{"U-238sec", 1.0}}; }, ErrorKind::NuclideName,
         "cannot read 'U-238sec' as a nuclide name"},
        {"bare _sec", [](auto& d) { d.limits_per_gram = {{"_sec", 1.0}}; }, ErrorKind::NuclideName,
         "cannot read '' as a nuclide name"},
        {"key fault before units", [](auto& d) { d.limits_secular_equilibrium = {{"Xx60", 1.0}}, d.units = "x"; },
         ErrorKind::NuclideName, "unknown element symbol 'Xx' in 'Xx60'"},
        {"lower-case units", [](auto& d) { d.units = "bq/g"; }, ErrorKind::Invalid,
         "S: units 'bq/g' is not one of Bq, Bq/g, Ci/m3"},
        {"other activity unit", [](auto& d) { d.units = "Bq/kg"; }, ErrorKind::Invalid,
         "S: units 'Bq/kg' is not one of Bq, Bq/g, Ci/m3"},
        {"units before threshold", [](auto& d) { d.units = "Ci", d.threshold = 0.0; }, ErrorKind::Invalid,
         "S: units 'Ci' is not one of Bq, Bq/g, Ci/m3"},
        {"zero threshold", [](auto& d) { d.threshold = 0.0; }, ErrorKind::Invalid,
         "S: threshold must be positive, got 0.0"},
        {"negative threshold", [](auto& d) { d.threshold = -1.0; }, ErrorKind::Invalid,
         "S: threshold must be positive, got -1.0"},
        {"NaN threshold", [](auto& d) { d.threshold = NaN; }, ErrorKind::Invalid,
         "S: threshold must be positive, got NaN"},
        {"infinite threshold before scope", [](auto& d) { d.threshold = INF, d.min_half_life_scope = 0.0; },
         ErrorKind::Invalid, "S: threshold must be positive, got inf"},
        {"infinite scope", [](auto& d) { d.min_half_life_scope = INF, d.default_limit = 0.0; }, ErrorKind::Invalid,
         "S: min_half_life_scope is inf" + SCOPE_TAIL},
        {"negative zero scope", [](auto& d) { d.min_half_life_scope = -0.0; }, ErrorKind::Invalid,
         "S: min_half_life_scope is -0.0" + SCOPE_TAIL},
        {"zero default", [](auto& d) { d.default_limit = 0.0, d.limits = {{"Co60", 0.0}}; }, ErrorKind::Invalid,
         "S: default_limit must be positive, got 0.0"},
        {"zero limit", [](auto& d) { d.limits = {{"Co-60", 0.0}}; }, ErrorKind::Invalid,
         "S: limits[Co60] is 0.0" + LIMIT_TAIL},
        {"equal NaN spellings pass the conflict check", [](auto& d) { d.limits = {{"Co-60", NaN}, {"Co60", NaN}}; },
         ErrorKind::Invalid, "S: limits[Co60] is NaN" + LIMIT_TAIL},
        {"infinite metal override", [](auto& d) { d.metal_overrides = {{"Ni63", INF}}; }, ErrorKind::Invalid,
         "S: metal_overrides[Ni63] is inf" + LIMIT_TAIL},
        {"negative per-gram limit", [](auto& d) { d.limits_per_gram = {{"Pu-241", -3500.0}}; }, ErrorKind::Invalid,
         "S: limits_per_gram[Pu241] is -3500.0" + LIMIT_TAIL},
        {"per-gram checked before secular equilibrium",
         [](auto& d) { d.limits_per_gram = {{"Pu241", 0.0}}, d.limits_secular_equilibrium = {{"Th232", 0.0}}; },
         ErrorKind::Invalid, "S: limits_per_gram[Pu241] is 0.0" + LIMIT_TAIL},
        {"tiny secular-equilibrium limit", [](auto& d) { d.limits_secular_equilibrium = {{"Th-232+", -2.5e-7}}; },
         ErrorKind::Invalid, "S: limits_secular_equilibrium[Th232] is -2.5e-7" + LIMIT_TAIL},
        {"a _sec limit", [](auto& d) { d.limits = {{"U238_sec", -1.0}, {"U238", 1.0}}; }, ErrorKind::Invalid,
         "S: limits[U238_sec] is -1.0" + LIMIT_TAIL},
        {"unlimited entry", [](auto& d) { d.unlimited = {"H3", "Fe"}; }, ErrorKind::NuclideName,
         "'Fe' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass number, for example "
         "Fe56."},
        {"daughter", [](auto& d) { d.secular_equilibrium = {{"Sr90", {"Y90", "Y-90m-"}}}; },
         ErrorKind::NuclideName, "cannot read 'Y-90m-' as a nuclide name"},
        {"sec parent", [](auto& d) { d.secular_equilibrium_sec = {{"U-238sec", {"Th234"}}}; },
         ErrorKind::NuclideName, "cannot read 'U-238sec' as a nuclide name"},
        {"dynamic rule case", [](auto& d) { d.dynamic_rule = "NRC_short_lived_class_a"; }, ErrorKind::Invalid,
         "unknown dynamic rule 'NRC_short_lived_class_a', expected one of nrc_short_lived_class_a"},
    };
    // Each case starts from a fresh valid record, so the edits never stack.
    for (const auto& c : cases) {
        LimitSetData data = valid_data();
        c.edit(data);
        const auto set = LimitSet::create(std::move(data));
        // Asserting first keeps error() from being read on a success.
        ASSERT_FALSE(set) << c.what;
        EXPECT_EQ(set.error().kind(), c.kind) << c.what;
        EXPECT_EQ(set.error().message(), c.message) << c.what;
    }
}

// One record with every table filled shows how keys are rewritten and how the derived views are
// built.
TEST(LimitSetCreate, CanonicalisesKeysAndCompletesWholeChains) {
    const LimitSet set = build([](LimitSetData& d) {
        d.units = "Ci/m3";
        // "Co-60" and "Co60" give the same 0.1, so they merge without conflict. "Th-232+" loses
        // its sign and becomes Th232, and "Ag-108m" becomes Ag108_m1. The expected map below shows
        // that Ra226_sec, which has no plain key, also fills Ra226 with its 2.0, while U238 keeps
        // its own 1.0 beside U238_sec.
        d.limits = {{"Co-60", 0.1}, {"Co60", 0.1}, {"Th-232+", 10.0}, {"U-238_sec", 0.01}, {"U238", 1.0},
                    {"Ra226_sec", 2.0}, {"Ag-108m", 0.5}};
        d.limits_upper = {{"C-14", -6000.0}};  // a range end, never checked
        d.limits_per_gram = {{"Pu241", 3500.0}};
        d.metal_overrides = {{"Ni59", 220.0}};
        d.limits_secular_equilibrium = {{"Th232", 0.01}};
        // Unlimited entries are canonicalised, so "h-3" becomes H3, but they are not deduplicated:
        // the result keeps H3 twice and keeps the given order.
        d.unlimited = {"h-3", "Kr85", "H3"};
        // Unlike the limit tables, two spellings of one parent here are no error. The daughter
        // list is canonicalised but keeps its duplicates.
        d.secular_equilibrium = {{"Sr-90", {"Y90"}}, {"Sr90", {"Y-90", "y90"}}, {"Th232", {"Tl208", "Pb-212"}}};
        d.secular_equilibrium_sec = {{"U238", {"Th234"}}};
        d.dynamic_rule = "nrc_short_lived_class_a";
    });
    // Named compares as an ordered map, so the literal's order does not matter.
    const Named limits = {{"Ag108_m1", 0.5}, {"Co60", 0.1}, {"Ra226", 2.0},   {"Ra226_sec", 2.0},
                               {"Th232", 10.0},   {"U238", 1.0}, {"U238_sec", 0.01}};
    EXPECT_EQ(named(set.limits()), limits);
    EXPECT_EQ(set.units(), ActivityUnit::CiPerM3);
    EXPECT_EQ(named(set.limits_upper()), (Named{{"C14", -6000.0}}));
    EXPECT_EQ(test_names::names(set.unlimited()), (std::vector<std::string>{"H3", "Kr85", "H3"}));
    // The later raw spelling of a parent replaces the earlier list ('-' sorts before '9').
    EXPECT_EQ(named(set.secular_equilibrium()).at("Sr90"), (std::vector<std::string>{"Y90", "Y90"}));
    EXPECT_EQ(set.dynamic_rule(), DynamicRule::NrcShortLivedClassA);
    // A record with no default_limit leaves it empty, not zero.
    EXPECT_FALSE(set.default_limit());

    // len counts the five plain nuclide keys of limits. The two _sec entries are not counted,
    // although they are among the seven limits.
    EXPECT_EQ(set.len(), 5u);
    // covered_nuclides joins the plain limit keys, the unlimited entries once each and the
    // per-gram Pu241, sorted and without duplicates. The metal-override Ni59, the upper-limit C14
    // and the daughters are not in it.
    const std::vector<std::string> covered = {"Ag108_m1", "Co60", "H3",    "Kr85",
                                                        "Pu241",    "Ra226", "Th232", "U238"};
    EXPECT_EQ(test_names::names(set.covered_nuclides()), covered);

    // Daughters come back canonicalised and in the order given: Tl208 before Pb212.
    const auto daughters = set.daughters_of("Th232");
    EXPECT_EQ(test_names::names(daughters), (std::vector<std::string>{"Tl208", "Pb212"}));
    EXPECT_TRUE(set.daughters_of("Th-232").empty());
    EXPECT_TRUE(set.daughters_of("U238").empty());  // only a "sec" row
}

// These three spellings are the only ones accepted. The validation cases show that case and other
// activity units are refused.
TEST(LimitSetCreate, AcceptsTheThreeUnits) {
    const std::pair<const char*, ActivityUnit> units[] = {
        {"Bq", ActivityUnit::Bq}, {"Bq/g", ActivityUnit::BqPerG}, {"Ci/m3", ActivityUnit::CiPerM3}};
    for (const auto& [text, unit] : units) {
        EXPECT_EQ(build([&](LimitSetData& d) { d.units = text; }).units(), unit) << text;
    }
}

// ---------------------------------------------------------------------------
// The JSON format

constexpr const char* RECORD = R"({"name": "S", "label": "L", "units": "Bq/g", "limits": {"Co60": 1}})";

TEST(LimitSetJson, ReadsBothFileAndRecordForms) {
    // A document may hold no sets in four forms: an object with "sets", an empty object, an empty
    // array, or an array holding an empty list. A field with a leading underscore is skipped. Its
    // 1e400 is accepted here, while the same number in a limits map is refused as out of range.
    const std::pair<std::string, std::size_t> empty_documents[] = {
        {R"({"sets": []})", 0}, {"{}", 0}, {"[]", 0}, {"[[]]", 0}, {" \n{\"_note\": [1e400, {\"x\": null}]}\n ", 0}};
    for (const auto& [text, count] : empty_documents) {
        const auto sets = parse_limit_sets_json(text);
        ASSERT_TRUE(sets) << text << ": " << sets.error().message();
        EXPECT_EQ(sets->size(), count) << text;
    }

    // Three records: A in object form; B in array form, with twenty of the at most twenty-one
    // positions in the field order listed in the malformed-document test; and C with only the four
    // required positions.
    const auto sets = parse_limit_sets_json(
        R"({"_generated_by": "x", "sets": [
              {"name": "A", "label": "a", "units": "Bq", "limits": {"Co60": 2.5, "H3": 1e2},
               "default_limit": null, "dynamic_rule": null, "min_half_life_scope": 100,
               "secular_equilibrium": {"Sr90": ["Y-90", "Y90"]}, "notes": "\u00e9\n"},
              ["B", "b", "Ci/m3", {"U238_sec": 0.5}, "US", 0.01, ["H3"], {}, {"U238": ["Th234"]}, {}, {"Ni63": 35},
               {"Pu241": 3500}, {"C14": 6000}, "nrc_short_lived_class_a", null, 2, "src", "u", "2026-09-10", "n"],
              ["C", "c", "Bq/g", {}]]})");
    ASSERT_TRUE(sets) << sets.error().message();
    ASSERT_EQ(sets->size(), 3u);

    // Null for default_limit and dynamic_rule reads as absent. An omitted threshold becomes 1.0,
    // and an omitted jurisdiction becomes empty.
    const LimitSet& a = (*sets)[0];
    EXPECT_EQ(named(a.limits()), (Named{{"Co60", 2.5}, {"H3", 100.0}}));
    EXPECT_EQ(a.units(), ActivityUnit::Bq);
    EXPECT_FALSE(a.default_limit());
    EXPECT_FALSE(a.dynamic_rule());
    EXPECT_EQ(a.min_half_life_scope(), 100.0);
    EXPECT_EQ(a.threshold(), 1.0);
    EXPECT_EQ(named(a.secular_equilibrium()).at("Sr90"), (std::vector<std::string>{"Y90", "Y90"}));
    EXPECT_EQ(a.jurisdiction(), "");
    EXPECT_EQ(a.notes(), "\xc3\xa9\n");

    // The same values written through LimitSetData; equality with the parsed set proves that each
    // array position maps to the field named here.
    LimitSetData b;
    b.name = "B", b.label = "b", b.units = "Ci/m3", b.limits = {{"U238_sec", 0.5}}, b.jurisdiction = "US";
    b.default_limit = 0.01, b.unlimited = {"H3"}, b.secular_equilibrium_sec = {{"U238", {"Th234"}}};
    b.metal_overrides = {{"Ni63", 35.0}}, b.limits_per_gram = {{"Pu241", 3500.0}}, b.limits_upper = {{"C14", 6000.0}};
    b.dynamic_rule = "nrc_short_lived_class_a", b.threshold = 2.0, b.source = "src", b.url = "u";
    b.retrieved = "2026-09-10", b.notes = "n";
    EXPECT_EQ((*sets)[1], *LimitSet::create(b));

    LimitSetData c;
    c.name = "C", c.label = "c", c.units = "Bq/g";
    EXPECT_EQ((*sets)[2], *LimitSet::create(c));
}

// Faults found by create pass through the parser with their own kind and message, not wrapped as
// "not valid". The record name Z prefixes the message. One bad record fails the whole document,
// even after a valid one.
TEST(LimitSetJson, ValidationFaultsKeepTheirOwnMessage) {
    const auto zero = parse_limit_sets_json(
        R"({"sets": [)" + std::string(RECORD) +
        R"(, {"name": "Z", "label": "z", "units": "Bq/g", "limits": {"Co-60": 0.0}}]})");
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(zero.error().message(), "Z: limits[Co60] is 0.0" + LIMIT_TAIL);

    // The file in array form is a one-element array holding the list of sets, so three brackets
    // reach a record in array form.
    const auto name = parse_limit_sets_json(R"([[["S", "L", "Bq/g", {"Co-60mx": 1}]]])");
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().kind(), ErrorKind::NuclideName);
}

TEST(LimitSetJson, MalformedDocumentsSayWhereAndWhat) {
    // Listed in declaration order; the array form of a record uses the same order.
    const std::string fields =
        "expected one of `name`, `label`, `units`, `limits`, `jurisdiction`, `default_limit`, `unlimited`, "
        "`secular_equilibrium`, `secular_equilibrium_sec`, `limits_secular_equilibrium`, `metal_overrides`, "
        "`limits_per_gram`, `limits_upper`, `dynamic_rule`, `min_half_life_scope`, `threshold`, `source`, `url`, "
        "`retrieved`, `notes`, `purpose`";
    // The record with one field changed: {"name": "S", ..., "limits": {"Co60": 1}, EXTRA}
    auto with = [](std::string extra) {
        // Every column number in the with(...) cases counts from this fixed prefix. Changing the
        // prefix shifts them all.
        return R"({"sets": [{"name": "S", "label": "L", "units": "Bq/g", "limits": {"Co60": 1}, )" + extra + "}]}";
    };
    const std::pair<std::string, std::string> cases[] = {
        // missing, unknown and duplicate fields
        {R"({"sets": [{"name": "S", "label": "L", "limits": {}}]})", "missing field `units` at line 1 column 51"},
        {"{\n  \"sets\": [\n    {\"label\": \"L\"}\n  ]\n}", "missing field `name` at line 3 column 18"},
        {with(R"("comment": "x")"), "unknown field `comment`, " + fields + " at line 1 column 87"},
        {R"({"sets": [], "sets": []})", "duplicate field `sets` at line 1 column 19"},
        {with(R"("n\u0061me": "T")"), "duplicate field `name` at line 1 column 89"},
        // a key given twice in one map, in any spelling of the same text
        {R"({"sets": [{"name": "a", "label": "x", "units": "Bq/g", "limits": {"Co60": 0.1, "Co60": 10}}]})", "duplicate key `Co60` at line 1 column 85"},
        {with(R"("metal_overrides": {"Co60": 0.1, "Co60": 10})"), "duplicate key `Co60` at line 1 column 117"},
        {with(R"("limits_secular_equilibrium": {"Th232": 1, "Th232": 2})"), "duplicate key `Th232` at line 1 column 128"},
        {with(R"("limits_per_gram": {"Pu241": 1, "Pu241": 1})"), "duplicate key `Pu241` at line 1 column 117"},
        {with(R"("limits_upper": {"C14": 1, "C\u0031\u0034": 2})"), "duplicate key `C14` at line 1 column 120"},
        {with(R"("secular_equilibrium": {"Sr90": ["Y90"], "Sr90": []})"), "duplicate key `Sr90` at line 1 column 125"},
        {with(R"("secular_equilibrium_sec": {"U238": [], "U238": []})"), "duplicate key `U238` at line 1 column 124"},
        {with(R"("comm\u0000ent": 1)"), "unknown field `comm\\x00ent`, " + fields + " at line 1 column 93"},
        // the array form of a record
        {R"({"sets": [["S", "L"]]})", "invalid length 2, expected a limit-set record of 4 to 21 elements at line 1 column 20"},
        {R"({"sets": [[]]})", "invalid length 0, expected a limit-set record of 4 to 21 elements at line 1 column 12"},
        {R"([[["S", "L", "Bq/g", {}, "", null, [], {}, {}, {}, {}, {}, {}, null, null, 1, "", "", "", "", 5]]])",
         "invalid type: integer `5`, expected a string at line 1 column 95"},
        {R"([[["S", "L", "Bq/g", {}, "", null, [], {}, {}, {}, {}, {}, {}, null, null, 1, "", "", "", "", "norm", 5]]])",
         "trailing characters at line 1 column 103"},
        {R"([[], []])", "trailing characters at line 1 column 6"},
        // wrong types, nulls and numbers written as strings
        {with(R"("threshold": "1")"), "invalid type: string \"1\", expected f64 at line 1 column 94"},
        {with(R"("threshold": null)"), "invalid type: null, expected f64 at line 1 column 95"},
        {with(R"("threshold": true)"), "invalid type: boolean `true`, expected f64 at line 1 column 95"},
        {with(R"("jurisdiction": null)"), "invalid type: null, expected a string at line 1 column 98"},
        {with(R"("notes": {"a": 1})"), "invalid type: map, expected a string at line 1 column 88"},
        {with(R"("notes": 5)"), "invalid type: integer `5`, expected a string at line 1 column 88"},
        {with(R"("notes": -1.5e1)"), "invalid type: floating point `-15.0`, expected a string at line 1 column 93"},
        {with(R"("threshold": "a\"b\tc\u0001")"),
         R"(invalid type: string "a\"b\tc\u{1}", expected f64 at line 1 column 106)"},
        {with(R"("dynamic_rule": 1)"), "invalid type: integer `1`, expected a string at line 1 column 95"},
        {with(R"("unlimited": "H3")"), "invalid type: string \"H3\", expected a sequence at line 1 column 95"},
        {with(R"("unlimited": [3])"), "invalid type: integer `3`, expected a string at line 1 column 93"},
        {with(R"("secular_equilibrium": {"Sr90": "Y90"})"),
         "invalid type: string \"Y90\", expected a sequence at line 1 column 115"},
        {with(R"("metal_overrides": [])"), "invalid type: sequence, expected a map at line 1 column 98"},
        {R"({"sets": [{"name": "S", "label": "L", "units": "Bq/g", "limits": {"Co60": "1"}}]})",
         "invalid type: string \"1\", expected f64 at line 1 column 77"},
        {R"({"sets": [{"name": "S", "label": "L", "units": "Bq/g", "limits": {"Co60": null}}]})",
         "invalid type: null, expected f64 at line 1 column 78"},
        {R"({"sets": {}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"sets": null})", "invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"sets": ["S"]})", "invalid type: string \"S\", expected struct LimitSetData at line 1 column 13"},
        {R"([{}])", "invalid type: map, expected a sequence at line 1 column 2"},
        {R"("sets")", "invalid type: string \"sets\", expected struct LimitSetFile at line 1 column 6"},
        // numbers
        {R"({"sets": [{"name": "S", "label": "L", "units": "Bq/g", "limits": {"Co60": 1e400}}]})",
         "number out of range at line 1 column 79"},
        {R"({"sets": [{"name": "S", "label": "L", "units": "Bq/g", "limits": {"Co60": 01}}]})",
         "invalid number at line 1 column 76"},
        {R"({"_x": 1.}, "sets": []})", "invalid number at line 1 column 9"},
        // syntax
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"sets": [)", "EOF while parsing a value at line 1 column 10"},
        {"{\"sets\": [{\"name\": \"S\",\n", "EOF while parsing a value at line 2 column 0"},
        {R"({"sets": [{"name": "S)", "EOF while parsing a value at line 1 column 21"},
        {R"({"sets": [] ])", "expected `,` or `}` at line 1 column 13"},
        {R"({"sets": [}])", "expected `,` or `]` at line 1 column 11"},
        {R"({"sets": [], "_x": {"a":}})", "expected value at line 1 column 25"},
        {R"({"sets": [], "_x": [1,]})", "trailing comma at line 1 column 23"},
        {R"({"_x": nul, "sets": []})", "expected ident at line 1 column 10"},
        {R"({"_x": "\q"})", "invalid escape or unicode code point in string at line 1 column 11"},
        {"{\"_x\": \"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        {"{\"sets\": [], \"_x\": \"\xc3\x28\"}", "invalid UTF-8 at line 1 column 21"},
        {"{\"sets\": []}\n x", "trailing characters at line 2 column 2"},
        {"{\"sets\": []} {}", "trailing characters at line 1 column 14"},
        {"{\"sets\": []}\xff", "trailing characters at line 1 column 13"},
        {"{\"_x\": " + std::string(127, '[') + std::string(127, ']') + ", \"_y\": " + std::string(128, '[') +
             std::string(128, ']') + "}",
         "recursion limit exceeded at line 1 column 397"},
        {std::string(100000, '['), "EOF while parsing a value at line 1 column 100000"},
        {"{\"_x\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
         "recursion limit exceeded at line 1 column 135"},
    };
    // Every malformed document fails as Invalid with the same prefix. Diagnostics cut the text to
    // 200 characters because some inputs run past 100000 characters.
    for (const auto& [text, detail] : cases) {
        const auto result = parse_limit_sets_json(text);
        ASSERT_FALSE(result) << text.substr(0, 200);
        EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(result.error().message(), "limit set data is not valid: " + detail) << text.substr(0, 200);
    }
}

// ---------------------------------------------------------------------------
// The embedded catalogue and the registry. Sets registered by these tests
// have lower-case names, which sort after every catalogue name.

const std::vector<std::string> CATALOGUE = {
    "EU_BSS_clearance",        "Fetter",
    "IAEA_GSR3_clearance",     "NRC_long",
    "NRC_short_A",             "NRC_short_B",
    "NRC_short_C",             "StrlSchV_exemption_activity",
    "StrlSchV_incineration_100", "StrlSchV_incineration_1000",
    "StrlSchV_landfill_100",   "StrlSchV_landfill_1000",
    "StrlSchV_metal_recycling", "StrlSchV_rubble",
    "StrlSchV_soil",           "StrlSchV_unrestricted",
    "UK_EPR16_exempt_material", "UK_EPR16_norm",
    "UK_EPR16_out_of_scope",   "UK_IRR17_natural",
    "UK_IRR17_notification",   "UK_IRR17_registration",
};

// On failure this returns an empty set rather than stopping, so the caller's comparisons report
// the mismatch.
LimitSetPtr shipped(std::string_view name) {
    auto set = get_limit_set(name);
    if (!set) ADD_FAILURE() << set.error().message();
    return set ? *set : std::make_shared<const LimitSet>();
}

// On failure this returns an empty list, for the same reason as shipped.
std::vector<std::string> names(std::optional<std::string_view> jurisdiction) {
    auto list = limit_sets(jurisdiction);
    if (!list) ADD_FAILURE() << list.error().message();
    return list ? *list : std::vector<std::string>{};
}

// The six files hold 9 + 1 + 1 + 3 + 3 + 5 = 22 sets, which matches the 22 catalogue names.
TEST(LimitSetCatalogue, EveryFileLoadsInFull) {
    const std::pair<const char*, std::size_t> files[] = {
        {"limits/de_strlschv.json", 9}, {"limits/eu_bss.json", 1},   {"limits/iaea.json", 1},
        {"limits/uk_epr16.json", 3},    {"limits/uk_irr17.json", 3}, {"limits/us.json", 5}};
    for (const auto& [file, count] : files) {
        const auto text = data_file(file);
        ASSERT_TRUE(text) << file;
        const auto sets = parse_limit_sets_json(*text);
        // 99 matches none of the expected counts, so a failed parse shows as a mismatch followed
        // by its message.
        EXPECT_EQ(sets ? sets->size() : 99u, count) << file << ": " << failure(sets);
    }

    auto all = names(std::nullopt);
    // The registry may already hold sets that other tests registered. Their lower-case names sort
    // after the catalogue, so cutting the list to the catalogue's length leaves only catalogue
    // names. std::min keeps a shorter list from being padded.
    all.resize(std::min(all.size(), CATALOGUE.size()));
    EXPECT_EQ(all, CATALOGUE);
}

// A catalogue file that does not load is an Internal error naming the file,
// never an abort; the embedded catalogue goes through the same loader.
TEST(LimitSetCatalogue, AFileThatDoesNotLoadNamesItself) {
    // The loader takes a reader from path to text. Passing data_file loads the committed files
    // through the same loader the embedded catalogue uses.
    auto embedded_names = detail::load_catalogue(data_file);
    ASSERT_TRUE(embedded_names) << embedded_names.error();
    EXPECT_EQ(embedded_names->size(), 22u);

    // Serves one path with the given text and every other path from disk. The views are captured
    // by value and point at literals that outlive the call.
    auto broken = [](std::string_view bad_file, std::string_view text) {
        return detail::load_catalogue([=](std::string_view path) -> std::optional<std::string_view> {
            if (path == bad_file) return text;
            return data_file(path);
        });
    };
    // Truncated JSON becomes an Internal error naming the file, followed by the parser's message,
    // rather than an abort.
    auto truncated = broken("limits/iaea.json", "{\"sets\": [");
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().kind(), ErrorKind::Internal);
    EXPECT_TRUE(truncated.error().message().starts_with(
        "embedded limits/iaea.json does not load: limit set data is not valid: "))
        << truncated.error();

    // A record refused by create is reported with create's own message after the file prefix.
    auto invalid = broken("limits/us.json", R"({"sets": [{"name": "x", "label": "", "units": "Bq/kg", "limits": {}}]})");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "embedded limits/us.json does not load: x: units 'Bq/kg' is not one of Bq, Bq/g, Ci/m3");

    // catalogue.json names the files to load under "files". A single non-string entry refuses the
    // whole list.
    auto bad_list = broken("catalogue.json", R"({"files": ["limits/us.json", 1]})");
    ASSERT_FALSE(bad_list);
    EXPECT_EQ(bad_list.error().message(),
              "embedded catalogue.json does not load: the list of catalogue files is not an object whose \"files\" "
              "are strings");
    // A list naming only us.json loads its five sets and no others, so the list alone decides what
    // loads.
    auto listed = broken("catalogue.json", R"({"files": ["limits/us.json"]})");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), 5u);  // the list alone decides what loads

    // A reader that finds no file at all, the list included, gives an Internal error.
    auto missing = detail::load_catalogue([](std::string_view) { return std::optional<std::string_view>(); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Internal);
}

TEST(LimitSetCatalogue, SpotValues) {
    // Keys as written per German column, and the shared "+" list.
    const std::pair<const char*, std::size_t> german[] = {
        {"StrlSchV_unrestricted", 763},     {"StrlSchV_rubble", 279},           {"StrlSchV_soil", 113},
        {"StrlSchV_landfill_100", 157},     {"StrlSchV_incineration_100", 175}, {"StrlSchV_landfill_1000", 157},
        {"StrlSchV_incineration_1000", 175}, {"StrlSchV_metal_recycling", 283}, {"StrlSchV_exemption_activity", 755}};
    for (const auto& [name, count] : german) {
        const auto set = shipped(name);
        EXPECT_EQ(set->limits().size(), count) << name;
        // Each of the nine sets carries the same 187-entry secular_equilibrium table.
        EXPECT_EQ(set->secular_equilibrium().size(), 187u) << name;
        EXPECT_EQ(set->jurisdiction(), "Germany") << name;
    }
    const auto unrestricted = shipped("StrlSchV_unrestricted");
    EXPECT_EQ(unrestricted->units(), ActivityUnit::BqPerG);
    // std::pair{...} fixes the element type, so the braced list deduces as an initializer_list of
    // pairs.
    for (const auto& [key, value] : {std::pair{"Co60", 0.1}, {"Cs137", 0.1}, {"H3", 100.0}, {"Th232", 10.0}}) {
        EXPECT_EQ(named(unrestricted->limits()).at(key), value) << key;
    }
    EXPECT_EQ(named(unrestricted->limits_secular_equilibrium()), (Named{{"Th232", 0.01}}));
    // The daughters come back in the order the file lists them.
    const auto th232 = unrestricted->daughters_of("Th232");
    EXPECT_EQ(test_names::names(th232),
              (std::vector<std::string>{"Tl208", "Pb212", "Bi212", "Po212", "Po216", "Rn220", "Ra224", "Ra228",
                                        "Ac228", "Th228"}));
    EXPECT_EQ(shipped("StrlSchV_exemption_activity")->units(), ActivityUnit::Bq);
    EXPECT_EQ(named(shipped("StrlSchV_exemption_activity")->limits_secular_equilibrium()),
              (Named{{"Pb212", 100000.0}, {"Th232", 1000.0}}));

    // The EU table adds its natural radionuclides (Table A Part 2) to the
    // 257 artificial ones the IAEA set keeps.
    for (const auto& [name, count] : {std::pair{"EU_BSS_clearance", 283u}, std::pair{"IAEA_GSR3_clearance", 257u}}) {
        // EU and IAEA share the 36-entry secular_equilibrium table and the Co60 limit, and differ
        // in len: 283 against 257.
        const auto set = shipped(name);
        EXPECT_EQ(set->len(), count) << name;
        EXPECT_EQ(set->secular_equilibrium().size(), 36u) << name;
        EXPECT_EQ(named(set->limits()).at("Co60"), 0.1) << name;
        EXPECT_EQ(set->daughters_of("Sr90").size(), 1u) << name;
    }

    const auto natural = shipped("UK_IRR17_natural");
    const Named natural_limits = {{"K40", 10.0},    {"Pb210", 1.0}, {"Po210", 1.0},    {"Ra226", 1.0},
                                       {"Ra228", 1.0},   {"Rb87", 1.0},  {"Th228", 1.0},    {"Th232", 1.0},
                                       {"Th232_sec", 1.0}, {"U238", 1.0}, {"U238_sec", 1.0}};
    // The eleven limits include Th232_sec and U238_sec, which len does not count, giving 9.
    EXPECT_EQ(named(natural->limits()), natural_limits);
    EXPECT_EQ(natural->len(), 9u);
    EXPECT_EQ(natural->secular_equilibrium().size(), 4u);
    EXPECT_EQ(natural->jurisdiction(), "UK");

    const auto fetter = shipped("Fetter");
    EXPECT_EQ(fetter->units(), ActivityUnit::CiPerM3);
    EXPECT_EQ(fetter->limits().size(), 81u);
    // C14 sits in both limits and limits_upper, with 600 and 6000, as the two ends of a range.
    EXPECT_EQ(named(fetter->limits()).at("C14"), 600.0);
    EXPECT_EQ(named(fetter->limits_upper()).at("C14"), 6000.0);
    std::vector<std::string> unlimited = test_names::names(fetter->unlimited());
    // The set keeps the file's order, so both sides are sorted before comparing.
    std::ranges::sort(unlimited);
    EXPECT_EQ(unlimited, (std::vector<std::string>{"Cd113_m1", "Cs135", "H3",    "Kr85",  "La138", "Lu176", "Mn53",
                                                   "Nb93_m1",  "Os194", "Pb205", "Pm145", "Pm146", "Pt190", "Rb87",
                                                   "Re187",    "Sm146", "Sm147", "U236",  "U238",  "Zr93"}));

    // No catalogue set sets its own threshold, so each keeps the default of 1.0.
    for (const auto& name : CATALOGUE) EXPECT_EQ(shipped(name)->threshold(), 1.0) << name;
}

TEST(LimitSetCatalogue, NrcTablesInFull) {
    // The complete expected contents of one table: its limits, its metal overrides and its dynamic
    // rule.
    struct Nrc {
        const char* name;
        Named limits;
        Named metal;
        std::optional<DynamicRule> rule;
    };
    const Nrc tables[] = {
        {"NRC_long", {{"C14", 8.0}, {"Tc99", 3.0}, {"I129", 0.08}}, {{"C14", 80.0}, {"Ni59", 220.0}, {"Nb94", 0.2}},
         {}},
        {"NRC_short_A",
         {{"H3", 40.0}, {"Co60", 700.0}, {"Ni63", 3.5}, {"Sr90", 0.04}, {"Cs137", 1.0}},
         {{"Ni63", 35.0}},
         DynamicRule::NrcShortLivedClassA},
        {"NRC_short_B", {{"Ni63", 70.0}, {"Sr90", 150.0}, {"Cs137", 44.0}}, {{"Ni63", 700.0}}, {}},
        {"NRC_short_C", {{"Ni63", 700.0}, {"Sr90", 7000.0}, {"Cs137", 4600.0}}, {{"Ni63", 7000.0}}, {}},
    };
    // NRC_long's per-gram table: Pu241 at 3500, Cm242 at 20000, and the eighteen nuclides below at
    // 100, twenty entries in all.
    Named per_gram = {{"Pu241", 3500.0}, {"Cm242", 20000.0}};
    for (const char* n : {"Np237", "Pu238", "Pu239", "Pu240", "Pu242", "Pu244", "Am241", "Am243", "Cm243", "Cm244",
                          "Cm245", "Cm246", "Cm247", "Cm248", "Bk247", "Cf249", "Cf250", "Cf251"}) {
        per_gram[n] = 100.0;
    }
    for (const auto& t : tables) {
        const auto set = shipped(t.name);
        EXPECT_EQ(named(set->limits()), t.limits) << t.name;
        EXPECT_EQ(named(set->metal_overrides()), t.metal) << t.name;
        EXPECT_EQ(set->dynamic_rule(), t.rule) << t.name;
        // Only NRC_long carries per-gram limits; the three short tables must have none.
        EXPECT_EQ(named(set->limits_per_gram()), std::string_view(t.name) == "NRC_long" ? per_gram : Named{}) << t.name;
        EXPECT_EQ(set->units(), ActivityUnit::CiPerM3) << t.name;
        EXPECT_EQ(set->jurisdiction(), "US") << t.name;
        EXPECT_EQ(set->source(), "10 CFR 61.55") << t.name;
    }
}

TEST(LimitSetRegistry, FiltersByJurisdictionIgnoringAsciiCase) {
    // Positions 7 to 15 of CATALOGUE hold the nine German sets, and 16 to the end the six UK ones.
    const std::vector<std::string> german(CATALOGUE.begin() + 7, CATALOGUE.begin() + 16);
    EXPECT_EQ(names("Germany"), german);
    EXPECT_EQ(names("gERMANY"), german);
    EXPECT_EQ(names("us"), (std::vector<std::string>{"Fetter", "NRC_long", "NRC_short_A", "NRC_short_B",
                                                     "NRC_short_C"}));
    EXPECT_EQ(names("uk"), std::vector<std::string>(CATALOGUE.begin() + 16, CATALOGUE.end()));
    // Matching ignores ASCII case and nothing else: no trimming and no other codes, so "DE" and "
    // UK" match nothing.
    EXPECT_TRUE(names("DE").empty());
    EXPECT_TRUE(names(" UK").empty());
}

TEST(LimitSetRegistry, UnknownNamesListEverySet) {
    // Lookup by name is exact. Case differs in the first name, a trailing space in the second, and
    // the third is empty; all three fail.
    for (const char* name : {"nrc_long", "NRC_long ", ""}) {
        const auto set = get_limit_set(name);
        ASSERT_FALSE(set) << name;
        EXPECT_EQ(set.error().kind(), ErrorKind::UnknownLimitSet);
        std::string expected = "unknown limit set '" + std::string(name) + "'. Available: ";
        // The expected list is built at run time because it includes whatever other tests have
        // registered.
        const auto all = names(std::nullopt);
        for (std::size_t i = 0; i < all.size(); ++i) expected += (i ? ", " : "") + all[i];
        EXPECT_EQ(set.error().message(), expected);
    }
}

TEST(LimitSetRegistry, RegistrationReplacesButEarlierReferencesKeepTheirValues) {
    const LimitSetPtr original = shipped("NRC_long");
    // to_data gives an editable copy, so the replacement differs from the catalogue set only in
    // C14.
    LimitSetData replacement = original->to_data();
    replacement.limits["C14"] = 1.0;

    // Registration returns true for a catalogue name. The new set replaces the old one in the
    // registry.
    EXPECT_EQ(register_limit_set(std::make_shared<const LimitSet>(*LimitSet::create(replacement))), true);
    EXPECT_EQ(named(shipped("NRC_long")->limits()).at("C14"), 1.0);
    // Sets are shared as const pointers, so a pointer obtained before the replacement still sees
    // 8.0.
    EXPECT_EQ(named(original->limits()).at("C14"), 8.0);  // the caller's own reference
    // Registering the original again restores the catalogue set, so later tests see it unchanged.
    // get_limit_set then hands back the very pointer registered.
    EXPECT_EQ(register_limit_set(original), true);  // shipped names stay shipped
    EXPECT_EQ(shipped("NRC_long"), original);

    LimitSet own = build([](LimitSetData& d) { d.name = "my_site"; });
    // A name of the caller's own returns false, on the first registration and on a repeat alike.
    // The repeat replaces the set, so the name appears once.
    EXPECT_EQ(register_limit_set(std::make_shared<const LimitSet>(own)), false);
    EXPECT_EQ(register_limit_set(std::make_shared<const LimitSet>(own)), false);
    const auto all = names(std::nullopt);
    EXPECT_TRUE(std::ranges::is_sorted(all));
    EXPECT_EQ(std::ranges::count(all, "my_site"), 1);

    // A null pointer is refused with Invalid rather than registered.
    const auto none = register_limit_set(nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::Invalid);
}

TEST(LimitSetRegistry, RefusesNamesThatLookLikeOthers) {
    // The refused names: an empty name, white space at either end (including the Unicode no-break
    // space), and control characters. Control characters are printed escaped, as \x00 and \x1b.
    // Only the start of each message is fixed.
    const std::pair<std::string, std::string> cases[] = {
        {"", "a limit set cannot be registered under an empty name"},
        {" NRC_long", "a limit set cannot be registered as ' NRC_long': the name has white space at its start or end"},
        {"NRC_long\u00a0", "a limit set cannot be registered as 'NRC_long\u00a0': the name has white space at its start"},
        {std::string("NRC\0long", 8), "a limit set cannot be registered as 'NRC\\x00long': the name has a control "
                                       "character"},
        {"my\x1b[31msite", "a limit set cannot be registered as 'my\\x1b[31msite': the name has a control character"},
    };
    for (const auto& [name, message] : cases) {
        LimitSet look_alike = build([&](LimitSetData& d) { d.name = name; });
        const auto refused = register_limit_set(std::make_shared<const LimitSet>(look_alike));
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
        EXPECT_TRUE(refused.error().message().starts_with(message)) << refused.error().message();
        // A refused name must not have been registered anyway.
        EXPECT_FALSE(get_limit_set(name)) << name;
    }
}

TEST(LimitSetRegistry, RegistersFromSeveralThreadsAtOnce) {
    // Eight threads each register forty unique names and re-register one shared name, while
    // reading a catalogue set and a jurisdiction list between writes.
    constexpr int THREADS = 8;
    constexpr int EACH = 40;
    std::vector<std::thread> threads;
    std::atomic<int> faults = 0;
    for (int t = 0; t < THREADS; ++t) {
        // Faults are counted in an atomic and checked after join, rather than asserted inside the
        // threads.
        threads.emplace_back([t, &faults] {
            for (int i = 0; i < EACH; ++i) {
                LimitSetData set;
                set.name = "thread_" + std::to_string(t) + "_" + std::to_string(i);
                set.units = "Bq/g";
                set.limits = {{"Co60", static_cast<double>(i + 1)}};
                LimitSetData shared = set;
                shared.name = "thread_shared";
                const auto own = register_limit_set(std::make_shared<const LimitSet>(*LimitSet::create(std::move(set))));
                const auto again =
                    register_limit_set(std::make_shared<const LimitSet>(*LimitSet::create(std::move(shared))));
                const auto read = get_limit_set("NRC_short_A");
                const auto list = limit_sets("US");
                // All names here are the threads' own, so both registrations must return false.
                // NRC_short_A must keep its five limits and the US list its five sets throughout.
                if (!own || *own || !again || *again || !read || (*read)->limits().size() != 5 || !list ||
                    list->size() != 5) {
                    ++faults;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(faults, 0);
    // Every thread's last value for each unique name survives: name i keeps i + 1.
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < EACH; ++i) {
            const auto set = get_limit_set("thread_" + std::to_string(t) + "_" + std::to_string(i));
            ASSERT_TRUE(set);
            EXPECT_EQ(named((*set)->limits()).at("Co60"), i + 1);
        }
    }
    EXPECT_TRUE(get_limit_set("thread_shared"));
}

// The catalogue compiled into the library is exactly what reading the
// committed files gives, set for set and field for field.
TEST(LimitSetCatalogue, CompiledSetsEqualTheFilesAsRead) {
    std::size_t count = 0;
    // Reads the same file list the loader uses, then parses every listed file on its own.
    const auto files = detail::read_catalogue_list(*data_file(detail::CATALOGUE_LIST));
    ASSERT_TRUE(files) << files.error();
    for (const std::string& file : *files) {
        const auto sets = parse_limit_sets_json(*data_file(file));
        ASSERT_TRUE(sets) << file << ": " << sets.error();
        for (const LimitSet& set : *sets) {
            EXPECT_EQ(*shipped(set.name()), set) << set.name();
            ++count;
        }
    }
    EXPECT_EQ(count, names(std::nullopt).size());
}

// find gathers every table's value for one nuclide into one LimitEntry. A 0.0 limit means the
// nuclide has no plain limit. plus_daughters and sec_daughters are handles that at() accepts on
// the matching daughter table, or NONE when there is no list.
TEST(LimitSetIndex, GathersEveryTableOfANuclide) {
    const LimitSet set = build([](LimitSetData& d) {
        d.limits = {{"U238", 1.0}, {"U238_sec", 0.01}, {"C14", 8.0}};
        d.metal_overrides = {{"C14", 80.0}, {"Ni59", 220.0}, {"Ni59_sec", 1.0}};
        d.limits_per_gram = {{"Pu241", 3500.0}};
        d.limits_secular_equilibrium = {{"U238", 0.5}};
        d.unlimited = {"H3"};
        d.secular_equilibrium = {{"U238", {"Th234", "Pa234m"}}};
        d.secular_equilibrium_sec = {{"U238", {"Th234", "U234"}}, {"Ra226", {"Rn222"}}};
    });
    const LimitEntry* u238 = set.find(id("U238"));
    ASSERT_NE(u238, nullptr);
    EXPECT_EQ(u238->limit, 1.0);
    EXPECT_EQ(u238->whole_chain, 0.01);
    EXPECT_EQ(u238->plus, 0.5);
    EXPECT_EQ(test_names::names(set.secular_equilibrium().at(u238->plus_daughters)),
              (std::vector<std::string>{"Th234", "Pa234_m1"}));
    EXPECT_EQ(test_names::names(set.secular_equilibrium_sec().at(u238->sec_daughters)),
              (std::vector<std::string>{"Th234", "U234"}));
    const LimitEntry* c14 = set.find(id("C14"));
    ASSERT_NE(c14, nullptr);
    EXPECT_EQ(c14->limit, 8.0);
    EXPECT_EQ(c14->metal, 80.0);
    EXPECT_EQ(c14->plus_daughters, LimitEntry::NONE);
    EXPECT_EQ(set.find(id("Ni59"))->limit, 0.0);  // only a metal override, and its _sec key is no nuclide
    EXPECT_EQ(set.find(id("Ni59"))->metal, 220.0);
    EXPECT_EQ(set.find(id("Pu241"))->per_gram, 3500.0);
    EXPECT_TRUE(set.find(id("H3"))->unlimited);
    EXPECT_EQ(set.find(id("Ra226"))->limit, 0.0);  // a parent only
    // A nuclide in no table, and a _sec key, give no entry at all.
    EXPECT_EQ(set.find(id("Co60")), nullptr);
    EXPECT_EQ(set.find(id("U238_sec")), nullptr);

    // A copy keeps a working index of its own.
    const LimitSet copy = set;
    EXPECT_EQ(copy.find(id("C14"))->metal, 80.0);
}

TEST(LimitSetCreate, ToDataRebuildsAnEqualSet) {
    // to_data followed by create must give back an equal set for every registered name, including
    // sets other tests added.
    for (const auto& name : names(std::nullopt)) {
        const auto set = shipped(name);
        const auto again = LimitSet::create(set->to_data());
        ASSERT_TRUE(again) << name << ": " << again.error();
        EXPECT_EQ(*again, *set) << name;
    }
}

}  // namespace
