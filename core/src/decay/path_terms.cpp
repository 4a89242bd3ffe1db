// The time-independent part of the Bateman solution from one start, summed
// over its paths, and the cache that shares it among decay networks.
#include "decay/path_terms.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace velmora::detail {

std::size_t PathTerms::bytes() const noexcept {
    return sizeof(PathTerms) +
           sizeof(std::uint32_t) * (ends.capacity() + firsts.capacity() + shortest.capacity() + nodes.capacity()) +
           sizeof(double) * (coefficients.capacity() + sizes.capacity());
}

namespace {

// One row of the sums: the nuclides on the paths to a nuclide (itself
// last), with A_i and S_i.
struct Row {
    std::vector<std::uint32_t> nodes;
    std::vector<double> coefficients;
    std::vector<double> sizes;
};

std::shared_ptr<PathTerms> compute(const StartNetwork& net) {
    const std::size_t count = net.lambdas.size();
    const std::span<const double> lambda = net.lambdas;
    // The branches into each nuclide, and an order with parents first.
    std::vector<std::uint32_t> parent_starts(count + 1, 0);
    for (const std::uint32_t t : net.targets) ++parent_starts[t + 1];
    for (std::size_t v = 0; v < count; ++v) parent_starts[v + 1] += parent_starts[v];
    std::vector<std::uint32_t> parents(net.targets.size());
    std::vector<double> parent_ratios(net.targets.size());
    {
        std::vector<std::uint32_t> fill(parent_starts.begin(), parent_starts.end() - 1);
        for (std::uint32_t p = 0; p < count; ++p)
            for (std::uint32_t c = net.starts[p]; c < net.starts[p + 1]; ++c) {
                const std::uint32_t at = fill[net.targets[c]]++;
                parents[at] = p;
                parent_ratios[at] = net.ratios[c];
            }
    }
    std::vector<std::uint32_t> order;
    order.reserve(count);
    std::vector<std::uint32_t> waiting(count);
    for (std::size_t v = 0; v < count; ++v) waiting[v] = parent_starts[v + 1] - parent_starts[v];
    order.push_back(0);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint32_t p = order[k];
        for (std::uint32_t c = net.starts[p]; c < net.starts[p + 1]; ++c)
            if (--waiting[net.targets[c]] == 0) order.push_back(net.targets[c]);
    }
    std::vector<std::uint32_t> rank(count, 0);
    for (std::uint32_t k = 0; k < order.size(); ++k) rank[order[k]] = k;

    auto terms = std::make_shared<PathTerms>();
    std::vector<Row> rows(count);
    rows[0] = {{0}, {1.0}, {1.0}};
    std::vector<std::uint32_t> shortest(count, 0);
    // Scratch by local number: the sums being built, whether a nuclide is
    // on a path yet, and D and |D| below.
    std::vector<double> sum(count, 0.0), size(count, 0.0), d(count, 0.0), d_size(count, 0.0);
    std::vector<char> on_path(count, 0);
    std::vector<std::uint32_t> touched;
    terms->firsts.push_back(0);
    for (std::size_t k = 1; k < order.size(); ++k) {
        const std::uint32_t v = order[k];
        const double x = lambda[v];
        touched.clear();
        std::uint32_t fewest = 0;
        // A path extended by v: each C_i of the path gains the factor
        // l_parent / (l_v - l_i), and the path's ratio the branch's.
        for (std::uint32_t b = parent_starts[v]; b < parent_starts[v + 1]; ++b) {
            const std::uint32_t p = parents[b];
            const double factor = parent_ratios[b] * lambda[p];
            fewest = fewest == 0 ? shortest[p] + 1 : std::min(fewest, shortest[p] + 1);
            const Row& from = rows[p];
            for (std::size_t j = 0; j < from.nodes.size(); ++j) {
                const std::uint32_t i = from.nodes[j];
                if (on_path[i] == 0) {
                    on_path[i] = 1;
                    touched.push_back(i);
                }
                const double gap = x - lambda[i];
                sum[i] += factor * from.coefficients[j] / gap;
                size[i] += factor * from.sizes[j] / std::fabs(gap);
            }
        }
        shortest[v] = fewest;
        std::ranges::sort(touched, {}, [&](std::uint32_t i) { return rank[i]; });
        // The C of a path's last nuclide v is the product over the path of
        // l_m / (l_m - l_v): D_u, the sum of those products over the paths
        // to u, follows from u's parents' with one factor.
        for (const std::uint32_t u : touched) {
            double into = u == 0 ? 1.0 : 0.0;
            double into_size = into;
            for (std::uint32_t b = parent_starts[u]; b < parent_starts[u + 1]; ++b) {
                into += parent_ratios[b] * d[parents[b]];
                into_size += parent_ratios[b] * d_size[parents[b]];
            }
            const double factor = lambda[u] / (lambda[u] - x);
            d[u] = factor * into;
            d_size[u] = std::fabs(factor) * into_size;
        }
        double own = 0.0;
        double own_size = 0.0;
        for (std::uint32_t b = parent_starts[v]; b < parent_starts[v + 1]; ++b) {
            own += parent_ratios[b] * d[parents[b]];
            own_size += parent_ratios[b] * d_size[parents[b]];
        }

        Row& row = rows[v];
        row.nodes.reserve(touched.size() + 1);
        row.coefficients.reserve(touched.size() + 1);
        row.sizes.reserve(touched.size() + 1);
        bool usable = std::isfinite(own) && std::isfinite(own_size);
        for (const std::uint32_t i : touched) {
            row.nodes.push_back(i);
            row.coefficients.push_back(sum[i]);
            row.sizes.push_back(size[i]);
            usable = usable && std::isfinite(sum[i]) && std::isfinite(size[i]);
            sum[i] = size[i] = 0.0;
            on_path[i] = 0;
        }
        row.nodes.push_back(v);
        row.coefficients.push_back(own);
        row.sizes.push_back(own_size);

        terms->ends.push_back(v);
        terms->shortest.push_back(usable ? fewest : 0);
        terms->nodes.insert(terms->nodes.end(), row.nodes.begin(), row.nodes.end());
        terms->coefficients.insert(terms->coefficients.end(), row.coefficients.begin(), row.coefficients.end());
        terms->sizes.insert(terms->sizes.end(), row.sizes.begin(), row.sizes.end());
        terms->firsts.push_back(static_cast<std::uint32_t>(terms->nodes.size()));
    }
    return terms;
}

// What identifies a start's network: its constants and branches, bit for bit.
std::vector<std::uint64_t> key_of(const StartNetwork& net) {
    std::vector<std::uint64_t> key;
    key.reserve(1 + 2 * net.lambdas.size() + 2 * net.targets.size());
    key.push_back(net.lambdas.size());
    for (std::size_t v = 0; v < net.lambdas.size(); ++v) {
        key.push_back(std::bit_cast<std::uint64_t>(net.lambdas[v]));
        key.push_back(net.starts[v + 1] - net.starts[v]);
        for (std::uint32_t c = net.starts[v]; c < net.starts[v + 1]; ++c) {
            key.push_back(net.targets[c]);
            key.push_back(std::bit_cast<std::uint64_t>(net.ratios[c]));
        }
    }
    return key;
}

std::size_t hash_of(std::span<const std::uint64_t> key) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint64_t word : key) {
        h ^= word;
        h *= 0x100000001b3ULL;
        h ^= h >> 29;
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
    std::vector<std::uint64_t> key = key_of(network);
    const std::size_t hash = hash_of(key);
    if (auto found = cache().find(key, hash)) return found;
    return cache().keep(std::move(key), hash, compute(network));
}

PathCacheUse path_cache_use() { return cache().use(); }

std::size_t set_path_cache_limit(std::size_t bytes) { return cache().set_limit(bytes); }

}  // namespace velmora::detail
