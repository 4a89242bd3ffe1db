/*
 * Exercises DecayData, the nuclide tables of half-lives, atomic masses and alpha fractions. It
 * covers the process-wide default built from three embedded JSON documents, lookups by canonical
 * name and by free spelling, whole-table replacement through from_tables, edits on a copy through
 * with_overrides, and half-lives read from depletion chain XML. Each builder returns a Result
 * holding a shared pointer, and failures are checked by ErrorKind and exact message. A nuclide
 * found in neither table is unknown, and its half-life and mass lookups fail rather than reporting
 * it stable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora/decay.hpp"
#include "velmora/fmt.hpp"
#include "velmora/nuclide.hpp"

namespace {

using velmora::DecayData;
using velmora::DecayDataPtr;
using velmora::ErrorKind;
using velmora::NamedOptionalValues;
using velmora::NamedValues;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The baseline for most tests; comparing raw pointers against it shows which builders hand back
// the default itself rather than a new table.
DecayDataPtr default_data() {
    auto data = DecayData::shared_default();
    EXPECT_TRUE(data.has_value()) << data.error().message();
    return *data;
}

// A half-life as text: the seconds, "stable", or the error message.
std::string half_life_of(const DecayData& data, std::string_view name) {
    // A nullopt inside a successful result means the nuclide is known and stable, which stays
    // distinct from the error given for an unknown one.
    auto hl = data.half_life_canonical(name);
    if (!hl) return "error: " + hl.error().message();
    return *hl ? velmora::fmt::debug(**hl) : "stable";
}

// Formats expected seconds the same way half_life_of does, so both sides of a comparison share one
// text form.
std::string seconds(double value) { return velmora::fmt::debug(value); }

std::string message_of(const velmora::Result<DecayDataPtr>& r) {
    return r ? "no error" : r.error().message();
}

// Kept first: concurrent first users must all get the one instance (ctest
// runs every test in a fresh process, so this really is the first use there).
TEST(DecayDefault, ConcurrentFirstUseSeesOneInstance) {
    // Each thread writes only its own slot of seen, so no locking is needed; a slot left null
    // marks a thread whose call failed.
    constexpr int threads = 8;
    std::vector<const DecayData*> seen(threads, nullptr);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&seen, i] {
            auto data = DecayData::shared_default();
            if (data) seen[i] = data->get();
        });
    for (auto& t : pool) t.join();
    ASSERT_NE(seen[0], nullptr);
    // Every thread must see the same address, and so must an ordinary call made afterwards.
    for (const DecayData* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(default_data().get(), seen[0]);
}

TEST(DecayDefault, TellingRowsAndCounts) {
    const auto data = default_data();
    EXPECT_EQ(data->half_life_count(), 3561u);
    EXPECT_EQ(data->atomic_mass_count(), 4295u);  // Ta180_m1, stable, among them
    struct Row {
        const char* name;
        std::optional<double> half_life;
        double mass;
        double alpha;
    };
    const Row rows[] = {
        {"H3", 388789600.0, 3.01604928132, 0.0},
        {"Fe56", std::nullopt, 55.934935537, 0.0},
        {"Co60", 166344200.0, 59.933815536, 0.0},
        {"Ag108", 142.92, 107.905950245, 0.0},
        {"Ag108_m1", 13822200000.0, 107.905950245, 0.0},  // its own half-life, not its ground state's
        {"Ta180_m1", std::nullopt, 179.947467589, 0.0},    // a stable isomer: known by a mass of its own
        {"Bi212", 3633.0, 211.99128503, 0.3594},
        {"U238", 1.40999e+17, 238.050786936, 1.0},
        {"Am242", 57672.0, 242.059547358, 1e-06},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Canonical names spell an isomer with an _m suffix, as in Ag108_m1.
        auto hl = data->half_life_canonical(row.name);
        ASSERT_TRUE(hl.has_value()) << hl.error().message();
        EXPECT_EQ(*hl, row.half_life);
        EXPECT_EQ(data->atomic_mass_canonical(row.name).value_or(-1), row.mass);
        EXPECT_EQ(data->alpha_fraction_canonical(row.name), row.alpha);
        // The decay constant is ln 2 over the half-life, or 0 for a stable nuclide; for Co60,
        // 0.693147 / 166344200 s is about 4.167e-9 per second.
        EXPECT_EQ(data->decay_constant_canonical(row.name).value_or(-1),
                  row.half_life ? velmora::LN2 / *row.half_life : 0.0);
    }
}

TEST(DecayDefault, IsomerAbsentFromTheTablesIsUnknownNotStable) {
    const auto data = default_data();
    // Co60_m2, Co60_m5 and H3_m2 are in neither table: that their ground states are known says nothing
    // of them, so they are unknown (FISPACT-II's "H 3n" must not be read as a stable nuclide).
    for (std::string_view name : {"Co60_m2", "Co60_m5", "H3_m2"}) {
        EXPECT_EQ(data->knows(name), false) << name;
        auto hl = data->half_life_canonical(name);
        ASSERT_FALSE(hl.has_value()) << name;
        EXPECT_EQ(hl.error().kind(), ErrorKind::UnknownNuclide);
        // The error records the name as asked, so callers can report which nuclide failed.
        EXPECT_EQ(hl.error().name(), name);
        EXPECT_FALSE(data->decay_constant_canonical(name).has_value()) << name;
        // facts takes a normalised id and reports the isomer unknown, just as the name lookups do.
        EXPECT_FALSE(data->facts(*velmora::nuclide::normalise_id(name)).known) << name;
    }
    // The atomic mass still falls back on the ground state's: an isomer weighs what its ground state does.
    EXPECT_EQ(data->atomic_mass_canonical("Co60_m5").value_or(-1), 59.933815536);
    // Isomers the tables hold keep their half-lives.
    EXPECT_EQ(data->knows("Co60_m1"), true);
    EXPECT_NE(half_life_of(*data, "Co60_m1"), "stable");
    EXPECT_EQ(data->alpha_fraction_canonical("Bi212_m1"), 0.0);  // no ground-state fallback for alphas
}

TEST(DecayDefault, UnknownNuclideIsAnErrorNeverStable) {
    const auto data = default_data();
    // Both messages share this ending after the nuclide's name, for an isomer as for a ground
    // state.
    const std::string tail =
        "'. It parses as a nuclide but is not in the vendored tables, so it is neither known-stable nor "
        "known-radioactive. Check the spelling, or supply it through the decay_data argument.";
    for (std::string_view name : {"He100", "He100_m1"}) {
        auto hl = data->half_life_canonical(name);
        ASSERT_FALSE(hl.has_value());
        EXPECT_EQ(hl.error().kind(), ErrorKind::UnknownNuclide);
        EXPECT_EQ(hl.error().name(), name);
        EXPECT_EQ(hl.error().message(), "no decay data for '" + std::string(name) + tail);
        auto mass = data->atomic_mass_canonical(name);
        ASSERT_FALSE(mass.has_value());
        EXPECT_EQ(mass.error().kind(), ErrorKind::UnknownNuclide);
        EXPECT_EQ(mass.error().message(), "no atomic mass for '" + std::string(name) + tail);
        EXPECT_FALSE(data->decay_constant_canonical(name).has_value());
    }
}

TEST(DecayDefault, LookupsByAnySpelling) {
    const auto data = default_data();
    // Hyphens, spaces, lower case and a trailing m with a number all map to one canonical nuclide;
    // "co 60m1" is Co60_m1.
    EXPECT_EQ(data->knows("Co-60"), true);
    EXPECT_EQ(data->knows("co 60m1"), true);
    EXPECT_EQ(data->knows("co 60m5"), false);  // in no table, whatever its ground state
    EXPECT_EQ(data->knows("He-100"), false);
    EXPECT_EQ(data->alpha_fraction("Bi-212"), 0.3594);
    EXPECT_EQ(data->alpha_fraction("Ag-108m"), 0.0);
    // Unlike the half-life and mass lookups, an unknown nuclide's alpha fraction is 0 without an
    // error, while a name that is no nuclide at all, such as Fe, is still refused below.
    EXPECT_EQ(data->alpha_fraction("He100"), 0.0);  // unknown: no alpha branch, not an error
    // The free functions look up the shared default tables. Each value_or supplies something the
    // expected value can never equal, so a failed lookup cannot pass.
    EXPECT_EQ(velmora::half_life("Co-60").value_or(std::nullopt), 166344200.0);
    EXPECT_EQ(velmora::half_life("Fe 56").value_or(1.0), std::nullopt);
    EXPECT_EQ(velmora::atomic_mass("Ag-108m").value_or(-1), 107.905950245);
    EXPECT_EQ(velmora::half_life("He100").error().kind(), ErrorKind::UnknownNuclide);

    // A symbol without a mass number gives the same NuclideName error from all four entry points.
    const std::string element =
        "'Fe' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass number, for example Fe56.";
    for (const auto& error : {data->knows("Fe").error(), data->alpha_fraction("Fe").error(),
                              velmora::half_life("Fe").error(), velmora::atomic_mass("Fe").error()}) {
        EXPECT_EQ(error.kind(), ErrorKind::NuclideName);
        EXPECT_EQ(error.message(), element);
    }
}

// ---------------------------------------------------------------------------
// User tables and overrides

TEST(DecayTables, NoTablesIsTheDefaultItself) {
    auto data = DecayData::from_tables(nullptr, nullptr);
    ASSERT_TRUE(data.has_value());
    // The same pointer comes back: with no tables, no copy is made.
    EXPECT_EQ(data->get(), default_data().get());
}

TEST(DecayTables, HalfLivesOnlyKeepEmbeddedMassesAndAlphas) {
    const NamedValues half_lives = {{"Co-60", 1.0}, {"Co60", 2.0}, {"Bi212", 5.0}, {"Xx", 1.0e-320}};
    auto bad = DecayData::from_tables(&half_lives, nullptr);
    // Co-60 and Co60 also disagree in this table, yet the refusal carries the name error of Xx.
    EXPECT_EQ(bad.error().kind(), ErrorKind::NuclideName);  // the name error, unchanged

    // Two spellings of one nuclide must agree; a subnormal half-life has a
    // decay constant beyond a double.
    const std::pair<NamedValues, std::string> refused[] = {
        {{{"Co-60", 1.0}, {"Co60", 2.0}},
         "'Co-60' and 'Co60' both name Co60 but give different half-life values, 1.0 and 2.0. Whichever came last "
         "would silently win; give each nuclide once."},
        {{{"Co60", 1.0}, {"Co-60", 1.0}, {"co60", 2.0}},
         "'Co-60' and 'co60' both name Co60 but give different half-life values, 1.0 and 2.0. Whichever came last "
         "would silently win; give each nuclide once."},
        {{{"H3", 4.9e-324}},
         "half-life for H3 is 5e-324, but it must be positive and finite, and not subnormal (below "
         "2.2250738585072014e-308), which has no reciprocal within the range of a double"},
        {{{"H3", 2.2250738585072009e-308}}, "half-life for H3 is 2.225073858507201e-308, but it must be positive and "
                                            "finite, and not subnormal (below 2.2250738585072014e-308), which has no "
                                            "reciprocal within the range of a double"},
    };
    // A half-life of 5e-324 would give ln 2 / 5e-324, far above the largest double. The smallest
    // normal value, 2.2250738585072014e-308, is accepted below because its reciprocal, about
    // 4.5e307, still fits.
    for (const auto& [table, message] : refused) {
        auto refusal = DecayData::from_tables(&table, nullptr);
        ASSERT_FALSE(refusal);
        EXPECT_EQ(refusal.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(refusal.error().message(), message);
    }

    const NamedValues good = {{"Co-60", 2.0}, {"Co60", 2.0}, {"Bi212", 5.0}, {"H3", 2.2250738585072014e-308}};
    auto data = DecayData::from_tables(&good, nullptr);
    ASSERT_TRUE(data.has_value()) << data.error().message();
    // A half-life table replaces the default half-lives as a whole. Nuclides missing from it but
    // holding a mass, such as Cs137, read as stable, while masses and alpha fractions stay the
    // embedded ones.
    const DecayData& d = **data;
    EXPECT_EQ(half_life_of(d, "Co60"), seconds(2.0));  // two spellings, one value
    EXPECT_EQ(d.half_life_canonical("H3").value_or(std::nullopt), 2.2250738585072014e-308);  // the least normal
    EXPECT_EQ(half_life_of(d, "Cs137"), "stable");  // not in the user's table, has a mass
    EXPECT_EQ(d.atomic_mass_canonical("Fe56").value_or(-1), 55.934935537);
    EXPECT_EQ(d.alpha_fraction_canonical("Bi212"), 0.3594);
    // The masses are the embedded ones, so their count matches the default.
    EXPECT_EQ(d.atomic_mass_count(), default_data()->atomic_mass_count());
}

TEST(DecayTables, EmptyMassTableLeavesOnlyTheHalfLivesKnown) {
    const NamedValues half_lives = {{"Co60", 10.0}};
    const NamedValues masses;
    // An empty mass table, unlike a null one, replaces the masses. Only nuclides with a half-life
    // stay known, and even Co60 then has no mass.
    auto data = DecayData::from_tables(&half_lives, &masses);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(half_life_of(**data, "Co60"), seconds(10.0));
    EXPECT_EQ((*data)->knows("Fe56"), false);
    EXPECT_EQ((*data)->half_life_canonical("Fe56").error().kind(), ErrorKind::UnknownNuclide);
    EXPECT_EQ((*data)->atomic_mass_canonical("Co60").error().kind(), ErrorKind::UnknownNuclide);

    const NamedValues no_half_lives;
    // The reverse case: with no half-lives, every nuclide holding a mass becomes stable, and
    // isomers without such an entry stay unknown.
    auto all_stable = DecayData::from_tables(&no_half_lives, nullptr);
    ASSERT_TRUE(all_stable.has_value());
    EXPECT_EQ(half_life_of(**all_stable, "Co60"), "stable");
    EXPECT_EQ(half_life_of(**all_stable, "Ag108_m1"), "stable");  // its own mass, no half-life
    EXPECT_EQ((*all_stable)->knows("Co60_m2"), false);
}

TEST(DecayTables, ValuesMustBePositiveAndFinite) {
    struct Case {
        double value;
        const char* shown;
    };
    // Each bad value is quoted as shown, keeping the sign of -0.0, and the nuclide is named
    // canonically even when the table spells it Co-60 or fe56.
    const Case cases[] = {{0.0, "0.0"}, {-0.0, "-0.0"}, {-1.0, "-1.0"}, {NaN, "NaN"},
                          {Inf, "inf"}, {-Inf, "-inf"}, {-2.5e-7, "-2.5e-7"}};
    for (const Case& c : cases) {
        const NamedValues bad_half_life = {{"Co-60", c.value}};
        const NamedValues bad_mass = {{"fe56", c.value}};
        auto r = DecayData::from_tables(&bad_half_life, nullptr);
        ASSERT_FALSE(r.has_value()) << c.shown;
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(r.error().message(),
                  std::string("half-life for Co60 is ") + c.shown + ", but it must be positive and finite");
        // nullptr keeps the default half-lives, so only the mass table is checked here.
        EXPECT_EQ(message_of(DecayData::from_tables(nullptr, &bad_mass)),
                  std::string("atomic mass for Fe56 is ") + c.shown + ", but it must be positive and finite");
        // Both bad: the half-life table is checked first.
        EXPECT_EQ(message_of(DecayData::from_tables(&bad_half_life, &bad_mass)), r.error().message());
    }
}

TEST(DecayOverrides, ReplaceAddAndRemoveOnACopy) {
    const auto base = default_data();
    const NamedOptionalValues overrides = {
        {"Co-60", std::nullopt},  // stable from now on
        {"Cs137", 5.0},
        {"He100", 7.0},           // unknown to the mass table: known and radioactive
        {"Ag108_m1", std::nullopt},
    };
    // with_overrides returns a new table. nullopt marks a nuclide stable, a number sets its
    // half-life, and a nuclide absent from the tables becomes known through the override.
    auto r = base->with_overrides(overrides);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const DecayData& d = **r;
    EXPECT_EQ(half_life_of(d, "Co60"), "stable");
    EXPECT_EQ(half_life_of(d, "Cs137"), seconds(5.0));
    EXPECT_EQ(half_life_of(d, "He100"), seconds(7.0));
    EXPECT_EQ(d.atomic_mass_canonical("He100").error().kind(), ErrorKind::UnknownNuclide);
    EXPECT_EQ(half_life_of(d, "Ag108_m1"), "stable");  // its ground state has a mass
    EXPECT_EQ(base->knows("Co60_m2"), false);
    auto marked = base->with_overrides({{"Co60_m2", std::nullopt}});  // an isomer the tables lack, marked stable
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ((*marked)->knows("Co60_m2"), true);
    EXPECT_EQ(half_life_of(**marked, "Co60_m2"), "stable");
    auto again = base->with_overrides({{"Co60_m2", 5.0}});  // given a half-life, then marked stable
    ASSERT_TRUE(again.has_value());
    // Overrides apply on top of overrides. Marking Co60_m2 stable on the copy that gave it a
    // half-life leaves it known and stable, since its ground state holds a mass.
    auto stable_again = (*again)->with_overrides({{"Co60_m2", std::nullopt}});
    ASSERT_TRUE(stable_again.has_value());
    EXPECT_EQ(half_life_of(**stable_again, "Co60_m2"), "stable");
    EXPECT_EQ(d.alpha_fraction_canonical("Bi212"), 0.3594);
    EXPECT_EQ(half_life_of(*base, "Co60"), seconds(166344200.0));  // the receiver is unchanged

    // Removing a half-life from a nuclide with no mass of its own or of its ground state makes it unknown.
    auto gone = d.with_overrides({{"He100", std::nullopt}});
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ((*gone)->knows("He100"), false);
}

TEST(DecayOverrides, Errors) {
    const auto base = default_data();
    const std::pair<double, const char*> values[] = {{0.0, "0.0"}, {-1.0, "-1.0"}, {NaN, "NaN"}, {Inf, "inf"}};
    for (const auto& [value, shown] : values) {
        // The valid Cs137 entry does not save the call: one bad value refuses the whole batch.
        auto r = base->with_overrides({{"Cs137", 1.0}, {"co-60", value}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(r.error().message(), std::string("half-life for Co60 is ") + shown +
                                           ", but it must be positive and finite. Pass None to mark it stable.");
    }
    // Two spellings of one nuclide: one value is taken, two are refused naming both.
    auto same = base->with_overrides({{"Co-60", std::nullopt}, {"Co60", std::nullopt}, {"co60", std::nullopt}});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(half_life_of(**same, "Co60"), "stable");
    const std::pair<NamedOptionalValues, std::string> refused[] = {
        {{{"Co60", std::nullopt}, {"Co-60", 1e20}}, "'Co-60' and 'Co60' both name Co60 but give different half-life "
                                                    "values, 1e20 and None."},
        {{{"Co60", 1.0}, {"Co-60", 1.0}, {"co60", 2.0}}, "'Co-60' and 'co60' both name Co60 but give different "
                                                         "half-life values, 1.0 and 2.0."},
        {{{"Co60", 5e-324}}, "half-life for Co60 is 5e-324, but it must be positive and finite, and not subnormal"},
    };
    for (const auto& [overrides, message] : refused) {
        auto r = base->with_overrides(overrides);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
        EXPECT_TRUE(r.error().message().starts_with(message)) << r.error().message();
    }
    auto bad_name = base->with_overrides({{"Sr-90++", 1.0}});
    EXPECT_EQ(bad_name.error().kind(), ErrorKind::NuclideName);
    EXPECT_EQ(bad_name.error().message(), "cannot read 'Sr-90+' as a nuclide name");
}

// ---------------------------------------------------------------------------
// Loading the embedded documents

TEST(DecayLoader, GoodDocumentsSkipEveryOtherMember) {
    const std::string half_lives =
        " \n{\"_source\": \"x\", \"_list\": [1, {\"a\": null}], \"values\": {\"Co60\": 5, \"Ag108_m1\": 2.5e3}, "
        "\"_flag\": true}\n\t ";
    // The three texts are the half-life, atomic mass and alpha fraction documents, in the order
    // the next test maps them to file names. Only the values object is read, and whitespace around
    // the document is allowed.
    auto r = velmora::detail::load_default(half_lives, R"({"values": {"Co60": 59.9, "Ag108": 107.9}})",
                                           R"({"values": {"Co60": 0.5}})");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(half_life_of(**r, "Co60"), seconds(5.0));
    EXPECT_EQ(half_life_of(**r, "Ag108_m1"), seconds(2500.0));
    // Ag108 has a mass but no half-life in these documents, so it reads as stable.
    EXPECT_EQ(half_life_of(**r, "Ag108"), "stable");
    EXPECT_EQ((*r)->alpha_fraction_canonical("Co60"), 0.5);
}

TEST(DecayLoader, BrokenDocumentIsAnInternalErrorNamingIt) {
    const std::string good = R"({"values": {"Co60": 1.0}})";
    const char* broken[] = {
        "not json",
        R"({"values": {"Co60": 1.0})",            // truncated
        R"({"values": {"Co60": 1.0}} garbage)",   // trailing text
        R"({"values": {"Co60": 1.0}} {})",        // a second document
        R"({"_source": "no values"})",
        R"({"values": [1.0]})",
        R"({"values": {"Co60": "1.0"}})",
        R"({"values": {"Co60": null}})",
        R"([{"values": {}}])",
        "",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        // Each broken text is tried in each of the three positions, and the message must name that
        // document and carry a detail after the prefix.
        const std::pair<velmora::Result<DecayDataPtr>, std::string> outcomes[] = {
            {velmora::detail::load_default(text, good, good), "half_life.json"},
            {velmora::detail::load_default(good, text, good), "atomic_mass.json"},
            {velmora::detail::load_default(good, good, text), "alpha_fraction.json"},
        };
        for (const auto& [r, document] : outcomes) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
            const std::string prefix = "embedded " + document + " is not a valid table: ";
            EXPECT_EQ(r.error().message().substr(0, prefix.size()), prefix);
            EXPECT_GT(r.error().message().size(), prefix.size());
        }
    }
    // Valid JSON without a values member gets this exact detail.
    EXPECT_EQ(velmora::detail::load_default("{}", good, good).error().message(),
              "embedded half_life.json is not a valid table: it has no member \"values\"");
}

// ---------------------------------------------------------------------------
// Depletion chains

std::string chain(std::string_view nuclides) {
    return "<?xml version=\"1.0\"?>\n<depletion_chain>\n" + std::string(nuclides) + "\n</depletion_chain>\n";
}

velmora::Result<DecayDataPtr> read_chain(std::string_view text) {
    // The second argument names the source in messages, so every message here starts with
    // chain.xml.
    return DecayData::from_chain_xml_str(text, "chain.xml");
}

TEST(DecayChain, HalfLivesComeFromTheChainTheRestFromTheDefault) {
    // Only elements whose local name is nuclide count, at any depth, with name and half_life
    // matched by local name and character references resolved. An element whose name is missing or
    // unreadable is skipped even when its half_life is bad, and child elements such as decay and
    // reaction are ignored.
    const auto r = read_chain(chain(R"xml(
  <nuclide name="Co60" half_life="1.0e8" decay_modes="1" reactions="1">
    <decay type="beta-" target="Ni60" branching_ratio="1.0"/>
    <reaction type="(n,gamma)" Q="7492000.0" target="Co61"/>
  </nuclide>
  <nuclide name="Fe56"/>
  <nuclide name="Am-242m" half_life=" 5.27e7 "/>
  <nuclide name="Cs137" half_life="+1E3"/>
  <nuclide name="Cs137" half_life="2E3"/>
  <nuclide name="H3"/>
  <nuclide half_life="bad, but the element has no name"/>
  <nuclide name="Xx99" half_life="bad, but the name is unreadable"/>
  <nuclides name="Sr90"/>
  <group><deeper><nuclide name="Na22" half_life="&#49;&#x30;.5"/></deeper></group>
  <c:nuclide xmlns:c="urn:x" c:name="K&#45;40" other:half_life="77" half_life="88"/>
  <nuclide name="Ra226" x:name="Co60" half_life="&#9;3e2&#10;"/>)xml"));
    // Nuclides the chain lists take its value or, when they have no half_life, become stable;
    // every other nuclide keeps the default.
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const DecayData& d = **r;
    EXPECT_EQ(half_life_of(d, "Co60"), seconds(1.0e8));
    EXPECT_EQ(half_life_of(d, "Fe56"), "stable");
    EXPECT_EQ(half_life_of(d, "Am242_m1"), seconds(5.27e7));
    EXPECT_EQ(half_life_of(d, "Cs137"), seconds(2e3));  // the later element decides
    // H3 has no half_life in the chain, so it becomes stable, although the default tables give it
    // a half-life.
    EXPECT_EQ(half_life_of(d, "H3"), "stable");
    EXPECT_EQ(half_life_of(d, "Sr90"), seconds(908543300.0));  // untouched
    EXPECT_EQ(half_life_of(d, "Na22"), seconds(10.5));
    EXPECT_EQ(half_life_of(d, "K40"), seconds(77.0));    // first attribute by local name
    // name is also matched by local name, with the first match winning, so x:name does not move
    // this half-life to Co60, which keeps 1e8.
    EXPECT_EQ(half_life_of(d, "Ra226"), seconds(300.0));
    EXPECT_EQ(d.atomic_mass_canonical("Fe56").value_or(-1), 55.934935537);
    EXPECT_EQ(d.alpha_fraction_canonical("Bi212"), 0.3594);
}

TEST(DecayChain, HalfLifeValues) {
    const std::string not_a_number = "', which is not a number";
    const std::string not_positive = "'. A half-life must be positive and finite; omit the attribute to mark it stable.";
    // Hex notation, partial words, doubled signs, commas and units are not numbers. Values that do
    // parse but are zero, negative, NaN, infinite, or that overflow to infinity or underflow to 0
    // are refused as not positive and finite.
    const std::pair<const char*, std::string> cases[] = {
        {"five", not_a_number},  {"", not_a_number},       {"  ", not_a_number},   {"1e", not_a_number},
        {"+-5", not_a_number},   {"--5", not_a_number},    {"0x10", not_a_number}, {"1,5", not_a_number},
        {"5 s", not_a_number},   {"0", not_positive},      {"-1", not_positive},   {" -0.0", not_positive},
        {"inf", not_positive},   {"-Infinity", not_positive}, {"NaN", not_positive}, {"1e999", not_positive},
        {"1e-999", not_positive},   {"nan(1)", not_a_number}, {"NAN(x)", not_a_number}, {"0x1p3", not_a_number},
        {"1e+", not_a_number},      {".", not_a_number},     {"+", not_a_number},      {"infinit", not_a_number},
        {"+inf", not_positive},
        // a subnormal half-life has a decay constant beyond a double
        {"1e-320", "'. A half-life must be positive and finite, and not subnormal (below 2.2250738585072014e-308), "
                   "which has no reciprocal within the range of a double; omit the attribute to mark it stable."},
    };
    for (const auto& [value, tail] : cases) {
        const auto r = read_chain(chain(std::string("<nuclide name=\"Co-60\" half_life=\"") + value + "\"/>"));
        ASSERT_FALSE(r.has_value()) << value;
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
        // The message quotes the value as written and names the nuclide canonically, Co60 for
        // Co-60.
        EXPECT_EQ(r.error().message(), std::string("chain.xml: Co60 has half_life '") + value + tail);
    }
    // The value is quoted as XML reads it, references resolved.
    EXPECT_EQ(message_of(read_chain(chain(R"(<nuclide name="Co60" half_life="&lt;1&gt;"/>)"))),
              "chain.xml: Co60 has half_life '<1>', which is not a number");
    // The first failing element ends the reading.
    EXPECT_EQ(message_of(read_chain(chain(R"(<nuclide name="Co60" half_life="0"/><nuclide name="H3" half_life="x"/>)"))),
              "chain.xml: Co60 has half_life '0'. A half-life must be positive and finite; omit the attribute to mark "
              "it stable.");
    // A leading or trailing dot, a signed exponent and a plus sign are all accepted; INF5 is the
    // only one refused.
    for (const char* good : {".5", "5.", "1E+3", "+7", "INF5"}) {
        const auto r = read_chain(chain(std::string("<nuclide name=\"Co60\" half_life=\"") + good + "\"/>"));
        EXPECT_EQ(r.has_value(), std::string(good) != "INF5") << good;
    }
}

// Namespace declarations are no attributes of the element, whatever their prefix.
TEST(DecayChain, NamespaceDeclarationsAreNotAttributes) {
    // Declarations with the prefixes name and half_life, and a default namespace declaration, are
    // skipped, so the plain attributes give Co60 a half-life of 5 s.
    const auto r = read_chain(
        chain(R"(<nuclide xmlns:name="urn:x" name="Co60" xmlns:half_life="urn:y" half_life="5" xmlns="urn:z"/>)"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(half_life_of(**r, "Co60"), seconds(5.0));
    const auto only = read_chain(chain(R"(<nuclide xmlns:half_life="urn:y" name="Co60"/>)"));
    ASSERT_TRUE(only.has_value());
    EXPECT_EQ(half_life_of(**only, "Co60"), "stable");  // no half_life attribute at all
    EXPECT_EQ(message_of(read_chain(chain(R"(<nuclide xmlns:name="Co60"/>)"))),
              "chain.xml contains no readable nuclide entries");
}

TEST(DecayChain, NoReadableEntries) {
    // Fe has no mass number, Xx60 does not read as a nuclide, a nameless nuclide counts for
    // nothing, and neither a nuclides element nor an attribute named nuclide is a nuclide element.
    for (const char* body : {"", R"(<nuclide name="Fe"/><nuclide name="Xx60" half_life="1"/><nuclide/>)",
                             R"(<nuclides name="Co60"/><element nuclide="Co60"/>)"}) {
        const auto r = read_chain(chain(body));
        ASSERT_FALSE(r.has_value()) << body;
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(r.error().message(), "chain.xml contains no readable nuclide entries");
    }
    // The root need not be depletion_chain, and an empty source name is accepted.
    EXPECT_EQ(message_of(DecayData::from_chain_xml_str("<nuclide name='Co60' half_life='1'/>", "")), "no error");
}

TEST(DecayChain, UnreadableDocuments) {
    const std::string billion_laughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [
 <!ENTITY lol "lol">
 <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
 <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
 <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
 <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
 <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<depletion_chain><nuclide name="Co60" half_life="&lol9;"/></depletion_chain>)";
    // Parse errors carry this prefix and the position, given as a line and a column counted from
    // 1.
    const std::string prefix = "chain.xml is not readable as a depletion chain: ";
    // Any document type declaration is refused where it begins, so neither the nested entities
    // above nor an external identifier is ever expanded.
    const std::pair<std::string, std::string> cases[] = {
        {"", "no element found at line 1 column 1"},
        {"Co60 5.27e7", "syntax error at line 1 column 1"},
        {billion_laughs, "document type declarations are not accepted at line 2 column 1"},
        {"<!DOCTYPE depletion_chain>\n<depletion_chain><nuclide name='Co60'/></depletion_chain>",
         "document type declarations are not accepted at line 1 column 1"},
        {"<!DOCTYPE c SYSTEM \"file:///etc/passwd\"><c>&x;</c>",
         "document type declarations are not accepted at line 1 column 1"},
        {chain("<nuclide name='Co60' half_life='&foo;'/>"), "undefined entity at line 3 column 1"},
        {chain("<nuclide name='Co&foo;60'/>"), "undefined entity at line 3 column 1"},
        {chain("<nuclide name='Co60'/>\n<note>&ent;</note>"), "undefined entity at line 4 column 7"},
        {chain("<nuclide name='Co60' half_life='1 & 2'/>"), "not well-formed (invalid token) at line 3 column 36"},
        {chain("<nuclide name='Co60' half_life='&#0;'/>"),
         "reference to invalid character number at line 3 column 33"},
        {chain("<nuclide name='Co60' half_life='&#x110000;'/>"),
         "reference to invalid character number at line 3 column 33"},
        {chain("<nuclide name='Co60' half_life='&#12'/>"), "not well-formed (invalid token) at line 3 column 37"},
        // Well-formedness comes before content: the bad half-life is never looked at.
        {chain("<nuclide name='Co60' half_life='x'/><a b='&c;'/>"), "undefined entity at line 3 column 37"},
        {std::string("<c><nuclide name='Co60' half_life='1'/>\0</c>", 44), "NUL character at line 1 column 40"},
        {"<depletion_chain>\r\n  <nuclide name=\"Co60\">\r\n  </nuclde>\r\n</depletion_chain>",
         "mismatched tag at line 3 column 5"},
        {chain("<nuclide name=\"Co60\" half_life=\"5\">"), "mismatched tag at line 4 column 3"},
        {"<depletion_chain>\n  <nuclide name=\"Co60\" half_life=\"5\"/>\n  <nucl",
         "unclosed token at line 3 column 3"},
        {"<depletion_chain>\n  <nuclide name=\"Co60\" half_life=\"5", "unclosed token at line 2 column 3"},
        {"<c><nuclide name=\"\xc3\xa9\xc3\xa9\" half_life=5/></c>", "not well-formed (invalid token) at line 1 column 33"},  // columns count characters
        // Not well-formed in the ways a damaged or concatenated file is: all refused whole.
        {"<x/><nuclide name=\"Co60\" half_life=\"3\"/>", "junk after document element at line 1 column 5"},
        {"text<c><nuclide name=\"Co60\"/></c>", "not well-formed (invalid token) at line 1 column 5"},
        {"<c><nuclide name=\"Co60\"/></c>text", "junk after document element at line 1 column 30"},
        {"<c><nuclide name=\"Co60\" half_life=\"3\" half_life=\"4\"/></c>", "duplicate attribute at line 1 column 39"},
        {"<c><nuclide name=\"Co60\" half_life=\"<3\"/></c>", "not well-formed (invalid token) at line 1 column 36"},
        {"<c><!-- a -- b --><nuclide name=\"Co60\"/></c>", "not well-formed (invalid token) at line 1 column 13"},
        {"<?xml version=\"1.0\"?><c><?xml version=\"1.0\"?><nuclide name=\"Co60\"/></c>",
         "XML or text declaration not at start of entity at line 1 column 25"},
    };
    // A document with a readable nuclide before the damage, such as a second root or stray text,
    // is still refused whole and never read in part.
    for (const auto& [text, what] : cases) {
        const auto r = read_chain(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(r.error().message(), prefix + what) << text;
    }
}

TEST(DecayChain, DeepNestingIsWalkedWithoutRecursion) {
    // A recursive walk would need one stack frame for each of these levels, so success here shows
    // that the walk does not recurse.
    constexpr int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<g>";
    text += "<nuclide name='Co60' half_life='42'/>";
    for (int i = 0; i < depth; ++i) text += "</g>";
    const auto r = read_chain(text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(half_life_of(**r, "Co60"), seconds(42.0));
}

// A chain file of the repository's test data (tests/data/data-sources/decay/chains).
std::optional<std::string> chain_file(const std::string& name) {
    // VELMORA_TEST_DATA_DIR must be defined when compiling. Binary mode keeps the file's bytes
    // unchanged, and an absent file gives nullopt rather than empty text.
    std::ifstream in(std::filesystem::path(VELMORA_TEST_DATA_DIR) / "data-sources/decay/chains" / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DecayChain, RealOpenMcChains) {
    const auto ni = chain_file("openmc_tests_chain_ni.xml");
    const auto simple = chain_file("openmc_tests_chain_simple.xml");
    // Both files must be present; an absent data directory fails here rather than being skipped.
    ASSERT_TRUE(ni && simple) << "the OpenMC chain files of the test data are missing";

    const auto r = DecayData::from_chain_xml_str(*ni, "openmc_tests_chain_ni.xml");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(half_life_of(**r, "Fe55"), seconds(86594050.0));
    EXPECT_EQ(half_life_of(**r, "Ni63"), seconds(3193630000.0));
    EXPECT_EQ(half_life_of(**r, "Ni58"), "stable");
    EXPECT_EQ(half_life_of(**r, "Cs137"), seconds(949252600.0));  // not in the chain

    const auto s = DecayData::from_chain_xml_str(*simple, "openmc_tests_chain_simple.xml");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(half_life_of(**s, "I135"), seconds(23652.0));
    EXPECT_EQ(half_life_of(**s, "Xe135"), seconds(32904.0));
    // Entries without a half-life make their nuclides stable, even radioactive ones.
    EXPECT_EQ(half_life_of(**s, "U238"), "stable");
    EXPECT_EQ(half_life_of(**s, "Cs135"), "stable");
    // The default tables are unchanged: U238 keeps its half-life there.
    EXPECT_EQ(half_life_of(*default_data(), "U238"), seconds(1.40999e+17));
}

}  // namespace
