// PlanCache: the compacted plans of the materials, limit sets and options assessed again, kept within a bound.
#include "assessment/plan_cache.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace velmora::detail {

namespace {

static_assert(sizeof(NuclideId) == sizeof(std::uint32_t) && std::is_trivially_copyable_v<NuclideId>);

bool same_bits(std::span<const NuclideId> a, std::span<const NuclideId> b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}
bool same_bits(std::span<const double> a, std::span<const double> b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// The options as three bits of a key.
std::uint8_t option_bits(const AssessOptions& o) noexcept {
    return static_cast<std::uint8_t>((o.metal ? 1 : 0) | (o.apply_default_limit ? 2 : 0) | (o.exclude_daughters ? 4 : 0));
}

constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t MIX = 0xBF58476D1CE4E5B9ULL;

std::uint64_t finish(std::uint64_t x) noexcept {
    x ^= x >> 31;
    x *= MIX;
    x ^= x >> 29;
    return x;
}

}  // namespace

PlanLayout::PlanLayout(const Material& material, std::uint64_t digest)
    : ids_(material.nuclides().begin(), material.nuclides().end()),
      half_lives_(material.half_lives().begin(), material.half_lives().end()),
      digest_(digest) {}

std::uint64_t PlanLayout::digest(const Material& material) noexcept {
    // Four independent lanes, so that the multiplications overlap: a digest
    // is taken on every assessment, over every nuclide.
    const auto ids = material.nuclides();
    const auto half_lives = material.half_lives();
    const std::size_t n = ids.size();
    std::uint64_t lane[4] = {n, GOLDEN, 2 * GOLDEN, 3 * GOLDEN};
    const auto word = [&](std::size_t i) {
        return std::bit_cast<std::uint64_t>(half_lives[i]) + ids[i].value() * GOLDEN;
    };
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (std::size_t j = 0; j < 4; ++j) lane[j] = (lane[j] ^ word(i + j)) * MIX;
    for (; i < n; ++i) lane[0] = (lane[0] ^ word(i)) * MIX;
    return finish(lane[0] ^ finish(lane[1] + 1) ^ finish(lane[2] + 2) ^ finish(lane[3] + 3));
}

bool PlanLayout::matches(const Material& material) const noexcept {
    return same_bits(ids_, material.nuclides()) && same_bits(half_lives_, material.half_lives());
}

std::size_t PlanCache::KeyHash::operator()(const Key& k) const noexcept {
    const auto layout = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.layout));
    const auto set = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.set));
    return static_cast<std::size_t>(finish(layout * GOLDEN ^ finish(set + k.options)));
}

PlanCache::Layout PlanCache::layout(const Material& material) {
    const std::uint64_t digest = PlanLayout::digest(material);
    {
        const std::lock_guard lock(mutex_);
        for (const Known& known : layouts_)
            if (known.layout->digest() == digest && known.layout->matches(material)) return {known.layout, true};
        const auto at = std::ranges::find(remembered_, digest);
        if (at == remembered_.end()) {
            // Met for the first time: nothing is copied. (Two layouts of one
            // digest would only have the plans of the second kept at once.)
            if (bounds_.remembered != 0) {
                if (remembered_.size() >= bounds_.remembered) remembered_.erase(remembered_.begin());
                remembered_.push_back(digest);
            }
            return {};
        }
        remembered_.erase(at);  // met again: its plans are kept from now on
    }
    return {std::make_shared<const PlanLayout>(material, digest), true};
}

Result<std::shared_ptr<const IndexPlan>> PlanCache::plan(const Layout& layout, const Material& material,
                                                        const LimitSetPtr& set, const AssessOptions& options) {
    if (!layout.met_before) {
        // For one assessment, compacting would cost more than it saves.
        auto made = IndexPlan::create(*set, material, options);
        if (!made) return fail(std::move(made.error()));
        return std::make_shared<const IndexPlan>(std::move(*made));
    }
    const Key key{layout.key.get(), set.get(), option_bits(options)};
    {
        const std::lock_guard lock(mutex_);
        if (const auto at = kept_.find(key); at != kept_.end()) {
            order_.splice(order_.end(), order_, at->second.used);
            return at->second.plan;
        }
    }
    // Made outside the lock: another thread may make the same plan meanwhile,
    // and the one kept first is the one both hand out.
    auto made = IndexPlan::create(*set, material, options);
    if (!made) return fail(std::move(made.error()));
    made->compact();
    auto plan = std::make_shared<const IndexPlan>(std::move(*made));
    const std::lock_guard lock(mutex_);
    if (const auto at = kept_.find(key); at != kept_.end()) {
        order_.splice(order_.end(), order_, at->second.used);
        return at->second.plan;
    }
    try {
        keep(key, layout.key, set, plan);
    } catch (const std::bad_alloc&) {  // not kept, handed out all the same
    }
    return plan;
}

void PlanCache::keep(const Key& key, LayoutPtr layout, LimitSetPtr set, std::shared_ptr<const IndexPlan> plan) {
    const std::size_t size = layout->size();
    if (bounds_.plans == 0 || size > bounds_.positions) return;  // it would not fit on its own
    // Room first, the plan used longest ago going first.
    while (!kept_.empty() && (kept_.size() + 1 > bounds_.plans || positions_ + size > bounds_.positions))
        forget(kept_.find(order_.front()));
    // Each step that allocates undoes itself when a later one fails, so
    // that the lists and the counts always agree.
    auto known = std::ranges::find(layouts_, layout, &Known::layout);
    if (known == layouts_.end()) {
        layouts_.push_back({layout, 0});
        known = std::prev(layouts_.end());
    }
    try {
        order_.push_back(key);
        try {
            kept_.emplace(key, Kept{std::move(layout), std::move(set), std::move(plan), std::prev(order_.end())});
        } catch (...) {
            order_.pop_back();
            throw;
        }
    } catch (...) {
        if (known->plans == 0) layouts_.erase(known);
        throw;
    }
    ++known->plans;
    positions_ += size;
}

void PlanCache::forget(std::unordered_map<Key, Kept, KeyHash>::iterator at) {
    positions_ -= at->second.layout->size();
    const auto known = std::ranges::find(layouts_, at->second.layout, &Known::layout);
    if (known != layouts_.end() && --known->plans == 0) layouts_.erase(known);
    order_.erase(at->second.used);
    kept_.erase(at);
}

std::size_t PlanCache::plans() const {
    const std::lock_guard lock(mutex_);
    return kept_.size();
}

std::size_t PlanCache::positions() const {
    const std::lock_guard lock(mutex_);
    return positions_;
}

void PlanCache::clear() {
    std::unordered_map<Key, Kept, KeyHash> dropped;
    std::list<Key> order;
    std::vector<Known> layouts;
    std::vector<std::uint64_t> remembered;
    {
        const std::lock_guard lock(mutex_);
        dropped.swap(kept_);
        order.swap(order_);
        layouts.swap(layouts_);
        remembered.swap(remembered_);
        positions_ = 0;
    }
    // The sets and plans are released outside the lock.
}

PlanCache& shared_plan_cache() {
    // Some 256k nuclide positions, near 40 bytes each in a plan: about ten
    // MiB at most, or every set under every option for several layouts of
    // a full inventory.
    static PlanCache cache(PlanCache::Bounds{.plans = 512, .positions = std::size_t{1} << 18});
    return cache;
}

}  // namespace velmora::detail
