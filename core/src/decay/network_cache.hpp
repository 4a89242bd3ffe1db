// The decay networks of the inventories decayed again through the embedded chain, kept within a bound.
#pragma once

#include <memory>
#include <span>

#include "velmora/bateman.hpp"
#include "velmora/chain.hpp"
#include "velmora/decay.hpp"
#include "velmora/error.hpp"

namespace velmora::detail {

// The network of `inventory` (ascending, each once) through `chain` with the
// decay constants of `data`: made once and kept where the chain is the
// embedded one (which lives as long as the process) and handed out again to
// every later inventory of the same nuclides and the same decay data (held,
// so that data made anew at the address of freed data never meets it). Made
// afresh for any other chain. A few of the latest are kept, the one used
// longest ago going first; safe to share among threads.
Result<std::shared_ptr<const DecayNetwork>> decay_network(std::span<const NuclideId> inventory,
                                                          const DecayDataPtr& data, const DecayChain& chain);

}  // namespace velmora::detail
