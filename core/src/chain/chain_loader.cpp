// The decay chain compiled into the library: one instance for the process,
// over the constant arrays velmora_embed wrote (and checked) at build time.
#include <memory>
#include <string>

#include "support/embedded.hpp"
#include "velmora/chain.hpp"

namespace velmora {

namespace {

Result<DecayChainPtr> build_default() {
    const embedded::DecayChainColumns& c = embedded::decay_chain();
    if (!c.error.empty()) return fail(Error::internal(std::string(c.error)));
    return std::make_shared<const DecayChain>(c.ids, c.half_lives, c.starts, c.branches, c.slots);
}

}  // namespace

Result<DecayChainPtr> DecayChain::shared_default() {
    return reporting_allocation_failure([]() -> Result<DecayChainPtr> {
        static const Result<DecayChainPtr> slot = build_default();
        return slot;
    });
}

}  // namespace velmora
