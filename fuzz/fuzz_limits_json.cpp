// The limit-set JSON reader: parse_limit_sets_json on any bytes.
//
// Besides returning every failure as an error value, every set it accepts
// must be valid as LimitSet::create validates it, must be rebuilt equal from
// its own record, and the per-nuclide index beside its tables must agree
// with them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "velmora/limits.hpp"

namespace {

using namespace velmora;

// True when each id is strictly greater than the one before it. adjacent_find with greater_equal
// stops at the first pair whose earlier id is not below the later one, so {A, B, B} fails at the
// repeated B, while an empty or one-element span always passes.
bool ascending(std::span<const NuclideId> ids) {
    return std::ranges::adjacent_find(ids, std::greater_equal<>()) == ids.end();
}

// With `limit` set, every value must be positive and finite; limits_upper is checked with false,
// so its values are not tested. find of each stored id must return the address of that very slot,
// which ties lookup to the stored position and not to a neighbour or a copy.
void check_table(const LimitSet& set, const NuclideMap& table, std::string_view field, bool limit) {
    const auto where = [&] { return set.name() + "." + std::string(field); };
    VELMORA_CHECK(table.ids.size() == table.values.size(), where());
    VELMORA_CHECK(ascending(table.ids), where() + " is not in ascending order without repeats");
    for (std::size_t i = 0; i < table.size(); ++i) {
        VELMORA_CHECK(table.ids[i], where() + " holds the empty identity");
        if (limit) VELMORA_CHECK(positive_finite(table.values[i]), where() + "[" + table.ids[i].name() + "]");
        VELMORA_CHECK(table.find(table.ids[i]) == &table.values[i], where());
    }
}

void check_daughters(const LimitSet& set, const DaughterMap& map, std::string_view field) {
    const auto where = [&] { return set.name() + "." + std::string(field); };
    VELMORA_CHECK(ascending(map.parents), where() + " parents are not in ascending order without repeats");
    // The daughter map is laid out by offsets: starts has one more entry than parents, begins at
    // 0, never decreases and ends at daughters.size(), so parent i owns daughters[starts[i],
    // starts[i+1]). With parents {P, Q} and starts {0, 2, 3}, P has two daughters and Q one.
    VELMORA_CHECK(map.starts.size() == map.parents.size() + 1 && map.starts.front() == 0, where());
    VELMORA_CHECK(std::ranges::is_sorted(map.starts) && map.starts.back() == map.daughters.size(), where());
    for (std::size_t i = 0; i < map.size(); ++i) {
        const auto of = map.of(map.parents[i]);
        // Lookup by parent must give the same span as lookup by row, with the same pointer and
        // length.
        VELMORA_CHECK(of.data() == map.at(i).data() && of.size() == map.at(i).size(), where());
        for (const NuclideId d : map.at(i)) VELMORA_CHECK(d && !d.is_whole_chain(), where());
    }
}

// What the index says about a nuclide agrees with the tables.
void check_index(const LimitSet& set) {
    // The index holds exactly one entry per id, and its ids are ascending without repeats.
    VELMORA_CHECK(ascending(set.entry_ids()) && set.entry_ids().size() == set.entries().size(), set.name());
    // A nuclide absent from a table reads as 0.0, which cannot be confused with a stored limit
    // because check_table requires those to be positive.
    auto value = [](const NuclideMap& table, NuclideId id) {
        const double* v = table.find(id);
        return v ? *v : 0.0;
    };
    // The row of `id` in the daughter map, found by binary search over the sorted parents, or
    // LimitEntry::NONE when `id` is not a parent there.
    auto position = [](const DaughterMap& map, NuclideId id) {
        const auto at = std::ranges::lower_bound(map.parents, id);
        return at != map.parents.end() && *at == id ? static_cast<std::uint32_t>(at - map.parents.begin())
                                                     : LimitEntry::NONE;
    };
    for (std::size_t i = 0; i < set.entry_ids().size(); ++i) {
        const NuclideId id = set.entry_ids()[i];
        const auto where = [&] { return set.name() + " index of " + id.name(); };
        VELMORA_CHECK(!id.is_whole_chain(), where());
        const LimitEntry* e = set.find(id);
        VELMORA_CHECK(e == &set.entries()[i], where());
        VELMORA_CHECK(e->limit == value(set.limits(), id), where());
        // An entry's whole_chain value is the limit stored under the whole-chain form of its id,
        // so one index lookup carries both the plain and the "_sec" limit.
        VELMORA_CHECK(e->whole_chain == value(set.limits(), id.whole_chain()), where());
        VELMORA_CHECK(e->metal == value(set.metal_overrides(), id), where());
        VELMORA_CHECK(e->per_gram == value(set.limits_per_gram(), id), where());
        VELMORA_CHECK(e->plus == value(set.limits_secular_equilibrium(), id), where());
        VELMORA_CHECK(e->unlimited == (std::ranges::find(set.unlimited(), id) != set.unlimited().end()), where());
        VELMORA_CHECK(e->plus_daughters == position(set.secular_equilibrium(), id), where());
        VELMORA_CHECK(e->sec_daughters == position(set.secular_equilibrium_sec(), id), where());
    }
    // Every nuclide a table names is in the index.
    auto indexed = [&](NuclideId id) { return set.find(id.plain()) != nullptr; };
    for (const NuclideId id : set.limits().ids) VELMORA_CHECK(indexed(id), set.name() + " " + id.name());
    for (const NuclideId id : set.unlimited()) VELMORA_CHECK(indexed(id), set.name() + " " + id.name());
    for (const NuclideId id : set.secular_equilibrium().parents) VELMORA_CHECK(indexed(id), id.name());
    for (const NuclideId id : set.secular_equilibrium_sec().parents) VELMORA_CHECK(indexed(id), id.name());

    const auto covered = set.covered_nuclides();
    VELMORA_CHECK(ascending(covered), set.name() + " covered_nuclides");
    for (const NuclideId id : covered) VELMORA_CHECK(!id.is_whole_chain() && indexed(id), id.name());
    VELMORA_CHECK(set.len() <= set.limits().size(), set.name());
}

void check_set(const LimitSet& set) {
    const std::string& name = set.name();
    const auto unit = to_string(set.units());
    VELMORA_CHECK(unit == "Bq" || unit == "Bq/g" || unit == "Ci/m3", name + " has units " + std::string(unit));
    VELMORA_CHECK(positive_finite(set.threshold()), name + " threshold");
    // default_limit and min_half_life_scope are optional; only a value that is present is checked.
    if (set.default_limit()) VELMORA_CHECK(positive_finite(*set.default_limit()), name + " default_limit");
    if (set.min_half_life_scope()) VELMORA_CHECK(positive_finite(*set.min_half_life_scope()), name);

    check_table(set, set.limits(), "limits", true);
    check_table(set, set.metal_overrides(), "metal_overrides", true);
    check_table(set, set.limits_per_gram(), "limits_per_gram", true);
    check_table(set, set.limits_secular_equilibrium(), "limits_secular_equilibrium", true);
    check_table(set, set.limits_upper(), "limits_upper", false);
    // A whole-chain limit also stands for its plain nuclide.
    for (const NuclideId id : set.limits().ids) {
        // For every "_sec" id in limits, the plain id must have its own limit in the same table.
        if (id.is_whole_chain()) VELMORA_CHECK(set.limits().find(id.plain()), name + " lacks " + id.plain().name());
    }
    for (const NuclideId id : set.unlimited()) VELMORA_CHECK(id && !id.is_whole_chain(), name + " unlimited");
    check_daughters(set, set.secular_equilibrium(), "secular_equilibrium");
    check_daughters(set, set.secular_equilibrium_sec(), "secular_equilibrium_sec");
    for (std::size_t i = 0; i < set.secular_equilibrium().size(); ++i) {
        // daughters_of looks a parent up by name and must give the same daughters, in the same
        // order, as the row stored for it.
        const auto listed = set.daughters_of(set.secular_equilibrium().parents[i].name());
        const auto stored = set.secular_equilibrium().at(i);
        VELMORA_CHECK(std::ranges::equal(listed, stored), name + " daughters_of");
    }
    check_index(set);

    // Its own record builds an equal set.
    const auto rebuilt = LimitSet::create(set.to_data());
    VELMORA_CHECK(rebuilt, name + ": its own record is refused: " + rebuilt.error().message());
    VELMORA_CHECK(*rebuilt == set, name + ": its own record builds a different set");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Whether the input is valid UTF-8 is worked out once and handed to check_error for each
    // failure.
    const bool utf8 = velmora::fuzz::valid_utf8(text);
    velmora::fuzz::no_throw([&] {
        const auto sets = parse_limit_sets_json(text);
        // The record reader is run on the same text for comparison. When the sets parse, the
        // records must parse too, with one record per set; when both fail, the errors must be
        // equal and Invalid, so a NuclideName failure of the sets is allowed only when the records
        // themselves were read.
        const auto records = detail::read_limit_set_records(text);
        if (sets) {
            VELMORA_CHECK(records && records->size() == sets->size(), "the records and the sets disagree");
            for (const LimitSet& set : *sets) check_set(set);
        } else {
            // The document's faults are Invalid; a key that is no nuclide is a NuclideName error.
            velmora::fuzz::check_error(sets.error(), {ErrorKind::Invalid, ErrorKind::NuclideName}, utf8);
            if (!records) {
                VELMORA_CHECK(records.error() == sets.error(), "the records fail otherwise than the sets");
                VELMORA_CHECK(sets.error().kind() == ErrorKind::Invalid, sets.error().message());
            }
        }
    });
    return 0;
}
