// LimitSet: a limit set's fields and tables, its JSON file format, the catalogue and the registry of sets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/decay.hpp"
#include "velmora/error.hpp"
#include "velmora/nuclide.hpp"
#include "velmora/units.hpp"

namespace velmora {

// A rule whose limits depend on the material's own nuclides.
enum class DynamicRule : std::uint8_t { NrcShortLivedClassA };

inline constexpr std::array<std::string_view, 1> DYNAMIC_RULE_NAMES = {"nrc_short_lived_class_a"};

Result<DynamicRule> parse_dynamic_rule(std::string_view text);
std::string_view to_string(DynamicRule rule) noexcept;

// What a limit set is for, as its `purpose` names it:
//   clearance  release from regulatory control (clearance levels, the UK
//              out-of-scope levels): the sets a material is cleared by, its routes
//   exemption  exemption from notification or registration of a practice
//   disposal   the class of waste for near-surface disposal
//   norm       naturally occurring radioactive material in industry
// A set that names no purpose is a clearance set, as every set was before
// sets said what they are for.
inline constexpr std::array<std::string_view, 4> LIMIT_SET_PURPOSES = {"clearance", "exemption", "disposal", "norm"};
inline constexpr std::string_view DEFAULT_LIMIT_SET_PURPOSE = "clearance";
// Whether `purpose` is one of LIMIT_SET_PURPOSES.
bool is_limit_set_purpose(std::string_view purpose) noexcept;
// "'clearance', 'exemption', 'disposal', 'norm'": the purposes as messages list them.
std::string limit_set_purposes_text();

// Parent name to the daughters its limit covers, as a user or a file spells them.
using NamedDaughters = std::map<std::string, std::vector<std::string>, std::less<>>;

// Parents in name order, each with its daughters in the source's order, as
// flat columns.
struct DaughterMap {
    std::vector<NuclideId> parents;
    std::vector<std::uint32_t> starts = {0};  // parents.size() + 1 offsets into daughters
    std::vector<NuclideId> daughters;

    std::size_t size() const noexcept { return parents.size(); }
    bool empty() const noexcept { return parents.empty(); }
    // The daughters of the parent at `position`.
    std::span<const NuclideId> at(std::size_t position) const noexcept {
        return std::span(daughters).subspan(starts[position], starts[position + 1] - starts[position]);
    }
    // The daughters stored under exactly `parent`, or none.
    std::span<const NuclideId> of(NuclideId parent) const noexcept;
    // Appends a parent; it must sort after every parent already held.
    void push_back(NuclideId parent, std::span<const NuclideId> list);

    friend bool operator==(const DaughterMap&, const DaughterMap&) = default;
};

// ---------------------------------------------------------------- the fields
//
// The fields of a limit set, in their declared order, each once:
//   X(name, kind, required, initial value, Python default, description)
// The kind decides a field's type in the raw record (LimitSetData), in the
// validated set (LimitSet) and in the catalogue compiled into the library,
// and how the JSON reader, the Python constructor and the getters treat it.
// The Python default is the text the constructor's signature shows.
#define VELMORA_LIMIT_SET_FIELDS(X)                                                                                   \
    X(name, Text, true, {}, "", "Stable identifier of the set.")                                                     \
    X(label, Text, true, {}, "", "Human-readable description for reports.")                                         \
    X(units, Units, true, {}, "", "Unit of every limit: 'Bq', 'Bq/g' or 'Ci/m3'.")                                  \
    X(limits, Table, true, {}, "",                                                                                   \
      "Limit per canonical nuclide name, including _sec keys and the plain entries completed from them.")           \
    X(jurisdiction, Text, false, {}, "...", "Issuing authority; may be empty.")                                     \
    X(default_limit, OptionalNumber, false, {}, "None", "Catch-all limit for a nuclide absent from limits, or None.") \
    X(unlimited, Names, false, {}, "...", "Nuclides the source places no limit on, in stored order.")               \
    X(secular_equilibrium, Daughters, false, {}, "...",                                                              \
      "The '+' rows: parent to the daughters its limit already includes.")                                          \
    X(secular_equilibrium_sec, Daughters, false, {}, "...",                                                          \
      "The 'sec' rows: parent to the daughters covered by its whole-chain value.")                                  \
    X(limits_secular_equilibrium, Table, false, {}, "...",                                                           \
      "Limits applied to a parent listed plain and marked '+' when its daughters are present.")                     \
    X(metal_overrides, Table, false, {}, "...", "Limits that apply to activated metal.")                            \
    X(limits_per_gram, Table, false, {}, "...", "Limits in nCi/g.")                                                 \
    X(limits_upper, Table, false, {}, "...", "Upper ends of limits the source gives as a range.")                   \
    X(dynamic_rule, Rule, false, {}, "None", "Name of a rule that depends on the material's nuclides, or None.")    \
    X(min_half_life_scope, OptionalNumber, false, {}, "None",                                                        \
      "Half-life in seconds of the whole-material scope test, or None.")                                            \
    X(threshold, Number, false, {1.0}, "1.0", "Index value at or above which a material fails.")                    \
    X(source, Text, false, {}, "...", "The regulation the set is taken from.")                                      \
    X(url, Text, false, {}, "...", "Where the source was retrieved from.")                                          \
    X(retrieved, Text, false, {}, "...", "When the source was retrieved.")                                          \
    X(notes, Text, false, {}, "...", "Anything else worth knowing about the table.")                                \
    X(purpose, Text, false, {std::string(DEFAULT_LIMIT_SET_PURPOSE)}, "'clearance'",                                  \
      "What the set is for: 'clearance', 'exemption', 'disposal' or 'norm'.")

enum class FieldKind : std::uint8_t { Text, Units, Table, OptionalNumber, Names, Daughters, Rule, Number };

// A field's type in each of the three forms.
template <FieldKind K>
struct LimitField;
template <>
struct LimitField<FieldKind::Text> {
    using Data = std::string;
    using Set = std::string;
};
template <>
struct LimitField<FieldKind::Units> {
    using Data = std::string;
    using Set = ActivityUnit;  // Bq, Bq/g or Ci/m3
};
template <>
struct LimitField<FieldKind::Table> {
    using Data = NamedValues;
    using Set = NuclideMap;
};
template <>
struct LimitField<FieldKind::OptionalNumber> {
    using Data = std::optional<double>;
    using Set = std::optional<double>;
};
template <>
struct LimitField<FieldKind::Names> {
    using Data = std::vector<std::string>;
    using Set = std::vector<NuclideId>;
};
template <>
struct LimitField<FieldKind::Daughters> {
    using Data = NamedDaughters;
    using Set = DaughterMap;
};
template <>
struct LimitField<FieldKind::Rule> {
    using Data = std::optional<std::string>;
    using Set = std::optional<DynamicRule>;
};
template <>
struct LimitField<FieldKind::Number> {
    using Data = double;
    using Set = double;
};

// The number of fields, the field names in declared order, and the number of
// required ones (the first).
inline constexpr std::size_t LIMIT_SET_FIELD_COUNT = 0
#define VELMORA_COUNT_FIELD(field, kind, required, init, py_default, doc) +1
    VELMORA_LIMIT_SET_FIELDS(VELMORA_COUNT_FIELD)
#undef VELMORA_COUNT_FIELD
    ;
inline constexpr std::array<std::string_view, LIMIT_SET_FIELD_COUNT> LIMIT_SET_FIELD_NAMES = {
#define VELMORA_FIELD_NAME(field, kind, required, init, py_default, doc) #field,
    VELMORA_LIMIT_SET_FIELDS(VELMORA_FIELD_NAME)
#undef VELMORA_FIELD_NAME
};
inline constexpr std::size_t LIMIT_SET_REQUIRED_FIELDS = 0
#define VELMORA_COUNT_REQUIRED(field, kind, required, init, py_default, doc) +((required) ? 1 : 0)
    VELMORA_LIMIT_SET_FIELDS(VELMORA_COUNT_REQUIRED)
#undef VELMORA_COUNT_REQUIRED
    ;
static_assert(
    [] {
        constexpr bool required[] = {
#define VELMORA_REQUIRED(field, kind, required, init, py_default, doc) required,
            VELMORA_LIMIT_SET_FIELDS(VELMORA_REQUIRED)
#undef VELMORA_REQUIRED
        };
        for (std::size_t i = 0; i < std::size(required); ++i)
            if (required[i] != (i < LIMIT_SET_REQUIRED_FIELDS)) return false;
        return true;
    }(),
    "the required fields of a limit set come first");

// A limit set as read from a file or assembled from arguments, before validation.
struct LimitSetData {
#define VELMORA_DATA_FIELD(field, kind, required, init, py_default, doc) \
    typename LimitField<FieldKind::kind>::Data field init;
    VELMORA_LIMIT_SET_FIELDS(VELMORA_DATA_FIELD)
#undef VELMORA_DATA_FIELD
};

// What a limit set says about one nuclide, gathered from all its tables so
// that an assessment finds it with one probe. Limits are in the set's units
// (per-gram ones in nCi/g); 0.0 means the table has no entry.
struct LimitEntry {
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;

    double limit = 0.0;        // limits
    double metal = 0.0;        // metal_overrides
    double per_gram = 0.0;     // [nCi/g] limits_per_gram
    double plus = 0.0;         // limits_secular_equilibrium
    double whole_chain = 0.0;  // limits under "{name}_sec"
    bool unlimited = false;    // listed in unlimited
    std::uint32_t plus_daughters = NONE;  // position of its list in secular_equilibrium
    std::uint32_t sec_daughters = NONE;   // position of its list in secular_equilibrium_sec
};

struct StaticLimitSet;

// One validated regulatory table: every nuclide key canonical, every limit
// finite and positive. Built only by create() (or from the catalogue compiled
// into the library) and immutable afterwards, so that the per-nuclide index
// built beside the tables always agrees with them.
class LimitSet {
public:
    LimitSet() { build_index(); }

    // Validates and canonicalises a record.
    static Result<LimitSet> create(LimitSetData data);
    // A set compiled into the library, already validated.
    static LimitSet from_static(const StaticLimitSet& set);
    // The record this set was built from, with canonical names: create() of
    // it gives an equal set.
    LimitSetData to_data() const;

    // The fields, read-only.
#define VELMORA_SET_ACCESSOR(field, kind, required, init, py_default, doc) \
    const typename LimitField<FieldKind::kind>::Set& field() const noexcept { return field##_; }
    VELMORA_LIMIT_SET_FIELDS(VELMORA_SET_ACCESSOR)
#undef VELMORA_SET_ACCESSOR

    // The number of `limits` keys that are not whole-chain keys.
    std::size_t len() const noexcept;
    // Every nuclide the set names: keys of limits and limits_per_gram and the
    // unlimited entries, without whole-chain keys; ascending, no duplicates.
    std::vector<NuclideId> covered_nuclides() const;
    // The "+" daughters stored under exactly the canonical name `parent`
    // (which is not normalised), or none.
    std::span<const NuclideId> daughters_of(std::string_view parent) const;

    // Every nuclide some table of the set mentions, ascending, and what the
    // tables say about each.
    std::span<const NuclideId> entry_ids() const noexcept { return entry_ids_; }
    std::span<const LimitEntry> entries() const noexcept { return entries_; }
    // What the set's tables say about `id`, or null when none mentions it.
    const LimitEntry* find(NuclideId id) const noexcept {
        const auto at = entry_index_.find(entry_ids_, id);
        return at ? &entries_[*at] : nullptr;
    }

    // Equal when all fields are.
    friend bool operator==(const LimitSet& a, const LimitSet& b);

private:
    void build_index();

#define VELMORA_SET_FIELD(field, kind, required, init, py_default, doc) \
    typename LimitField<FieldKind::kind>::Set field##_ init;
    VELMORA_LIMIT_SET_FIELDS(VELMORA_SET_FIELD)
#undef VELMORA_SET_FIELD

    std::vector<NuclideId> entry_ids_;
    std::vector<LimitEntry> entries_;
    IdIndex entry_index_;
};

using LimitSetPtr = std::shared_ptr<const LimitSet>;

// A table with canonical keys (whole-chain keys keep their suffix); two
// spellings with different values are an error naming `context`.
Result<NuclideMap> canonical_limits(const NamedValues& limits, std::string_view context);
// Parent and daughter names canonicalised, lists kept in order.
Result<DaughterMap> canonical_daughters(const NamedDaughters& daughters);

// Every limit set of a limit-set JSON document, in file order.
Result<std::vector<LimitSet>> parse_limit_sets_json(std::string_view text);

// The process-wide registry, loaded from the embedded catalogue on first use.
// Registered names in byte order, optionally only those of one jurisdiction
// (ASCII case ignored).
Result<std::vector<std::string>> limit_sets(std::optional<std::string_view> jurisdiction);
Result<LimitSetPtr> get_limit_set(std::string_view name);
// Stores the set under its name; true when that name came from the catalogue.
Result<bool> register_limit_set(LimitSetPtr set);

namespace detail {
// The raw records of a limit-set JSON document, in file order, before
// validation (parse_limit_sets_json is this, then LimitSet::create of each).
Result<std::vector<LimitSetData>> read_limit_set_records(std::string_view text);
// The UnknownLimitSet error for `name`, listing every registered name.
Error unknown_limit_set_error(std::string_view name);
// The error of a catalogue file that does not load.
Error catalogue_error(std::string_view path, std::string_view why);
// The text of a document by its path under core/data ("limits/us.json"), or nothing.
using DocumentSource = std::function<std::optional<std::string_view>(std::string_view)>;
// Loads a catalogue exactly as the registry loads the embedded one, reading
// the files from `text_of`: the registered names in byte order, or the
// Internal error the registry would report. For tests of the loader.
Result<std::vector<std::string>> load_catalogue(const DocumentSource& text_of);
// The document that lists the catalogue files ("limits/us.json", ...) in
// loading order: {"files": [path, ...]}, paths under core/data.
inline constexpr std::string_view CATALOGUE_LIST = "catalogue.json";
// The paths the catalogue list gives, in its order.
Result<std::vector<std::string>> read_catalogue_list(std::string_view text);
}  // namespace detail

}  // namespace velmora
