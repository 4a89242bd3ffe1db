#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "velmora/error.hpp"

namespace velmora {

inline constexpr double AVOGADRO = 6.02214076e23;   // per mol
inline constexpr double LN2 = 0.6931471805599453;
inline constexpr double BECQUEREL_PER_CURIE = 3.7e10;

// Hash of a nuclide name usable with std::string and std::string_view keys alike,
// so lookups by view allocate nothing.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// Lookup-only table from canonical nuclide name to a value.
using NameTable = std::unordered_map<std::string, double, NameHash, std::equal_to<>>;

// A table as a user gives it: names in their own spelling, visited in
// ascending byte order of that spelling.
using NamedValues = std::map<std::string, double, std::less<>>;
// Half-life overrides: no value marks the nuclide stable.
using NamedOptionalValues = std::map<std::string, std::optional<double>, std::less<>>;

class DecayData;
using DecayDataPtr = std::shared_ptr<const DecayData>;

// Half-lives, atomic masses and alpha fractions of the nuclides. Immutable and
// shared by reference; changing anything means building a new instance.
class DecayData {
public:
    // The process-wide default built from the embedded tables on first use.
    // An embedded table that does not load is an Internal error, the same on
    // every call.
    static Result<DecayDataPtr> shared_default();

    // Tables given by the user (either may be absent: the default's is used).
    // Neither given: the shared default itself.
    static Result<DecayDataPtr> from_tables(const NamedValues* half_lives, const NamedValues* atomic_masses);

    // Half-lives from an OpenMC depletion chain document; `source` prefixes
    // every message (the file path when read from a file).
    static Result<DecayDataPtr> from_chain_xml_str(std::string_view text, std::string_view source);

    // A copy with some half-lives replaced, added, or removed (no value).
    Result<DecayDataPtr> with_overrides(const NamedOptionalValues& overrides) const;

    // Lookups by canonical name.
    // The half-life in seconds; no value for a known stable nuclide.
    Result<std::optional<double>> half_life_canonical(std::string_view name) const;
    // ln 2 / half-life in 1/s, exactly 0.0 for a stable nuclide.
    Result<double> decay_constant_canonical(std::string_view name) const;
    // The relative atomic mass in u, falling back on the ground state's.
    Result<double> atomic_mass_canonical(std::string_view name) const;
    // The alpha fraction of exactly this canonical name, 0.0 when absent.
    double alpha_fraction_canonical(std::string_view name) const noexcept;

    // Lookups by any spelling.
    Result<bool> knows(std::string_view name) const;
    Result<double> alpha_fraction(std::string_view name) const;

    std::size_t half_life_count() const noexcept { return half_lives_.size(); }
    std::size_t atomic_mass_count() const noexcept { return atomic_masses_.size(); }

    // Use the factories; public only for std::make_shared.
    DecayData(NameTable half_lives, NameTable atomic_masses, std::shared_ptr<const NameTable> alpha_fractions);

private:
    NameTable half_lives_;
    NameTable atomic_masses_;
    std::shared_ptr<const NameTable> alpha_fractions_;
};

// Lookups on the shared default by any spelling.
Result<std::optional<double>> half_life(std::string_view name);
Result<double> atomic_mass(std::string_view name);

namespace detail {
// Builds a default instance from the three document texts, exactly as the
// embedded ones are loaded. For tests of the loader; the library uses the
// embedded documents.
Result<DecayDataPtr> load_default(std::string_view half_life_json, std::string_view atomic_mass_json,
                                  std::string_view alpha_fraction_json);
}  // namespace detail

}  // namespace velmora
