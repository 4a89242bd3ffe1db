// DecayData: half-lives, atomic masses and alpha fractions, the embedded tables and overrides of them.
#pragma once

#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/error.hpp"
#include "velmora/fmt.hpp"
#include "velmora/nuclide.hpp"
#include "velmora/units.hpp"

namespace velmora {

// A table as a user gives it: names in their own spelling, visited in
// ascending byte order of that spelling.
using NamedValues = std::map<std::string, double, std::less<>>;
// Half-life overrides [s]: no value marks the nuclide stable.
using NamedOptionalValues = std::map<std::string, std::optional<double>, std::less<>>;

class DecayData;
using DecayDataPtr = std::shared_ptr<const DecayData>;

// [s] A half-life so short that its decay constant, ln 2 over it, is beyond
// the range of a double (a subnormal number): every activity of the nuclide
// would be infinite.
inline bool too_short_to_decay(double half_life) noexcept {
    return half_life > 0.0 && !std::isfinite(LN2 / half_life);
}
// The UnknownNuclide error for the canonical `name`, which the tables lack
// `what` for ("decay data", "atomic mass").
Error not_in_tables(std::string_view what, std::string_view name);

// The sentence that refuses such a half-life of `name`.
inline std::string too_short_half_life(std::string_view name, double half_life) {
    return "half-life for " + std::string(name) + " is " + fmt::debug(half_life) +
           ", so short that its decay constant (ln 2 over it) is beyond the range of a double";
}

// What the decay tables say about one nuclide, found by identity.
struct DecayFacts {
    std::optional<double> half_life;  // [s]; none for a stable nuclide
    bool known = false;               // false: in no table, so neither stable nor radioactive
};

// Half-lives, atomic masses and alpha fractions of the nuclides. Immutable and
// shared by reference; changing anything means building a new instance.
//
// The tables are columns over one list of identities in name order (the
// nuclides of either table), with an index, so that a lookup is a probe or
// two. The default instance's columns are compiled into the library.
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

    // Lookups by identity.
    // [s] The half-life; no value for a known stable nuclide.
    Result<std::optional<double>> half_life(NuclideId id) const;
    // [1/s] ln 2 / half-life, exactly 0.0 for a stable nuclide.
    Result<double> decay_constant(NuclideId id) const;
    // [u] The relative atomic mass, falling back on the ground state's.
    Result<double> atomic_mass(NuclideId id) const;
    // The alpha fraction of exactly this nuclide, 0.0 when absent.
    double alpha_fraction(NuclideId id) const noexcept;
    // The half-life without an error value: `known` is false for a nuclide
    // the tables do not know.
    DecayFacts facts(NuclideId id) const noexcept;
    // [u] The atomic mass, or nothing when unknown.
    std::optional<double> mass_of(NuclideId id) const noexcept;

    // The same lookups by canonical name.
    Result<std::optional<double>> half_life_canonical(std::string_view name) const;
    Result<double> decay_constant_canonical(std::string_view name) const;
    Result<double> atomic_mass_canonical(std::string_view name) const;
    double alpha_fraction_canonical(std::string_view name) const noexcept;

    // Lookups by any spelling.
    Result<bool> knows(std::string_view name) const;
    Result<double> alpha_fraction(std::string_view name) const;

    std::size_t half_life_count() const noexcept { return half_life_count_; }
    std::size_t atomic_mass_count() const noexcept { return atomic_mass_count_; }

    // One row of the tables; 0.0 stands for absence from that table.
    struct Row {
        NuclideId id;
        double half_life = 0.0;    // [s]
        double atomic_mass = 0.0;  // [u]
    };
    // The alpha fractions of the ground states that have an alpha branch:
    // one table shared by every instance in the process.
    class AlphaTable {
    public:
        // Owned columns, ascending identities.
        AlphaTable(std::vector<NuclideId> ids, std::vector<double> fractions);
        // Columns compiled into the library, with their index.
        AlphaTable(std::span<const NuclideId> ids, std::span<const double> fractions,
                   std::span<const std::uint32_t> slots) noexcept;
        AlphaTable(const AlphaTable&) = delete;
        AlphaTable& operator=(const AlphaTable&) = delete;

        double fraction(NuclideId id) const noexcept {
            const auto at = index_.find(ids_, id);
            return at ? fractions_[*at] : 0.0;
        }

    private:
        std::vector<NuclideId> owned_ids_;
        std::vector<double> owned_fractions_;
        std::span<const NuclideId> ids_;
        std::span<const double> fractions_;
        IdIndex index_;
    };
    // Every row in name order (the nuclides of either table).
    std::vector<Row> rows() const;

    // Use the factories. Rows must be in ascending identity order.
    DecayData(std::vector<Row> rows, std::shared_ptr<const AlphaTable> alpha_fractions);
    // Columns compiled into the library, with their index.
    DecayData(std::span<const NuclideId> ids, std::span<const double> half_lives, std::span<const double> atomic_masses,
              std::span<const std::uint32_t> slots, std::shared_ptr<const AlphaTable> alpha_fractions) noexcept;
    DecayData(const DecayData&) = delete;
    DecayData& operator=(const DecayData&) = delete;

private:
    std::optional<std::size_t> find(NuclideId id) const noexcept { return index_.find(ids_, id); }
    void count() noexcept;

    // Owned columns, empty for the compiled default.
    std::vector<NuclideId> owned_ids_;
    std::vector<double> owned_half_lives_;
    std::vector<double> owned_masses_;

    std::span<const NuclideId> ids_;
    std::span<const double> half_lives_;  // [s], 0.0 when not in the half-life table
    std::span<const double> masses_;      // [u], 0.0 when not in the mass table
    IdIndex index_;
    std::shared_ptr<const AlphaTable> alpha_fractions_;
    std::size_t half_life_count_ = 0;
    std::size_t atomic_mass_count_ = 0;
};

// Lookups on the shared default by any spelling.
Result<std::optional<double>> half_life(std::string_view name);
Result<double> atomic_mass(std::string_view name);

// Where one of the tables compiled into the library comes from, as its
// document in core/data states it.
struct DataSource {
    std::string_view data;       // what the table holds: "half-lives", "atomic masses", ...
    std::string_view file;       // its document under core/data
    std::string_view source;     // the evaluation or library it is taken from
    std::string_view url;        // where that is published
    std::string_view retrieved;  // the date it was taken (YYYY-MM-DD), empty when not stated
};

// The sources of the compiled decay tables and decay chain, in that order.
std::span<const DataSource> embedded_data_sources() noexcept;

namespace detail {
// Builds a default instance from the three document texts, exactly as the
// embedded ones are loaded. For tests of the loader; the library uses the
// tables compiled into it.
Result<DecayDataPtr> load_default(std::string_view half_life_json, std::string_view atomic_mass_json,
                                  std::string_view alpha_fraction_json);
}  // namespace detail

}  // namespace velmora
