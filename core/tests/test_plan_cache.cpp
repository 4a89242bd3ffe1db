#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assessment/plan_cache.hpp"
#include "materials.hpp"
#include "names.hpp"
#include "velmora/index.hpp"

namespace {

using namespace velmora;
using detail::PlanCache;

// A material of measured Bq/g with a density, optionally with its own decay data.
Material bq_per_g(const NamedValues& activities, DecayDataPtr data = nullptr) {
    return test_materials::bq_per_g(activities, 2.5, std::move(data));
}

using test_materials::shipped;

// Chains with "+" and whole-chain daughters, short- and long-lived nuclides
// the tables list and some they do not: every decision of the daughter pass.
// `equilibrium` puts the daughters at their parents' activity, else each far
// above or below it.
Material drum(bool equilibrium) {
    const double d = equilibrium ? 1.0 : 0.05;
    const double up = equilibrium ? 1.0 : 3.0;
    return bq_per_g({{"U238", 1.0},  {"Th234", d},     {"Pa234m", up},  {"U234", d},     {"Th230", up},
                     {"Ra226", 2.0}, {"Rn222", 2 * d}, {"Pb210", 2 * up}, {"Po210", 2 * d}, {"Sr90", 4.0},
                     {"Y90", 4 * up}, {"Cs137", 3.0},  {"Ba137_m1", 3 * d}, {"Co60", 0.2},  {"Fe55", 7.0},
                     {"H3", 5.0},    {"Ni63", 0.0},    {"Ag108_m1", 0.3}, {"Xe135", 0.4},  {"Ca41", 0.01}});
}

const std::vector<std::string> SETS = {"EU_BSS_clearance",      "IAEA_GSR3_clearance", "StrlSchV_unrestricted",
                                       "UK_EPR16_out_of_scope", "UK_IRR17_natural",    "NRC_short_A",
                                       "NRC_long",              "Fetter"};

std::vector<AssessOptions> every_option() {
    std::vector<AssessOptions> out;
    for (const bool metal : {false, true})
        for (const bool apply_default : {false, true})
            for (const bool exclude : {false, true}) out.push_back({metal, apply_default, exclude});
    return out;
}

// The index as the assessment of every nuclide sums it: each assessed
// ratio, in name order, from 0.0.
double every_position_sum(const ClearanceResult& r) {
    auto terms = r.by_nuclide;
    std::ranges::sort(terms, [](const NuclideValue& x, const NuclideValue& y) { return x.nuclide < y.nuclide; });
    double sum = 0.0;
    for (const NuclideValue& t : terms) sum += t.value;
    return sum;
}

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// The layout of `m` met a second time at least, so that its plans are kept.
PlanCache::Layout again(PlanCache& cache, const Material& m) {
    cache.layout(m);
    return cache.layout(m);
}

// The index of `material` against `plan`, in the plan's set's units.
double index_by(const IndexPlan& plan, const Material& material) {
    auto activities = material.activities(plan.set().units());
    auto factor = plan.prepare(material);
    if (!activities || !factor) {
        ADD_FAILURE() << (activities ? factor.error() : activities.error());
        return -1.0;
    }
    IndexScratch scratch;
    return plan.index(activities->values, *factor, scratch);
}

// ---------------------------------------------------------------------------
// Kept plans give what fresh ones give

// Each set under each option, for two materials of one layout whose
// daughters take different decisions: the plan kept after the first serves
// the second, and both read exactly as a plan made for each alone (the
// assessment by a set held by reference keeps nothing). The index of a
// compacted plan is the sum over every nuclide, bit for bit.
TEST(PlanCache, KeptPlansGiveTheResultsOfFreshOnes) {
    for (const std::string& name : SETS) {
        const LimitSetPtr set = shipped(name);
        for (const AssessOptions& options : every_option()) {
            for (const bool equilibrium : {true, false, true}) {
                SCOPED_TRACE(name + " metal=" + std::to_string(options.metal) +
                             " default=" + std::to_string(options.apply_default_limit) +
                             " exclude=" + std::to_string(options.exclude_daughters) +
                             " equilibrium=" + std::to_string(equilibrium));
                const Material m = drum(equilibrium);
                const auto fresh = clearance_index(m, *set, options);
                ASSERT_TRUE(fresh) << fresh.error();
                auto kept = clearance_index_deferred(m, set, options);
                ASSERT_TRUE(kept) << kept.error();
                EXPECT_TRUE(same_bits(kept->result.index, fresh->index));
                EXPECT_EQ(kept->complete(), *fresh);
                EXPECT_TRUE(same_bits(fresh->index, every_position_sum(*fresh)))
                    << fresh->index << " against " << every_position_sum(*fresh);
            }
        }
    }
}

TEST(PlanCache, ManySetsAtOnceGiveTheResultsOfEachAlone) {
    for (const bool equilibrium : {false, true, false}) {
        const Material m = drum(equilibrium);
        auto many = clearance_indices(m, SETS, {});
        ASSERT_TRUE(many) << many.error();
        ASSERT_EQ(many->size(), SETS.size());
        for (std::size_t k = 0; k < SETS.size(); ++k) {
            const auto alone = clearance_index(m, *shipped(SETS[k]), {});
            ASSERT_TRUE(alone) << alone.error();
            EXPECT_EQ((*many)[k], *alone) << SETS[k];
        }
    }
}

// ---------------------------------------------------------------------------
// What a kept plan is found by

TEST(PlanCache, OneLayoutSetAndOptionsShareOnePlanWhateverTheAmounts) {
    PlanCache cache({.plans = 64, .positions = 1 << 16});
    const LimitSetPtr set = shipped("EU_BSS_clearance");
    const Material a = drum(true);
    const Material b = drum(false);
    const auto first_meeting = cache.layout(a);
    EXPECT_FALSE(first_meeting.met_before);
    auto alone = cache.plan(first_meeting, a, set, {});
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(cache.plans(), 0u);  // made for the one assessment

    const auto layout = cache.layout(b);  // found by content, whatever the amounts
    EXPECT_TRUE(layout.met_before);
    auto first = cache.plan(layout, a, set, {});
    ASSERT_TRUE(first) << first.error();
    EXPECT_NE(first->get(), alone->get());
    EXPECT_EQ(cache.layout(b).key, layout.key);
    auto found = cache.plan(cache.layout(b), b, set, {});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->get(), first->get());
    EXPECT_EQ(cache.plans(), 1u);
    EXPECT_EQ(cache.positions(), a.nuclides().size());
    for (const Material* m : {&a, &b})
        EXPECT_TRUE(same_bits(index_by(**alone, *m), index_by(**first, *m)));
}

// Materials each assessed once leave no plan behind, and only the last
// layouts met are remembered.
TEST(PlanCache, LayoutsMetOnceKeepNoPlanAndOnlyTheLatestAreRemembered) {
    PlanCache cache({.plans = 64, .positions = 1 << 16, .remembered = 2});
    const LimitSetPtr set = shipped("EU_BSS_clearance");
    const std::vector<Material> materials = {bq_per_g({{"Co60", 1.0}}), bq_per_g({{"Cs137", 1.0}}),
                                             bq_per_g({{"Sr90", 1.0}})};
    for (const Material& m : materials) {
        const auto layout = cache.layout(m);
        EXPECT_FALSE(layout.met_before);
        ASSERT_TRUE(cache.plan(layout, m, set, {}));
    }
    EXPECT_EQ(cache.plans(), 0u);
    EXPECT_FALSE(cache.layout(materials[0]).met_before);  // forgotten, the oldest of three
    EXPECT_TRUE(cache.layout(materials[2]).met_before);
}

// What a plan depends on, each changed alone: never the plan kept for the
// drum, and the plan found reads as a fresh one.
struct Variant {
    const char* what;
    std::optional<Material> material;  // the drum when none
    LimitSetPtr set;                   // the drum's set when null
    AssessOptions options;
};

TEST(PlanCache, AnotherSetDecayDataNuclideListOrOptionNeverSharesAPlan) {
    // NRC_short_A gives Fe55, which it does not list, the limit of a
    // nuclide under five years: another half-life takes it away.
    const LimitSetPtr set = shipped("NRC_short_A");
    const Material base = drum(false);
    auto longer = (*DecayData::shared_default())->with_overrides({{"Fe55", 3.0e8}});
    ASSERT_TRUE(longer) << longer.error();
    NamedValues more{{"U238", 1.0}, {"Th234", 0.05}, {"Co60", 0.2}, {"Fe55", 7.0}, {"Cs137", 3.0}, {"Sr90", 4.0}};
    NamedValues fewer = more;
    fewer.erase("Sr90");
    const Material drum_data = drum(false);
    NamedValues drum_amounts;
    for (std::size_t i = 0; i < drum_data.nuclides().size(); ++i)
        drum_amounts.emplace(drum_data.nuclides()[i].name(), drum_data.amount_values()[i]);

    std::vector<Variant> variants;
    variants.push_back({"an equal set held apart", std::nullopt, std::make_shared<const LimitSet>(*set), {}});
    variants.push_back({"another half-life", bq_per_g(drum_amounts, *longer), nullptr, {}});
    variants.push_back({"metal", std::nullopt, nullptr, {.metal = true}});
    variants.push_back({"no catch-all", std::nullopt, nullptr, {.apply_default_limit = false}});
    variants.push_back({"daughters kept", std::nullopt, nullptr, {.exclude_daughters = false}});
    variants.push_back({"other nuclides", bq_per_g(fewer), nullptr, {}});
    variants.push_back({"other nuclides, again", bq_per_g(more), nullptr, {}});

    PlanCache cache({.plans = 64, .positions = 1 << 16});
    auto kept = cache.plan(again(cache, base), base, set, {});
    ASSERT_TRUE(kept) << kept.error();
    std::vector<const IndexPlan*> seen{kept->get()};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        const Material& m = v.material ? *v.material : base;
        const LimitSetPtr& s = v.set ? v.set : set;
        auto plan = cache.plan(again(cache, m), m, s, v.options);
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(std::ranges::count(seen, plan->get()), 0);
        seen.push_back(plan->get());
        auto fresh = IndexPlan::create(*s, m, v.options);
        ASSERT_TRUE(fresh) << fresh.error();
        EXPECT_TRUE(same_bits(index_by(**plan, m), index_by(*fresh, m)));
    }
    // The half-life changes the answer, so sharing the plan would show.
    EXPECT_NE(index_by(**kept, base), index_by(*seen[2], *variants[1].material));
}

// A set registered again under its name is another set: the material
// assessed before and after reads the new set's limits.
TEST(PlanCache, ASetRegisteredAgainIsAssessedAfresh) {
    const auto define = [](double limit) {
        LimitSetData d;
        d.name = "plan_cache_again";
        d.label = "a test set";
        d.units = "Bq/g";
        d.limits = {{"Co60", limit}, {"Cs137", 10.0}};
        auto set = LimitSet::create(d);
        EXPECT_TRUE(set) << set.error();
        EXPECT_TRUE(register_limit_set(std::make_shared<const LimitSet>(*set)));
    };
    const Material m = bq_per_g({{"Co60", 2.0}, {"Cs137", 5.0}});
    const std::vector<std::string> name{"plan_cache_again"};
    for (const double limit : {1.0, 4.0, 1.0, 0.5}) {
        define(limit);
        for (int round = 0; round < 2; ++round) {
            auto r = clearance_indices(m, name, {});
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ((*r)[0].index, 2.0 / limit + 0.5) << limit;
        }
    }
}

// ---------------------------------------------------------------------------
// The bound

// Plans of `count` sets that each limit Co60, of one small layout.
std::vector<LimitSetPtr> small_sets(std::size_t count) {
    std::vector<LimitSetPtr> sets;
    for (std::size_t k = 0; k < count; ++k) {
        LimitSetData d;
        d.name = "small_" + std::to_string(k);
        d.label = "a test set";
        d.units = "Bq/g";
        d.limits = {{"Co60", 1.0 + static_cast<double>(k)}};
        sets.push_back(std::make_shared<const LimitSet>(*LimitSet::create(d)));
    }
    return sets;
}

TEST(PlanCache, KeepsAtMostItsCountOfPlansTheOneUsedLongestAgoGoingFirst) {
    PlanCache cache({.plans = 3, .positions = 1 << 16});
    const Material m = bq_per_g({{"Co60", 1.0}, {"Cs137", 1.0}, {"H3", 1.0}, {"Sr90", 1.0}});
    const auto sets = small_sets(6);
    const auto plan = [&](std::size_t k) { return cache.plan(again(cache, m), m, sets[k], {})->get(); };
    const IndexPlan* first = plan(0);
    const IndexPlan* second = plan(1);
    plan(2);
    EXPECT_EQ(plan(0), first);  // used last now
    plan(3);                    // the second goes
    EXPECT_EQ(cache.plans(), 3u);
    EXPECT_EQ(plan(0), first);
    EXPECT_NE(plan(1), second);
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const IndexPlan* p = plan(k);
        EXPECT_LE(cache.plans(), 3u);
        EXPECT_EQ(index_by(*p, m), 1.0 / (1.0 + static_cast<double>(k)));
    }
    EXPECT_EQ(cache.positions(), 3 * m.nuclides().size());
}

TEST(PlanCache, KeepsAtMostItsCountOfPositionsAndNoPlanLargerThanThem) {
    const Material m = bq_per_g({{"Co60", 1.0}, {"Cs137", 1.0}, {"H3", 1.0}, {"Sr90", 1.0}});
    const auto sets = small_sets(5);
    PlanCache cache({.plans = 100, .positions = 10});  // two plans of four nuclides
    for (const LimitSetPtr& set : sets) {
        ASSERT_TRUE(cache.plan(again(cache, m), m, set, {}));
        EXPECT_LE(cache.positions(), 10u);
    }
    EXPECT_EQ(cache.plans(), 2u);

    PlanCache tiny({.plans = 100, .positions = 3});
    auto plan = tiny.plan(again(tiny, m), m, sets[0], {});
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(index_by(**plan, m), 1.0);  // handed out all the same
    EXPECT_EQ(tiny.plans(), 0u);
    EXPECT_EQ(tiny.positions(), 0u);

    cache.clear();
    EXPECT_EQ(cache.plans(), 0u);
    EXPECT_EQ(cache.positions(), 0u);
}

// ---------------------------------------------------------------------------
// Threads

// Threads share a cache too small for all they ask of it, so that plans are
// made, kept, found and dropped at once: every index is the one a fresh
// plan gives.
TEST(PlanCache, ThreadsSharingTheCacheGetTheIndicesOfFreshPlans) {
    const std::vector<Material> materials = {drum(true), drum(false),
                                             bq_per_g({{"Co60", 1.0}, {"Cs137", 2.0}, {"Sr90", 0.5}, {"Y90", 0.4}})};
    std::vector<LimitSetPtr> sets;
    for (const std::string& name : SETS) sets.push_back(shipped(name));
    const auto options = every_option();
    // The expected index of each (material, set, option), from fresh plans.
    std::vector<double> expected;
    for (const Material& m : materials)
        for (const LimitSetPtr& set : sets)
            for (const AssessOptions& o : options) expected.push_back(index_by(*IndexPlan::create(*set, m, o), m));

    PlanCache cache({.plans = 16, .positions = 1 << 16});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            unsigned state = 12345 + t;
            for (int round = 0; round < 400; ++round) {
                state = state * 1103515245u + 12345u;
                const std::size_t k = (state >> 8) % expected.size();
                const std::size_t mi = k / (sets.size() * options.size());
                const std::size_t si = k / options.size() % sets.size();
                const Material& m = materials[mi];
                auto plan = cache.plan(cache.layout(m), m, sets[si], options[k % options.size()]);
                if (!plan || !same_bits(index_by(**plan, m), expected[k])) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache.plans(), 16u);
}

}  // namespace
