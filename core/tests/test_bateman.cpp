#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "decay/path_terms.hpp"
#include "velmora/bateman.hpp"

namespace {

using namespace velmora;
using detail::chain_fraction;

NuclideId id(std::string_view name) { return *nuclide::normalise_id(name); }

void expect_close(double got, double expected, double tolerance, const std::string& what) {
    EXPECT_LE(std::fabs(got - expected), tolerance * std::fabs(expected)) << what << ": " << got << " vs " << expected;
}

// Two nuclides: F = mu0 (exp(-mu0) - exp(-mu1)) / (mu1 - mu0), written with
// expm1 so that the reference itself has no cancellation.
double two_member(double mu0, double mu1) {
    if (mu0 == mu1) return mu0 * std::exp(-mu0);
    const double d = mu1 - mu0;
    if (d > 0.0) return mu0 * std::exp(-mu0) * (-std::expm1(-d)) / d;
    return mu0 * std::exp(-mu1) * (-std::expm1(d)) / -d;
}

TEST(ChainFraction, TwoMembersAgainstTheClosedForm) {
    const double cases[][2] = {
        {1.0, 2.0},         {2.0, 1.0},          {1e-9, 3e-9},        {50.0, 0.5},        {700.0, 1.0},
        {1.0, 1.0},         {1.0, 1.0 + 1e-14},  {1.0, 1.0 + 1e-9},   {1.0, 1.0 + 1e-4},  {300.0, 300.0001},
        {1e-12, 1e-12},     {3.5, 0.0},          {1e-12, 0.0},        {1e-300, 0.0},      {1e20, 1e-5},
    };
    for (const auto& [mu0, mu1] : cases) {
        const std::vector<double> mu{mu0, mu1};
        expect_close(chain_fraction(mu), two_member(mu0, mu1), 1e-13,
                     "mu " + std::to_string(mu0) + ", " + std::to_string(mu1));
    }
}

TEST(ChainFraction, LongerChainsAgainstClosedForms) {
    // Equal constants: the Poisson probability of exactly k decays.
    for (const double mu : {1e-10, 0.3, 7.0, 120.0}) {
        for (const std::size_t k : {2u, 3u, 8u, 20u}) {
            const std::vector<double> chain(k + 1, mu);
            const double poisson = std::exp(static_cast<double>(k) * std::log(mu) - mu - std::lgamma(k + 1.0));
            expect_close(chain_fraction(chain), poisson, 1e-12, "equal mu " + std::to_string(mu));
        }
    }
    // Four well-separated constants: the Bateman sum, in long double.
    const std::vector<double> mu{0.7, 2.9, 0.05, 11.0};
    long double sum = 0.0L;
    for (std::size_t i = 0; i < mu.size(); ++i) {
        long double term = std::exp(-static_cast<long double>(mu[i]));
        for (std::size_t j = 0; j < mu.size(); ++j)
            if (j != i) term /= static_cast<long double>(mu[j]) - static_cast<long double>(mu[i]);
        sum += term;
    }
    const double expected = static_cast<double>(sum * 0.7L * 2.9L * 0.05L);
    expect_close(chain_fraction(mu), expected, 1e-14, "four members");

    // A stable end collects everything: 1 - (what is still on the way), and
    // at a short time the last member holds mu^k / k! of the first.
    expect_close(chain_fraction(std::vector<double>{3.0, 3.0, 0.0}), 1.0 - std::exp(-3.0) * (1.0 + 3.0), 1e-14,
                 "stable end");
    expect_close(chain_fraction(std::vector<double>{1e-8, 2e-8, 3e-8, 0.0}), 1e-8 * 2e-8 * 3e-8 / 6.0, 1e-7,
                 "short time");
}

// A small chain built for the tests: A -> B (0.3), A -> C (0.6), the rest
// leaving; B and C -> D, stable.
struct Fixture {
    DecayDataPtr data;
    DecayChainPtr chain;
};

Fixture branching() {
    const auto data = *(*DecayData::shared_default())
                           ->with_overrides({{"Sr90", 1000.0}, {"Y90", 50.0}, {"Zr90", std::nullopt},
                                             {"Sr89", 200.0}});
    std::vector<DecayChain::Entry> entries{
        {id("Sr90"), 1000.0, {{id("Y90"), 0.3}, {id("Sr89"), 0.6}}},
        {id("Y90"), 50.0, {{id("Zr90"), 1.0}}},
        {id("Sr89"), 200.0, {{id("Zr90"), 1.0}}},
    };
    return {data, *DecayChain::create(std::move(entries), "test chain")};
}

TEST(DecayNetwork, BranchesConserveAtomsAndSplitTime) {
    const Fixture f = branching();
    auto network = DecayNetwork::create(std::vector<NuclideId>{id("Sr90")}, *f.data, *f.chain);
    ASSERT_TRUE(network) << network.error();
    ASSERT_EQ(network->nuclides().size(), 4u);
    const std::size_t n = 4;
    std::vector<double> amounts(n, 0.0), ones(n, 1.0), after(n), later(n), direct(n);
    amounts[*network->position(id("Sr90"))] = 1e20;
    for (const double t : {1.0, 100.0, 1e4, 1e6}) {
        network->decay(amounts, ones, ones, t, after);
        const double left = 1e20 * (1.0 - std::exp(-std::log(2.0) / 1000.0 * t)) * 0.1;
        double total = left;
        for (const double x : after) total += x;
        expect_close(total, 1e20, 1e-14, "atoms kept at " + std::to_string(t));

        // Decaying for t then t again is decaying for 2t.
        network->decay(after, ones, ones, t, later);
        network->decay(amounts, ones, ones, 2.0 * t, direct);
        for (std::size_t i = 0; i < n; ++i)
            expect_close(later[i], direct[i], 1e-12, network->nuclides()[i].name() + " at " + std::to_string(t));
    }
    // Y90 against the two-member closed form with its branching ratio.
    network->decay(amounts, ones, ones, 300.0, after);
    const double l0 = std::log(2.0) / 1000.0, l1 = std::log(2.0) / 50.0;
    expect_close(after[*network->position(id("Y90"))], 1e20 * 0.3 * two_member(l0 * 300.0, l1 * 300.0), 1e-13, "Y90");
    // No time, no change, bit for bit.
    network->decay(amounts, ones, ones, 0.0, after);
    EXPECT_EQ(after, amounts);
}

TEST(DecayNetwork, TheDecayDataDecidesAndDisagreementsAreRecorded) {
    const Fixture f = branching();
    // Sr89 stable in the decay data: its branch is not followed.
    const auto stable = *f.data->with_overrides({{"Sr89", std::nullopt}, {"Y90", 60.0}});
    auto network = DecayNetwork::create(std::vector<NuclideId>{id("Sr90")}, *stable, *f.chain);
    ASSERT_TRUE(network);
    EXPECT_EQ(network->decay_constants()[*network->position(id("Sr89"))], 0.0);
    ASSERT_EQ(network->disagreements().size(), 2u);
    EXPECT_EQ(network->disagreements()[0].nuclide, id("Sr89"));  // Sr89 sorts before Y90
    EXPECT_EQ(network->disagreements()[0].data_half_life, std::nullopt);
    EXPECT_EQ(network->disagreements()[1].data_half_life, 60.0);
    EXPECT_EQ(network->disagreements()[1].chain_half_life, 50.0);

    // A nuclide neither knows is an error; one only the chain knows takes its half-life.
    const auto unknown = DecayNetwork::create(std::vector<NuclideId>{id("He100")}, *f.data, *f.chain);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::UnknownNuclide);
    auto only_chain = DecayChain::create({{id("He100"), 5.0, {{id("He99"), 1.0}}}}, "test");
    auto known = DecayNetwork::create(std::vector<NuclideId>{id("He100")}, *f.data, **only_chain);
    ASSERT_TRUE(known) << known.error();
    EXPECT_EQ(known->unknown_to_data().size(), 2u);  // He99 too: stable, as the chain lists no decay for it
    EXPECT_DOUBLE_EQ(known->decay_constants()[*known->position(id("He100"))], std::log(2.0) / 5.0);
}

// Decays `amount` atoms of `start` with the network built for `inventory`
// and gives every nuclide's atoms by name.
std::map<std::string, double> decayed(const std::vector<NuclideId>& inventory, NuclideId start, double seconds,
                                      const DecayData& data, const DecayChain& chain) {
    auto network = DecayNetwork::create(inventory, data, chain);
    EXPECT_TRUE(network) << network.error();
    if (!network) return {};
    const std::size_t n = network->nuclides().size();
    std::vector<double> amounts(n, 0.0), ones(n, 1.0), after(n);
    const auto at = network->position(start);
    EXPECT_TRUE(at) << start.name() << " is not reached";
    if (!at) return {};
    amounts[*at] = 1e20;
    network->decay(amounts, ones, ones, seconds, after);
    std::map<std::string, double> out;
    for (std::size_t i = 0; i < n; ++i) out[network->nuclides()[i].name()] = after[i];
    return out;
}

// The sums over the paths of a nuclide of the inventory against the walk of
// every path, which a network takes for an amount on a nuclide that was not
// in its inventory: long actinide chains with slow members, at times from a
// second to a billion years.
TEST(DecayNetwork, SumsOverPathsAgreeWithThePathWalk) {
    const auto data = *DecayData::shared_default();
    const auto chain = *DecayChain::shared_default();
    const std::pair<const char*, const char*> cases[] = {
        {"Pu242", "U238"}, {"Cm248", "Pu244"}, {"Cm248", "Pu240"}, {"Cm248", "U236"},
        {"Cm248", "Th232"}, {"Cm245", "Pu241"}, {"Cm246", "Pu242"}, {"Cm244", "Pu240"},
    };
    const double year = 365.25 * 86400.0;
    for (const auto& [parent, start] : cases) {
        for (const double t : {1.0, 86400.0, year, 10.0 * year, 65.3 * year, 1e3 * year, 1e6 * year, 1e9 * year}) {
            const auto summed = decayed({id(start)}, id(start), t, *data, *chain);
            const auto walked = decayed({id(parent)}, id(start), t, *data, *chain);
            for (const auto& [name, atoms] : summed) {
                const std::string what = std::string(start) + " -> " + name + " at " + std::to_string(t / year) + " y";
                ASSERT_TRUE(walked.contains(name)) << what;
                if (walked.at(name) < 1e-230) {
                    EXPECT_LT(atoms, 1e-220) << what;
                    continue;
                }
                expect_close(atoms, walked.at(name), 1e-13, what);
            }
        }
    }
}

// Where Bateman's sum over the paths cancels (a long-lived start feeding
// members both short- and long-lived, from a second to a million years on),
// the sums taken in double-double arithmetic agree with the walk of every
// path to rounding, far closer than the test above asks.
TEST(DecayNetwork, CancellingSumsAgreeWithThePathWalkToRounding) {
    const auto data = *DecayData::shared_default();
    const auto chain = *DecayChain::shared_default();
    const double year = 365.25 * 86400.0;
    const std::tuple<const char*, const char*, double> cases[] = {
        {"Pu242", "U238", 10.0 * year},  {"Pu242", "U238", 1.0},          {"Pu242", "U238", 1e6 * year},
        {"Cm248", "Th232", 1.0},         {"Cm248", "Th232", 1e6 * year},  {"Cm248", "Th232", 10.0 * year},
        {"Pu239", "U235", 10.0 * year},  {"Cm245", "Np237", 1e3 * year},  {"Cm243", "Pu239", 1.0},
        {"Cm244", "Pu240", 10.0 * year}, {"Cm248", "Pu244", 10.0 * year}, {"Cm246", "Pu242", 1e6 * year},
        {"Cf245", "Cm241", 10.0 * year}, {"Es253", "Bk249", 1e3 * year},  {"Es252", "Cf252", 10.0 * year},
    };
    for (const auto& [parent, start, t] : cases) {
        const auto summed = decayed({id(start)}, id(start), t, *data, *chain);
        const auto walked = decayed({id(parent)}, id(start), t, *data, *chain);
        for (const auto& [name, atoms] : summed) {
            const std::string what = std::string(start) + " -> " + name + " at " + std::to_string(t) + " s";
            ASSERT_TRUE(walked.contains(name)) << what;
            if (walked.at(name) < 1e-230) continue;
            expect_close(atoms, walked.at(name), 4e-15, what);
        }
    }
}

// The work per path is kept for later networks on the same constants, within
// a bound on its size, and networks built at once on several threads share
// it safely.
TEST(DecayNetwork, PathCacheIsSharedBoundedAndThreadSafe) {
    const auto data = *DecayData::shared_default();
    const auto chain = *DecayChain::shared_default();
    const std::vector<NuclideId> inventory{id("U238"), id("Th232"), id("Pu241")};
    const auto first = decayed(inventory, id("U238"), 3e8, *data, *chain);
    const std::size_t entries = detail::path_cache_use().entries;
    EXPECT_GE(entries, 3u);
    EXPECT_EQ(decayed(inventory, id("U238"), 3e8, *data, *chain), first);
    EXPECT_EQ(detail::path_cache_use().entries, entries);  // found, not computed again

    // A tight bound, and half-lives of U238 that differ per network: each its
    // own entry, the oldest dropped, every answer as without the cache.
    const std::size_t limit = 40000;
    const std::size_t before = detail::set_path_cache_limit(limit);
    EXPECT_LE(detail::path_cache_use().bytes, limit);
    std::vector<DecayDataPtr> variants;
    for (int k = 0; k < 24; ++k)
        variants.push_back(*data->with_overrides({{"U238", 1.4e17 * (1.0 + 0.01 * k)}}));
    std::vector<std::map<std::string, double>> alone(variants.size()), shared(variants.size());
    for (std::size_t k = 0; k < variants.size(); ++k) alone[k] = decayed({id("U238")}, id("U238"), 3e10, *variants[k], *chain);
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            for (std::size_t k = static_cast<std::size_t>(w); k < variants.size(); k += 4)
                for (int again = 0; again < 3; ++again)
                    shared[k] = decayed({id("U238")}, id("U238"), 3e10, *variants[k], *chain);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared, alone);
    EXPECT_LE(detail::path_cache_use().bytes, limit);
    EXPECT_GT(detail::path_cache_use().entries, 0u);
    detail::set_path_cache_limit(before);
}

TEST(DecayChain, RefusesLoopsSelfBranchesAndBadRatios) {
    const auto make = [](std::vector<DecayChain::Entry> entries) {
        auto chain = DecayChain::create(std::move(entries), "c.xml");
        return chain ? std::string("ok") : chain.error().message();
    };
    EXPECT_EQ(make({{id("Sr90"), 1.0, {{id("Y90"), 1.0}}}, {id("Y90"), 1.0, {{id("Zr90"), 1.0}}}}), "ok");
    EXPECT_EQ(make({{id("Sr90"), 1.0, {{id("Y90"), 1.0}}}, {id("Y90"), 1.0, {{id("Sr90"), 1.0}}}}),
              "c.xml: the decays of Sr90 lead back to it (Sr90 -> Y90 -> Sr90)");
    EXPECT_EQ(make({{id("Sr90"), 1.0, {{id("Sr90"), 1.0}}}}), "c.xml: Sr90 decays to itself");
    EXPECT_EQ(make({{id("Sr90"), 1.0, {{id("Y90"), -0.5}}}}),
              "c.xml: Sr90 decays to Y90 with branching ratio -0.5; a branching ratio must be positive and finite");
    EXPECT_EQ(make({{id("Sr90"), 1.0, {{id("Y90"), 0.7}, {id("Sr89"), 0.7}}}}),
              "c.xml: the branching ratios of Sr90 sum to 1.4, more than 1");
    EXPECT_EQ(make({{id("Sr90"), 0.0, {}}}),
              "c.xml: Sr90 has half-life 0.0; a half-life must be positive and finite");
    EXPECT_EQ(make({{id("Sr90"), 1.0, {}}, {id("Sr-90"), 2.0, {}}}), "c.xml: Sr90 is listed more than once");
}

}  // namespace
