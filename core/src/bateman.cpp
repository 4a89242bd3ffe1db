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
// the integral of exp(-<s, mu>) over the unit simplex. F lies in [0, 1] and
// obeys the recursion
//
//     F[i..k] = (mu_{k-1} F[i..k-1] - mu_i F[i+1..k]) / (mu_k - mu_i),
//
// which a depth-first walk along each path evaluates in O(k) per nuclide,
// keeping the row F[i..k] for every start i. The subtraction is exact enough
// while one term is well below the other; where they come close (near-equal
// constants, or a time short against every half-life), the entry is computed
// instead from the divided difference itself, by a form with no
// cancellation (below).
#include "velmora/bateman.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_set>
#include <utility>

namespace velmora {

namespace {

// The recursion is used while the smaller term is at most this fraction of
// the larger, so that each level loses less than a fifth of a bit.
constexpr double CANCELLATION_LIMIT = 0.125;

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

class DividedDifference {
public:
    explicit DividedDifference(std::span<const double> sorted) : p_(sorted), memo_(sorted.size() * sorted.size(), -1.0) {}

    // exp(p_0) * E(p_l, ..., p_r).
    double scaled(std::size_t l, std::size_t r) {
        double& slot = memo_[l * p_.size() + r];
        if (slot >= 0.0) return slot;
        const double spread = p_[r] - p_[l];
        double value = 0.0;
        if (l == r) {
            value = std::exp(p_[0] - p_[l]);
        } else if (spread <= 3.0 * static_cast<double>(r - l) + 1.0) {
            value = series(l, r);
        } else {
            value = (scaled(l, r - 1) - scaled(l + 1, r)) / spread;
            if (value < 0.0) value = 0.0;  // both terms underflowed apart
        }
        slot = value;
        return value;
    }

private:
    double series(std::size_t l, std::size_t r) const {
        const std::size_t m = r - l + 1;
        const double top = p_[r];
        std::vector<double> nu(m), c(m);
        double spread = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            nu[j] = top - p_[l + j];
            spread = std::max(spread, nu[j]);
        }
        // c[j] = h_n(nu_0..nu_j) / (n + j)!, for n = 0 first.
        c[0] = 1.0;
        for (std::size_t j = 1; j < m; ++j) c[j] = c[j - 1] / static_cast<double>(j);
        double sum = c[m - 1];
        for (std::size_t n = 1;; ++n) {
            c[0] = nu[0] * c[0] / static_cast<double>(n);
            for (std::size_t j = 1; j < m; ++j) c[j] = (c[j - 1] + nu[j] * c[j]) / static_cast<double>(n + j);
            sum += c[m - 1];
            if (static_cast<double>(n) > spread && c[m - 1] <= sum * 1e-17) break;
            if (n > 100000) break;  // not reached: the terms fall off past n = spread
        }
        return std::exp(p_[0] - top) * sum;
    }

    std::span<const double> p_;
    std::vector<double> memo_;
};

// F for the path mu[0..m-1] (mu in path order), without cancellation.
double block_fraction(std::span<const double> mu) {
    const std::size_t m = mu.size();
    if (m == 1) return std::exp(-mu[0]);
    double log_product = 0.0;
    for (std::size_t l = 0; l + 1 < m; ++l) {
        if (!(mu[l] > 0.0)) return 0.0;  // no time, or a parent that does not decay
        log_product += std::log(mu[l]);
    }
    std::vector<double> sorted(mu.begin(), mu.end());
    std::ranges::sort(sorted);
    DividedDifference dd(sorted);
    const double scaled = dd.scaled(0, m - 1);
    if (!(scaled > 0.0)) return 0.0;
    const double low = sorted[0];
    // The factors as plain products where they stay in range, so that no
    // rounding of a large logarithm enters.
    if (low < 700.0 && log_product < 700.0) {
        double product = 1.0;
        for (std::size_t l = 0; l + 1 < m; ++l) product *= mu[l];
        return product * std::exp(-low) * scaled;
    }
    return std::exp(log_product - low + std::log(scaled));
}

// Fractions below this are kept as zero: an amount under 1e-280 of its
// parent's is no amount at all, and a zero stands for "somewhere below this"
// when later entries are built on it.
constexpr double NEGLIGIBLE = 1e-280;

double kept(double f) noexcept { return f < NEGLIGIBLE ? 0.0 : f; }

// The row F[i..k] for i = 0..k from the row F[i..k-1], i = 0..k-1, of the
// path mu[0..k].
void extend_row(std::span<const double> mu, std::span<const double> previous, std::span<double> row) {
    const std::size_t k = mu.size() - 1;
    row[k] = kept(std::exp(-mu[k]));
    for (std::size_t i = k; i-- > 0;) {
        const double a = mu[k - 1] * previous[i];
        const double b = mu[i] * row[i + 1];
        const double d = mu[k] - mu[i];
        const double f = (a - b) / d;
        // How far a zero that stands for a negligible amount can move the result.
        const double unsure = ((previous[i] == 0.0 ? mu[k - 1] : 0.0) + (row[i + 1] == 0.0 ? mu[i] : 0.0)) *
                              NEGLIGIBLE / std::fabs(d);
        if (d != 0.0 && std::min(a, b) <= CANCELLATION_LIMIT * std::max(a, b) && f >= 0.0) {
            if (unsure <= 1e-16 * f) {
                row[i] = kept(f);
                continue;
            }
            if (f + unsure <= NEGLIGIBLE) {
                row[i] = 0.0;
                continue;
            }
        }
        row[i] = kept(block_fraction(mu.subspan(i)));
    }
}

Error unknown_decay_data(NuclideId id) {
    const std::string name = id.name();
    return Error::unknown_nuclide(
        name, "no decay data for '" + name +
                  "'. It parses as a nuclide but is not in the vendored tables, so it is neither known-stable nor "
                  "known-radioactive. Check the spelling, or supply it through the decay_data argument.");
}

}  // namespace

namespace detail {

double chain_fraction(std::span<const double> mu) {
    if (mu.empty()) return 0.0;
    std::vector<double> previous(1, kept(std::exp(-mu[0]))), row;
    for (std::size_t k = 1; k < mu.size(); ++k) {
        row.assign(k + 1, 0.0);
        extend_row(mu.first(k + 1), previous, row);
        previous.swap(row);
    }
    return previous[0];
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
    // The path being walked: its nuclides, their mu, the product of the
    // branching ratios down to each, and the rows F[i..k] end to end (row k
    // starts at k (k + 1) / 2).
    std::vector<std::uint32_t> node;
    std::vector<std::uint32_t> next_child;
    std::vector<double> mu;
    std::vector<double> yield;
    std::vector<double> rows;
    for (std::size_t s = 0; s < n; ++s) {
        const double amount = amounts[s];
        if (!(amount > 0.0)) continue;
        const double own = std::exp(-lambdas_[s] * seconds);
        out[s] += amount * own;
        if (starts_[s] == starts_[s + 1]) continue;  // nothing grows from it

        const double atoms = amount * to_atoms[s];
        node.assign(1, static_cast<std::uint32_t>(s));
        next_child.assign(1, starts_[s]);
        mu.assign(1, lambdas_[s] * seconds);
        yield.assign(1, 1.0);
        rows.assign(1, kept(own));
        while (!node.empty()) {
            const std::uint32_t at = node.back();
            if (next_child.back() == starts_[at + 1]) {
                // Done with this nuclide: back to its parent.
                const std::size_t k = node.size() - 1;
                node.pop_back();
                next_child.pop_back();
                mu.pop_back();
                yield.pop_back();
                rows.resize(rows.size() - (k + 1));
                continue;
            }
            const Child child = children_[next_child.back()++];
            const std::size_t k = node.size();  // the child's depth
            node.push_back(child.node);
            next_child.push_back(starts_[child.node]);
            mu.push_back(lambdas_[child.node] * seconds);
            yield.push_back(yield.back() * child.ratio);
            const std::size_t previous = rows.size() - k;
            rows.resize(rows.size() + k + 1);
            extend_row(mu, std::span<const double>(rows.data() + previous, k),
                       std::span<double>(rows.data() + previous + k, k + 1));
            out[child.node] += atoms * yield.back() * rows[previous + k] * from_atoms[child.node];
        }
    }
}

}  // namespace velmora
