// The decay networks of the inventories decayed again through the embedded chain.
#include "decay/network_cache.hpp"

#include <algorithm>
#include <cstddef>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora::detail {

namespace {

// How many networks are kept, and the most nuclides one may reach to be kept.
constexpr std::size_t KEPT_NETWORKS = 8;
constexpr std::size_t LARGEST_KEPT = 1u << 14;

struct Kept {
    DecayDataPtr data;
    std::vector<NuclideId> inventory;
    std::shared_ptr<const DecayNetwork> network;
};

std::mutex guard;
std::list<Kept> kept;  // the one used last first

}  // namespace

Result<std::shared_ptr<const DecayNetwork>> decay_network(std::span<const NuclideId> inventory,
                                                          const DecayDataPtr& data, const DecayChain& chain) {
    return reporting_allocation_failure([&]() -> Result<std::shared_ptr<const DecayNetwork>> {
        const auto embedded = DecayChain::shared_default();
        const bool keep = embedded && embedded->get() == &chain;
        if (keep) {
            const std::lock_guard lock(guard);
            const auto at = std::ranges::find_if(kept, [&](const Kept& k) {
                return k.data == data && std::ranges::equal(k.inventory, inventory);
            });
            if (at != kept.end()) {
                kept.splice(kept.begin(), kept, at);
                return at->network;
            }
        }
        // Made outside the lock: another thread may make the same one meanwhile.
        auto made = DecayNetwork::create(inventory, *data, chain);
        if (!made) return fail(std::move(made.error()));
        auto network = std::make_shared<const DecayNetwork>(std::move(*made));
        if (keep && network->nuclides().size() <= LARGEST_KEPT) {
            std::list<Kept> entry;
            entry.push_back({data, std::vector<NuclideId>(inventory.begin(), inventory.end()), network});
            const std::lock_guard lock(guard);
            kept.splice(kept.begin(), entry);
            if (kept.size() > KEPT_NETWORKS) kept.pop_back();
        }
        return network;
    });
}

}  // namespace velmora::detail
