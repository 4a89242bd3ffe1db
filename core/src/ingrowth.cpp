// Materials decaying with ingrowth: the material after a time, its cooling
// series, and the time from which it clears.
#include "velmora/ingrowth.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "velmora/fmt.hpp"
#include "velmora/index.hpp"
#include "workers.hpp"

namespace velmora {

namespace {

// Models how a material changes as it decays, including the nuclides it decays into, and uses that
// model to find when the material clears against limit sets. MaterialDecay::create widens the
// material's nuclide list with every nuclide the DecayNetwork reaches. For each network position
// it stores factors that convert the material's amount kind to and from atom-like units, plus
// where that nuclide sits in the widened layout. amounts_at decays the stored amounts through the
// network and writes one layout-ordered row per time, and at turns those rows into Materials.
// clearance_times scores every set on a logarithmic time grid in one batch, then brackets and
// refines each set's clearance time on worker threads.
Error unknown_mass(NuclideId id) {
    const std::string name = id.name();
    return Error::unknown_nuclide(
        name, "no atomic mass for '" + name +
                  "', which this material decays into: its amounts are by mass, so every nuclide reached needs "
                  "one. Supply it through the decay_data argument.");
}

}  // namespace

// NaN and infinities fail the isfinite test; negative zero passes because -0.0 >= 0.0 holds.
Result<void> check_decay_time(double seconds, std::string_view what) {
    if (std::isfinite(seconds) && seconds >= 0.0) return {};
    return fail(Error::invalid(std::string(what) + " must be finite and not negative, got " + fmt::debug(seconds)));
}

Result<MaterialDecay> MaterialDecay::create(const Material& material, const DecayChain& chain) {
    return reporting_allocation_failure([&]() -> Result<MaterialDecay> {
        // The nuclides with an amount, and all they decay into.
        const auto ids = material.nuclides();
        const auto amounts = material.amount_values();
        std::vector<NuclideId> inventory;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (amounts[i] > 0.0) inventory.push_back(ids[i]);
        auto network = DecayNetwork::create(inventory, *material.decay_data(), chain);
        if (!network) return fail(std::move(network.error()));

        // The layout: the material's nuclides and the network's, ascending.
        std::vector<NuclideId> all;
        all.reserve(ids.size() + network->nuclides().size());
        std::ranges::set_union(ids, network->nuclides(), std::back_inserter(all));
        std::vector<double> start(all.size(), 0.0);
        // j never goes back, which works because ids is an ordered subsequence of all; nuclides
        // that appear only in the network keep a starting amount of zero.
        for (std::size_t i = 0, j = 0; i < ids.size(); ++i) {
            while (all[j] != ids[i]) ++j;
            start[j] = amounts[i];
        }
        // The copy keeps the material's kind, decay data, density, volume and name, so materials
        // built from the layout describe the same object.
        Material layout(material.kind(), std::move(all), std::move(start), material.decay_data());
        layout.density_ = material.density_;
        layout.volume_ = material.volume_;
        layout.name_ = material.name_;

        // From here on, net refers to the network owned by decay, since the local network has been
        // moved into it.
        MaterialDecay decay(std::move(*network), std::move(layout));
        const DecayNetwork& net = decay.network_;
        const std::size_t n = net.nuclides().size();
        decay.amounts_.assign(n, 0.0);
        decay.to_atoms_.assign(n, 1.0);
        decay.from_atoms_.assign(n, 1.0);
        decay.into_layout_.resize(n);
        const DecayData& data = *material.decay_data();
        for (std::size_t p = 0; p < n; ++p) {
            const NuclideId id = net.nuclides()[p];
            // The dereference has no check because the union guarantees that every network nuclide
            // has a position in the layout.
            const std::size_t at = *decay.layout_.position(id);
            decay.into_layout_[p] = static_cast<std::uint32_t>(at);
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
                    // For example, a nuclide of mass 2 with amount 10 enters the network as 5 and
                    // is multiplied by 2 on the way out.
                    decay.to_atoms_[p] = 1.0 / *mass;  // in moles times Avogadro's number: a common factor
                    decay.from_atoms_[p] = *mass;
                    break;
                }
                case AmountKind::SpecificActivities:
                    // Activity divided by the decay constant gives atoms. A stable nuclide, with a
                    // decay constant of zero, gets a factor of 0 instead of a division by zero.
                    decay.to_atoms_[p] = lambda > 0.0 ? 1.0 / lambda : 0.0;
                    decay.from_atoms_[p] = lambda;
                    break;
            }
        }
        return decay;
    });
}

Result<void> MaterialDecay::amounts_at(double seconds, std::span<double> out) const {
    return amounts_at(std::span<const double>(&seconds, 1), out);
}

// out receives one row of layout width per time, so it must hold at least times.size() times that
// many values.
Result<void> MaterialDecay::amounts_at(std::span<const double> times, std::span<double> out, unsigned threads) const {
    return reporting_allocation_failure([&]() -> Result<void> {
        // Every time is checked before any decay work starts, and the first bad one is the error
        // returned.
        for (const double t : times)
            if (auto ok = check_decay_time(t, "the decay time"); !ok) return ok;
        const std::size_t n = network_.nuclides().size();
        const std::size_t width = layout_.nuclides().size();
        // decayed is laid out time-major, with entry t * n + p holding network position p at time
        // t.
        std::vector<double> decayed(times.size() * n);
        network_.decay(amounts_, to_atoms_, from_atoms_, times, decayed, threads);
        for (std::size_t t = 0; t < times.size(); ++t) {
            double* row = out.data() + t * width;
            // Each row starts from the undecayed layout amounts, and then every network position
            // is overwritten through into_layout_. Only layout nuclides outside the network keep
            // their starting values.
            std::copy(layout_.amount_values().begin(), layout_.amount_values().end(), row);
            for (std::size_t p = 0; p < n; ++p) row[into_layout_[p]] = decayed[t * n + p];
        }
        return {};
    });
}

Result<Material> MaterialDecay::at(double seconds) const {
    return reporting_allocation_failure([&]() -> Result<Material> {
        auto one = at(std::span<const double>(&seconds, 1));
        if (!one) return fail(std::move(one.error()));
        return std::move(one->front());
    });
}

Result<std::vector<Material>> MaterialDecay::at(std::span<const double> times, unsigned threads) const {
    return reporting_allocation_failure([&]() -> Result<std::vector<Material>> {
        const std::size_t width = layout_.nuclides().size();
        std::vector<double> amounts(times.size() * width);
        if (auto ok = amounts_at(times, amounts, threads); !ok) return fail(std::move(ok.error()));
        std::vector<Material> series;
        series.reserve(times.size());
        for (std::size_t t = 0; t < times.size(); ++t) {
            // Copying the layout carries over its kind, density, volume and name; only the amounts
            // are replaced.
            Material material = layout_;
            if (auto ok = material.replace_amounts(std::span<const double>(amounts.data() + t * width, width), nullptr);
                !ok)
                return fail(std::move(ok.error()));
            series.push_back(std::move(material));
        }
        return series;
    });
}

Result<Material> decayed(const Material& material, double seconds, const DecayChain& chain) {
    return reporting_allocation_failure([&]() -> Result<Material> {
        // The time is checked before the network is built, so a bad time fails without that cost.
        if (auto ok = check_decay_time(seconds, "the decay time"); !ok) return fail(std::move(ok.error()));
        auto decay = MaterialDecay::create(material, chain);
        if (!decay) return fail(std::move(decay.error()));
        return decay->at(seconds);
    });
}

Result<std::vector<Material>> cooling_series(const Material& material, std::span<const double> times,
                                             const DecayChain& chain, unsigned threads) {
    return reporting_allocation_failure([&]() -> Result<std::vector<Material>> {
        // All cooling times are validated before the MaterialDecay is built.
        for (const double t : times)
            if (auto ok = check_decay_time(t, "a cooling time"); !ok) return fail(std::move(ok.error()));
        auto decay = MaterialDecay::create(material, chain);
        if (!decay) return fail(std::move(decay.error()));
        return decay->at(times, threads);
    });
}

// ---------------------------------------------------------------------------
// Clearance times

namespace {

// The indices of the decayed material against sets, at any time.
class IndexOverTime {
public:
    // decay_ is held by reference, so the MaterialDecay must outlive this object. rows_ and out_
    // are reused by each call, and the span that at returns stays valid only until the next call.
    IndexOverTime(const MaterialDecay& decay, BatchAssessment batch, unsigned threads)
        : decay_(decay), batch_(std::move(batch)), threads_(threads) {}

    // The indices of every set at each of `times`, a row of sets for each
    // (NaN where a set cannot assess the material).
    Result<std::span<const double>> at(std::span<const double> times) {
        rows_.resize(times.size() * decay_.layout().nuclides().size());
        if (auto ok = decay_.amounts_at(times, rows_, threads_); !ok) return fail(std::move(ok.error()));
        out_.resize(times.size() * batch_.set_count());
        // Nothing ever sets the stop flag, so each batch runs through every time.
        const std::atomic<bool> stop{false};
        // out_ comes back time-major, with one row of set_count indices per time.
        if (auto ok = batch_.run(times.size(), rows_, {}, out_, {}, threads_, stop); !ok)
            return fail(std::move(ok.error()));
        return std::span<const double>(out_);
    }
    Result<std::span<const double>> at(double seconds) { return at(std::span<const double>(&seconds, 1)); }

private:
    const MaterialDecay& decay_;
    BatchAssessment batch_;
    unsigned threads_;
    std::vector<double> rows_;
    std::vector<double> out_;
};

// The times of the grid: 0, then 20 to a decade from 1 s, then the horizon.
std::vector<double> time_grid(double horizon) {
    // For example, a horizon of 10 gives 0, then the 20 points 10^(k/20) for k from 0 to 19, then
    // 10. A horizon of 1 or less gives only 0 and the horizon.
    std::vector<double> grid{0.0};
    for (int k = 0;; ++k) {
        const double t = std::pow(10.0, static_cast<double>(k) / 20.0);
        if (t >= horizon) break;
        grid.push_back(t);
    }
    grid.push_back(horizon);
    return grid;
}

// The earliest time in (low, high] from which the index stays under the
// threshold up to `high`, given that it is not under it at `low` and is at
// `high`: found in log time by regula falsi (Illinois), then checked.
Result<double> refine(IndexOverTime& index, double threshold, double low, double high) {
    // Index 0 is read because refine is only given an IndexOverTime built over a single set.
    const auto clears_at = [&](double t) -> Result<double> {
        auto value = index.at(t);
        if (!value) return fail(std::move(value.error()));
        return (*value)[0] - threshold;  // below zero: clearable
    };
    // From 0, find a positive time the material does not clear at.
    if (low == 0.0) {
        double t = high;
        for (int k = 0; k < 64; ++k) {
            t *= 0.5;
            auto g = clears_at(t);
            if (!g) return fail(std::move(g.error()));
            if (*g >= 0.0) {
                low = t;
                break;
            }
            high = t;
        }
        if (low == 0.0) return high;
    }
    auto g_low = clears_at(low);
    auto g_high = clears_at(high);
    if (!g_low) return fail(std::move(g_low.error()));
    if (!g_high) return fail(std::move(g_high.error()));
    double x_low = std::log(low), x_high = std::log(high), f_low = *g_low, f_high = *g_high;
    // The loop stops once high divided by low is within 1 + CLEARANCE_TIME_PRECISION.
    const double tolerance = std::log1p(CLEARANCE_TIME_PRECISION);
    int side = 0;
    for (int step = 0; x_high - x_low > tolerance && step < 200; ++step) {
        // The secant root of the line through (x_low, f_low) and (x_high, f_high). The bracket
        // keeps f_low >= 0 and f_high < 0.
        double x = (x_low * f_high - x_high * f_low) / (f_high - f_low);
        // Bisect every third step, and wherever the secant leaves the bracket.
        const double margin = 0.01 * (x_high - x_low);
        // The margin is 1% of the bracket width, so a secant step that lands too near either end
        // is replaced by the midpoint.
        if (step % 3 == 2 || !(x > x_low + margin && x < x_high - margin)) x = 0.5 * (x_low + x_high);
        auto g = clears_at(std::exp(x));
        if (!g) return fail(std::move(g.error()));
        if (*g >= 0.0) {
            x_low = x;
            f_low = *g;
            // This is the Illinois adjustment. When the same end moves twice running, the value at
            // the other end is halved, which pulls the next secant step toward it and stops one
            // end from staying put.
            if (side == -1) f_high *= 0.5;
            side = -1;
        } else {
            x_high = x;
            f_high = *g;
            if (side == 1) f_low *= 0.5;
            side = 1;
        }
    }
    // The clearing end is returned. If it never moved, high itself is returned, which avoids
    // rounding from exp(log(high)).
    return std::exp(x_high) == high ? high : std::exp(x_high);
}

// The clearance time of one set, from its indices on the grid.
Result<ClearanceTime> time_for(const MaterialDecay& decay, const LimitSetPtr& set_ptr, std::span<const double> grid,
                               std::span<const double> indices, BatchAssessment::Options options, unsigned threads) {
    const LimitSet& set = *set_ptr;
    // An empty seconds value means the set does not clear within the horizon.
    ClearanceTime out{set.name(), std::optional<double>()};
    // A NaN at time 0 marks the set as one the batch cannot assess. The single assessment is rerun
    // to get its own error, and if that assessment succeeds instead, an internal error is
    // reported.
    if (std::isnan(indices[0])) {
        // Not assessable: the error the single assessment gives.
        auto error = clearance_index(decay.layout(), set, options.metal, options.apply_default_limit,
                                     options.exclude_daughters);
        out.seconds = error ? Result<std::optional<double>>(
                                  fail(Error::internal("an assessment that cannot be batched succeeded alone")))
                            : Result<std::optional<double>>(fail(std::move(error.error())));
        return out;
    }
    auto plan = IndexPlan::create(set, decay.layout(), options.metal, options.apply_default_limit,
                                  options.exclude_daughters);
    if (!plan) return fail(std::move(plan.error()));
    const double threshold = set.threshold();
    // A plan that is out of scope counts as clear at every time.
    const auto clear = [&](double index) { return plan->out_of_scope() || index < threshold; };
    // The last grid time it does not clear at.
    std::optional<std::size_t> last_not;
    for (std::size_t g = 0; g < grid.size(); ++g)
        if (!clear(indices[g])) last_not = g;
    // If the set clears at every grid time, its clearance time is 0.
    if (!last_not) {
        out.seconds = std::optional<double>(0.0);
        return out;
    }
    // If the set still fails to clear at the horizon, seconds stays empty.
    if (*last_not + 1 == grid.size()) return out;  // not within the horizon

    // A one-set batch keeps each refinement step to this set's index alone.
    auto one = BatchAssessment::create(decay.layout(), {set_ptr}, options);
    if (!one) return fail(std::move(one.error()));
    IndexOverTime index(decay, std::move(*one), threads);
    const double next = grid[*last_not + 1];
    Result<double> found = refine(index, threshold, grid[*last_not], next);
    // Check the stretch up to the next grid time, and look again from any
    // time it fails to clear at.
    for (int round = 0; found && round < 4; ++round) {
        std::array<double, 8> sweep{};
        for (std::size_t k = 0; k < sweep.size(); ++k)
            sweep[k] = *found * std::pow(next / *found, static_cast<double>(k + 1) / 8.0);
        auto swept = index.at(sweep);
        if (!swept) return fail(std::move(swept.error()));
        std::optional<double> failed;
        for (std::size_t k = 0; k < sweep.size() && !failed; ++k)
            if (!clear((*swept)[k])) failed = sweep[k];
        if (!failed) break;
        // The failing sweep time does not clear and next does, so the pair is a valid bracket for
        // refine.
        found = refine(index, threshold, *failed, next);
    }
    if (!found) return fail(std::move(found.error()));
    out.seconds = std::optional<double>(*found);
    return out;
}

}  // namespace

Result<std::vector<ClearanceTime>> clearance_times(const Material& material, std::span<const LimitSetPtr> sets,
                                                   const DecayChain& chain, double horizon,
                                                   BatchAssessment::Options options, unsigned threads) {
    return reporting_allocation_failure([&]() -> Result<std::vector<ClearanceTime>> {
        if (!(std::isfinite(horizon) && horizon > 0.0))
            return fail(Error::invalid("the horizon must be positive and finite, got " + fmt::debug(horizon)));
        // The horizon is checked before the decay model is built; the overload called next checks
        // it again.
        auto decay = MaterialDecay::create(material, chain);
        if (!decay) return fail(std::move(decay.error()));
        return clearance_times(*decay, sets, horizon, options, threads);
    });
}

Result<std::vector<ClearanceTime>> clearance_times(const MaterialDecay& decay, std::span<const LimitSetPtr> sets,
                                                   double horizon, BatchAssessment::Options options,
                                                   unsigned threads) {
    return reporting_allocation_failure([&]() -> Result<std::vector<ClearanceTime>> {
        if (!(std::isfinite(horizon) && horizon > 0.0))
            return fail(Error::invalid("the horizon must be positive and finite, got " + fmt::debug(horizon)));
        // threads is raised to at least 1 here, so the division below can never be by zero.
        threads = std::max(threads, 1u);

        // Every set on the grid at once.
        auto all = BatchAssessment::create(decay.layout(), std::vector<LimitSetPtr>(sets.begin(), sets.end()),
                                           options);
        if (!all) return fail(std::move(all.error()));
        IndexOverTime every(decay, std::move(*all), threads);
        const std::vector<double> grid = time_grid(horizon);
        std::vector<std::vector<double>> indices(sets.size(), std::vector<double>(grid.size()));
        auto values = every.at(grid);
        if (!values) return fail(std::move(values.error()));
        for (std::size_t g = 0; g < grid.size(); ++g)
            for (std::size_t s = 0; s < sets.size(); ++s) indices[s][g] = (*values)[g * sets.size() + s];

        // Then each set on its own, the sets shared among the threads.
        std::vector<std::optional<Result<ClearanceTime>>> found(sets.size());
        // For example, 8 threads and 3 sets give 3 workers, and each worker passes 2 threads on to
        // its own refinement.
        const std::size_t workers = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(sets.size(), 1));
        const unsigned inner = std::max(1u, threads / static_cast<unsigned>(workers));
        // The atomic counter hands out each set index exactly once across the workers.
        std::atomic<std::size_t> next{0};
        const auto work = [&]() noexcept {
            for (;;) {
                const std::size_t s = next.fetch_add(1);
                if (s >= sets.size()) return;
                try {
                    found[s] = time_for(decay, sets[s], grid, indices[s], options, inner);
                } catch (...) {  // an allocation failed
                    found[s] = Result<ClearanceTime>(fail(Error::out_of_memory()));
                }
            }
        };
        detail::run_on_threads(workers, work);

        std::vector<ClearanceTime> times;
        times.reserve(sets.size());
        // Every slot is filled by the time the workers finish. Results are read in set order, and
        // the first failed set's error is returned in place of the whole list.
        for (auto& one : found) {
            if (!*one) return fail(std::move(one->error()));
            times.push_back(std::move(**one));
        }
        return times;
    });
}

}  // namespace velmora
