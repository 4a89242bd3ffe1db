// BatchAssessment: the rows of a matrix, materials of the same nuclides, assessed against many sets at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/error.hpp"
#include "velmora/index.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"

namespace velmora {

// Many materials of the same nuclides, one per row of a matrix of amounts,
// assessed against several limit sets: the clearance index of every row
// against every set, each exactly the index clearance_index gives the
// material built from that row.
//
// The nuclides are resolved and each set is made ready for them once. Rows
// are then taken in blocks, nuclide by nuclide across the rows of a block, so
// that each row keeps its own order of summation: the activities in each unit
// the sets use, then for each set the daughter decisions of each row and one
// pass over the nuclides the set can count. A row the blocks cannot take
// plainly (an amount out of range, an error) is assessed alone, as before.
class BatchAssessment {
public:
    // `columns` names the nuclide of each column of the amounts, each a
    // different nuclide; `sets` are the columns of the result, in order.
    static Result<BatchAssessment> create(AmountKind kind, std::span<const std::string_view> columns,
                                          std::vector<LimitSetPtr> sets, AssessOptions options);

    // The same over the nuclides of `layout`, in its order, with its density,
    // volume and decay data (a row without a density keeps the layout's).
    static Result<BatchAssessment> create(const Material& layout, std::vector<LimitSetPtr> sets, AssessOptions options);

    std::size_t column_count() const noexcept { return columns_.size(); }
    // A material of the nuclides with zero amounts, which load_row() refills.
    const Material& layout() const noexcept { return layout_; }
    // Makes `material`, a copy of layout(), the material of one row: `in`
    // holds an amount per column, `scratch` is any buffer the caller keeps
    // between rows, and unless `density` is null it is the row's density.
    Result<void> load_row(Material& material, std::vector<double>& scratch, std::span<const double> in,
                          const std::optional<double>* density) const;
    std::size_t set_count() const noexcept { return plans_.size(); }
    // True when every nuclide is radioactive (see Material::looks_truncated).
    bool looks_truncated() const noexcept { return layout_.looks_truncated(); }

    // Assesses `rows` materials. `amounts` holds rows x columns values, row
    // by row; `densities` [g/cm3] is empty (the layout's density, if any),
    // one value for every row or one per row. Writes rows x sets indices, row by row, NaN where a row's
    // material cannot be assessed against a set (the set's units or limits
    // need a mass or density it does not have), and, unless `clearable` is
    // empty, 1 where the set clears the row and 0 elsewhere; unless
    // `verdicts` is empty, the VerdictCode of every row and set, as the
    // verdict() of clearance_index gives it.
    //
    // Works on `threads` threads (the caller's among them) and stops early,
    // leaving the output partly written, once `stop` is set. Fails with the
    // error of the first failing row, its message preceded by "row {r}: ".
    Result<void> run(std::size_t rows, std::span<const double> amounts, std::span<const double> densities,
                     std::span<double> indices, std::span<std::uint8_t> clearable, unsigned threads,
                     const std::atomic<bool>& stop, std::span<std::uint8_t> verdicts = {}) const;

private:
    BatchAssessment(Material layout) : layout_(std::move(layout)) {}
    // Makes each set ready for the layout's nuclides.
    Result<void> prepare(std::vector<LimitSetPtr> sets, AssessOptions options);
    struct Worker;
    struct Block;

    Material layout_;  // the nuclides, with zero amounts
    std::vector<std::uint32_t> columns_;  // the position in layout_ of each column's nuclide
    std::vector<LimitSetPtr> sets_;
    std::vector<std::shared_ptr<const IndexPlan>> plans_;  // one per set, compacted, referring to sets_
    std::vector<ActivityUnit> units_;  // the distinct units of the sets
    std::vector<std::uint8_t> unit_of_set_;  // index into units_
    std::vector<std::uint32_t> column_of_;   // the column of each position of layout_
    std::vector<std::vector<std::uint32_t>> decision_positions_;  // per set: the positions those decisions read
    std::vector<std::vector<std::int32_t>> decision_slot_;  // per set, by position: its place among them, -1 for none
    bool blocks_ = false;  // rows can be taken in blocks
};

}  // namespace velmora
