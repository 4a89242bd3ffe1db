// The time-independent part of the Bateman solution from one start, summed
// over its paths, and the cache that shares it among decay networks.
#include "decay/path_terms.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "support/double_double.hpp"

namespace velmora::detail {

std::size_t PathTerms::bytes() const noexcept {
    return sizeof(PathTerms) +
           sizeof(std::uint32_t) * (ends.capacity() + firsts.capacity() + shortest.capacity() + nodes.capacity()) +
           sizeof(double) * (errors.capacity() + coefficients.capacity() + lows.capacity() + sizes.capacity());
}

namespace {

// One row of the sums: the nuclides on the paths to a nuclide (itself
// last), with A_i, S_i and F_i, a bound on what roundings below the normal
// range may have added to the error of A_i.
struct Row {
    std::vector<std::uint32_t> nodes;
    std::vector<DoubleDouble> coefficients;
    std::vector<double> sizes;
    std::vector<double> floors;
};

// The branches into each nuclide of a start's network, and an order of its
// nuclides with parents first.
struct Parents {
    std::vector<std::uint32_t> starts;  // into nodes and ratios, count + 1
    std::vector<std::uint32_t> nodes;
    std::vector<double> ratios;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> rank;  // the place of each nuclide in the order

    explicit Parents(const StartNetwork& net) {
        const std::size_t count = net.lambdas.size();
        starts.assign(count + 1, 0);
        for (const std::uint32_t t : net.targets) ++starts[t + 1];
        for (std::size_t v = 0; v < count; ++v) starts[v + 1] += starts[v];
        nodes.resize(net.targets.size());
        ratios.resize(net.targets.size());
        std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
        for (std::uint32_t p = 0; p < count; ++p)
            for (std::uint32_t c = net.starts[p]; c < net.starts[p + 1]; ++c) {
                const std::uint32_t at = fill[net.targets[c]]++;
                nodes[at] = p;
                ratios[at] = net.ratios[c];
            }
        order.reserve(count);
        std::vector<std::uint32_t> waiting(count);
        for (std::size_t v = 0; v < count; ++v) waiting[v] = starts[v + 1] - starts[v];
        order.push_back(0);
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::uint32_t p = order[k];
            for (std::uint32_t c = net.starts[p]; c < net.starts[p + 1]; ++c)
                if (--waiting[net.targets[c]] == 0) order.push_back(net.targets[c]);
        }
        rank.assign(count, 0);
        for (std::uint32_t k = 0; k < order.size(); ++k) rank[order[k]] = k;
    }
};

// The rounding of the A_i, relative to the S_i, that one more nuclide on the
// paths adds, in units of u^2, for a nuclide with `parents` branches into it:
// each C of a path gains a product (4) and a quotient (15), or each D below a
// product by a ratio (2), a quotient (15) and a product (4), and the sums
// over the branches one addition each (3), relative to the sum of the sizes.
// Doubled, for the roundings of the S_i themselves and the terms of higher
// order that the published bounds leave out.
double step_error(std::size_t parents) noexcept {
    return 2.0 * (21.0 + 3.0 * static_cast<double>(parents)) * DD_UNIT2;
}

// Below the normal range a rounding is no longer relative: each operation
// of the double-double arithmetic may then add up to this much more (a few
// roundings of at most 2^-1075 each), which the later factors carry along
// as they carry the sizes.
constexpr double FLOOR_STEP = 0x1p-1068;

// Whether a coefficient and its size stay far enough below the top of the
// range for the sums of their products.
bool in_precise_range(DoubleDouble a, double size) noexcept {
    constexpr double HIGH = 0x1p800;
    return std::fabs(a.hi) <= HIGH && std::isfinite(size) && size <= HIGH;
}

// The sums being built for one nuclide, by local number, and its D.
struct Scratch {
    std::vector<DoubleDouble> sum, d;
    std::vector<double> size, d_size, floor, d_floor;
    std::vector<char> on_path;
    std::vector<std::uint32_t> touched;

    explicit Scratch(std::size_t count)
        : sum(count), d(count), size(count, 0.0), d_size(count, 0.0), floor(count, 0.0), d_floor(count, 0.0),
          on_path(count, 0) {}
};

// Nuclide v's row: each C_i of a path to a parent gains the factor
// ratio * l_parent / (l_v - l_i), and the C of the path's last nuclide v is
// the product over the path of l_m / (l_m - l_v). D_u, the sum of those
// products over the paths to u, follows from u's parents' with one factor.
// Differences of two constants and products of two doubles are exact as
// double-doubles.
void row_of(std::uint32_t v, const StartNetwork& net, const Parents& up, const std::vector<Row>& rows, Scratch& w,
            Row& row) {
    const std::span<const double> lambda = net.lambdas;
    const double x = lambda[v];
    w.touched.clear();
    for (std::uint32_t b = up.starts[v]; b < up.starts[v + 1]; ++b) {
        const std::uint32_t p = up.nodes[b];
        const DoubleDouble factor = two_product(up.ratios[b], lambda[p]);
        const Row& from = rows[p];
        for (std::size_t j = 0; j < from.nodes.size(); ++j) {
            const std::uint32_t i = from.nodes[j];
            if (w.on_path[i] == 0) {
                w.on_path[i] = 1;
                w.touched.push_back(i);
            }
            const DoubleDouble gap = two_sum(x, -lambda[i]);
            const double scale = factor.hi / std::fabs(gap.hi);
            w.sum[i] = w.sum[i] + factor * from.coefficients[j] / gap;
            w.size[i] += scale * from.sizes[j];
            w.floor[i] += scale * from.floors[j] + FLOOR_STEP;
        }
    }
    std::ranges::sort(w.touched, {}, [&](std::uint32_t i) { return up.rank[i]; });
    for (const std::uint32_t u : w.touched) {
        DoubleDouble into = u == 0 ? 1.0 : 0.0;
        double into_size = into.hi;
        double into_floor = 0.0;
        for (std::uint32_t b = up.starts[u]; b < up.starts[u + 1]; ++b) {
            into = into + w.d[up.nodes[b]] * up.ratios[b];
            into_size += up.ratios[b] * w.d_size[up.nodes[b]];
            into_floor += up.ratios[b] * w.d_floor[up.nodes[b]] + FLOOR_STEP;
        }
        const DoubleDouble factor = DoubleDouble(lambda[u]) / two_sum(lambda[u], -x);
        w.d[u] = factor * into;
        w.d_size[u] = std::fabs(factor.hi) * into_size;
        w.d_floor[u] = std::fabs(factor.hi) * into_floor + FLOOR_STEP;
    }
    DoubleDouble own;
    double own_size = 0.0;
    double own_floor = 0.0;
    for (std::uint32_t b = up.starts[v]; b < up.starts[v + 1]; ++b) {
        own = own + w.d[up.nodes[b]] * up.ratios[b];
        own_size += up.ratios[b] * w.d_size[up.nodes[b]];
        own_floor += up.ratios[b] * w.d_floor[up.nodes[b]] + FLOOR_STEP;
    }
    row.nodes.reserve(w.touched.size() + 1);
    row.coefficients.reserve(w.touched.size() + 1);
    row.sizes.reserve(w.touched.size() + 1);
    row.floors.reserve(w.touched.size() + 1);
    for (const std::uint32_t i : w.touched) {
        row.nodes.push_back(i);
        row.coefficients.push_back(w.sum[i]);
        row.sizes.push_back(w.size[i]);
        row.floors.push_back(w.floor[i]);
        w.sum[i] = DoubleDouble();
        w.size[i] = w.floor[i] = 0.0;
        w.on_path[i] = 0;
    }
    row.nodes.push_back(v);
    row.coefficients.push_back(own);
    row.sizes.push_back(own_size);
    row.floors.push_back(own_floor);
}

std::shared_ptr<PathTerms> compute(const StartNetwork& net) {
    const std::size_t count = net.lambdas.size();
    const Parents up(net);
    auto terms = std::make_shared<PathTerms>();
    std::vector<Row> rows(count);
    rows[0] = {{0}, {DoubleDouble(1.0)}, {1.0}, {0.0}};
    std::vector<std::uint32_t> shortest(count, 0);
    // The bound on the error of each nuclide's A_i (and D), relative to the
    // S_i: its parents' largest and one step's.
    std::vector<double> error(count, 0.0);
    Scratch scratch(count);
    terms->firsts.push_back(0);
    for (std::size_t k = 1; k < up.order.size(); ++k) {
        const std::uint32_t v = up.order[k];
        std::uint32_t fewest = 0;
        for (std::uint32_t b = up.starts[v]; b < up.starts[v + 1]; ++b) {
            const std::uint32_t p = up.nodes[b];
            fewest = fewest == 0 ? shortest[p] + 1 : std::min(fewest, shortest[p] + 1);
            error[v] = std::max(error[v], error[p]);
        }
        error[v] += step_error(up.starts[v + 1] - up.starts[v]);
        shortest[v] = fewest;
        Row& row = rows[v];
        row_of(v, net, up, rows, scratch, row);

        // The roundings below the normal range, relative to the sizes,
        // join the bound (they are nothing unless a coefficient came near
        // 1e-290 on the way).
        bool usable = true;
        bool precise = true;
        double floor = 0.0;
        for (std::size_t j = 0; j < row.nodes.size(); ++j) {
            const DoubleDouble a = row.coefficients[j];
            usable = usable && std::isfinite(a.hi) && std::isfinite(a.lo) && std::isfinite(row.sizes[j]);
            precise = precise && in_precise_range(a, row.sizes[j]) && row.sizes[j] > 0.0;
            floor = std::max(floor, row.floors[j] / row.sizes[j]);
            terms->nodes.push_back(row.nodes[j]);
            terms->coefficients.push_back(a.hi);
            terms->lows.push_back(a.lo);
            terms->sizes.push_back(row.sizes[j]);
        }
        terms->ends.push_back(v);
        terms->shortest.push_back(usable ? fewest : 0);
        const double bound = error[v] + floor;
        terms->errors.push_back(usable && precise && std::isfinite(bound) ? bound
                                                                          : std::numeric_limits<double>::infinity());
        terms->firsts.push_back(static_cast<std::uint32_t>(terms->nodes.size()));
    }
    return terms;
}

// What identifies a start's network: its constants and branches, bit for
// bit, written into `key`.
void key_of(const StartNetwork& net, std::vector<std::uint64_t>& key) {
    key.resize(1 + 2 * net.lambdas.size() + 2 * net.targets.size());
    std::size_t at = 0;
    key[at++] = net.lambdas.size();
    for (std::size_t v = 0; v < net.lambdas.size(); ++v) {
        key[at++] = std::bit_cast<std::uint64_t>(net.lambdas[v]);
        key[at++] = net.starts[v + 1] - net.starts[v];
        for (std::uint32_t c = net.starts[v]; c < net.starts[v + 1]; ++c) {
            key[at++] = net.targets[c];
            key[at++] = std::bit_cast<std::uint64_t>(net.ratios[c]);
        }
    }
}

// The hash of a key: its length and its first and last words (a start's
// own constant and branches lead it, its farthest daughters end it). Keys
// that differ only in between share a hash, and the cache tells them apart
// by comparing them whole.
std::size_t hash_of(std::span<const std::uint64_t> key) noexcept {
    constexpr std::size_t ENDS = 16;
    std::uint64_t h = 0xcbf29ce484222325ULL ^ key.size();
    const auto mix = [&h](std::uint64_t word) {
        h ^= word;
        h *= 0x100000001b3ULL;
        h ^= h >> 29;
    };
    if (key.size() <= 2 * ENDS) {
        for (const std::uint64_t word : key) mix(word);
    } else {
        for (std::size_t i = 0; i < ENDS; ++i) mix(key[i]);
        for (std::size_t i = key.size() - ENDS; i < key.size(); ++i) mix(key[i]);
    }
    return static_cast<std::size_t>(h);
}

// Least recently used first out, within a limit of bytes.
class Cache {
public:
    std::shared_ptr<const PathTerms> find(std::span<const std::uint64_t> key, std::size_t hash) {
        const std::lock_guard lock(mutex_);
        const auto it = locate(key, hash);
        if (it == recent_.end()) return nullptr;
        recent_.splice(recent_.begin(), recent_, it);
        return it->terms;
    }

    // Keeps `terms` under `key` unless they are already there, and returns
    // what the cache holds under it then.
    std::shared_ptr<const PathTerms> keep(std::vector<std::uint64_t> key, std::size_t hash,
                                          std::shared_ptr<const PathTerms> terms) {
        const std::size_t bytes = terms->bytes() + key.capacity() * sizeof(std::uint64_t) + sizeof(Entry);
        const std::lock_guard lock(mutex_);
        if (const auto it = locate(key, hash); it != recent_.end()) {
            recent_.splice(recent_.begin(), recent_, it);
            return it->terms;
        }
        if (bytes > limit_) return terms;
        recent_.push_front(Entry{std::move(key), hash, terms, bytes});
        try {
            by_hash_.emplace(hash, recent_.begin());
        } catch (...) {
            recent_.pop_front();
            throw;
        }
        bytes_ += bytes;
        shrink();
        return terms;
    }

    PathCacheUse use() {
        const std::lock_guard lock(mutex_);
        return {recent_.size(), bytes_};
    }

    std::size_t set_limit(std::size_t bytes) {
        const std::lock_guard lock(mutex_);
        const std::size_t before = limit_;
        limit_ = bytes;
        shrink();
        return before;
    }

private:
    struct Entry {
        std::vector<std::uint64_t> key;
        std::size_t hash;
        std::shared_ptr<const PathTerms> terms;
        std::size_t bytes;
    };
    using Iterator = std::list<Entry>::iterator;

    Iterator locate(std::span<const std::uint64_t> key, std::size_t hash) {
        const auto [first, last] = by_hash_.equal_range(hash);
        for (auto it = first; it != last; ++it)
            if (std::ranges::equal(it->second->key, key)) return it->second;
        return recent_.end();
    }

    void shrink() {
        while (bytes_ > limit_ && !recent_.empty()) {
            const Iterator oldest = std::prev(recent_.end());
            const auto [first, last] = by_hash_.equal_range(oldest->hash);
            for (auto it = first; it != last; ++it)
                if (it->second == oldest) {
                    by_hash_.erase(it);
                    break;
                }
            bytes_ -= oldest->bytes;
            recent_.pop_back();
        }
    }

    std::mutex mutex_;
    std::list<Entry> recent_;  // the most recently used first
    std::unordered_multimap<std::size_t, Iterator> by_hash_;
    std::size_t bytes_ = 0;
    std::size_t limit_ = PATH_CACHE_BYTES;
};

Cache& cache() {
    static Cache shared;
    return shared;
}

}  // namespace

std::shared_ptr<const PathTerms> path_terms(const StartNetwork& network) {
    // The key in a buffer the thread keeps, copied only for a new entry.
    thread_local std::vector<std::uint64_t> key;
    key_of(network, key);
    const std::size_t hash = hash_of(key);
    if (auto found = cache().find(key, hash)) return found;
    return cache().keep(std::vector<std::uint64_t>(key), hash, compute(network));
}

PathCacheUse path_cache_use() { return cache().use(); }

std::size_t set_path_cache_limit(std::size_t bytes) { return cache().set_limit(bytes); }

}  // namespace velmora::detail
