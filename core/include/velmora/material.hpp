#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/decay.hpp"
#include "velmora/error.hpp"

namespace velmora {

// Ordered map from canonical nuclide name to a value (atoms, grams, Bq, a limit).
using NuclideMap = std::map<std::string, double, std::less<>>;

// What a material's amounts mean. The order is part of the interface.
enum class AmountKind : std::uint8_t {
    AtomCounts,          // atoms
    AtomDensities,       // atoms per barn-cm
    Masses,              // grams
    MassFractions,       // any mass fraction or weight percent
    SpecificActivities,  // Bq/g
};

// The seven activity units. The order is part of the interface.
enum class ActivityUnit : std::uint8_t { Bq, BqPerG, BqPerKg, BqPerCm3, BqPerM3, Ci, CiPerM3 };

inline constexpr std::array<std::string_view, 7> ACTIVITY_UNIT_NAMES = {"Bq",    "Bq/g", "Bq/kg", "Bq/cm3",
                                                                        "Bq/m3", "Ci",   "Ci/m3"};

// Exact, case-sensitive match of a unit's text form.
Result<ActivityUnit> parse_activity_unit(std::string_view text);
std::string_view to_string(ActivityUnit unit) noexcept;

// A nuclide inventory with one kind of amount per nuclide, optionally a mass
// density, a volume, a label and its own decay data.
class Material {
public:
    // The amounts canonicalised (spellings of one nuclide summed), with no
    // density, no volume, an empty name and the shared default decay data.
    static Result<Material> build(AmountKind kind, const NamedValues& amounts);

    struct Finished;
    // The construction sequence every public constructor runs after build:
    // name, decay data, density, volume, then the truncation check.
    // `decay_data` may be null (keep the default).
    static Result<Finished> finish(Result<Material> built, std::optional<double> density,
                                   std::optional<double> volume, std::string name, DecayDataPtr decay_data);

    Result<Material> with_density(double density) &&;
    // Validates and sets the volume; no value removes it.
    Result<void> set_volume(std::optional<double> volume);
    void set_name(std::string name) { name_ = std::move(name); }

    std::optional<double> density() const noexcept { return density_; }
    std::optional<double> volume() const noexcept { return volume_; }
    const std::string& name() const noexcept { return name_; }
    const DecayDataPtr& decay_data() const noexcept { return decay_data_; }
    const NuclideMap& amounts() const noexcept { return amounts_; }
    AmountKind kind() const noexcept { return kind_; }

    // Mass of the amounts in their own scale (g, g per barn-cm, sum of fractions).
    Result<double> relative_mass() const;
    Result<double> mass_density() const;  // g/cm3
    Result<double> mass() const;          // g
    Result<NuclideMap> atoms() const;
    // True when every nuclide is radioactive: the inventory looks filtered.
    bool looks_truncated() const;

    Result<NuclideMap> specific_activities() const;  // Bq/g
    Result<NuclideMap> activities(ActivityUnit unit) const;
    Result<double> activity(ActivityUnit unit) const;

private:
    Material(AmountKind kind, NuclideMap amounts, DecayDataPtr decay_data)
        : decay_data_(std::move(decay_data)), amounts_(std::move(amounts)), kind_(kind) {}

    std::optional<double> density_;
    std::optional<double> volume_;
    std::string name_;
    DecayDataPtr decay_data_;
    NuclideMap amounts_;
    AmountKind kind_;
};

struct Material::Finished {
    Material material;
    bool looks_truncated;
};

// The warning text for a material whose nuclides are all radioactive.
inline constexpr std::string_view TRUNCATION_WARNING =
    "every nuclide in this material is radioactive, so the total mass used for Bq/g is only the radioactive "
    "mass. If this inventory was filtered to its radioactive nuclides, add the stable ones back or the "
    "specific activity will be far too high.";

}  // namespace velmora
