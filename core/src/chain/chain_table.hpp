// Reading the decay-chain document (decay_chain.json): used by velmora_embed
// at build time and by the chain's tests.
#pragma once

#include <string_view>
#include <vector>

#include "velmora/chain.hpp"

namespace velmora::detail {

inline constexpr std::string_view DECAY_CHAIN_DOCUMENT = "decay_chain.json";

// What begins the Internal error of a chain document that does not load, and
// the source `DecayChain::create` is given when the embedded chain is checked.
inline constexpr std::string_view DECAY_CHAIN_ERROR = "embedded decay_chain.json is not a valid chain";

// The entries of the document's `nuclides` object in ascending identity
// order, or the Internal error "embedded decay_chain.json is not a valid
// chain: {why}". Every other member of the document is skipped. Keys and
// targets must be canonical nuclide names; a key given twice keeps its later
// entry. The entries are read as written: `DecayChain::create` checks them.
Result<std::vector<DecayChain::Entry>> load_chain_entries(std::string_view json);

}  // namespace velmora::detail
