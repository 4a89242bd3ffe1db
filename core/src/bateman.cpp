// Decay with ingrowth: the reachable part of the chain, and the exact
// solution of the Bateman equations on it, path by path.
//
// For a path of nuclides 0..k with decay constants l_0..l_k, the fraction of
// the atoms of nuclide 0 that sit on nuclide k after a time t (every
// branching ratio one) is
//
//     F[0..k] = mu_0 mu_1 ... mu_{k-1} E(mu_0, ..., mu_k),    mu_i = l_i t,
//
// where E is the divided difference of exp(-x) over the mu, taken positive:
// the integral of exp(-<s, mu>) over the unit simplex. F lies in [0, 1].
//
// E is symmetric in its points, so it is built over them sorted: a range of
// points spread wide against its length splits by the recursion
// E(p_l..p_r) = (E(p_l..p_{r-1}) - E(p_{l+1}..p_r)) / (p_r - p_l), which is
// then well conditioned; a range of close points (near-equal constants, or a
// time short against their half-lives) is summed as a power series whose
// terms are all positive. Nothing cancels, so F is exact to rounding however
// close the constants, however long the path and whatever the time.
//
// A depth-first walk from each nuclide with an amount visits every path; the
// ranges of the points sorted are kept from one step of the walk to the
// next, so that a step computes only the ranges holding its new point.
#include "velmora/bateman.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_set>
#include <utility>

namespace velmora {

namespace {

// ---------------------------------------------------------------------------
// The divided difference without cancellation
//
// Over sorted points p_0 <= ... <= p_{m-1}, E is built on contiguous ranges.
// A range spread wide against its length is split by the usual recursion,
// which is then well conditioned (the two terms differ by a factor of ten or
// more). A range whose points are close is summed as a power series with
// every term positive: shifting to the largest point q,
//
//     E(p) = exp(-q) * sum_n h_n(q - p) / (n + m - 1)!,
//
// h_n the complete homogeneous symmetric polynomials of the non-negative
// q - p_j, built up point by point. Every value carries the factor
// exp(p_0), so that nothing underflows on the way.

// exp(-x), without the slow path of the library's exp for results that
// underflow to zero anyway.
double falloff(double x) noexcept { return x > 746.0 ? 0.0 : std::exp(-x); }

// 1 / k, from a table for the small k the series use most.
double reciprocal(std::size_t k) noexcept {
    static const auto table = [] {
        std::array<double, 512> t{};
        for (std::size_t i = 1; i < t.size(); ++i) t[i] = 1.0 / static_cast<double>(i);
        return t;
    }();
    return k < table.size() ? table[k] : 1.0 / static_cast<double>(k);
}

// The widest spread, over the number of points less one, at which a range
// is summed as a series rather than split.
constexpr double SERIES_SPREAD = 3.0;

// Buffers the divided differences reuse from call to call on one thread.
struct DifferenceScratch {
    std::vector<double> memo;
    std::vector<double> nu;
    std::vector<double> c;
    std::vector<double> sums;
};

class DividedDifference {
public:
    // `decays` holds exp(-p) of each point, or is empty; `memo` holds the
    // ranges known (-1 for one not yet), row by row.
    DividedDifference(std::span<const double> sorted, std::span<const double> decays, std::span<double> memo,
                      DifferenceScratch& scratch)
        : p_(sorted), decays_(decays), memo_(memo), s_(scratch) {}

    // exp(p_0) * E(p_l, ..., p_r).
    double scaled(std::size_t l, std::size_t r) {
        const double stored = memo_[l * p_.size() + r];
        if (stored >= 0.0) return stored;
        double value = 0.0;
        if (l == r) {
            value = !decays_.empty() && decays_[0] > 1e-300 ? decays_[l] / decays_[0] : falloff(p_[l] - p_[0]);
        } else if (clustered(l, r)) {
            series(l, r);  // and every clustered range below it that ends at r
            return memo_[l * p_.size() + r];
        } else {
            value = (scaled(l, r - 1) - scaled(l + 1, r)) / (p_[r] - p_[l]);
            if (value < 0.0) value = 0.0;  // both terms underflowed apart
        }
        memo_[l * p_.size() + r] = value;
        return value;
    }

private:
    bool clustered(std::size_t l, std::size_t r) const {
        return p_[r] - p_[l] <= SERIES_SPREAD * static_cast<double>(r - l) + 1.0;
    }

    // Sums the series of the ranges (q..r) for q = r, r - 1, ... down to the
    // lowest q at which (q..r) is still clustered (at least down to l), adding
    // one point at a time: one pass gives them all.
    void series(std::size_t l, std::size_t r) {
        std::size_t low = l;
        while (low > 0 && clustered(low - 1, r)) --low;
        const std::size_t m = r - low + 1;
        const double top = p_[r];
        std::vector<double>& nu = s_.nu;
        std::vector<double>& c = s_.c;
        std::vector<double>& sum = s_.sums;
        nu.resize(m);
        c.resize(m);
        sum.resize(m);
        // Point j of the pass is p_{r - j}.
        for (std::size_t j = 0; j < m; ++j) nu[j] = top - p_[r - j];
        const double spread = nu[m - 1];
        // c[j] = h_n(nu_0..nu_j) / (n + j)!, for n = 0 first.
        c[0] = 1.0;
        for (std::size_t j = 1; j < m; ++j) c[j] = c[j - 1] * reciprocal(j);
        for (std::size_t j = 0; j < m; ++j) sum[j] = c[j];
        for (std::size_t n = 1;; ++n) {
            c[0] = nu[0] * c[0] * reciprocal(n);
            sum[0] += c[0];
            bool small = true;
            for (std::size_t j = 1; j < m; ++j) {
                c[j] = (c[j - 1] + nu[j] * c[j]) * reciprocal(n + j);
                sum[j] += c[j];
                small = small && c[j] <= sum[j] * 1e-17;
            }
            if (static_cast<double>(n) > spread && small && c[0] <= sum[0] * 1e-17) break;
            if (n > 100000) break;  // not reached: the terms fall off past n = spread
        }
        const double scale = falloff(top - p_[0]);
        for (std::size_t j = 0; j < m; ++j) memo_[(r - j) * p_.size() + r] = scale * sum[j];
    }

    std::span<const double> p_;
    std::span<const double> decays_;
    std::span<double> memo_;
    DifferenceScratch& s_;
};

// F for a path without cancellation, from its points sorted (with exp(-p)
// of each, or nothing), the ranges of them already known (`memo`), and the
// product of the mu of all but its last nuclide (as a number, and as a
// logarithm).
double sorted_fraction(std::span<const double> sorted, std::span<const double> decays, std::span<double> memo,
                       double product, double log_product) {
    const std::size_t m = sorted.size();
    if (m == 1) return falloff(sorted[0]);
    if (!(product > 0.0)) return 0.0;  // no time, or a parent that does not decay
    thread_local DifferenceScratch scratch;
    DividedDifference dd(sorted, decays, memo, scratch);
    const double scaled = dd.scaled(0, m - 1);
    if (!(scaled > 0.0)) return 0.0;
    const double low = sorted[0];
    // The factors as plain products where they stay in range, so that no
    // rounding of a large logarithm enters.
    if (low < 700.0 && std::isfinite(product) && log_product < 700.0) return product * std::exp(-low) * scaled;
    return std::exp(log_product - low + std::log(scaled));
}

// Fractions below this are kept as zero: an amount under 1e-280 of its
// parent's is no amount at all.
constexpr double NEGLIGIBLE = 1e-280;

double kept(double f) noexcept { return f < NEGLIGIBLE ? 0.0 : f; }

// Walks the paths of one start: F[0..k] for each path from the recursion
// while every row it needs comes out exactly, and from the divided
// difference itself below the first that does not.
class PathWalk {
public:
    void start(double mu) {
        mu_.assign(1, mu);
        sorted_.assign(1, mu);
        decays_.assign(1, falloff(mu));
        product_.assign(1, 1.0);
        log_product_.assign(1, 0.0);
        tables_.assign(1, 1.0);  // exp(p_0) E(p_0)
        starts_.assign(1, 0);
        has_table_.assign(1, 1);
    }
    // The fraction on the new end of the path after adding mu.
    double push(double mu) {
        const double parent = mu_.back();
        mu_.push_back(mu);
        product_.push_back(product_.back() * parent);
        log_product_.push_back(log_product_.back() + (parent > 0.0 ? std::log(parent) : -HUGE_VAL));
        const double old_low = sorted_[0];
        const std::size_t q = static_cast<std::size_t>(std::ranges::upper_bound(sorted_, mu) - sorted_.begin());
        sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(q), mu);
        decays_.insert(decays_.begin() + static_cast<std::ptrdiff_t>(q), falloff(mu));

        const std::size_t m = sorted_.size();
        const std::size_t to = tables_.size();
        starts_.push_back(to);
        if (sorted_[m - 1] - sorted_[0] <= SERIES_SPREAD * static_cast<double>(m - 1) + 1.0) {
            // One cluster: a single series, and no table (size 0).
            has_table_.push_back(0);
            thread_local std::vector<double> memo;
            memo.assign(m * m, -1.0);
            return kept(sorted_fraction(sorted_, decays_, memo, product_.back(), log_product_.back()));
        }
        // The ranges without the new point keep their values: the parent's,
        // shifted past it, and rescaled when it is the new lowest.
        tables_.resize(to + m * m, -1.0);
        has_table_.push_back(1);
        const std::size_t pm = m - 1;  // the parent's size
        if (has_table_[has_table_.size() - 2] != 0) {
            const std::size_t from = starts_[starts_.size() - 2];
            const double scale = q == 0 ? falloff(old_low - mu) : 1.0;
            for (std::size_t l = 0; l < m; ++l) {
                for (std::size_t r = l; r < m; ++r) {
                    double value = -1.0;
                    if (r < q) {
                        value = tables_[from + l * pm + r];
                    } else if (l > q) {
                        value = tables_[from + (l - 1) * pm + (r - 1)];
                    }
                    tables_[to + l * m + r] = value >= 0.0 ? value * scale : -1.0;
                }
            }
        }
        return kept(sorted_fraction(sorted_, decays_, std::span<double>(tables_.data() + to, m * m), product_.back(),
                                    log_product_.back()));
    }
    void pop() {
        const auto at = std::ranges::lower_bound(sorted_, mu_.back()) - sorted_.begin();
        sorted_.erase(sorted_.begin() + at);
        decays_.erase(decays_.begin() + at);
        mu_.pop_back();
        product_.pop_back();
        log_product_.pop_back();
        tables_.resize(starts_.back());
        starts_.pop_back();
        has_table_.pop_back();
    }

private:
    std::vector<double> mu_;
    std::vector<double> sorted_;  // the mu, ascending
    std::vector<double> decays_;  // exp(-mu) beside them
    std::vector<double> product_;      // of the mu before each position
    std::vector<double> log_product_;  // their logarithm
    // For each depth, exp(p_0) E over every range of the sorted points known
    // so far (-1 for one not yet needed), row by row.
    std::vector<double> tables_;
    std::vector<std::size_t> starts_;
    std::vector<char> has_table_;  // a depth whose points form one cluster has none
};

Error unknown_decay_data(NuclideId id) { return not_in_tables("decay data", id.name()); }

}  // namespace

namespace detail {

double chain_fraction(std::span<const double> mu) {
    if (mu.empty()) return 0.0;
    PathWalk walk;
    walk.start(mu[0]);
    double f = kept(std::exp(-mu[0]));
    for (std::size_t k = 1; k < mu.size(); ++k) f = walk.push(mu[k]);
    return f;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The network

Result<DecayNetwork> DecayNetwork::create(std::span<const NuclideId> inventory, const DecayData& data,
                                          const DecayChain& chain) {
    return reporting_allocation_failure([&]() -> Result<DecayNetwork> {
        DecayNetwork network;
        // What decides each nuclide's decay: the decay data's half-life (a
        // stable nuclide decays to nothing, whatever the chain says), the
        // chain's for a nuclide the decay data does not know.
        struct Found {
            NuclideId id;
            double lambda = 0.0;
            std::optional<std::size_t> branches;  // its position in the chain, when followed
        };
        const auto facts_of = [&](NuclideId id, bool daughter) -> Result<Found> {
            const DecayFacts facts = data.facts(id);
            const auto at = chain.find(id);
            if (!facts.known) {
                if (!at && !daughter) return fail(unknown_decay_data(id));
                network.unknown_.push_back(id);
                if (!at) return Found{id, 0.0, std::nullopt};  // the chain lists no decay: stable
                return Found{id, LN2 / chain.half_life(*at), at};
            }
            if (!facts.half_life) {
                if (at) network.disagreements_.push_back({id, std::nullopt, chain.half_life(*at)});
                return Found{id, 0.0, std::nullopt};
            }
            if (!at || chain.half_life(*at) != *facts.half_life)
                network.disagreements_.push_back(
                    {id, facts.half_life, at ? std::optional<double>(chain.half_life(*at)) : std::nullopt});
            return Found{id, LN2 / *facts.half_life, at};
        };

        // Every nuclide reachable, breadth first.
        std::vector<Found> found;
        std::unordered_set<std::uint32_t> seen;
        const auto visit = [&](NuclideId id, bool daughter) -> Result<void> {
            if (!seen.insert(id.value()).second) return {};
            auto facts = facts_of(id, daughter);
            if (!facts) return fail(std::move(facts.error()));
            found.push_back(*facts);
            return {};
        };
        for (const NuclideId id : inventory)
            if (auto ok = visit(id, false); !ok) return fail(std::move(ok.error()));
        for (std::size_t next = 0; next < found.size(); ++next) {
            if (!found[next].branches) continue;
            for (const DecayChain::Branch& b : chain.branches(*found[next].branches))
                if (auto ok = visit(b.target, true); !ok) return fail(std::move(ok.error()));
        }

        for (const Found& f : found)
            if (!std::isfinite(f.lambda))
                return fail(Error::invalid(too_short_half_life(f.id.name(), data.facts(f.id).half_life.value_or(0.0))));
        std::ranges::sort(found, {}, &Found::id);
        const std::size_t n = found.size();
        network.ids_.reserve(n);
        network.lambdas_.reserve(n);
        for (const Found& f : found) {
            network.ids_.push_back(f.id);
            network.lambdas_.push_back(f.lambda);
        }
        network.index_ = IdIndex(network.ids_);
        network.starts_.assign(1, 0);
        for (const Found& f : found) {
            if (f.branches) {
                for (const DecayChain::Branch& b : chain.branches(*f.branches))
                    network.children_.push_back({static_cast<std::uint32_t>(*network.position(b.target)), b.ratio});
            }
            network.starts_.push_back(static_cast<std::uint32_t>(network.children_.size()));
        }
        std::ranges::sort(network.unknown_);
        std::ranges::sort(network.disagreements_, {}, &Disagreement::nuclide);
        return network;
    });
}

// ---------------------------------------------------------------------------
// Decaying

void DecayNetwork::decay(std::span<const double> amounts, std::span<const double> to_atoms,
                         std::span<const double> from_atoms, double seconds, std::span<double> out) const {
    const std::size_t n = ids_.size();
    std::fill(out.begin(), out.end(), 0.0);
    if (seconds == 0.0) {
        std::copy(amounts.begin(), amounts.end(), out.begin());
        return;
    }
    // The path being walked: its nuclides, the product of the branching
    // ratios down to each, and the fractions along it.
    std::vector<std::uint32_t> node;
    std::vector<std::uint32_t> next_child;
    std::vector<double> yield;
    PathWalk walk;
    for (std::size_t s = 0; s < n; ++s) {
        const double amount = amounts[s];
        if (!(amount > 0.0)) continue;
        const double own = falloff(lambdas_[s] * seconds);
        out[s] += amount * own;
        if (starts_[s] == starts_[s + 1]) continue;  // nothing grows from it

        const double atoms = amount * to_atoms[s];
        node.assign(1, static_cast<std::uint32_t>(s));
        next_child.assign(1, starts_[s]);
        yield.assign(1, 1.0);
        walk.start(lambdas_[s] * seconds);
        while (!node.empty()) {
            const std::uint32_t at = node.back();
            if (next_child.back() == starts_[at + 1]) {
                // Done with this nuclide: back to its parent.
                node.pop_back();
                next_child.pop_back();
                yield.pop_back();
                if (!node.empty()) walk.pop();
                continue;
            }
            const Child child = children_[next_child.back()++];
            node.push_back(child.node);
            next_child.push_back(starts_[child.node]);
            yield.push_back(yield.back() * child.ratio);
            const double fraction = walk.push(lambdas_[child.node] * seconds);
            out[child.node] += atoms * yield.back() * fraction * from_atoms[child.node];
        }
    }
}

}  // namespace velmora
