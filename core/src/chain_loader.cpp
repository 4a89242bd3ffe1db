// The decay chain compiled into the library.
#include "velmora/chain.hpp"

namespace velmora {

Result<DecayChainPtr> DecayChain::shared_default() {
    return fail(Error::internal("the decay chain is not compiled into this build"));
}

}  // namespace velmora
