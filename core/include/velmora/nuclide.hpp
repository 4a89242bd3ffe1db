// NuclideId: a nuclide's canonical name, and the reading of any spelling of one into it.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/error.hpp"

namespace velmora {

namespace nuclide {

// IUPAC element symbols indexed by proton number; entry 0 is empty.
extern const std::array<std::string_view, 119> ELEMENT_SYMBOLS;

// The heaviest mass number accepted.
inline constexpr std::uint32_t MAX_MASS_NUMBER = 300;
// The highest metastable level a name can give (one digit).
inline constexpr std::uint32_t MAX_METASTABLE_LEVEL = 9;

}  // namespace nuclide

// A nuclide by canonical name, resolved once: a small integer whose order is
// the byte order of the canonical names, so that sorting identities sorts
// names. Besides the nuclides it also names their whole-chain keys ("U238_sec"),
// which regulatory tables use for a parent in equilibrium with its whole chain.
// The default value names nothing and sorts first.
class NuclideId {
public:
    constexpr NuclideId() noexcept = default;

    // `level` 0 is the ground state. Arguments must be in range: z 1 to 118,
    // a 1 to 300, level 0 to 9 (10 to 19 give the whole chain of level - 10).
    static NuclideId of(unsigned z, unsigned a, unsigned level) noexcept;
    // The identity of a stored value (generated tables); not checked.
    static constexpr NuclideId from_value(std::uint32_t value) noexcept { return NuclideId(value); }
    constexpr std::uint32_t value() const noexcept { return value_; }

    constexpr explicit operator bool() const noexcept { return value_ != 0; }
    friend constexpr auto operator<=>(NuclideId, NuclideId) noexcept = default;

    unsigned atomic_number() const noexcept;
    unsigned mass_number() const noexcept;
    unsigned metastable_level() const noexcept;  // 0 for a ground state

    bool is_whole_chain() const noexcept;
    NuclideId whole_chain() const noexcept;   // U238 -> U238_sec, Ag108_m1 -> Ag108_m1_sec
    NuclideId plain() const noexcept;         // U238_sec -> U238; a nuclide is its own plain form
    NuclideId ground_state() const noexcept;  // Ag108_m1 -> Ag108, U238_sec -> U238

    // Co60, Ag108_m1, U238_sec.
    std::string name() const;
    void append_name(std::string& out) const;

private:
    constexpr explicit NuclideId(std::uint32_t value) noexcept : value_(value) {}
    std::uint32_t value_ = 0;
};

// An open-addressing index from identities to their positions in a table,
// so that finding a nuclide costs one or two probes. It keeps no copy of the
// identities: every lookup is given the table's identity column.
class IdIndex {
public:
    IdIndex() = default;
    // Indexes `ids` (distinct identities) by position.
    explicit IdIndex(std::span<const NuclideId> ids) : owned_(slots_for(ids)) {}
    // A view of slots that `slots_for` built, for tables compiled into the library.
    explicit IdIndex(std::span<const std::uint32_t> slots) noexcept : static_(slots) {}

    // The slots of an index over `ids`: a power of two of them, each 0 for
    // empty or a position plus one.
    static std::vector<std::uint32_t> slots_for(std::span<const NuclideId> ids);

    // The position of `id` in `ids`, the column this index was built over.
    std::optional<std::size_t> find(std::span<const NuclideId> ids, NuclideId id) const noexcept {
        const std::span<const std::uint32_t> slots = owned_.empty() ? static_ : std::span<const std::uint32_t>(owned_);
        if (slots.empty()) return std::nullopt;
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = hash(id) & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = slots[i];
            if (slot == 0) return std::nullopt;
            if (ids[slot - 1] == id) return slot - 1;
        }
    }

private:
    static std::size_t hash(NuclideId id) noexcept {
        return static_cast<std::size_t>((id.value() * 0x9E3779B1u) >> 12);
    }

    std::vector<std::uint32_t> owned_;
    std::span<const std::uint32_t> static_;
};

// Values by nuclide in ascending name order, as two flat columns: atoms,
// grams, activities or limits, with the unit the holder states.
struct NuclideMap {
    std::vector<NuclideId> ids;
    std::vector<double> values;

    std::size_t size() const noexcept { return ids.size(); }
    bool empty() const noexcept { return ids.empty(); }
    void reserve(std::size_t n) {
        ids.reserve(n);
        values.reserve(n);
    }
    // Appends an entry; `id` must sort after every identity already held.
    void push_back(NuclideId id, double value) {
        ids.push_back(id);
        values.push_back(value);
    }
    // The value of `id`, or null (a binary search).
    const double* find(NuclideId id) const noexcept;

    // Equal identities and equal values, NaN equal to NaN (a table is equal to itself).
    friend bool operator==(const NuclideMap& a, const NuclideMap& b) noexcept;
};

namespace nuclide {

struct Nuclide {
    std::string_view symbol;            // canonical symbol, an entry of ELEMENT_SYMBOLS
    std::uint32_t mass_number = 0;      // 1 to 300
    std::uint8_t metastable_level = 0;  // 0 for a ground state

    // Co60, H3, Ag108_m1.
    std::string canonical_name() const;
    NuclideId id() const noexcept;
    friend bool operator==(const Nuclide&, const Nuclide&) = default;
};

// How a regulatory table marks a row: "+" (the limit covers the daughters
// listed with it), "sec" (the whole decay chain), or nothing.
enum class Marker : std::uint8_t { None, Plus, Sec };

// Reads one nuclide in any of the usual spellings (Co-60, co 60, Ag-108m,
// Ag108_m1, Hf178n). Every failure is a NuclideName error quoting `name`.
Result<Nuclide> parse(std::string_view name);

// The canonical name of `name`, after dropping one trailing "+".
Result<std::string> normalise(std::string_view name);
// The same, as an identity.
Result<NuclideId> normalise_id(std::string_view name);

// A key of a limit table: a nuclide in any spelling, or such a name followed
// by "_sec" for the whole-chain value.
Result<NuclideId> limit_key(std::string_view key);

// Reads a cell of a regulatory table: the canonical name and its marker.
Result<std::pair<std::string, Marker>> parse_regulatory(std::string_view label);

// The ground state of a canonical name: Ag108_m1 -> Ag108 (a prefix of it).
std::string_view ground_state(std::string_view canonical) noexcept;

// The proton number of a parsed nuclide (1 to 118).
unsigned atomic_number(const Nuclide& nuclide) noexcept;

// The canonical name of the nuclide of `known` that `text` (a name that cannot
// be read, or one the tables lack) most likely meant: the fewest edits of its
// letters and digits (one in a name of four, two in a longer one), the same
// element first. Empty when none is that close.
std::string close_name(std::string_view text, std::span<const NuclideId> known);

}  // namespace nuclide

}  // namespace velmora
