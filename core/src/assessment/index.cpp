// The clearance index: the limit that applies to each nuclide, the daughter
// pass, the sum of activity-to-limit ratios and the whole-material scope test;
// and the assessment against many sets at once.
#include "velmora/index.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "assessment/daughter_pass.hpp"
#include "assessment/plan_cache.hpp"
#include "support/text.hpp"

namespace velmora {

namespace {

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

Error unknown_decay_data(NuclideId id) { return not_in_tables("decay data", id.name()); }

}  // namespace

// ---------------------------------------------------------------------------
// The plan of an assessment

namespace {

// The parents of the set's "+" and "sec" rows, merged in name order.
std::vector<NuclideId> parents_of(const LimitSet& set) {
    const auto& plus = set.secular_equilibrium().parents;
    const auto& sec = set.secular_equilibrium_sec().parents;
    std::vector<NuclideId> parents;
    parents.reserve(plus.size() + sec.size());
    std::ranges::set_union(plus, sec, std::back_inserter(parents));
    return parents;
}

// 10 CFR 61.55 Table 2 Class A: [Ci/m3] the limit on the total of all
// nuclides with a half-life under five years, which the dynamic rule gives
// each such nuclide the set does not list.
constexpr double NRC_SHORT_LIVED_LIMIT = 700.0;
// [s] Five years of 365.25 days: the rule applies to half-lives strictly below it.
constexpr double NRC_SHORT_LIVED_HALF_LIFE = 5.0 * SECONDS_PER_YEAR;

// [set units] What the tables say about a nuclide apart from a per-gram
// limit, in their precedence: the metal limit (when `metal`), the plain
// limit, then the dynamic rule's limit when `dynamic` and the half-life [s]
// is short. A per-gram limit, which needs the density, comes before all of them.
std::optional<double> table_limit(const LimitEntry* entry, bool metal, bool dynamic, double half_life) noexcept {
    if (entry != nullptr) {
        if (metal && entry->metal > 0.0) return entry->metal;
        if (entry->limit > 0.0) return entry->limit;
    }
    if (dynamic && half_life > 0.0 && half_life < NRC_SHORT_LIVED_HALF_LIFE) return NRC_SHORT_LIVED_LIMIT;
    return std::nullopt;
}

bool contains(std::span<const NuclideId> list, NuclideId id) noexcept { return std::ranges::find(list, id) != list.end(); }

}  // namespace

Result<IndexPlan> IndexPlan::create(const LimitSet& set, const Material& layout, const AssessOptions& options) {
    return reporting_allocation_failure([&]() -> Result<IndexPlan> {
        IndexPlan plan;
        plan.set_ = &set;
        const auto ids = layout.nuclides();
        const auto half_lives = layout.half_lives();
        const std::size_t n = ids.size();
        plan.size_ = n;

        // The dynamic rule: the Class A limit for every short-lived nuclide of
        // the inventory; every nuclide must have decay data.
        bool dynamic = false;
        if (set.dynamic_rule() && n != 0) {
            for (std::size_t i = 0; i < n && !plan.dynamic_error_; ++i)
                if (std::isnan(half_lives[i])) plan.dynamic_error_ = unknown_decay_data(ids[i]);
            dynamic = !plan.dynamic_error_;
        }
        plan.needs_density_ = !set.limits_per_gram().empty();
        plan.default_applies_ = set.default_limit() && options.apply_default_limit;
        plan.catch_all_ = set.default_limit().value_or(0.0);

        plan.settle_limits(set, layout, options.metal, dynamic);
        if (options.exclude_daughters) plan.find_parents(set, layout);
        plan.test_scope(set, layout);
        return plan;
    });
}

// The limits that do not depend on the amounts: first what a nuclide the set
// does not mention gets (the dynamic rule's limit or none), then what the set
// says about each nuclide it mentions, found from the side of the smaller of
// the two.
void IndexPlan::settle_limits(const LimitSet& set, const Material& layout, bool metal, bool dynamic) {
    const auto ids = layout.nuclides();
    const auto half_lives = layout.half_lives();
    const std::size_t n = size_;
    base_.assign(n, NONE);
    per_gram_.assign(n, 0.0);
    unlimited_.assign(n, 0);
    if (dynamic) {
        for (std::size_t i = 0; i < n; ++i)
            if (const auto limit = table_limit(nullptr, metal, dynamic, half_lives[i])) base_[i] = *limit;
    }
    const auto mentioned = [&](std::size_t i, const LimitEntry& e) {
        if (e.per_gram > 0.0) {
            per_gram_[i] = e.per_gram;
            base_[i] = NONE;
        } else {
            base_[i] = table_limit(&e, metal, dynamic, half_lives[i]).value_or(NONE);
        }
        unlimited_[i] = e.unlimited ? 1 : 0;
    };
    const auto entry_ids = set.entry_ids();
    const auto entries = set.entries();
    if (entry_ids.size() < n) {
        for (std::size_t k = 0; k < entry_ids.size(); ++k)
            if (const auto at = layout.position(entry_ids[k])) mentioned(*at, entries[k]);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            if (const LimitEntry* e = set.find(ids[i])) mentioned(i, *e);
    }
}

// The parents present, each with the positions of its daughters.
void IndexPlan::find_parents(const LimitSet& set, const Material& layout) {
    if (set.secular_equilibrium().empty() && set.secular_equilibrium_sec().empty()) return;
    for (const NuclideId parent : parents_of(set)) {
        const auto p = layout.position(parent);
        if (!p) continue;
        const LimitEntry* e = set.find(parent);
        const std::span<const NuclideId> plus = e && e->plus_daughters != LimitEntry::NONE
                                                    ? set.secular_equilibrium().at(e->plus_daughters)
                                                    : std::span<const NuclideId>();
        const std::span<const NuclideId> sec = e && e->sec_daughters != LimitEntry::NONE
                                                   ? set.secular_equilibrium_sec().at(e->sec_daughters)
                                                   : std::span<const NuclideId>();
        Parent record{};
        record.position = static_cast<std::uint32_t>(*p);
        record.id = parent;
        record.plus = e ? e->plus : 0.0;
        record.whole_chain = e ? e->whole_chain : 0.0;
        record.has_sec = !sec.empty();
        auto& out = daughter_positions_;
        const auto mark = [&] { return static_cast<std::uint32_t>(out.size()); };
        const auto add_present = [&](std::span<const NuclideId> list) {
            for (const NuclideId d : list) {
                if (d == parent) continue;
                if (const auto at = layout.position(d)) out.push_back(static_cast<std::uint32_t>(*at));
            }
        };
        record.plus_begin = mark();
        add_present(plus);
        record.plus_end = record.sec_begin = mark();
        add_present(sec);
        record.sec_end = record.beyond_begin = mark();
        for (const NuclideId d : sec) {
            if (contains(plus, d)) continue;
            if (const auto at = layout.position(d)) out.push_back(static_cast<std::uint32_t>(*at));
        }
        record.beyond_end = mark();
        parents_.push_back(record);
    }
}

// Whole-material scope: every radionuclide of the inventory short lived.
void IndexPlan::test_scope(const LimitSet& set, const Material& layout) {
    const auto ids = layout.nuclides();
    const auto half_lives = layout.half_lives();
    const std::size_t n = ids.size();
    if (const auto scope = set.min_half_life_scope()) {
        bool short_lived = false;
        bool long_lived = false;
        for (std::size_t i = 0; i < n && !long_lived; ++i) {
            const double half_life = half_lives[i];
            if (std::isnan(half_life)) {
                scope_error_ = unknown_decay_data(ids[i]);
                break;
            }
            if (half_life == 0.0) continue;  // stable
            if (half_life <= *scope) {
                short_lived = true;
            } else {
                long_lived = true;
            }
        }
        out_of_scope_ = !scope_error_ && short_lived && !long_lived;
    }
}

Result<double> IndexPlan::per_gram_factor(const Material& material) const {
    if (dynamic_error_) return fail(*dynamic_error_);
    if (!needs_density_) return 0.0;
    // Per-gram limits [nCi/g] times the density [g/cm3] give nCi/cm3, so
    // Ci/m3 after 1e-9 Ci/nCi and 1e6 cm3/m3.
    auto density = material.mass_density();
    if (!density) return fail(std::move(density.error()));
    return *density * CURIE_PER_NANOCURIE * CM3_PER_M3;
}

Result<double> IndexPlan::prepare(const Material& material) const {
    auto factor = per_gram_factor(material);
    if (!factor) return factor;
    if (scope_error_) return fail(*scope_error_);
    return factor;
}

void IndexPlan::compact() {
    // The positions that can count: a limit, the catch-all or, for a
    // parent, a limit of its own the daughter pass may install. Gathered
    // with no branch on the tables (whether a nuclide is listed is as good
    // as random from one position to the next) into buffers the thread
    // keeps, then copied to lists of their own size: a plan may be kept for long.
    struct Buffers {
        std::vector<char> is_parent;
        std::vector<std::uint32_t> candidates, positions;
        std::vector<double> limits, per_gram;
    };
    thread_local Buffers b;
    b.is_parent.assign(size_, 0);
    for (const Parent& parent : parents_) b.is_parent[parent.position] = 1;
    b.candidates.resize(size_);
    b.positions.resize(size_);
    b.limits.resize(size_);
    b.per_gram.resize(size_);
    const std::size_t n = size_;
    const double* base = base_.data();
    const double* per_gram = per_gram_.data();
    const char* unlimited = unlimited_.data();
    const char* is_parent = b.is_parent.data();
    std::uint32_t* candidate_out = b.candidates.data();
    std::uint32_t* position_out = b.positions.data();
    double* limit_out = b.limits.data();
    double* per_gram_out = b.per_gram.data();
    const unsigned applies = default_applies_ ? 1 : 0;
    const double catch_all = catch_all_;
    std::size_t candidates = 0;
    std::size_t directs = 0;
    unsigned any_per_gram = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned limited = unlimited[i] == 0 ? 1 : 0;
        const unsigned by_gram = per_gram[i] > 0.0 ? 1 : 0;
        const unsigned own = std::isnan(base[i]) ? 0 : 1;
        const unsigned direct = limited & (by_gram | own | applies);
        const auto position = static_cast<std::uint32_t>(i);
        candidate_out[candidates] = position;
        candidates += direct | (limited & (is_parent[i] != 0 ? 1U : 0U));
        const double limit = own != 0 ? base[i] : catch_all;
        position_out[directs] = position;
        limit_out[directs] = by_gram != 0 ? NONE : limit;
        per_gram_out[directs] = per_gram[i];
        directs += direct;
        any_per_gram |= direct & by_gram;
    }
    candidates_.assign(b.candidates.begin(), b.candidates.begin() + static_cast<std::ptrdiff_t>(candidates));
    direct_positions_.assign(b.positions.begin(), b.positions.begin() + static_cast<std::ptrdiff_t>(directs));
    direct_limits_.assign(b.limits.begin(), b.limits.begin() + static_cast<std::ptrdiff_t>(directs));
    direct_per_gram_.clear();
    if (any_per_gram)
        direct_per_gram_.assign(b.per_gram.begin(), b.per_gram.begin() + static_cast<std::ptrdiff_t>(directs));
    compact_ = true;
}

// ---------------------------------------------------------------------------
// The clearance index

namespace {

// Clears what the last assessment left in the buffers, and sizes them for `n` nuclides.
void begin(IndexScratch& s, std::size_t n) {
    if (s.overrides.size() != n) {
        s.overrides.assign(n, NONE);
        s.excluded.assign(n, 0);
        s.credit.assign(n, 0.0);
    } else {
        for (const std::uint32_t i : s.overridden) s.overrides[i] = NONE;
        for (const std::uint32_t i : s.excluded_list) s.excluded[i] = 0;
        for (const std::uint32_t i : s.credited) s.credit[i] = 0.0;
    }
    s.overridden.clear();
    s.excluded_list.clear();
    s.credited.clear();
}

// What an index-only assessment keeps of the decisions: nothing.
template <bool Every>
struct IndexOnly {
    static constexpr bool every_position = Every;
    void excluded(std::uint32_t, NuclideId, bool) {}
    void unlimited(std::uint32_t) {}
    void defaulted(std::uint32_t) {}
    void uncovered(std::uint32_t) {}
    void assessed(std::uint32_t, double, double) {}
};

// The decisions the daughter pass took for one activity per nuclide, as
// the assessment pass reads them.
struct Decided {
    std::span<const double> a;
    const IndexScratch& decided;

    double activity(std::uint32_t i) const noexcept { return a[i]; }
    static bool counts(double x) noexcept { return !(x <= 0.0); }  // a NaN is assessed
    bool surely_excluded(std::uint32_t i) const noexcept {
        return !decided.excluded_list.empty() && decided.excluded[i];
    }
    double residual(std::uint32_t i, double x) const noexcept {
        return decided.credited.empty() ? x : x - decided.credit[i];
    }
    // The limit the pass installed, NaN for none; the plain one counts only without it.
    double installed(std::uint32_t i) const noexcept { return decided.overridden.empty() ? NONE : decided.overrides[i]; }
    static bool plain_kept(std::uint32_t, double installed) noexcept { return std::isnan(installed); }
};

// One activity per nuclide where the daughter pass decided nothing: the same
// shares as Decided gives then, with nothing to look up.
struct Undecided {
    std::span<const double> a;

    double activity(std::uint32_t i) const noexcept { return a[i]; }
    static bool counts(double x) noexcept { return Decided::counts(x); }
    static bool surely_excluded(std::uint32_t) noexcept { return false; }
    static double residual(std::uint32_t, double x) noexcept { return x; }
    static double installed(std::uint32_t) noexcept { return NONE; }
    static bool plain_kept(std::uint32_t, double) noexcept { return true; }
};

// One activity per nuclide: every question has a plain answer, and every
// decision is taken in the scratch, told to `record` as it is taken.
template <class Record>
struct OneActivity : Decided {
    using Truth = bool;
    IndexScratch& s;
    Record& record;
    double f;                               // [set units per nCi/g] of the per-gram limits
    std::vector<std::uint32_t>& daughters;  // those of the parent at hand
    std::vector<Truth> listed;              // unused: a daughter gathered is in its list

    OneActivity(std::span<const double> activities, IndexScratch& scratch, Record& r, double per_gram_factor)
        : Decided{activities, scratch}, s(scratch), record(r), f(per_gram_factor), daughters(scratch.daughters) {}

    bool present(std::uint32_t i) const noexcept { return a[i] > 0.0; }
    bool excluded(std::uint32_t i) const noexcept { return s.excluded[i] != 0; }
    bool near_equilibrium(std::uint32_t d, std::uint32_t p) const noexcept {
        return a[d] >= EQUILIBRIUM_TOLERANCE * a[p];
    }
    void install(std::uint32_t p, double limit, bool where) {
        if (!where) return;
        if (std::isnan(s.overrides[p])) s.overridden.push_back(p);
        s.overrides[p] = limit;
    }
    // A parent that covers no daughter keeps its plain limit: it stays
    // listed, and clearing it again is harmless.
    void withdraw(std::uint32_t p, bool where) noexcept {
        if (where) s.overrides[p] = NONE;
    }
    // `value` above a per-gram limit [nCi/g] made the set's.
    bool exceeds(double value, double per_gram) const noexcept { return value > per_gram * f; }
    void settle(std::uint32_t, bool) noexcept {}
    // A daughter up to the parent's activity is excluded, one above it
    // credited with the parent's activity.
    void cover(std::uint32_t d, std::uint32_t p, NuclideId parent, bool where) {
        if (!where) return;
        const double covered = std::min(a[d], a[p]);
        if (covered >= a[d]) {
            const bool again = s.excluded[d] != 0;
            if (!again) {
                s.excluded[d] = 1;
                s.excluded_list.push_back(d);
            }
            record.excluded(d, parent, again);
        } else if (covered > 0.0) {
            if (s.credit[d] == 0.0) s.credited.push_back(d);
            s.credit[d] = std::max(s.credit[d], covered);
        }
    }
};

// Each activity anywhere between a low and a high value: a question is
// answered never, perhaps or certainly, and each decision is kept as what
// it may do at worst for the index (the strictest limit it may install, the
// credit it certainly grants, the exclusions it certainly makes).
struct ActivityRange {
    using Truth = Tri;
    // Buffers one thread reuses from one bound to the next.
    struct Buffers {
        std::vector<Tri> excluded;
        std::vector<double> credit;
        std::vector<double> strictest;  // NaN where the pass installs no limit
        std::vector<char> plain;        // 0 where the pass certainly installs one
        std::vector<std::uint32_t> daughters;
        std::vector<Tri> listed;
    };
    std::span<const double> low, high;
    double f;  // [set units per nCi/g] of the per-gram limits
    std::vector<Tri>& excluded_;
    std::vector<double>& credit;
    std::vector<double>& strictest;
    std::vector<char>& plain;
    std::vector<std::uint32_t>& daughters;
    std::vector<Tri>& listed;

    ActivityRange(std::span<const double> lo, std::span<const double> hi, double per_gram_factor, std::size_t n,
                  Buffers& b)
        : low(lo), high(hi), f(per_gram_factor), excluded_(b.excluded), credit(b.credit), strictest(b.strictest), plain(b.plain),
          daughters(b.daughters), listed(b.listed) {
        excluded_.assign(n, Tri::Never);
        credit.assign(n, 0.0);
        strictest.assign(n, NONE);
        plain.assign(n, 1);
    }

    Tri present(std::uint32_t i) const noexcept {
        return low[i] > 0.0 ? Tri::Certain : high[i] > 0.0 ? Tri::Perhaps : Tri::Never;
    }
    Tri excluded(std::uint32_t i) const noexcept { return excluded_[i]; }
    Tri near_equilibrium(std::uint32_t d, std::uint32_t p) const noexcept {
        if (low[d] >= EQUILIBRIUM_TOLERANCE * high[p]) return Tri::Certain;
        if (high[d] < EQUILIBRIUM_TOLERANCE * low[p]) return Tri::Never;
        return Tri::Perhaps;
    }
    void install(std::uint32_t p, double limit, Tri where) {
        if (possible(where)) strictest[p] = std::isnan(strictest[p]) ? limit : std::min(strictest[p], limit);
    }
    // The strictest limit stays: a bound may be above the index.
    void withdraw(std::uint32_t, Tri) noexcept {}
    Tri exceeds(double value, double per_gram) const noexcept { return truth<Tri>(value > per_gram * f); }
    void settle(std::uint32_t p, Tri installed) noexcept {
        if (certain(installed)) plain[p] = 0;
    }
    void cover(std::uint32_t d, std::uint32_t p, NuclideId, Tri where) {
        if (!possible(where)) return;
        if (low[d] <= high[p])
            excluded_[d] = certain(where) && high[d] <= low[p] ? Tri::Certain : std::max(excluded_[d], Tri::Perhaps);
        if (certain(where)) credit[d] = std::max(credit[d], low[p]);
    }

    // The assessment pass, each share at its largest.
    double activity(std::uint32_t i) const noexcept { return high[i]; }
    static bool counts(double x) noexcept { return x > 0.0; }
    bool surely_excluded(std::uint32_t i) const noexcept { return excluded_[i] == Tri::Certain; }
    double residual(std::uint32_t i, double x) const noexcept { return x - credit[i]; }
    double installed(std::uint32_t i) const noexcept { return strictest[i]; }
    bool plain_kept(std::uint32_t i, double) const noexcept { return plain[i] != 0; }
};

}  // namespace

template <class Record>
double IndexPlan::evaluate(std::span<const double> a, double f, IndexScratch& s, Record& record) const {
    begin(s, size_);
    OneActivity<Record> on(a, s, record, f);
    daughter_pass(on);

    // The assessment pass, summed in name order.
    double index = 0.0;
    if constexpr (!Record::every_position) {
        // Each nuclide the pass decided nothing about counts against its own
        // limit, as the direct terms give it; the share of each one it did
        // decide something about is taken in its place. A term left out
        // adds 0.0, which changes no sum of positive terms.
        std::vector<std::uint32_t>& decided = s.daughters;  // the pass is done with them
        decided.clear();
        decided.insert(decided.end(), s.excluded_list.begin(), s.excluded_list.end());
        decided.insert(decided.end(), s.credited.begin(), s.credited.end());
        decided.insert(decided.end(), s.overridden.begin(), s.overridden.end());
        std::ranges::sort(decided);
        decided.erase(std::ranges::unique(decided).begin(), decided.end());
        const std::size_t count = direct_positions_.size();
        const std::uint32_t* positions = direct_positions_.data();
        const double* limits = direct_limits_.data();
        const double* per_gram = direct_per_gram_.empty() ? nullptr : direct_per_gram_.data();
        std::size_t j = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t i = positions[k];
            for (; j < decided.size() && decided[j] < i; ++j) index += share_of(decided[j], on, f, record);
            if (j < decided.size() && decided[j] == i) {
                index += share_of(decided[j++], on, f, record);
                continue;
            }
            const double activity = a[i];
            if (per_gram == nullptr) {
                const double ratio = activity / limits[k];
                index += activity <= 0.0 ? 0.0 : ratio;
            } else {
                const double limit = per_gram[k] > 0.0 ? per_gram[k] * f : limits[k];
                if (activity <= 0.0 || !(limit > 0.0)) continue;
                index += activity / limit;
            }
        }
        for (; j < decided.size(); ++j) index += share_of(decided[j], on, f, record);
        return index;
    }
    const auto sum = [&](const auto& decided) {
        for (std::uint32_t i = 0; i < size_; ++i) index += share_of(i, decided, f, record);
    };
    if (s.excluded_list.empty() && s.credited.empty() && s.overridden.empty()) {
        sum(Undecided{a});
    } else {
        sum(on);
    }
    return index;
}

double IndexPlan::bound(std::span<const double> low, std::span<const double> high, double f) const {
    thread_local ActivityRange::Buffers buffers;
    ActivityRange on(low, high, f, size_, buffers);
    daughter_pass(on);
    IndexOnly<true> record;
    double sum = 0.0;
    if (compact_) {
        for (const std::uint32_t i : candidates_) sum += share_of(i, on, f, record);
    } else {
        for (std::uint32_t i = 0; i < size_; ++i) sum += share_of(i, on, f, record);
    }
    return sum;
}

double IndexPlan::index(std::span<const double> a, double per_gram_factor, IndexScratch& scratch) const {
    if (!compact_) {  // no lists to walk: every position, to the same sum
        IndexOnly<true> record;
        return evaluate(a, per_gram_factor, scratch, record);
    }
    IndexOnly<false> record;
    return evaluate(a, per_gram_factor, scratch, record);
}

namespace {

// What the full assessment records of the decisions, by position.
struct FullRecord {
    static constexpr bool every_position = true;
    std::span<const NuclideId> ids;
    ClearanceResult& result;
    std::vector<double>& ratio;
    std::vector<char>& outcome;  // by position: 1 assessed, 2 uncovered
    std::size_t count = 0;

    void excluded(std::uint32_t d, NuclideId parent, bool again) {
        if (!again) {
            result.excluded.push_back({ids[d], parent});
            return;
        }
        for (Exclusion& e : result.excluded)  // the later parent is named
            if (e.nuclide == ids[d]) e.parent = parent;
    }
    void unlimited(std::uint32_t i) { result.unlimited.push_back(ids[i]); }
    void defaulted(std::uint32_t i) { result.defaulted.push_back(ids[i]); }
    void uncovered(std::uint32_t i) { outcome[i] = 2; }
    void assessed(std::uint32_t i, double r, double limit) {
        ratio[i] = r;
        outcome[i] = 1;
        ++count;
        result.limits_used.push_back({ids[i], limit});
    }
};

}  // namespace

void IndexPlan::fill_lists(const detail::UnitActivities& activities, double per_gram_factor,
                           ClearanceResult& result) const {
    const std::span<const double> a = activities.values();
    const std::span<const NuclideId> ids = activities.ids();
    const std::size_t n = ids.size();
    IndexScratch scratch;
    std::vector<double> ratio(n, 0.0);
    std::vector<char> outcome(n, 0);
    FullRecord record{ids, result, ratio, outcome};
    evaluate(a, per_gram_factor, scratch, record);
    const bool any_credit = !scratch.credited.empty();
    const auto listed = activities.largest_first();
    const auto positions = activities.positions();

    // Activity with no limit, in the order of the activities (largest
    // first), which is its report order as long as no credit changed it.
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t i = positions[k];
        if (outcome[i] != 2) continue;
        result.uncovered.push_back(any_credit ? NuclideValue{ids[i], a[i] - scratch.credit[i]} : listed[k]);
    }
    if (any_credit) largest_first_by_name(result.uncovered);

    // Report order. The ratios are gathered in the order of the
    // activities, which the ratios of a set with few distinct limits nearly keep.
    result.by_nuclide.reserve(record.count);
    for (const std::uint32_t i : positions)
        if (outcome[i] == 1) result.by_nuclide.push_back({ids[i], ratio[i]});
    largest_first_by_name(result.by_nuclide);
    result.activities.assign(listed.begin(), listed.end());
    result.credited.reserve(scratch.credited.size());
    for (const std::uint32_t d : scratch.credited) result.credited.push_back({ids[d], scratch.credit[d]});
    largest_first(result.credited);
}

namespace {

// What a verdict needs of the decisions: how many nuclides with activity
// were left without a limit.
struct UncoveredCount {
    static constexpr bool every_position = true;
    std::size_t count = 0;
    void excluded(std::uint32_t, NuclideId, bool) {}
    void unlimited(std::uint32_t) {}
    void defaulted(std::uint32_t) {}
    void uncovered(std::uint32_t) { ++count; }
    void assessed(std::uint32_t, double, double) {}
};

}  // namespace

bool IndexPlan::judges(std::span<const double> a, double per_gram_factor) const {
    if (out_of_scope_) return true;
    IndexScratch scratch;
    UncoveredCount record;
    evaluate(a, per_gram_factor, scratch, record);
    const auto with_activity = std::ranges::count_if(a, [](double x) { return x > 0.0; });
    return gives_verdict(false, static_cast<std::size_t>(with_activity), record.count);
}

const ClearanceResult& DeferredResult::complete() {
    if (kept) {
        ClearanceResult whole = result;
        kept->plan->fill_lists(*kept->activities, kept->per_gram_factor, whole);
        result = std::move(whole);
        kept.reset();
    }
    return result;
}

// ---------------------------------------------------------------------------
// Activities

void detail::UnitActivities::sort() const {
    std::call_once(sorted_, [&] {
        std::vector<std::uint32_t> order(values_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
        // The order of largest_first() on (nuclide, activity) pairs, which
        // come in position order.
        std::ranges::stable_sort(order, [&](std::uint32_t x, std::uint32_t y) { return values_[x] > values_[y]; });
        std::vector<NuclideValue> listed;
        listed.reserve(order.size());
        for (const std::uint32_t i : order) listed.push_back({ids_[i], values_[i]});
        largest_first_ = std::move(listed);
        positions_ = std::move(order);
    });
}

std::span<const NuclideValue> detail::UnitActivities::largest_first() const {
    sort();
    return largest_first_;
}

std::span<const std::uint32_t> detail::UnitActivities::positions() const {
    sort();
    return positions_;
}

namespace {

using SharedActivities = std::shared_ptr<const detail::UnitActivities>;

Result<SharedActivities> unit_activities(const Material& material, ActivityUnit unit) {
    auto map = material.activities(unit);
    if (!map) return fail(std::move(map.error()));
    // A total beyond a double would make every share of it (the activity
    // with no limit) NaN.
    if (auto error = Material::total_error(map->values, unit)) return fail(std::move(*error));
    return SharedActivities(std::make_shared<const detail::UnitActivities>(std::move(map->ids), std::move(map->values)));
}

using Layout = detail::PlanCache::Layout;

// The plan of `set` for the nuclides of `material`: for a set held by
// pointer, from the shared cache (by the material's layout `layout`, found
// on first need and then reused for the next sets), else one made afresh.
Result<std::shared_ptr<const IndexPlan>> plan_for(const Material& material, const LimitSet& set,
                                                  const LimitSetPtr& owner, const AssessOptions& options,
                                                  std::optional<Layout>& layout) {
    if (owner) {
        detail::PlanCache& cache = detail::shared_plan_cache();
        if (!layout) layout = cache.layout(material);
        return cache.plan(*layout, material, owner, options);
    }
    auto plan = IndexPlan::create(set, material, options);
    if (!plan) return fail(std::move(plan.error()));
    return std::make_shared<const IndexPlan>(std::move(*plan));
}

// The assessment of `material` against `set`: the index and the verdict now,
// the lists when first read.
Result<DeferredResult> assess(const Material& material, const LimitSet& set, LimitSetPtr owner,
                              const SharedActivities& activities, const AssessOptions& options, IndexScratch& scratch,
                              std::optional<Layout>& layout) {
    auto plan = plan_for(material, set, owner, options, layout);
    if (!plan) return fail(std::move(plan.error()));
    auto factor = (*plan)->prepare(material);
    if (!factor) return fail(std::move(factor.error()));
    DeferredResult deferred;
    ClearanceResult& result = deferred.result;
    // A compacted plan leaves out only nuclides whose every share is 0.0,
    // which changes no sum: either way the index fill_lists' full pass gives.
    result.index = (*plan)->index(activities->values(), *factor, scratch);
    result.out_of_scope = (*plan)->out_of_scope();
    result.limit_set = set.name();
    result.material_name = material.name();
    result.threshold = set.threshold();
    result.units = set.units();
    deferred.kept = KeptAssessment{std::move(owner), std::move(*plan), activities, *factor};
    return deferred;
}

}  // namespace

Result<DeferredResult> clearance_index_deferred(const Material& material, const LimitSetPtr& set,
                                                const AssessOptions& options) {
    return reporting_allocation_failure([&]() -> Result<DeferredResult> {
        // 1. Activities in the set's units.
        auto activities = unit_activities(material, set->units());
        if (!activities) return fail(std::move(activities.error()));
        IndexScratch scratch;
        std::optional<Layout> layout;
        return assess(material, *set, set, *activities, options, scratch, layout);
    });
}

Result<ClearanceResult> clearance_index(const Material& material, const LimitSet& set,
                                        const AssessOptions& options) {
    return reporting_allocation_failure([&]() -> Result<ClearanceResult> {
        auto activities = unit_activities(material, set.units());
        if (!activities) return fail(std::move(activities.error()));
        IndexScratch scratch;
        std::optional<Layout> layout;
        // The caller's set outlives the lists, which are built here.
        auto deferred = assess(material, set, nullptr, *activities, options, scratch, layout);
        if (!deferred) return fail(std::move(deferred.error()));
        deferred->complete();
        return std::move(deferred->result);
    });
}

// ---------------------------------------------------------------------------
// Many sets

Result<std::vector<ClearanceResult>> clearance_indices(const Material& material,
                                                       const std::optional<std::vector<std::string>>& names,
                                                       const AssessOptions& options) {
    return reporting_allocation_failure([&]() -> Result<std::vector<ClearanceResult>> {
        auto deferred = clearance_indices_deferred(material, names, options);
        if (!deferred) return fail(std::move(deferred.error()));
        std::vector<ClearanceResult> results;
        results.reserve(deferred->size());
        for (DeferredResult& d : *deferred) {
            d.complete();
            results.push_back(std::move(d.result));
        }
        return results;
    });
}

Result<std::vector<DeferredResult>> clearance_indices_deferred(const Material& material,
                                                               const std::optional<std::vector<std::string>>& names,
                                                               const AssessOptions& options) {
    return reporting_allocation_failure([&]() -> Result<std::vector<DeferredResult>> {
        std::vector<std::string> all;
        if (!names) {
            auto registered = limit_sets(std::nullopt);
            if (!registered) return fail(std::move(registered.error()));
            all = std::move(*registered);
        }
        const std::vector<std::string>& order = names ? *names : all;
        // The activities in each unit, computed when a set first needs them.
        std::array<std::optional<Result<SharedActivities>>, ACTIVITY_UNIT_NAMES.size()> by_unit;
        IndexScratch scratch;
        std::optional<Layout> layout;  // found once, for every set
        std::vector<DeferredResult> results;
        results.reserve(order.size());
        for (const std::string& name : order) {
            auto set = get_limit_set(name);
            if (!set) return fail(std::move(set.error()));
            auto& activities = by_unit[static_cast<std::size_t>((*set)->units())];
            if (!activities) activities = unit_activities(material, (*set)->units());
            auto result = *activities ? assess(material, **set, *set, **activities, options, scratch, layout)
                                      : Result<DeferredResult>(fail(activities->error()));
            if (result) {
                results.push_back(std::move(*result));
            } else if (result.error().kind() != ErrorKind::InsufficientData) {
                return fail(std::move(result.error()));
            }
        }
        return results;
    });
}

Result<std::vector<std::string>> clearable_routes(const Material& material,
                                                  const std::optional<std::vector<std::string>>& names,
                                                  const AssessOptions& options,
                                                  const std::optional<std::string>& purpose) {
    return reporting_allocation_failure([&]() -> Result<std::vector<std::string>> {
        if (purpose && !is_limit_set_purpose(*purpose)) {
            return fail(Error::invalid("purpose " + text::quoted(*purpose) + " is not one of " +
                                       limit_set_purposes_text()));
        }
        // The sets asked about: those of the purpose asked for; without one,
        // every set named, or the clearance sets when none is named.
        std::optional<std::vector<std::string>> asked = names;
        if (purpose || !names) {
            const std::string_view wanted = purpose ? std::string_view(*purpose) : DEFAULT_LIMIT_SET_PURPOSE;
            std::vector<std::string> all;
            if (!names) {
                auto registered = limit_sets(std::nullopt);
                if (!registered) return fail(std::move(registered.error()));
                all = std::move(*registered);
            }
            std::vector<std::string> kept;
            for (const std::string& name : names ? *names : all) {
                auto set = get_limit_set(name);
                if (!set) return fail(std::move(set.error()));
                if ((*set)->purpose() == wanted) kept.push_back(name);
            }
            asked = std::move(kept);
        }
        // The index and the threshold decide first; the lists are built only
        // for a set that clears, to see whether it judged any of the activity.
        auto results = clearance_indices_deferred(material, asked, options);
        if (!results) return fail(std::move(results.error()));
        std::vector<const ClearanceResult*> kept;
        for (DeferredResult& d : *results)
            if (d.result.clearable() && d.complete().has_verdict()) kept.push_back(&d.result);
        std::ranges::stable_sort(kept, [](const ClearanceResult* x, const ClearanceResult* y) {
            return x->index / x->threshold < y->index / y->threshold;
        });
        std::vector<std::string> routes;
        routes.reserve(kept.size());
        for (const ClearanceResult* r : kept) routes.push_back(r->limit_set);
        return routes;
    });
}

// ---------------------------------------------------------------------------
// The parts of a plan that many materials at once use

std::vector<std::uint32_t> IndexPlan::decision_positions() const {
    std::vector<std::uint32_t> positions(daughter_positions_);
    for (const Parent& parent : parents_) positions.push_back(parent.position);
    std::ranges::sort(positions);
    const auto repeated = std::ranges::unique(positions);
    positions.erase(repeated.begin(), repeated.end());
    return positions;
}

std::vector<IndexPlan::Comparison> IndexPlan::comparisons() const {
    std::vector<Comparison> out;
    // Each daughter with each parent that lists it, "+" or whole chain.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> covers;
    for (const Parent& parent : parents_) {
        std::vector<std::uint32_t> listed(daughter_positions_.begin() + parent.plus_begin,
                                          daughter_positions_.begin() + parent.sec_end);
        std::ranges::sort(listed);
        const auto repeated = std::ranges::unique(listed);
        listed.erase(repeated.begin(), repeated.end());
        for (const std::uint32_t d : listed) {
            out.push_back({d, parent.position, 1.0});
            out.push_back({d, parent.position, EQUILIBRIUM_TOLERANCE});
            covers.emplace_back(d, parent.position);
        }
    }
    std::ranges::sort(covers);
    for (std::size_t k = 0; k < covers.size(); ++k)
        for (std::size_t l = k + 1; l < covers.size() && covers[l].first == covers[k].first; ++l)
            out.push_back({covers[k].second, covers[l].second, 1.0});
    return out;
}

}  // namespace velmora
