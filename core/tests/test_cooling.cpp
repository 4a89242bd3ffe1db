/*
 * Checks the cooling helpers: time_to_clear, which finds when a clearance index first falls below
 * 1 across samples given in any order; index_series; and the interpolation between two samples.
 * Each sample's material holds only Co60, measured against a one-nuclide limit of 1 Bq/g, so its
 * index equals its Co60 activity and a series can be written as plain time and index pairs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmora/cooling.hpp"

namespace {

using namespace velmora;

// Materials whose index against the set below is exactly their Co60 activity.
const LimitSet& unit_set() {
    // Built on the first call and shared by every test after it.
    static const LimitSet set = [] {
        LimitSetData d;
        d.name = "unit", d.label = "l", d.units = "Bq/g", d.limits = {{"Co60", 1.0}};
        return *LimitSet::create(d);
    }();
    return set;
}

struct Series {
    std::vector<Material> materials;
    std::vector<CoolingSample> samples;
};

Series series(const std::vector<std::pair<double, double>>& points) {
    Series s;
    s.materials.reserve(points.size());
    for (const auto& [time, index] : points)
        s.materials.push_back(*Material::build(AmountKind::SpecificActivities, {{"Co60", index}}));
    // Samples point into materials and are filled only after every material is in place. A Series
    // may be moved, which keeps the vector's buffer, but a copy's samples would still point into
    // the original.
    for (std::size_t i = 0; i < points.size(); ++i) s.samples.push_back({points[i].first, &s.materials[i]});
    return s;
}

std::string clear_at(const std::vector<std::pair<double, double>>& points, bool allow_ingrowth = false) {
    const Series s = series(points);
    auto t = time_to_clear(s.samples, unit_set(), {}, allow_ingrowth);
    if (!t) return "error: " + t.error().message();
    // An error, no crossing ("never") and a crossing time all become text, so one comparison
    // covers them.
    return *t ? std::to_string(**t) : "never";
}

TEST(Cooling, TimeToClear) {
    // Between 100 s (index 2) and 200 s (index 0.5), the crossing is interpolated on the
    // logarithm: ln(2)/ln(4) = 0.5 of the way, so 150 s.
    EXPECT_EQ(clear_at({{0, 4}, {100, 2}, {200, 0.5}}), std::to_string(150.0));
    EXPECT_EQ(clear_at({{200, 0.5}, {0, 4}, {100, 2}}), std::to_string(150.0));  // any order
    EXPECT_EQ(clear_at({{0, 4}, {100, 2}, {200, 0.5}, {300, 1.2}}),
              "error: the index first falls below 1 at 150 s but climbs back to 1.2 at 300 s, so the material does "
              "not stay clear. Pass allow_ingrowth to take the first crossing anyway.");
    EXPECT_EQ(clear_at({{0, 4}, {100, 2}, {200, 0.5}, {300, 1.2}}, true), std::to_string(150.0));
    EXPECT_EQ(clear_at({{1e6, 0.5}, {2e6, 0.1}}), std::to_string(1e6));  // the first sample clears
    EXPECT_EQ(clear_at({{0, 4}, {100, 2}}), "never");
    EXPECT_EQ(clear_at({{0, 2}, {100, 1}}), "never");                    // equal is not clear
    EXPECT_EQ(clear_at({{0, 2}, {100, 0}}), std::to_string(50.0));       // linear when an index is 0
    // Sorted, the samples are 0:2, 50:1.5 and 100:0. The last pair holds a zero, so the crossing
    // is linear: (1.5 - 1)/1.5 = 1/3 of the way from 50 s.
    EXPECT_EQ(clear_at({{0, 2}, {100, 0}, {50, 1.5}}), std::to_string(50.0 + 50.0 / 3.0));
    // The crossing lands on the sample at 50 s (f = 0): a sample at the
    // crossing time itself is no climb back, only later ones are.
    EXPECT_EQ(clear_at({{0, 1}, {100, 0.5}, {50, 1}}), std::to_string(50.0));
    // A later index of exactly 1 counts as a climb back, since only values below 1 are clear.
    EXPECT_EQ(clear_at({{0, 1}, {100, 0.5}, {50, 1}, {150, 1}}),
              "error: the index first falls below 1 at 50 s but climbs back to 1 at 150 s, so the material does not "
              "stay clear. Pass allow_ingrowth to take the first crossing anyway.");
    EXPECT_EQ(clear_at({{0, 0.5}}), "error: a cooling series needs at least two times to interpolate between");
}

TEST(Cooling, TimesMustBeFiniteAndDistinct) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    EXPECT_EQ(clear_at({{0, 4}, {INF, 2}}), "error: cooling time inf is not finite");
    EXPECT_EQ(clear_at({{std::nan(""), 4}, {1, 2}}), "error: cooling time NaN is not finite");
    // 0.0 and -0.0 compare equal, so they count as one time given twice.
    EXPECT_EQ(clear_at({{0.0, 4}, {-0.0, 2}}), "error: cooling time -0.0 appears more than once in the series");
    EXPECT_EQ(clear_at({{3600, 4}, {7200, 2}, {3600, 1}}),
              "error: cooling time 3600.0 appears more than once in the series");
}

TEST(Cooling, IndexSeriesInTimeOrder) {
    const Series s = series({{100, 2}, {-5, 3}, {0, 4}});
    auto out = index_series(s.samples, unit_set(), {});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (IndexSeries{{-5, 3}, {0, 4}, {100, 2}}));
    // An empty input gives an empty series, not an error.
    EXPECT_TRUE(index_series({}, unit_set(), {})->empty());
}

TEST(Cooling, Interpolation) {
    EXPECT_DOUBLE_EQ(interpolate(0, 4, 100, 0.25, 1), 50.0);  // logarithmic
    EXPECT_EQ(interpolate(0, 2, 100, 2, 1), 100.0);           // equal indices: the later time
    // ln(0.5)/ln(2) = -1 would put the crossing 100 s before the first time, so the result is
    // clamped to 0.
    EXPECT_EQ(interpolate(0, 0.5, 100, 0.25, 1), 0.0);        // clamped
    EXPECT_TRUE(std::isnan(interpolate(0, std::nan(""), 100, 0.25, 1)));
}

}  // namespace
