// The proven clearance times: for each set, the earliest time from which a
// material decaying with ingrowth stays clearable up to a horizon, found by
// bounding the index over spans of time and splitting the spans that the
// bounds do not prove.
#include "velmora/ingrowth.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "cooling/interrupted.hpp"
#include "support/workers.hpp"
#include "velmora/fmt.hpp"
#include "velmora/index.hpp"

namespace velmora {

namespace {

// The indices of the decayed material against sets, at any time.
class IndexOverTime {
public:
    IndexOverTime(const MaterialDecay& decay, BatchAssessment batch, unsigned threads)
        : decay_(decay), batch_(std::move(batch)), threads_(threads) {}

    // The indices of every set at each of `times`, a row of sets for each
    // (NaN where a set cannot assess the material), and the amounts, a row
    // of the layout's nuclides for each.
    Result<std::span<const double>> at(std::span<const double> times, const std::atomic<bool>& stop) {
        rows_.resize(times.size() * decay_.layout().nuclides().size());
        if (auto ok = decay_.amounts_at(times, rows_, threads_, &stop); !ok) return fail(std::move(ok.error()));
        out_.resize(times.size() * batch_.set_count());
        if (auto ok = batch_.run(times.size(), rows_, {}, out_, {}, threads_, stop); !ok)
            return fail(std::move(ok.error()));
        return std::span<const double>(out_);
    }
    std::span<const double> rows() const noexcept { return rows_; }

private:
    const MaterialDecay& decay_;
    BatchAssessment batch_;
    unsigned threads_;
    std::vector<double> rows_;
    std::vector<double> out_;
};

// The times the search starts from: 0, then each decade from 1 s, then the
// horizon. Spans are split where their bounds do not prove them.
std::vector<double> time_grid(double horizon) {
    std::vector<double> grid{0.0};
    for (int k = 0;; ++k) {
        const double t = std::pow(10.0, static_cast<double>(k));
        if (t >= horizon) break;
        grid.push_back(t);
    }
    grid.push_back(horizon);
    return grid;
}

// The amounts at times, decayed once and shared by the sets: the search
// splits the same spans at the same times for every set. Thread-safe; a row
// is never changed once kept, and at most MOST rows are kept.
class Rows {
public:
    using Row = std::shared_ptr<const std::vector<double>>;
    static constexpr std::size_t MOST = 1024;

    Rows(const MaterialDecay& decay, const std::atomic<bool>& stop) : decay_(decay), stop_(stop) {}

    void keep(double seconds, std::vector<double> row) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (rows_.size() < MOST) rows_.emplace(seconds, std::make_shared<const std::vector<double>>(std::move(row)));
    }

    Result<Row> at(double seconds) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (const auto found = rows_.find(seconds); found != rows_.end()) return found->second;
        }
        if (stop_.load(std::memory_order_relaxed)) return fail(detail::interrupted());
        std::vector<double> row(decay_.layout().nuclides().size());
        if (auto ok = decay_.amounts_at(seconds, row); !ok) return fail(std::move(ok.error()));
        auto shared = std::make_shared<const std::vector<double>>(std::move(row));
        const std::lock_guard<std::mutex> hold(lock_);
        if (rows_.size() < MOST) rows_.emplace(seconds, shared);  // the same values whoever decayed them
        return Row(shared);
    }

private:
    const MaterialDecay& decay_;
    const std::atomic<bool>& stop_;
    std::mutex lock_;
    std::map<double, Row> rows_;
};

// The relative allowance for rounding in a bound: the decayed amounts are
// exact to a few units of 1e-15, and the index sums a few thousand terms.
constexpr double BOUND_ROUNDING = 1e-9;
// A span narrower than this share of its end is not split further: it is
// taken as not clearable when its bound does not prove it.
constexpr double NARROWEST_SPAN = 0.1 * CLEARANCE_TIME_PRECISION;
// [s] The same from 0.
constexpr double NARROWEST_FIRST_SPAN = 1e-9;

// One set's index, and bounds on it over spans of time, for the decaying material.
class SetOverTime {
public:
    SetOverTime(const MaterialDecay& decay, Rows& rows, const IndexPlan& plan, double factor)
        : decay_(decay), rows_(rows), plan_(plan), factor_(factor), material_(decay.layout()),
          width_(decay.layout().nuclides().size()), low_(width_), high_(width_), activity_(width_),
          activity_low_(width_), activity_high_(width_) {}

    double threshold() const { return plan_.set().threshold(); }
    Result<Rows::Row> row_at(double seconds) { return rows_.at(seconds); }

    // The index of the amounts `row`.
    Result<double> index(std::span<const double> row) {
        if (auto ok = decay_.refill(material_, row); !ok) return fail(std::move(ok.error()));
        if (auto ok = material_.activities_into(plan_.set().units(), activity_); !ok)
            return fail(std::move(ok.error()));
        return plan_.index(activity_, factor_, scratch_);
    }

    // An upper bound on the index over the `span` seconds after a time at
    // which the amounts are `row`.
    Result<double> bound(std::span<const double> row, double span) {
        const DecayNetwork::WeightChange change = decay_.bound(row, span, low_, high_);
        double mass = 0.0, mass_low = 0.0, mass_high = 0.0;
        if (auto ok = decay_.refill(material_, row); !ok) return fail(std::move(ok.error()));
        mass = relative_mass();
        if (auto ok = activities(low_, activity_low_, mass_low); !ok) return fail(std::move(ok.error()));
        if (auto ok = activities(high_, activity_high_, mass_high); !ok) return fail(std::move(ok.error()));
        // Every unit divides by the material's mass, or does not depend on
        // it (by amounts of specific activity, or where the mass is not
        // known, which no unit that needs it gets past). The activities of
        // the lowest and highest amounts were divided by those amounts' own
        // masses; over the span the mass lies between its value at the start
        // less the most it can lose and plus the most it can gain.
        if (decay_.layout().kind() != AmountKind::SpecificActivities && mass > 0.0) {
            const double lightest = mass - change.loss;
            const double heaviest = mass + change.gain;
            if (!(lightest > 0.0 && heaviest < std::numeric_limits<double>::infinity()))
                return std::numeric_limits<double>::infinity();  // not bounded: not proven
            const double up = mass_high / lightest, down = mass_low / heaviest;
            for (double& a : activity_high_) a *= up;
            for (double& a : activity_low_) a *= down;
        }
        return plan_.bound(activity_low_, activity_high_, factor_) * (1.0 + BOUND_ROUNDING);
    }

private:
    double relative_mass() const {
        const auto relative = material_.relative_mass();
        return relative ? *relative : 0.0;
    }
    Result<void> activities(std::span<const double> row, std::span<double> out, double& mass) {
        if (auto ok = decay_.refill(material_, row); !ok) return ok;
        if (auto ok = material_.activities_into(plan_.set().units(), out); !ok) return ok;
        mass = relative_mass();
        return {};
    }

    const MaterialDecay& decay_;
    Rows& rows_;
    const IndexPlan& plan_;
    double factor_;
    Material material_;
    std::size_t width_;
    std::vector<double> low_, high_, activity_, activity_low_, activity_high_;
    IndexScratch scratch_;
};

// The point that splits a span: the middle in log time, or near 0.
double split_point(double low, double high) { return low > 0.0 ? std::sqrt(low * high) : high / 16.0; }

bool too_narrow(double low, double high) {
    return low > 0.0 ? high - low <= NARROWEST_SPAN * high : high <= NARROWEST_FIRST_SPAN;
}

// Proves the set clearable over [low, high], the amounts at `low` being
// `row`, or finds the latest time in it from which it cannot be proven: a
// time it does not clear at, or the end of a span too narrow to split that
// its bound does not prove. Every time after the one returned, up to
// `high`, is proven clearable.
//
// A span is split where a bound rising in a straight line from the index
// at `low` to the span's bound would be halfway from that index to the
// threshold: close to `low` where the index there is close to the threshold
// (just after a crossing), so that the piece at `low` is proven at once and
// the rest starts further from the threshold; in the middle (in log time)
// where the index at `low` leaves room.
Result<std::optional<double>> latest_unproven(SetOverTime& set, std::span<const double> row, double low,
                                              double high) {
    const double threshold = set.threshold();
    auto bound = set.bound(row, high - low);
    if (!bound) return fail(std::move(bound.error()));
    if (*bound < threshold) return std::optional<double>();
    if (too_narrow(low, high)) return std::optional<double>(high);
    auto at_low = set.index(row);
    if (!at_low) return fail(std::move(at_low.error()));
    double middle = split_point(low, high);
    if (*at_low < threshold && *bound > *at_low) {
        const double share = std::clamp(0.5 * (threshold - *at_low) / (*bound - *at_low), 1.0 / 32.0, 0.5);
        const double near = low + (high - low) * share;
        if (near > low && near < middle) middle = near;
    }
    auto at_middle = set.row_at(middle);
    if (!at_middle) return fail(std::move(at_middle.error()));
    auto later = latest_unproven(set, **at_middle, middle, high);
    if (!later || *later) return later;
    auto index = set.index(**at_middle);
    if (!index) return fail(std::move(index.error()));
    if (!(*index < threshold)) return std::optional<double>(middle);
    return latest_unproven(set, row, low, middle);
}

// The crossing of the index between `low` (not clear) and `high`, from
// `excess_at` (the logarithm of the index over the threshold at a time): by
// regula falsi (Illinois) on the logarithm of the index against the time, in
// which a decaying index is nearly straight, bisecting every third step. The
// bracket it ends with: the last time found not to clear, and the first
// found to clear (or `high`).
template <class Excess>
Result<std::pair<double, double>> find_crossing(const Excess& excess_at, double low, double high) {
    auto f_low = excess_at(low);
    auto f_high = excess_at(high);
    if (!f_low) return fail(std::move(f_low.error()));
    if (!f_high) return fail(std::move(f_high.error()));
    double x_low = low, x_high = high, g_low = *f_low, g_high = *f_high;
    int side = 0;
    double last_width = x_high - x_low;
    for (int step = 0; x_high - x_low > 0.5 * CLEARANCE_TIME_PRECISION * x_high && step < 200; ++step) {
        const double width = x_high - x_low;
        const double tolerance = 0.5 * CLEARANCE_TIME_PRECISION * x_high;
        double x = (x_low * g_high - x_high * g_low) / (g_high - g_low);
        // A secant step next to an end goes a little further, so that
        // the root is bracketed closely from the other side. Bisect
        // where the bracket has not halved in three steps, where the
        // secant fails, and where low is clear (not proven there,
        // rather than unclear).
        const double reach = std::max(0.5 * tolerance, 0.01 * width);
        if (x > x_low && x < x_low + reach) x = std::min(x_low + 2.0 * (x - x_low) + 0.25 * tolerance, x_high - reach);
        if (x < x_high && x > x_high - reach) x = std::max(x_high - 2.0 * (x_high - x) - 0.25 * tolerance, x_low + reach);
        if (step % 3 == 2) {
            if (width > 0.5 * last_width) x = std::nan("");
            last_width = width;
        }
        if (!(g_low >= 0.0 && g_high < 0.0) || !(x > x_low && x < x_high))
            x = x_low > 0.0 ? std::sqrt(x_low * x_high) : 0.5 * x_high;
        auto g = excess_at(x);
        if (!g) return fail(std::move(g.error()));
        if (*g >= 0.0) {
            x_low = x;
            g_low = *g;
            if (side == -1) g_high *= 0.5;
            side = -1;
        } else {
            x_high = x;
            g_high = *g;
            if (side == 1) g_low *= 0.5;
            side = 1;
        }
    }
    return std::pair{x_low, x_high};
}

// The clearance time, given a time `low` from which the set cannot be proven
// clearable and a time `high` > low from which it is proven clearable up to
// the horizon. The index's crossing is found (find_crossing); the time a
// precision after the last time found not to clear is then proven up to
// `high`, or the search goes on from where the proof fails.
Result<double> narrow(SetOverTime& set, double low, double high) {
    const double threshold = set.threshold();
    // The logarithm of the index over the threshold: below zero, clearable.
    const auto excess_at = [&](double t) -> Result<double> {
        auto row = set.row_at(t);
        if (!row) return fail(std::move(row.error()));
        auto index = set.index(**row);
        if (!index) return fail(std::move(index.error()));
        return *index > 0.0 ? std::log(*index / threshold) : -std::numeric_limits<double>::infinity();
    };
    for (;;) {
        if (high - low <= CLEARANCE_TIME_PRECISION * high || too_narrow(low, high)) return high;
        // From 0, first a positive time that does not clear.
        if (low == 0.0) {
            const double t = split_point(low, high);
            auto at = excess_at(t);
            if (!at) return fail(std::move(at.error()));
            if (*at >= 0.0) {
                low = t;
            } else {
                auto row = set.row_at(t);
                if (!row) return fail(std::move(row.error()));
                auto later = latest_unproven(set, **row, t, high);
                if (!later) return fail(std::move(later.error()));
                if (*later) {
                    low = **later;
                } else {
                    high = t;
                }
            }
            continue;
        }
        // The crossing of the index between low and high.
        auto crossing = find_crossing(excess_at, low, high);
        if (!crossing) return fail(std::move(crossing.error()));
        const auto [x_low, x_high] = *crossing;
        low = std::max(low, x_low);
        // The earliest time the precision allows, so that the index there
        // is as far below the threshold as it may be.
        const double closest = low * (1.0 + 0.9 * CLEARANCE_TIME_PRECISION);
        const double from = std::min(high, x_high <= closest ? closest : x_high);
        if (from >= high) continue;
        auto row = set.row_at(from);
        if (!row) return fail(std::move(row.error()));
        auto index = set.index(**row);
        if (!index) return fail(std::move(index.error()));
        if (!(*index < threshold)) {
            low = from;
            continue;
        }
        auto later = latest_unproven(set, **row, from, high);
        if (!later) return fail(std::move(later.error()));
        if (!*later) return from;
        low = **later;  // an excursion after the crossing: search again from it
    }
}

// How many times a walk forward from 0 decays the material before it stops.
constexpr int FORWARD_STEPS = 6;

// The latest grid time after grid[from] up to which the bound from the
// amounts `row` there proves the set clearable (the horizon first, then by
// bisection over the grid), found with bounds alone; nothing when not even
// the next grid time is proven.
Result<std::optional<std::size_t>> farthest_grid_time(SetOverTime& set, std::span<const double> row,
                                                      std::span<const double> grid, std::size_t from) {
    const auto proves = [&](std::size_t to) -> Result<bool> {
        auto bound = set.bound(row, grid[to] - grid[from]);
        if (!bound) return fail(std::move(bound.error()));
        return *bound < set.threshold();
    };
    std::size_t good = from, bad = grid.size() - 1;
    auto whole = proves(bad);
    if (!whole) return fail(std::move(whole.error()));
    if (*whole) return std::optional<std::size_t>(bad);
    while (bad - good > 1) {
        const std::size_t middle = good + (bad - good) / 2;
        auto ok = proves(middle);
        if (!ok) return fail(std::move(ok.error()));
        (*ok ? good : bad) = middle;
    }
    if (good == from) return std::optional<std::size_t>();
    return std::optional<std::size_t>(good);
}

// The latest grid time up to which the set is proven clearable from 0 by a
// walk forward over the grid: from each grid time reached, to the latest
// one its bound proves (found with bounds alone), where the material is
// decayed next. It stops at the horizon, at a grid time from which not even
// the next is proven, or after FORWARD_STEPS decays; 0 where the set does
// not clear at 0. A material that clears throughout is proven so with few
// decays, and none to the short times, the slowest to decay to; each decay
// of the walk is to a grid time, which the search from the horizon back
// reads as well.
Result<double> proven_from_start(SetOverTime& set, std::span<const double> grid) {
    auto row = set.row_at(0.0);
    if (!row) return fail(std::move(row.error()));
    auto index = set.index(**row);
    if (!index) return fail(std::move(index.error()));
    if (!(*index < set.threshold())) return 0.0;
    std::size_t at = 0;
    for (int step = 0;; ++step) {
        auto to = farthest_grid_time(set, **row, grid, at);
        if (!to) return fail(std::move(to.error()));
        if (!*to) break;
        at = **to;
        if (at + 1 == grid.size() || step == FORWARD_STEPS) break;
        row = set.row_at(grid[at]);
        if (!row) return fail(std::move(row.error()));
    }
    return grid[at];
}

// The NoVerdict error of a set that judges none of the activity of
// `material`, the material `when` ("now", "at the horizon"); nothing when it
// judges some, or the error of the assessment.
std::optional<Error> no_verdict(const Material& material, const LimitSet& set, const AssessOptions& options,
                                std::string_view when) {
    auto result = clearance_index(material, set, options);
    if (!result) return std::move(result.error());
    if (result->has_verdict()) return std::nullopt;
    return Error::no_verdict(set.name() + " has no limit for any nuclide with activity in the material " +
                             std::string(when) + ", so it gives no verdict and no time from which the material "
                             "clears can be given.");
}

// The clearance time of one set, from its index at the horizon; the
// material at the horizon is there to see whether the set judges it.
Result<ClearanceTime> time_for(const MaterialDecay& decay, const Material& at_end, Rows& rows,
                               const LimitSetPtr& set_ptr, std::span<const double> grid, double at_horizon,
                               AssessOptions options, const std::atomic<bool>& stop) {
    const LimitSet& set = *set_ptr;
    ClearanceTime out{set.name(), std::optional<double>()};
    if (std::isnan(at_horizon)) {
        // Not assessable: the error the single assessment gives.
        auto error = clearance_index(decay.layout(), set, options);
        out.seconds = error ? Result<std::optional<double>>(
                                  fail(Error::internal("an assessment that cannot be batched succeeded alone")))
                            : Result<std::optional<double>>(fail(std::move(error.error())));
        return out;
    }
    auto plan = IndexPlan::create(set, decay.layout(), options);
    if (!plan) return fail(std::move(plan.error()));
    if (plan->out_of_scope()) {  // whatever the amounts
        out.seconds = std::optional<double>(0.0);
        return out;
    }
    plan->compact();
    auto factor = plan->prepare(decay.layout());
    if (!factor) return fail(std::move(factor.error()));
    SetOverTime over(decay, rows, *plan, *factor);
    const double threshold = set.threshold();
    const auto found = [&](Result<double> seconds) -> Result<ClearanceTime> {
        if (!seconds) return fail(std::move(seconds.error()));
        out.seconds = std::optional<double>(*seconds);
        return out;
    };

    // From the horizon back, span by span of the grid.
    if (!(at_horizon < threshold)) return out;  // not within the horizon
    // A time from which the material clears is given only where the set
    // judges some of its activity, now and at the horizon: an index of 0 of
    // a set with no limit for any of it clears nothing.
    for (const auto& [material, when] : {std::pair<const Material*, std::string_view>{&decay.layout(), "now"},
                                         std::pair<const Material*, std::string_view>{&at_end, "at the horizon"}}) {
        if (auto error = no_verdict(*material, set, options, when)) {
            out.seconds = fail(std::move(*error));
            return out;
        }
    }
    // First from 0 forward, which proves most materials that clear
    // throughout with few decays; then from the horizon back to the grid
    // time up to which that walk proved the set clearable.
    auto proven = proven_from_start(over, grid);
    if (!proven) return fail(std::move(proven.error()));
    for (std::size_t g = grid.size() - 1; g-- > 0;) {
        if (stop.load(std::memory_order_relaxed)) return fail(detail::interrupted());
        if (grid[g + 1] <= *proven) break;
        auto row = rows.at(grid[g]);
        if (!row) return fail(std::move(row.error()));
        auto index = over.index(**row);
        if (!index) return fail(std::move(index.error()));
        if (!(*index < threshold)) return found(narrow(over, grid[g], grid[g + 1]));
        auto unproven = latest_unproven(over, **row, grid[g], grid[g + 1]);
        if (!unproven) return fail(std::move(unproven.error()));
        if (*unproven) return found(narrow(over, **unproven, grid[g + 1]));
    }
    out.seconds = std::optional<double>(0.0);
    return out;
}

}  // namespace

Result<std::vector<ClearanceTime>> clearance_times(const Material& material, std::span<const LimitSetPtr> sets,
                                                   const DecayChain& chain, double horizon,
                                                   AssessOptions options, unsigned threads,
                                                   const std::atomic<bool>* stop) {
    return reporting_allocation_failure([&]() -> Result<std::vector<ClearanceTime>> {
        if (!positive_finite(horizon))
            return fail(Error::invalid("the horizon must be positive and finite, got " + fmt::debug(horizon)));
        auto decay = MaterialDecay::create(material, chain);
        if (!decay) return fail(std::move(decay.error()));
        return clearance_times(*decay, sets, horizon, options, threads, stop);
    });
}

Result<std::vector<ClearanceTime>> clearance_times(const MaterialDecay& decay, std::span<const LimitSetPtr> sets,
                                                   double horizon, AssessOptions options,
                                                   unsigned threads, const std::atomic<bool>* stop) {
    return reporting_allocation_failure([&]() -> Result<std::vector<ClearanceTime>> {
        if (!positive_finite(horizon))
            return fail(Error::invalid("the horizon must be positive and finite, got " + fmt::debug(horizon)));
        threads = std::max(threads, 1u);
        const std::atomic<bool> never{false};
        const std::atomic<bool>& stopped = stop != nullptr ? *stop : never;

        // Every set at the horizon at once: most sets that do not clear
        // there need nothing more. The other times are decayed as the sets
        // need them.
        auto all = BatchAssessment::create(decay.layout(), std::vector<LimitSetPtr>(sets.begin(), sets.end()),
                                           options);
        if (!all) return fail(std::move(all.error()));
        IndexOverTime every(decay, std::move(*all), threads);
        const std::vector<double> grid = time_grid(horizon);
        auto values = every.at(std::span<const double>(&horizon, 1), stopped);
        if (!values) return fail(std::move(values.error()));
        if (stopped.load()) return fail(detail::interrupted());
        const std::vector<double> at_horizon(values->begin(), values->end());
        Rows rows(decay, stopped);
        rows.keep(horizon, std::vector<double>(every.rows().begin(), every.rows().end()));
        // The material at the horizon, from the amounts just decayed.
        Material at_end = decay.layout();
        if (auto ok = decay.refill(at_end, every.rows()); !ok) return fail(std::move(ok.error()));

        // Then each set on its own, the sets shared among the threads.
        std::vector<std::optional<Result<ClearanceTime>>> found(sets.size());
        const std::size_t workers = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(sets.size(), 1));
        std::atomic<std::size_t> next{0};
        const auto work = [&]() noexcept {
            for (;;) {
                const std::size_t s = next.fetch_add(1);
                if (s >= sets.size()) return;
                try {
                    found[s] = time_for(decay, at_end, rows, sets[s], grid, at_horizon[s], options, stopped);
                } catch (...) {  // an allocation failed
                    found[s] = Result<ClearanceTime>(fail(Error::out_of_memory()));
                }
            }
        };
        detail::run_on_threads(workers, work);
        if (stopped.load()) return fail(detail::interrupted());

        std::vector<ClearanceTime> times;
        times.reserve(sets.size());
        for (auto& one : found) {
            if (!*one) return fail(std::move(one->error()));
            times.push_back(std::move(**one));
        }
        return times;
    });
}

}  // namespace velmora
