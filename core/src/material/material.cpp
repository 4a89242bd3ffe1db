/*
 * Holds a material as parallel vectors of nuclide ids and amounts of one kind, plus per-nuclide
 * half-lives, decay constants and atomic masses cached from its decay data, and derives mass, mass
 * density, atom counts and activities from them. build and build_unordered validate the input and
 * merge spellings; the constructor runs resolve, which fills the caches and sums the relative
 * mass; finish then attaches name, decay data, density and volume. Getters report missing data
 * first, compute the plain expression, and only where it overflows retry through scaled; a value
 * still not finite becomes an out-of-range error.
 */
#include "velmora/material.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "velmora/fmt.hpp"

namespace velmora {

namespace {

// Relative disagreement allowed between the amounts' mass and density times volume.
constexpr double CONSISTENCY_TOLERANCE = 0.01;

// Reported by mass() when neither the amounts themselves nor a density with a volume fix the
// total.
constexpr std::string_view TOTAL_MASS_UNKNOWN =
    "total mass is unknown. This material holds relative amounts, so give it a volume, or build it from atom "
    "counts or masses.";
constexpr std::string_view MASS_DENSITY_UNKNOWN =
    "mass density is unknown, and volumetric limits (Ci/m3) need it. Give the material a density in g/cm3, or "
    "build it from atom densities, which derives it.";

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
std::optional<Error> check_amount(NuclideId id, double value) {
    // NaN is tested first because it would slip past the negative check; negatives come before
    // infinity, so minus infinity is reported as a negative amount.
    if (std::isnan(value)) return Error::invalid("amount for " + id.name() + " is NaN");
    if (value < 0.0) return Error::invalid("negative amount " + fmt::debug(value) + " for " + id.name());
    if (std::isinf(value)) return Error::invalid("amount for " + id.name() + " is infinite");
    return std::nullopt;
}

// Only atom counts and masses sum to the material's own grams, so only they can conflict with
// density times volume.
bool is_absolute(AmountKind kind) noexcept { return kind == AmountKind::AtomCounts || kind == AmountKind::Masses; }

Error unknown(std::string_view what, NuclideId id) { return not_in_tables(what, id.name()); }

// Amounts that are each finite can still add up to infinity; every Bq/g
// would then come out as zero, and so read as clearable.
Result<double> finite_mass(double sum) {
    if (std::isfinite(sum)) return sum;
    return fail(Error::invalid("the amounts of this material add up to an infinite mass, so every specific "
                               "activity would read as zero. Scale the amounts down: only their ratios matter "
                               "for Bq/g."));
}

// x1 * x2 * ... / (y1 * y2 * ...) with no intermediate overflow or underflow:
// mantissas and exponents are multiplied and added apart, so the result is
// finite whenever the true value is. Used where the plain expression
// overflows; otherwise the plain expression is kept, bit for bit.
double scaled(std::initializer_list<double> numerator, std::initializer_list<double> denominator = {}) noexcept {
    // Example: scaled({1e200, 1e200}, {1e300}) adds the exponents of about 665 and 665, subtracts
    // about 997 for the denominator, multiplies the mantissas apart and returns about 1e100, where
    // the plain product would already be infinite. A zero factor gives a zero mantissa and so a
    // zero result.
    double mantissa = 1.0;
    long exponent = 0;
    for (const double x : numerator) {
        int e = 0;
        // frexp splits x into a mantissa in [0.5, 1) and a power of two, so for the two or three
        // factors callers pass the running mantissa stays far from overflow or underflow.
        mantissa *= std::frexp(x, &e);
        exponent += e;
    }
    for (const double y : denominator) {
        int e = 0;
        mantissa /= std::frexp(y, &e);
        exponent -= e;
    }
    int e = 0;
    mantissa = std::frexp(mantissa, &e);  // back into [0.5, 1)
    exponent += e;
    // The clamp also keeps the long exponent within int range for the cast below.
    if (exponent > 100000) exponent = 100000;  // ldexp saturates to inf or 0 either way
    if (exponent < -100000) exponent = -100000;
    return std::ldexp(mantissa, static_cast<int>(exponent));
}

// A mass from a density or a volume out of any physical range.
Result<double> in_range_mass(double mass) {
    // Callers pass masses already retried through scaled, so infinity here means the true value
    // exceeds a double.
    if (std::isfinite(mass)) return mass;
    return fail(Error::out_of_range("the mass of this material is beyond the range of a double: its density or "
                                    "volume is out of any physical range"));
}

Error too_large(std::string_view what, NuclideId nuclide, ActivityUnit unit) {
    return Error::out_of_range("the " + std::string(what) + " of " + nuclide.name() + " in " +
                               std::string(to_string(unit)) +
                               " is beyond the range of a double: the material's amounts, density or volume are out "
                               "of any physical range");
}

// The first entry, in byte order of the spelling, that does not name a
// nuclide or whose amount is not acceptable.
Error first_fault(std::span<const NamedAmount> amounts) {
    // Indices are sorted by spelling so the reported fault does not depend on input order: with
    // Co60 as NaN and Am241 as -1, the negative Am241 is reported whichever comes first.
    std::vector<std::size_t> order(amounts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::sort(order, {}, [&](std::size_t i) { return amounts[i].name; });
    for (const std::size_t i : order) {
        auto id = nuclide::normalise_id(amounts[i].name);
        if (!id) return std::move(id.error());
        if (auto problem = check_amount(*id, amounts[i].value)) return std::move(*problem);
    }
    return Error::internal("no faulty amount");  // not reached: the caller saw one
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Material::Material(AmountKind kind, std::vector<NuclideId> ids, std::vector<double> amounts, DecayDataPtr decay_data)
    : decay_data_(std::move(decay_data)), kind_(kind), ids_(std::move(ids)), amounts_(std::move(amounts)),
      index_(ids_) {
    // index_ is built from ids_ after the move, which relies on ids_ being initialised before it;
    // resolve then fills every cache and the relative mass, so a constructed Material is ready for
    // the getters.
    resolve();
}

// Validation runs in input order, but any failure is reported through first_fault, so the message
// is the same for any order of the input.
Result<Material> Material::build_unordered(AmountKind kind, std::span<const NamedAmount> amounts) {
    return reporting_allocation_failure([&]() -> Result<Material> {
        struct Entry {
            NuclideId id;
            std::uint32_t at;  // position in `amounts`
        };
        std::vector<Entry> entries;
        entries.reserve(amounts.size());
        for (std::size_t i = 0; i < amounts.size(); ++i) {
            auto id = nuclide::normalise_id(amounts[i].name);
            if (!id || check_amount(*id, amounts[i].value)) return fail(first_fault(amounts));
            entries.push_back({*id, static_cast<std::uint32_t>(i)});
        }
        // Sorting by id brings every spelling of one nuclide together and leaves the resulting ids
        // in id order.
        std::ranges::sort(entries, [](const Entry& a, const Entry& b) { return a.id < b.id; });

        std::vector<NuclideId> ids;
        std::vector<double> values;
        ids.reserve(entries.size());
        values.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size();) {
            std::size_t end = i + 1;
            while (end < entries.size() && entries[end].id == entries[i].id) ++end;
            // Spellings of one nuclide are summed in byte order of the spelling.
            if (end - i > 1) {
                // Floating-point addition depends on order, so sorting the spellings of one
                // nuclide makes its sum the same for any order of the input.
                std::sort(entries.begin() + static_cast<std::ptrdiff_t>(i), entries.begin() + static_cast<std::ptrdiff_t>(end),
                          [&](const Entry& a, const Entry& b) { return amounts[a.at].name < amounts[b.at].name; });
            }
            double sum = 0.0;
            for (std::size_t k = i; k < end; ++k) sum += amounts[entries[k].at].value;
            if (!std::isfinite(sum)) return fail(finite_mass(sum).error());  // each spelling finite, the sum not
            ids.push_back(entries[i].id);
            values.push_back(sum);
            i = end;
        }
        // Every build starts from the shared default tables; finish may swap them.
        auto decay_data = DecayData::shared_default();
        if (!decay_data) return fail(std::move(decay_data.error()));
        return Material(kind, std::move(ids), std::move(values), std::move(*decay_data));
    });
}

// The entries are copied into a vector of name and value pairs so that both entry points share one
// path and one order of errors.
Result<Material> Material::build(AmountKind kind, const NamedValues& amounts) {
    return reporting_allocation_failure([&]() -> Result<Material> {
        std::vector<NamedAmount> entries;
        entries.reserve(amounts.size());
        for (const auto& [name, value] : amounts) entries.push_back({name, value});
        return build_unordered(kind, entries);
    });
}

// Runs from the constructor and again whenever decay_data_ is replaced, since every cache and flag
// depends on it. A nuclide missing from the tables gets a NaN half-life and the first such row is
// recorded; a stable one keeps half-life and decay constant 0; a known half-life sets λ = ln 2 /
// T½, e.g. 1.66e8 s gives about 4.17e-9 per second. An unknown atomic mass stays 0 and records its
// first row too.
void Material::resolve() {
    const std::size_t n = ids_.size();
    half_lives_.assign(n, 0.0);
    decay_constants_.assign(n, 0.0);
    atomic_masses_.assign(n, 0.0);
    unknown_half_life_ = NONE;
    unknown_mass_ = NONE;
    bool all_radioactive = true;
    for (std::size_t i = 0; i < n; ++i) {
        const DecayFacts facts = decay_data_->facts(ids_[i]);
        if (!facts.known) {
            if (unknown_half_life_ == NONE) unknown_half_life_ = i;
            half_lives_[i] = std::numeric_limits<double>::quiet_NaN();
            all_radioactive = false;
        } else if (facts.half_life) {
            half_lives_[i] = *facts.half_life;
            decay_constants_[i] = LN2 / *facts.half_life;
        } else {
            all_radioactive = false;
        }
        if (const auto mass = decay_data_->mass_of(ids_[i])) {
            atomic_masses_[i] = *mass;
        } else if (unknown_mass_ == NONE) {
            unknown_mass_ = i;
        }
    }
    // Set only with two or more nuclides, amounts that are not specific activities, and a known
    // half-life for every one.
    looks_truncated_ = n >= 2 && kind_ != AmountKind::SpecificActivities && all_radioactive;
    sum_mass();
}

// relative_mass_ is left at 0 when row_mass_known() is false; otherwise each row's mass term is
// added.
void Material::sum_mass() {
    const std::size_t n = ids_.size();
    relative_mass_ = 0.0;
    if (!row_mass_known()) return;
    for (std::size_t i = 0; i < n; ++i) relative_mass_ += row_terms(i).mass(amounts_[i]);
    // Example: 1e307 atoms of atomic mass 60 make a product of 6e308, beyond a double, though they
    // weigh about 1e285 g; scaled recomputes each term as amount × mass / Avogadro without that
    // intermediate overflow.
    if (holds_atoms() && !std::isfinite(relative_mass_)) {  // a product overflowed: the true mass may still be finite
        relative_mass_ = 0.0;
        for (std::size_t i = 0; i < n; ++i) relative_mass_ += scaled({amounts_[i], atomic_masses_[i]}, {AVOGADRO});
    }
}

// Checks every new amount, the optional new density and the stable-nuclide rule before changing
// anything, so a failure leaves the material as it was. amounts is read in ids_ order for
// ids_.size() values. A null density pointer keeps the current density, and a pointer to an empty
// optional clears it. Only the relative mass is summed again; the per-nuclide caches depend on the
// decay data, not on the amounts.
Result<void> Material::replace_amounts(std::span<const double> amounts, const std::optional<double>* density) {
    return reporting_allocation_failure([&]() -> Result<void> {
        for (std::size_t i = 0; i < ids_.size(); ++i)
            if (auto problem = check_amount(ids_[i], amounts[i])) return fail(std::move(*problem));
        if (density != nullptr && *density) {
            if (kind_ == AmountKind::AtomDensities) return fail(Error::invalid(std::string(DERIVED_DENSITY)));
            if (auto ok = check_positive("density", **density); !ok) return ok;
        }
        if (auto stable = stable_activity_error(amounts)) return fail(std::move(*stable));
        std::copy(amounts.begin(), amounts.begin() + static_cast<std::ptrdiff_t>(ids_.size()), amounts_.begin());
        if (density != nullptr) density_ = *density;
        sum_mass();
        return {};
    });
}

// Steps run in a fixed order: name, decay data with resolve so the caches match the new tables,
// density, volume, then the stable-activity check and the truncation flag, which both depend on
// the final decay data.
Result<Material::Finished> Material::finish(Result<Material> built, std::optional<double> density,
                                            std::optional<double> volume, std::string name,
                                            DecayDataPtr decay_data) {
    return reporting_allocation_failure([&]() -> Result<Material::Finished> {
        if (!built) return fail(std::move(built.error()));
        Material material = std::move(*built);
        material.set_name(std::move(name));
        if (decay_data) {
            material.decay_data_ = std::move(decay_data);
            material.resolve();
        }
        if (density) {
            auto dense = std::move(material).with_density(*density);
            if (!dense) return fail(std::move(dense.error()));
            material = std::move(*dense);
        }
        if (volume) {
            if (auto set = material.set_volume(volume); !set) return fail(std::move(set.error()));
        }
        if (auto stable = material.stable_activity_error(material.amounts_)) return fail(std::move(*stable));
        const bool truncated = material.looks_truncated();
        return Finished{std::move(material), truncated};
    });
}

// Refused for atom densities, whose density follows from the amounts; any other kind accepts a
// positive finite density, which then takes precedence in mass_density.
Result<Material> Material::with_density(double density) && {
    return reporting_allocation_failure([&]() -> Result<Material> {
        if (kind_ == AmountKind::AtomDensities) {
            return fail(Error::invalid(std::string(DERIVED_DENSITY)));
        }
        if (auto ok = check_positive("density", density); !ok) return fail(std::move(ok.error()));
        density_ = density;
        return std::move(*this);
    });
}

// An empty optional clears the volume; a given one must be positive and finite, and on failure the
// old volume stays.
Result<void> Material::set_volume(std::optional<double> volume) {
    return reporting_allocation_failure([&]() -> Result<void> {
        if (volume) {
            if (auto ok = check_positive("volume", *volume); !ok) return ok;
        }
        volume_ = volume;
        return {};
    });
}

// ---------------------------------------------------------------------------
// Mass and density

Result<double> Material::relative_mass() const {
    // Returns the relative_mass_ cached by sum_mass; for atom kinds an unknown atomic mass is
    // reported first, naming the first such row.
    return reporting_allocation_failure([&]() -> Result<double> {
        switch (kind_) {
            case AmountKind::AtomCounts:
            case AmountKind::AtomDensities:
                if (unknown_mass_ != NONE) return fail(unknown("atomic mass", ids_[unknown_mass_]));
                return finite_mass(relative_mass_);
            case AmountKind::Masses:
            case AmountKind::MassFractions:
                return finite_mass(relative_mass_);
            case AmountKind::SpecificActivities:
                break;
        }
        return fail(Error::insufficient_data("a material built from specific activities has no intrinsic mass"));
    });
}

Result<double> Material::mass_density() const {
    return reporting_allocation_failure([&]() -> Result<double> {
        if (density_) {
            // Given with a volume beside absolute amounts, it must agree with
            // them: the over-determined material is refused in every unit.
            if (is_absolute(kind_) && volume_) {
                auto consistent = mass();
                // Only an Invalid error, the inconsistency, is passed on; errors of any other kind
                // from mass() leave the given density in force.
                if (!consistent && consistent.error().kind() == ErrorKind::Invalid) return consistent;
            }
            return *density_;
        }
        double density = 0.0;
        if (kind_ == AmountKind::AtomDensities) {
            auto relative = relative_mass();
            if (!relative) return relative;
            // Example: 0.01 atoms per barn-cm of atomic mass 60 weigh 0.01 × 60 / 6.022e23 ≈ 1e-24
            // g per barn-cm, and × 1e24 that is about 1 g/cm3.
            density = *relative * BARN_CM;
        } else if (is_absolute(kind_) && volume_) {
            auto relative = relative_mass();
            if (!relative) return relative;
            density = *relative / *volume_;
        } else {
            return fail(Error::insufficient_data(std::string(MASS_DENSITY_UNKNOWN)));
        }
        if (!std::isfinite(density))
            return fail(Error::out_of_range("the mass density of this material is beyond the range of a double: its "
                                            "amounts or volume are out of any physical range"));
        return density;
    });
}

// For absolute kinds the weighed amounts are the mass; a density and volume given beside them only
// check it. With either one missing, the weighed mass or its error is returned as is.
Result<double> Material::mass() const {
    return reporting_allocation_failure([&]() -> Result<double> {
        if (is_absolute(kind_)) {
            auto relative = relative_mass();
            if (!relative || !density_ || !volume_) return relative;
            const double weighed = *relative;
            double given = *density_ * *volume_;
            if (!std::isfinite(given)) given = scaled({*density_, *volume_});  // still inf when truly so
            // Example: a weighed 100 g against a given 100.5 g differ by 0.5 ≤ 0.01 × 100.5, so
            // 100 g is returned; a given mass that is still infinite fails this test and is
            // reported as inconsistent.
            if (std::isfinite(given) && std::fabs(weighed - given) <= CONSISTENCY_TOLERANCE * std::max(weighed, given))
                return weighed;
            return fail(Error::invalid("this material is over-determined and inconsistent: the atom amounts weigh " +
                                       fmt::g(weighed, 6) + " g, but density times volume gives " + fmt::g(given, 6) +
                                       " g. Drop whichever of the two is not meant to describe this material."));
        }
        if (kind_ == AmountKind::AtomDensities) {
            if (!volume_) return fail(Error::insufficient_data(std::string(TOTAL_MASS_UNKNOWN)));
            auto relative = relative_mass();
            if (!relative) return relative;
            const double mass = (*relative * BARN_CM) * *volume_;
            // The plain product is kept when finite; otherwise scaled retries, and in_range_mass
            // turns a result that is truly infinite into an out-of-range error.
            return in_range_mass(std::isfinite(mass) ? mass : scaled({*relative, BARN_CM, *volume_}));
        }
        // Mass fractions and specific activities have a mass only through an explicit density and
        // volume.
        if (density_ && volume_) {
            const double mass = *density_ * *volume_;
            return in_range_mass(std::isfinite(mass) ? mass : scaled({*density_, *volume_}));
        }
        return fail(Error::insufficient_data(std::string(TOTAL_MASS_UNKNOWN)));
    });
}

Result<NuclideMap> Material::atoms() const {
    return reporting_allocation_failure([&]() -> Result<NuclideMap> {
        switch (kind_) {
            case AmountKind::AtomCounts:
            case AmountKind::AtomDensities:
                // Atom kinds already hold numbers of atoms: counts, or atoms per barn-cm.
                return amounts();
            case AmountKind::Masses:
            case AmountKind::MassFractions: {
                if (unknown_mass_ != NONE) return fail(unknown("atomic mass", ids_[unknown_mass_]));
                NuclideMap atoms;
                atoms.ids = ids_;
                atoms.values.resize(ids_.size());
                for (std::size_t i = 0; i < ids_.size(); ++i) {
                    // Grams to atoms: e.g. 60 g of atomic mass 60 is 6.022e23 atoms.
                    double count = amounts_[i] * AVOGADRO / atomic_masses_[i];
                    if (!std::isfinite(count)) count = scaled({amounts_[i], AVOGADRO}, {atomic_masses_[i]});
                    if (!std::isfinite(count))
                        return fail(Error::out_of_range("the atom count of " + ids_[i].name() +
                                                        " is beyond the range of a double: its amount is out of any "
                                                        "physical range"));
                    atoms.values[i] = count;
                }
                return atoms;
            }
            case AmountKind::SpecificActivities:
                break;
        }
        return fail(Error::insufficient_data("this material was built from specific activities, which do not determine "
                                             "atom counts"));
    });
}

// ---------------------------------------------------------------------------
// Activities

std::optional<Error> Material::activity_error() const {
    // Specific activities need no mass or decay lookups at this stage, so they always pass here.
    if (kind_ == AmountKind::SpecificActivities) return std::nullopt;
    auto relative = relative_mass();
    if (!relative) return std::move(relative.error());
    // The negated comparison also rejects NaN; a zero total would divide every activity by zero.
    if (!(*relative > 0.0)) return Error::insufficient_data("material has zero mass");
    // Nuclide by nuclide in name order: for masses the atomic mass is looked
    // up before the half-life.
    if (!holds_atoms() && unknown_mass_ != NONE && unknown_mass_ <= unknown_half_life_)
        return unknown("atomic mass", ids_[unknown_mass_]);
    if (unknown_half_life_ != NONE) return unknown("decay data", ids_[unknown_half_life_]);
    return std::nullopt;
}

// A stable nuclide has no activity: a Bq/g given for one is a slip of the
// pen (Fe56 for Fe55) that a catch-all limit would otherwise judge.
std::optional<Error> Material::stable_activity_error(std::span<const double> amounts) const {
    // Only specific activities are checked, since for every other kind a stable nuclide's activity
    // comes out as zero anyway.
    if (kind_ != AmountKind::SpecificActivities) return std::nullopt;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        // half_lives_ holds 0 only for nuclides known to be stable; unknown ones are NaN, which
        // never equals 0, so they are not flagged here. A zero activity for a stable nuclide
        // passes.
        if (amounts[i] > 0.0 && half_lives_[i] == 0.0)
            return Error::invalid(ids_[i].name() + " is stable in velmora's decay tables, so it cannot have the "
                                  "activity " + fmt::debug(amounts[i]) + " Bq/g");
    }
    return std::nullopt;
}

// Bq/g of row i given the relative mass total; callers run activity_error() first, so mass and
// decay data are known.
double Material::specific_activity(std::size_t i, double total) const noexcept {
    if (kind_ == AmountKind::SpecificActivities) return amounts_[i];
    const double lambda = decay_constants_[i];
    // An infinite λ gives 0 for a zero amount, avoiding 0 × inf = NaN, and infinity otherwise,
    // which the callers report as out of range.
    if (std::isinf(lambda)) return amounts_[i] == 0.0 ? 0.0 : lambda;  // truly beyond a double
    const double value = row_terms(i).specific_activity(amounts_[i], total);
    if (std::isfinite(value)) return value;
    // Atoms over grams are bounded by Avogadro's constant over the lightest
    // atomic mass, so with a finite decay constant the specific activity
    // itself is finite.
    return holds_atoms() ? scaled({amounts_[i], lambda}, {total})
                              : scaled({amounts_[i], AVOGADRO, lambda}, {atomic_masses_[i], total});
}

// Bq/g values through activities, so both share one path and one order of errors.
Result<NuclideMap> Material::specific_activities() const {
    return reporting_allocation_failure([&]() -> Result<NuclideMap> {
        return activities(ActivityUnit::BqPerG);
    });
}

// Keeps base, scale and divisor apart beside their product combined, so apply can redo the product
// through scaled when combined alone overflows. Example: Ci at a mass of 7.4e10 g gives combined =
// 7.4e10 / 3.7e10 = 2.
Result<Material::UnitFactor> Material::unit_factor(ActivityUnit unit) const {
    UnitFactor f;
    switch (unit) {
        case ActivityUnit::Bq:
        case ActivityUnit::Ci: {
            auto mass = this->mass();
            if (!mass) return fail(std::move(mass.error()));
            f.base = *mass;
            break;
        }
        case ActivityUnit::BqPerCm3:
        case ActivityUnit::BqPerM3:
        case ActivityUnit::CiPerM3: {
            auto density = mass_density();
            if (!density) return fail(std::move(density.error()));
            f.base = *density;
            break;
        }
        // Bq/g leaves the factor fields at their defaults.
        case ActivityUnit::BqPerG:
            break;
        case ActivityUnit::BqPerKg:
            f.base = 1000.0;
            break;
    }
    f.combined = f.base;
    if (unit == ActivityUnit::BqPerM3 || unit == ActivityUnit::CiPerM3) f.scale = CM3_PER_M3;
    if (unit == ActivityUnit::Ci || unit == ActivityUnit::CiPerM3) f.divisor = BECQUEREL_PER_CURIE;
    if (unit == ActivityUnit::BqPerM3) f.combined *= CM3_PER_M3;
    if (unit == ActivityUnit::Ci) f.combined /= BECQUEREL_PER_CURIE;
    if (unit == ActivityUnit::CiPerM3) f.combined = f.combined * CM3_PER_M3 / BECQUEREL_PER_CURIE;
    return f;
}

double Material::UnitFactor::apply(double specific) const noexcept {
    // A combined factor of exactly 1 is skipped, so the value is returned bit for bit.
    if (combined == 1.0) return specific;
    if (specific == 0.0) return 0.0;  // whatever the factor
    const double value = specific * combined;
    if (std::isfinite(value)) return value;
    return scaled({specific, base, scale}, {divisor});  // the factor alone overflowed, or the product; inf if truly so
}

// The ids are set only after the values were filled without error.
Result<NuclideMap> Material::activities(ActivityUnit unit) const {
    return reporting_allocation_failure([&]() -> Result<NuclideMap> {
        NuclideMap result;
        result.values.resize(ids_.size());
        if (auto done = activities_into(unit, result.values); !done) return fail(std::move(done.error()));
        result.ids = ids_;
        return result;
    });
}

Result<void> Material::activities_into(ActivityUnit unit, std::span<double> out) const {
    return reporting_allocation_failure([&]() -> Result<void> {
        // The factor comes first, so that a missing mass or density is
        // reported before any per-nuclide work.
        const auto factor = unit_factor(unit);
        if (!factor) return fail(factor.error());
        if (auto error = activity_error()) return fail(std::move(*error));
        const std::size_t n = ids_.size();
        if (holds_atoms()) {
            // The plain quotient of every nuclide first, in a loop with no
            // call and no branch, then the few that are not finite the
            // careful way: the same values as specific_activity() gives.
            const double total = relative_mass_;
            const double* amounts = amounts_.data();
            const double* lambda = decay_constants_.data();
            bool finite = true;
            for (std::size_t i = 0; i < n; ++i) {
                // Stable rows (λ = 0) give exactly 0 without the quotient. Example: 1e20 atoms
                // with λ = 4.17e-9 per second in a relative mass of 100 g give 1e20 × 4.17e-9 /
                // 100 ≈ 4.2e9 Bq/g.
                const double value = lambda[i] == 0.0 ? 0.0 : amounts[i] * lambda[i] / total;
                out[i] = value;
                // finite records whether any row needs the careful second pass.
                finite &= std::isfinite(value);
            }
            if (!finite)
                for (std::size_t i = 0; i < n; ++i)
                    if (!std::isfinite(out[i])) out[i] = specific_activity(i, total);
        } else {
            // Masses, mass fractions and specific activities go row by row through
            // specific_activity, which carries its own overflow retry.
            for (std::size_t i = 0; i < n; ++i) out[i] = specific_activity(i, relative_mass_);
        }
        if (factor->combined != 1.0) {
            // UnitFactor::apply, its product inlined: it is taken the careful
            // way only where the product is not finite.
            const double combined = factor->combined;
            for (std::size_t i = 0; i < n; ++i) {
                const double specific = out[i];
                const double value = specific == 0.0 ? 0.0 : specific * combined;
                out[i] = std::isfinite(value) ? value : factor->apply(specific);
            }
        }
        // With no factor, only a decay constant beyond the range of a double
        // (a half-life of a subnormal number of seconds) makes one infinite.
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isfinite(out[i])) return fail(too_large("activity", ids_[i], unit));
        return {};
    });
}

// Example: with 4 activities the bound is the largest double over 16; when every value is within
// it no partial sum can overflow, so the addition is skipped. Otherwise the values are added
// plainly and only a sum that is not finite is an error. An empty span gives an infinite bound and
// no error.
std::optional<Error> Material::total_error(std::span<const double> activities, ActivityUnit unit) {
    // No value above the largest double over 4n: each partial sum, rounded
    // n times at most, stays below half the largest double, so the sum is
    // finite without being taken one value after the other.
    const double bound = std::numeric_limits<double>::max() / (4.0 * static_cast<double>(activities.size()));
    bool small = true;
    for (const double value : activities) small &= std::fabs(value) <= bound;
    if (small) return std::nullopt;
    double sum = 0.0;
    for (const double value : activities) sum += value;
    if (std::isfinite(sum)) return std::nullopt;
    return Error::out_of_range("the total activity of this material in " + std::string(to_string(unit)) +
                               " is beyond the range of a double: its amounts, density or volume are out of any "
                               "physical range");
}

// Sums in one pass without building a map: the fast loops have no overflow guard, and only a sum
// that is not finite falls back to activities(), whose values are each computed carefully, with
// total_error deciding whether the true total exceeds a double.
Result<double> Material::activity(ActivityUnit unit) const {
    return reporting_allocation_failure([&]() -> Result<double> {
        const auto factor = unit_factor(unit);
        if (!factor) return fail(factor.error());
        if (auto error = activity_error()) return fail(std::move(*error));
        const double f = factor->combined;
        const std::size_t n = ids_.size();
        double sum = 0.0;
        if (kind_ == AmountKind::SpecificActivities) {
            // f == 1.0 skips the multiply, so the stored values are added unchanged.
            for (std::size_t i = 0; i < n; ++i) sum += f == 1.0 ? amounts_[i] : amounts_[i] * f;
        } else if (holds_atoms()) {
            const double total = relative_mass_;
            const double* amounts = amounts_.data();
            const double* lambda = decay_constants_.data();
            if (f == 1.0) {
                // Stable rows have λ = 0 and add exactly 0 here without a branch, since amounts
                // are finite and the total was checked positive.
                for (std::size_t i = 0; i < n; ++i) sum += amounts[i] * lambda[i] / total;
            } else {
                for (std::size_t i = 0; i < n; ++i) sum += amounts[i] * lambda[i] / total * f;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const double a = specific_activity(i, relative_mass_);
                sum += f == 1.0 ? a : a * f;
            }
        }
        if (std::isfinite(sum)) return sum;
        // Some product overflowed: add the values one by one as activities()
        // gives them, each computed without overflow where it can be.
        auto values = activities(unit);
        if (!values) return fail(values.error());
        if (auto error = total_error(values->values, unit)) return fail(std::move(*error));
        sum = 0.0;
        // The values are added in row order, the order activities() returns them in.
        for (const double value : values->values) sum += value;
        return sum;
    });
}

}  // namespace velmora
