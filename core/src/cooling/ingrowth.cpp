// Materials decaying with ingrowth: the material after a time, its cooling
// series, and bounds on its amounts over a span of time (the proven
// clearance times, clearance_time.cpp, are built on them).
#include "velmora/ingrowth.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "cooling/interrupted.hpp"
#include "decay/network_cache.hpp"
#include "velmora/fmt.hpp"

namespace velmora {

namespace {

// Builds the error for a nuclide reached through decay that has no atomic mass. create returns it
// only when the material's amounts are masses or mass fractions.
Error unknown_mass(NuclideId id) {
    const std::string name = id.name();
    return Error::unknown_nuclide(
        name, "no atomic mass for '" + name +
                  "', which this material decays into: its amounts are by mass, so every nuclide reached needs "
                  "one. Supply it through the decay_data argument.");
}

}  // namespace

// Accepts only finite values that are zero or more, so NaN and both infinities fail. -0.0 passes
// because it compares equal to 0.0. `what` names the quantity at the start of the message.
Result<void> check_decay_time(double seconds, std::string_view what) {
    if (std::isfinite(seconds) && seconds >= 0.0) return {};
    return fail(Error::invalid(std::string(what) + " must be finite and not negative, got " + fmt::debug(seconds)));
}

// Builds the decay network from the nuclides with an amount. It then builds a layout material over
// the material's nuclides together with the network's nuclides. Last, it records one entry per
// network nuclide: its start amount, its place in the layout, factors that turn amounts into atoms
// and back, and a weight that is passed to the network's bound.
Result<MaterialDecay> MaterialDecay::create(const Material& material, const DecayChain& chain) {
    return reporting_allocation_failure([&]() -> Result<MaterialDecay> {
        // The nuclides with an amount, and all they decay into.
        const auto ids = material.nuclides();
        // Only amounts above zero seed the network. Zero, negative and NaN amounts stay in the
        // layout but pull in no daughters.
        const auto amounts = material.amount_values();
        std::vector<NuclideId> inventory;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (amounts[i] > 0.0) inventory.push_back(ids[i]);
        auto network = detail::decay_network(inventory, material.decay_data(), chain);
        if (!network) return fail(std::move(network.error()));

        // The layout: the material's nuclides and the network's, ascending.
        std::vector<NuclideId> all;
        all.reserve(ids.size() + (*network)->nuclides().size());
        // set_union needs both ranges sorted ascending and writes a name found in both ranges
        // once. Example: ids {A, B} and network {A, C} give {A, B, C}.
        std::ranges::set_union(ids, (*network)->nuclides(), std::back_inserter(all));
        std::vector<double> start(all.size(), 0.0);
        // `all` is a sorted superset of `ids` in the same order, so j only moves forward. Nuclides
        // found only in the network keep a start of 0. Example: ids {A, C} and all {A, B, C} put
        // C's amount at j = 2.
        for (std::size_t i = 0, j = 0; i < ids.size(); ++i) {
            while (all[j] != ids[i]) ++j;
            start[j] = amounts[i];
        }
        // The layout differs from the material only in its nuclide list. Density, volume and name
        // are copied over so that rebuilt materials keep them.
        Material layout(material.kind(), std::move(all), std::move(start), material.decay_data());
        layout.density_ = material.density_;
        layout.volume_ = material.volume_;
        layout.name_ = material.name_;

        // `layout` has been moved from, so everything after this line reads decay.layout_.
        MaterialDecay decay(std::move(*network), std::move(layout));
        const DecayNetwork& net = *decay.network_;
        const std::size_t n = net.nuclides().size();
        decay.amounts_.assign(n, 0.0);
        // A factor of 1.0 means the amounts are already counted in atoms and pass through
        // unchanged; the switch below changes the factors for the other kinds.
        decay.to_atoms_.assign(n, 1.0);
        decay.from_atoms_.assign(n, 1.0);
        decay.into_layout_.resize(n);
        const DecayData& data = *material.decay_data();
        decay.weights_.assign(n, 0.0);
        for (std::size_t p = 0; p < n; ++p) {
            const NuclideId id = net.nuclides()[p];
            // The relative mass of one atom (in the network's scale): what
            // Material::relative_mass sums.
            switch (material.kind()) {
                case AmountKind::AtomCounts:
                case AmountKind::AtomDensities: {
                    const auto mass = data.mass_of(id);
                    // A missing mass leaves NaN here instead of failing, so materials given in
                    // atoms can be created without masses for every daughter.
                    decay.weights_[p] = mass ? *mass / AVOGADRO : std::numeric_limits<double>::quiet_NaN();
                    break;
                }
                case AmountKind::Masses:
                case AmountKind::MassFractions:
                case AmountKind::SpecificActivities:
                    break;  // set with the factors below
            }
            // The dereference holds because the layout was built as a union that contains every
            // network nuclide.
            const std::size_t at = *decay.layout_.position(id);
            decay.into_layout_[p] = static_cast<std::uint32_t>(at);
            // Daughters that are not in the material start at 0, as placed by the loop above.
            decay.amounts_[p] = decay.layout_.amount_values()[at];
            const double lambda = net.decay_constants()[p];
            switch (material.kind()) {
                case AmountKind::AtomCounts:
                case AmountKind::AtomDensities:
                    break;
                case AmountKind::Masses:
                case AmountKind::MassFractions: {
                    const auto mass = data.mass_of(id);
                    if (!mass) return fail(unknown_mass(id));
                    // Example: a mass of 10 for a nuclide of mass 2 gives 5 in atom units, and
                    // multiplying by from_atoms_ gives back 10.
                    decay.to_atoms_[p] = 1.0 / *mass;  // in moles times Avogadro's number: a common factor
                    decay.from_atoms_[p] = *mass;
                    decay.weights_[p] = *mass;
                    break;
                }
                case AmountKind::SpecificActivities:
                    // Activity divided by lambda gives atoms. For example, an activity of 2 with
                    // lambda 0.5 gives 4. A nuclide with lambda 0 gets a factor of 0, so it adds
                    // no atoms.
                    decay.to_atoms_[p] = lambda > 0.0 ? 1.0 / lambda : 0.0;
                    decay.from_atoms_[p] = lambda;
                    decay.weights_[p] = lambda;  // the sum of the amounts, which activities do not divide by
                    break;
            }
        }
        return decay;
    });
}

// Forwards to the span overload with one time. `out` must hold one value for each layout nuclide.
Result<void> MaterialDecay::amounts_at(double seconds, std::span<double> out) const {
    return amounts_at(std::span<const double>(&seconds, 1), out);
}

// `out` must hold times.size() rows of layout width, one row per time in the order given. Every
// time is checked before any decay is computed, so a bad time leaves `out` untouched.
Result<void> MaterialDecay::amounts_at(std::span<const double> times, std::span<double> out, unsigned threads,
                                       const std::atomic<bool>* stop) const {
    return reporting_allocation_failure([&]() -> Result<void> {
        for (const double t : times)
            if (auto ok = check_decay_time(t, "the decay time"); !ok) return ok;
        const std::size_t n = network_->nuclides().size();
        const std::size_t width = layout_.nuclides().size();
        // `decayed` is laid out as one row of n network values per time.
        std::vector<double> decayed(times.size() * n);
        network_->decay(amounts_, to_atoms_, from_atoms_, times, decayed, threads, stop);
        // A raised stop flag gives the interrupted error instead of rows that may be partly
        // filled.
        if (stop != nullptr && stop->load()) return fail(detail::interrupted());
        for (std::size_t t = 0; t < times.size(); ++t) {
            double* row = out.data() + t * width;
            // Starting each row from the layout's own amounts keeps the values of nuclides outside
            // the network. The loop then overwrites every network position.
            std::copy(layout_.amount_values().begin(), layout_.amount_values().end(), row);
            for (std::size_t p = 0; p < n; ++p) row[into_layout_[p]] = decayed[t * n + p];
        }
        return {};
    });
}

// Runs the span overload with one time and takes its only material.
Result<Material> MaterialDecay::at(double seconds) const {
    return reporting_allocation_failure([&]() -> Result<Material> {
        auto one = at(std::span<const double>(&seconds, 1));
        if (!one) return fail(std::move(one.error()));
        return std::move(one->front());
    });
}

// The times are checked inside amounts_at. Each material is a copy of the layout with one row of
// amounts put in its place.
Result<std::vector<Material>> MaterialDecay::at(std::span<const double> times, unsigned threads,
                                                const std::atomic<bool>* stop) const {
    return reporting_allocation_failure([&]() -> Result<std::vector<Material>> {
        const std::size_t width = layout_.nuclides().size();
        std::vector<double> amounts(times.size() * width);
        if (auto ok = amounts_at(times, amounts, threads, stop); !ok) return fail(std::move(ok.error()));
        std::vector<Material> series;
        series.reserve(times.size());
        for (std::size_t t = 0; t < times.size(); ++t) {
            // The flag is read only every 256 materials, with relaxed ordering, to keep the check
            // cheap inside the loop.
            if (stop != nullptr && t % 256 == 0 && stop->load(std::memory_order_relaxed)) return fail(detail::interrupted());
            Material material = layout_;
            if (auto ok = material.replace_amounts(std::span<const double>(amounts.data() + t * width, width), nullptr);
                !ok)
                return fail(std::move(ok.error()));
            series.push_back(std::move(material));
        }
        return series;
    });
}

// Checks the time before the network is built, so a bad time fails without that work. Each call
// builds a new MaterialDecay.
Result<Material> decayed(const Material& material, double seconds, const DecayChain& chain) {
    return reporting_allocation_failure([&]() -> Result<Material> {
        if (auto ok = check_decay_time(seconds, "the decay time"); !ok) return fail(std::move(ok.error()));
        auto decay = MaterialDecay::create(material, chain);
        if (!decay) return fail(std::move(decay.error()));
        return decay->at(seconds);
    });
}

// Checks every time with the "a cooling time" wording before building the network once. All times
// then go through one at() call, with no stop flag.
Result<std::vector<Material>> cooling_series(const Material& material, std::span<const double> times,
                                             const DecayChain& chain, unsigned threads) {
    return reporting_allocation_failure([&]() -> Result<std::vector<Material>> {
        for (const double t : times)
            if (auto ok = check_decay_time(t, "a cooling time"); !ok) return fail(std::move(ok.error()));
        auto decay = MaterialDecay::create(material, chain);
        if (!decay) return fail(std::move(decay.error()));
        return decay->at(times, threads);
    });
}

// ---------------------------------------------------------------------------
// Bounds over spans of time

DecayNetwork::WeightChange MaterialDecay::bound(std::span<const double> row, double span, std::span<double> low,
                                                std::span<double> high) const {
    // Turns a layout row into atoms for the network nuclides and bounds them over `span` through
    // the network. It writes the bounds back in the row's units. Layout entries outside the
    // network are copied unchanged into both `low` and `high`.
    const std::size_t n = network_->nuclides().size();
    // Each thread keeps its own scratch vectors across calls. Resizing to n reallocates only when
    // n grows.
    thread_local std::vector<double> atoms, atoms_low, atoms_high;
    atoms.resize(n);
    atoms_low.resize(n);
    atoms_high.resize(n);
    for (std::size_t p = 0; p < n; ++p) atoms[p] = row[into_layout_[p]] * to_atoms_[p];
    const DecayNetwork::WeightChange change = network_->bound(atoms, span, atoms_low, atoms_high, weights_);
    std::copy(row.begin(), row.end(), low.begin());
    std::copy(row.begin(), row.end(), high.begin());
    for (std::size_t p = 0; p < n; ++p) {
        // The row value copied above stays as both its low and high bound.
        if (to_atoms_[p] == 0.0) continue;  // a stable nuclide's Bq/g: it stays as it is
        low[into_layout_[p]] = atoms_low[p] * from_atoms_[p];
        high[into_layout_[p]] = atoms_high[p] * from_atoms_[p];
    }
    return change;
}

// Puts `row` into `material` unchanged, with no unit conversion.
Result<void> MaterialDecay::refill(Material& material, std::span<const double> row) const {
    return material.replace_amounts(row, nullptr);
}

}  // namespace velmora
