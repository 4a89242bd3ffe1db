/*
 * Checks the batched decay and classification entry points against their single-material
 * counterparts. A DecayMany is created once from a list of names and the shared chain, then run
 * over many rows of amounts at several times. It fills one flat output ordered by time, then row,
 * then network position. Each row is rebuilt as a Material through make and decayed or classified
 * alone, and the two results must agree. Other tests read the sparse operator for one time, the
 * errors that run and create report for bad input, and a stop flag set before any work starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "names.hpp"
#include "velmora/classify.hpp"
#include "velmora/decay_many.hpp"
#include "velmora/ingrowth.hpp"

namespace {

using namespace velmora;
using velmora::test_names::id;

// Dereferences the result of shared_default twice, so it expects the default chain to have loaded.
// Every test passes this one chain to both the batch path and the single path so that their
// results are comparable.
const DecayChain& chain() { return **DecayChain::shared_default(); }

// Builds one Material from a row of amounts; row is indexed by the positions in names, so both
// spans must have the same length. A failed build is recorded with ADD_FAILURE instead of stopping
// the test.
Material make(AmountKind kind, std::span<const std::string_view> names, std::span<const double> row,
              std::optional<double> density = std::nullopt) {
    std::vector<NamedAmount> amounts;
    for (std::size_t k = 0; k < names.size(); ++k) amounts.push_back({names[k], row[k]});
    auto m = Material::finish(Material::build_unordered(kind, amounts), density, std::nullopt, "", nullptr);
    if (!m) ADD_FAILURE() << m.error();
    return std::move(m->material);
}

// Each row decayed alone, and all at once: every amount the same to 1e-14.
TEST(DecayMany, EveryRowAsMaterialDecayGivesIt) {
    const std::vector<std::string_view> names = {"U238", "Pu241", "Cm244", "Co60", "Cs137", "Ba140", "Fe56"};
    const std::vector<double> times = {0.0, 3600.0, SECONDS_PER_YEAR, 1e4 * SECONDS_PER_YEAR, 1e20};
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> decades(-5.0, 25.0);
    const std::size_t rows = 40;
    for (const AmountKind kind : {AmountKind::AtomCounts, AmountKind::Masses, AmountKind::SpecificActivities}) {
        std::vector<double> amounts(rows * names.size());
        for (std::size_t i = 0; i < amounts.size(); ++i) {
            // The last name, Fe56, is the stable column: i % 7 == 6 picks it out in every row.
            // Under specific activities it is set to 0, since a stable nuclide has no activity.
            const bool stable = i % names.size() == names.size() - 1;
            // The exponents run from -5 to 25, so nonzero amounts span 1e-5 to 1e25. Agreement is
            // therefore tested over thirty orders of magnitude.
            amounts[i] = stable && kind == AmountKind::SpecificActivities ? 0.0 : std::pow(10.0, decades(rng));
            // Because 7 and 5 share no factor, the zeroed entry falls on a different column from
            // row to row. Index 3 is row 0's Co60, and index 8 is row 1's Pu241.
            if (i % 5 == 3) amounts[i] = 0.0;
        }
        auto many = DecayMany::create(kind, names, chain());
        ASSERT_TRUE(many) << many.error();
        // The network adds daughters to the seven names given, so each output row is
        // nuclides().size() wide, not names.size().
        const std::size_t width = many->nuclides().size();
        std::vector<double> out(times.size() * rows * width);
        ASSERT_TRUE(many->run(rows, amounts, times, out, 3));
        for (std::size_t r = 0; r < rows; ++r) {
            const Material m = make(kind, names, std::span(amounts).subspan(r * names.size(), names.size()));
            for (std::size_t t = 0; t < times.size(); ++t) {
                auto alone = decayed(m, times[t], chain());
                ASSERT_TRUE(alone) << alone.error();
                // The block for time t and row r starts at (t * rows + r) * width. For example, t
                // = 1 and r = 2 with 40 rows gives an offset of 42 * width.
                const double* got = out.data() + (t * rows + r) * width;
                for (std::size_t i = 0; i < alone->nuclides().size(); ++i) {
                    // The single decayed Material lists only its own nuclides, so each one is
                    // looked up by its position in the batch network.
                    const auto at = many->network().position(alone->nuclides()[i]);
                    ASSERT_TRUE(at);
                    const double expected = alone->amount_values()[i];
                    // The tolerance scales with the expected value, so an expected zero must come
                    // out exactly zero.
                    EXPECT_NEAR(got[*at], expected, 1e-14 * expected) << alone->nuclides()[i].name() << " row " << r;
                }
            }
        }
    }
}

// With atom counts, the operator gives what one atom of each input column becomes at time t. It is
// returned as sparse entries that carry a column, a nuclide position and a value.
TEST(DecayMany, TheOperatorIsWhatOneUnitOfEachColumnBecomes) {
    const std::vector<std::string_view> names = {"Sr90", "Co60"};
    auto many = DecayMany::create(AmountKind::AtomCounts, names, chain());
    ASSERT_TRUE(many) << many.error();
    const double t = 10.0 * SECONDS_PER_YEAR;
    auto entries = many->operator_at(t);
    ASSERT_TRUE(entries) << entries.error();
    // Sr90 -> Y90 -> Zr90, Co60 -> Ni60: five entries, by column.
    ASSERT_EQ(entries->size(), 5u);
    const DecayData& data = **DecayData::shared_default();
    const double ls = *data.decay_constant(id("Sr90")), ly = *data.decay_constant(id("Y90"));
    for (const DecayMany::Entry& e : *entries) {
        const std::string name = many->nuclides()[e.nuclide].name();
        if (name == "Sr90") {
            // The surviving fraction of the parent is exp(-λ t).
            EXPECT_NEAR(e.value, std::exp(-ls * t), 1e-15);
        }
        if (name == "Y90") {
            // This is the two-member Bateman solution for the daughter of a parent that starts
            // alone. The absolute bound is tighter than Sr90's because the Y90 value is much
            // smaller.
            EXPECT_NEAR(e.value, ls / (ly - ls) * (std::exp(-ls * t) - std::exp(-ly * t)), 1e-18);
        }
        // The column is the input's index in names: 0 for Sr90 and its daughters, 1 for Co60 and
        // Ni60.
        EXPECT_EQ(e.column, name == "Co60" || name == "Ni60" ? 1u : 0u) << name;
    }
}

TEST(DecayMany, FaultsOfNamesRowsAndTimes) {
    const std::vector<std::string_view> names = {"Co60", "Fe56"};
    auto many = DecayMany::create(AmountKind::AtomCounts, names, chain());
    ASSERT_TRUE(many) << many.error();
    // Room for one time and two rows.
    std::vector<double> out(2 * many->nuclides().size());
    const std::vector<double> one = {1.0};
    // The values are laid out row by row as Co60, Fe56, so the fourth value is Fe56 in row 1. Rows
    // are counted from zero in the message.
    const std::vector<double> negative = {1.0, 1.0, 1.0, -1.0};
    auto bad_row = many->run(2, negative, one, out);
    ASSERT_FALSE(bad_row);
    EXPECT_EQ(bad_row.error().message(), "row 1: negative amount -1.0 for Fe56");
    const std::vector<double> fine = {1.0, 1.0, 1.0, 1.0};
    // A NaN time is rejected as Invalid, not propagated into the output.
    const std::vector<double> never = {std::nan("")};
    auto bad_time = many->run(2, fine, never, out);
    ASSERT_FALSE(bad_time);
    EXPECT_EQ(bad_time.error().kind(), ErrorKind::Invalid);
    EXPECT_FALSE(many->run(2, fine, one, std::span(out).first(3)));  // the output too small

    const std::vector<std::string_view> unknown = {"Co60", "H99"};
    auto none = DecayMany::create(AmountKind::AtomCounts, unknown, chain());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::UnknownNuclide);
    // Both spellings name the same nuclide, so the list holds a duplicate and create fails.
    const std::vector<std::string_view> twice = {"Co60", "Co-60"};
    EXPECT_FALSE(DecayMany::create(AmountKind::AtomCounts, twice, chain()));
}

TEST(DecayMany, AStopSetBeforehandEndsTheWork) {
    const std::vector<std::string_view> names = {"Co60"};
    auto many = DecayMany::create(AmountKind::AtomCounts, names, chain());
    ASSERT_TRUE(many) << many.error();
    std::vector<double> amounts(1000, 1.0);
    const std::vector<double> times = {1.0, 2.0};
    std::vector<double> out(times.size() * amounts.size() * many->nuclides().size());
    // The flag is already true when run begins, so run reports failure even though every input is
    // valid.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(many->run(amounts.size(), amounts, times, out, 2, &stop));
}

TEST(ClassifyMany, EveryRowAsTheSingleFunctionsGiveIt) {
    const std::vector<std::string_view> names = {"H3", "C14", "Co60", "Ni63", "Sr90", "Cs137", "Pu239", "Am241",
                                                 "Nb94", "Fe56"};
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> decades(-8.0, 4.0);
    const std::size_t rows = 200;
    std::vector<double> amounts(rows * names.size());
    for (std::size_t i = 0; i < amounts.size(); ++i)
        amounts[i] = i % names.size() == names.size() - 1 ? 1.0 : (i % 3 == 0 ? 0.0 : std::pow(10.0, decades(rng)));
    // Row 5 is cleared entirely. With no mass, neither scheme can classify it, which is checked
    // after the loop.
    std::fill(amounts.begin() + 5 * static_cast<std::ptrdiff_t>(names.size()),
              amounts.begin() + 6 * static_cast<std::ptrdiff_t>(names.size()), 0.0);  // no mass at all
    for (const bool dense : {false, true}) {
        // The density is a one-element span when given and an empty span when absent. The same 3.0
        // is passed to make, so both paths see the same Material.
        const std::vector<double> density = dense ? std::vector<double>{3.0} : std::vector<double>{};
        // One byte per row for each scheme, written by classify_many.
        std::vector<std::uint8_t> nrc(rows), uk(rows);
        std::atomic<bool> stop{false};
        auto done = classify_many(AmountKind::Masses, names, rows, amounts, density, false, nrc, uk, 2, stop);
        ASSERT_TRUE(done) << done.error();
        for (std::size_t r = 0; r < rows; ++r) {
            const Material m = make(AmountKind::Masses, names, std::span(amounts).subspan(r * names.size(), names.size()),
                                    dense ? std::optional<double>(3.0) : std::nullopt);
            const auto c = nrc_waste_class(m, false);
            // A class is compared as its enum value cast to a byte; where the single function
            // returns nothing, the batch must hold NOT_CLASSIFIED.
            if (c)
                EXPECT_EQ(nrc[r], static_cast<std::uint8_t>(*c)) << r;
            else
                EXPECT_EQ(nrc[r], NOT_CLASSIFIED) << r;
            const auto u = uk_waste_category(m);
            if (u)
                EXPECT_EQ(uk[r], static_cast<std::uint8_t>(u->category)) << r;
            else
                EXPECT_EQ(uk[r], NOT_CLASSIFIED) << r;
        }
        EXPECT_EQ(uk[5], NOT_CLASSIFIED);
        if (!dense) {
            EXPECT_EQ(nrc[0], NOT_CLASSIFIED);
        }
    }
}

}  // namespace
