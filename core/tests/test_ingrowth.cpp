#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "names.hpp"
#include "velmora/index.hpp"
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

// Decaying an inventory again reuses its network only where nothing that
// shapes it can differ: the same nuclides, the same decay data, the embedded
// chain. Other data or a chain of the caller's own decay by their own.
TEST(MaterialDecay, ANetworkIsSharedOnlyByTheSameNuclidesDataAndEmbeddedChain) {
    const auto decay = [](const Material& m, const DecayChain& through) {
        auto d = MaterialDecay::create(m, through);
        EXPECT_TRUE(d.has_value()) << d.error();
        return std::move(*d);
    };
    const Material first = make(AmountKind::AtomCounts, {{"Co60", 1e10}, {"Sr90", 3e9}});
    const Material again = make(AmountKind::AtomCounts, {{"Co60", 2.0}, {"Sr90", 5e20}});
    const Material fewer = make(AmountKind::AtomCounts, {{"Co60", 1e10}, {"Sr90", 0.0}});
    EXPECT_EQ(&decay(first, chain()).network(), &decay(again, chain()).network());
    EXPECT_NE(&decay(first, chain()).network(), &decay(fewer, chain()).network());

    // Data of the caller's own, the same nuclides: its own constants.
    const NamedValues half_lives = {{"Co60", 100.0}};
    auto data = DecayData::from_tables(&half_lives, nullptr);
    ASSERT_TRUE(data.has_value()) << data.error();
    const Material own_data = make(AmountKind::AtomCounts, {{"Co60", 1e10}, {"Sr90", 3e9}}, std::nullopt,
                                   std::nullopt, *data);
    const MaterialDecay by_own_data = decay(own_data, chain());
    EXPECT_NE(&by_own_data.network(), &decay(first, chain()).network());
    const auto co60 = *by_own_data.network().position(id("Co60"));
    EXPECT_DOUBLE_EQ(by_own_data.network().decay_constants()[co60], std::log(2.0) / 100.0);
    auto after = by_own_data.at(100.0);
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_DOUBLE_EQ(after->amount_values()[*after->position(id("Co60"))], 0.5e10);

    // A chain of the caller's own, in which Co60 goes to Ni59 instead.
    std::vector<DecayChain::Entry> entries = {
        {id("Co60"), 1.66e8, {{id("Ni59"), 1.0}}}, {id("Sr90"), 9.1e8, {{id("Y90"), 1.0}}},
        {id("Y90"), 2.3e5, {{id("Zr90"), 1.0}}}};
    auto own_chain = DecayChain::create(std::move(entries), "own chain");
    ASSERT_TRUE(own_chain.has_value()) << own_chain.error();
    const MaterialDecay through_own = decay(first, **own_chain);
    EXPECT_NE(&through_own.network(), &decay(first, chain()).network());
    EXPECT_TRUE(through_own.network().position(id("Ni59")).has_value());
    EXPECT_FALSE(through_own.network().position(id("Ni60")).has_value());
    EXPECT_NE(&through_own.network(), &decay(first, **own_chain).network());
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
        return clearance_index(*after, *set)->index;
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

// ---------------------------------------------------------------------------
// Bounds over spans of time

// A mixture with long chains, branching, equilibria and a stable end: the
// U238 and Th232 chains, Ra226, Pu241 growing Am241, Cs137 with Ba137m, Co60,
// in iron (which, being stable, has no activity to give in Bq/g).
Material mixture(AmountKind kind = AmountKind::AtomCounts) {
    const double iron = kind == AmountKind::SpecificActivities ? 0.0 : 1e25;
    return make(kind,
                {{"U238", 1e22}, {"Th232", 3e21}, {"Ra226", 1e12}, {"Pu241", 1e14}, {"Cs137", 1e15},
                 {"Co60", 1e16}, {"Fe56", iron}},
                7.9);
}

// Every amount at many times of a span lies within the bounds of the span.
TEST(DecayBounds, HoldEveryAmountOfTheSpan) {
    for (const AmountKind kind : {AmountKind::AtomCounts, AmountKind::Masses, AmountKind::SpecificActivities}) {
        auto decay = MaterialDecay::create(mixture(kind), chain());
        ASSERT_TRUE(decay) << decay.error();
        const std::size_t width = decay->layout().nuclides().size();
        std::vector<double> row(width), low(width), high(width), inside(width);
        for (const double start : {0.0, 1.0, 1e6, 3e9}) {
            for (const double span : {100.0, 0.1 * start, 30.0 * start}) {
                if (!(span > 0.0)) continue;
                ASSERT_TRUE(decay->amounts_at(start, row));
                const auto change = decay->bound(row, span, low, high);
                const double mass = *decay->at(start)->relative_mass();
                for (int k = 0; k <= 8; ++k) {
                    const double t = start + span * k / 8.0;
                    ASSERT_TRUE(decay->amounts_at(t, inside));
                    if (kind != AmountKind::SpecificActivities) {
                        // The mass within the bounds of its change.
                        const double now = *decay->at(t)->relative_mass();
                        ASSERT_LE(now, (mass + change.gain) * (1.0 + 1e-13)) << t;
                        ASSERT_GE(now, (mass - change.loss) * (1.0 - 1e-13)) << t;
                    }
                    for (std::size_t i = 0; i < width; ++i) {
                        const double slack = 1e-12 * inside[i] + 1e-300;
                        ASSERT_LE(low[i], inside[i] + slack)
                            << decay->layout().nuclides()[i].name() << " at " << t << " s from " << start;
                        ASSERT_GE(high[i], inside[i] - slack)
                            << decay->layout().nuclides()[i].name() << " at " << t << " s from " << start;
                    }
                }
            }
        }
    }
}

// Over a short span the bounds close in: a daughter in equilibrium (Ba137m
// with Cs137) is held to the parent's decay, a growing one (Am241 from
// Pu241) to its growth.
TEST(DecayBounds, CloseInOverShortSpans) {
    auto decay = MaterialDecay::create(mixture(), chain());
    ASSERT_TRUE(decay);
    const std::size_t width = decay->layout().nuclides().size();
    std::vector<double> row(width), low(width), high(width);
    const double start = 10.0 * SECONDS_PER_YEAR;
    ASSERT_TRUE(decay->amounts_at(start, row));
    const auto at = [&](std::string_view name) { return *decay->layout().position(id(name)); };
    for (const double span : {86400.0, 30.0 * 86400.0}) {
        decay->bound(row, span, low, high);
        const std::size_t ba = at("Ba137_m1"), am = at("Am241");
        EXPECT_LT(high[ba] / low[ba] - 1.0, 3.0 * lambda("Cs137") * span) << span;
        EXPECT_LT(high[am] / row[am] - 1.0, 2.0 * lambda("Pu241") * span * row[at("Pu241")] / row[am]) << span;
    }
}

// The bound of the index over a box of activities is at least the index
// anywhere in the box, and the index itself for a box of one point, for
// every registered set, with and without the daughter pass.
TEST(IndexBound, HoldsOverEveryBoxAndIsTheIndexAtAPoint) {
    std::mt19937_64 random(18);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto names = limit_sets(std::nullopt);
    ASSERT_TRUE(names);
    for (const double years : {0.0, 1e-3, 30.0, 1e4}) {
        auto decayed_mixture = decayed(mixture(), years * SECONDS_PER_YEAR, chain());
        ASSERT_TRUE(decayed_mixture);
        const Material& m = *decayed_mixture;
        const std::size_t width = m.nuclides().size();
        for (const std::string& name : *names) {
            const LimitSetPtr set = *get_limit_set(name);
            std::vector<double> a(width), low(width), high(width), inside(width);
            if (!m.activities_into(set->units(), a)) continue;
            for (const bool exclude : {true, false}) {
                auto plan = IndexPlan::create(*set, m, {.exclude_daughters = exclude});
                ASSERT_TRUE(plan) << plan.error();
                plan->compact();
                const auto factor = plan->prepare(m);
                ASSERT_TRUE(factor);
                IndexScratch scratch;
                const double index = plan->index(a, *factor, scratch);
                EXPECT_NEAR(plan->bound(a, a, *factor), index, 1e-12 * index) << name;
                for (int box = 0; box < 12; ++box) {
                    // Some nuclides pinned, some spread, some perhaps absent.
                    for (std::size_t i = 0; i < width; ++i) {
                        const double u = unit(random);
                        low[i] = u < 0.1 ? 0.0 : u < 0.5 ? a[i] : a[i] * (0.5 + 0.5 * unit(random));
                        high[i] = u < 0.5 ? a[i] : a[i] * (1.0 + 9.0 * unit(random));
                    }
                    const double bound = plan->bound(low, high, *factor);
                    for (int sample = 0; sample < 8; ++sample) {
                        for (std::size_t i = 0; i < width; ++i) {
                            const double u = unit(random);
                            inside[i] = u < 0.2 ? low[i] : u < 0.4 ? high[i] : low[i] + (high[i] - low[i]) * unit(random);
                        }
                        const double there = plan->index(inside, *factor, scratch);
                        ASSERT_GE(bound * (1.0 + 1e-12), there) << name << " at " << years << " years";
                    }
                }
            }
        }
    }
}

// The proof: from the time returned to the horizon, the material clears at
// every time of a dense grid, for every registered set, with ingrowth the
// index climbs back through.
TEST(ClearanceTime, ClearableFromTheTimeReturnedToTheHorizon) {
    // Scaled so that several sets clear within the horizon, some only after a
    // climb back through Am241 and the Ra226 progeny.
    const Material m = make(AmountKind::SpecificActivities,
                            {{"Pu241", 30.0}, {"Co60", 50.0}, {"Cs137", 2.0}, {"Ra226", 0.002}, {"Fe56", 0.0}}, 7.9);
    auto names = limit_sets(std::nullopt);
    ASSERT_TRUE(names);
    std::vector<LimitSetPtr> sets;
    for (const std::string& name : *names) sets.push_back(*get_limit_set(name));
    const double horizon = 300.0 * SECONDS_PER_YEAR;
    auto times = clearance_times(m, sets, chain(), horizon, {}, 2);
    ASSERT_TRUE(times) << times.error();
    auto decay = MaterialDecay::create(m, chain());
    ASSERT_TRUE(decay);
    std::vector<double> grid;
    for (int k = 0; k <= 600; ++k) grid.push_back(horizon * std::pow(10.0, -12.0 + 12.0 * k / 600.0));
    auto series = decay->at(grid, 2);
    ASSERT_TRUE(series);
    int within = 0;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const auto& found = (*times)[s].seconds;
        if (!found) continue;  // not assessable
        if (!*found) continue;  // not within the horizon
        ++within;
        for (std::size_t g = 0; g < grid.size(); ++g) {
            if (grid[g] < **found) continue;
            auto r = clearance_index((*series)[g], *sets[s]);
            ASSERT_TRUE(r);
            ASSERT_TRUE(r->out_of_scope || r->index < sets[s]->threshold())
                << sets[s]->name() << ": index " << r->index << " at " << grid[g] << " s, after " << **found;
        }
    }
    EXPECT_GE(within, 5);
}

// Ru106 (372 d) grows Rh106 (30 s) within seconds and Pu241 (14 y) grows
// Am241 (432 y) over years: one set strict on Rh106 stops clearing the
// material within seconds, one strict on Am241 within years, one clears it
// throughout, and one far stricter on Am241 clears it only until it grows in.
Material excursions() {
    return make(AmountKind::SpecificActivities, {{"Ru106", 5.0}, {"Pu241", 9.0}, {"Co60", 1.0}, {"Fe56", 0.0}}, 7.9);
}

std::vector<LimitSetPtr> excursion_sets() {
    return {custom({{"Ru106", 10.0}, {"Rh106", 0.5}, {"Pu241", 1000.0}, {"Am241", 1000.0}, {"Co60", 1000.0}}),
            custom({{"Ru106", 1000.0}, {"Rh106", 1000.0}, {"Pu241", 10.0}, {"Am241", 0.2}, {"Co60", 1000.0}}),
            custom({{"Ru106", 1000.0}, {"Rh106", 1000.0}, {"Pu241", 1000.0}, {"Am241", 1000.0}, {"Co60", 1000.0}}),
            custom({{"Ru106", 1000.0}, {"Rh106", 1000.0}, {"Pu241", 1000.0}, {"Am241", 1e-3}, {"Co60", 1000.0}})};
}

// Each set's time is its own: the same, to the bit, alone, among the other
// sets (which decay the material to times of their own and share them) and
// among threads.
TEST(ClearanceTime, SetsSharingTheDecaysGiveTheTimesEachGivesAlone) {
    const Material m = excursions();
    const auto sets = excursion_sets();
    for (const double horizon : {0.5, 10.0, SECONDS_PER_YEAR, DEFAULT_CLEARANCE_HORIZON}) {
        auto one = clearance_times(m, sets, chain(), horizon, {}, 1);
        auto many = clearance_times(m, sets, chain(), horizon, {}, 3);
        ASSERT_TRUE(one && many);
        for (std::size_t s = 0; s < sets.size(); ++s) {
            auto alone = clearance_times(m, std::span<const LimitSetPtr>(&sets[s], 1), chain(), horizon, {});
            ASSERT_TRUE(alone && (*alone)[0].seconds && (*one)[s].seconds && (*many)[s].seconds);
            EXPECT_EQ(*(*alone)[0].seconds, *(*one)[s].seconds) << s << " within " << horizon << " s";
            EXPECT_EQ(*(*many)[s].seconds, *(*one)[s].seconds) << s << " within " << horizon << " s";
        }
    }
}

// The time is proven however far the material clears before a rise: it
// clears at every time of a dense grid from the time returned (from 0 for
// 0.0) to the horizon, and does not clear just before a time after 0.
TEST(ClearanceTime, AClearStartNeverHidesALaterRise) {
    struct Case {
        std::size_t set;
        double horizon;
        enum { Zero, Within, None } expect;
    };
    const Case cases[] = {
        {0, 0.5, Case::Zero},                         // before Rh106 has grown
        {0, 10.0, Case::None},                        // Rh106 over its limit at the horizon
        {0, DEFAULT_CLEARANCE_HORIZON, Case::Within},  // clear for a second, then for good after years
        {1, SECONDS_PER_YEAR, Case::Zero},            // before Am241 has grown
        {1, DEFAULT_CLEARANCE_HORIZON, Case::Within},  // clear for years, then for good after centuries
        {2, 10.0, Case::Zero},                        // a horizon on a decade
        {2, DEFAULT_CLEARANCE_HORIZON, Case::Zero},
        {3, DEFAULT_CLEARANCE_HORIZON, Case::None},
    };
    const Material m = excursions();
    const auto sets = excursion_sets();
    auto decay = MaterialDecay::create(m, chain());
    ASSERT_TRUE(decay);
    for (const Case& c : cases) {
        const LimitSet& set = *sets[c.set];
        const auto index_at = [&](double seconds) { return clearance_index(*decay->at(seconds), set)->index; };
        ASSERT_LT(index_at(0.0), 1.0) << c.set;  // clear now in every case
        const auto t = time_of(m, sets[c.set], c.horizon);
        if (c.expect == Case::None) {
            EXPECT_EQ(t, std::nullopt) << c.set << " within " << c.horizon << " s";
            continue;
        }
        ASSERT_TRUE(t && *t >= 0.0) << c.set << " within " << c.horizon << " s";
        EXPECT_EQ(*t == 0.0, c.expect == Case::Zero) << c.set << " within " << c.horizon << " s: " << *t;
        if (*t > 0.0) {
            EXPECT_GE(index_at(*t * (1.0 - 2e-6)), 1.0) << c.set;
        }
        std::vector<double> grid{*t};
        const double start = std::max(*t, c.horizon * 1e-12);
        for (int k = 0; k <= 800; ++k) grid.push_back(start * std::pow(c.horizon / start, k / 800.0));
        auto series = decay->at(grid);
        ASSERT_TRUE(series);
        for (std::size_t g = 0; g < grid.size(); ++g) {
            ASSERT_LT(clearance_index((*series)[g], set)->index, 1.0)
                << c.set << " within " << c.horizon << " s: at " << grid[g] << " s, after " << *t;
        }
    }
}

}  // namespace
