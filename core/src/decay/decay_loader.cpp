// Building decay data from the table documents at run time, for the tests of
// the loader; the library itself uses the tables compiled into it.
#include "decay/decay_tables.hpp"

namespace velmora::detail {

Result<DecayDataPtr> load_default(std::string_view half_life_json, std::string_view atomic_mass_json,
                                  std::string_view alpha_fraction_json) {
    return reporting_allocation_failure([&]() -> Result<DecayDataPtr> {
        auto tables = load_tables(half_life_json, atomic_mass_json, alpha_fraction_json);
        if (!tables) return fail(std::move(tables.error()));
        auto alphas = std::make_shared<const DecayData::AlphaTable>(std::move(tables->alpha_ids),
                                                                    std::move(tables->alpha_fractions));
        return std::make_shared<const DecayData>(std::move(tables->rows), std::move(alphas));
    });
}

}  // namespace velmora::detail
