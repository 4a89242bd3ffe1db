#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "names.hpp"
#include "velmora/ingrowth.hpp"

namespace {

using namespace velmora;
using velmora::test_names::id;
using velmora::test_names::named;

const DecayChain& chain() { return **DecayChain::shared_default(); }

Material make(AmountKind kind, const NamedValues& amounts, std::optional<double> density = std::nullopt,
              std::optional<double> volume = std::nullopt, DecayDataPtr data = nullptr) {
    auto m = Material::finish(Material::build(kind, amounts), density, volume, "drum", std::move(data));
    if (!m) ADD_FAILURE() << m.error();
    return std::move(m->material);
}

double lambda(std::string_view name) { return *(*DecayData::shared_default())->decay_constant(id(name)); }

TEST(MaterialDecay, EveryKindKeepsItsOwnScaleAndTheMaterialsProperties) {
    // Sr90 -> Y90 -> Zr90 for ten years, against the two-member solution.
    const double t = 10.0 * SECONDS_PER_YEAR;
    const double ls = lambda("Sr90"), ly = lambda("Y90");
    const double sr = std::exp(-ls * t);
    const double y = ls / (ly - ls) * (std::exp(-ls * t) - std::exp(-ly * t));
    const DecayData& data = **DecayData::shared_default();
    const double m_sr = *data.atomic_mass(id("Sr90")), m_y = *data.atomic_mass(id("Y90"));
    struct Case {
        AmountKind kind;
        double sr90, y90;  // the expected amounts after t, from 1.0 of Sr90 (and 2.0 of stable Fe56)
    };
    const Case cases[] = {
        {AmountKind::AtomCounts, sr, y},
        {AmountKind::AtomDensities, sr, y},
        {AmountKind::Masses, sr, y / m_sr * m_y},
        {AmountKind::MassFractions, sr, y / m_sr * m_y},
        {AmountKind::SpecificActivities, sr, y / ls * ly},
    };
    for (const Case& c : cases) {
        const std::optional<double> density =
            c.kind == AmountKind::AtomDensities ? std::nullopt : std::optional<double>(2.5);
        const double iron = c.kind == AmountKind::SpecificActivities ? 0.0 : 2.0;  // stable: no Bq/g to give
        const Material m = make(c.kind, {{"Sr90", 1.0}, {"Fe56", iron}}, density, 40.0);
        auto after = decayed(m, t, chain());
        ASSERT_TRUE(after) << after.error();
        const auto amounts = named(after->amounts());
        EXPECT_NEAR(amounts.at("Sr90"), c.sr90, 1e-14 * c.sr90);
        EXPECT_NEAR(amounts.at("Y90"), c.y90, 1e-12 * c.y90);
        EXPECT_EQ(amounts.at("Fe56"), iron);  // stable: untouched, bit for bit
        EXPECT_TRUE(amounts.contains("Zr90"));
        EXPECT_EQ(after->kind(), c.kind);
        EXPECT_EQ(after->density(), density);
        EXPECT_EQ(after->volume(), 40.0);
        EXPECT_EQ(after->name(), "drum");
        EXPECT_EQ(after->decay_data(), m.decay_data());
        // No time: the same amounts, bit for bit (the daughters at zero).
        auto now = decayed(m, 0.0, chain());
        ASSERT_TRUE(now);
        EXPECT_EQ(named(now->amounts()).at("Sr90"), 1.0);
        EXPECT_EQ(named(now->amounts()).at("Y90"), 0.0);
    }
}

TEST(MaterialDecay, SeriesAndTimesAreChecked) {
    const Material m = make(AmountKind::SpecificActivities, {{"Cs137", 10.0}}, 2.0);
    auto series = cooling_series(m, std::vector<double>{0.0, 1e3, 1e9}, chain());
    ASSERT_TRUE(series) << series.error();
    ASSERT_EQ(series->size(), 3u);
    // Ba137_m1 grows in to secular equilibrium: 0.947 of Cs137's activity.
    const auto late = named((*series)[2].amounts());
    EXPECT_NEAR(late.at("Ba137_m1") / late.at("Cs137"), 0.94699451 * (1.0 + lambda("Cs137") / lambda("Ba137_m1")),
                1e-9);
    for (const double bad : {-1.0, double(NAN), double(INFINITY)}) {
        auto refused = decayed(m, bad, chain());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message().substr(0, 51), "the decay time must be finite and not negative, got");
        EXPECT_FALSE(cooling_series(m, std::vector<double>{1.0, bad}, chain()));
    }
    // A nuclide with an amount and no decay data cannot decay.
    const auto unknown = decayed(make(AmountKind::SpecificActivities, {{"He100", 1.0}}), 1.0, chain());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::UnknownNuclide);
}

TEST(MaterialDecay, ManyTimesAtOnceEqualEachAlone) {
    // Long chains with branches, near-equal and far-apart constants; more
    // times than one walk carries, out of order, with no time and a repeat.
    const Material m = make(AmountKind::AtomCounts,
                            {{"U238", 1e20}, {"Th232", 3e19}, {"Pu241", 1e12}, {"Ra226", 5e9}, {"Co60", 1e15},
                             {"Sr90", 2e14}, {"Cs137", 1e14}, {"Ag108_m1", 1e13}, {"Eu152", 4e13}, {"Fe56", 1e24}});
    auto decay = MaterialDecay::create(m, chain());
    ASSERT_TRUE(decay) << decay.error();
    std::vector<double> times{0.0};
    for (int k = 0; k < 70; ++k) times.push_back(std::pow(10.0, (k * 37 % 70) * 19.0 / 69.0));
    times.push_back(times[5]);
    auto together = decay->at(times);
    auto shared = decay->at(times, 3);  // among three threads
    ASSERT_TRUE(together) << together.error();
    ASSERT_TRUE(shared) << shared.error();
    ASSERT_EQ(together->size(), times.size());
    ASSERT_EQ(shared->size(), times.size());
    for (std::size_t t = 0; t < times.size(); ++t) {
        auto alone = decay->at(times[t]);
        ASSERT_TRUE(alone);
        const auto a = alone->amount_values(), b = (*together)[t].amount_values(), c = (*shared)[t].amount_values();
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "at " << times[t] << " s";
        EXPECT_TRUE(std::equal(a.begin(), a.end(), c.begin(), c.end())) << "at " << times[t] << " s";
    }
}

LimitSetPtr custom(const NamedValues& limits, std::string units = "Bq/g") {
    LimitSetData data;
    data.name = "custom";
    data.label = "a test set";
    data.units = std::move(units);
    data.limits = limits;
    auto set = LimitSet::create(std::move(data));
    if (!set) ADD_FAILURE() << set.error();
    return std::make_shared<const LimitSet>(std::move(*set));
}

std::optional<double> time_of(const Material& m, const LimitSetPtr& set, double horizon = DEFAULT_CLEARANCE_HORIZON) {
    auto times = clearance_times(m, std::span<const LimitSetPtr>(&set, 1), chain(), horizon, {});
    if (!times) ADD_FAILURE() << times.error();
    if (!times || !(*times)[0].seconds) {
        if (times) ADD_FAILURE() << (*times)[0].seconds.error();
        return -1.0;
    }
    return *(*times)[0].seconds;
}

TEST(ClearanceTime, OneNuclideClearsWhenItHasDecayedToItsLimit) {
    // Co60 at 100 times its limit: seven and a bit half-lives.
    const Material m = make(AmountKind::SpecificActivities, {{"Co60", 10.0}});
    const auto t = time_of(m, custom({{"Co60", 0.1}}));
    ASSERT_TRUE(t);
    EXPECT_NEAR(*t, std::log(100.0) / lambda("Co60"), 2e-6 * *t);
    EXPECT_GE(*t, std::log(100.0) / lambda("Co60"));  // never before it is clearable

    EXPECT_EQ(time_of(m, custom({{"Co60", 100.0}})), 0.0);                      // clearable now
    EXPECT_EQ(time_of(m, custom({{"Co60", 0.1}}), 10.0 * SECONDS_PER_YEAR), std::nullopt);  // not within ten years
}

TEST(ClearanceTime, IngrowthMovesTheTimeToTheLastCrossing) {
    // Pu241 (14 y) grows Am241, whose limit is fifty times stricter: the
    // material clears now, stops clearing as Am241 grows in, and clears
    // again only as Am241 (432 y) decays.
    const Material m = make(AmountKind::SpecificActivities, {{"Pu241", 9.0}}, 1.0);
    const auto set = custom({{"Pu241", 10.0}, {"Am241", 0.2}});
    const auto index_at = [&](double seconds) {
        auto after = decayed(m, seconds, chain());
        return clearance_index(*after, *set, false, true, true)->index;
    };
    EXPECT_LT(index_at(0.0), 1.0);
    EXPECT_GT(index_at(30.0 * SECONDS_PER_YEAR), 1.0);
    const auto t = time_of(m, set);
    ASSERT_TRUE(t);
    EXPECT_GT(*t, 100.0 * SECONDS_PER_YEAR);
    EXPECT_LT(index_at(*t), 1.0);
    EXPECT_GE(index_at(*t * (1.0 - 2e-6)), 1.0);
    for (const double later : {1.01, 1.5, 2.0, 3.0}) EXPECT_LT(index_at(*t * later), 1.0);

    // Among threads, the same times for every set.
    const std::vector<LimitSetPtr> sets{set, custom({{"Pu241", 1.0}, {"Am241", 0.01}}), custom({{"Pu241", 100.0}})};
    auto one = clearance_times(m, sets, chain(), DEFAULT_CLEARANCE_HORIZON, {}, 1);
    auto many = clearance_times(m, sets, chain(), DEFAULT_CLEARANCE_HORIZON, {}, 4);
    ASSERT_TRUE(one && many);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        ASSERT_TRUE((*one)[s].seconds && (*many)[s].seconds);
        EXPECT_EQ(*(*one)[s].seconds, *(*many)[s].seconds);
    }
}

TEST(ClearanceTime, SetsThatCannotAssessTheMaterialGiveTheirError) {
    const Material m = make(AmountKind::SpecificActivities, {{"Co60", 10.0}});
    const std::vector<LimitSetPtr> sets{custom({{"Co60", 0.1}}, "Ci/m3"), custom({{"Co60", 0.1}})};
    auto times = clearance_times(m, sets, chain(), DEFAULT_CLEARANCE_HORIZON, {});
    ASSERT_TRUE(times) << times.error();
    ASSERT_FALSE((*times)[0].seconds);
    EXPECT_EQ((*times)[0].seconds.error().kind(), ErrorKind::InsufficientData);
    EXPECT_TRUE((*times)[1].seconds);
    for (const double horizon : {0.0, -1.0, double(INFINITY), double(NAN)})
        EXPECT_EQ(clearance_times(m, sets, chain(), horizon, {}).error().kind(), ErrorKind::Invalid);
}

}  // namespace
