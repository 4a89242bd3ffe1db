// The data compiled into the library: the decay tables, the decay chain and
// the limit-set catalogue, turned into static arrays at build time by velmora_embed from
// the JSON documents in core/data, so that nothing is parsed at run time.
// A document that did not load is carried as its error message instead, and
// every use then fails with it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "velmora/chain.hpp"
#include "velmora/decay.hpp"
#include "velmora/limits.hpp"
#include "velmora/nuclide.hpp"

namespace velmora::embedded {

struct DecayTables {
    std::string_view error;  // the Internal error of a document that did not load, or empty
    std::span<const NuclideId> ids;
    std::span<const double> half_lives;     // [s], 0.0 when absent
    std::span<const double> atomic_masses;  // [u], 0.0 when absent
    std::span<const std::uint32_t> slots;   // IdIndex over ids
    std::span<const NuclideId> alpha_ids;
    std::span<const double> alpha_fractions;
    std::span<const std::uint32_t> alpha_slots;
};

const DecayTables& decay_tables() noexcept;

// The columns of DecayChain, already checked by DecayChain::create.
struct DecayChainColumns {
    std::string_view error;  // the Internal error of a chain that did not load, or empty
    std::span<const NuclideId> ids;     // ascending
    std::span<const double> half_lives;  // [s]
    std::span<const std::uint32_t> starts;  // ids.size() + 1 offsets into branches
    std::span<const DecayChain::Branch> branches;
    std::span<const std::uint32_t> slots;  // IdIndex over ids
};

const DecayChainColumns& decay_chain() noexcept;

// One catalogue file: its sets in file order, or the error it failed with.
struct CatalogueFile {
    std::string_view path;   // "limits/us.json"
    std::string_view error;  // the Internal error of a file that did not load, or empty
    std::span<const StaticLimitSet> sets;
};

// The catalogue files in loading order.
std::span<const CatalogueFile> catalogue() noexcept;

// The sources the decay tables' and the decay chain's documents state.
std::span<const DataSource> data_sources() noexcept;

}  // namespace velmora::embedded
