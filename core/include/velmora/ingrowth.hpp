// MaterialDecay: a material decaying with ingrowth through a chain, its cooling series and clearance times.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/bateman.hpp"
#include "velmora/batch.hpp"
#include "velmora/chain.hpp"
#include "velmora/error.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"

namespace velmora {

// [s] The horizon of a clearance time when none is given: 1000 years.
inline constexpr double DEFAULT_CLEARANCE_HORIZON = 1000.0 * SECONDS_PER_YEAR;
// The relative precision in time to which a clearance time is found.
inline constexpr double CLEARANCE_TIME_PRECISION = 1e-6;

// A material made ready to decay through a chain: the nuclides its own reach,
// and the factors between its kind of amount and atoms. The material after
// any time is the same piece of material: the amounts in its own kind and
// scale (atoms, atom densities, grams, mass fractions of the original whole,
// or Bq per gram of it), over its nuclides and every one they decay into,
// with its density, volume, name and decay data.
class MaterialDecay {
public:
    // Fails for a nuclide with an amount that neither the decay data nor the
    // chain knows, and, for amounts by mass, for a nuclide reached that has no
    // atomic mass.
    static Result<MaterialDecay> create(const Material& material, const DecayChain& chain);

    const DecayNetwork& network() const noexcept { return *network_; }
    // The material as it is, over every nuclide it can decay into.
    const Material& layout() const noexcept { return layout_; }

    // The amounts after `seconds`, over the layout's nuclides.
    Result<void> amounts_at(double seconds, std::span<double> out) const;
    // The same after each of `times`, a row of the layout's nuclides for
    // each, the times shared among `threads` threads: every row as
    // amounts_at gives it for its time alone. Once `stop` (when given) is
    // set, the work ends early with an error for the caller to discard.
    Result<void> amounts_at(std::span<const double> times, std::span<double> out, unsigned threads = 1,
                            const std::atomic<bool>* stop = nullptr) const;
    // Bounds on the amounts of the layout's nuclides over the `span` seconds
    // that follow a time at which they are `row`: low <= amount <= high at
    // every time of the span (DecayNetwork::bound), and on the change of the
    // material's relative mass (Material::relative_mass) over the span (NaN
    // where a nuclide's atomic mass is not known).
    DecayNetwork::WeightChange bound(std::span<const double> row, double span, std::span<double> low,
                                     std::span<double> high) const;
    // Gives `material`, a copy of the layout, the amounts `row`.
    Result<void> refill(Material& material, std::span<const double> row) const;
    // The material after `seconds`.
    Result<Material> at(double seconds) const;
    // The material after each of `times` (stopped as amounts_at is).
    Result<std::vector<Material>> at(std::span<const double> times, unsigned threads = 1,
                                     const std::atomic<bool>* stop = nullptr) const;

private:
    explicit MaterialDecay(std::shared_ptr<const DecayNetwork> network, Material layout)
        : network_(std::move(network)), layout_(std::move(layout)) {}

    std::shared_ptr<const DecayNetwork> network_;  // never null; shared with later materials of the same nuclides
    Material layout_;
    std::vector<double> amounts_;   // by network position
    std::vector<double> to_atoms_;  // by network position
    std::vector<double> from_atoms_;
    std::vector<std::uint32_t> into_layout_;  // the layout position of each network position
    std::vector<double> weights_;  // by network position: relative mass per atom, NaN where unknown
};

// Checks a time [s]: finite and not negative.
Result<void> check_decay_time(double seconds, std::string_view what);

// The material after `seconds` of decay through `chain`.
Result<Material> decayed(const Material& material, double seconds, const DecayChain& chain);

// The material after each of `times` [s], the times shared among `threads`
// threads.
Result<std::vector<Material>> cooling_series(const Material& material, std::span<const double> times,
                                             const DecayChain& chain, unsigned threads = 1);

// [s] For each set, the earliest time from which the material, decaying
// through `chain`, stays clearable up to `horizon`: 0.0 when it is clearable
// now and stays so, none when it is not clearable at the horizon. A set the
// material cannot be assessed against gives its InsufficientData error.
//
// The answer is proven: the material is clearable at every time from the
// returned time to the horizon (every time of [0, horizon] for 0.0). A set
// that would clear it but judges none of its activity (no limit for any
// nuclide with activity), now or at the horizon, gives a NoVerdict error
// instead of a time. The index is bounded over spans of time (MaterialDecay::bound for the amounts,
// IndexPlan::bound for the index), and a span whose bound is under the
// threshold is clearable throughout. The search runs over a grid, 0 and
// the decades from 1 s to the horizon. A set that clears at the horizon and
// now is first walked forward from 0, from each grid time reached to the
// latest one its bound proves (found with bounds alone); then from the
// horizon back to where that walk got, spans of the grid are split where
// their bounds do not prove them, until a time that does not clear is met;
// the crossing before it is found to a relative CLEARANCE_TIME_PRECISION,
// and the time from there on proven the same way. A span still unproven at
// a tenth of that precision counts as not clearable, so an answer may be
// late, by that much for each such span the search starts again from (the
// more where the index stays a hair under the threshold for a while), never
// early. Every set is first assessed at the horizon; the amounts at the
// other times are decayed as the sets need them, once, and shared by the
// sets, which are shared among `threads` threads. Once `stop` (when given)
// is set, the work ends early with an error for the caller to discard.
struct ClearanceTime {
    std::string limit_set;
    Result<std::optional<double>> seconds;
};
Result<std::vector<ClearanceTime>> clearance_times(const Material& material, std::span<const LimitSetPtr> sets,
                                                   const DecayChain& chain, double horizon,
                                                   AssessOptions options, unsigned threads = 1,
                                                   const std::atomic<bool>* stop = nullptr);
// The same for a material already made ready to decay.
Result<std::vector<ClearanceTime>> clearance_times(const MaterialDecay& decay, std::span<const LimitSetPtr> sets,
                                                   double horizon, AssessOptions options,
                                                   unsigned threads = 1, const std::atomic<bool>* stop = nullptr);

}  // namespace velmora
