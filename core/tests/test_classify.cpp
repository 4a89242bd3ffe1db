/*
 * Checks the waste classification functions: NRC classes decided from four sums of fractions or
 * from whole materials, and UK categories with their reasons and alpha and beta-gamma splits.
 * Materials are built either in Bq/g with no density, or from Ci/m3 values converted at 1 g/cm3 so
 * that the volumetric NRC limits can apply. Small helpers turn each result, or its error, into
 * text, so a single EXPECT_EQ checks both.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/classify.hpp"
#include "velmora/limits.hpp"

namespace {

using namespace velmora;

// One curie is 3.7e10 Bq and a cubic metre at 1 g/cm3 holds 1e6 g, so 1 Ci/m3 is 37000 Bq/g; for
// example, 10 Ci/m3 of Cs137 becomes 370000 Bq/g.
constexpr double BQ_PER_G_PER_CI_M3 = 3.7e10 / 1e6;  // at a density of 1 g/cm3

// A material of Ci/m3 at 1 g/cm3.
Material ci_m3(const NamedValues& activities) {
    NamedValues bq_per_g;
    for (const auto& [name, value] : activities) bq_per_g[name] = value * BQ_PER_G_PER_CI_M3;
    // Supplies the 1 g/cm3 density that the conversion assumes; without one, nrc_waste_class
    // refuses the material, as the last case of FromMaterials shows.
    auto m = Material::finish(Material::build(AmountKind::SpecificActivities, bq_per_g), 1.0, std::nullopt, "", nullptr);
    return std::move(m->material);
}

// No density is given, so these materials suit the per-gram UK checks but not the volumetric NRC
// ones.
Material bq_per_g(const NamedValues& activities) {
    return *Material::build(AmountKind::SpecificActivities, activities);
}

std::string nrc(const Material& m, bool metal = false) {
    auto c = nrc_waste_class(m, metal);
    // Success and failure both become text, so a wrong class and an unexpected error show up in
    // the same comparison.
    return c ? std::string(to_string(*c)) : "error: " + c.error().message();
}

TEST(NrcClass, RulesOfParagraphA) {
    struct Case {
        // l is the long-lived Table 1 sum of fractions, and a, b and c are the Table 2 column 1, 2
        // and 3 sums, in the order that nrc_class takes them.
        double l, a, b, c;
        NrcClass expected;
    };
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    // For Table 1 alone, a sum below 0.1 is Class A, 0.1 up to 1 is Class C, and 1 or more is
    // GTCC. A NaN long-lived sum lifts nothing, while a NaN column 1 sum is not taken as below 1,
    // so that row lands in Class B.
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0.0, NrcClass::ClassA},     {0.05, 0.0, 0.0, 0.0, NrcClass::ClassA},
        {0.1, 0.0, 0.0, 0.0, NrcClass::ClassC},     {0.5, 0.0, 0.0, 0.0, NrcClass::ClassC},
        {1.0, 0.0, 0.0, 0.0, NrcClass::Gtcc},       {NaN, 0.0, 0.0, 0.0, NrcClass::ClassA},
        {0.0, 0.5, 0.01, 0.001, NrcClass::ClassA},  {0.0, 1.0, 0.5, 0.01, NrcClass::ClassB},
        {0.0, 10.0, 1.0, 0.5, NrcClass::ClassC},    {0.0, 10.0, 2.0, 1.0, NrcClass::Gtcc},
        {0.5, 0.1, 0.01, 0.001, NrcClass::ClassC},  {0.1, 0.1, 0.01, 0.99, NrcClass::ClassC},
        {0.5, 0.1, 0.01, 1.0, NrcClass::Gtcc},      {1.0, 0.1, 0.01, 0.001, NrcClass::Gtcc},
        {0.05, 10.0, 0.5, 0.01, NrcClass::ClassB},  {0.0, NaN, 0.5, 0.01, NrcClass::ClassB},
        {NaN, 0.5, 0.0, 0.0, NrcClass::ClassA},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nrc_class(c.l, c.a, c.b, c.c), c.expected) << c.l << " " << c.a << " " << c.b << " " << c.c;
}

TEST(NrcClass, TheReasonNamesTheRuleAndTheSetThatDecided) {
    struct Case {
        double l, a, b, c;
        NrcClass expected;
        const char* decided_by;
        const char* reason;
    };
    // decided_by is empty when nothing is present. GTCC reached through the Table 1 sum names
    // NRC_long, while GTCC reached through column 3 names NRC_short_C. 0.123456 appears in the
    // reason rounded to 0.1235.
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0.0, NrcClass::ClassA, "", "none of the nuclides of Tables 1 and 2 is present"},
        {0.05, 0.0, 0.0, 0.0, NrcClass::ClassA, "NRC_long",
         "only Table 1 nuclides are present, and their sum of fractions 0.05 is below 0.1"},
        {0.5, 0.1, 0.01, 1.0, NrcClass::Gtcc, "NRC_short_C",
         "the Table 1 sum of fractions 0.5 is 0.1 or more, and it or the Table 2 column 3 sum 1 is 1 or more"},
        {1.0, 0.1, 0.01, 0.001, NrcClass::Gtcc, "NRC_long",
         "the Table 1 sum of fractions 1 is 0.1 or more, and it or the Table 2 column 3 sum 0.001 is 1 or more"},
        {0.0, 10.0, 1.0, 0.5, NrcClass::ClassC, "NRC_short_C",
         "the Table 2 column 2 sum of fractions 1 is 1 or more and the column 3 sum 0.5 below 1"},
        {0.0, 1.0, 0.123456, 0.01, NrcClass::ClassB, "NRC_short_B",
         "the Table 2 column 1 sum of fractions 1 is 1 or more and the column 2 sum 0.1235 below 1"},
    };
    for (const Case& c : cases) {
        const NrcWasteClass got = nrc_classification(c.l, c.a, c.b, c.c);
        EXPECT_EQ(got.waste_class, c.expected) << c.reason;
        EXPECT_EQ(got.waste_class, nrc_class(c.l, c.a, c.b, c.c));
        EXPECT_EQ(got.decided_by, c.decided_by);
        EXPECT_EQ(got.reason, c.reason);
        EXPECT_EQ(got.long_lived, c.l);
        EXPECT_EQ(got.short_c, c.c);
    }
}

TEST(NrcClass, FromMaterials) {
    EXPECT_EQ(nrc(ci_m3({{"Cl36", 1.0}, {"Fe56", 0.0}})), "Class A");  // in neither table
    EXPECT_EQ(nrc(ci_m3({{"Cs137", 0.5}})), "Class A");
    EXPECT_EQ(nrc(ci_m3({{"Cs137", 10.0}})), "Class B");
    EXPECT_EQ(nrc(ci_m3({{"Cs137", 100.0}})), "Class C");
    EXPECT_EQ(nrc(ci_m3({{"Cs137", 5000.0}})), "GTCC");
    // Cs137 alone at 10 Ci/m3 is Class B, but C14 brings the Table 1 sum to 0.5, which forces at
    // least Class C.
    EXPECT_EQ(nrc(ci_m3({{"Cs137", 10.0}, {"C14", 4.0}})), "Class C");   // L = 0.5
    EXPECT_EQ(nrc(ci_m3({{"Cs137", 10.0}, {"C14", 0.4}})), "Class B");   // L = 0.05
    EXPECT_EQ(nrc(ci_m3({{"C14", 0.4}})), "Class A");
    EXPECT_EQ(nrc(ci_m3({{"C14", 4.0}})), "Class C");
    // The second argument selects the metal limits, so the same 20 Ci/m3 of Ni63 is Class A as
    // metal and Class B otherwise.
    EXPECT_EQ(nrc(ci_m3({{"Ni63", 20.0}}), true), "Class A");   // 20 / 35
    EXPECT_EQ(nrc(ci_m3({{"Ni63", 20.0}})), "Class B");         // 20 / 3.5, then 20 / 70
    EXPECT_EQ(nrc(ci_m3({{"Fe55", 1000.0}})), "Class B");       // only the dynamic rule: 1000 / 700
    // Built in Bq/g with no density, so the class cannot be reached and the result is an error
    // rather than a guess.
    EXPECT_EQ(nrc(bq_per_g({{"Cs137", 1.0}})),
              "error: mass density is unknown, and volumetric limits (Ci/m3) need it. Give the material a density "
              "in g/cm3, or build it from atom densities, which derives it.");
}

// The category, the reason and the four sums for a material of Bq/g.
struct Uk {
    std::string category;
    std::string reason;
};
// On failure the category reads "error" and the reason holds the error message.
Uk uk(const NamedValues& activities) {
    auto c = uk_waste_category(bq_per_g(activities));
    if (!c) return {"error", c.error().message()};
    return {std::string(to_string(c->category)), c->reason};
}

TEST(UkCategory, DecisionsAndReasons) {
    // The LLW alpha limit is inclusive: 4000 Bq/g of U238 stays LLW, while 4000.0001 is ILW. When
    // both the 4 Bq/g limit excluding tritium and carbon-14 and their shared 40 Bq/g allowance are
    // exceeded, as in the 30 + 20 case, the reason names the former.
    const std::pair<NamedValues, Uk> cases[] = {
        {{{"U238", 4000.0}},
         {"LLW", "total activity 4e+03 Bq/g excluding tritium and carbon-14 exceeds the high volume VLLW limit of 4 "
                 "Bq/g (4 MBq/te), and it is within both LLW limits"}},
        {{{"U238", 4000.0001}}, {"ILW", "alpha activity 4e+03 Bq/g exceeds the LLW limit of 4000 Bq/g (4 GBq/te)"}},
        {{{"U238", 5000.0}, {"Co60", 20000.0}},
         {"ILW", "alpha activity 5e+03 Bq/g exceeds the LLW limit of 4000 Bq/g (4 GBq/te)"}},
        {{{"H3", 20000.0}},
         {"ILW", "beta and gamma activity 2e+04 Bq/g exceeds the LLW limit of 12000 Bq/g (12 GBq/te)"}},
        {{{"H3", 30.0}, {"Co60", 3.0}},
         {"VLLW", "total activity 3 Bq/g excluding tritium and carbon-14 is within the high volume VLLW limit of 4 "
                  "Bq/g (4 MBq/te)"}},
        {{{"H3", 45.0}, {"Co60", 3.0}},
         {"LLW", "tritium and carbon-14 activity 45 Bq/g exceeds their shared high volume VLLW allowance of 40 Bq/g "
                 "(40 MBq/te)"}},
        {{{"H3", 30.0}, {"C14", 20.0}, {"Co60", 5.0}},
         {"LLW", "total activity 5 Bq/g excluding tritium and carbon-14 exceeds the high volume VLLW limit of 4 Bq/g "
                 "(4 MBq/te), and it is within both LLW limits"}},
        {{{"Fe56", 0.0}},
         {"VLLW", "total activity 0 Bq/g excluding tritium and carbon-14 is within the high volume VLLW limit of 4 "
                  "Bq/g (4 MBq/te)"}},
    };
    for (const auto& [activities, expected] : cases) {
        const Uk got = uk(activities);
        EXPECT_EQ(got.category, expected.category) << expected.reason;
        EXPECT_EQ(got.reason, expected.reason);
    }
}

TEST(UkCategory, AlphaAndBetaGammaSplit) {
    // Bi212 at 100 Bq/g splits into 35.94 alpha and 64.06 beta-gamma by its alpha fraction. U238
    // adds 2 to alpha, and Am242m, H3 and C14 add only to beta-gamma, giving 37.94 and 125.06.
    const Material m = bq_per_g({{"Bi212", 100.0}, {"Am242m", 50.0}, {"H3", 10.0}, {"C14", 1.0}, {"U238", 2.0}});
    auto c = uk_waste_category(m);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->alpha, 35.94 + 2.0);  // no alpha from the metastable state
    EXPECT_DOUBLE_EQ(c->beta_gamma, 64.06 + 50.0 + 10.0 + 1.0);
    EXPECT_EQ(c->tritium_and_c14, 11.0);
    // The expected sum is written in the same order, so the floating-point result matches bit for
    // bit under EXPECT_EQ.
    EXPECT_EQ(c->total, 0.0 + 50.0 + 100.0 + 1.0 + 10.0 + 2.0);  // name order
    EXPECT_NEAR(c->alpha + c->beta_gamma, c->total, 1e-12 * c->total);

    // In either unit, the alpha and beta-gamma parts add back to the total within a relative
    // 1e-12.
    for (ActivityUnit unit : {ActivityUnit::BqPerG, ActivityUnit::BqPerKg}) {
        const double alpha = *alpha_activity(m, unit), rest = *beta_gamma_activity(m, unit);
        EXPECT_NEAR(alpha + rest, *m.activity(unit), 1e-12 * *m.activity(unit));
    }
    EXPECT_DOUBLE_EQ(*alpha_activity(m, ActivityUnit::BqPerKg), 1000.0 * *alpha_activity(m, ActivityUnit::BqPerG));
    // Ci/m3 needs a density that this material lacks, so the call fails with InsufficientData
    // instead of returning a value.
    EXPECT_EQ(alpha_activity(m, ActivityUnit::CiPerM3).error().kind(), ErrorKind::InsufficientData);
}

}  // namespace
