/*
 * Checks that BatchAssessment, which fills a row-by-set table of indices from rows of amounts,
 * gives each cell bit for bit what clearance_index gives for that row built as a single material.
 * Columns are every nuclide a shipped set names, in shuffled order, with random sparse amounts.
 * For Bq/g, daughters are placed at the activity ratios where the daughter pass decides. Further
 * tests compare one thread with four, check that a set stop flag leaves the output's first cell
 * unwritten and without error, and check the messages for duplicate or unknown columns, negative
 * or NaN amounts, and bad densities or density counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "velmora/batch.hpp"

namespace {

using namespace velmora;

// Results are dereferenced unchecked. The order of the sets here fixes the set index s of every
// output cell below.
std::vector<LimitSetPtr> every_set() {
    std::vector<LimitSetPtr> sets;
    const std::vector<std::string> names = *limit_sets(std::nullopt);
    for (const std::string& name : names) sets.push_back(*get_limit_set(name));
    return sets;
}

// Every nuclide some shipped set names and the decay tables know, with a few
// stable ones: parents, daughters, catch-all, per-gram and dynamic-rule entries.
std::vector<std::string> inventory_names() {
    const DecayDataPtr data = *DecayData::shared_default();
    std::vector<NuclideId> ids;
    // Only ids the default decay data knows are kept, so each column can later be normalised and
    // looked up there.
    for (const LimitSetPtr& set : every_set())
        for (const NuclideId id : set->entry_ids())
            if (data->facts(id).known) ids.push_back(id);
    // unique drops only adjacent repeats, so sorting first removes every id that more than one set
    // names.
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::string> names;
    for (const NuclideId id : ids) names.push_back(id.name());
    // The stable names are added after deduplication. Having no half-life is what lets
    // without_stable_activity find and zero their columns.
    for (const char* stable : {"Fe56", "O16", "Cr52", "Ni58"}) names.emplace_back(stable);
    // The fixed seed gives the same shuffled order on every run, so a failure can be repeated.
    std::ranges::shuffle(names, std::mt19937(7));  // columns in no particular order
    return names;
}

// Rows of Bq/g give no activity to a stable nuclide: its columns are zeroed.
void without_stable_activity(const std::vector<std::string>& names, std::vector<double>& amounts) {
    const DecayDataPtr data = *DecayData::shared_default();
    for (std::size_t k = 0; k < names.size(); ++k) {
        // A nuclide with a half-life keeps its activity. Only columns with an empty half_life are
        // zeroed.
        if (data->facts(*nuclide::normalise_id(names[k])).half_life) continue;
        // Amounts are row-major, so stepping by names.size() from k visits column k in each row.
        // For example, with 3 columns and k = 1 the indices are 1, 4, 7 and so on.
        for (std::size_t i = k; i < amounts.size(); i += names.size()) amounts[i] = 0.0;
    }
}

// Sparse amounts spread over decades, so that daughters are sometimes in
// equilibrium with their parents and sometimes not.
std::vector<double> random_rows(std::size_t rows, std::size_t columns, double scale, unsigned seed) {
    // About 30% of cells get a value: scale times 10 to a power drawn uniformly from [-3, 3). With
    // scale 1e-12, values run from 1e-15 up to 1e-9.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> decades(-3.0, 3.0);
    std::bernoulli_distribution present(0.3);
    std::vector<double> out(rows * columns, 0.0);
    for (double& x : out)
        if (present(rng)) x = scale * std::pow(10.0, decades(rng));
    return out;
}

// One combination of amount kind, the scale of its random amounts, whether each row gets a
// density, and the metal option.
struct Case {
    AmountKind kind;
    double scale;
    bool with_density;
    bool metal;  // also without the catch-all
};

TEST(BatchAssessment, EveryCellIsTheIndexOfTheMaterialOfItsRow) {
    const auto names = inventory_names();
    std::vector<std::string_view> columns(names.begin(), names.end());
    const auto sets = every_set();
    for (const Case c : {Case{AmountKind::SpecificActivities, 1.0, true, false},
                         Case{AmountKind::AtomDensities, 1e-12, false, true}, Case{AmountKind::Masses, 1e-12, true, true},
                         Case{AmountKind::MassFractions, 1e-9, false, false}}) {
        {
            const bool metal = c.metal;
            // The same options go to the batch and to each clearance_index call below, so both
            // assess under identical settings.
            const AssessOptions options{metal, !metal, true};
            auto batch = BatchAssessment::create(c.kind, columns, sets, options);
            ASSERT_TRUE(batch) << batch.error();
            const std::size_t rows = 15;
            // The seed is built from the kind and the metal flag, so each case draws its own rows.
            // Only Bq/g rows have stable activity removed.
            auto amounts = random_rows(rows, columns.size(), c.scale, static_cast<unsigned>(c.kind) + metal);
            if (c.kind == AmountKind::SpecificActivities) without_stable_activity(names, amounts);
            std::vector<double> densities;
            // This gives one density per row: 0.5, 0.6, up to 1.9 for row 14.
            if (c.with_density)
                for (std::size_t r = 0; r < rows; ++r) densities.push_back(0.5 + 0.1 * static_cast<double>(r));
            // Output cell (r, s) is at r * sets.size() + s, for both indices and clearable.
            std::vector<double> indices(rows * sets.size());
            std::vector<std::uint8_t> clearable(rows * sets.size());
            const std::atomic<bool> stop{false};
            // The run uses two threads, and the stop flag is never set.
            auto done = batch->run(rows, amounts, densities, indices, clearable, 2, stop);
            ASSERT_TRUE(done) << done.error();

            for (std::size_t r = 0; r < rows; ++r) {
                NamedValues row;
                // Each row is rebuilt as a named material with the same amounts and density, to
                // get the expected result one material at a time.
                for (std::size_t k = 0; k < columns.size(); ++k) row.emplace(names[k], amounts[r * columns.size() + k]);
                auto material = Material::finish(Material::build(c.kind, row),
                                                 c.with_density ? std::optional(densities[r]) : std::nullopt,
                                                 std::nullopt, "", nullptr);
                ASSERT_TRUE(material) << material.error();
                for (std::size_t s = 0; s < sets.size(); ++s) {
                    const double got = indices[r * sets.size() + s];
                    auto expected = clearance_index(material->material, *sets[s], options);
                    // Where the single assessment fails, it must fail for insufficient data. The
                    // batch must then give NaN and mark the cell not clearable.
                    if (!expected) {
                        EXPECT_EQ(expected.error().kind(), ErrorKind::InsufficientData) << expected.error();
                        EXPECT_TRUE(std::isnan(got)) << sets[s]->name() << " row " << r;
                        EXPECT_EQ(clearable[r * sets.size() + s], 0);
                        continue;
                    }
                    // Bit patterns are compared, so the batch must reproduce the single assessment
                    // exactly, not merely within a tolerance.
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected->index))
                        << sets[s]->name() << " row " << r << ": " << got << " vs " << expected->index;
                    EXPECT_EQ(clearable[r * sets.size() + s], expected->clearable() ? 1 : 0);
                }
            }
        }
    }
}

// Rows of Bq/g in which every daughter a set lists sits at one of the
// activities, relative to its parent's, where the daughter pass decides:
// equilibrium at 0.1, full cover at 1, and either side of both.
std::vector<double> rows_at_the_decisions(const std::vector<std::string>& names, std::size_t rows, unsigned seed) {
    std::vector<double> out = random_rows(rows, names.size(), 1.0, seed);
    // Stable columns are zeroed first, so the parent activities copied below are the ones the rows
    // will keep.
    without_stable_activity(names, out);
    std::vector<NuclideId> ids;
    for (const std::string& name : names) ids.push_back(*nuclide::normalise_id(name));
    // This is a linear search for a nuclide's column, giving nothing where no column holds it.
    const auto column = [&](NuclideId id) -> std::optional<std::size_t> {
        const auto at = std::ranges::find(ids, id);
        if (at == ids.end()) return std::nullopt;
        return static_cast<std::size_t>(at - ids.begin());
    };
    // The ratios sit on and either side of 0.1 and 1, plus zero, 0.05, one half and three.
    constexpr double RATIOS[] = {0.0, 0.05, 0.1, 0.0999999, 0.5, 1.0, 1.0000001, 3.0};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(RATIOS) - 1);
    for (const LimitSetPtr& set : every_set()) {
        const auto entry_ids = set->entry_ids();
        const auto entries = set->entries();
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const auto p = column(entry_ids[e]);
            if (!p) continue;
            // Both the "+" daughter list and the whole-chain list are used. LimitEntry::NONE marks
            // an entry without that list.
            for (const bool whole_chain : {false, true}) {
                const std::uint32_t list = whole_chain ? entries[e].sec_daughters : entries[e].plus_daughters;
                if (list == LimitEntry::NONE) continue;
                const auto daughters = whole_chain ? set->secular_equilibrium_sec().at(list)
                                                   : set->secular_equilibrium().at(list);
                for (const NuclideId daughter : daughters) {
                    const auto d = column(daughter);
                    // A daughter with no column is skipped. So is one equal to its parent, which
                    // would otherwise overwrite the parent's own activity.
                    if (!d || d == p) continue;
                    // Each row draws its own ratio. A daughter listed under several parents or
                    // sets keeps the last value written.
                    for (std::size_t r = 0; r < rows; ++r)
                        out[r * names.size() + *d] = out[r * names.size() + *p] * RATIOS[pick(rng)];
                }
            }
        }
    }
    // Zeroed again, since a daughter column just set from its parent may be a stable nuclide.
    without_stable_activity(names, out);
    return out;
}

// Rows are taken in blocks, side by side, and the rows a block cannot take
// (here the rows with no mass) alone: every cell is still the index of its
// row's material, bit for bit, whichever daughters the pass excludes, credits
// or gives a parent's "+" limit.
TEST(BatchAssessment, BlocksGiveEachRowTheIndexOfItsMaterialAtTheDaughterDecisions) {
    const auto names = inventory_names();
    std::vector<std::string_view> columns(names.begin(), names.end());
    const auto sets = every_set();
    const std::size_t rows = 37;  // two whole blocks and part of one
    for (const AssessOptions options : {AssessOptions{false, true, true}, AssessOptions{true, true, true},
                                        AssessOptions{true, false, true}, AssessOptions{false, true, false}}) {
        auto batch = BatchAssessment::create(AmountKind::SpecificActivities, columns, sets, options);
        ASSERT_TRUE(batch) << batch.error();
        // The seed folds in metal and exclude_daughters, so option sets differing in those fields
        // draw different rows.
        auto amounts = rows_at_the_decisions(names, rows, 3 + options.metal + 2 * options.exclude_daughters);
        // Rows 4 and 20 are made all zero, giving the rows without mass that are taken alone
        // outside the blocks.
        for (const std::size_t zero : {4u, 20u}) std::fill_n(amounts.begin() + zero * names.size(), names.size(), 0.0);
        // A single density applies to every row, matching the 2.5 given to each material below.
        const std::vector<double> density{2.5};
        std::vector<double> indices(rows * sets.size());
        const std::atomic<bool> stop{false};
        // No clearable output is requested, and one thread is used.
        ASSERT_TRUE(batch->run(rows, amounts, density, indices, {}, 1, stop));
        for (std::size_t r = 0; r < rows; ++r) {
            NamedValues row;
            for (std::size_t k = 0; k < columns.size(); ++k) row.emplace(names[k], amounts[r * columns.size() + k]);
            auto material = Material::finish(Material::build(AmountKind::SpecificActivities, row), 2.5, std::nullopt,
                                             "", nullptr);
            ASSERT_TRUE(material) << material.error();
            for (std::size_t s = 0; s < sets.size(); ++s) {
                const double got = indices[r * sets.size() + s];
                auto expected = clearance_index(material->material, *sets[s], options);
                // A failed single assessment is expected as NaN. The batch's NaN must have the
                // same bits as std::nan("").
                const double want = expected ? expected->index : std::nan("");
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
                    << sets[s]->name() << " row " << r << ": " << got << " vs " << want;
            }
        }
    }
}

TEST(BatchAssessment, ThreadsGiveTheSameCells) {
    const auto names = inventory_names();
    std::vector<std::string_view> columns(names.begin(), names.end());
    auto batch = BatchAssessment::create(AmountKind::SpecificActivities, columns, every_set(), {});
    ASSERT_TRUE(batch);
    const std::size_t rows = 101;
    auto amounts = random_rows(rows, columns.size(), 1.0, 11);
    without_stable_activity(names, amounts);
    const std::vector<double> density{2.5};
    // Each output has one cell per row and set, so it is sized from set_count.
    std::vector<double> one(rows * batch->set_count()), four(rows * batch->set_count());
    const std::atomic<bool> stop{false};
    // The same rows on one and on four threads must match bit for bit, so sharing out the rows
    // must not change any cell.
    ASSERT_TRUE(batch->run(rows, amounts, density, one, {}, 1, stop));
    ASSERT_TRUE(batch->run(rows, amounts, density, four, {}, 4, stop));
    for (std::size_t i = 0; i < one.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(one[i]), std::bit_cast<std::uint64_t>(four[i])) << i;

    // A set stop flag ends the run early, without an error.
    const std::atomic<bool> stopped{true};
    // Every cell starts at -1, so an unchanged first cell shows the stopped run wrote nothing
    // there.
    std::vector<double> untouched(rows * batch->set_count(), -1.0);
    EXPECT_TRUE(batch->run(rows, amounts, density, untouched, {}, 2, stopped));
    EXPECT_EQ(untouched.front(), -1.0);
}

TEST(BatchAssessment, RefusesWhatAMaterialWouldRefuse) {
    const std::vector<std::string_view> columns{"Co60", "Cs137", "H3"};
    const auto sets = std::vector<LimitSetPtr>{*get_limit_set("IAEA_GSR3_clearance")};
    const std::atomic<bool> stop{false};

    // Co60 and Co-60 name the same nuclide. The refusal names both spellings and their column
    // positions.
    const auto duplicate = BatchAssessment::create(AmountKind::SpecificActivities,
                                                   std::vector<std::string_view>{"Co60", "Cs137", "Co-60"}, sets, {});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message(),
              "'Co60' and 'Co-60' (columns 0 and 2) are the same nuclide, Co60; give each nuclide one column");
    const auto bad_name = BatchAssessment::create(AmountKind::SpecificActivities,
                                                  std::vector<std::string_view>{"Co60", "Xx"}, sets, {});
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().kind(), ErrorKind::NuclideName);

    auto batch = BatchAssessment::create(AmountKind::Masses, columns, sets, {});
    ASSERT_TRUE(batch);
    std::vector<double> out(3);
    // The first failing row is reported, however the rows are shared out.
    const std::vector<double> amounts{1, 1, 1, 1, 1, 1, 1, -2, 1};
    // With three threads the rows may fail in any order, yet the first failing row's error must be
    // the one reported.
    for (const unsigned threads : {1u, 3u}) {
        const auto negative = batch->run(3, amounts, {}, out, {}, threads, stop);
        ASSERT_FALSE(negative);
        EXPECT_EQ(negative.error().message(), "row 2: negative amount -2.0 for Cs137");
    }
    // Index 4 is row 1, column 1, which is Cs137.
    const std::vector<double> nan_row{1, 1, 1, 1, NAN, 1};
    EXPECT_EQ(batch->run(2, nan_row, {}, std::span(out).first(2), {}, 1, stop).error().message(),
              "row 1: amount for Cs137 is NaN");
    const std::vector<double> ones(6, 1.0);
    // Only the first 44 characters of the message are compared.
    EXPECT_EQ(batch->run(2, ones, std::vector<double>{1.0, 0.0}, std::span(out).first(2), {}, 1, stop)
                  .error()
                  .message()
                  .substr(0, 44),
              "row 1: density must be greater than zero, go");
    // A density count other than 1 or the row count is refused. The message carries no row prefix.
    EXPECT_EQ(batch->run(2, ones, std::vector<double>{1.0, 2.0, 3.0}, std::span(out).first(2), {}, 1, stop)
                  .error()
                  .message(),
              "there are 3 densities for 2 rows; give one density, or one per row");

    // A row of zeros has no mass, so no set can assess it: NaN, as the
    // one-at-a-time assessment skips the set.
    std::vector<double> zero_row_out(1);
    // A zero row has no mass, so the run succeeds and gives NaN, as the test's comment states.
    ASSERT_TRUE(batch->run(1, std::vector<double>{0, 0, 0}, {}, zero_row_out, {}, 1, stop));
    EXPECT_TRUE(std::isnan(zero_row_out[0]));

    // Atom-density rows given a density make the run fail with an Invalid error.
    auto dense = BatchAssessment::create(AmountKind::AtomDensities, columns, sets, {});
    ASSERT_TRUE(dense);
    EXPECT_EQ(dense->run(1, std::vector<double>{1, 1, 1}, std::vector<double>{1.0}, std::span(out).first(1), {}, 1,
                         stop)
                  .error()
                  .kind(),
              ErrorKind::Invalid);
}

}  // namespace
