/*
 * Checks velmora's Material with GoogleTest: building from named amounts of each AmountKind,
 * finishing with density, volume, name and decay data, then reading mass, mass density, atoms,
 * truncation flags and activities in every ActivityUnit. Each expectation compares exact error
 * messages and kinds, or values worked out by hand from the constants below, so the tests do not
 * reuse the library's own tables. Other tests pin the order in which faults are reported,
 * independence from input order, and overflow handling. The helpers make, outcome and
 * expect_same_map keep each test to one line per fact.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <limits>
#include <optional>
#include <string>

#include "names.hpp"
#include "velmora/material.hpp"

namespace {

using velmora::ActivityUnit;
using velmora::AmountKind;
using velmora::ErrorKind;
using velmora::Material;
using velmora::NamedValues;
using velmora::NuclideMap;
using velmora::test_names::named;
using velmora::test_names::Named;
using velmora::Result;

// NaN and INF also give -NaN and -INF in the cases below, which are reported differently: a
// negative NaN counts as NaN, but negative infinity counts as a negative amount.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Values of the embedded tables, written out so the expectations do not go
// through the code under test.
constexpr double NA = 6.02214076e23;
// LN2 / half-life in seconds is the decay constant in 1/s, so N × LN2 / CO60_HALF_LIFE is an
// activity in Bq: 1e20 Co60 atoms give about 4.17e11 Bq.
constexpr double LN2 = 0.6931471805599453;
// Atomic masses are in grams per mole, so count × mass / NA gives grams: 8.4e22 Fe56 atoms ×
// 55.934935537 / 6.02214076e23 = 7.8021 g.
constexpr double FE56_MASS = 55.934935537;
constexpr double CO60_MASS = 59.933815536;
constexpr double CO60_HALF_LIFE = 166344200.0;

// These messages are compared whole in several tests, so a change to the library's wording must be
// copied here too.
constexpr std::string_view TOTAL_MASS_UNKNOWN =
    "total mass is unknown. This material holds relative amounts, so give it a volume, or build it from atom "
    "counts or masses.";
constexpr std::string_view DENSITY_UNKNOWN =
    "mass density is unknown, and volumetric limits (Ci/m3) need it. Give the material a density in g/cm3, or "
    "build it from atom densities, which derives it.";
constexpr std::string_view ATOM_DENSITIES_DENSITY =
    "a material built from atom densities derives its mass density from them and the atomic masses, so setting a "
    "density could only contradict the inventory. Build it from specific activities if the density is the value "
    "you trust.";

// "ok" for a success, otherwise the error's message.
template <class T>
std::string outcome(const Result<T>& r) {
    // One EXPECT_EQ then covers both success and the exact failure text, and a mismatch prints the
    // message that actually came out.
    return r ? "ok" : r.error().message();
}

// Builds and finishes in one step with no name and nullptr decay data, which falls back to the
// shared default tables.
Material make(AmountKind kind, const NamedValues& amounts, std::optional<double> density = std::nullopt,
              std::optional<double> volume = std::nullopt) {
    auto finished = Material::finish(Material::build(kind, amounts), density, volume, "", nullptr);
    if (!finished) {
        // ADD_FAILURE records the failure without leaving the test, so later expectations still
        // run and report.
        ADD_FAILURE() << "material did not build: " << finished.error();
        // A build from no amounts is returned as a placeholder of the same kind, so expectations
        // fail on values instead of the test stopping.
        return std::move(*Material::build(kind, {}));
    }
    return std::move(finished->material);
}

void expect_same_map(const NuclideMap& map, const Named& expected, double rel = 0.0) {
    const Named actual = named(map);
    // An ASSERT here returns only from this helper, so the calling test goes on after a size or
    // key mismatch.
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [name, value] : expected) {
        auto it = actual.find(name);
        ASSERT_NE(it, actual.end()) << name;
        // With rel 0 the match must be exact. Otherwise the tolerance scales with |expected|, so
        // an expected 0 (a stable nuclide) still has to match exactly.
        if (rel == 0.0) {
            EXPECT_EQ(it->second, value) << name;
        } else {
            EXPECT_NEAR(it->second, value, rel * std::fabs(value)) << name;
        }
    }
}

// --- activity units --------------------------------------------------------

TEST(ActivityUnit, ParsesAndDisplaysEveryTextForm) {
    const std::pair<const char*, ActivityUnit> cases[] = {
        {"Bq", ActivityUnit::Bq},         {"Bq/g", ActivityUnit::BqPerG},   {"Bq/kg", ActivityUnit::BqPerKg},
        {"Bq/cm3", ActivityUnit::BqPerCm3}, {"Bq/m3", ActivityUnit::BqPerM3}, {"Ci", ActivityUnit::Ci},
        {"Ci/m3", ActivityUnit::CiPerM3},
    };
    // Each text form must round-trip: parse to the unit, then to_string back to the same text.
    for (const auto& [text, unit] : cases) {
        auto parsed = velmora::parse_activity_unit(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, unit) << text;
        EXPECT_EQ(velmora::to_string(unit), text);
    }
}

TEST(ActivityUnit, RejectsAnythingButAnExactTextForm) {
    // Parsing is exact and case-sensitive: leading or trailing spaces, a caret, a kilo prefix and
    // the empty string are all refused.
    for (const char* text : {"bq/g", "BQ", " Bq", "Bq/g ", "", "Bq/m^3", "kBq", "ci/m3"}) {
        auto parsed = velmora::parse_activity_unit(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().kind(), ErrorKind::Invalid);
        // The message quotes the input as given and lists the accepted forms in a fixed order.
        EXPECT_EQ(parsed.error().message(), std::string("unknown activity units '") + text +
                                                "', expected one of Bq, Bq/g, Bq/kg, Bq/cm3, Bq/m3, Ci, Ci/m3");
    }
}

// --- building ----------------------------------------------------------------

TEST(MaterialBuild, CanonicalisesAndSumsSpellings) {
    // "Co-60" and "Co60" map to one key, so 1 + 2 = 3. "fe 56" becomes Fe56 despite case and
    // space. Zero and negative-zero amounts are valid, and their nuclides stay in the map at 0.
    auto m = Material::build(AmountKind::AtomCounts, {{"Co-60", 1.0}, {"Co60", 2.0}, {"fe 56", 0.0}, {"H3", -0.0}});
    ASSERT_TRUE(m) << m.error();
    expect_same_map(m->amounts(), {{"Co60", 3.0}, {"Fe56", 0.0}, {"H3", 0.0}});
    EXPECT_EQ(m->kind(), AmountKind::AtomCounts);
    // A bare build has no density, volume or name, and it uses the shared default decay data.
    EXPECT_FALSE(m->density());
    EXPECT_FALSE(m->volume());
    EXPECT_EQ(m->name(), "");
    EXPECT_EQ(m->decay_data(), *velmora::DecayData::shared_default());
}

TEST(MaterialBuild, SumsSpellingsInByteOrderOfTheSpelling) {
    // "Co-60" < "Co60" < "co60": 1e16 first absorbs both ones; any other
    // order would give 1e16 + 2.
    auto m = Material::build(AmountKind::Masses, {{"co60", 1.0}, {"Co60", 1.0}, {"Co-60", 1e16}});
    ASSERT_TRUE(m) << m.error();
    // Near 1e16, doubles are 2 apart, so 1e16 + 1 is a tie that rounds to even, back to 1e16. Only
    // adding the two ones to each other first would keep them.
    EXPECT_EQ(named(m->amounts()).at("Co60"), 1e16);
}

TEST(MaterialBuild, RejectsBadAmounts) {
    // Messages use the canonical name Co60 although the entry is spelled Co-60. Numbers are
    // printed with at least one decimal digit, as -1.0 or -2.5e-7. The Fe56 entry is valid, so
    // each error must come from the Co-60 entry.
    const std::pair<double, const char*> cases[] = {
        {NaN, "amount for Co60 is NaN"},
        {-NaN, "amount for Co60 is NaN"},
        {-1.0, "negative amount -1.0 for Co60"},
        {-2.5e-7, "negative amount -2.5e-7 for Co60"},
        {-INF, "negative amount -inf for Co60"},
        {INF, "amount for Co60 is infinite"},
    };
    for (const auto& [value, message] : cases) {
        auto m = Material::build(AmountKind::Masses, {{"Fe56", 1.0}, {"Co-60", value}});
        ASSERT_FALSE(m) << message;
        EXPECT_EQ(m.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(m.error().message(), message);
    }
}

TEST(MaterialBuild, FirstFailureInSpellingOrderDecides) {
    // "Co-60" sorts before "Co60", so its NaN is reported, not the -1.
    auto m = Material::build(AmountKind::Masses, {{"Co60", -1.0}, {"Co-60", NaN}});
    EXPECT_EQ(outcome(m), "amount for Co60 is NaN");

    auto bad_name = Material::build(AmountKind::Masses, {{"Fe", 1.0}, {"Zz-1", NaN}});
    ASSERT_FALSE(bad_name);
    // Only the kind is checked here: a naming fault yields NuclideName, not the Invalid kind of a
    // NaN amount.
    EXPECT_EQ(bad_name.error().kind(), ErrorKind::NuclideName);
}

TEST(MaterialBuild, EmptyInventoryWeighsNothing) {
    // Every kind except specific activities weighs 0 g when empty, and specific activities then
    // fail rather than divide by zero.
    for (auto kind : {AmountKind::AtomCounts, AmountKind::AtomDensities, AmountKind::Masses,
                      AmountKind::MassFractions}) {
        auto m = Material::build(kind, {});
        ASSERT_TRUE(m);
        auto r = m->relative_mass();
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 0.0);
        EXPECT_EQ(outcome(m->specific_activities()), "material has zero mass");
    }
}

// --- construction sequence -----------------------------------------------------

TEST(MaterialFinish, SetsNameDecayDataDensityAndVolume) {
    // The override gives Fe56 a half-life of 1e9 s, so in these tables every nuclide of the
    // material decays. A dashed spelling is accepted as the key.
    auto decay = (*velmora::DecayData::shared_default())->with_overrides({{"Fe-56", 1e9}});
    ASSERT_TRUE(decay) << decay.error();
    auto f = Material::finish(Material::build(AmountKind::Masses, {{"Co60", 1.0}, {"Fe56", 99.0}}), 8.0, 12.5,
                              "steel", *decay);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->material.name(), "steel");
    EXPECT_EQ(f->material.decay_data(), *decay);
    EXPECT_EQ(f->material.density(), 8.0);
    EXPECT_EQ(f->material.volume(), 12.5);
    // The truncation check runs with the material's own decay data, in which Fe56 decays.
    EXPECT_TRUE(f->looks_truncated);

    // With nullptr decay data the default tables apply, where Fe56 is stable, so the same
    // inventory is not flagged.
    auto plain = Material::finish(Material::build(AmountKind::Masses, {{"Co60", 1.0}, {"Fe56", 99.0}}),
                                  std::nullopt, std::nullopt, "", nullptr);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->looks_truncated);
    EXPECT_EQ(plain->material.decay_data(), *velmora::DecayData::shared_default());
}

TEST(MaterialFinish, ReportsTheFirstFailureInOrder) {
    // Lambdas make a fresh Result for each case, because every case moves its Result into finish.
    const auto atom_densities = [] { return Material::build(AmountKind::AtomDensities, {{"Fe56", 0.08}}); };
    const auto masses = [] { return Material::build(AmountKind::Masses, {{"Fe56", 1.0}}); };
    struct Case {
        Result<Material> built;
        std::optional<double> density, volume;
        std::string expected;
    };
    // Each case also breaks every later check, so only check order explains each message: build
    // errors first, then the atom-density density refusal, then density, then volume.
    Case cases[] = {
        {Material::build(AmountKind::Masses, {{"Fe56", NaN}}), -1.0, -1.0, "amount for Fe56 is NaN"},
        {atom_densities(), -1.0, -1.0, std::string(ATOM_DENSITIES_DENSITY)},
        {masses(), 0.0, -1.0,
         "density must be greater than zero, got 0.0. A non-positive density would make every volumetric "
         "activity zero and so report the material as clearable."},
        {masses(), 1.0, -1.0,
         "volume must be greater than zero, got -1.0. A non-positive volume would make every volumetric "
         "activity zero and so report the material as clearable."},
        {atom_densities(), std::nullopt, 2.0, "ok"},  // a volume is fine for every kind
    };
    for (auto& c : cases) {
        // finish takes build's Result itself, so a failed build comes out as finish's error
        // unchanged.
        auto f = Material::finish(std::move(c.built), c.density, c.volume, "x", nullptr);
        EXPECT_EQ(outcome(f), c.expected);
    }
}

TEST(MaterialFinish, DensityAndVolumeMustBePositiveAndFinite) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {-1.0, "-1.0"}, {NaN, "NaN"}, {INF, "inf"}, {-INF, "-inf"}, {-1e-5, "-1e-5"},
    };
    for (const auto& [value, shown] : cases) {
        // Each bad value is tried as the density alone and as the volume alone, and the message
        // must name which one.
        for (std::string what : {"density", "volume"}) {
            std::optional<double> density, volume;
            (what == "density" ? density : volume) = value;
            auto f = Material::finish(Material::build(AmountKind::MassFractions, {{"Fe56", 1.0}}), density, volume,
                                      "", nullptr);
            ASSERT_FALSE(f) << what << " " << shown;
            EXPECT_EQ(f.error().kind(), ErrorKind::Invalid);
            // NaN fails a plain value <= 0 comparison and inf passes it, so these cases require
            // that only finite positive values are accepted. -0.0 keeps its sign in the message.
            EXPECT_EQ(f.error().message(), what + " must be greater than zero, got " + shown +
                                               ". A non-positive " + what +
                                               " would make every volumetric activity zero and so report the "
                                               "material as clearable.");
        }
    }
    // The smallest positive values are accepted.
    EXPECT_EQ(outcome(Material::finish(Material::build(AmountKind::Masses, {{"Fe56", 1.0}}),
                                       std::numeric_limits<double>::denorm_min(), 1e-300, "", nullptr)),
              "ok");
}

TEST(MaterialVolume, FailedSetKeepsTheOldVolumeAndNoValueRemovesIt) {
    // 10 g of Fe56 in 2 cm3.
    Material m = make(AmountKind::Masses, {{"Fe56", 10.0}}, std::nullopt, 2.0);
    EXPECT_EQ(outcome(m.set_volume(NaN)),
              "volume must be greater than zero, got NaN. A non-positive volume would make every volumetric "
              "activity zero and so report the material as clearable.");
    // The rejected NaN left the old volume in place, so the derived density below is still 10 / 2
    // = 5 g/cm3.
    EXPECT_EQ(m.volume(), 2.0);
    EXPECT_EQ(m.mass_density(), 5.0);
    ASSERT_TRUE(m.set_volume(std::nullopt));
    EXPECT_FALSE(m.volume());
    // With the volume removed, a masses material has neither a given nor a derivable density.
    EXPECT_EQ(outcome(m.mass_density()), DENSITY_UNKNOWN);
}

TEST(MaterialDensity, WithDensityRefusesAtomDensitiesAndBadValues) {
    auto dense = make(AmountKind::AtomDensities, {{"Fe56", 0.0848}});
    // with_density consumes the material, hence std::move, and refuses atom densities with the
    // same text as finish.
    EXPECT_EQ(outcome(std::move(dense).with_density(7.8)), ATOM_DENSITIES_DENSITY);
    auto ok = std::move(make(AmountKind::MassFractions, {{"Fe56", 1.0}})).with_density(7.8);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->density(), 7.8);
}

// --- mass and density ----------------------------------------------------------

TEST(MaterialMass, WorkedNumbers) {
    auto counts = make(AmountKind::AtomCounts, {{"Fe56", 8.4e22}});
    // 8.4e22 × 55.934935537 / 6.02214076e23 = 7.8021 g. Atom counts are absolute, so mass needs no
    // volume and equals the relative mass.
    EXPECT_EQ(counts.relative_mass(), 7.802100237039295);
    EXPECT_EQ(counts.mass(), 7.802100237039295);

    auto densities = make(AmountKind::AtomDensities, {{"Fe56", 0.0848}});
    // Atom densities count 1e24 atoms per cm3: 0.0848e24 × 55.935 / 6.022e23 = 7.876 g/cm3.
    // EXPECT_DOUBLE_EQ allows a few ulps.
    auto rho = densities.mass_density();
    ASSERT_TRUE(rho) << rho.error();
    EXPECT_DOUBLE_EQ(*rho, 7.876405953582528);
    // Density alone fixes no mass. Adding 10 cm3 gives 7.876 × 10 = 78.76 g.
    EXPECT_EQ(outcome(densities.mass()), TOTAL_MASS_UNKNOWN);
    ASSERT_TRUE(densities.set_volume(10.0));
    auto mass = densities.mass();
    ASSERT_TRUE(mass) << mass.error();
    EXPECT_DOUBLE_EQ(*mass, 78.76405953582528);

    // One molar mass of Fe56 in grams holds exactly NA atoms.
    auto masses = make(AmountKind::Masses, {{"Fe56", 55.934935537}});
    auto atoms = masses.atoms();
    ASSERT_TRUE(atoms) << atoms.error();
    EXPECT_DOUBLE_EQ(named(*atoms).at("Fe56"), 6.02214076e23);
}

TEST(MaterialMass, MassByKindDensityAndVolume) {
    struct Case {
        AmountKind kind;
        std::optional<double> density, volume;
        double expected;  // NaN: the total-mass error
    };
    // Masses weigh 20 g, mass fractions 0.5 + 1.5.
    const Case cases[] = {
        {AmountKind::Masses, std::nullopt, std::nullopt, 20.0},
        {AmountKind::Masses, 4.0, std::nullopt, 20.0},
        {AmountKind::Masses, std::nullopt, 4.0, 20.0},
        {AmountKind::Masses, 5.0, 4.0, 20.0},
        {AmountKind::MassFractions, 3.0, 7.0, 21.0},
        {AmountKind::MassFractions, std::nullopt, std::nullopt, NaN},
        {AmountKind::MassFractions, 3.0, std::nullopt, NaN},
        {AmountKind::MassFractions, std::nullopt, 7.0, NaN},
        {AmountKind::SpecificActivities, 3.0, 7.0, 21.0},
        {AmountKind::SpecificActivities, 3.0, std::nullopt, NaN},
        {AmountKind::SpecificActivities, std::nullopt, 7.0, NaN},
    };
    for (const auto& c : cases) {
        // Masses are scaled ×10, so 5 + 15 = 20 g, and a density or volume given alone is ignored.
        // Relative kinds need both: 3 g/cm3 × 7 cm3 = 21 g.
        const double scale = c.kind == AmountKind::Masses ? 10.0 : 1.0;
        // A stable nuclide has no specific activity to give.
        const double iron = c.kind == AmountKind::SpecificActivities ? 0.0 : 0.5 * scale;
        auto m = make(c.kind, {{"Fe56", iron}, {"Co60", 1.5 * scale}}, c.density, c.volume);
        auto mass = m.mass();
        // SCOPED_TRACE labels failures with the enum's integer value.
        SCOPED_TRACE(static_cast<int>(c.kind));
        if (std::isnan(c.expected)) {
            ASSERT_FALSE(mass);
            EXPECT_EQ(mass.error().kind(), ErrorKind::InsufficientData);
            EXPECT_EQ(mass.error().message(), TOTAL_MASS_UNKNOWN);
        } else {
            EXPECT_EQ(mass, c.expected);
        }
    }
}

TEST(MaterialMass, MassDensityByKind) {
    // 30 g / 4 cm3 = 7.5 g/cm3. A given 7.5 agrees with that, so it is accepted and returned.
    EXPECT_EQ(make(AmountKind::Masses, {{"Fe56", 30.0}}, std::nullopt, 4.0).mass_density(), 7.5);
    EXPECT_EQ(make(AmountKind::Masses, {{"Fe56", 30.0}}, 7.5, 4.0).mass_density(), 7.5);  // agrees with the masses
    // A density that disagrees with the masses and the volume is refused, as the mass is.
    EXPECT_EQ(outcome(make(AmountKind::Masses, {{"Fe56", 30.0}}, 7.0, 4.0).mass_density()),
              "this material is over-determined and inconsistent: the atom amounts weigh 30 g, but density times "
              "volume gives 28 g. Drop whichever of the two is not meant to describe this material.");
    // Relative kinds return the density they were given.
    EXPECT_EQ(make(AmountKind::MassFractions, {{"Fe56", 1.0}}, 7.9).mass_density(), 7.9);
    EXPECT_EQ(make(AmountKind::SpecificActivities, {{"Co60", 1.0}}, 2.0).mass_density(), 2.0);
    auto counts = make(AmountKind::AtomCounts, {{"Fe56", 8.4e22}}, std::nullopt, 2.0);
    // Atom counts fix 7.8021 g, and over 2 cm3 that is 3.901 g/cm3.
    EXPECT_EQ(counts.mass_density(), 7.802100237039295 / 2.0);

    // Each lacks what density needs: masses and atom counts have no volume, and relative kinds
    // with only a volume have nothing to divide.
    const Material unknown[] = {
        make(AmountKind::Masses, {{"Fe56", 30.0}}),
        make(AmountKind::AtomCounts, {{"Fe56", 1.0}}),
        make(AmountKind::MassFractions, {{"Fe56", 1.0}}, std::nullopt, 3.0),
        make(AmountKind::SpecificActivities, {{"Co60", 1.0}}, std::nullopt, 3.0),
    };
    for (const auto& m : unknown) {
        auto rho = m.mass_density();
        ASSERT_FALSE(rho);
        EXPECT_EQ(rho.error().kind(), ErrorKind::InsufficientData);
        EXPECT_EQ(rho.error().message(), DENSITY_UNKNOWN);
    }
}

TEST(MaterialMass, OverDeterminedAtOnePercentOfTheLarger) {
    struct Case {
        AmountKind kind;
        double amount, density, volume;
        const char* expected;
    };
    // A material passes while the gap is at most 1% of the larger mass. 100 vs 99: gap 1 equals 1%
    // of 100. 100 vs 10.1 × 10 = 101: gap 1 < 1.01. 100 vs 98.99: gap 1.01 > 1. 99 vs 100.01: gap
    // 1.01 > 1.0001. Grams are shown to six significant digits, so 1.2345678 prints as 1.23457.
    const Case cases[] = {
        {AmountKind::Masses, 100.0, 99.0, 1.0, "ok"},   // 1 g off, 1% of 100 g: passes
        {AmountKind::Masses, 99.0, 100.0, 1.0, "ok"},   // 1 g off, 1% of the larger 100 g
        {AmountKind::Masses, 100.0, 10.1, 10.0, "ok"},
        {AmountKind::Masses, 100.0, 98.99, 1.0,
         "this material is over-determined and inconsistent: the atom amounts weigh 100 g, but density times volume "
         "gives 98.99 g. Drop whichever of the two is not meant to describe this material."},
        {AmountKind::Masses, 99.0, 100.01, 1.0,
         "this material is over-determined and inconsistent: the atom amounts weigh 99 g, but density times volume "
         "gives 100.01 g. Drop whichever of the two is not meant to describe this material."},
        {AmountKind::Masses, 100.0, 7.8, 10.0,
         "this material is over-determined and inconsistent: the atom amounts weigh 100 g, but density times volume "
         "gives 78 g. Drop whichever of the two is not meant to describe this material."},
        {AmountKind::AtomCounts, 8.4e22, 1.2345678, 1.0,
         "this material is over-determined and inconsistent: the atom amounts weigh 7.8021 g, but density times "
         "volume gives 1.23457 g. Drop whichever of the two is not meant to describe this material."},
    };
    for (const auto& c : cases) {
        auto m = make(c.kind, {{"Fe56", c.amount}}, c.density, c.volume);
        auto mass = m.mass();
        EXPECT_EQ(outcome(mass), c.expected) << c.amount << " vs " << c.density << " x " << c.volume;
        if (mass) {
            // When consistent, the reported mass is the one from the atom amounts, not density ×
            // volume.
            EXPECT_EQ(*mass, m.relative_mass());
        } else {
            // A contradiction is Invalid, unlike the InsufficientData of a mass that cannot be
            // known.
            EXPECT_EQ(mass.error().kind(), ErrorKind::Invalid);
        }
    }
}

TEST(MaterialMass, UnknownNuclideComesFirst) {
    // Fe99 parses but is in no table; its mass lookup fails before the
    // over-determined check could.
    auto m = make(AmountKind::AtomCounts, {{"Fe-99", 1.0}, {"Fe56", 1.0}}, 1e9, 1e9);
    // 1e9 × 1e9 = 1e18 g would contradict the amounts, yet all three calls report UnknownNuclide
    // under the canonical name Fe99.
    for (const auto& r : {m.relative_mass(), m.mass(), m.activity(ActivityUnit::BqPerG)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::UnknownNuclide);
        EXPECT_EQ(r.error().name(), "Fe99");
        EXPECT_TRUE(r.error().message().starts_with("no atomic mass for 'Fe99'")) << r.error();
    }
    // Converting masses to atoms also needs the atomic mass.
    auto atoms = make(AmountKind::Masses, {{"Fe99", 1.0}}).atoms();
    ASSERT_FALSE(atoms);
    EXPECT_EQ(atoms.error().kind(), ErrorKind::UnknownNuclide);
}

TEST(MaterialMass, SpecificActivitiesHaveNoMassOrAtoms) {
    // A specific-activity material carries no mass basis, so both relative mass and atoms are
    // InsufficientData.
    auto m = make(AmountKind::SpecificActivities, {{"Co60", 1.0}});
    auto r = m.relative_mass();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InsufficientData);
    EXPECT_EQ(r.error().message(), "a material built from specific activities has no intrinsic mass");
    auto atoms = m.atoms();
    ASSERT_FALSE(atoms);
    EXPECT_EQ(atoms.error().kind(), ErrorKind::InsufficientData);
    EXPECT_EQ(atoms.error().message(), "this material was built from specific activities, which do not determine "
                                       "atom counts");
}

TEST(MaterialMass, AtomsByKind) {
    const NamedValues amounts{{"Co60", 2.0}, {"Fe56", 3.0}};
    // atoms() returns atom counts and atom densities as given, without the 1e24 scaling. Mass
    // fractions become fraction × NA / atomic mass.
    expect_same_map(*make(AmountKind::AtomCounts, amounts).atoms(), {{"Co60", 2.0}, {"Fe56", 3.0}});
    expect_same_map(*make(AmountKind::AtomDensities, amounts).atoms(), {{"Co60", 2.0}, {"Fe56", 3.0}});
    expect_same_map(*make(AmountKind::MassFractions, amounts).atoms(),
                    {{"Co60", 2.0 * NA / CO60_MASS}, {"Fe56", 3.0 * NA / FE56_MASS}}, 1e-15);
}

TEST(MaterialTruncation, TrueOnlyWhenEveryNuclideDecays) {
    struct Case {
        AmountKind kind;
        NamedValues amounts;
        bool expected;
    };
    const Case cases[] = {
        {AmountKind::AtomCounts, {{"Co60", 1.0}}, false},
        {AmountKind::AtomCounts, {{"Co60", 1.0}, {"Cs137", 1.0}}, true},
        {AmountKind::Masses, {{"Co60", 1.0}, {"Cs137", 0.0}}, true},
        {AmountKind::AtomCounts, {{"Co60", 1.0}, {"Fe56", 1.0}}, false},
        {AmountKind::AtomCounts, {{"Co60", 0.0}, {"Fe56", 0.0}, {"Cs137", 1.0}}, false},
        {AmountKind::MassFractions, {{"Co60", 1.0}, {"Fe99", 1.0}}, false},
        {AmountKind::SpecificActivities, {{"Co60", 1.0}, {"Cs137", 1.0}}, false},
        {AmountKind::AtomCounts, {}, false},
    };
    for (const auto& c : cases) {
        auto f = Material::finish(Material::build(c.kind, c.amounts), std::nullopt, std::nullopt, "", nullptr);
        ASSERT_TRUE(f) << f.error();
        // finish's result field and the material's own accessor must agree.
        EXPECT_EQ(f->looks_truncated, c.expected) << c.amounts.size() << " nuclides";
        EXPECT_EQ(f->material.looks_truncated(), c.expected);
    }
}

// --- activities ----------------------------------------------------------------

TEST(MaterialActivity, StableNuclidesAreZeroAndRadioactiveOnesFollowTheHalfLife) {
    auto m = make(AmountKind::AtomCounts, {{"Fe56", 1e24}, {"Co60", 1e20}});
    auto sa = m.specific_activities();
    ASSERT_TRUE(sa) << sa.error();
    // Bq/g is activity over the whole material's grams, Fe56 included; a stable nuclide gives
    // exactly 0.
    const double grams = (1e20 * CO60_MASS / NA) + (1e24 * FE56_MASS / NA);
    expect_same_map(*sa, {{"Co60", 1e20 * (LN2 / CO60_HALF_LIFE) / grams}, {"Fe56", 0.0}}, 1e-14);
    EXPECT_EQ(named(*sa).at("Fe56"), 0.0);
}

TEST(MaterialActivity, EveryAtomOrMassScaleGivesTheSameBqPerGram) {
    // One composition: 10% Co60 and 90% Fe56 by atoms.
    const double co_g = 0.1 * CO60_MASS, fe_g = 0.9 * FE56_MASS;
    const std::pair<AmountKind, NamedValues> forms[] = {
        {AmountKind::AtomCounts, {{"Co-60", 1e23}, {"Fe-56", 9e23}}},
        {AmountKind::AtomDensities, {{"Co-60", 0.008}, {"Fe-56", 0.072}}},
        {AmountKind::AtomCounts, {{"Co-60", 0.1}, {"Fe-56", 0.9}}},  // atom fractions
        {AmountKind::Masses, {{"Co-60", co_g}, {"Fe-56", fe_g}}},
        {AmountKind::MassFractions, {{"Co-60", 100 * co_g / (co_g + fe_g)}, {"Fe-56", 100 * fe_g / (co_g + fe_g)}}},
    };
    const Named expected{{"Co60", 0.1 * NA * LN2 / CO60_HALF_LIFE / (co_g + fe_g)}, {"Fe56", 0.0}};
    for (const auto& [kind, amounts] : forms) {
        auto sa = make(kind, amounts).specific_activities();
        ASSERT_TRUE(sa) << sa.error();
        SCOPED_TRACE(static_cast<int>(kind));
        expect_same_map(*sa, expected, 1e-12);
    }
}

TEST(MaterialActivity, SpecificActivitiesPassThroughUntouched) {
    // Specific activities need no tables, so the unknown Fe99 is accepted. Cs-137 is canonicalised
    // to Cs137.
    const NamedValues amounts{{"Co60", 3.5}, {"Fe99", 0.1}, {"Cs-137", 7.25}};
    const Named inputs{{"Co60", 3.5}, {"Cs137", 7.25}, {"Fe99", 0.1}};
    auto m = make(AmountKind::SpecificActivities, amounts);
    expect_same_map(*m.specific_activities(), inputs);
    expect_same_map(*m.activities(ActivityUnit::BqPerG), inputs);
    // Bq/kg is Bq/g × 1000 and needs neither density nor volume.
    expect_same_map(*m.activities(ActivityUnit::BqPerKg), {{"Co60", 3500.0}, {"Cs137", 7250.0}, {"Fe99", 100.0}});
    // Volumetric units need a density, and total Bq needs a mass; this material has neither.
    EXPECT_EQ(outcome(m.activities(ActivityUnit::CiPerM3)), DENSITY_UNKNOWN);
    EXPECT_EQ(outcome(m.activity(ActivityUnit::Bq)), TOTAL_MASS_UNKNOWN);

    auto dense = make(AmountKind::SpecificActivities, amounts, 2.0);
    // With 2 g/cm3, Bq/cm3 is Bq/g × 2. Ci/m3 is Bq/g × 2 × 1e6 cm3 per m3, divided by 3.7e10 Bq
    // per Ci.
    expect_same_map(*dense.activities(ActivityUnit::BqPerCm3), {{"Co60", 7.0}, {"Cs137", 14.5}, {"Fe99", 0.2}});
    expect_same_map(*dense.activities(ActivityUnit::CiPerM3),
                    {{"Co60", 3.5 * 2.0e6 / 3.7e10}, {"Cs137", 7.25 * 2.0e6 / 3.7e10}, {"Fe99", 0.1 * 2.0e6 / 3.7e10}},
                    1e-15);
}

TEST(MaterialActivity, EveryUnitAppliesItsFactor) {
    // Density 2 g/cm3 and volume 5 cm3 fix a mass of 10 g.
    const NamedValues amounts{{"Co60", 3.0}, {"Cs137", 0.5}};
    auto m = make(AmountKind::SpecificActivities, amounts, 2.0, 5.0);
    // The material fixes 10 g. So Bq = Bq/g × 10, Bq/kg × 1000, Bq/cm3 × density 2, Bq/m3 × 2e6,
    // Ci = Bq / 3.7e10, Ci/m3 = Bq/m3 / 3.7e10.
    const std::pair<ActivityUnit, double> cases[] = {
        {ActivityUnit::Bq, 10.0},         {ActivityUnit::BqPerG, 1.0},
        {ActivityUnit::BqPerKg, 1000.0},  {ActivityUnit::BqPerCm3, 2.0},
        {ActivityUnit::BqPerM3, 2.0e6},   {ActivityUnit::Ci, 10.0 / 3.7e10},
        {ActivityUnit::CiPerM3, 2.0e6 / 3.7e10},
    };
    for (const auto& [unit, factor] : cases) {
        SCOPED_TRACE(velmora::to_string(unit));
        auto values = m.activities(unit);
        ASSERT_TRUE(values) << values.error();
        expect_same_map(*values, {{"Co60", 3.0 * factor}, {"Cs137", 0.5 * factor}}, 1e-15);
        auto total = m.activity(unit);
        ASSERT_TRUE(total) << total.error();
        // The total must equal, exactly, the per-nuclide values summed from 0.0 in name order.
        EXPECT_EQ(*total, 0.0 + named(*values).at("Co60") + named(*values).at("Cs137"));
    }
}

TEST(MaterialActivity, TotalAddsInNameOrder) {
    // Co60 < Cs137 < H3: 1e16 first absorbs both ones.
    auto m = make(AmountKind::SpecificActivities, {{"H3", 1.0}, {"Cs137", 1.0}, {"Co60", 1e16}});
    // Exact equality, so any other order of addition makes this fail.
    EXPECT_EQ(m.activity(ActivityUnit::BqPerG), 1e16);
}

TEST(MaterialActivity, MissingMassOrDensityIsReportedBeforeNuclideLookups) {
    // Fe99 is unknown, but the unit's factor fails first.
    auto fractions = make(AmountKind::MassFractions, {{"Co60", 1.0}, {"Fe99", 1.0}});
    // The unit's missing mass or density is reported before any nuclide is looked up.
    EXPECT_EQ(outcome(fractions.activities(ActivityUnit::Bq)), TOTAL_MASS_UNKNOWN);
    EXPECT_EQ(outcome(fractions.activities(ActivityUnit::Ci)), TOTAL_MASS_UNKNOWN);
    EXPECT_EQ(outcome(fractions.activities(ActivityUnit::BqPerCm3)), DENSITY_UNKNOWN);
    EXPECT_EQ(outcome(fractions.activities(ActivityUnit::BqPerM3)), DENSITY_UNKNOWN);
    // Bq/g needs no mass or density factor, so the lookup is reached and Fe99 is reported.
    auto unknown = fractions.activities(ActivityUnit::BqPerG);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::UnknownNuclide);

    // Absolute kinds need no volume for "Bq"; an over-determined one reports that.
    auto counts = make(AmountKind::AtomCounts, {{"Co60", 1e20}, {"Fe56", 1e24}});
    auto bq = counts.activity(ActivityUnit::Bq);
    ASSERT_TRUE(bq) << bq.error();
    // 1e20 × 0.6931 / 1.66344e8 is about 4.17e11 Bq; Fe56 adds 0.
    EXPECT_NEAR(*bq, 1e20 * LN2 / CO60_HALF_LIFE, 1e-12 * *bq);
    // 100 g against 7.8 × 10 = 78 g. Ci needs the total mass, so the contradiction is reported as
    // Invalid.
    auto inconsistent = make(AmountKind::Masses, {{"Fe56", 100.0}}, 7.8, 10.0).activity(ActivityUnit::Ci);
    ASSERT_FALSE(inconsistent);
    EXPECT_EQ(inconsistent.error().kind(), ErrorKind::Invalid);
}

TEST(MaterialActivity, ZeroMassIsAnError) {
    // Each case totals 0 g: an empty list, zero and negative-zero amounts, or a single zero.
    const std::pair<AmountKind, NamedValues> cases[] = {
        {AmountKind::AtomCounts, {}},
        {AmountKind::AtomCounts, {{"Co60", 0.0}, {"Fe56", -0.0}}},
        {AmountKind::Masses, {{"Co60", 0.0}}},
        {AmountKind::MassFractions, {{"Co60", 0.0}}},
    };
    for (const auto& [kind, amounts] : cases) {
        auto m = make(kind, amounts);
        for (auto unit : {ActivityUnit::BqPerG, ActivityUnit::BqPerKg}) {
            auto values = m.activities(unit);
            ASSERT_FALSE(values);
            EXPECT_EQ(values.error().kind(), ErrorKind::InsufficientData);
            EXPECT_EQ(values.error().message(), "material has zero mass");
        }
    }
    // The total mass of an empty inventory is known (0 g), so "Bq" gets as far as the zero mass too.
    EXPECT_EQ(outcome(make(AmountKind::AtomCounts, {}).activity(ActivityUnit::Bq)), "material has zero mass");
}

// Finite amounts whose sum overflows must not turn every Bq/g into zero.
TEST(MaterialActivity, AnInfiniteTotalMassIsAnErrorNotZeroActivity) {
    // Fe56 and Fe54 are different nuclides, so build's per-spelling sum stays finite. 1e308 +
    // 1e308 = inf shows up only when the total mass is formed. The same holds for 1.7e308 twice.
    const std::pair<AmountKind, NamedValues> cases[] = {
        {AmountKind::Masses, {{"Fe56", 1e308}, {"Fe54", 1e308}, {"Co60", 1.0}}},
        {AmountKind::MassFractions, {{"Fe56", 1.7e308}, {"Ni58", 1.7e308}, {"Co60", 1e-6}}},
    };
    for (const auto& [kind, amounts] : cases) {
        auto m = make(kind, amounts);
        auto values = m.specific_activities();
        ASSERT_FALSE(values);
        EXPECT_EQ(values.error().kind(), ErrorKind::Invalid);
        EXPECT_TRUE(values.error().message().starts_with("the amounts of this material add up to an infinite mass"));
    }
}

// Products that overflow on the way to a finite answer are computed in an
// order that does not; what is truly out of range is refused, and a NaN or
// infinite activity never comes out.
TEST(MaterialActivity, OverflowOnTheWayIsNoAnswer) {
    // grams times Avogadro overflows, then a stable nuclide's inf times 0 was NaN.
    auto heavy = make(AmountKind::Masses, {{"Fe56", 1e290}, {"Co60", 1.0}});
    // 1e290 g × NA is about 6e313, beyond a double's roughly 1.8e308.
    auto sa = heavy.specific_activities();
    ASSERT_TRUE(sa) << sa.error();
    EXPECT_EQ(named(*sa).at("Fe56"), 0.0);
    // Co60's Bq/g times the 1e290 g total gives back its activity per gram of Co60, NA / mass ×
    // decay constant.
    EXPECT_NEAR(named(*sa).at("Co60") * 1e290, NA / CO60_MASS * LN2 / CO60_HALF_LIFE, 1e-6 * 7e13);
    EXPECT_TRUE(std::isfinite(*heavy.activity(ActivityUnit::BqPerG)));

    // The density times 1e6 overflows, though activity times density does not.
    auto dense = make(AmountKind::AtomCounts, {{"Fe56", 1e22}, {"Co60", 1.0}}, 1e305);
    auto per_m3 = dense.activities(ActivityUnit::BqPerM3);
    ASSERT_TRUE(per_m3) << per_m3.error();
    EXPECT_EQ(named(*per_m3).at("Fe56"), 0.0);
    EXPECT_TRUE(std::isfinite(named(*per_m3).at("Co60")));
    EXPECT_GT(named(*per_m3).at("Co60"), 1e300);
    // 1e10 × 1e305 × 1e6 = 1e321 is beyond any double, so this is OutOfRange and the message names
    // the nuclide and the unit.
    auto too_dense = make(AmountKind::SpecificActivities, {{"Co60", 1e10}}, 1e305);
    EXPECT_EQ(outcome(too_dense.activities(ActivityUnit::BqPerM3)),
              "the activity of Co60 in Bq/m3 is beyond the range of a double: the material's amounts, density or "
              "volume are out of any physical range");
    EXPECT_EQ(too_dense.activity(ActivityUnit::BqPerM3).error().kind(), ErrorKind::OutOfRange);

    // Density times volume overflows: never consistent with a finite mass.
    auto over = Material::finish(Material::build(AmountKind::Masses, {{"Fe56", 100.0}}), 1e200, 1e200, "", nullptr);
    ASSERT_TRUE(over);
    EXPECT_EQ(outcome(over->material.mass()),
              "this material is over-determined and inconsistent: the atom amounts weigh 100 g, but density times "
              "volume gives inf g. Drop whichever of the two is not meant to describe this material.");

    // The mass is finite although amount times atomic mass is not.
    auto many = make(AmountKind::AtomCounts, {{"Co60", 1e307}});
    auto mass = many.mass();
    ASSERT_TRUE(mass) << mass.error();
    EXPECT_NEAR(*mass / (1e307 / NA * CO60_MASS), 1.0, 1e-12);

    // Two spellings, each finite, whose sum is not.
    EXPECT_EQ(outcome(Material::build(AmountKind::AtomCounts, {{"Co60", 1e308}, {"Co-60", 1e308}})),
              "the amounts of this material add up to an infinite mass, so every specific activity would read as "
              "zero. Scale the amounts down: only their ratios matter for Bq/g.");

    // A subnormal half-life, whose decay constant would be beyond a double,
    // does not get as far as a material.
    EXPECT_FALSE((*velmora::DecayData::shared_default())->with_overrides({{"Co60", 5e-324}}));
}

// Entries arrive in any order (a Python dict's); the result, the sums of
// spellings and the entry a fault is reported for must not depend on it.
TEST(MaterialBuild, UnorderedEntriesGiveTheSameMaterial) {
    using velmora::NamedAmount;
    // Five entries with values 1, 2, 1e16, 1 and 0.5. The spellings of Co60 exercise the sum
    // order.
    std::vector<NamedAmount> entries = {{"co60", 1.0}, {"Fe56", 2.0}, {"Co-60", 1e16}, {"Co60", 1.0}, {"H3", 0.5}};
    auto ordered = Material::build(AmountKind::AtomCounts, {{"co60", 1.0}, {"Fe56", 2.0}, {"Co-60", 1e16},
                                                            {"Co60", 1.0}, {"H3", 0.5}});
    ASSERT_TRUE(ordered);
    // next_permutation reports found = false once it wraps past the last order, so it must start
    // from ascending. Then it visits every distinct order of the values: 5!/2! = 60 with the
    // repeated 1.0.
    std::ranges::sort(entries, {}, &NamedAmount::value);
    do {
        auto m = Material::build_unordered(AmountKind::AtomCounts, entries);
        ASSERT_TRUE(m) << m.error();
        // The whole map must match the ordered build, so Co60's 1e16 + 1 + 1 must round the same
        // way each time.
        EXPECT_EQ(m->amounts(), ordered->amounts());
    } while (std::ranges::next_permutation(entries, {}, &NamedAmount::value).found);

    // Two faults: the spelling that sorts first is reported, whatever comes first.
    const std::vector<NamedAmount> faulty = {{"Zz1", 1.0}, {"Co60", -1.0}, {"Aa1", 1.0}};
    // In byte order "Aa1" < "Co60" < "Zz1", so Aa1's unknown symbol is reported, though it comes
    // last and has a valid amount.
    EXPECT_EQ(outcome(Material::build_unordered(AmountKind::AtomCounts, faulty)),
              "unknown element symbol 'Aa' in 'Aa1'");
    const std::vector<NamedAmount> negative = {{"Zz1", 1.0}, {"Co60", -1.0}};
    // "Co60" sorts before "Zz1", so the negative amount is reported ahead of Zz1's name.
    EXPECT_EQ(outcome(Material::build_unordered(AmountKind::AtomCounts, negative)), "negative amount -1.0 for Co60");
}

}  // namespace

TEST(MaterialBuild, ASpecificActivityOfAStableNuclideIsRefused) {
    // Finishes with no density, volume or name and default decay data, so only the stable-nuclide
    // check can fail.
    const auto finish = [](AmountKind kind, const NamedValues& amounts) {
        return Material::finish(Material::build(kind, amounts), std::nullopt, std::nullopt, "", nullptr);
    };
    // A nonzero specific activity on a nuclide that the tables call stable is refused at finish,
    // and the message shows the amount as 5.0.
    EXPECT_EQ(outcome(finish(AmountKind::SpecificActivities, {{"Co60", 1.0}, {"Fe56", 5.0}})),
              "Fe56 is stable in velmora's decay tables, so it cannot have the activity 5.0 Bq/g");
    // Zero activity is allowed for a stable nuclide. Only the specific-activity kind is checked,
    // since a mass of Fe56 is fine.
    EXPECT_EQ(outcome(finish(AmountKind::SpecificActivities, {{"Co60", 1.0}, {"Fe56", 0.0}})), "ok");
    EXPECT_EQ(outcome(finish(AmountKind::Masses, {{"Co60", 1.0}, {"Fe56", 5.0}})), "ok");  // a mass of it is fine
}
