// Material: an inventory in one of five kinds of amount, with its mass, density and activities in any unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/decay.hpp"
#include "velmora/error.hpp"
#include "velmora/nuclide.hpp"
#include "velmora/units.hpp"

namespace velmora {

// What a material's amounts mean. The order is part of the interface.
enum class AmountKind : std::uint8_t {
    AtomCounts,          // [atoms]
    AtomDensities,       // [atoms/barn-cm]
    Masses,              // [g]
    MassFractions,       // any mass fraction or weight percent
    SpecificActivities,  // [Bq/g]
};

// The name of each kind of amount, in the order of AmountKind.
inline constexpr std::array<std::string_view, 5> AMOUNT_KIND_NAMES = {"atoms", "atom_densities", "masses",
                                                                      "mass_fractions", "specific_activities"};

// An amount under the name as the caller spelled it.
struct NamedAmount {
    std::string_view name;
    double value = 0.0;
};

// A nuclide inventory with one kind of amount per nuclide, optionally a mass
// density, a volume, a label and its own decay data.
//
// The nuclides are resolved once, when the material is built: it keeps their
// identities in name order, their amounts, and beside them the decay constant
// and atomic mass of each from its decay data, so that masses and activities
// are sums over flat columns.
class Material {
public:
    // The amounts canonicalised (spellings of one nuclide summed in byte order
    // of the spelling), with no density, no volume, an empty name and the
    // shared default decay data. The entries may come in any order; a fault
    // is reported for the entry whose spelling sorts first.
    static Result<Material> build(AmountKind kind, const NamedValues& amounts);
    static Result<Material> build_unordered(AmountKind kind, std::span<const NamedAmount> amounts);

    struct Finished;
    // The construction sequence every public constructor runs after build:
    // name, decay data, density, volume, then the truncation check.
    // `decay_data` may be null (keep the default).
    static Result<Finished> finish(Result<Material> built, std::optional<double> density,
                                   std::optional<double> volume, std::string name, DecayDataPtr decay_data);

    Result<Material> with_density(double density) &&;  // [g/cm3]
    // Validates and sets the volume [cm3]; no value removes it.
    Result<void> set_volume(std::optional<double> volume);
    void set_name(std::string name) { name_ = std::move(name); }

    std::optional<double> density() const noexcept { return density_; }  // [g/cm3] as given
    std::optional<double> volume() const noexcept { return volume_; }    // [cm3]
    const std::string& name() const noexcept { return name_; }
    const DecayDataPtr& decay_data() const noexcept { return decay_data_; }
    AmountKind kind() const noexcept { return kind_; }

    // The nuclides in name order, and their amounts in the material's kind.
    std::span<const NuclideId> nuclides() const noexcept { return ids_; }
    std::span<const double> amount_values() const noexcept { return amounts_; }
    NuclideMap amounts() const { return NuclideMap{ids_, amounts_}; }
    // [1/s] The decay constant of each nuclide from the material's decay data,
    // 0.0 for a stable nuclide and for one the tables do not know.
    std::span<const double> decay_constants() const noexcept { return decay_constants_; }
    // [s] The half-life of each nuclide from the material's decay data: 0.0
    // for a stable nuclide, NaN for one the tables do not know.
    std::span<const double> half_lives() const noexcept { return half_lives_; }
    // The position of `id` among the nuclides, or nothing (one probe).
    std::optional<std::size_t> position(NuclideId id) const noexcept { return index_.find(ids_, id); }

    // Mass of the amounts in their own scale ([g], [g/barn-cm], sum of fractions).
    Result<double> relative_mass() const;
    Result<double> mass_density() const;  // [g/cm3]
    Result<double> mass() const;          // [g]
    Result<NuclideMap> atoms() const;     // [atoms], [atoms/barn-cm] or atoms per unit of fraction
    // True when every nuclide is radioactive: the inventory looks filtered.
    // The error for activities in `unit` whose total is beyond the range of
    // a double, each of them finite or not; nothing when the sum is finite.
    static std::optional<Error> total_error(std::span<const double> activities, ActivityUnit unit);

    bool looks_truncated() const noexcept { return looks_truncated_; }

    Result<NuclideMap> specific_activities() const;  // [Bq/g]
    Result<NuclideMap> activities(ActivityUnit unit) const;
    // The same into `out`, one value per nuclide.
    Result<void> activities_into(ActivityUnit unit, std::span<double> out) const;
    Result<double> activity(ActivityUnit unit) const;

    // Replaces the amounts (one per nuclide, in name order) and, unless
    // `density` is null, the density, keeping the nuclides and what the decay
    // data says of them: one material reused for many rows of amounts.
    Result<void> replace_amounts(std::span<const double> amounts, const std::optional<double>* density);

    // The arithmetic of one row of amounts of the material's nuclides. The
    // material's own mass and activities are these sums and quotients, and
    // the batch applies them to many rows side by side, `V` a double or a
    // vector of doubles (each lane rounded as a lone double is), so that a
    // row gives the same bits both ways.
    //
    // Whether a row's mass is the sum of RowTerms::mass() over its nuclides:
    // the amounts hold no atoms, or every atomic mass is known.
    bool row_mass_known() const noexcept { return !holds_atoms() || unknown_mass_ == NONE; }
    // What one nuclide's amount in a row adds to the row's mass and what
    // specific activity it has: a copy of the nuclide's decay constant and
    // atomic mass, which a loop over the rows keeps at hand.
    struct RowTerms {
        AmountKind kind;
        double decay_constant;  // [1/s]
        double atomic_mass;     // [u]
        bool atoms() const noexcept { return kind == AmountKind::AtomCounts || kind == AmountKind::AtomDensities; }
        // [g], [g/barn-cm] or fraction: the share of the mass of the amounts,
        // summed in position order.
        template <class V>
        V mass(V amount) const noexcept {
            if (atoms()) return amount * atomic_mass / AVOGADRO;
            return amount;
        }
        // [Bq/g] The specific activity at `amount` in a row of relative mass
        // `total`, where no product overflows (finite where the true value
        // is; the material itself rescales where one does) and the decay
        // constant is finite.
        template <class V>
        V specific_activity(V amount, V total) const noexcept {
            if (kind == AmountKind::SpecificActivities) return amount;
            if (decay_constant == 0.0) return V{};  // a stable nuclide, whatever its amount
            if (atoms()) return amount * decay_constant / total;
            return amount * AVOGADRO / atomic_mass * decay_constant / total;
        }
    };
    RowTerms row_terms(std::size_t i) const noexcept { return {kind_, decay_constants_[i], atomic_masses_[i]}; }
    // Takes `relative_mass`, a row's mass summed by RowTerms::mass(), as the mass
    // of the amounts and, unless `density` is null, the density, leaving the
    // amounts: unit_factor() and activity_error() are then the row's.
    void assume_row(double relative_mass, const std::optional<double>* density) noexcept {
        relative_mass_ = relative_mass;
        if (density != nullptr) density_ = *density;
    }
    // The factor that turns Bq/g into a unit: the mass or density it takes,
    // times `scale` (cm3 to m3), over `divisor` (Bq to Ci), and all three
    // combined as one number (which may overflow where a product would not).
    struct UnitFactor {
        double base = 1.0;
        double scale = 1.0;
        double divisor = 1.0;
        double combined = 1.0;
        // [unit] A specific activity [Bq/g] in the unit; inf only when the true value is.
        double apply(double specific) const noexcept;
    };
    Result<UnitFactor> unit_factor(ActivityUnit unit) const;
    // Why specific activities cannot be computed, if they cannot.
    std::optional<Error> activity_error() const;

private:
    friend class MaterialDecay;  // builds the material after decay
    bool holds_atoms() const noexcept { return kind_ == AmountKind::AtomCounts || kind_ == AmountKind::AtomDensities; }
    // Sums the relative mass of the amounts.
    void sum_mass();
    Material(AmountKind kind, std::vector<NuclideId> ids, std::vector<double> amounts, DecayDataPtr decay_data);
    // Looks every nuclide up in the decay data.
    void resolve();
    // The first of `amounts` (by position, as the material's own) that is a
    // specific activity of a nuclide the decay data hold stable, as an error;
    // nothing for other kinds of amount.
    std::optional<Error> stable_activity_error(std::span<const double> amounts) const;
    // [Bq/g] of nuclide i, once activity_error() has passed; `total` is the relative mass.
    double specific_activity(std::size_t i, double total) const noexcept;

    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    std::optional<double> density_;
    std::optional<double> volume_;
    std::string name_;
    DecayDataPtr decay_data_;
    AmountKind kind_;
    std::vector<NuclideId> ids_;
    std::vector<double> amounts_;
    IdIndex index_;  // over ids_
    // Resolved against decay_data_.
    std::vector<double> half_lives_;       // [s]
    std::vector<double> decay_constants_;  // [1/s]
    std::vector<double> atomic_masses_;    // [u], 0.0 when unknown
    std::size_t unknown_half_life_ = NONE;  // the first nuclide the half-life tables do not know
    std::size_t unknown_mass_ = NONE;       // the first nuclide without an atomic mass
    double relative_mass_ = 0.0;            // the plain sum, valid when unknown_mass_ allows it
    bool looks_truncated_ = false;
};

struct Material::Finished {
    Material material;
    bool looks_truncated;
};

// Why a material built from atom densities takes no density.
inline constexpr std::string_view DERIVED_DENSITY =
    "a material built from atom densities derives its mass density from them and the atomic masses, so setting a "
    "density could only contradict the inventory. Build it from specific activities if the density is the value "
    "you trust.";

// The warning text for a material whose nuclides are all radioactive.
inline constexpr std::string_view TRUNCATION_WARNING =
    "every nuclide in this material is radioactive, so the total mass used for Bq/g is only the radioactive "
    "mass. If this inventory was filtered to its radioactive nuclides, add the stable ones back or the "
    "specific activity will be far too high.";

}  // namespace velmora
