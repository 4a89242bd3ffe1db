/*
 * Builds a material from per-nuclide amounts of one kind (atom counts, atom densities, masses,
 * mass fractions or specific activities), keyed by canonical nuclide name, and derives its mass,
 * mass density, atom counts and activities. build normalises and sums the input, and finish
 * attaches name, decay data, density and volume in that order. Each getter combines the stored
 * amounts with the decay data's atomic masses and half-lives on every call. relative_mass is the
 * hub: mass, mass_density and specific_activities all start from it, and activities scales
 * specific activities by a factor drawn from mass or mass density.
 */
#include "velmora/material.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "velmora/fmt.hpp"
#include "velmora/nuclide.hpp"

namespace velmora {

namespace {

// Atom densities are in atoms per barn-cm, and a barn is 1e-24 cm2, so multiplying by 1e24 gives
// atoms per cm3; a relative mass summed from them in grams per barn-cm becomes g/cm3 the same way.
constexpr double BARN_CM = 1e24;               // atoms per barn-cm to atoms per cm3
constexpr double CM3_PER_M3 = 1e6;
// Example: a weighed 100 g against a given 100.5 g differs by 0.5, within 0.01 × 100.5 = 1.005, so
// mass() accepts it and returns the weighed 100 g.
constexpr double CONSISTENCY_TOLERANCE = 0.01;  // relative, amounts' mass vs density times volume

// Reported by mass() when neither the amounts themselves nor a density with a volume fix the
// total.
constexpr std::string_view TOTAL_MASS_UNKNOWN =
    "total mass is unknown. This material holds relative amounts, so give it a volume, or build it from atom "
    "counts or masses.";
constexpr std::string_view MASS_DENSITY_UNKNOWN =
    "mass density is unknown, and volumetric limits (Ci/m3) need it. Give the material a density in g/cm3, or "
    "build it from atom densities, which derives it.";

// NaN fails both tests, since every comparison with NaN is false.
bool positive_finite(double x) noexcept { return std::isfinite(x) && x > 0.0; }

// The check shared by density and volume; `what` names the quantity.
Result<void> check_positive(std::string_view what, double value) {
    if (positive_finite(value)) return {};
    std::string message(what);
    message += " must be greater than zero, got ";
    message += fmt::debug(value);
    message += ". A non-positive ";
    message += what;
    message += " would make every volumetric activity zero and so report the material as clearable.";
    return fail(Error::invalid(std::move(message)));
}

// The first problem with an amount, or nothing when it is finite and not negative.
std::optional<Error> check_amount(const std::string& canonical, double value) {
    // NaN is tested first because it would slip past the negative check; negatives come before
    // infinity, so minus infinity is reported as a negative amount.
    if (std::isnan(value)) return Error::invalid("amount for " + canonical + " is NaN");
    if (value < 0.0) return Error::invalid("negative amount " + fmt::debug(value) + " for " + canonical);
    if (std::isinf(value)) return Error::invalid("amount for " + canonical + " is infinite");
    return std::nullopt;
}

// Absolute kinds: their summed relative mass is the material's mass in grams, with no volume
// needed.
bool is_absolute(AmountKind kind) noexcept { return kind == AmountKind::AtomCounts || kind == AmountKind::Masses; }
// Kinds whose amounts are already numbers of atoms, so no conversion through atomic mass is
// needed.
bool holds_atoms(AmountKind kind) noexcept {
    return kind == AmountKind::AtomCounts || kind == AmountKind::AtomDensities;
}

}  // namespace

// The position of a name in ACTIVITY_UNIT_NAMES is taken as the enum value, so the table must
// follow ActivityUnit's order. Matching is exact and case-sensitive, and a miss lists every
// accepted name.
Result<ActivityUnit> parse_activity_unit(std::string_view text) {
    for (std::size_t i = 0; i < ACTIVITY_UNIT_NAMES.size(); ++i) {
        if (ACTIVITY_UNIT_NAMES[i] == text) return static_cast<ActivityUnit>(i);
    }
    std::string message = "unknown activity units '";
    message += text;
    message += "', expected one of ";
    for (std::size_t i = 0; i < ACTIVITY_UNIT_NAMES.size(); ++i) {
        if (i != 0) message += ", ";
        message += ACTIVITY_UNIT_NAMES[i];
    }
    return fail(Error::invalid(std::move(message)));
}

std::string_view to_string(ActivityUnit unit) noexcept {
    const auto index = static_cast<std::size_t>(unit);
    // An enum value beyond the table gives an empty view instead of reading past its end.
    return index < ACTIVITY_UNIT_NAMES.size() ? ACTIVITY_UNIT_NAMES[index] : std::string_view{};
}

// Each spelling is normalised to its canonical name and checked before it is added, and the first
// bad one ends the build with its error. The shared default decay data is attached afterwards;
// finish can replace it.
Result<Material> Material::build(AmountKind kind, const NamedValues& amounts) {
    NuclideMap map;
    for (const auto& [spelling, value] : amounts) {
        auto canonical = nuclide::normalise(spelling);
        if (!canonical) return fail(std::move(canonical.error()));
        if (auto problem = check_amount(*canonical, value)) return fail(std::move(*problem));
        // Spellings of one nuclide land on the same entry and are summed.
        auto it = map.lower_bound(*canonical);
        // lower_bound serves both as lookup and as insertion hint, so a new name is inserted at
        // 0.0 in one step and the addition below works the same for the first and any repeated
        // spelling.
        if (it == map.end() || it->first != *canonical) it = map.emplace_hint(it, std::move(*canonical), 0.0);
        it->second += value;
    }
    auto decay_data = DecayData::shared_default();
    if (!decay_data) return fail(std::move(decay_data.error()));
    return Material(kind, std::move(map), std::move(*decay_data));
}

// A failed build passes its error through unchanged. The truncation check runs last so that it
// sees the decay data actually attached.
Result<Material::Finished> Material::finish(Result<Material> built, std::optional<double> density,
                                            std::optional<double> volume, std::string name,
                                            DecayDataPtr decay_data) {
    if (!built) return fail(std::move(built.error()));
    Material material = std::move(*built);
    material.set_name(std::move(name));
    // An empty pointer keeps the default decay data set by build.
    if (decay_data) material.decay_data_ = std::move(decay_data);
    if (density) {
        auto dense = std::move(material).with_density(*density);
        if (!dense) return fail(std::move(dense.error()));
        material = std::move(*dense);
    }
    if (volume) {
        if (auto set = material.set_volume(volume); !set) return fail(std::move(set.error()));
    }
    // Truncation is reported beside the material, not as an error.
    const bool truncated = material.looks_truncated();
    return Finished{std::move(material), truncated};
}

// Refused for atom densities, whose density follows from the amounts; any other kind accepts a
// positive finite density, which then takes precedence in mass_density.
Result<Material> Material::with_density(double density) && {
    if (kind_ == AmountKind::AtomDensities) {
        return fail(Error::invalid(
            "a material built from atom densities derives its mass density from them and the atomic masses, so "
            "setting a density could only contradict the inventory. Build it from specific activities if the "
            "density is the value you trust."));
    }
    if (auto ok = check_positive("density", density); !ok) return fail(std::move(ok.error()));
    density_ = density;
    return std::move(*this);
}

// An empty optional clears the volume; a given one must be positive and finite, and on failure the
// old volume stays.
Result<void> Material::set_volume(std::optional<double> volume) {
    if (volume) {
        if (auto ok = check_positive("volume", *volume); !ok) return ok;
    }
    volume_ = volume;
    return {};
}

namespace {

// Amounts that are each finite can still add up to infinity; every Bq/g
// would then come out as zero, and so read as clearable.
Result<double> finite_mass(double sum) {
    if (std::isfinite(sum)) return sum;
    return fail(Error::invalid("the amounts of this material add up to an infinite mass, so every specific "
                               "activity would read as zero. Scale the amounts down: only their ratios matter "
                               "for Bq/g."));
}

}  // namespace

// Atom kinds convert each amount to grams as amount × atomic mass / Avogadro, and mass kinds just
// add their amounts. Example: 6.022e23 atoms of atomic mass 60 weigh 60 g. For atom densities the
// sum is grams per barn-cm rather than grams.
Result<double> Material::relative_mass() const {
    switch (kind_) {
        case AmountKind::AtomCounts:
        case AmountKind::AtomDensities: {
            double sum = 0.0;
            for (const auto& [name, amount] : amounts_) {
                auto mass = decay_data_->atomic_mass_canonical(name);
                if (!mass) return fail(std::move(mass.error()));
                sum += amount * *mass / AVOGADRO;
            }
            return finite_mass(sum);
        }
        case AmountKind::Masses:
        case AmountKind::MassFractions: {
            double sum = 0.0;
            for (const auto& entry : amounts_) sum += entry.second;
            return finite_mass(sum);
        }
        case AmountKind::SpecificActivities:
            break;
    }
    // Reached only for specific activities, which carry no amounts to weigh.
    return fail(Error::insufficient_data("a material built from specific activities has no intrinsic mass"));
}

// A given density wins; otherwise atom densities derive it, and absolute kinds with a volume
// divide their mass by it. Mass fractions and specific activities need an explicit density.
Result<double> Material::mass_density() const {
    if (density_) return *density_;
    if (kind_ == AmountKind::AtomDensities) {
        auto relative = relative_mass();
        if (!relative) return relative;
        return *relative * BARN_CM;
    }
    if (is_absolute(kind_) && volume_) {
        auto relative = relative_mass();
        if (!relative) return relative;
        return *relative / *volume_;
    }
    return fail(Error::insufficient_data(std::string(MASS_DENSITY_UNKNOWN)));
}

// Absolute kinds weigh their amounts; when a density and a volume are both set too, the two masses
// must agree within CONSISTENCY_TOLERANCE. With either one missing, the weighed mass or its error
// is returned as is.
Result<double> Material::mass() const {
    if (is_absolute(kind_)) {
        auto relative = relative_mass();
        if (!relative || !density_ || !volume_) return relative;
        const double weighed = *relative;
        const double given = *density_ * *volume_;
        if (std::fabs(weighed - given) <= CONSISTENCY_TOLERANCE * std::max(weighed, given)) return weighed;
        return fail(Error::invalid("this material is over-determined and inconsistent: the atom amounts weigh " +
                                   fmt::g(weighed, 6) + " g, but density times volume gives " + fmt::g(given, 6) +
                                   " g. Drop whichever of the two is not meant to describe this material."));
    }
    if (kind_ == AmountKind::AtomDensities) {
        if (!volume_) return fail(Error::insufficient_data(std::string(TOTAL_MASS_UNKNOWN)));
        auto relative = relative_mass();
        if (!relative) return relative;
        // Grams per barn-cm × 1e24 gives g/cm3, and times the volume in cm3 gives grams.
        return (*relative * BARN_CM) * *volume_;
    }
    // Mass fractions and specific activities have a mass only through an explicit density and
    // volume.
    if (density_ && volume_) return *density_ * *volume_;
    return fail(Error::insufficient_data(std::string(TOTAL_MASS_UNKNOWN)));
}

Result<NuclideMap> Material::atoms() const {
    switch (kind_) {
        case AmountKind::AtomCounts:
        case AmountKind::AtomDensities:
            return amounts_;
        case AmountKind::Masses:
        case AmountKind::MassFractions: {
            NuclideMap atoms;
            for (const auto& [name, amount] : amounts_) {
                auto mass = decay_data_->atomic_mass_canonical(name);
                if (!mass) return fail(std::move(mass.error()));
                // Grams to atoms: amount × Avogadro / atomic mass; names arrive in map order, so
                // hinting at the end keeps each insertion cheap.
                atoms.emplace_hint(atoms.end(), name, amount * AVOGADRO / *mass);
            }
            return atoms;
        }
        case AmountKind::SpecificActivities:
            break;
    }
    return fail(Error::insufficient_data("this material was built from specific activities, which do not determine "
                                         "atom counts"));
}

// True only with at least two nuclides and every one having a half-life value; a single stable or
// unknown nuclide, or any lookup error, makes it false.
bool Material::looks_truncated() const {
    if (amounts_.size() < 2 || kind_ == AmountKind::SpecificActivities) return false;
    for (const auto& entry : amounts_) {
        auto half_life = decay_data_->half_life_canonical(entry.first);
        if (!half_life || !half_life->has_value()) return false;
    }
    return true;
}

Result<NuclideMap> Material::specific_activities() const {
    // Specific activities are stored as given and need no conversion.
    if (kind_ == AmountKind::SpecificActivities) return amounts_;
    auto relative = relative_mass();
    if (!relative) return fail(std::move(relative.error()));
    const double total = *relative;
    // The negated test also catches NaN; a zero total would divide every activity by zero.
    if (!(total > 0.0)) return fail(Error::insufficient_data("material has zero mass"));

    NuclideMap result;
    for (const auto& [name, amount] : amounts_) {
        double atoms = amount;
        if (!holds_atoms(kind_)) {
            auto mass = decay_data_->atomic_mass_canonical(name);
            if (!mass) return fail(std::move(mass.error()));
            atoms = amount * AVOGADRO / *mass;
        }
        auto half_life = decay_data_->half_life_canonical(name);
        if (!half_life) return fail(std::move(half_life.error()));
        // A nuclide with no half-life value gets decay constant 0 and so 0 Bq/g. Example: 1e20
        // atoms of half-life 1e9 s in 100 g give 1e20 × 6.93e-10 / 100 ≈ 6.9e8 Bq/g.
        const double decay_constant = half_life->has_value() ? LN2 / **half_life : 0.0;
        result.emplace_hint(result.end(), name, atoms * decay_constant / total);
    }
    return result;
}

Result<NuclideMap> Material::activities(ActivityUnit unit) const {
    // The factor comes first, so that a missing mass or density is reported
    // before any per-nuclide work.
    Result<double> factor = 1.0;
    // Bq and Ci scale by total mass in grams, the volumetric units by mass density (g/cm3 turns
    // Bq/g into Bq/cm3), Bq/kg by 1000 g, and Bq/g needs no factor.
    switch (unit) {
        case ActivityUnit::Bq:
        case ActivityUnit::Ci:
            factor = mass();
            break;
        case ActivityUnit::BqPerCm3:
        case ActivityUnit::BqPerM3:
        case ActivityUnit::CiPerM3:
            factor = mass_density();
            break;
        case ActivityUnit::BqPerG:
            break;
        case ActivityUnit::BqPerKg:
            factor = 1000.0;
            break;
    }
    if (factor) {
        if (unit == ActivityUnit::BqPerM3) *factor *= CM3_PER_M3;
        if (unit == ActivityUnit::Ci) *factor /= BECQUEREL_PER_CURIE;
        // Example: 1 Bq/g at 2 g/cm3 is 2 Bq/cm3, × 1e6 is 2e6 Bq/m3, and ÷ 3.7e10 gives about
        // 5.4e-5 Ci/m3.
        if (unit == ActivityUnit::CiPerM3) *factor = *factor * CM3_PER_M3 / BECQUEREL_PER_CURIE;
    }
    if (!factor) return fail(std::move(factor.error()));

    auto values = specific_activities();
    // A factor of exactly 1.0 returns the values untouched; an error from specific_activities
    // passes through here as well.
    if (!values || *factor == 1.0) return values;
    for (auto& entry : *values) entry.second *= *factor;
    return values;
}

// The total is the plain sum of the per-nuclide values in the requested unit, so it shares every
// error of activities.
Result<double> Material::activity(ActivityUnit unit) const {
    auto values = activities(unit);
    if (!values) return fail(std::move(values.error()));
    double sum = 0.0;
    for (const auto& entry : *values) sum += entry.second;
    return sum;
}

}  // namespace velmora
