/*
 * Tests the nuclide name reader and the identity type built on it. normalise maps many spellings
 * to one canonical name, or returns a NuclideName error whose message quotes the input with
 * control bytes escaped. parse splits a name into symbol, mass number and metastable level and
 * refuses a regulatory "+", which parse_regulatory strips and reports as a Marker. NuclideId must
 * sort exactly as its canonical name and rebuild itself from that name. IdIndex::find is handed
 * the same vector the index was built from. close_name suggests the nearest known name for a
 * mistyped one, or "" for none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velmora/nuclide.hpp"

namespace {

namespace n = velmora::nuclide;

// Folds success and failure into one string so a single EXPECT_EQ covers both; the "error: "
// prefix keeps a failure from ever matching a canonical name.
std::string canonical(std::string_view text) {
    auto r = n::normalise(text);
    return r ? *r : "error: " + r.error().message();
}

TEST(Nuclide, NormalisesEverySpelling) {
    // The cases pin the rules: "m" or "_m" is level 1 and "n" level 2 ("Hf-178n" gives Hf178_m2),
    // "m0" is the ground state, leading zeros of the mass go ("Co060" gives Co60), and a trailing
    // "+" is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"Co60", "Co60"},          {"Co-60", "Co60"},         {"co 60", "Co60"},
        {"CO60", "Co60"},          {"Co\t60", "Co60"},        {" Co60 ", "Co60"},
        {"Ag-108m", "Ag108_m1"},   {"Ag108m", "Ag108_m1"},    {"Ag108 m", "Ag108_m1"},
        {"Ag108_m", "Ag108_m1"},   {"Ag108_m1", "Ag108_m1"},  {"Ag108M1", "Ag108_m1"},
        {"Hf-178n", "Hf178_m2"},   {"Hf178_m2", "Hf178_m2"},  {"Co60m0", "Co60"},
        {"Tc99m5", "Tc99_m5"},     {"Co60_m", "Co60_m1"},     {"Co060", "Co60"},
        {"Sr-90+", "Sr90"},        {"Sr-90 +", "Sr90"},       {"H1", "H1"},
        {"He4", "He4"},            {"Hf178n1", "Hf178_m1"},   {"Og294", "Og294"},
        {"\u3000Co\u00a060\u2029", "Co60"},  // Unicode white space, trimmed and as separator
        {"Co60\u2003m", "Co60_m1"},
    };
    // Streaming the input names the failing case, since the expected output alone may be shared by
    // many cases.
    for (const auto& [text, expected] : cases) EXPECT_EQ(canonical(text), expected) << text;
}

TEST(Nuclide, FailuresQuoteTheInput) {
    // Messages quote the input exactly as given, surrounding spaces included (" fe "). A bare
    // symbol, even an unknown one like "Xx", is told to add a mass number and is shown it with 56.
    // Mass 600 gets its own message while "Co6000" is not read at all.
    const std::pair<std::string, const char*> cases[] = {
        {"Co60__m1", "cannot read 'Co60__m1' as a nuclide name"},
        {"Co60-m1", "cannot read 'Co60-m1' as a nuclide name"},
        {"Co60m12", "cannot read 'Co60m12' as a nuclide name"},
        {"Co60mx", "cannot read 'Co60mx' as a nuclide name"},
        {"Co--60", "cannot read 'Co--60' as a nuclide name"},
        {"Co - 60", "cannot read 'Co - 60' as a nuclide name"},
        {"Co600", "'Co600' has mass number 600, above the heaviest known nuclide"},
        {"Co6000", "cannot read 'Co6000' as a nuclide name"},
        {"U26", "'U26' has mass number 26 below its proton number 92, which is not a real nuclide"},
        {"Xx60", "unknown element symbol 'Xx' in 'Xx60'"},
        {"xX60", "unknown element symbol 'xX' in 'xX60'"},
        {"Fe", "'Fe' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass "
               "number, for example Fe56."},
        {"FE", "'FE' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass "
               "number, for example Fe56."},
        {" fe ", "' fe ' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass "
                 "number, for example Fe56."},
        {"Xx", "'Xx' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass "
               "number, for example Xx56."},
        {"Fe-", "cannot read 'Fe-' as a nuclide name"},
        {"", "cannot read '' as a nuclide name"},
        {" \t", "cannot read ' \\x09' as a nuclide name"},  // a control character escaped
        {"Sr-90++", "cannot read 'Sr-90+' as a nuclide name"},
        {"U-238sec", "cannot read 'U-238sec' as a nuclide name"},
        {"C\xc3\xb6" "60", "cannot read 'C\xc3\xb6" "60' as a nuclide name"},   // non-ASCII letter
        {"Co\xef\xbc\x96\xef\xbc\x90", "cannot read 'Co\xef\xbc\x96\xef\xbc\x90' as a nuclide name"},  // full-width digits
        {"Co60\xff", "cannot read 'Co60\xff' as a nuclide name"},                   // invalid UTF-8
        {"\xe3\x80", "cannot read '\xe3\x80' as a nuclide name"},                   // truncated UTF-8
    };
    // "Sr-90++" quotes 'Sr-90+', so one "+" is taken off before the quoted rest fails.
    for (const auto& [text, expected] : cases) {
        auto r = n::normalise(text);
        // ASSERT ends the test here, because calling error() on a success below would be invalid.
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind(), velmora::ErrorKind::NuclideName);
        EXPECT_EQ(r.error().message(), expected);
    }
}

TEST(Nuclide, EmbeddedNulIsQuotedNotCut) {
    // The explicit length of 6 keeps the NUL and the 'x' in the view; built from a char pointer
    // alone it would end at the NUL.
    auto r = n::normalise(std::string_view("Co60\0x", 6));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cannot read 'Co60\\x00x' as a nuclide name");  // escaped, never raw
}

TEST(Nuclide, ParseRejectsPlusAndReportsParts) {
    // normalise accepts "Sr-90+" but parse does not: the marker belongs to parse_regulatory.
    EXPECT_FALSE(n::parse("Sr-90+"));
    auto ag = n::parse("Ag-108m");
    ASSERT_TRUE(ag);
    EXPECT_EQ(ag->symbol, "Ag");
    EXPECT_EQ(ag->mass_number, 108u);
    EXPECT_EQ(ag->metastable_level, 1);
    EXPECT_EQ(n::atomic_number(*n::parse("Og294")), 118u);
    EXPECT_EQ(n::atomic_number(*n::parse("U238")), 92u);
    // The same pointer proves the symbol is a view into ELEMENT_SYMBOLS, indexed by atomic number
    // (92 for U), even when the input was lower case.
    EXPECT_EQ(n::parse("u238")->symbol.data(), n::ELEMENT_SYMBOLS[92].data());  // a view of the table
}

TEST(Nuclide, ParseRegulatoryMarkers) {
    using M = n::Marker;
    // Each case is the label, the name expected with its marker removed, and the marker.
    const std::tuple<const char*, const char*, M> cases[] = {
        {"Sr-90+", "Sr90", M::Plus},      {"U-238sec", "U238", M::Sec}, {"U238SEC", "U238", M::Sec},
        {"Th-232 sec", "Th232", M::Sec},  {"Cs-137", "Cs137", M::None}, {"Sr-90 + ", "Sr90", M::Plus},
    };
    for (const auto& [label, name, marker] : cases) {
        auto r = n::parse_regulatory(label);
        ASSERT_TRUE(r) << label;
        EXPECT_EQ(r->first, name);
        EXPECT_EQ(r->second, marker) << label;
    }
    // Only one marker is taken off the end, so "sec" before "+" is left and fails.
    EXPECT_EQ(n::parse_regulatory("U-238sec+").error().message(), "cannot read 'U-238sec' as a nuclide name");
    EXPECT_EQ(n::parse_regulatory("").error().message(), "cannot read '' as a nuclide name");
}

TEST(Nuclide, GroundState) {
    EXPECT_EQ(n::ground_state("Ag108_m1"), "Ag108");
    EXPECT_EQ(n::ground_state("Co60"), "Co60");
}

// Identities sort as their canonical names do, byte for byte, so that a
// material's nuclides in identity order are in name order. Checked over
// every mass number and state of symbols chosen to probe the boundaries:
// one and two letters ("C" < "Ca"), and the ranks of the first and last symbols.
TEST(NuclideId, OrderIsTheByteOrderOfTheNames) {
    // Name and identity are paired so that sorting by name leaves the identities to be checked.
    std::vector<std::pair<std::string, velmora::NuclideId>> all;
    for (unsigned z : {1u, 6u, 20u, 27u, 55u, 92u, 118u}) {
        // Mass numbers start at z because a mass below the proton number is refused (the "U26"
        // case).
        for (unsigned a = z; a <= n::MAX_MASS_NUMBER; ++a) {
            for (unsigned level = 0; level <= n::MAX_METASTABLE_LEVEL; ++level) {
                const auto id = velmora::NuclideId::of(z, a, level);
                all.emplace_back(id.name(), id);
                // Whole-chain identities are added so that their "_sec" names are ordered among
                // the plain ones.
                all.emplace_back(id.whole_chain().name(), id.whole_chain());
            }
        }
    }
    std::ranges::sort(all, {}, &decltype(all)::value_type::first);
    for (std::size_t i = 1; i < all.size(); ++i) {
        // Strictly less also proves that no two identities share a name.
        ASSERT_LT(all[i - 1].second, all[i].second) << all[i - 1].first << " then " << all[i].first;
    }
}

TEST(NuclideId, RoundTripsThroughItsName) {
    for (unsigned z = 1; z <= 118; ++z) {
        for (unsigned a : {z, z + 1, n::MAX_MASS_NUMBER}) {
            for (unsigned level : {0u, 1u, 9u}) {
                const auto id = velmora::NuclideId::of(z, a, level);
                EXPECT_EQ(id.atomic_number(), z);
                EXPECT_EQ(id.mass_number(), a);
                EXPECT_EQ(id.metastable_level(), level);
                EXPECT_EQ(*n::normalise_id(id.name()), id) << id.name();
                // value_or("") turns a failure into a readable mismatch instead of an error on
                // access.
                EXPECT_EQ(n::normalise(id.name()).value_or(""), id.name());
                EXPECT_EQ(id.ground_state(), velmora::NuclideId::of(z, a, 0));
                const auto chain = id.whole_chain();
                EXPECT_TRUE(chain.is_whole_chain());
                EXPECT_EQ(chain.name(), id.name() + "_sec");
                EXPECT_EQ(chain.plain(), id);
                // limit_key reads the "_sec" form back to the whole-chain identity.
                EXPECT_EQ(*n::limit_key(chain.name()), chain);
            }
        }
    }
    // A default identity converts to false.
    EXPECT_FALSE(velmora::NuclideId());
    EXPECT_EQ(n::limit_key("U-238_sec")->name(), "U238_sec");
    EXPECT_EQ(n::limit_key("Ag-108m_sec")->name(), "Ag108_m1_sec");
    // Unlike parse_regulatory, limit_key takes the whole-chain suffix only as "_sec".
    EXPECT_EQ(n::limit_key("U-238sec").error().message(), "cannot read 'U-238sec' as a nuclide name");
}

TEST(IdIndex, FindsEveryIdentityAndNothingElse) {
    std::vector<velmora::NuclideId> ids;
    // Every third element, from 1 to 118, gets mass 2z+1 and level z%3; for example z=4 gives
    // of(4, 9, 1).
    for (unsigned z = 1; z <= 118; z += 3) ids.push_back(velmora::NuclideId::of(z, 2 * z + 1, z % 3));
    const velmora::IdIndex index(ids);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(index.find(ids, ids[i]), i);
    // z=2 is never in the list, which runs 1, 4, 7 and so on.
    EXPECT_FALSE(index.find(ids, velmora::NuclideId::of(2, 5, 0)));
    // An empty index over an empty vector finds nothing.
    EXPECT_FALSE(velmora::IdIndex().find({}, ids[0]));
}

}  // namespace

// The name a mistyped one most likely meant, among a few known nuclides.
TEST(Nuclide, CloseNameIsTheFewestEditsAwayTheSameElementFirst) {
    std::vector<velmora::NuclideId> known;
    for (const char* name : {"Ag108", "Ag108_m1", "Am241", "Co56", "Co60", "Co61", "Cs113", "Cs137", "Fe55", "U240",
                             "U235_m1"}) {
        // The names are already canonical, so dereferencing the result without checking it is
        // expected to hold.
        known.push_back(*n::normalise_id(name));
    }
    // An empty expectation means that no suggestion is made.
    const std::pair<const char*, const char*> cases[] = {
        {"Co-61x", "Co61"},     // a character too many
        {"Cs173", "Cs137"},     // digits swapped, before Cs113, one replacement away too
        {"Am421", "Am241"},     // the same
        {"Co600", "Co60"},      // a digit too many
        {"Ag108mm", "Ag108_m1"},  // the isomer as it is typed, Ag108m
        {"U240_m1", "U240"},    // two edits in a longer name; the nearest mass number
        {"Fe-55", ""},          // itself: nothing to suggest
        {"Xe135", ""},          // too far from every one
        {"C", ""},              // too short to tell
        {"hello world", ""},
    };
    for (const auto& [typed, expected] : cases) EXPECT_EQ(n::close_name(typed, known), expected) << typed;
    // With no known nuclides nothing can be suggested.
    EXPECT_EQ(n::close_name("Co60x", {}), "");
}
