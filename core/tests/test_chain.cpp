// The decay chain: the one compiled into the library, the reader of its
// document and of OpenMC depletion chain files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "chain/chain_table.hpp"
#include "velmora/chain.hpp"
#include "velmora/decay.hpp"

namespace {

using velmora::DecayChain;
using velmora::DecayChainPtr;
using velmora::ErrorKind;
using velmora::NuclideId;

namespace fs = std::filesystem;

// The name must be one that normalise_id accepts: its result is dereferenced without a check, so
// every name passed here is one of known form.
NuclideId id(std::string_view name) { return *velmora::nuclide::normalise_id(name); }

// A nuclide's branches by name, as the chain lists them.
using Named = std::vector<std::pair<std::string, double>>;

// Returns nullopt when the chain has no entry for the nuclide, which is kept apart from an empty
// list: He5 is listed with no branches, while a stable nuclide is not listed at all.
std::optional<Named> branches_of(const DecayChain& chain, std::string_view name) {
    const auto at = chain.find(id(name));
    if (!at) return std::nullopt;
    Named out;
    // Pairs are built in the chain's own branch order, so comparing against a Named also checks
    // that order.
    for (const DecayChain::Branch& b : chain.branches(*at)) out.emplace_back(b.target.name(), b.ratio);
    return out;
}

// nullopt for any nuclide the chain does not list; the tests use this to show that stable nuclides
// carry no entry.
std::optional<double> half_life_of(const DecayChain& chain, std::string_view name) {
    const auto at = chain.find(id(name));
    return at ? std::optional<double>(chain.half_life(*at)) : std::nullopt;
}

// The chain's entries, to build it again through create.
std::vector<DecayChain::Entry> entries_of(const DecayChain& chain) {
    // Index i of nuclides(), half_life() and branches() describes the same nuclide; each entry
    // copies all three so create can rebuild the chain from them.
    std::vector<DecayChain::Entry> out;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const auto b = chain.branches(i);
        out.push_back({chain.nuclides()[i], chain.half_life(i), {b.begin(), b.end()}});
    }
    return out;
}

// The same nuclides, half-lives and branches; every nuclide found by its index.
void expect_same_chain(const DecayChain& a, const DecayChain& b) {
    // Sizes are asserted first so the loop below never indexes past the arrays of b.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.branch_count(), b.branch_count());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const NuclideId n = a.nuclides()[i];
        // Each failure below then reports the nuclide it concerns.
        SCOPED_TRACE(n.name());
        // Stops at the first differing nuclide, since the remaining comparisons at index i would
        // compare different nuclides.
        ASSERT_EQ(n, b.nuclides()[i]);
        // Both lookups must return index i, which checks each chain's index against its own
        // ordering as well as against the other chain's.
        EXPECT_EQ(a.find(n), i);
        EXPECT_EQ(b.find(n), i);
        EXPECT_EQ(a.half_life(i), b.half_life(i));
        const auto x = a.branches(i), y = b.branches(i);
        // Compares the branches element by element, target and ratio, order included.
        EXPECT_TRUE(std::ranges::equal(x, y));
    }
}

// Maps success to "no error" so a single string comparison covers both outcomes.
std::string message_of(const velmora::Result<DecayChainPtr>& r) { return r ? "no error" : r.error().message(); }

// EXPECT rather than ASSERT because this helper returns a value; on failure it yields nullptr and
// each caller asserts on that.
DecayChainPtr embedded() {
    auto chain = DecayChain::shared_default();
    EXPECT_TRUE(chain.has_value()) << chain.error().message();
    return chain ? *chain : nullptr;
}

// Reads the whole file as one string; binary mode passes every byte through unchanged.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------------------
// The embedded chain

TEST(EmbeddedChain, SpotValues) {
    // The chain under test is the one compiled into the library, loaded with no file.
    const DecayChainPtr chain = embedded();
    ASSERT_TRUE(chain);
    // Both counts are fixed by the compiled document, so they change whenever that document
    // changes.
    EXPECT_EQ(chain->size(), 3561u);
    EXPECT_EQ(chain->branch_count(), 5044u);  // 5052 in the document, 8 targets listed twice

    // Each case lists a nuclide's expected branches in order, as the document gives them, after
    // dropped branches are removed and repeated targets merged.
    const std::pair<const char*, Named> cases[] = {
        {"Co60", {{"Ni60", 1.0}}},
        {"Cs137", {{"Ba137", 0.05300549}, {"Ba137_m1", 0.94699451}}},  // file order
        {"Ba137_m1", {{"Ba137", 1.0}}},
        {"U238", {{"Th234", 0.999999454}}},                     // sf, 5.46e-07, dropped
        {"Am242_m1", {{"Np238", 0.00459}, {"Am242", 0.99541}}},  // sf to Am242, 0.0, dropped
        {"Pu241", {{"U237", 2.45e-05}, {"Am241", 0.9999755}}},
        {"Eu152", {{"Sm152", 0.721}, {"Gd152", 0.279}}},
        {"Ds279_m1", {{"Fm259", 0.1}}},  // its sf branch, 0.9, also names Fm259
        {"He5", {}},                     // its alpha has no target
        {"Es258", {{"Bk254", 0.5}}},     // its ec/beta+ branch to itself is dropped
        {"Fm242", {}},                   // sf only
        {"Ga82", {{"Ge82", 0.89065}, {"Ge81", 0.10935}}},  // its beta-,n,n branch of ratio 0 is dropped
        // Two decay modes to one target: one branch, the ratios summed.
        {"Bk238", {{"Cm238", 0.99952 + 0.00048}}},
        {"Tl180", {{"Hg180", 0.929999 + 1e-06}, {"Au176", 0.07}}},
        {"Am232", {{"Np228", 0.02997901}, {"Pu232", 0.0006995103 + 0.9693214797}}},
        {"Bi184", {{"Tl180", 1.0}}},
    };
    // The name is a C string, so SCOPED_TRACE and branches_of take it directly.
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        // An optional is compared, so a nuclide absent from the chain fails apart from one that is
        // listed with the wrong branches.
        EXPECT_EQ(branches_of(*chain, name), expected);
    }
    // The comparison is exact, so the stored half-life must equal the parsed literal down to the
    // last bit.
    EXPECT_EQ(half_life_of(*chain, "Co60"), 166344200.0);
    EXPECT_EQ(half_life_of(*chain, "Ba137_m1"), 153.12);
    EXPECT_EQ(half_life_of(*chain, "U238"), 1.40999e+17);
    EXPECT_EQ(half_life_of(*chain, "He5"), 7.595e-22);
    // Stable nuclides have no entry at all, not an entry with zero branches.
    for (const char* stable : {"Ni60", "Ba137", "Fe56", "H1", "Pb208"}) EXPECT_EQ(half_life_of(*chain, stable), std::nullopt) << stable;
}

TEST(EmbeddedChain, OneInstanceWithTheHalfLivesOfTheDecayTables) {
    const DecayChainPtr chain = embedded();
    ASSERT_TRUE(chain);
    // Two calls return the same pointer: the default chain is one shared instance.
    EXPECT_EQ(chain, embedded());
    const auto data = velmora::DecayData::shared_default();
    ASSERT_TRUE(data.has_value());
    // Every nuclide given a half-life in the decay tables is in the chain, and no others are.
    EXPECT_EQ((*data)->half_life_count(), chain->size());
    for (std::size_t i = 0; i < chain->size(); ++i) {
        const NuclideId n = chain->nuclides()[i];
        // The chain's half-life must match the one the decay tables give for the same nuclide,
        // exactly.
        EXPECT_EQ((*data)->facts(n).half_life, chain->half_life(i)) << n.name();
    }
}

// The compiled arrays are used without create: they must pass its checks
// (no loop, ratios summing to at most one, no branch to the nuclide itself),
// and the compiled index must find every nuclide where create's does.
TEST(EmbeddedChain, PassesTheChecksOfCreate) {
    const DecayChainPtr chain = embedded();
    ASSERT_TRUE(chain);
    // Rebuilding through create runs its checks over every compiled entry; "embedded" is the name
    // create is given for that source.
    const auto rebuilt = DecayChain::create(entries_of(*chain), "embedded");
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
    // Matching index by index also shows that the compiled lookup finds each nuclide where
    // create's lookup does.
    expect_same_chain(*chain, **rebuilt);
    // A stable nuclide is not found at all, so find yields an empty result rather than an index.
    EXPECT_FALSE(chain->find(id("Fe56")));
}

// ---------------------------------------------------------------------------
// Its document and the build step that compiles it

TEST(ChainDocument, RefusedAsAnInternalError) {
    // Every refusal of the compiled document starts with this prefix and has kind Internal, unlike
    // the Invalid kind of the XML reader.
    const std::string prefix = "embedded decay_chain.json is not a valid chain: ";
    // Each case breaks one rule, from the document's shape down to the form of a single branch; a
    // key or target must already be canonical, and "Co-60" or "ni60" is refused rather than
    // normalised.
    const std::pair<const char*, std::string> cases[] = {
        {"[]", "the document is not a JSON object"},
        {"{\"values\": {}}", "it has no member \"nuclides\""},
        {"{\"nuclides\": []}", "its \"nuclides\" member is not an object"},
        {R"({"nuclides": {"Co-60": {"half_life": 1.0, "branches": []}}})",
         "the key \"Co-60\" is not a canonical nuclide name"},
        {R"({"nuclides": {"Co60": 1.0}})", "the entry of \"Co60\" is not an object"},
        {R"({"nuclides": {"Co60": {"branches": []}}})", "the entry of \"Co60\" has no number \"half_life\""},
        {R"({"nuclides": {"Co60": {"half_life": "1", "branches": []}}})",
         "the entry of \"Co60\" has no number \"half_life\""},
        {R"({"nuclides": {"Co60": {"half_life": 1.0}}})", "the entry of \"Co60\" has no array \"branches\""},
        {R"({"nuclides": {"Co60": {"half_life": 1.0, "branches": [["Ni60"]]}}})",
         "a branch of \"Co60\" is not a [target, ratio] pair"},
        {R"({"nuclides": {"Co60": {"half_life": 1.0, "branches": [["Ni60", 1.0, 2.0]]}}})",
         "a branch of \"Co60\" is not a [target, ratio] pair"},
        {R"({"nuclides": {"Co60": {"half_life": 1.0, "branches": [[1.0, "Ni60"]]}}})",
         "a branch of \"Co60\" is not a [target, ratio] pair"},
        {R"({"nuclides": {"Co60": {"half_life": 1.0, "branches": [["ni60", 1.0]]}}})",
         "the branch of \"Co60\" to \"ni60\" does not name a nuclide canonically"},
    };
    for (const auto& [text, why] : cases) {
        const auto r = velmora::detail::load_chain_entries(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
        EXPECT_EQ(r.error().message(), prefix + why) << text;
    }
    // Malformed JSON is refused as well; only the prefix is checked, because the parser's own
    // wording follows it.
    const auto broken = velmora::detail::load_chain_entries("{\"nuclides\": {");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().message().substr(0, prefix.size()), prefix);
}

TEST(ChainDocument, EntriesAsWrittenTheLaterOfAKeyDeciding) {
    // Members other than "nuclides" and unknown fields of an entry are ignored, and a repeated key
    // takes the later value.
    const auto r = velmora::detail::load_chain_entries(R"({"_note": ["anything"], "nuclides": {
        "Cs137": {"half_life": 9.0, "branches": [["Ba137", 0.25], ["Ba137_m1", 0.75]], "extra": 1},
        "Co60": {"half_life": 1.0, "branches": []},
        "Co60": {"half_life": 2.0, "branches": [["Ni60", 1]]}}})");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Two entries, not three: the second "Co60" replaced the first.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].nuclide, id("Co60"));  // ascending identities
    EXPECT_EQ((*r)[0].half_life, 2.0);
    // The integer 1 is accepted as the ratio 1.0.
    EXPECT_EQ((*r)[0].branches, (std::vector<DecayChain::Branch>{{id("Ni60"), 1.0}}));
    EXPECT_EQ((*r)[1].branches,
              (std::vector<DecayChain::Branch>{{id("Ba137"), 0.25}, {id("Ba137_m1"), 0.75}}));
}

// Runs velmora_embed on a copy of core/data with decay_chain.json replaced,
// and returns the source it wrote.
std::string embed_with_chain(const std::string& case_name, const std::string& chain_json) {
    // The process id and case name in the directory keep concurrent runs and different cases
    // apart.
    const fs::path root =
        fs::temp_directory_path() / ("velmora_chain_embed_" + std::to_string(::getpid()) + "_" + case_name);
    // Clears anything a previous run left at this path before copying.
    fs::remove_all(root);
    fs::create_directories(root);
    // The whole data directory is copied, so only the chain document differs from the real build
    // input.
    fs::copy(fs::path(VELMORA_SOURCE_DIR) / "core" / "data", root / "data", fs::copy_options::recursive);
    // The temporary stream is closed at the end of this statement, before the tool runs and reads
    // the file.
    std::ofstream(root / "data" / "decay_chain.json", std::ios::binary) << chain_json;
    const fs::path out = root / "embedded_data.cpp";
    // The tool takes the data directory and the output source path as its two arguments.
    const std::string command = std::string(VELMORA_EMBED_TOOL) + " " + (root / "data").string() + " " + out.string();
    // The tool exits with 0 even for a bad chain: the chain's error is written into the generated
    // source instead.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string text = read(out);
    // The directory is removed only after the output has been read into text.
    fs::remove_all(root);
    return text;
}

TEST(ChainDocument, TheBuildCarriesAChainThatFailsAsItsError) {
    // "nuclides" is a number here, so the document is refused before any entry is read.
    const std::string unreadable = embed_with_chain("unreadable", "{\"nuclides\": 5}");
    // The generated source initialises chain_data with the error message as a string_view, its
    // quotes escaped a second time inside the C++ literal.
    EXPECT_NE(unreadable.find("chain_data{std::string_view(\"embedded decay_chain.json is not a valid chain: its "
                              "\\\"nuclides\\\" member is not an object\""),
              std::string::npos);
    // A loop is found at build time, by the checks of create.
    const std::string loop = embed_with_chain("loop", R"({"nuclides": {
        "Co60": {"half_life": 1.0, "branches": [["Ni60", 1.0]]},
        "Ni60": {"half_life": 2.0, "branches": [["Co60", 1.0]]}}})");
    // The loop Co60 -> Ni60 -> Co60 is well-formed JSON, so only create's checks, run by the tool,
    // find it.
    EXPECT_NE(loop.find("chain_data{std::string_view(\"embedded decay_chain.json is not a valid chain: the decays of "
                        "Co60 lead back to it (Co60 -> Ni60 -> Co60)\""),
              std::string::npos);
    // The tables and sets beside it are compiled in as usual.
    EXPECT_NE(loop.find("const DecayTables decay_data{std::string_view(), "), std::string::npos);
}

// ---------------------------------------------------------------------------
// OpenMC depletion chain files

std::string chain_xml(std::string_view nuclides) {
    return "<?xml version=\"1.0\"?>\n<depletion_chain>\n" + std::string(nuclides) + "\n</depletion_chain>\n";
}

// "chain.xml" is the source name that starts each error message.
velmora::Result<DecayChainPtr> read_chain(std::string_view nuclides) {
    return DecayChain::from_chain_xml_str(chain_xml(nuclides), "chain.xml");
}

TEST(ChainXml, BranchesAndHalfLives) {
    // Shows what the reader tolerates: blanks around a ratio, a target such as "Ba-137" that
    // normalises, an element whose local name is nuclide in another namespace, a nuclide nested in
    // an unknown element, and reaction children, which are ignored.
    const auto r = read_chain(R"xml(
  <nuclide name="Cs137" half_life="949252600.0" decay_modes="2" reactions="1">
    <decay type="beta-" target="Ba137" branching_ratio="0.05300549"/>
    <decay type="beta-" target="Ba137_m1" branching_ratio=" 0.94699451 "/>
    <reaction type="(n,gamma)" Q="8828000.0" target="Cs138"/>
  </nuclide>
  <nuclide name="Ba137_m1" half_life="153.12"><decay type="IT" target="Ba-137" branching_ratio="1"/></nuclide>
  <nuclide name="Ba137" reactions="0"/>
  <c:nuclide xmlns:c="urn:x" c:name="Sr90" half_life="9.0e8"><c:decay target="Y90" branching_ratio="1.0"/></c:nuclide>
  <group><nuclide name="Y90" half_life="230400"><decay type="beta-" target="Zr90" branching_ratio="1.0"/></nuclide></group>)xml");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const DecayChain& c = **r;
    // Four entries: Ba137 has no half_life, so it is stable and not counted.
    EXPECT_EQ(c.size(), 4u);
    EXPECT_EQ(branches_of(c, "Cs137"), (Named{{"Ba137", 0.05300549}, {"Ba137_m1", 0.94699451}}));
    // The target "Ba-137" was normalised to Ba137.
    EXPECT_EQ(branches_of(c, "Ba137_m1"), (Named{{"Ba137", 1.0}}));
    EXPECT_EQ(branches_of(c, "Sr90"), (Named{{"Y90", 1.0}}));
    EXPECT_EQ(branches_of(c, "Y90"), (Named{{"Zr90", 1.0}}));
    EXPECT_EQ(half_life_of(c, "Cs137"), 949252600.0);
    EXPECT_EQ(half_life_of(c, "Y90"), 230400.0);
    EXPECT_EQ(half_life_of(c, "Ba137"), std::nullopt);  // no half-life: stable, not listed
}

// Two decays of a nuclide to the same target are one branch, in the place of
// the first, with the ratios summed.
TEST(ChainXml, RepeatedTargetsAreOneBranch) {
    // The decays to Cm238 are 0.75, 0.125 and 0.0625; the sf decay has no target but its 0.0125
    // brings the sum to 0.9375 + 0.05 + 0.0125 = 1.
    const auto r = read_chain(R"xml(
  <nuclide name="Bk238" half_life="144.0">
    <decay type="ec/beta+" target="Cm238" branching_ratio="0.75"/>
    <decay type="alpha" target="Am234" branching_ratio="0.05"/>
    <decay type="ec/beta+" target="Cm238" branching_ratio="0.125"/>
    <decay type="beta+" target="Cm238" branching_ratio="0.0625"/>
    <decay type="sf" branching_ratio="0.0125"/>
  </nuclide>
  <nuclide name="Cm238"/>
  <nuclide name="Am234"/>)xml");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The merged branch keeps the place of the first Cm238 decay, ahead of Am234, with 0.75 +
    // 0.125 + 0.0625 = 0.9375.
    EXPECT_EQ(branches_of(**r, "Bk238"), (Named{{"Cm238", 0.9375}, {"Am234", 0.05}}));
    EXPECT_EQ((*r)->branch_count(), 2u);
}

// What produces nothing tracked is dropped; its share still counts towards
// the nuclide's sum of one.
TEST(ChainXml, BranchesThatLeaveTheChainAreDropped) {
    // Every sf decay is dropped whatever its target, even "nonsense"; so are a decay with no
    // target, one whose target is the nuclide itself once normalised (Es-258), and ratios of zero;
    // 1e-999 is accepted, unlike 1e999 in Refusals, and leaves no branch.
    const auto r = read_chain(R"xml(
  <nuclide name="U238" half_life="1.4e17">
    <decay type="sf" target="U238" branching_ratio="5.46e-07"/>
    <decay type="alpha" target="Th234" branching_ratio="0.999999454"/>
  </nuclide>
  <nuclide name="Am242_m1" half_life="4.4e9">
    <decay type="alpha" target="Np238" branching_ratio="0.00459"/>
    <decay type="IT" target="Am242" branching_ratio="0.99541"/>
    <decay type="sf" target="Am242" branching_ratio="0.0"/>
  </nuclide>
  <nuclide name="Ds279_m1" half_life="0.19">
    <decay type="alpha" target="Fm259" branching_ratio="0.1"/>
    <decay type="sf" target="Fm259" branching_ratio="0.9"/>
  </nuclide>
  <nuclide name="He5" half_life="7.595e-22"><decay type="alpha" branching_ratio="1.0"/></nuclide>
  <nuclide name="Es258" half_life="180.0">
    <decay type="alpha" target="Bk254" branching_ratio="0.5"/>
    <decay type="ec/beta+" target="Es-258" branching_ratio="0.5"/>
  </nuclide>
  <nuclide name="Ga82" half_life="0.6">
    <decay type="beta-" target="Ge82" branching_ratio="0.7872"/>
    <decay type="beta-,n,n" target="Ge80" branching_ratio="0.0"/>
    <decay type="beta-,n" target="Ge81" branching_ratio="0.2128"/>
    <decay type="p" target="Zn81" branching_ratio="1e-999"/>
  </nuclide>
  <nuclide name="Fm242" half_life="0.0008"><decay type="sf" target="nonsense" branching_ratio="1.0"/></nuclide>)xml");
    // The document passes because the dropped shares still count: Ga82 sums 0.7872 + 0.2128 = 1,
    // and Ds279_m1 sums 0.1 + 0.9.
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const DecayChain& c = **r;
    const std::pair<const char*, Named> cases[] = {
        {"U238", {{"Th234", 0.999999454}}},
        {"Am242_m1", {{"Np238", 0.00459}, {"Am242", 0.99541}}},
        {"Ds279_m1", {{"Fm259", 0.1}}},
        {"He5", {}},
        {"Es258", {{"Bk254", 0.5}}},
        {"Ga82", {{"Ge82", 0.7872}, {"Ge81", 0.2128}}},
        {"Fm242", {}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(branches_of(c, name), expected) << name;
    // All seven nuclides have an entry even when none of their branches is kept.
    EXPECT_EQ(c.size(), 7u);
}

TEST(ChainXml, TheLaterEntryOfANuclideDecides) {
    // "Co-60" normalises to Co60 and replaces its first entry; the later Cs137 and H3 have no
    // half-life, so they become stable and leave the chain, and H3's bad ratio is never read.
    const auto r = read_chain(R"xml(
  <nuclide name="Co60" half_life="1.0"><decay target="Ni60" branching_ratio="1.0"/></nuclide>
  <nuclide name="Cs137" half_life="2.0"><decay target="Ba137" branching_ratio="1.0"/></nuclide>
  <nuclide name="H3" half_life="3.0"><decay target="He3" branching_ratio="1.0"/></nuclide>
  <nuclide name="Co-60" half_life="5.0"><decay target="Fe60" branching_ratio="1.0"/></nuclide>
  <nuclide name="Cs137"/>
  <nuclide name="H3"><decay target="He3" branching_ratio="bad, but a stable nuclide does not decay"/></nuclide>)xml");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const DecayChain& c = **r;
    // Only Co60 is left, carrying its later half-life and target.
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(half_life_of(c, "Co60"), 5.0);
    EXPECT_EQ(branches_of(c, "Co60"), (Named{{"Fe60", 1.0}}));
    EXPECT_EQ(half_life_of(c, "Cs137"), std::nullopt);
    EXPECT_EQ(half_life_of(c, "H3"), std::nullopt);
}

// Only the <decay> children of a <nuclide> are its branches.
TEST(ChainXml, DecaysElsewhereAreNotBranches) {
    // A decay outside any nuclide, or one inside another child such as sources, is ignored; Xx60
    // is not a nuclide name, so its entry and its bad ratio are skipped; a nuclide nested in
    // another is read as an entry of its own.
    const auto r = read_chain(R"xml(
  <decay type="beta-" target="Ni60" branching_ratio="nonsense"/>
  <nuclide name="Co60" half_life="1.0">
    <decay type="beta-" target="Ni60" branching_ratio="1.0"/>
    <sources><decay type="beta-" target="Cu60" branching_ratio="nonsense"/></sources>
  </nuclide>
  <nuclide name="Xx60" half_life="1.0"><decay type="beta-" target="Ni60" branching_ratio="nonsense"/></nuclide>
  <nuclide name="Fe60" half_life="2.0">
    <nuclide name="Mn60" half_life="3.0"><decay target="Fe60" branching_ratio="1.0"/></nuclide>
    <decay target="Co60" branching_ratio="1.0"/>
  </nuclide>)xml");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const DecayChain& c = **r;
    // Co60, Fe60 and Mn60; Fe60's decay after the nested Mn60 still belongs to Fe60.
    EXPECT_EQ(c.size(), 3u);
    EXPECT_EQ(branches_of(c, "Co60"), (Named{{"Ni60", 1.0}}));
    EXPECT_EQ(branches_of(c, "Fe60"), (Named{{"Co60", 1.0}}));
    EXPECT_EQ(branches_of(c, "Mn60"), (Named{{"Fe60", 1.0}}));
}

TEST(ChainXml, Refusals) {
    // Builds a radioactive Co60 entry around the given decay children.
    const auto co60 = [](std::string decays) {
        return "<nuclide name=\"Co60\" half_life=\"1.0e8\">" + decays + "</nuclide>";
    };
    // A beta- decay to Ni60 with the given ratio text, inserted unescaped.
    const auto decay = [](const char* ratio) {
        return std::string("<decay type=\"beta-\" target=\"Ni60\" branching_ratio=\"") + ratio + "\"/>";
    };
    // The two ways a ratio can fail: text that does not parse, or a parsed value that is negative
    // or not finite.
    const std::string not_a_number = "', which is not a number";
    const std::string negative = "'; a branching ratio must be finite and not negative";
    // "0x1" and "nan(1)" are refused as not numbers while "NaN", "inf" and the overflowing "1e999"
    // parse and are refused as not finite, so the parser accepts less than strtod; a sum of
    // 0.999998 is also refused.
    const std::pair<std::string, std::string> cases[] = {
        {co60("<decay type=\"beta-\" target=\"Ni60\"/>"), "Co60 decays by 'beta-' to 'Ni60' with no branching_ratio"},
        {co60("<decay/>"), "Co60 decays with no branching_ratio"},
        {co60(decay("one")), "Co60 decays by 'beta-' to 'Ni60' with branching_ratio 'one" + not_a_number},
        {co60(decay("")), "Co60 decays by 'beta-' to 'Ni60' with branching_ratio '" + not_a_number},
        {co60(decay("0x1")), "Co60 decays by 'beta-' to 'Ni60' with branching_ratio '0x1" + not_a_number},
        {co60(decay("nan(1)")), "Co60 decays by 'beta-' to 'Ni60' with branching_ratio 'nan(1)" + not_a_number},
        {co60(decay("-0.5")), "Co60 decays by 'beta-' to 'Ni60' with branching_ratio '-0.5" + negative},
        {co60(decay("inf")), "Co60 decays by 'beta-' to 'Ni60' with branching_ratio 'inf" + negative},
        {co60(decay("NaN")), "Co60 decays by 'beta-' to 'Ni60' with branching_ratio 'NaN" + negative},
        {co60(decay("1e999")), "Co60 decays by 'beta-' to 'Ni60' with branching_ratio '1e999" + negative},
        // A dropped branch is checked all the same.
        {co60(decay("1.0") + "<decay type=\"sf\" target=\"Co60\" branching_ratio=\"-1e-3\"/>"),
         "Co60 decays by 'sf' to 'Co60' with branching_ratio '-1e-3" + negative},
        {co60(decay("0.5")), "the branching ratios of Co60 sum to 0.5; they must sum to 1"},
        {co60(decay("0.6") + decay("0.5")), "the branching ratios of Co60 sum to 1.1; they must sum to 1"},
        {co60(decay("0.5") + "<decay type=\"sf\" target=\"Co60\" branching_ratio=\"0.25\"/>"),
         "the branching ratios of Co60 sum to 0.75; they must sum to 1"},
        {co60(decay("0.999998")), "the branching ratios of Co60 sum to 0.999998; they must sum to 1"},
        {co60(""), "Co60 has a half-life but no decay; the branching ratios of a radioactive nuclide must sum to 1"},
        {co60("<reaction type=\"(n,gamma)\" target=\"Co61\"/>"),
         "Co60 has a half-life but no decay; the branching ratios of a radioactive nuclide must sum to 1"},
        {co60("<decay type=\"beta-\" target=\"Ni\" branching_ratio=\"1.0\"/>"),
         "Co60 decays by 'beta-' to 'Ni', which is not a nuclide name"},
        {co60("<decay target=\"\" branching_ratio=\"1.0\"/>"), "Co60 decays to '', which is not a nuclide name"},
        {co60("<decay target=\"Ni60+\" branching_ratio=\"1.0\"/>"), "Co60 decays to 'Ni60+', which is not a nuclide name"},
        {"<nuclide name=\"Co60\" half_life=\"0\"/>",
         "Co60 has half_life '0'. A half-life must be positive and finite; omit the attribute to mark it stable."},
        {"<nuclide name=\"Co60\" half_life=\"x\"/>", "Co60 has half_life 'x', which is not a number"},
        // The first bad value in the document is the one reported.
        {co60(decay("0.5")) + "<nuclide name=\"H3\" half_life=\"1\">" + decay("x") + "</nuclide>",
         "the branching ratios of Co60 sum to 0.5; they must sum to 1"},
        {co60(decay("x") + decay("y")), "Co60 decays by 'beta-' to 'Ni60' with branching_ratio 'x" + not_a_number},
        // A loop through two or more nuclides, found by create.
        {co60(decay("1.0")) + "<nuclide name=\"Ni60\" half_life=\"5\">" +
             "<decay target=\"Co60\" branching_ratio=\"1.0\"/></nuclide>",
         "the decays of Co60 lead back to it (Co60 -> Ni60 -> Co60)"},
        {"<nuclide name=\"H3\" half_life=\"1\"><decay target=\"He3\" branching_ratio=\"1\"/></nuclide>"
         "<nuclide name=\"He3\" half_life=\"1\"><decay target=\"H2\" branching_ratio=\"0.5\"/>"
         "<decay target=\"Li3\" branching_ratio=\"0.5\"/></nuclide>"
         "<nuclide name=\"H2\" half_life=\"1\"><decay target=\"H3\" branching_ratio=\"1\"/></nuclide>",
         "the decays of H2 lead back to it (H2 -> H3 -> He3 -> H2)"},
    };
    // Every refusal has kind Invalid and a message starting with the source name.
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        const auto r = read_chain(body);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(r.error().message(), "chain.xml: " + message);
    }
}

// The document is read as DecayData reads it: well-formed first, then values.
TEST(ChainXml, UnreadableDocuments) {
    // Well-formedness is checked first, and its errors carry this prefix and a line and column.
    const std::string prefix = "chain.xml is not readable as a depletion chain: ";
    const std::pair<std::string, std::string> cases[] = {
        {"", prefix + "no element found at line 1 column 1"},
        {"<!DOCTYPE c>\n<c/>", prefix + "document type declarations are not accepted at line 1 column 1"},
        {std::string("<c>\0</c>", 8), prefix + "NUL character at line 1 column 4"},
        {chain_xml("<nuclide name='Co60' half_life='1'><decay target='Ni60' branching_ratio='x'/></nuclide>"
                   "<a b='&c;'/>"),
         prefix + "undefined entity at line 3 column 88"},
        {chain_xml(""), "chain.xml contains no readable nuclide entries"},
        {chain_xml("<nuclide name='Xx60' half_life='1'/><decay target='Co60' branching_ratio='1'/>"),
         "chain.xml contains no readable nuclide entries"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto r = DecayChain::from_chain_xml_str(text, "chain.xml");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(r.error().message(), message);
    }
    // Only stable nuclides: an empty chain.
    const auto stable = read_chain("<nuclide name='Fe56'/>");
    ASSERT_TRUE(stable.has_value()) << stable.error().message();
    EXPECT_EQ((*stable)->size(), 0u);
    // The nuclide may itself be the root element, and an empty source name is accepted; a decay
    // with no target and ratio 1 is valid.
    EXPECT_EQ(message_of(DecayChain::from_chain_xml_str(
                  "<nuclide name='Co60' half_life='1'><decay branching_ratio='1'/></nuclide>", "")),
              "no error");
}

// DecayData reads only the half-lives: what the chain refuses in the branches
// does not concern it.
TEST(ChainXml, DecayDataIgnoresTheBranches) {
    // The chain refuses each case, for a missing ratio, no decay, a sum of 0.5, or a bad target
    // with a negative ratio, while DecayData accepts every one.
    for (const char* decays : {"<decay type=\"beta-\" target=\"Ni60\"/>", "",
                               "<decay target=\"Ni60\" branching_ratio=\"0.5\"/>",
                               "<decay target=\"Xx\" branching_ratio=\"-1\"/>"}) {
        // The Ni60 entry decays to Co60, which with Co60's branch to Ni60 would also form a loop.
        const std::string text = chain_xml(std::string("<nuclide name=\"Co60\" half_life=\"1.0e8\">") + decays +
                                           "</nuclide><nuclide name=\"Ni60\" half_life=\"5\">"
                                           "<decay target=\"Co60\" branching_ratio=\"1\"/></nuclide>");
        EXPECT_FALSE(DecayChain::from_chain_xml_str(text, "chain.xml").has_value()) << decays;
        // DecayData reads the same text and takes both half-lives from it.
        const auto data = velmora::DecayData::from_chain_xml_str(text, "chain.xml");
        ASSERT_TRUE(data.has_value()) << data.error().message();
        EXPECT_EQ((*data)->facts(id("Co60")).half_life, 1.0e8);
        EXPECT_EQ((*data)->facts(id("Ni60")).half_life, 5.0);
    }
}

// A chain file of the repository's test data (tests/data/data-sources/decay/chains).
std::optional<std::string> chain_file(const std::string& name) {
    // Looks under the test data directory; nullopt when no regular file is there, so the test can
    // say what is absent instead of failing in the reader.
    const fs::path path = fs::path(VELMORA_TEST_DATA_DIR) / "data-sources/decay/chains" / name;
    if (!fs::is_regular_file(path)) return std::nullopt;
    return read(path);
}

TEST(ChainXml, TheEndfFileIsTheEmbeddedChain) {
    // The ENDF/B-VIII.0 chain file, read through the XML path.
    const auto text = chain_file("chain_endf_viii.0.xml");
    ASSERT_TRUE(text) << "the ENDF/B-VIII.0 chain file of the test data is missing";
    const auto r = DecayChain::from_chain_xml_str(*text, "chain_endf_viii.0.xml");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const DecayChainPtr chain = embedded();
    ASSERT_TRUE(chain);
    // Read from XML, it must give the compiled chain exactly: every index, half-life and branch.
    expect_same_chain(**r, *chain);
}

TEST(ChainXml, OpenMcTestChains) {
    // Both files are read first so that one assertion reports either being absent.
    const auto ni = chain_file("openmc_tests_chain_ni.xml");
    const auto simple = chain_file("openmc_tests_chain_simple.xml");
    ASSERT_TRUE(ni && simple) << "the OpenMC chain files of the test data are missing";
    const auto n = DecayChain::from_chain_xml_str(*ni, "openmc_tests_chain_ni.xml");
    ASSERT_TRUE(n.has_value()) << n.error().message();
    // Twelve radioactive nuclides are listed in the nickel chain.
    EXPECT_EQ((*n)->size(), 12u);
    EXPECT_EQ(branches_of(**n, "Co60"), (Named{{"Ni60", 1.0}}));
    EXPECT_EQ(branches_of(**n, "Ni63"), (Named{}));  // its beta- has no target
    const auto s = DecayChain::from_chain_xml_str(*simple, "openmc_tests_chain_simple.xml");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    // The simple chain lists only I135 and Xe135 as radioactive.
    EXPECT_EQ((*s)->size(), 2u);
    EXPECT_EQ(branches_of(**s, "I135"), (Named{{"Xe135", 1.0}}));
    EXPECT_EQ(branches_of(**s, "Xe135"), (Named{{"Cs135", 1.0}}));
}

}  // namespace
