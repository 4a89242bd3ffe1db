/*
 * Exercises the clearance-index assessment from several angles. It covers how each nuclide's limit
 * is chosen from a set's tables, and the daughter pass that excludes or credits daughters in
 * secular equilibrium with a parent. It also covers the catch-all, unlimited and uncovered lists,
 * the text report, assessment against many registered sets, and deferred results. Helpers build
 * sets from edited LimitSetData and unwrap Results, recording a gtest failure instead of aborting.
 * The brute namespace re-applies the daughter rules step by step, and a seeded random test
 * compares it with the single assessment, the batch runner and IndexPlan::bound on the same rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "effective_limits.hpp"
#include "materials.hpp"
#include "names.hpp"
#include "velmora/batch.hpp"
#include "velmora/index.hpp"

namespace {

using namespace velmora;
using velmora::test_names::id;
using test_materials::bq_per_g;
using test_materials::shipped;

// Fills the three fields every set needs, so edit sets only what a case varies; edit may still
// overwrite the name. A refused set records a failure and yields a default LimitSet, so the test
// keeps running.
LimitSet custom(const std::function<void(LimitSetData&)>& edit) {
    LimitSetData data;
    data.name = "custom";
    data.label = "a test set";
    data.units = "Bq/g";
    edit(data);
    auto set = LimitSet::create(std::move(data));
    if (!set) ADD_FAILURE() << set.error();
    return set ? *set : LimitSet();
}

// The defaults are passed in AssessOptions field order {metal, apply_default, exclude}. A failed
// assessment records the error and returns an empty result.
ClearanceResult assess(const Material& m, const LimitSet& set, bool metal = false, bool apply_default = true,
                       bool exclude = true) {
    auto r = clearance_index(m, set, {metal, apply_default, exclude});
    if (!r) ADD_FAILURE() << r.error();
    return r ? *r : ClearanceResult{};
}

// On success the placeholder text "no error" makes a comparison with an expected message fail
// visibly.
std::string error_of(const Result<ClearanceResult>& r) { return r ? "no error" : r.error().message(); }

using Pairs = std::vector<std::pair<std::string, double>>;
// Keeps the list order, so an EXPECT_EQ on the pairs also checks ordering.
Pairs pairs(const std::vector<NuclideValue>& values) {
    Pairs out;
    for (const auto& v : values) out.emplace_back(v.nuclide.name(), v.value);
    return out;
}
// Each excluded daughter is paired with the parent named for it.
std::vector<std::pair<std::string, std::string>> exclusions(const ClearanceResult& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : r.excluded) out.emplace_back(e.nuclide.name(), e.parent.name());
    return out;
}

// ---------------------------------------------------------------------------
// Effective limits

TEST(EffectiveLimits, PrecedenceOfTheTables) {
    // NRC_short_A: Fe55 (not listed, under five years) takes the dynamic 700,
    // H3 keeps its table value, stable Fe56 has nothing.
    const Material m = bq_per_g({{"Fe55", 1.0}, {"H3", 1.0}, {"Fe56", 0.0}}, 2.0);
    // Fe55 gets 700, H3 keeps its table value of 40, and stable Fe56 has no limit at all.
    auto a = EffectiveLimits::create(*shipped("NRC_short_A"), m, false);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->get(*m.position(id("Fe55"))), 700.0);
    EXPECT_EQ(a->get(*m.position(id("H3"))), 40.0);
    EXPECT_EQ(a->get(*m.position(id("Fe56"))), std::nullopt);

    // NRC_long: metal overrides only with `metal`; per-gram limits through the density.
    const Material n = bq_per_g({{"Ni59", 1.0}, {"C14", 1.0}, {"Pu241", 1.0}}, 2.0);
    // The same material is evaluated with and without the metal flag to isolate the overrides.
    auto plain = EffectiveLimits::create(*shipped("NRC_long"), n, false);
    auto metal = EffectiveLimits::create(*shipped("NRC_long"), n, true);
    ASSERT_TRUE(plain && metal);
    EXPECT_EQ(plain->get(*n.position(id("Ni59"))), std::nullopt);
    EXPECT_EQ(metal->get(*n.position(id("Ni59"))), 220.0);
    EXPECT_EQ(plain->get(*n.position(id("C14"))), 8.0);
    EXPECT_EQ(metal->get(*n.position(id("C14"))), 80.0);
    // The table value 3500 is scaled by the density 2.0 and the factor 1e-9 * 1e6, giving 7. The
    // exact expression is checked first, then the rounded value with DOUBLE_EQ.
    EXPECT_EQ(plain->get(*n.position(id("Pu241"))), 3500.0 * (2.0 * 1e-9 * 1e6));
    EXPECT_DOUBLE_EQ(*plain->get(*n.position(id("Pu241"))), 7.0);

    // An override beats every table, and goes again.
    const std::size_t c14 = *n.position(id("C14"));
    // An override replaces whatever the tables gave; removing it restores the metal table value of
    // 80.
    metal->set_override(c14, 0.5);
    EXPECT_EQ(metal->get(c14), 0.5);
    metal->remove_override(c14);
    EXPECT_EQ(metal->get(c14), 80.0);
}

TEST(EffectiveLimits, TheDynamicRuleNeedsAHalfLifeStrictlyUnderFiveYears) {
    // Fe55's half-life is set exactly at the threshold and Co58's one unit below it, so only Co58
    // takes the dynamic 700.
    const auto data = *(*DecayData::shared_default())->with_overrides({{"Fe55", 157788000.0}, {"Co58", 157787999.0}});
    const Material m = bq_per_g({{"Fe55", 1.0}, {"Co58", 1.0}}, 1.0, data);
    auto limits = EffectiveLimits::create(*shipped("NRC_short_A"), m, false);
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->get(*m.position(id("Fe55"))), std::nullopt);
    EXPECT_EQ(limits->get(*m.position(id("Co58"))), 700.0);

    // A set without the rule looks no half-life up, so an unknown nuclide is no error there.
    const Material unknown = bq_per_g({{"He100", 1.0}}, 1.0);
    EXPECT_TRUE(EffectiveLimits::create(*shipped("NRC_short_B"), unknown, false));
    // The set with the rule must look up He100's half-life, which is unknown, so creation fails
    // with UnknownNuclide.
    const auto error = EffectiveLimits::create(*shipped("NRC_short_A"), unknown, false);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().kind(), ErrorKind::UnknownNuclide);
}

TEST(EffectiveLimits, PerGramLimitsNeedTheDensity) {
    // No density is given, so the per-gram Pu241 limit cannot be converted and creation fails with
    // InsufficientData.
    const Material m = bq_per_g({{"Pu241", 1.0}});
    const auto limits = EffectiveLimits::create(*shipped("NRC_long"), m, false);
    ASSERT_FALSE(limits);
    EXPECT_EQ(limits.error().kind(), ErrorKind::InsufficientData);
}

// ---------------------------------------------------------------------------
// The daughter pass

TEST(ClearanceIndex, WholeChainValueWhenADaughterBeyondThePlusListIsPresent) {
    const auto set = shipped("UK_EPR16_out_of_scope");
    // Ra226 lies on U238's whole-chain list but beyond its "+" list, so the whole-chain limit 0.01
    // is installed. U238 then contributes 1.0 / 0.01 = 100, and every daughter, including Ra226 at
    // 0.5, is excluded.
    const auto with_ra = assess(bq_per_g({{"U238", 1.0}, {"Th234", 1.0}, {"Pa234m", 1.0}, {"Ra226", 0.5}}), *set);
    EXPECT_EQ(pairs(with_ra.by_nuclide), (Pairs{{"U238", 100.0}}));
    EXPECT_EQ(pairs(with_ra.limits_used), (Pairs{{"U238", 0.01}}));
    // Pa234m is first excluded under Th234 (itself a "+" parent, earlier in
    // name order); U238, the later parent, is then named for it.
    EXPECT_EQ(exclusions(with_ra),
              (std::vector<std::pair<std::string, std::string>>{{"Pa234_m1", "U238"}, {"Th234", "U238"}, {"Ra226", "U238"}}));
    EXPECT_EQ(with_ra.excluded[0].reason(), "in secular equilibrium with U238, whose limit already accounts for it");
    EXPECT_EQ(with_ra.index, 100.0);

    // Without Ra226 only the "+" list applies; U238's share of 1.0 at activity 1 means a limit of
    // 1 is used.
    const auto plus_only = assess(bq_per_g({{"U238", 1.0}, {"Th234", 1.0}, {"Pa234m", 1.0}}), *set);
    EXPECT_EQ(pairs(plus_only.by_nuclide), (Pairs{{"U238", 1.0}}));
    EXPECT_EQ(exclusions(plus_only),
              (std::vector<std::pair<std::string, std::string>>{{"Pa234_m1", "U238"}, {"Th234", "U238"}}));
}

TEST(ClearanceIndex, DaughtersAreExcludedOrCreditedUpToTheParentsActivity) {
    const LimitSet set = custom([](LimitSetData& d) {
        d.limits = {{"Sr90", 1.0}, {"Y90", 1000.0}, {"Cs137", 1.0}, {"Ba137m", 10.0}};
        d.secular_equilibrium = {{"Sr90", {"Y90"}}, {"Cs137", {"Ba137m"}}};
    });
    // Cs137 and Ba137m are equal at 2, and a daughter at or below its parent is excluded. Y90 at 3
    // exceeds Sr90's 1, so it is credited 1 instead and keeps a residual of 2, giving 2 / 1000 =
    // 0.002.
    const auto r = assess(bq_per_g({{"Sr90", 1.0}, {"Y90", 3.0}, {"Cs137", 2.0}, {"Ba137m", 2.0}}), set);
    EXPECT_EQ(exclusions(r), (std::vector<std::pair<std::string, std::string>>{{"Ba137_m1", "Cs137"}}));
    EXPECT_EQ(pairs(r.credited), (Pairs{{"Y90", 1.0}}));
    // A credited daughter is assessed at its residual, 3 - 1 = 2; an excluded one keeps its
    // measured activity.
    EXPECT_EQ(r.assessed_activity(id("Y90")), 2.0);
    EXPECT_EQ(r.assessed_activity(id("Ba137_m1")), 2.0);  // excluded, not credited
    // by_nuclide runs from the largest ratio down.
    EXPECT_EQ(pairs(r.by_nuclide), (Pairs{{"Cs137", 2.0}, {"Sr90", 1.0}, {"Y90", 0.002}}));
    EXPECT_EQ(r.index, 0.0 + 2.0 + 1.0 + 0.002);  // in name order: Cs137, Sr90, Y90

    // With exclusion off, Y90 counts in full: 3 / 1000 = 0.003.
    const auto off = assess(bq_per_g({{"Sr90", 1.0}, {"Y90", 3.0}}), set, false, true, false);
    EXPECT_TRUE(off.excluded.empty());
    EXPECT_TRUE(off.credited.empty());
    EXPECT_EQ(pairs(off.by_nuclide), (Pairs{{"Sr90", 1.0}, {"Y90", 0.003}}));
}

TEST(ClearanceIndex, PlusValues) {
    // Stricter than the plain limit: applied whatever the daughters' activity.
    const auto unrestricted = assess(bq_per_g({{"Th232", 1.0}, {"Ra228", 1e-6}}), *shipped("StrlSchV_unrestricted"));
    EXPECT_EQ(pairs(unrestricted.limits_used), (Pairs{{"Th232", 0.01}}));
    EXPECT_EQ(unrestricted.excluded.size(), 1u);

    // More lenient: only when every present daughter is near equilibrium.
    const LimitSet lenient = custom([](LimitSetData& d) {
        d.limits = {{"Sr90", 1.0}, {"Y90", 1.0}};
        d.limits_secular_equilibrium = {{"Sr90", 10.0}};
        d.secular_equilibrium = {{"Sr90", {"Y90"}}};
    });
    // Y90 at 0.05 of Sr90 falls below EQUILIBRIUM_TOLERANCE of the parent, so the lenient value 10
    // is not used. Both nuclides keep their plain limits and nothing is excluded.
    const auto far = assess(bq_per_g({{"Sr90", 1.0}, {"Y90", 0.05}}), lenient);
    EXPECT_EQ(pairs(far.limits_used), (Pairs{{"Sr90", 1.0}, {"Y90", 1.0}}));
    EXPECT_TRUE(far.excluded.empty());
    EXPECT_TRUE(far.credited.empty());
    // At 0.1 of the parent Y90 is near enough, so Sr90 takes 10 and Y90 is excluded.
    const auto near = assess(bq_per_g({{"Sr90", 1.0}, {"Y90", 0.1}}), lenient);
    EXPECT_EQ(pairs(near.limits_used), (Pairs{{"Sr90", 10.0}}));
    EXPECT_EQ(near.excluded.size(), 1u);
}

TEST(ClearanceIndex, ParentsInNameOrder) {
    // Pr144 is excluded under Ce144, earlier in name order, and so is no
    // parent itself: Pr144m, which it would have covered, stays in.
    const LimitSet set = custom([](LimitSetData& d) {
        d.limits = {{"Ce144", 1.0}, {"Pr144", 1.0}, {"Pr144m", 1.0}};
        d.secular_equilibrium = {{"Ce144", {"Pr144"}}, {"Pr144", {"Pr144m"}}};
    });
    const auto chain = assess(bq_per_g({{"Ce144", 1.0}, {"Pr144", 1.0}, {"Pr144m", 0.5}}), set);
    EXPECT_EQ(exclusions(chain), (std::vector<std::pair<std::string, std::string>>{{"Pr144", "Ce144"}}));
    // Pr144m stays assessed at 0.5 / 1 because Pr144, already excluded, is skipped as a parent.
    EXPECT_EQ(pairs(chain.by_nuclide), (Pairs{{"Ce144", 1.0}, {"Pr144_m1", 0.5}}));

    // A daughter credited by one parent and excluded by a later one appears in both.
    const LimitSet two = custom([](LimitSetData& d) {
        d.limits = {{"Co60", 1.0}, {"Cs137", 1.0}, {"Ni63", 1.0}};
        d.secular_equilibrium = {{"Co60", {"Ni63"}}, {"Cs137", {"Ni63"}}};
    });
    // Co60 (1) is below Ni63 (3), so it credits 1. Cs137 (5) is at least 3, so it excludes Ni63,
    // and Ni63 then contributes nothing.
    const auto both = assess(bq_per_g({{"Co60", 1.0}, {"Cs137", 5.0}, {"Ni63", 3.0}}), two);
    EXPECT_EQ(pairs(both.credited), (Pairs{{"Ni63", 1.0}}));
    EXPECT_EQ(exclusions(both), (std::vector<std::pair<std::string, std::string>>{{"Ni63", "Cs137"}}));
    EXPECT_EQ(pairs(both.by_nuclide), (Pairs{{"Cs137", 5.0}, {"Co60", 1.0}}));
}

TEST(ClearanceIndex, CatchAllUnlimitedAndUncovered) {
    const LimitSet set = custom([](LimitSetData& d) {
        d.limits = {{"Co60", 0.1}, {"H3", 100.0}};
        d.unlimited = {"H3", "Kr85"};
        d.default_limit = 0.01;
    });
    // H3 is unlimited despite its table limit, and Kr85 is unlimited without one. Mn54 falls to
    // the default, 0.001 / 0.01 = 0.1, and Co60 gives 0.05 / 0.1 = 0.5. Fe56, with zero activity,
    // is in no list.
    const Material m = bq_per_g({{"Co60", 0.05}, {"H3", 1e6}, {"Kr85", 5.0}, {"Mn54", 0.001}, {"Fe56", 0.0}});
    const auto r = assess(m, set);
    EXPECT_EQ(pairs(r.by_nuclide), (Pairs{{"Co60", 0.5}, {"Mn54", 0.1}}));
    EXPECT_EQ(test_names::names(r.defaulted), (std::vector<std::string>{"Mn54"}));
    EXPECT_EQ(test_names::names(r.unlimited), (std::vector<std::string>{"H3", "Kr85"}));
    EXPECT_TRUE(r.uncovered.empty());
    // activities lists every nuclide by descending activity, zero included.
    EXPECT_EQ(pairs(r.activities),
              (Pairs{{"H3", 1e6}, {"Kr85", 5.0}, {"Co60", 0.05}, {"Mn54", 0.001}, {"Fe56", 0.0}}));

    // Without the default, Mn54 becomes uncovered instead of defaulted.
    const auto strict = assess(m, set, false, false);
    EXPECT_EQ(pairs(strict.uncovered), (Pairs{{"Mn54", 0.001}}));
    EXPECT_TRUE(strict.defaulted.empty());
    // The denominator is the sum of all positive activities, unlimited ones included.
    EXPECT_DOUBLE_EQ(strict.uncovered_fraction(), 0.001 / (1e6 + 5.0 + 0.05 + 0.001));
}

TEST(ClearanceIndex, ATotalBeyondADoubleIsAnError) {
    // Each activity is finite, their sum is not: every share of it would be
    // NaN, and a set with no limit for either would call the material clearable.
    const Material m = bq_per_g({{"Co60", 1e308}, {"Cs137", 1e308}});
    for (const char* name : {"UK_EPR16_norm", "EU_BSS_clearance"}) {
        const auto r = clearance_index(m, *shipped(name));
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message(), "the total activity of this material in Bq/g is beyond the range of a double: "
                                       "its amounts, density or volume are out of any physical range");
    }
    // Assessing against every registered set fails as a whole on the same material.
    const auto all = clearance_indices(m, std::nullopt);
    EXPECT_FALSE(all);
}

TEST(ClearanceIndex, WholeMaterialScopeTest) {
    const auto set = shipped("UK_EPR16_out_of_scope");
    const auto data = *(*DecayData::shared_default())->with_overrides({{"Co60", 100.0}, {"Cs137", 100.0}});
    // All radionuclide half-lives are set to 100, so the whole material is out of scope. The
    // stable Fe56 does not stop that, and the result is clearable although its index exceeds 1.
    const auto short_lived = assess(bq_per_g({{"Co60", 1e6}, {"Cs137", 1e6}, {"Fe56", 0.0}}, std::nullopt, data), *set);
    EXPECT_TRUE(short_lived.out_of_scope);
    EXPECT_TRUE(short_lived.clearable());
    EXPECT_GT(short_lived.index, 1.0);

    // Raising one half-life to 101 ends the out-of-scope result, so 100 is within the limit and
    // 101 is not.
    const auto longer = *data->with_overrides({{"Cs137", 101.0}});
    EXPECT_FALSE(assess(bq_per_g({{"Co60", 1e6}, {"Cs137", 1e6}}, std::nullopt, longer), *set).out_of_scope);
    EXPECT_FALSE(assess(bq_per_g({{"Fe56", 0.0}}), *set).out_of_scope);  // no radionuclide at all
    EXPECT_FALSE(assess(bq_per_g({}), *set).out_of_scope);

    // An unknown nuclide errors even at zero activity, because the half-life lookup happens
    // regardless of amount.
    const auto unknown = clearance_index(bq_per_g({{"He100", 0.0}}), *set);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::UnknownNuclide);
}

TEST(ClearanceIndex, ErrorsComeFromTheActivitiesFirst) {
    // A volumetric set and a material without density.
    EXPECT_EQ(error_of(clearance_index(bq_per_g({{"Co60", 1.0}}), *shipped("NRC_short_A"))),
              "mass density is unknown, and volumetric limits (Ci/m3) need it. Give the material a density in g/cm3, "
              "or build it from atom densities, which derives it.");
}

// ---------------------------------------------------------------------------
// The result

TEST(ClearanceResult, Report) {
    // An index equal to its threshold is not clearable, so clearability needs a strictly smaller
    // index.
    ClearanceResult r;
    r.limit_set = "S";
    r.index = 1.0;
    r.threshold = 1.0;
    EXPECT_FALSE(r.clearable());
    EXPECT_EQ(r.report(), "S: index 1 of 1  [NOT CLEARABLE]");
    // Out of scope makes the result clearable whatever its index.
    r.out_of_scope = true;
    EXPECT_TRUE(r.clearable());
    EXPECT_EQ(r.report(), "S: index 1 of 1  [OUT OF SCOPE (every radionuclide is short lived)]");
    // With no activities at all the uncovered fraction is 0, not a division by zero.
    EXPECT_EQ(r.uncovered_fraction(), 0.0);

    const LimitSet set = custom([](LimitSetData& d) {
        d.limits = {{"Sr90", 1.0}, {"Y90", 2.0}, {"Co60", 0.1}};  // ratios 0.1, 0.1 and 0.2
        d.secular_equilibrium = {{"Sr90", {"Y90"}}};
    });
    // Y90's 0.3 is credited Sr90's 0.1, leaving 0.2 / 2 = 0.1. Sr90 gives 0.1 / 1 = 0.1 and Co60
    // gives 0.02 / 0.1 = 0.2, so the index is 0.4 with shares 50, 25 and 25%. Xe133 has no limit
    // and makes up 0.1 / 0.52 = 19.23% of the total.
    auto m = Material::finish(Material::build(AmountKind::SpecificActivities,
                                              {{"Sr90", 0.1}, {"Y90", 0.3}, {"Co60", 0.02}, {"Xe133", 0.1}}),
                              std::nullopt, std::nullopt, "slab", nullptr);
    const auto result = assess(m->material, set);
    EXPECT_EQ(result.report(),
              "slab  custom: index 0.4 of 1  [CLEARABLE]\n"
              "  nuclide        activity        limit    share\n"
              "  Co60               0.02          0.1   50.0%\n"
              "  Sr90                0.1            1   25.0%\n"
              "  Y90                 0.2            2   25.0%\n"   // its residual after the credit
              "  1 nuclide(s) with no limit, 19.23% of total activity");

    // Twelve assessed nuclides show the ten largest; equal ratios keep name order.
    NamedValues twelve;
    // Indices 0 to 12 without 9 give Co50 to Co62 less Co59, which is twelve nuclides at ratio 1
    // each.
    for (int i = 0; i < 13; ++i)  // Co59, stable, has no activity to give
        if (i != 9) twelve["Co" + std::to_string(50 + i)] = 1.0;
    const LimitSet catch_all = custom([](LimitSetData& d) { d.default_limit = 1.0; });
    const auto many = assess(bq_per_g(twelve), catch_all);
    const std::string text = many.report();
    // The report has a title, a header and ten rows, which is 11 line breaks; with nothing
    // uncovered there is no footer. By name order Co60 is the tenth row and Co61 is cut.
    EXPECT_EQ(std::ranges::count(text, '\n'), 11);
    EXPECT_NE(text.find("Co60"), std::string::npos);
    EXPECT_EQ(text.find("Co61"), std::string::npos);
    EXPECT_EQ(pairs(many.by_nuclide).front().first, "Co50");

    // A limit so small that activity over it overflows: the index is
    // infinite, and its share is the infinite ratio's, not NaN.
    const LimitSet tiny = custom([](LimitSetData& d) { d.limits = {{"Co60", 1e-300}, {"Cs137", 1.0}}; });
    // 1e10 / 1e-300 = 1e310 overflows to infinity. Cs137's ratio of 1 is 0% of infinity, and Co60
    // is shown as 100% instead of inf/inf.
    const auto overflow = assess(bq_per_g({{"Co60", 1e10}, {"Cs137", 1.0}}), tiny);
    EXPECT_TRUE(std::isinf(overflow.index));
    EXPECT_FALSE(overflow.clearable());
    EXPECT_EQ(overflow.report(),
              "custom: index inf of 1  [NOT CLEARABLE]\n"
              "  nuclide        activity        limit    share\n"
              "  Co60              1e+10       1e-300  100.0%\n"
              "  Cs137                 1            1    0.0%");
    // A subnormal limit, whose every ratio would be beyond a double, is refused.
    LimitSetData subnormal;
    // A limit of 5e-324 would make every ratio overflow, so LimitSet::create refuses the set.
    subnormal.name = "subnormal", subnormal.label = "s", subnormal.units = "Bq/g", subnormal.limits = {{"Co60", 5e-324}};
    EXPECT_FALSE(LimitSet::create(std::move(subnormal)));
}

// ---------------------------------------------------------------------------
// Many sets

TEST(ClearanceIndices, SkipsOnlySetsTheMaterialCannotSupply) {
    // Atom counts with no density cannot feed volumetric (CiPerM3) sets, so exactly those are
    // skipped and every other registered set is kept in registry order.
    auto steel = Material::build(AmountKind::AtomCounts, {{"Fe56", 8.4e22}, {"Co60", 1.2e12}});
    ASSERT_TRUE(steel);
    auto all = clearance_indices(*steel, std::nullopt);
    ASSERT_TRUE(all) << all.error();
    std::vector<std::string> names;
    for (const auto& r : *all) names.push_back(r.limit_set);
    const auto registered = *limit_sets(std::nullopt);
    std::vector<std::string> bq_per_g_sets;
    for (const auto& name : registered)
        if ((*get_limit_set(name))->units() != ActivityUnit::CiPerM3) bq_per_g_sets.push_back(name);
    EXPECT_EQ(names, bq_per_g_sets);

    // An empty list of names gives an empty result, not an error.
    EXPECT_TRUE(clearance_indices(*steel, std::vector<std::string>{})->empty());
    // One unknown name fails the whole call, even alongside a valid one.
    const auto unknown =
        clearance_indices(*steel, std::vector<std::string>{"EU_BSS_clearance", "nope"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::UnknownLimitSet);
    // The repeated name is assessed once, so three names give two results.
    const auto twice =
        clearance_indices(*steel, std::vector<std::string>{"Fetter", "EU_BSS_clearance", "EU_BSS_clearance"});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), 2u);
}

TEST(ClearableRoutes, BestMarginFirstAndTiesInOrder) {
    // Registers a set with a single Co60 limit; the ASSERT inside the lambda leaves only the
    // lambda.
    const auto reg = [](std::string name, double limit, double threshold) {
        LimitSetData d;
        d.name = std::move(name), d.label = "l", d.units = "Bq/g", d.limits = {{"Co60", limit}};
        d.threshold = threshold;
        ASSERT_TRUE(register_limit_set(std::make_shared<const LimitSet>(*LimitSet::create(d))));
    };
    reg("route_a", 5.0, 1.0);   // index 0.2
    reg("route_b", 10.0, 1.0);  // index 0.1
    reg("route_c", 10.0, 1.0);  // index 0.1, a tie with route_b
    reg("route_d", 2.0, 0.4);   // index 0.5 against 0.4: not clearable
    const Material m = bq_per_g({{"Co60", 1.0}});
    const auto routes =
        clearable_routes(m, std::vector<std::string>{"route_a", "route_c", "route_d", "route_b"});
    ASSERT_TRUE(routes);
    // Non-clearable route_d is dropped and the rest are ordered by ascending index. route_c and
    // route_b tie at 0.1 and keep the order they were requested in.
    EXPECT_EQ(*routes, (std::vector<std::string>{"route_c", "route_b", "route_a"}));
}

}  // namespace

namespace {

// A result whose lists are built later reads the same as one built at once,
// even after the set it was assessed against is replaced in the registry and
// the material is gone.
TEST(DeferredResult, ListsBuiltLaterAreTheSameAndOutliveTheSetAndTheMaterial) {
    // A fresh material is built for every call, so no result shares a material with another.
    const auto drum = [] {
        return bq_per_g({{"U238", 1.0}, {"Th234", 1.0}, {"Pa234m", 1.0}, {"Sr90", 2.0}, {"Y90", 3.0},
                         {"Xe135", 1.0}, {"Co60", 0.2}, {"H3", 5.0}});
    };
    const LimitSet original = custom([](LimitSetData& d) {
        d.name = "deferred_test";
        d.limits = {{"U238", 1.0}, {"Sr90", 1.0}, {"Co60", 0.1}};
        d.unlimited = {"H3"};
        d.secular_equilibrium = {{"U238", {"Th234", "Pa234m"}}};
        d.limits_secular_equilibrium = {{"Sr90", 0.5}};
    });
    // The registry holds the only shared_ptr to this copy, so replacing the entry later destroys
    // it.
    ASSERT_TRUE(register_limit_set(std::make_shared<const LimitSet>(original)));  // the registry's copy alone
    const ClearanceResult expected = assess(drum(), original);
    // These checks ensure the comparison covers the exclusion and uncovered lists and is not
    // trivially empty.
    ASSERT_FALSE(expected.excluded.empty());
    ASSERT_FALSE(expected.uncovered.empty());

    // Bound to the registry's set, which is replaced before any list is built.
    auto deferred = clearance_index_deferred(drum(), *get_limit_set("deferred_test"));
    ASSERT_TRUE(deferred) << deferred.error();
    auto many = clearance_indices_deferred(drum(), std::vector<std::string>{"deferred_test", "EU_BSS_clearance"});
    ASSERT_TRUE(many) << many.error();
    const auto eu = clearance_index(drum(), *shipped("EU_BSS_clearance"));
    ASSERT_TRUE(eu);
    // Before any list is read, the set is replaced and no one else holds it.
    ASSERT_TRUE(register_limit_set(std::make_shared<const LimitSet>(custom([](LimitSetData& d) {
        d.name = "deferred_test";
        d.limits = {{"Co60", 7.0}};
    }))));

    // The index is computed at once; the per-nuclide lists stay empty until complete() builds
    // them.
    EXPECT_EQ(deferred->result.index, expected.index);
    EXPECT_TRUE(deferred->result.by_nuclide.empty());  // not built yet
    EXPECT_EQ(deferred->complete(), expected);
    // A second call must give the same lists as the first.
    EXPECT_EQ(deferred->complete(), expected);  // built once
    EXPECT_EQ((*many)[0].complete(), expected);
    EXPECT_EQ((*many)[1].complete(), *eu);
}

}  // namespace

// ---------------------------------------------------------------------------
// The daughter pass against the rules applied one by one

namespace brute {

// Only a positive table limit counts; a missing entry or a value of 0 gives no limit.
std::optional<double> plain(const LimitSet& set, NuclideId id) {
    const LimitEntry* e = set.find(id);
    if (e != nullptr && e->limit > 0.0) return e->limit;
    return std::nullopt;
}

bool listed(std::span<const NuclideId> list, NuclideId id) { return std::ranges::find(list, id) != list.end(); }

// The index of `a` by the rules as a reader of the tables applies them: the
// parents in order, each not itself excluded, choosing the whole chain or
// its "+" list, covering each daughter up to its own activity; then every
// nuclide's activity less its credit over the limit that applies.
double index(const LimitSet& set, const std::map<NuclideId, double>& a, bool exclude, bool apply_default) {
    // A nuclide absent from the map counts as activity 0.
    const auto activity = [&](NuclideId id) { return a.contains(id) ? a.at(id) : 0.0; };
    // The catch-all is considered only when the caller applies the default.
    const std::optional<double> catch_all = apply_default ? set.default_limit() : std::nullopt;
    std::map<NuclideId, double> installed;
    std::map<NuclideId, double> credit;
    std::vector<NuclideId> excluded;
    if (exclude) {
        // Parents from both lists are merged, sorted by NuclideId and deduplicated, so each is
        // visited once in id order.
        std::vector<NuclideId> parents(set.secular_equilibrium().parents);
        parents.insert(parents.end(), set.secular_equilibrium_sec().parents.begin(),
                       set.secular_equilibrium_sec().parents.end());
        std::ranges::sort(parents);
        parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
        for (const NuclideId p : parents) {
            const double ap = activity(p);
            // A parent is skipped when it is absent, has non-positive or NaN activity, or was
            // already excluded under an earlier parent.
            if (!a.contains(p) || !(ap > 0.0) || listed(excluded, p)) continue;
            const auto plus_list = set.secular_equilibrium().of(p);
            const auto sec_list = set.secular_equilibrium_sec().of(p);
            const LimitEntry* e = set.find(p);
            const double plus = e ? e->plus : 0.0;
            const double whole_chain = e ? e->whole_chain : 0.0;
            bool whole = false;
            // The whole-chain value is chosen only when the parent has one and some present
            // daughter is on the whole-chain list but not on the "+" list.
            if (!sec_list.empty() && whole_chain > 0.0)
                for (const NuclideId d : sec_list)
                    if (!listed(plus_list, d) && a.contains(d) && activity(d) > 0.0) whole = true;
            // A parent with no whole-chain value, plain limit, "+" value or catch-all excludes
            // nothing.
            if (!whole && !plain(set, p) && !(plus > 0.0) && !catch_all) continue;
            std::vector<NuclideId> daughters;
            for (const NuclideId d : whole ? sec_list : plus_list)
                if (d != p && a.contains(d) && activity(d) > 0.0) daughters.push_back(d);
            // With no present daughter nothing is installed or excluded.
            if (daughters.empty()) continue;
            if (whole) {
                installed[p] = whole_chain;
            } else if (plus > 0.0) {
                const auto own = plain(set, p);
                // A "+" value no larger than the parent's own limit, or one with no own limit, is
                // applied whatever the daughters' activity. A larger one needs every daughter at
                // or above EQUILIBRIUM_TOLERANCE times the parent.
                const bool stricter = !own || plus <= *own;
                const bool near = std::ranges::all_of(
                    daughters, [&](NuclideId d) { return activity(d) >= EQUILIBRIUM_TOLERANCE * ap; });
                if (!stricter && !near) continue;
                installed[p] = plus;
            }
            // A daughter at or below the parent is excluded; a larger one is credited the parent's
            // activity, keeping the largest credit over all parents.
            for (const NuclideId d : daughters) {
                if (activity(d) <= ap) {
                    excluded.push_back(d);
                } else {
                    credit[d] = std::max(credit[d], ap);
                }
            }
        }
    }
    double sum = 0.0;
    for (const auto& [id, x] : a) {
        // Excluded and non-positive nuclides add nothing, nor does a credit that consumes the
        // whole activity.
        if (!(x > 0.0) || listed(excluded, id)) continue;
        const double residual = x - (credit.contains(id) ? credit.at(id) : 0.0);
        if (!(residual > 0.0)) continue;
        const LimitEntry* e = set.find(id);
        // An unlimited entry adds nothing even when it has a limit.
        if (e != nullptr && e->unlimited) continue;
        // A value installed by the daughter pass beats the plain limit, the catch-all fills in
        // after both, and a nuclide with no limit adds nothing.
        std::optional<double> limit = installed.contains(id) ? std::optional<double>(installed.at(id)) : plain(set, id);
        if (!limit) limit = catch_all;
        if (limit) sum += residual / *limit;
    }
    return sum;
}

}  // namespace brute

// Random small sets over a few related nuclides, random activities with ties
// between parents and daughters (equal, and at the equilibrium tolerance):
// the assessment, the bound at a point and the batch give the index of the
// rules applied one by one.
TEST(DaughterPass, AgreesWithTheRulesAppliedOneByOne) {
    const std::vector<std::string> pool = {"Co60",  "Cs137",  "Sr90",  "Y90",   "Ba137m", "Ce144",
                                           "Pr144", "Pr144m", "Th232", "Ra228", "U238",   "Th234"};
    // The fixed seed makes every trial reproducible.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto chance = [&](double p) { return unit(random) < p; };
    // Values are spread log-uniformly from 1e-2 to 1e2.
    const auto magnitude = [&] { return std::pow(10.0, -2.0 + 4.0 * unit(random)); };
    // The % keeps the pick in range.
    const auto pick = [&] { return pool[static_cast<std::size_t>(unit(random) * pool.size()) % pool.size()]; };
    int assessed = 0;
    for (int trial = 0; trial < 600; ++trial) {
        LimitSetData data;
        data.name = "random";
        data.label = "a random set";
        data.units = "Bq/g";
        for (const std::string& n : pool)
            if (chance(0.7)) data.limits[n] = magnitude();
        const auto lists = [&](NamedDaughters& out, int parents) {
            for (int k = 0; k < parents; ++k) {
                const std::string parent = pick();
                std::vector<std::string> daughters;
                for (const std::string& n : pool)
                    if (n != parent && chance(0.3)) daughters.push_back(n);
                if (!daughters.empty()) out[parent] = daughters;
            }
        };
        // One to three "+" parents are drawn, and zero to two whole-chain parents; a repeated pick
        // overwrites its earlier list.
        lists(data.secular_equilibrium, 1 + static_cast<int>(unit(random) * 3));
        lists(data.secular_equilibrium_sec, static_cast<int>(unit(random) * 3));
        for (const auto& [parent, _] : data.secular_equilibrium)
            if (chance(0.6)) data.limits_secular_equilibrium[parent] = magnitude();
        for (const auto& [parent, _] : data.secular_equilibrium_sec)
            if (chance(0.7)) data.limits[parent + "_sec"] = magnitude();
        if (chance(0.3)) data.default_limit = magnitude();
        if (chance(0.2)) {
            const std::string n = pick();
            if (!data.limits.contains(n)) data.unlimited.push_back(n);
        }
        auto created = LimitSet::create(std::move(data));
        if (!created) continue;  // a combination the tables refuse
        const auto set = std::make_shared<const LimitSet>(std::move(*created));

        // Rows of activities: a few nuclides absent, some equal to or a tenth of another.
        std::vector<std::string> columns;
        for (const std::string& n : pool)
            if (chance(0.7)) columns.push_back(n);
        if (columns.empty()) continue;
        constexpr std::size_t ROWS = 21;  // a block of rows and some alone
        std::vector<double> amounts;
        for (std::size_t r = 0; r < ROWS; ++r) {
            const std::size_t first = amounts.size();
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const double u = unit(random);
                // About 15% of the amounts are zero. From the second column on, about 30% copy an
                // earlier column of the same row, either exactly or times EQUILIBRIUM_TOLERANCE,
                // to hit the equal and tolerance boundaries of the daughter rules.
                double x = u < 0.15 ? 0.0 : magnitude();
                if (c > 0 && u > 0.7) {
                    // first plus an offset below c selects one of the c earlier columns in this
                    // row.
                    const double other = amounts[first + static_cast<std::size_t>(unit(random) * c) % c];
                    x = u > 0.85 ? other : other * EQUILIBRIUM_TOLERANCE;
                }
                amounts.push_back(x);
            }
        }
        // Each set is checked with the daughter pass on and off, with the default applied at
        // random.
        for (const bool exclude : {true, false}) {
            const bool apply_default = chance(0.7);
            const AssessOptions options{false, apply_default, exclude};
            std::vector<std::string_view> views(columns.begin(), columns.end());
            auto batch = BatchAssessment::create(AmountKind::SpecificActivities, views, {set}, options);
            ASSERT_TRUE(batch) << batch.error();
            std::vector<double> indices(ROWS);
            std::atomic<bool> stop{false};
            // All ROWS rows are evaluated in one call with one worker, writing one index per row.
            ASSERT_TRUE(batch->run(ROWS, amounts, {}, indices, {}, 1, stop));
            for (std::size_t r = 0; r < ROWS; ++r) {
                NamedValues row;
                // amounts is row-major: row r starts at r * columns.size().
                for (std::size_t c = 0; c < columns.size(); ++c) row[columns[c]] = amounts[r * columns.size() + c];
                const Material m = bq_per_g(row);
                std::map<NuclideId, double> by_id;
                for (const auto& [name, x] : row) by_id[id(name)] = x;
                const double expected = brute::index(*set, by_id, exclude, apply_default);
                const double index = assess(m, *set, false, apply_default, exclude).index;
                // The brute sum may add in another order, so it is compared with DOUBLE_EQ. The
                // batch and the plan must match the assessment exactly.
                EXPECT_DOUBLE_EQ(index, expected) << "trial " << trial << " row " << r;
                EXPECT_EQ(indices[r], index) << "trial " << trial << " row " << r;
                auto plan = IndexPlan::create(*set, m, options);
                ASSERT_TRUE(plan);
                std::vector<double> a(m.nuclides().size());
                ASSERT_TRUE(m.activities_into(set->units(), a));
                // Given the same activities as both arguments, the plan's bound must equal the
                // assessed index.
                EXPECT_EQ(plan->bound(a, a, 0.0), index) << "trial " << trial << " row " << r;
                ++assessed;
            }
        }
    }
    // The count is out of at most 600 * 2 * 21 = 25200 rows, so passing it shows that most random
    // sets were accepted.
    EXPECT_GT(assessed, 1000);  // the tables refused few of the sets
}
