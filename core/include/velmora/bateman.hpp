// DecayNetwork: the part of a decay chain an inventory reaches, and the exact Bateman solution on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/chain.hpp"
#include "velmora/decay.hpp"
#include "velmora/error.hpp"
#include "velmora/nuclide.hpp"

namespace velmora {

namespace detail {
struct PathTerms;
}

// The part of a decay chain an inventory reaches, ready to decay it: each
// nuclide reachable from the inventory's, its decay constant, and its
// branches by position.
//
// The decay constants come from the decay data, which also decides whether a
// nuclide is radioactive at all; the chain gives only where each decays to
// (and the half-life of a nuclide the decay data does not know). Where the
// two disagree, the disagreement is recorded.
//
// Decaying solves the Bateman equations exactly: the atoms that reach a
// nuclide along each path of the chain are the path's branching ratios times
// its decay constants times the divided difference of exp(-x t) over the
// path's decay constants, each computed so that no subtraction cancels
// (near-equal constants, long paths, stable ends and short or long times
// alike): as Bateman's sum of exponentials where its terms are shown not to
// cancel, or where taken in double-double arithmetic a bound on its error
// shows it exact to rounding all the same, and otherwise over the constants
// sorted. What does not depend on the amounts or the time (the coefficients
// of Bateman's sum, summed over the paths from each nuclide of the
// inventory) is computed once, when the network is built, and shared with
// every network built later on the same constants and branches for as long
// as a bounded cache keeps it.
class DecayNetwork {
public:
    // Where the decay data and the chain disagree about a reachable nuclide.
    struct Disagreement {
        NuclideId nuclide;
        std::optional<double> data_half_life;   // [s], none when stable
        std::optional<double> chain_half_life;  // [s], none when the chain does not list it
    };

    // Fails with an UnknownNuclide error for a nuclide of `inventory` that
    // neither the decay data nor the chain knows, which cannot be decayed.
    static Result<DecayNetwork> create(std::span<const NuclideId> inventory, const DecayData& data,
                                       const DecayChain& chain);

    // Every nuclide reachable from the inventory (its own included), ascending.
    std::span<const NuclideId> nuclides() const noexcept { return ids_; }
    // [1/s] The decay constant of each, 0.0 for a stable one.
    std::span<const double> decay_constants() const noexcept { return lambdas_; }
    std::optional<std::size_t> position(NuclideId id) const noexcept { return index_.find(ids_, id); }
    // Nuclides reached that the decay data does not know: they take the
    // chain's half-life, or are stable when the chain lists no decay for them.
    std::span<const NuclideId> unknown_to_data() const noexcept { return unknown_; }
    std::span<const Disagreement> disagreements() const noexcept { return disagreements_; }

    // Decays `amounts` (one per nuclide, in any linear scale in which
    // `to_atoms[i] * amounts[i]` are atoms) for `seconds`, and writes each
    // nuclide's atoms afterwards times `from_atoms[j]` into `out`. What stays
    // of a nuclide's own amount is `amounts[i] * exp(-lambda * seconds)`, so
    // that no conversion rounds it, and so that it underflows only when the
    // amount itself does (exp(-lambda * seconds) may be far below the
    // smallest double).
    void decay(std::span<const double> amounts, std::span<const double> to_atoms, std::span<const double> from_atoms,
               double seconds, std::span<double> out) const;
    // The same at each of `times` [s] at once, shared among `threads`
    // threads: `out` holds a row of nuclides() for each time, and each row
    // equals what decay() gives for its time alone. Throws std::bad_alloc
    // when memory runs out. Once `stop` (when given) is set, the rows not yet
    // begun are left as they are.
    void decay(std::span<const double> amounts, std::span<const double> to_atoms, std::span<const double> from_atoms,
               std::span<const double> times, std::span<double> out, unsigned threads = 1,
               const std::atomic<bool>* stop = nullptr) const;

    // What one atom of each of `starts` (positions of nuclides the network
    // was built for) grows into after each of `times` [s]: out[t] lists, for
    // time t, the atoms each start gives each other nuclide it reaches (none
    // at time 0), each what decay() adds for one atom of that start alone.
    // What stays of the start itself is not listed. Shared among `threads`
    // threads; throws std::bad_alloc when memory runs out. Once `stop` (when
    // given) is set, the times not yet begun are left empty.
    struct UnitYield {
        std::uint32_t start;    // position
        std::uint32_t nuclide;  // position
        double atoms;
    };
    void unit_decay(std::span<const double> times, std::span<const std::uint32_t> starts,
                    std::span<std::vector<UnitYield>> out, unsigned threads = 1,
                    const std::atomic<bool>* stop = nullptr) const;

    // Bounds on the atoms of every nuclide over a span of `span` seconds
    // that starts with `atoms` (by position): low[i] <= atoms of nuclide i <=
    // high[i] at every time of the span, for any amounts that decay from
    // `atoms`. Parents come before their daughters; the inflow of a nuclide
    // lies between its parents' bounds times their decay constants and
    // ratios, and a nuclide fed at a constant rate R from x atoms moves
    // monotonically from x towards R / lambda, so its atoms stay between x
    // and where the constant-rate solution ends for the lowest and highest
    // rate. Over a short span it also gains no more than the atoms its
    // parents can give up (what they hold and what flows into them).
    //
    // With `weight` (a mass per atom of each nuclide), also bounds the change
    // of the total weight over the span: each decay of a nuclide changes it
    // by its daughters' weights times their ratios less its own, and no
    // nuclide decays more often than the atoms that can leave it.
    struct WeightChange {
        double loss = 0.0;  // the most the total weight can fall
        double gain = 0.0;  // the most it can rise
    };
    WeightChange bound(std::span<const double> atoms, double span, std::span<double> low, std::span<double> high,
                       std::span<const double> weight = {}) const;

private:
    class Worker;  // one thread's decay of a batch of times

    struct Child {
        std::uint32_t node;
        double ratio;
    };

    std::vector<NuclideId> ids_;
    std::vector<double> lambdas_;          // [1/s]
    std::vector<double> log_lambdas_;
    std::vector<std::uint32_t> starts_;    // into children_, size() + 1
    std::vector<Child> children_;
    std::vector<std::uint32_t> order_;     // parents before daughters
    IdIndex index_;
    std::vector<NuclideId> unknown_;
    std::vector<Disagreement> disagreements_;

    // The paths from each nuclide of the inventory that decays: their sums,
    // the position of each of their local numbers, and the position of the
    // nuclide of each of their terms.
    struct StartPaths {
        std::shared_ptr<const detail::PathTerms> terms;
        std::vector<std::uint32_t> nodes;
        std::vector<std::uint32_t> term_nodes;
    };
    static constexpr std::uint32_t NO_PATHS = 0xffffffffu;
    std::vector<std::uint32_t> paths_of_;  // by position: into paths_, or NO_PATHS
    std::vector<StartPaths> paths_;
    // Fills paths_of_ and paths_ for the nuclides of `inventory`, once the rest is built.
    void find_start_paths(std::span<const NuclideId> inventory);
};

namespace detail {
// [1] The fraction of atoms of the first nuclide of a linear chain that sits
// on its last after `seconds` with every branching ratio one: mu[k] is the
// decay constant of the k-th nuclide times the time. For the tests.
double chain_fraction(std::span<const double> mu);
}  // namespace detail

}  // namespace velmora
