// The limit set: validation of a raw record into canonical tables, and the
// per-nuclide index an assessment reads.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "limits/static_limits.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"
#include "velmora/fmt.hpp"
#include "velmora/limits.hpp"

namespace velmora {

namespace {


// Turns a raw limit-set record into a validated LimitSet, builds a per-nuclide index from it, and
// converts a set back into raw data. LimitSet::create runs each field through the FieldConversion
// specialisation for its kind, in fixed stages: tables are put into canonical key order first,
// whole-chain values are copied to plain keys, and then units, numbers, table limits, names,
// daughters, rule and purpose are checked. The first failure ends the call with one error.
// from_static copies already-built tables through the convert overloads without checking them.
// Both paths finish with build_index, which merges every table into one sorted entry per nuclide.
constexpr std::string_view field_name(std::size_t index) { return LIMIT_SET_FIELD_NAMES[index]; }

// The position of a field in the declared order.
enum Field : std::size_t {
// Each field becomes an enumerator whose value is its position in VELMORA_LIMIT_SET_FIELDS.
// field_name indexes LIMIT_SET_FIELD_NAMES by that value, so the two lists must stay in the same
// order.
#define VELMORA_FIELD_INDEX(field, kind, required, init, py_default, doc) field##_field,
    VELMORA_LIMIT_SET_FIELDS(VELMORA_FIELD_INDEX)
#undef VELMORA_FIELD_INDEX
};

// The three units a limit can be given in. Matched here rather than through
// the general unit parser so that the message names only these three.
std::optional<ActivityUnit> limit_unit(std::string_view text) noexcept {
    // The match is exact and case-sensitive, so "bq" or "Bq/G" gives nullopt.
    if (text == "Bq") return ActivityUnit::Bq;
    if (text == "Bq/g") return ActivityUnit::BqPerG;
    if (text == "Ci/m3") return ActivityUnit::CiPerM3;
    return std::nullopt;
}

// The separator goes only between items, so one name comes back unchanged and an empty range gives
// an empty string.
std::string join(const auto& names, std::string_view separator) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

// ---------------------------------------------------------------- from static data

std::string convert(std::string_view text) { return std::string(text); }
// The VELMORA_FROM_STATIC expansion picks one of these overloads by the type of each static field,
// so every kind of field needs exactly one of them.
ActivityUnit convert(ActivityUnit unit) { return unit; }
double convert(double x) { return x; }
// Copies the parallel id and value arrays as they stand. Unlike canonical_limits, it does no
// sorting, deduplication or range check.
NuclideMap convert(const StaticTable& t) {
    return NuclideMap{{t.ids.begin(), t.ids.end()}, {t.values.begin(), t.values.end()}};
}
// An absent entry gives nullopt and its stored value is ignored.
std::optional<double> convert(const StaticOptional& x) {
    return x.present ? std::optional<double>(x.value) : std::nullopt;
}
std::vector<NuclideId> convert(std::span<const NuclideId> ids) { return {ids.begin(), ids.end()}; }
// DaughterMap::of binary-searches parents, so the static arrays are taken to be in ascending
// parent order already.
DaughterMap convert(const StaticDaughters& d) {
    return DaughterMap{{d.parents.begin(), d.parents.end()},
                       {d.starts.begin(), d.starts.end()},
                       {d.daughters.begin(), d.daughters.end()}};
}
// Same pattern as the optional number: the rule is used only when present is set.
std::optional<DynamicRule> convert(const StaticRule& r) {
    return r.present ? std::optional<DynamicRule>(r.rule) : std::nullopt;
}

// Each kind of field from its raw form into the set's, named in messages
// as "{set}.{field}" where the message names the field.
template <FieldKind K>
struct FieldConversion {  // Text, Number, OptionalNumber: taken as they are
    using Set = typename LimitField<K>::Set;
    // For these kinds the raw value is moved into the set's type, so conversion cannot fail. The
    // set name and field are unused.
    static Result<Set> from(typename LimitField<K>::Data&& raw, const std::string&, Field) { return Set(std::move(raw)); }
};
template <>
struct FieldConversion<FieldKind::Units> {
    static Result<ActivityUnit> from(std::string&& raw, const std::string& set, Field) {
        const auto unit = limit_unit(raw);
        // The message names the set but not the field, because Units is the only field of this
        // kind.
        if (!unit) return fail(Error::invalid(set + ": units '" + raw + "' is not one of Bq, Bq/g, Ci/m3"));
        return *unit;
    }
};
template <>
struct FieldConversion<FieldKind::Table> {
    static Result<NuclideMap> from(NamedValues&& raw, const std::string& set, Field field) {
        // The context reads "{set}.{field}", for example "S.limits", and appears in the
        // duplicate-key message.
        return canonical_limits(raw, set + "." + std::string(field_name(field)));
    }
};
template <>
struct FieldConversion<FieldKind::Names> {
    // Keeps input order and duplicates. The first name that does not normalise stops the loop and
    // returns its error.
    static Result<std::vector<NuclideId>> from(std::vector<std::string>&& raw, const std::string&, Field) {
        std::vector<NuclideId> ids;
        ids.reserve(raw.size());
        for (const auto& entry : raw) {
            auto id = nuclide::normalise_id(entry);
            if (!id) return fail(std::move(id.error()));
            ids.push_back(*id);
        }
        return ids;
    }
};
template <>
struct FieldConversion<FieldKind::Daughters> {
    static Result<DaughterMap> from(NamedDaughters&& raw, const std::string&, Field) {
        return canonical_daughters(raw);
    }
};
template <>
struct FieldConversion<FieldKind::Rule> {
    // An absent rule is a valid empty value, not an error.
    static Result<std::optional<DynamicRule>> from(std::optional<std::string>&& raw, const std::string&, Field) {
        if (!raw) return std::optional<DynamicRule>();
        auto rule = parse_dynamic_rule(*raw);
        if (!rule) return fail(std::move(rule.error()));
        return std::optional<DynamicRule>(*rule);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Dynamic rules

Result<DynamicRule> parse_dynamic_rule(std::string_view text) {
    return reporting_allocation_failure([&]() -> Result<DynamicRule> {
        // A linear search by exact name. The rule's enum value is its position in
        // DYNAMIC_RULE_NAMES, which is what to_string relies on to map back.
        for (std::size_t i = 0; i < DYNAMIC_RULE_NAMES.size(); ++i) {
            if (text == DYNAMIC_RULE_NAMES[i]) return static_cast<DynamicRule>(i);
        }
        return fail(Error::invalid("unknown dynamic rule " + text::quoted(text) + ", expected one of " +
                                   join(DYNAMIC_RULE_NAMES, ", ")));
    });
}

// Indexes without a bounds check, so rule must be one of the enumerators backed by
// DYNAMIC_RULE_NAMES.
std::string_view to_string(DynamicRule rule) noexcept { return DYNAMIC_RULE_NAMES[static_cast<std::size_t>(rule)]; }

// ---------------------------------------------------------------------------
// Purposes

bool is_limit_set_purpose(std::string_view purpose) noexcept {
    // An exact, case-sensitive match against the fixed list of purposes.
    return std::ranges::find(LIMIT_SET_PURPOSES, purpose) != LIMIT_SET_PURPOSES.end();
}

// Quotes each purpose for the error message that create builds when a purpose is rejected.
std::string limit_set_purposes_text() {
    std::string out;
    for (const std::string_view purpose : LIMIT_SET_PURPOSES) {
        if (!out.empty()) out += ", ";
        out += text::quoted(purpose);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Daughter lists

std::span<const NuclideId> DaughterMap::of(NuclideId parent) const noexcept {
    // Binary search: parents must be sorted ascending. A parent with no list gives an empty span
    // rather than an error.
    const auto at = std::ranges::lower_bound(parents, parent);
    if (at == parents.end() || *at != parent) return {};
    // this-> is needed because the local iterator named at hides the member function at.
    return this->at(static_cast<std::size_t>(at - parents.begin()));
}

// starts records the end offset of the daughter array after each list. For example, lists of 2 and
// then 3 daughters give starts 2, 5. Callers must append parents in ascending order for of() to
// work.
void DaughterMap::push_back(NuclideId parent, std::span<const NuclideId> list) {
    parents.push_back(parent);
    daughters.insert(daughters.end(), list.begin(), list.end());
    starts.push_back(static_cast<std::uint32_t>(daughters.size()));
}

// ---------------------------------------------------------------------------
// Canonical keys

Result<NuclideMap> canonical_limits(const NamedValues& limits, std::string_view context) {
    return reporting_allocation_failure([&]() -> Result<NuclideMap> {
        std::vector<std::pair<NuclideId, double>> entries;
        entries.reserve(limits.size());
        // Keyed by the normalised id's value, so different spellings of one nuclide collide here.
        std::unordered_map<std::uint32_t, double> seen;
        for (const auto& [key, value] : limits) {
            auto id = nuclide::limit_key(key);
            if (!id) return fail(std::move(id.error()));
            const auto [it, inserted] = seen.try_emplace(id->value(), value);
            if (!inserted) {
                const double earlier = it->second;
                // A repeat with the same value, or with NaN on both sides, is dropped and the
                // first entry stays. For example, two spellings both giving 1.0 leave one entry.
                if (earlier == value || (std::isnan(earlier) && std::isnan(value))) continue;
                return fail(Error::invalid(std::string(context) + ": " + text::quoted(key) + " and an earlier key both normalise to '" +
                                           id->name() + "' but give different values, " + fmt::debug(earlier) + " and " +
                                           fmt::debug(value) +
                                           ". Whichever came last would silently win. Put the secular equilibrium "
                                           "variant in limits_secular_equilibrium, or under a _sec key."));
            }
            entries.emplace_back(*id, value);
        }
        // The ids are unique after the check above, so an unstable sort still gives one defined
        // order.
        std::ranges::sort(entries, {}, &std::pair<NuclideId, double>::first);
        NuclideMap out;
        out.reserve(entries.size());
        for (const auto& [id, value] : entries) out.push_back(id, value);
        return out;
    });
}

// Normalises every parent and daughter name. The first name that fails returns its error.
Result<DaughterMap> canonical_daughters(const NamedDaughters& daughters) {
    return reporting_allocation_failure([&]() -> Result<DaughterMap> {
        // By canonical parent: a later spelling of the same parent replaces the earlier list.
        std::map<NuclideId, std::vector<NuclideId>> by_parent;
        for (const auto& [parent, list] : daughters) {
            auto canonical_parent = nuclide::normalise_id(parent);
            if (!canonical_parent) return fail(std::move(canonical_parent.error()));
            std::vector<NuclideId> canonical_list;
            canonical_list.reserve(list.size());
            for (const auto& daughter : list) {
                auto id = nuclide::normalise_id(daughter);
                if (!id) return fail(std::move(id.error()));
                canonical_list.push_back(*id);
            }
            // insert_or_assign lets the later list win. std::map keeps parents ascending, which is
            // the order DaughterMap::push_back needs.
            by_parent.insert_or_assign(*canonical_parent, std::move(canonical_list));
        }
        DaughterMap out;
        for (const auto& [parent, list] : by_parent) out.push_back(parent, list);
        return out;
    });
}

// ---------------------------------------------------------------------------
// LimitSet

namespace {

// A whole-chain value ("{name}_sec") also stands for the plain nuclide
// unless the table gives one; `limits` stays in key order.
void complete_whole_chains(NuclideMap& limits) {
    // Example: a table holding X_sec=5 and no plain X gains X=5. If the table already has X, that
    // value is kept.
    std::vector<std::pair<NuclideId, double>> entries;
    bool completed = false;
    for (std::size_t i = 0; i < limits.size(); ++i) {
        const NuclideId id = limits.ids[i];
        entries.emplace_back(id, limits.values[i]);
        // The lookup is in the original table, so an explicitly given plain value always wins over
        // the copy.
        if (id.is_whole_chain() && !limits.find(id.plain())) {
            entries.emplace_back(id.plain(), limits.values[i]);
            completed = true;
        }
    }
    // With nothing added, the table is already sorted and is left untouched.
    if (!completed) return;
    // Re-sorted because a copied plain id may sort away from its whole-chain key.
    std::ranges::sort(entries, {}, &std::pair<NuclideId, double>::first);
    NuclideMap out;
    out.reserve(entries.size());
    for (const auto& [id, value] : entries) out.push_back(id, value);
    limits = std::move(out);
}

// The error of the first of the threshold, the whole-material scope test and
// the catch-all limit of the set `name` that is out of range, if one is.
std::optional<Error> check_numbers(const std::string& name, const LimitSetData& data) {
    // Checked in the order threshold, min_half_life_scope, default_limit, and only the first
    // failure is reported. The two optional values are tested only when present.
    if (!numbers::positive_normal(data.threshold)) {
        return Error::invalid(name + ": threshold must be positive, got " + fmt::debug(data.threshold) +
                              std::string(numbers::subnormal_note(data.threshold)));
    }
    if (data.min_half_life_scope && !numbers::positive_normal(*data.min_half_life_scope)) {
        return Error::invalid(
            name + ": min_half_life_scope is " + fmt::debug(*data.min_half_life_scope) +
            ", but it must be positive and finite" + std::string(numbers::subnormal_note(*data.min_half_life_scope)) +
            ". It is not a ratio, it decides whether the material is in scope "
            "at all, so an infinite value would put every material out of scope and report it clearable whatever "
            "its index.");
    }
    if (data.default_limit && !numbers::positive_normal(*data.default_limit)) {
        return Error::invalid(name + ": default_limit must be positive, got " + fmt::debug(*data.default_limit) +
                              std::string(numbers::subnormal_note(*data.default_limit)));
    }
    return std::nullopt;
}

// The error of the first limit of the tables `checked` of the set `name`
// that is not positive and finite, if one is.
std::optional<Error> check_limits(const std::string& name,
                                  std::span<const std::pair<Field, const NuclideMap*>> checked) {
    // Tables are scanned in the order given and each table in key order, so the error names the
    // first bad limit found.
    for (const auto& [field, map] : checked) {
        for (std::size_t i = 0; i < map->size(); ++i) {
            const double value = map->values[i];
            if (numbers::positive_normal(value)) continue;
            return Error::invalid(
                name + ": " + std::string(field_name(field)) + "[" + map->ids[i].name() + "] is " + fmt::debug(value) +
                ", but a limit must be positive and finite" +
                std::string(numbers::subnormal_note(value)) + ". Zero cannot be expressed as a ratio, and an infinite "
                "limit divides every activity to nothing, so both would be read as no limit at all. A nuclide the "
                "source places no limit on belongs in unlimited.");
        }
    }
    return std::nullopt;
}

}  // namespace

// Each stage runs only after the earlier ones pass, so a record with several faults reports the
// one from the earliest stage.
Result<LimitSet> LimitSet::create(LimitSetData data) {
    return reporting_allocation_failure([&]() -> Result<LimitSet> {
        // Copied first because the later Text conversion moves data.name away while messages still
        // need the name.
        const std::string name = data.name;
        LimitSet set;
        std::optional<Error> error;
        // Every field of the kinds given, in the declared order, from its raw
        // form into the set's; the first that fails stops the rest.
        const auto convert_kinds = [&]<FieldKind... Kinds>() {
// Expands once per field. if constexpr skips fields whose kind is not in Kinds, and the error
// check makes the first failure stop later fields. Each call converts a disjoint set of kinds, so
// every data field is moved from once.
#define VELMORA_CONVERT_FIELD(field, kind, required, init, py_default, doc)                             \
    if constexpr (((FieldKind::kind == Kinds) || ...)) {                                                  \
        if (!error) {                                                                                     \
            auto value = FieldConversion<FieldKind::kind>::from(std::move(data.field), name, field##_field); \
            if (value)                                                                                    \
                set.field##_ = std::move(*value);                                                         \
            else                                                                                          \
                error = std::move(value.error());                                                         \
        }                                                                                                 \
    }
            VELMORA_LIMIT_SET_FIELDS(VELMORA_CONVERT_FIELD)
#undef VELMORA_CONVERT_FIELD
            return !error;
        };

        // 1. Canonical keys of the tables.
        if (!convert_kinds.template operator()<FieldKind::Table>()) return fail(std::move(*error));

        // 2. A whole-chain value also stands for the plain nuclide unless the table gives one.
        complete_whole_chains(set.limits_);

        // 3. Units.
        if (!convert_kinds.template operator()<FieldKind::Units>()) return fail(std::move(*error));

        // 4-6. The threshold, the whole-material scope test and the catch-all.
        if (auto wrong = check_numbers(name, data)) return fail(std::move(*wrong));

        // 7. Every limit that is divided by (the upper ends of ranges only inform).
        const std::pair<Field, const NuclideMap*> checked[] = {
            {limits_field, &set.limits_},
            {metal_overrides_field, &set.metal_overrides_},
            {limits_per_gram_field, &set.limits_per_gram_},
            {limits_secular_equilibrium_field, &set.limits_secular_equilibrium_},
        };
        // Runs after complete_whole_chains, so plain values copied from whole-chain keys are
        // checked as well.
        if (auto wrong = check_limits(name, checked)) return fail(std::move(*wrong));

        // 8. The unlimited nuclides (order and duplicates kept), the daughter
        // lists and the dynamic rule; then the fields taken as they are.
        if (!convert_kinds.template operator()<FieldKind::Names, FieldKind::Daughters, FieldKind::Rule>())
            return fail(std::move(*error));
        // The result is ignored because the primary FieldConversion for these kinds always
        // succeeds.
        convert_kinds.template operator()<FieldKind::Text, FieldKind::Number, FieldKind::OptionalNumber>();

        // 9. What the set is for: one of the purposes an assessment sorts sets by.
        if (!is_limit_set_purpose(set.purpose_)) {
            // Checked only now because purpose_ is filled by the Text conversion just above.
            return fail(Error::invalid(name + ": purpose " + text::quoted(set.purpose_) + " is not one of " +
                                       limit_set_purposes_text()));
        }
        // The index is built only once every field has passed validation.
        set.build_index();
        return set;
    });
}

// Performs none of create's checks; it only builds the index from the static data.
LimitSet LimitSet::from_static(const StaticLimitSet& data) {
    LimitSet set;
// Each field goes through the convert overload that matches its static type.
#define VELMORA_FROM_STATIC(field, kind, required, init, py_default, doc) set.field##_ = convert(data.field);
    VELMORA_LIMIT_SET_FIELDS(VELMORA_FROM_STATIC)
#undef VELMORA_FROM_STATIC
    set.build_index();
    return set;
}

namespace {

std::string to_data(const std::string& text) { return text; }
// Writes the unit back as its name, which limit_unit accepts.
std::string to_data(ActivityUnit unit) { return std::string(to_string(unit)); }
double to_data(double x) { return x; }
std::optional<double> to_data(const std::optional<double>& x) { return x; }
// Keys are canonical names, so whole-chain entries keep their own key, which is distinct from the
// plain one.
NamedValues to_data(const NuclideMap& map) {
    NamedValues out;
    for (std::size_t i = 0; i < map.size(); ++i) out.emplace(map.ids[i].name(), map.values[i]);
    return out;
}
std::vector<std::string> to_data(const std::vector<NuclideId>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const NuclideId id : ids) out.push_back(id.name());
    return out;
}
NamedDaughters to_data(const DaughterMap& map) {
    NamedDaughters out;
    // at(i) is the daughter list of the i-th parent, which is rebuilt here into a vector so it can
    // be turned into names.
    for (std::size_t i = 0; i < map.size(); ++i) out.emplace(map.parents[i].name(), to_data(std::vector<NuclideId>(
                                                                                         map.at(i).begin(), map.at(i).end())));
    return out;
}
std::optional<std::string> to_data(const std::optional<DynamicRule>& rule) {
    // An absent rule stays absent; a present one is written back by its name.
    return rule ? std::optional<std::string>(std::string(to_string(*rule))) : std::nullopt;
}

}  // namespace

LimitSetData LimitSet::to_data() const {
    LimitSetData data;
// Each field goes through the to_data overload that matches its type. velmora:: qualification
// reaches the file-local overloads rather than this member.
#define VELMORA_TO_DATA(field, kind, required, init, py_default, doc) data.field = velmora::to_data(field##_);
    VELMORA_LIMIT_SET_FIELDS(VELMORA_TO_DATA)
#undef VELMORA_TO_DATA
    return data;
}

void LimitSet::build_index() {
    std::vector<NuclideId> ids;
    // Whole-chain keys are added under their plain id, so X and X_sec share one entry.
    for (const NuclideId id : limits_.ids) ids.push_back(id.plain());
    const NuclideMap* plain_tables[] = {&metal_overrides_, &limits_per_gram_, &limits_secular_equilibrium_};
    for (const NuclideMap* table : plain_tables) {
        for (const NuclideId id : table->ids)
            if (!id.is_whole_chain()) ids.push_back(id);
    }
    ids.insert(ids.end(), unlimited_.begin(), unlimited_.end());
    ids.insert(ids.end(), secular_equilibrium_.parents.begin(), secular_equilibrium_.parents.end());
    ids.insert(ids.end(), secular_equilibrium_sec_.parents.begin(), secular_equilibrium_sec_.parents.end());
    std::ranges::sort(ids);
    // Sorted and deduplicated, so each nuclide has exactly one entry and the index can search
    // entry_ids_.
    ids.erase(std::ranges::unique(ids).begin(), ids.end());

    entry_ids_ = std::move(ids);
    // Every entry is reset to LimitEntry{} before the columns below fill it, so a nuclide missing
    // from a table keeps the default.
    entries_.assign(entry_ids_.size(), LimitEntry{});
    entry_index_ = IdIndex(entry_ids_);
    // find is dereferenced without a check. This is sound only because every id written below was
    // collected into entry_ids_ above.
    auto entry = [&](NuclideId id) -> LimitEntry& { return entries_[*entry_index_.find(entry_ids_, id)]; };

    // A whole-chain key fills whole_chain on its plain entry; a plain key fills limit.
    for (std::size_t i = 0; i < limits_.size(); ++i) {
        const NuclideId id = limits_.ids[i];
        (id.is_whole_chain() ? entry(id.plain()).whole_chain : entry(id).limit) = limits_.values[i];
    }
    // Whole-chain keys in these tables were not indexed above, so they are skipped here as well.
    const std::pair<const NuclideMap*, double LimitEntry::*> columns[] = {
        {&metal_overrides_, &LimitEntry::metal},
        {&limits_per_gram_, &LimitEntry::per_gram},
        {&limits_secular_equilibrium_, &LimitEntry::plus},
    };
    for (const auto& [table, member] : columns) {
        for (std::size_t i = 0; i < table->size(); ++i)
            if (!table->ids[i].is_whole_chain()) entry(table->ids[i]).*member = table->values[i];
    }
    // Records the parent's position in each daughter map, not the list itself.
    for (const NuclideId id : unlimited_) entry(id).unlimited = true;
    for (std::size_t i = 0; i < secular_equilibrium_.size(); ++i)
        entry(secular_equilibrium_.parents[i]).plus_daughters = static_cast<std::uint32_t>(i);
    for (std::size_t i = 0; i < secular_equilibrium_sec_.size(); ++i)
        entry(secular_equilibrium_sec_.parents[i]).sec_daughters = static_cast<std::uint32_t>(i);
}

std::size_t LimitSet::len() const noexcept {
    // Counts only plain keys of limits_, including those complete_whole_chains added.
    return static_cast<std::size_t>(std::ranges::count_if(limits_.ids, [](NuclideId id) { return !id.is_whole_chain(); }));
}

// The union of plain limits, unlimited nuclides and per-gram plain keys, sorted and unique. Metal
// overrides and secular-equilibrium tables are not counted.
std::vector<NuclideId> LimitSet::covered_nuclides() const {
    std::vector<NuclideId> out;
    for (const NuclideId id : limits_.ids)
        if (!id.is_whole_chain()) out.push_back(id);
    out.insert(out.end(), unlimited_.begin(), unlimited_.end());
    for (const NuclideId id : limits_per_gram_.ids)
        if (!id.is_whole_chain()) out.push_back(id);
    std::ranges::sort(out);
    out.erase(std::ranges::unique(out).begin(), out.end());
    return out;
}

std::span<const NuclideId> LimitSet::daughters_of(std::string_view parent) const {
    const auto id = nuclide::normalise_id(parent);
    // Only the exact canonical spelling matches. Any other spelling gives an empty span even if it
    // normalises to a known parent.
    if (!id || id->name() != parent) return {};
    return secular_equilibrium_.of(*id);
}

Error detail::catalogue_error(std::string_view path, std::string_view why) {
    // Builds an internal error naming the embedded path and the reason it could not be loaded.
    return Error::internal("embedded " + std::string(path) + " does not load: " + std::string(why));
}

bool operator==(const LimitSet& a, const LimitSet& b) {
    // The leading true lets every expanded field add its own && comparison. Only the fields listed
    // in VELMORA_LIMIT_SET_FIELDS are compared.
    return true
#define VELMORA_FIELD_EQUAL(field, kind, required, init, py_default, doc) &&a.field##_ == b.field##_
        VELMORA_LIMIT_SET_FIELDS(VELMORA_FIELD_EQUAL)
#undef VELMORA_FIELD_EQUAL
        ;
}

}  // namespace velmora
