// DecayChain: where each nuclide decays to, from the embedded chain or an OpenMC chain file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/error.hpp"
#include "velmora/nuclide.hpp"

namespace velmora {

class DecayChain;
using DecayChainPtr = std::shared_ptr<const DecayChain>;

// Where each radioactive nuclide decays to: its decay branches with their
// branching ratios, and the half-life the chain gives it.
//
// Only branches to another tracked nuclide are kept. Spontaneous fission, a
// decay with no target and a decay to the nuclide itself leave the chain, so a
// nuclide's ratios may sum to less than one: that share of its decays
// produces nothing tracked. A nuclide has one branch per target: decay modes
// that lead to the same nuclide are one branch with their ratios summed.
// Following the branches never leads back to a nuclide already passed.
//
// Immutable and shared by reference. The columns are over the chain's
// nuclides in ascending identity order, with an index, so that a lookup is a
// probe or two.
class DecayChain {
public:
    struct Branch {
        NuclideId target;
        double ratio = 0.0;
        friend bool operator==(const Branch&, const Branch&) = default;
    };
    // One nuclide of a chain being built.
    struct Entry {
        NuclideId nuclide;
        double half_life = 0.0;  // [s]
        std::vector<Branch> branches;
    };

    // The chain compiled into the library (ENDF/B-VIII.0). A chain that did
    // not load is an Internal error, the same on every call.
    static Result<DecayChainPtr> shared_default();

    // An OpenMC depletion chain document; `source` begins every message.
    static Result<DecayChainPtr> from_chain_xml_str(std::string_view text, std::string_view source);

    // A chain from its entries, checked: distinct nuclides, positive and
    // finite half-lives, ratios positive and finite, summing to at most one
    // per nuclide, no branch to the nuclide itself, and no loop. Branches of
    // one nuclide to the same target are merged. Messages begin with `source`.
    static Result<DecayChainPtr> create(std::vector<Entry> entries, std::string_view source);

    // The nuclides, ascending.
    std::span<const NuclideId> nuclides() const noexcept { return ids_; }
    std::size_t size() const noexcept { return ids_.size(); }
    // The position of `id` among the nuclides, or nothing.
    std::optional<std::size_t> find(NuclideId id) const noexcept { return index_.find(ids_, id); }
    // [s] The half-life the chain gives the nuclide at `at`.
    double half_life(std::size_t at) const noexcept { return half_lives_[at]; }
    // The branches of the nuclide at `at`, in the chain's order.
    std::span<const Branch> branches(std::size_t at) const noexcept {
        return branches_.subspan(starts_[at], starts_[at + 1] - starts_[at]);
    }
    std::size_t branch_count() const noexcept { return branches_.size(); }

    // Use the factories. Columns compiled into the library, already checked.
    DecayChain(std::span<const NuclideId> ids, std::span<const double> half_lives,
               std::span<const std::uint32_t> starts, std::span<const Branch> branches,
               std::span<const std::uint32_t> slots) noexcept;
    DecayChain(const DecayChain&) = delete;
    DecayChain& operator=(const DecayChain&) = delete;

private:
    DecayChain() = default;

    // Owned columns, empty for the compiled default.
    std::vector<NuclideId> owned_ids_;
    std::vector<double> owned_half_lives_;
    std::vector<std::uint32_t> owned_starts_;
    std::vector<Branch> owned_branches_;

    std::span<const NuclideId> ids_;
    std::span<const double> half_lives_;       // [s]
    std::span<const std::uint32_t> starts_;    // size() + 1 offsets into branches_
    std::span<const Branch> branches_;
    IdIndex index_;
};

}  // namespace velmora
