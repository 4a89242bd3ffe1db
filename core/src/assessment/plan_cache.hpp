// PlanCache: the compacted plans of the materials, limit sets and options assessed again, kept within a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "velmora/error.hpp"
#include "velmora/index_plan.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"
#include "velmora/options.hpp"

namespace velmora::detail {

// All that a plan reads of a material: its nuclides and their half-lives.
// Two materials of one layout get the same plan from a set under the same
// options, whatever their amounts, densities or names: the decayed materials
// of one inventory, or one material assessed again.
class PlanLayout {
public:
    // The layout of `material`, whose digest() is `digest`.
    PlanLayout(const Material& material, std::uint64_t digest);

    // A digest of the layout of `material`, for finding candidates; equal
    // layouts have equal digests.
    static std::uint64_t digest(const Material& material) noexcept;
    std::uint64_t digest() const noexcept { return digest_; }
    // Whether `material` has exactly this layout: every nuclide and every
    // half-life compared, bit for bit (an unknown half-life, NaN, matches
    // only itself).
    bool matches(const Material& material) const noexcept;
    std::size_t size() const noexcept { return ids_.size(); }

private:
    std::vector<NuclideId> ids_;
    std::vector<double> half_lives_;
    std::uint64_t digest_;
};

// Plans made ready and compacted once, then shared by every assessment of
// a material of the same layout against the same set under the same
// options. A plan is found by the layout's content, the set's identity and
// the options; the cache holds the set, so a set registered again under an
// old name is another set and never meets a plan of the one it replaced.
//
// A layout met for the first time is only remembered, by its digest: its
// plans are made for the one assessment, as without a cache, since most
// materials are assessed once. Met again, its plans are compacted and kept. Bounded by a
// count of plans, by the nuclide positions they hold together (the plan
// used longest ago goes first) and by a count of layouts remembered (the
// oldest forgotten). Safe to share among threads; a plan handed out stays
// valid after it leaves the cache.
class PlanCache {
public:
    struct Bounds {
        std::size_t plans;
        std::size_t positions;  // the nuclides of every plan kept, summed
        std::size_t remembered = 16;  // layouts met once
    };
    explicit PlanCache(Bounds bounds) noexcept : bounds_(bounds) {}

    using LayoutPtr = std::shared_ptr<const PlanLayout>;
    // The layout of a material as the cache knows it, found once and then
    // given to plan() for each set; `met_before` when the cache remembers
    // it or keeps plans of it, and only then a `key`.
    struct Layout {
        LayoutPtr key;
        bool met_before = false;
    };
    Layout layout(const Material& material);
    // The plan of `set` for the nuclides of `material` (whose layout is
    // `layout`) under `options`: the one kept; else for a layout met before
    // a new one compacted, then kept; else a new one for this assessment alone.
    Result<std::shared_ptr<const IndexPlan>> plan(const Layout& layout, const Material& material,
                                                  const LimitSetPtr& set, const AssessOptions& options);

    // What is kept now.
    std::size_t plans() const;
    std::size_t positions() const;
    void clear();

private:
    struct Key {
        const PlanLayout* layout;
        const LimitSet* set;
        std::uint8_t options;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    struct Kept {
        LayoutPtr layout;  // the identities the key refers to, held
        LimitSetPtr set;
        std::shared_ptr<const IndexPlan> plan;
        std::list<Key>::iterator used;  // its place in the order of use
    };
    // A layout some kept plan uses, and how many do.
    struct Known {
        LayoutPtr layout;
        std::size_t plans;
    };
    void keep(const Key& key, LayoutPtr layout, LimitSetPtr set, std::shared_ptr<const IndexPlan> plan);
    void forget(std::unordered_map<Key, Kept, KeyHash>::iterator at);

    const Bounds bounds_;
    mutable std::mutex mutex_;
    std::unordered_map<Key, Kept, KeyHash> kept_;
    std::list<Key> order_;  // the keys of kept_, the one used longest ago first
    std::vector<Known> layouts_;
    std::vector<std::uint64_t> remembered_;  // the digests of layouts met once, the oldest first
    std::size_t positions_ = 0;
};

// The cache the assessments of one material against registered sets share.
PlanCache& shared_plan_cache();

}  // namespace velmora::detail
