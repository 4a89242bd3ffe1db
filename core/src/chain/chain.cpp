// The decay chain: its columns and the checks of a chain built from entries.
#include "velmora/chain.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "velmora/decay.hpp"
#include "velmora/fmt.hpp"

namespace velmora {

// Stores the spans as given, without copying, so the arrays behind them must outlive the chain;
// this is how the embedded chain is viewed in place.
DecayChain::DecayChain(std::span<const NuclideId> ids, std::span<const double> half_lives,
                       std::span<const std::uint32_t> starts, std::span<const Branch> branches,
                       std::span<const std::uint32_t> slots) noexcept
    : ids_(ids), half_lives_(half_lives), starts_(starts), branches_(branches), index_(slots) {}

namespace {

// Ratios may sum to a little over one where a file rounds them.
constexpr double RATIO_SUM_TOLERANCE = 1e-6;

// Prefixes the message with the source and ": ", so every refusal names the document it came from.
Error invalid(std::string_view source, const std::string& message) {
    return Error::invalid(std::string(source) + ": " + message);
}

}  // namespace

// Sorts the entries by identity and checks each one. It then copies them into the chain's own
// vectors, merging repeated targets, points the views at that storage, and finally refuses any
// loop among the decays. The first problem found is the error.
Result<DecayChainPtr> DecayChain::create(std::vector<Entry> entries, std::string_view source) {
    return reporting_allocation_failure([&]() -> Result<DecayChainPtr> {
        // A stable sort puts a repeated nuclide's entries next to each other, so the duplicate
        // check below only needs to compare neighbours; ids_ ends up in ascending identity order.
        std::ranges::stable_sort(entries, {}, &Entry::nuclide);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const std::string name = e.nuclide.name();
            if (i > 0 && entries[i - 1].nuclide == e.nuclide)
                return fail(invalid(source, name + " is listed more than once"));
            if (!positive_finite(e.half_life))
                return fail(invalid(source, name + " has half-life " + fmt::debug(e.half_life) +
                                                "; a half-life must be positive and finite"));
            if (too_short_to_decay(e.half_life)) return fail(invalid(source, too_short_half_life(name, e.half_life)));
            // A sum under one is accepted. Only a sum above 1 + tolerance is refused: 0.6 +
            // 0.4000001 passes, while 0.6 + 0.5 = 1.1 fails.
            double sum = 0.0;
            for (const Branch& b : e.branches) {
                if (!positive_finite(b.ratio))
                    return fail(invalid(source, name + " decays to " + b.target.name() + " with branching ratio " +
                                                    fmt::debug(b.ratio) +
                                                    "; a branching ratio must be positive and finite"));
                if (b.target == e.nuclide)
                    return fail(invalid(source, name + " decays to itself"));
                sum += b.ratio;
            }
            if (sum > 1.0 + RATIO_SUM_TOLERANCE)
                return fail(invalid(source, "the branching ratios of " + name + " sum to " + fmt::debug(sum) +
                                                ", more than 1"));
        }

        auto chain = std::shared_ptr<DecayChain>(new DecayChain());
        chain->owned_ids_.reserve(entries.size());
        chain->owned_half_lives_.reserve(entries.size());
        // starts_ has one more element than ids_, and nuclide i owns branches [starts_[i],
        // starts_[i+1]). For example, nuclides with 2 and 0 branches give {0, 2, 2}.
        chain->owned_starts_.reserve(entries.size() + 1);
        chain->owned_starts_.push_back(0);
        for (Entry& e : entries) {
            chain->owned_ids_.push_back(e.nuclide);
            chain->owned_half_lives_.push_back(e.half_life);
            // A target listed twice (two decay modes that lead to the same
            // nuclide) is one branch with the ratios summed, where it first
            // appears.
            const std::size_t first = chain->owned_branches_.size();
            for (const Branch& b : e.branches) {
                // Recomputed for each branch because push_back may reallocate owned_branches_. The
                // search begins at `first`, so only this nuclide's own branches merge: A->B 0.3,
                // A->C 0.2, A->B 0.5 become B 0.8, C 0.2.
                const auto begin = chain->owned_branches_.begin() + static_cast<std::ptrdiff_t>(first);
                const auto same = std::find_if(begin, chain->owned_branches_.end(),
                                               [&](const Branch& o) { return o.target == b.target; });
                if (same == chain->owned_branches_.end())
                    chain->owned_branches_.push_back(b);
                else
                    same->ratio += b.ratio;
            }
            // Closes this nuclide's range. It is the start of the next nuclide's range.
            chain->owned_starts_.push_back(static_cast<std::uint32_t>(chain->owned_branches_.size()));
        }
        // The views are set only after every push_back, so no later reallocation can leave them
        // pointing at freed storage.
        chain->ids_ = chain->owned_ids_;
        chain->half_lives_ = chain->owned_half_lives_;
        chain->starts_ = chain->owned_starts_;
        chain->branches_ = chain->owned_branches_;
        chain->index_ = IdIndex(chain->ids_);

        // No loop: a depth-first walk that meets a nuclide still on its path
        // has found one, which the message spells out.
        const std::size_t n = chain->ids_.size();
        // Each nuclide is walked once. A nuclide marked done is never entered again, so the whole
        // check is linear in nuclides plus branches.
        std::vector<std::uint8_t> state(n, 0);  // 0 unseen, 1 on the path, 2 done
        std::vector<std::pair<std::size_t, std::size_t>> stack;  // (nuclide, next branch)
        for (std::size_t root = 0; root < n; ++root) {
            if (state[root] != 0) continue;
            stack.push_back({root, 0});
            state[root] = 1;
            while (!stack.empty()) {
                // `at` and `next` refer into stack.back(), so they go stale after the push_back
                // below. next is advanced first for that reason.
                auto& [at, next] = stack.back();
                const auto branches = chain->branches(at);
                // Every branch has been tried: the nuclide is finished and leaves the path.
                if (next == branches.size()) {
                    state[at] = 2;
                    stack.pop_back();
                    continue;
                }
                const auto target = chain->find(branches[next++].target);
                // A target outside the chain has no entry, so it ends the walk there. A finished
                // target cannot lead back to the path.
                if (!target || state[*target] == 2) continue;
                if (state[*target] == 1) {
                    // The path runs from the target's place on the stack to the top, then back to
                    // the target. With stack A, B, C and C -> A, it reads "A -> B -> C -> A".
                    std::string path;
                    bool on = false;
                    for (const auto& [nuclide, unused] : stack) {
                        on = on || nuclide == *target;
                        if (on) path += chain->ids_[nuclide].name() + " -> ";
                    }
                    path += chain->ids_[*target].name();
                    return fail(invalid(source, "the decays of " + chain->ids_[*target].name() +
                                                    " lead back to it (" + path + ")"));
                }
                state[*target] = 1;
                stack.push_back({*target, 0});
            }
        }
        return DecayChainPtr(std::move(chain));
    });
}

}  // namespace velmora
