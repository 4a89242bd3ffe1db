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
// Written out, E is Bateman's sum of exponentials, which is cheaper and
// exact wherever its terms do not cancel; the walk takes it there, checks
// that it may, and turns to the divided difference elsewhere.
//
// A depth-first walk from each nuclide with an amount visits every path, at
// several times at once; the ranges of the points sorted are kept from one
// step of the walk to the next, so that a step computes only the ranges
// holding its new point.
//
// Most of that work does not depend on the time: summed over every path to
// a nuclide, Bateman's sum is one sum of exponentials per nuclide reached
// (path_terms.hpp), computed once per start and kept. Each time takes the
// sums where their sizes show them exact to rounding. Where they cancel (a
// long-lived start feeding a chain of short- and long-lived members), the
// least cancelling of them is taken again in double-double arithmetic
// (support/double_double.hpp), with coefficients kept to 106 bits and a
// bound on its error, and taken where the bound shows it exact to
// rounding; only the paths to the nuclides where even that fails are
// walked.
#include "velmora/bateman.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "decay/path_terms.hpp"
#include "support/double_double.hpp"
#include "support/workers.hpp"

namespace velmora {

namespace {

using detail::DD_UNIT2;
using detail::DoubleDouble;
using detail::EXP_ERROR;
using detail::EXP_RANGE;
using detail::to_double;
using detail::two_product;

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
// Its logarithm, a little below.
constexpr double LOG_NEGLIGIBLE = -645.0;

double kept(double f) noexcept { return f < NEGLIGIBLE ? 0.0 : f; }

// What the walk needs of a nuclide at one time.
struct Point {
    double mu;      // its decay constant times the time
    double mu_low;  // what mu's rounding left out: mu + mu_low is that product exactly
    double decay;   // exp(-mu)
    double fall;    // exp(-mu), or 0 where it leaves the normal range
    double rise;    // 1 - exp(-mu)
    double log_mu;  // log(mu)
    double gone;    // 1 where fall is 0, else 0
    double slow;    // 1 where mu < 1, else 0
};

// The mu beyond which exp(-mu) is left out of Bateman's sum (it would lose
// precision as it leaves the normal range), and exp(-it), rounded up.
constexpr double FAST_FALLOFF = 700.0;
constexpr double FAST_DROPPED = 9.86e-305;
// The widest ratio of the sizes of the terms of Bateman's sum to the sum at
// which it is taken, and the smallest sum.
constexpr double FAST_CONDITION = 4.0;
constexpr double FAST_SMALLEST = 1e-250;

Point point_of(double lambda, double seconds, double log_lambda, double log_seconds) {
    const double mu = lambda * seconds;
    const double decay = falloff(mu);
    const double fall = mu < FAST_FALLOFF ? decay : 0.0;
    return {mu, std::fma(lambda, seconds, -mu), decay, fall, -std::expm1(-mu), log_lambda + log_seconds,
            fall == 0.0 ? 1.0 : 0.0, mu < 1.0 ? 1.0 : 0.0};
}

// Walks the paths of one start at several times at once, giving F[0..k] for
// each path and time.
//
// First from Bateman's own sum, where it comes out exact:
//
//     F = sum_i C_i exp(-mu_i) = sum_i C_i (exp(-mu_i) - 1),
//     C_i = l_0 ... l_{k-1} / prod_{j != i} (l_j - l_i),
//
// (the C_i sum to zero, so the constant may go). The C_i do not depend on
// the time, and each follows from the parent's with one factor; each term
// is known to a few roundings per nuclide of the path, so a sum is as good
// as the ratio of the sum of its terms' sizes to it. The first form suits
// long times (the terms of the nuclides long gone vanish), the second short
// ones (no term holds the one that has not decayed). Where neither ratio is
// within FAST_CONDITION (the terms cancel: near-equal constants, or several
// of them short against the time) or a C_i is out of range, the divided
// difference takes over, unless F is bound to be negligible.
class PathWalk {
public:
    // `points[t * nodes + node]`: each nuclide of the network at each time.
    PathWalk(std::span<const Point> points, std::size_t nodes, std::size_t times)
        : points_(points), nodes_count_(nodes), times_(times), timed_(times), sums_(5 * times) {}

    void start(std::uint32_t node, double lambda) {
        nodes_.assign(1, node);
        lambdas_.assign(1, lambda);
        coefficients_.assign(1, 1.0);
        coefficient_starts_.assign(1, 0);
        sorted_lambdas_.assign(1, lambda);
        sorted_nodes_.assign(1, node);
        inserted_at_.assign(1, 0);
        for (Timed& t : timed_) {
            t.tables.assign(1, 1.0);  // exp(p_0) E(p_0)
            t.starts.assign(1, 0);
            t.has_table.assign(1, 1);
        }
    }

    // Adds a nuclide to the path; `fractions[t]` is F on it at time t.
    void push(std::uint32_t node, double lambda, std::span<double> fractions) {
        const std::size_t k = nodes_.size();
        nodes_.push_back(node);
        lambdas_.push_back(lambda);
        const std::size_t q =
            static_cast<std::size_t>(std::ranges::upper_bound(sorted_lambdas_, lambda) - sorted_lambdas_.begin());
        sorted_lambdas_.insert(sorted_lambdas_.begin() + static_cast<std::ptrdiff_t>(q), lambda);
        sorted_nodes_.insert(sorted_nodes_.begin() + static_cast<std::ptrdiff_t>(q), node);
        inserted_at_.push_back(q);

        // The C_i, and both sums at every time.
        const std::size_t from = coefficient_starts_.back();
        coefficient_starts_.push_back(coefficients_.size());
        const double step = lambdas_[k - 1];
        double* falls = sums_.data();
        double* falls_size = falls + times_;
        double* dropped = falls_size + times_;
        double* rises = dropped + times_;
        double* rises_size = rises + times_;
        std::fill(sums_.begin(), sums_.end(), 0.0);
        double last = 1.0;
        for (std::size_t i = 0; i <= k; ++i) {
            double c = last;
            if (i < k) {
                const double inverse = 1.0 / (lambda - lambdas_[i]);
                c = coefficients_[from + i] * (step * inverse);
                last *= -(lambdas_[i] * inverse);
            }
            coefficients_.push_back(c);
            const Point* at = points_.data() + nodes_[i];
            for (std::size_t t = 0; t < times_; ++t, at += nodes_count_) {
                const double fall = c * at->fall;
                falls[t] += fall;
                falls_size[t] += std::fabs(fall);
                dropped[t] += at->fall == 0.0 ? std::fabs(c) : 0.0;
                const double rise = c * at->rise;
                rises[t] += rise;
                rises_size[t] += std::fabs(rise);
            }
        }

        for (std::size_t t = 0; t < times_; ++t) {
            Timed& timed = timed_[t];
            timed.starts.push_back(timed.tables.size());
            timed.has_table.push_back(0);
            // A term left out of the first form is under FAST_DROPPED of its C_i.
            if (std::isfinite(falls_size[t]) && falls[t] > FAST_SMALLEST && falls_size[t] <= FAST_CONDITION * falls[t] &&
                dropped[t] * FAST_DROPPED <= falls[t] * 1e-17) {
                fractions[t] = kept(falls[t]);
                continue;
            }
            const double rise = -rises[t];
            if (std::isfinite(rises_size[t]) && rise > FAST_SMALLEST && rises_size[t] <= FAST_CONDITION * rise) {
                fractions[t] = kept(rise);
                continue;
            }
            fractions[t] = divided(t, q);
        }
    }

    void pop() {
        const std::size_t q = inserted_at_.back();
        sorted_lambdas_.erase(sorted_lambdas_.begin() + static_cast<std::ptrdiff_t>(q));
        sorted_nodes_.erase(sorted_nodes_.begin() + static_cast<std::ptrdiff_t>(q));
        inserted_at_.pop_back();
        nodes_.pop_back();
        lambdas_.pop_back();
        coefficients_.resize(coefficient_starts_.back());
        coefficient_starts_.pop_back();
        for (Timed& t : timed_) {
            t.tables.resize(t.starts.back());
            t.starts.pop_back();
            t.has_table.pop_back();
        }
    }

private:
    // Bateman's sum once more where several nuclides of the path are slow
    // against the time (mu < 1): F grows as t^s from zero, s one less than
    // their number, and the terms of lower order cancel in the sums above.
    // As the C_i sum to zero against every power of mu below the path's
    // length, those orders may go from each term:
    //
    //     F = sum_i C_i R_s(mu_i),    R_s(x) = exp(-x) - sum_{p<s} (-x)^p / p!,
    //
    // R_s summed from its power series where x <= s and from its definition
    // elsewhere, so that neither cancels much. The sizes that enter a term
    // bound its error, and the sum is taken where they add up to no more
    // than FAST_CONDITION times it.
    std::optional<double> shifted_sum(std::size_t t) const {
        const Point* at = points_.data() + t * nodes_count_;
        const std::size_t k = nodes_.size() - 1;
        std::size_t slow = 0;
        for (const std::uint32_t node : nodes_) slow += at[node].mu < 1.0 ? 1 : 0;
        if (slow < 3) return std::nullopt;  // the two sums above are this one for s = 0 and 1
        const std::size_t order = std::min(slow - 1, k);
        const double* c = coefficients_.data() + coefficient_starts_.back();
        double sum = 0.0;
        double size = 0.0;
        for (std::size_t i = 0; i <= k; ++i) {
            const double mu = at[nodes_[i]].mu;
            double value = 0.0;
            double magnitude = 0.0;
            if (mu <= static_cast<double>(order)) {
                // sum_{p>=s} (-mu)^p / p!: falling terms of alternating sign.
                double term = 1.0;
                for (std::size_t p = 1; p <= order; ++p) term *= -mu * reciprocal(p);
                for (std::size_t p = order + 1;; ++p) {
                    value += term;
                    magnitude += std::fabs(term);
                    term *= -mu * reciprocal(p);
                    if (std::fabs(term) <= 1e-17 * std::fabs(value) || term == 0.0) break;
                    if (p > order + 200) return std::nullopt;  // not reached: the terms fall off
                }
            } else {
                // exp(-mu) less terms of rising size.
                double term = 1.0;
                double polynomial = 0.0;
                for (std::size_t p = 0; p < order; ++p) {
                    polynomial += term;
                    magnitude += std::fabs(term);
                    term *= -mu * reciprocal(p + 1);
                }
                value = at[nodes_[i]].decay - polynomial;
                magnitude += at[nodes_[i]].decay;
            }
            sum += c[i] * value;
            size += std::fabs(c[i]) * magnitude;
        }
        if (std::isfinite(size) && sum > FAST_SMALLEST && size <= FAST_CONDITION * sum) return sum;
        return std::nullopt;
    }

    // F at time t where Bateman's first two sums cancel: nothing when it is
    // bound to be negligible, a series when the points are close, the third
    // sum where it is exact, and otherwise the divided difference, the new
    // point at sorted position q, with the ranges known at the parent's
    // depth kept.
    double divided(std::size_t t, std::size_t q) {
        const Point* at = points_.data() + t * nodes_count_;
        const std::size_t m = nodes_.size();
        // The product of the mu before the end, as a number and a logarithm.
        double product = 1.0;
        double log_product = 0.0;
        for (std::size_t i = 0; i + 1 < m; ++i) {
            product *= at[nodes_[i]].mu;
            log_product += at[nodes_[i]].log_mu;
        }
        // F is at most that product times exp(-p_0).
        if (log_product - at[sorted_nodes_[0]].mu < LOG_NEGLIGIBLE) return 0.0;
        sorted_.resize(m);
        decays_.resize(m);
        for (std::size_t j = 0; j < m; ++j) {
            sorted_[j] = at[sorted_nodes_[j]].mu;
            decays_[j] = at[sorted_nodes_[j]].decay;
        }
        if (sorted_[m - 1] - sorted_[0] <= SERIES_SPREAD * static_cast<double>(m - 1) + 1.0) {
            // One cluster: a single series, and no table.
            memo_.assign(m * m, -1.0);
            return kept(sorted_fraction(sorted_, decays_, memo_, product, log_product));
        }
        if (const auto f = shifted_sum(t)) return kept(*f);
        // The ranges without the new point keep their values: the parent's,
        // shifted past it, and rescaled when it is the new lowest.
        Timed& timed = timed_[t];
        const std::size_t to = timed.tables.size();
        timed.tables.resize(to + m * m, -1.0);
        timed.has_table.back() = 1;
        const std::size_t pm = m - 1;  // the parent's size
        if (timed.has_table[timed.has_table.size() - 2] != 0) {
            const double* from = timed.tables.data() + timed.starts[timed.starts.size() - 2];
            double* into = timed.tables.data() + to;
            // Rows below the new point: their ranges up to it.
            for (std::size_t l = 0; l < q; ++l) std::copy(from + l * pm + l, from + l * pm + q, into + l * m + l);
            // Rows above it: every range, one place on.
            for (std::size_t l = q + 1; l < m; ++l)
                std::copy(from + (l - 1) * pm + (l - 1), from + (l - 1) * pm + pm, into + l * m + l);
            if (q == 0) {
                const double scale = falloff(sorted_[1] - sorted_[0]);
                for (std::size_t l = 1; l < m; ++l)
                    for (std::size_t r = l; r < m; ++r) {
                        double& v = into[l * m + r];
                        if (v >= 0.0) v *= scale;
                    }
            }
        }
        return kept(sorted_fraction(sorted_, decays_, std::span<double>(timed.tables.data() + to, m * m), product,
                                    log_product));
    }

    std::span<const Point> points_;
    std::size_t nodes_count_;
    std::size_t times_;

    // The path, and what does not depend on the time.
    std::vector<std::uint32_t> nodes_;
    std::vector<double> lambdas_;
    std::vector<double> coefficients_;  // for each depth, the C_i in path order
    std::vector<std::size_t> coefficient_starts_;
    std::vector<double> sorted_lambdas_;  // ascending, with their nuclides
    std::vector<std::uint32_t> sorted_nodes_;
    std::vector<std::size_t> inserted_at_;  // where each depth's nuclide went among them

    // For each time and depth, exp(p_0) E over every range of the sorted
    // points known so far (-1 for one not yet needed), row by row; a depth
    // that did without has none.
    struct Timed {
        std::vector<double> tables;
        std::vector<std::size_t> starts;
        std::vector<char> has_table;
    };
    std::vector<Timed> timed_;

    std::vector<double> sums_;  // the two sums and their sizes, by time
    std::vector<double> sorted_;  // scratch: the mu sorted, and exp(-mu)
    std::vector<double> decays_;
    std::vector<double> memo_;
};

// R_s(mu) = exp(-mu) - sum_{p<s} (-mu)^p / p! for the order s, with the size
// of what enters it, which bounds its rounding.
struct Remainder {
    double value;
    double magnitude;
};

// R_s(mu) exact to a few roundings at every mu (`decay` is exp(-mu)): as
// (-mu)^s / (s - 1)! exp(-mu) sum_q mu^q / (q! (s + q)), whose terms are all
// positive, wherever the polynomial would cancel, so that its size is its
// value; from the definition beyond, where the polynomial's last term
// outweighs the others. `log_mu` is log(mu) to a few roundings.
Remainder exact_remainder(double mu, double decay, double log_mu, std::size_t order) {
    constexpr double SERIES_UP_TO = 40.0;
    if (mu == 0.0) return {0.0, 0.0};
    const double s = static_cast<double>(order);
    if (mu > SERIES_UP_TO && mu > 2.0 * s) {
        // exp(-mu) less terms of rising size, the last the largest: the
        // sizes add up to at most three times the value.
        double term = 1.0;
        double polynomial = 0.0;
        Remainder r{0.0, 0.0};
        for (std::size_t p = 0; p < order; ++p) {
            polynomial += term;
            r.magnitude += std::fabs(term);
            term *= -mu * reciprocal(p + 1);
        }
        r.value = decay - polynomial;
        r.magnitude += decay;
        return r;
    }
    double term = 1.0 / s;
    double sum = term;
    for (std::size_t q = 1;; ++q) {
        term *= mu * reciprocal(q) * (s + static_cast<double>(q) - 1.0) * reciprocal(order + q);
        sum += term;
        if (term <= 1e-17 * sum && static_cast<double>(q) > mu) break;
    }
    // (s - 1)!, and mu^s exp(-mu), by logarithms where they leave the range
    // (which the logarithm at hand tells well enough).
    double factorial = 1.0;
    for (std::size_t p = 2; p < order; ++p) factorial *= static_cast<double>(p);
    double value = 0.0;
    if (s * log_mu - mu > -690.0) {
        value = std::pow(mu, s) * decay * sum / factorial;
    } else {
        const double log_scale = s * std::log(mu) - mu;
        value = std::exp(log_scale + std::log(sum / factorial));
    }
    if (order % 2 == 1) value = -value;
    // A value that underflowed still counts a little towards the size, so
    // that a huge coefficient cannot hide behind it.
    return {value, std::max(std::fabs(value), 1e-300)};
}

// R_s(mu) in double-double arithmetic, with a bound on its error.
struct PreciseRemainder {
    DoubleDouble value;
    double error;  // |value - R_s(mu)| is at most this; infinite where not known
};

constexpr double UNKNOWN = std::numeric_limits<double>::infinity();

// exp(-mu) and expm1(-mu) from mu as the exact product of the decay
// constant and the time (mu + mu_low); beyond EXP_RANGE exp(-mu) is left
// out, and its error is then its size. Where mu is small, exp(-mu) is one
// more than expm1(-mu), within 3 u^2 (and then at least 0.7); elsewhere
// expm1(-mu) is exp(-mu) less one, at least 0.29 and within 3 u^2 of it.
VELMORA_DD_CLONES std::array<PreciseRemainder, 2> precise_decay(const Point& p) {
    if (!std::isfinite(p.mu) || !std::isfinite(p.mu_low)) return {{{0.0, UNKNOWN}, {0.0, UNKNOWN}}};
    if (p.mu > EXP_RANGE) return {{{0.0, std::exp(-EXP_RANGE)}, {-1.0, std::exp(-EXP_RANGE)}}};
    const DoubleDouble mu{p.mu, p.mu_low};
    if (p.mu > 0.5 * detail::dd_exp::LN2_1) {
        const DoubleDouble e = detail::exp(-mu);
        const double error = 2.0 * EXP_ERROR * e.hi;
        const DoubleDouble m = e - DoubleDouble(1.0);
        return {{{e, error}, {m, 6.0 * DD_UNIT2 * std::fabs(m.hi) + error}}};
    }
    const DoubleDouble m = detail::expm1(-mu);
    const double error = 2.0 * EXP_ERROR * std::fabs(m.hi);
    const DoubleDouble e = DoubleDouble(1.0) + m;
    return {{{e, 6.0 * DD_UNIT2 * e.hi + error}, {m, error}}};
}

// exp(-mu) less the polynomial: each term p is within 7.5 p u^2 of its
// value (a product and a quotient per step), each of the s + 1 additions
// within 3 u^2 of the sum of the sizes; doubled.
VELMORA_DD_CLONES PreciseRemainder precise_difference(DoubleDouble mu, std::size_t order,
                                                      const PreciseRemainder& decay) {
    DoubleDouble term = 1.0;
    DoubleDouble polynomial;
    double magnitude = 0.0;
    for (std::size_t p = 0; p < order; ++p) {
        polynomial = polynomial + term;
        magnitude += std::fabs(term.hi);
        term = -(term * mu) / static_cast<double>(p + 1);
    }
    if (!(magnitude <= 0x1p800)) return {0.0, UNKNOWN};
    const double s = static_cast<double>(order);
    return {decay.value - polynomial, (22.0 * s + 8.0) * DD_UNIT2 * (magnitude + decay.value.hi) + decay.error};
}

// As the series of exact_remainder, of positive terms: each term q of the
// series within 9.5 q u^2 of its value (a product, a product by an integer
// and a quotient by one per step), the sum within 3 u^2 per term more and
// 2^-109 for the terms left out (past q = 2 mu each is under half the one
// before); mu^s within 4 s u^2, (s - 1)! within 3.5 s u^2, and two more
// products; doubled; and exp(-mu)'s own error.
VELMORA_DD_CLONES PreciseRemainder precise_series(DoubleDouble mu, std::size_t order, const PreciseRemainder& decay) {
    const double s = static_cast<double>(order);
    const double log_scale = s * std::log(mu.hi) - mu.hi;
    if (log_scale < -575.0) {
        // Too small for its parts to stay in range: nothing, within
        // |R_s(mu)| <= mu^s / s! (doubled for the roundings of the bound).
        return {0.0, 2.0 * std::exp(s * std::log(mu.hi) - std::lgamma(s + 1.0)) + 0x1p-1074};
    }
    if (log_scale > 575.0 || !(decay.value.hi > 0.0)) return {0.0, UNKNOWN};
    DoubleDouble term = DoubleDouble(1.0) / s;
    DoubleDouble sum = term;
    double terms = 1.0;
    for (double q = 1.0;; q += 1.0) {
        term = (term * mu) * (s + q - 1.0) / (q * (s + q));
        sum = sum + term;
        terms += 1.0;
        if (q > 2.0 * mu.hi && term.hi <= 0x1p-110 * sum.hi) break;
        if (q > 1000.0) return {0.0, UNKNOWN};  // mu is large: the difference did not cancel
    }
    DoubleDouble value = mu;
    for (std::size_t p = 1; p < order; ++p) value = value * mu;
    value = value * sum;
    for (std::size_t p = 2; p < order; ++p) value = value / static_cast<double>(p);
    value = value * decay.value;
    if (order % 2 == 1) value = -value;
    const double relative = 2.0 * (12.5 * terms + 7.5 * s + 16.0) * DD_UNIT2 + decay.error / decay.value.hi;
    return {value, relative * std::fabs(value.hi)};
}

// The terms of `terms` from `first` on, each coefficient times its remainder,
// summed in double-double arithmetic: with the sum of the sizes of the
// terms and of their remainders' errors.
struct PreciseSum {
    DoubleDouble sum;
    double size = 0.0;
    double error = 0.0;
};

VELMORA_DD_CLONES PreciseSum precise_terms(const detail::PathTerms& terms, std::size_t first,
                                           const std::vector<PreciseRemainder>& remainders) {
    // Two sums side by side (each addition still within 3 u^2 of the sum
    // of the sizes), so that neither waits on the other.
    PreciseSum s;
    DoubleDouble other;
    const std::size_t count = remainders.size();
    const auto term = [&](std::size_t k) {
        const std::size_t j = first + k;
        const PreciseRemainder& r = remainders[k];
        s.size += terms.sizes[j] * std::fabs(r.value.hi);
        s.error += terms.sizes[j] * r.error;
        return DoubleDouble(terms.coefficients[j], terms.lows[j]) * r.value;
    };
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        s.sum = s.sum + term(k);
        other = other + term(k + 1);
    }
    if (k < count) s.sum = s.sum + term(k);
    s.sum = s.sum + other;
    return s;
}

// R_s(mu) for the order s >= 2, from mu as the exact product of the decay
// constant and the time and `decay`, exp(-mu), in the same two forms as
// exact_remainder. The 106 bits leave room for the difference to cancel
// some: it is taken wherever its bound is within 2^-60 of it (the sums it
// enters cancel little), which spares the longer series at all but small
// mu. Where a part would leave the normal range, the error is unknown.
VELMORA_DD_CLONES PreciseRemainder precise_remainder(const Point& p, std::size_t order,
                                                     const PreciseRemainder& decay) {
    const DoubleDouble mu{p.mu, p.mu_low};
    if (p.mu == 0.0) return {0.0, 0.0};
    if (!std::isfinite(decay.error) || p.mu < 0x1p-800) return {0.0, UNKNOWN};
    if (p.mu > 0.1) {
        const PreciseRemainder difference = precise_difference(mu, order, decay);
        if (difference.error <= 0x1p-60 * std::fabs(difference.value.hi)) return difference;
    }
    return precise_series(mu, order, decay);
}

// The atoms each nuclide a start reaches holds per atom of the start at one
// time, from the start's terms summed over its paths (detail::PathTerms):
// Bateman's sum in the same three forms as PathWalk takes it, each taken
// only where the sizes of its terms show it exact to rounding. Each term's
// size bounds what every path contributes to it, so a sum over the paths
// passes where each path's sum would, and often where some would not.
//
// Where every form cancels, the one that cancels least is taken once more in
// double-double arithmetic (the coefficients as PathTerms keeps them, the
// exponentials from the exact products of the constants and the time), with
// a bound on its error from the bounds of each step, and it is taken where
// that bound shows it exact to rounding: within 2^-54 of it, so that the
// double it rounds to is within one unit in its last place. Nothing where
// the walk must take it, path by path.
//
// What it keeps of each nuclide at a time lives with the thread that made
// it, which alone may use it.
class TermSums {
public:
    // `at`: each nuclide of the network at the time.
    void at(const Point* points, std::size_t nodes) {
        at_ = points;
        stamp_ = ++memo_.stamp;
        if (memo_.stamps.size() < nodes * MEMO_ORDERS) {
            memo_.stamps.resize(nodes * MEMO_ORDERS, 0);
            memo_.remainders.resize(nodes * MEMO_ORDERS);
            memo_.precise_stamps.resize(nodes * MEMO_ORDERS, 0);
            memo_.precise.resize(nodes * MEMO_ORDERS);
        }
    }

    // End `e` of `terms`; `term_nodes[j]` is the network's number of the
    // nuclide of term j.
    std::optional<double> of(const detail::PathTerms& terms, std::size_t e, const std::uint32_t* term_nodes) {
        const std::uint32_t shortest = terms.shortest[e];
        if (shortest == 0) return std::nullopt;
        const std::uint32_t first = terms.firsts[e];
        const std::uint32_t last = terms.firsts[e + 1];
        const double* c = terms.coefficients.data();
        const double* z = terms.sizes.data();
        double fall = 0.0, fall_size = 0.0, dropped = 0.0, rise = 0.0, rise_size = 0.0, slow_count = 0.0;
        for (std::uint32_t j = first; j < last; ++j) {
            const Point& p = at_[term_nodes[j]];
            fall += c[j] * p.fall;
            fall_size += z[j] * p.fall;
            dropped += z[j] * p.gone;
            rise += c[j] * p.rise;
            rise_size += z[j] * p.rise;
            slow_count += p.slow;
        }
        const auto slow = static_cast<std::size_t>(slow_count);
        if (std::isfinite(fall_size) && fall > FAST_SMALLEST && fall_size <= FAST_CONDITION * fall &&
            dropped * FAST_DROPPED <= fall * 1e-17)
            return fall;
        rise = -rise;
        if (std::isfinite(rise_size) && rise > FAST_SMALLEST && rise_size <= FAST_CONDITION * rise) return rise;
        // The sizes bound the sum itself: where they are negligible, so is
        // the amount, as each path's would be.
        if (fall_size + dropped * FAST_DROPPED < 0.5 * NEGLIGIBLE) return 0.0;
        Candidates candidates;
        candidates.add(0, fall, fall_size);
        candidates.add(1, rise, rise_size);
        // The terms of every order below the fewest decays to the end sum to
        // zero on every path, so that they may go from each term. F grows
        // from zero as a power of the time between the number of slow
        // nuclides less one and that number.
        // Where more nuclides are slow than the fewest decays to the end
        // (a short time), the highest order the paths allow.
        const std::size_t lowest =
            std::max<std::size_t>(std::min<std::size_t>(std::max<std::size_t>(slow, 3) - 1, shortest), 2);
        for (std::size_t order = lowest; order <= std::min<std::size_t>(slow, shortest); ++order) {
            double sum = 0.0;
            double size = 0.0;
            for (std::uint32_t j = first; j < last; ++j) {
                const Remainder r = remainder(term_nodes[j], order);
                sum += c[j] * r.value;
                size += z[j] * r.magnitude;
            }
            if (std::isfinite(size) && sum > FAST_SMALLEST && size <= FAST_CONDITION * sum) return sum;
            candidates.add(order, sum, size);
        }
        if (!std::isfinite(terms.errors[e])) return std::nullopt;
        for (const Candidate& form : candidates.best)
            if (form.ratio <= PRECISE_CONDITION)
                if (const auto f = precise_sum(terms, e, term_nodes, form.order)) return f;
        return std::nullopt;
    }

private:
    // The orders of R_s kept for each nuclide at the time.
    static constexpr std::size_t MEMO_ORDERS = 16;

    // The widest ratio of the sizes of a form's terms to its sum (as
    // estimated in doubles) at which the double-double sum is tried: beyond
    // it, its bound cannot pass.
    static constexpr double PRECISE_CONDITION = 0x1p42;

    // Of the first two forms and of the others, the one whose terms cancel
    // least: the first two are the cheaper (one exponential per nuclide),
    // and are tried first.
    struct Candidate {
        std::size_t order = 0;
        double ratio = UNKNOWN;
    };
    struct Candidates {
        std::array<Candidate, 2> best{};  // orders 0 and 1, and the others

        void add(std::size_t order, double sum, double size) {
            const double ratio = sum > 0.0 && std::isfinite(size) ? size / sum : UNKNOWN;
            Candidate& into = best[order < 2 ? 0 : 1];
            if (ratio < into.ratio) into = {order, ratio};
        }
    };

    // The form of the order in double-double arithmetic. Its error is at
    // most the coefficients' (PathTerms::errors, relative to the sizes S_i)
    // and the remainders' own, carried by the terms, and the rounding of
    // each product (4 u^2) and of each of the count + 1 additions (3 u^2,
    // relative to the sum of the sizes); doubled, for the roundings of the
    // bound itself.
    std::optional<double> precise_sum(const detail::PathTerms& terms, std::size_t e, const std::uint32_t* term_nodes,
                                      std::size_t order) {
        const std::uint32_t first = terms.firsts[e];
        const std::uint32_t last = terms.firsts[e + 1];
        row_.clear();
        for (std::uint32_t j = first; j < last; ++j) row_.push_back(precise(term_nodes[j], order));
        const PreciseSum s = precise_terms(terms, first, row_);
        const DoubleDouble sum = s.sum;
        const double size = s.size;
        const double error = s.error;
        const double count = static_cast<double>(last - first);
        const double rounding = terms.errors[e] + (7.0 + 3.0 * count) * DD_UNIT2;
        // A product that left the normal range rounds by at most 2^-1070 or so.
        const double bound = 2.0 * (rounding * (size + error) + error + count * 0x1p-1060);
        const double value = to_double(sum);
        if (std::isfinite(bound) && value > FAST_SMALLEST && bound <= 0x1p-54 * value) return value;
        return std::nullopt;
    }

    // R_s of the nuclide at the time, from its exp(-mu) (order 0), kept.
    const PreciseRemainder& precise(std::uint32_t node, std::size_t order) {
        const std::size_t at = node * MEMO_ORDERS;
        std::vector<PreciseRemainder>& kept = memo_.precise;
        std::vector<std::uint64_t>& stamps = memo_.precise_stamps;
        if (stamps[at] != stamp_) {
            const auto both = precise_decay(at_[node]);
            kept[at] = both[0];
            kept[at + 1] = both[1];
            stamps[at] = stamps[at + 1] = stamp_;
        }
        if (order <= 1) return kept[at + order];
        if (order >= MEMO_ORDERS) {
            spare_ = precise_remainder(at_[node], order, kept[at]);
            return spare_;
        }
        if (stamps[at + order] != stamp_) {
            kept[at + order] = precise_remainder(at_[node], order, kept[at]);
            stamps[at + order] = stamp_;
        }
        return kept[at + order];
    }

    Remainder remainder(std::uint32_t node, std::size_t order) {
        const Point& p = at_[node];
        if (order >= MEMO_ORDERS) return exact_remainder(p.mu, p.decay, p.log_mu, order);
        const std::size_t at = node * MEMO_ORDERS + order;
        if (memo_.stamps[at] != stamp_) {
            memo_.remainders[at] = exact_remainder(p.mu, p.decay, p.log_mu, order);
            memo_.stamps[at] = stamp_;
        }
        return memo_.remainders[at];
    }

    // The remainders kept, by nuclide and order, each with the stamp of the
    // time it was computed for. The buffers stay with the thread from one
    // decay to the next (so that they are neither allocated nor cleared
    // for each), and each time takes a stamp of its own from the thread's
    // count, so that what another time or another decay left there is never
    // taken for its own.
    struct Memo {
        std::uint64_t stamp = 0;
        std::vector<std::uint64_t> stamps;
        std::vector<Remainder> remainders;
        std::vector<std::uint64_t> precise_stamps;
        std::vector<PreciseRemainder> precise;
    };
    static Memo& thread_memo() {
        thread_local Memo memo;
        return memo;
    }

    const Point* at_ = nullptr;
    Memo& memo_ = thread_memo();
    std::uint64_t stamp_ = 0;
    PreciseRemainder spare_;
    std::vector<PreciseRemainder> row_;  // the remainders of the terms of one sum
};

Error unknown_decay_data(NuclideId id) { return not_in_tables("decay data", id.name()); }

// The nuclides a network has met, by the values of their ids: open
// addressing in a table kept at most half full, each slot the value plus
// one (zero for an empty slot), so that nothing is allocated per nuclide.
class MetSet {
public:
    explicit MetSet(std::size_t expected) : slots_(std::bit_ceil(std::max<std::size_t>(64, 2 * expected)), 0) {}

    // Whether `value` is new (and now met).
    bool insert(std::uint32_t value) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        if (!place(slots_, value)) return false;
        ++count_;
        return true;
    }

private:
    static bool place(std::vector<std::uint64_t>& slots, std::uint32_t value) {
        const std::size_t mask = slots.size() - 1;
        const std::uint64_t mixed = std::uint64_t{value} * 0x9e3779b97f4a7c15ULL;
        for (std::size_t at = static_cast<std::size_t>(mixed >> 32) & mask;; at = (at + 1) & mask) {
            if (slots[at] == 0) {
                slots[at] = std::uint64_t{value} + 1;
                return true;
            }
            if (slots[at] == std::uint64_t{value} + 1) return false;
        }
    }

    void grow() {
        std::vector<std::uint64_t> larger(2 * slots_.size(), 0);
        for (const std::uint64_t slot : slots_)
            if (slot != 0) place(larger, static_cast<std::uint32_t>(slot - 1));
        slots_.swap(larger);
    }

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// What stays of `amount` of a nuclide at a point: amount * exp(-mu), with
// exp(-mu) halved twice where it would leave the normal range, and from
// logarithms beyond that, so that the product underflows only when the
// amount itself does.
double remaining(double amount, const Point& at) noexcept {
    if (at.mu <= FAST_FALLOFF) return amount * at.decay;
    if (at.mu <= 2.0 * FAST_FALLOFF) {
        const double half = std::exp(-0.5 * at.mu);
        return amount * half * half;
    }
    return amount > 0.0 ? std::exp(std::log(amount) - at.mu) : 0.0;
}

}  // namespace

namespace detail {

double chain_fraction(std::span<const double> mu) {
    if (mu.empty()) return 0.0;
    // Decay constants of mu at a time of one second.
    std::vector<Point> points(mu.size());
    for (std::size_t i = 0; i < mu.size(); ++i) points[i] = point_of(mu[i], 1.0, std::log(mu[i]), 0.0);
    PathWalk walk(points, mu.size(), 1);
    walk.start(0, mu[0]);
    double f = kept(std::exp(-mu[0]));
    for (std::size_t k = 1; k < mu.size(); ++k) walk.push(static_cast<std::uint32_t>(k), mu[k], std::span<double>(&f, 1));
    return f;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The network

namespace {

// What decides a nuclide's decay: the decay data's half-life (a stable
// nuclide decays to nothing, whatever the chain says), the chain's for a
// nuclide the decay data does not know.
struct Found {
    NuclideId id;
    double lambda = 0.0;
    std::optional<std::size_t> branches;  // its position in the chain, when followed
};

// Every nuclide reachable from `inventory`, breadth first, with what decides
// its decay; the nuclides the decay data does not know and where the data and
// the chain disagree, recorded as met.
Result<std::vector<Found>> reachable(std::span<const NuclideId> inventory, const DecayData& data,
                                     const DecayChain& chain, std::vector<NuclideId>& unknown,
                                     std::vector<DecayNetwork::Disagreement>& disagreements) {
    const auto facts_of = [&](NuclideId id, bool daughter) -> Result<Found> {
        const DecayFacts facts = data.facts(id);
        const auto at = chain.find(id);
        if (!facts.known) {
            if (!at && !daughter) return fail(unknown_decay_data(id));
            unknown.push_back(id);
            if (!at) return Found{id, 0.0, std::nullopt};  // the chain lists no decay: stable
            return Found{id, LN2 / chain.half_life(*at), at};
        }
        if (!facts.half_life) {
            if (at) disagreements.push_back({id, std::nullopt, chain.half_life(*at)});
            return Found{id, 0.0, std::nullopt};
        }
        if (!at || chain.half_life(*at) != *facts.half_life)
            disagreements.push_back({id, facts.half_life, at ? std::optional<double>(chain.half_life(*at)) : std::nullopt});
        return Found{id, LN2 / *facts.half_life, at};
    };
    std::vector<Found> found;
    MetSet seen(4 * inventory.size());
    found.reserve(4 * inventory.size());
    const auto visit = [&](NuclideId id, bool daughter) -> Result<void> {
        if (!seen.insert(id.value())) return {};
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
    return found;
}

}  // namespace

Result<DecayNetwork> DecayNetwork::create(std::span<const NuclideId> inventory, const DecayData& data,
                                          const DecayChain& chain) {
    return reporting_allocation_failure([&]() -> Result<DecayNetwork> {
        DecayNetwork network;
        auto found = reachable(inventory, data, chain, network.unknown_, network.disagreements_);
        if (!found) return fail(std::move(found.error()));
        const std::size_t n = found->size();
        network.ids_.reserve(n);
        network.lambdas_.reserve(n);
        for (const Found& f : *found) {
            network.ids_.push_back(f.id);
            network.lambdas_.push_back(f.lambda);
            network.log_lambdas_.push_back(std::log(f.lambda));
        }
        network.index_ = IdIndex(network.ids_);
        network.starts_.assign(1, 0);
        for (const Found& f : *found) {
            if (f.branches) {
                for (const DecayChain::Branch& b : chain.branches(*f.branches))
                    network.children_.push_back({static_cast<std::uint32_t>(*network.position(b.target)), b.ratio});
            }
            network.starts_.push_back(static_cast<std::uint32_t>(network.children_.size()));
        }
        // Parents before daughters (the chain has no loop).
        std::vector<std::uint32_t> parents(n, 0);
        for (const Child& c : network.children_) ++parents[c.node];
        for (std::uint32_t i = 0; i < n; ++i)
            if (parents[i] == 0) network.order_.push_back(i);
        for (std::size_t k = 0; k < network.order_.size(); ++k) {
            const std::uint32_t at = network.order_[k];
            for (std::uint32_t c = network.starts_[at]; c < network.starts_[at + 1]; ++c)
                if (--parents[network.children_[c].node] == 0) network.order_.push_back(network.children_[c].node);
        }
        if (network.order_.size() != n) return fail(Error::internal("the decay chain leads back to a nuclide"));
        network.find_start_paths(inventory);
        std::ranges::sort(network.unknown_);
        std::ranges::sort(network.disagreements_, {}, &Disagreement::nuclide);
        return network;
    });
}

// The sums over the paths from each nuclide of the inventory, over the part
// of the network it reaches, numbered as first met.
void DecayNetwork::find_start_paths(std::span<const NuclideId> inventory) {
    const std::size_t n = ids_.size();
    paths_of_.assign(n, NO_PATHS);
    paths_.reserve(inventory.size());
    std::vector<std::uint32_t> local(n, NO_PATHS);
    detail::StartNetwork part;
    std::vector<std::uint32_t> reached;  // the start's nuclides, as met; kept from start to start
    for (const NuclideId id : inventory) {
        const std::uint32_t s = static_cast<std::uint32_t>(*position(id));
        if (paths_of_[s] != NO_PATHS || starts_[s] == starts_[s + 1]) continue;
        reached.assign(1, s);
        local[s] = 0;
        part.lambdas.clear();
        part.starts.assign(1, 0);
        part.targets.clear();
        part.ratios.clear();
        for (std::size_t k = 0; k < reached.size(); ++k) {
            const std::uint32_t at = reached[k];
            part.lambdas.push_back(lambdas_[at]);
            for (std::uint32_t c = starts_[at]; c < starts_[at + 1]; ++c) {
                const Child& child = children_[c];
                if (local[child.node] == NO_PATHS) {
                    local[child.node] = static_cast<std::uint32_t>(reached.size());
                    reached.push_back(child.node);
                }
                part.targets.push_back(local[child.node]);
                part.ratios.push_back(child.ratio);
            }
            part.starts.push_back(static_cast<std::uint32_t>(part.targets.size()));
        }
        for (const std::uint32_t at : reached) local[at] = NO_PATHS;
        StartPaths paths;
        paths.nodes.assign(reached.begin(), reached.end());
        paths.terms = detail::path_terms(part);
        const std::vector<std::uint32_t>& term_locals = paths.terms->nodes;
        paths.term_nodes.resize(term_locals.size());
        for (std::size_t j = 0; j < term_locals.size(); ++j) paths.term_nodes[j] = paths.nodes[term_locals[j]];
        paths_of_[s] = static_cast<std::uint32_t>(paths_.size());
        paths_.push_back(std::move(paths));
    }
}

// ---------------------------------------------------------------------------
// Bounds over a span of time

DecayNetwork::WeightChange DecayNetwork::bound(std::span<const double> atoms, double span, std::span<double> low,
                                               std::span<double> high, std::span<const double> weight) const {
    WeightChange change;
    const std::size_t n = ids_.size();
    // The lowest and highest inflow rate of each nuclide [atoms/s], and the
    // most atoms that can flow into it over the span.
    thread_local std::vector<double> rate_low, rate_high, inflow;
    rate_low.assign(n, 0.0);
    rate_high.assign(n, 0.0);
    inflow.assign(n, 0.0);
    for (const std::uint32_t j : order_) {
        const double x = atoms[j];
        const double lambda = lambdas_[j];
        double lo = x;
        double hi = x + inflow[j];
        if (lambda > 0.0) {
            // The constant-rate solution after the span: x e + (R / lambda) (1 - e).
            const double kept = std::exp(-lambda * span);
            const double gone = -std::expm1(-lambda * span);
            lo = std::min(x, x * kept + rate_low[j] / lambda * gone);
            hi = std::min(hi, std::max(x, x * kept + rate_high[j] / lambda * gone));
        } else {
            hi = std::min(hi, x + rate_high[j] * span);
        }
        low[j] = lo;
        high[j] = hi;
        if (lambda == 0.0) continue;
        // What leaves it over the span: no more than its highest rate of
        // decay for the span, nor than it holds and receives.
        const double leaving = std::min(lambda * hi * span, x + inflow[j]);
        double after = 0.0;  // the weight one decay leaves behind
        for (std::uint32_t c = starts_[j]; c < starts_[j + 1]; ++c) {
            const Child& child = children_[c];
            rate_low[child.node] += child.ratio * lambda * lo;
            rate_high[child.node] += child.ratio * lambda * hi;
            inflow[child.node] += child.ratio * leaving;
            if (!weight.empty()) after += child.ratio * weight[child.node];
        }
        if (!weight.empty()) {
            const double step = after - weight[j];
            if (step < 0.0) change.loss -= leaving * step;
            if (step > 0.0) change.gain += leaving * step;
            if (std::isnan(step)) change.loss = change.gain = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return change;
}

// ---------------------------------------------------------------------------
// Decaying
//
// One thread's work on a batch of times at once: what stays of each start's
// own amount and, from the sums over its paths, what it grows into; then,
// where a sum would not be exact, a walk of the start's paths to the nuclides
// concerned. What it finds goes to a sink: own(b, s, amount) for what stays of
// start s at the batch's time b, grown(b, s, end, atoms) for the atoms start
// s gives nuclide `end`, in the order the walk meets them.

class DecayNetwork::Worker {
public:
    explicit Worker(const DecayNetwork& network)
        : net_(network), n_(network.ids_.size()), to_walk_(n_, 0), leads_(n_, 0) {}

    template <class Sink>
    void run(std::span<const double> seconds, std::span<const double> amounts, std::span<const double> to_atoms,
             Sink& sink) {
        set_points(seconds);
        if (!sum_terms(amounts, to_atoms, sink)) return;
        fractions_.resize(count_);
        walk_for_.assign(count_ * n_, 0);
        std::ranges::stable_sort(misses_, {}, &Miss::start);
        auto miss = misses_.begin();
        PathWalk walk(points_, n_, count_);
        for (std::size_t s = 0; s < n_; ++s) {
            if (to_walk_[s] == 0) continue;
            to_walk_[s] = 0;
            walk_start(walk, static_cast<std::uint32_t>(s), amounts[s] * to_atoms[s], miss, sink);
        }
    }

private:
    // Where the sums over the paths did not do: the start, the time of the
    // batch and the nuclide its walk must give.
    struct Miss {
        std::uint32_t start;
        std::uint32_t time;
        std::uint32_t end;
    };

    void set_points(std::span<const double> seconds) {
        count_ = seconds.size();
        points_.resize(count_ * n_);
        for (std::size_t b = 0; b < count_; ++b) {
            const double log_seconds = std::log(seconds[b]);
            for (std::size_t i = 0; i < n_; ++i)
                points_[b * n_ + i] = point_of(net_.lambdas_[i], seconds[b], net_.log_lambdas_[i], log_seconds);
        }
    }

    // What stays of each amount, and what the sums give; true when some
    // start must be walked.
    template <class Sink>
    bool sum_terms(std::span<const double> amounts, std::span<const double> to_atoms, Sink& sink) {
        misses_.clear();
        bool walks = false;
        for (std::size_t b = 0; b < count_; ++b) {
            const Point* at = points_.data() + b * n_;
            sums_.at(at, n_);
            for (std::size_t s = 0; s < n_; ++s) {
                const double amount = amounts[s];
                if (!(amount > 0.0)) continue;
                sink.own(b, s, remaining(amount, at[s]));
                if (net_.starts_[s] == net_.starts_[s + 1]) continue;  // nothing grows from it
                if (net_.paths_of_[s] == NO_PATHS) {
                    to_walk_[s] = 1;  // an amount the inventory did not have: every path walked
                    walks = true;
                    continue;
                }
                const StartPaths& paths = net_.paths_[net_.paths_of_[s]];
                const detail::PathTerms& terms = *paths.terms;
                const double atoms = amount * to_atoms[s];
                for (std::size_t e = 0; e < terms.ends.size(); ++e) {
                    const std::uint32_t end = paths.nodes[terms.ends[e]];
                    if (const auto f = sums_.of(terms, e, paths.term_nodes.data())) {
                        sink.grown(b, s, end, atoms * *f);
                    } else {
                        misses_.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(b), end});
                        to_walk_[s] = 1;
                        walks = true;
                    }
                }
            }
        }
        return walks;
    }

    // Marks the nuclides on a path to one the walk of start `s` must give.
    void mark_leads(std::uint32_t s) {
        const StartPaths& paths = net_.paths_[net_.paths_of_[s]];
        const auto& ends = paths.terms->ends;
        // Daughters after parents: up from the last.
        for (auto e = ends.rbegin(); e != ends.rend(); ++e) {
            const std::uint32_t v = paths.nodes[*e];
            for (std::uint32_t c = net_.starts_[v]; c < net_.starts_[v + 1] && leads_[v] == 0; ++c)
                leads_[v] = leads_[net_.children_[c].node];
        }
    }

    // Walks the paths of start `s`, `atoms` of it, depth first.
    template <class Sink>
    void walk_start(PathWalk& walk, std::uint32_t s, double atoms, std::vector<Miss>::iterator& miss, Sink& sink) {
        const bool every = net_.paths_of_[s] == NO_PATHS;
        const auto first_miss = miss;
        for (; miss != misses_.end() && miss->start == s; ++miss) {
            walk_for_[miss->time * n_ + miss->end] = 1;
            leads_[miss->end] = 1;
        }
        if (!every) mark_leads(s);
        node_.assign(1, s);
        next_child_.assign(1, net_.starts_[s]);
        yield_.assign(1, 1.0);
        walk.start(s, net_.lambdas_[s]);
        while (!node_.empty()) {
            const std::uint32_t at = node_.back();
            if (next_child_.back() == net_.starts_[at + 1]) {
                // Done with this nuclide: back to its parent.
                node_.pop_back();
                next_child_.pop_back();
                yield_.pop_back();
                if (!node_.empty()) walk.pop();
                continue;
            }
            const Child child = net_.children_[next_child_.back()++];
            if (!every && leads_[child.node] == 0) continue;
            node_.push_back(child.node);
            next_child_.push_back(net_.starts_[child.node]);
            yield_.push_back(yield_.back() * child.ratio);
            walk.push(child.node, net_.lambdas_[child.node], fractions_);
            for (std::size_t b = 0; b < count_; ++b)
                if (every || walk_for_[b * n_ + child.node] != 0)
                    sink.grown(b, s, child.node, atoms * yield_.back() * fractions_[b]);
        }
        for (auto m = first_miss; m != miss; ++m) walk_for_[m->time * n_ + m->end] = 0;
        if (!every) {
            const StartPaths& paths = net_.paths_[net_.paths_of_[s]];
            for (const std::uint32_t e : paths.terms->ends) leads_[paths.nodes[e]] = 0;
        }
    }

    const DecayNetwork& net_;
    std::size_t n_;
    std::size_t count_ = 0;  // the times of the batch
    std::vector<Point> points_;
    std::vector<double> fractions_;
    TermSums sums_;
    std::vector<Miss> misses_;
    std::vector<char> walk_for_;  // by time and nuclide: the walk must give it
    std::vector<char> to_walk_;   // by start
    std::vector<char> leads_;     // on a path to a nuclide the walk must give
    // The path being walked: its nuclides, and the product of the branching
    // ratios down to each.
    std::vector<std::uint32_t> node_;
    std::vector<std::uint32_t> next_child_;
    std::vector<double> yield_;
};

namespace {

// Shares `count` times, in batches walked at once, among up to `threads`
// threads: `batch(worker, first, size)` runs one batch. A walk's tables of
// divided differences grow with its times. Throws std::bad_alloc when an
// allocation failed.
template <class Make, class Batch>
void share_times(std::size_t count, unsigned threads, const std::atomic<bool>* stop, const Make& make,
                 const Batch& batch) {
    if (count == 0) return;
    constexpr std::size_t AT_ONCE = 32;
    const std::size_t workers = std::clamp<std::size_t>(threads, 1, count);
    const std::size_t size = std::clamp<std::size_t>((count + workers - 1) / workers, 1, AT_ONCE);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&]() noexcept {
        try {
            auto worker = make();
            for (;;) {
                const std::size_t first = next.fetch_add(size);
                if (first >= count || failed.load(std::memory_order_relaxed)) return;
                if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
                batch(worker, first, std::min(size, count - first));
            }
        } catch (...) {  // an allocation failed
            failed.store(true);
        }
    };
    detail::run_on_threads(workers, work);
    if (failed.load()) throw std::bad_alloc();
}

}  // namespace

void DecayNetwork::decay(std::span<const double> amounts, std::span<const double> to_atoms,
                         std::span<const double> from_atoms, double seconds, std::span<double> out) const {
    decay(amounts, to_atoms, from_atoms, std::span<const double>(&seconds, 1), out);
}

void DecayNetwork::decay(std::span<const double> amounts, std::span<const double> to_atoms,
                         std::span<const double> from_atoms, std::span<const double> times, std::span<double> out,
                         unsigned threads, const std::atomic<bool>* stop) const {
    const std::size_t n = ids_.size();
    std::fill(out.begin(), out.end(), 0.0);
    // No time: nothing to walk.
    std::vector<std::size_t> later;
    for (std::size_t t = 0; t < times.size(); ++t) {
        if (times[t] == 0.0)
            std::copy(amounts.begin(), amounts.end(), out.begin() + static_cast<std::ptrdiff_t>(t * n));
        else
            later.push_back(t);
    }
    // Each row of the batch gets what stays and what grows, turned from atoms.
    struct Rows {
        double* out;
        const std::size_t* time;
        std::size_t n;
        const double* from_atoms;
        void own(std::size_t b, std::size_t s, double amount) { out[time[b] * n + s] += amount; }
        void grown(std::size_t b, std::size_t, std::size_t end, double atoms) {
            out[time[b] * n + end] += atoms * from_atoms[end];
        }
    };
    share_times(
        later.size(), threads, stop, [&] { return Worker(*this); },
        [&](Worker& worker, std::size_t first, std::size_t size) {
            std::vector<double> seconds(size);
            for (std::size_t b = 0; b < size; ++b) seconds[b] = times[later[first + b]];
            Rows rows{out.data(), later.data() + first, n, from_atoms.data()};
            worker.run(seconds, amounts, to_atoms, rows);
        });
}

void DecayNetwork::unit_decay(std::span<const double> times, std::span<const std::uint32_t> starts,
                              std::span<std::vector<UnitYield>> out, unsigned threads,
                              const std::atomic<bool>* stop) const {
    std::vector<double> units(ids_.size(), 0.0);
    for (const std::uint32_t s : starts) units[s] = 1.0;
    const std::vector<double> ones(ids_.size(), 1.0);
    std::vector<std::size_t> later;
    for (std::size_t t = 0; t < times.size(); ++t) {
        out[t].clear();
        if (times[t] != 0.0) later.push_back(t);
    }
    struct Yields {
        std::vector<UnitYield>* out;
        const std::size_t* time;
        void own(std::size_t, std::size_t, double) {}
        void grown(std::size_t b, std::size_t s, std::size_t end, double atoms) {
            out[time[b]].push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(end), atoms});
        }
    };
    share_times(
        later.size(), threads, stop, [&] { return Worker(*this); },
        [&](Worker& worker, std::size_t first, std::size_t size) {
            std::vector<double> seconds(size);
            for (std::size_t b = 0; b < size; ++b) seconds[b] = times[later[first + b]];
            Yields yields{out.data(), later.data() + first};
            worker.run(seconds, units, ones, yields);
        });
}

}  // namespace velmora
