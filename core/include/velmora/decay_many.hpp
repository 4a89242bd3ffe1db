// DecayMany: many inventories of the same nuclides decayed with ingrowth to many times at once, one linear operator per time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/bateman.hpp"
#include "velmora/batch.hpp"
#include "velmora/chain.hpp"
#include "velmora/decay.hpp"
#include "velmora/error.hpp"
#include "velmora/material.hpp"
#include "velmora/nuclide.hpp"

namespace velmora {

// Many inventories of the same nuclides, one per row of a matrix of amounts
// of one kind, decayed through a chain to several times at once.
//
// Decay is linear in the atoms: after a time t the amounts of the nuclides
// reached are one matrix times the amounts at the start. Its column for a
// nuclide of the inventory is what one atom of it becomes (DecayNetwork, the
// same exact solution MaterialDecay uses), and each nuclide reaches few
// others, so the matrix is kept sparse, built once per time and applied to
// every row. Each row comes out as MaterialDecay gives it for the material of
// that row alone, to rounding: the amounts in the kind of the rows (atoms,
// atom densities, grams, mass fractions of the original whole, or Bq per
// gram of it). What stays of a nuclide's own amount is taken as MaterialDecay
// takes it (amount times exp(-lambda t), formed so that it underflows only
// when the amount itself does), not from a coefficient that could underflow
// where the product would not.
class DecayMany {
public:
    // `columns` names the nuclide of each column of the amounts (any
    // spelling the name reader takes), each a different one, as assess_many
    // takes them. Fails then as MaterialDecay::create does for a material
    // that holds every one of them: an UnknownNuclide error for a nuclide
    // neither the decay data nor the chain knows, and, for amounts by mass,
    // for a nuclide reached that has no atomic mass. The half-lives and
    // atomic masses are those of the shared default decay data, which the
    // rows are also checked against.
    static Result<DecayMany> create(AmountKind kind, std::span<const std::string_view> columns,
                                    const DecayChain& chain);

    AmountKind kind() const noexcept { return kind_; }
    std::size_t column_count() const noexcept { return columns_.size(); }
    // Every nuclide reachable from the columns' (theirs included), ascending:
    // the nuclides of each row of the output.
    std::span<const NuclideId> nuclides() const noexcept { return network_.nuclides(); }
    const DecayNetwork& network() const noexcept { return network_; }

    // Decays `rows` inventories (`amounts`, rows x column_count() values, row
    // by row) to each of `times` [s], and writes times x rows x nuclides()
    // values into `out`: the block of each time, row by row. Every amount is
    // checked as assess_many checks it (the error of the first faulty row,
    // "row {r}: " before its message); every time must be finite and not
    // negative.
    //
    // Works on `threads` threads (the caller's among them), on blocks of
    // rows; once `stop` (when given) is set, the work ends early with an
    // error for the caller to discard.
    Result<void> run(std::size_t rows, std::span<const double> amounts, std::span<const double> times,
                     std::span<double> out, unsigned threads = 1, const std::atomic<bool>* stop = nullptr) const;

    // The operator of one time, for the tests and the benchmarks: entry
    // (i, j) the amount of nuclides()[i] that one unit of column j becomes,
    // in the kind of the rows, listed by column, nuclides ascending. Where
    // the diagonal would leave the range of a double it is given as it
    // rounds; run() does not use it so.
    struct Entry {
        std::uint32_t nuclide;  // position in nuclides()
        std::uint32_t column;
        double value;
    };
    Result<std::vector<Entry>> operator_at(double seconds) const;

private:
    DecayMany(AmountKind kind, DecayNetwork network, BatchAssessment checker)
        : kind_(kind), network_(std::move(network)), checker_(std::move(checker)) {}

    struct Operator;
    // The operator of each time, the times shared among `threads` threads
    // (stopped as run() is).
    Result<std::vector<Operator>> build(std::span<const double> times, unsigned threads,
                                        const std::atomic<bool>* stop = nullptr) const;
    // Applies `op` to a block of `count` rows (the amounts and the atoms of
    // each column, column by column) and writes them row by row into `out`.
    void apply(const Operator& op, std::span<const double> own, std::span<const double> atoms, std::size_t count,
               double* out) const;

    AmountKind kind_;
    DecayNetwork network_;
    BatchAssessment checker_;  // checks the rows as assess_many does
    std::vector<std::uint32_t> columns_;  // the network position of each column
    std::vector<std::uint32_t> column_at_;  // by network position: its column, or NO_COLUMN
    std::vector<double> to_atoms_;    // by network position
    std::vector<double> from_atoms_;  // by network position
};

}  // namespace velmora
