/*
 * Holds nuclide decay data as three parallel columns indexed by position: identities, half-lives
 * and atomic masses, where 0.0 in a column means no value. A DecayData either views the embedded
 * tables through spans (the shared default, built once) or owns vectors built from rows, with its
 * spans then pointed at that storage. from_tables and with_overrides start from existing rows,
 * check the user's names and values, and build a new immutable object that shares the
 * alpha-fraction table. Lookups by identity decide known, radioactive or stable from the two
 * columns; the name forms normalise first and differ in the error an unparseable name gives.
 */
#include "velmora/decay.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "support/embedded.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"
#include "velmora/fmt.hpp"

namespace velmora {

// Used where a name parsed but the tables hold nothing for it; the error carries the name as
// given, so the caller sees their own spelling.
Error not_in_tables(std::string_view what, std::string_view name) {
    return Error::unknown_nuclide(
        std::string(name),
        "no " + std::string(what) + " for '" + std::string(name) +
            "'. It parses as a nuclide but is not in the vendored tables, so it is neither known-stable nor "
            "known-radioactive. Check the spelling, or supply it through the decay_data argument.");
}

namespace {


using Entries = std::vector<std::pair<NuclideId, double>>;

// Two spellings of one nuclide that give it different values: whichever came
// last would silently win, so neither is taken. `what` is "half-life" or
// "atomic mass"; a value of none is a stable mark.
Error two_values(std::string_view what, NuclideId id, std::string_view first, std::optional<double> a,
                 std::string_view second, std::optional<double> b) {
    // A stable mark (no value) is shown as None, so the message reads like the input that marked
    // it.
    const auto shown = [](std::optional<double> x) { return x ? fmt::debug(*x) : std::string("None"); };
    return Error::invalid(text::quoted(first) + " and " + text::quoted(second) + " both name " + id.name() +
                          " but give different " + std::string(what) + " values, " + shown(a) + " and " + shown(b) +
                          ". Whichever came last would silently win; give each nuclide once.");
}

// A user table by identity: each name normalised and its value checked, in
// the table's own order; two spellings of one nuclide must agree. Sorted by
// identity.
Result<Entries> canonical_table(const NamedValues& table, std::string_view label) {
    // The spelling is kept beside the identity so a conflict can name both of the user's
    // spellings.
    struct Entry {
        NuclideId id;
        double value;
        std::string_view spelling;
    };
    std::vector<Entry> entries;
    entries.reserve(table.size());
    for (const auto& [spelling, value] : table) {
        auto id = nuclide::normalise_id(spelling);
        if (!id) return fail(std::move(id.error()));
        // Checked before any duplicate test, so a bad value fails even if another spelling of the
        // same nuclide comes later with a good one.
        if (!numbers::positive_normal(value))
            return fail(Error::invalid(std::string(label) + " for " + id->name() + " is " + fmt::debug(value) +
                                       ", but it must be positive and finite" + std::string(numbers::subnormal_note(value))));
        entries.push_back({*id, value, spelling});
    }
    // Stable, so each run keeps the byte order of its spellings.
    std::ranges::stable_sort(entries, {}, &Entry::id);
    Entries unique;
    unique.reserve(entries.size());
    // After the sort equal identities sit together; `first` marks where the current run began, and
    // every later entry of the run is compared with it. Example: two spellings of one nuclide both
    // giving 5.0 yield one entry, while 5.0 and 6.0 fail, naming both spellings.
    std::size_t first = 0;  // the first entry of the current nuclide's run
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && entries[i].id == entries[first].id) {
            const Entry& a = entries[first];
            // Exact comparison: values that differ only in their last bit still count as a
            // conflict.
            if (entries[i].value != a.value)
                return fail(two_values(label, a.id, a.spelling, a.value, entries[i].spelling, entries[i].value));
            continue;
        }
        first = i;
        unique.emplace_back(entries[i].id, entries[i].value);
    }
    return unique;
}

// The rows of two tables by identity, merged.
std::vector<DecayData::Row> merge(const Entries& half_lives, const Entries& masses) {
    std::vector<DecayData::Row> rows;
    rows.reserve(std::max(half_lives.size(), masses.size()));
    std::size_t h = 0, m = 0;
    // Both inputs must be sorted by identity without repeats, which canonical_table guarantees;
    // the two are walked in step. A nuclide in only one table gets 0.0 in the other column.
    // Example: half-lives {A, C} and masses {B, C} give rows A (mass 0.0), B (half-life 0.0) and C
    // (both).
    while (h < half_lives.size() || m < masses.size()) {
        DecayData::Row row;
        if (m == masses.size() || (h < half_lives.size() && half_lives[h].first < masses[m].first)) {
            row = {half_lives[h].first, half_lives[h].second, 0.0};
            ++h;
        } else if (h == half_lives.size() || masses[m].first < half_lives[h].first) {
            row = {masses[m].first, 0.0, masses[m].second};
            ++m;
        } else {
            row = {half_lives[h].first, half_lives[h].second, masses[m].second};
            ++h;
            ++m;
        }
        rows.push_back(row);
    }
    return rows;
}

// Recovers one column as entries, keeping only positive values, so a row without a value in that
// column is left out and merge gives it 0.0 again; row order is kept.
Entries column(const std::vector<DecayData::Row>& rows, double DecayData::Row::*field) {
    Entries out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        if (row.*field > 0.0) out.emplace_back(row.id, row.*field);
    }
    return out;
}

// The embedded arrays and their slot indexes go straight into the span constructors, so nothing is
// copied; an error recorded by the embedded tables becomes an internal error.
Result<DecayDataPtr> build_default() {
    const embedded::DecayTables& t = embedded::decay_tables();
    if (!t.error.empty()) return fail(Error::internal(std::string(t.error)));
    auto alphas = std::make_shared<const DecayData::AlphaTable>(t.alpha_ids, t.alpha_fractions, t.alpha_slots);
    return std::make_shared<const DecayData>(t.ids, t.half_lives, t.atomic_masses, t.slots, std::move(alphas));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

DecayData::AlphaTable::AlphaTable(std::vector<NuclideId> ids, std::vector<double> fractions)
    : owned_ids_(std::move(ids)),
      owned_fractions_(std::move(fractions)),
      ids_(owned_ids_),
      fractions_(owned_fractions_),
      index_(ids_) {}

// Views storage the caller keeps alive, with `slots` as a prebuilt index, so nothing is built
// here.
DecayData::AlphaTable::AlphaTable(std::span<const NuclideId> ids, std::span<const double> fractions,
                                  std::span<const std::uint32_t> slots) noexcept
    : ids_(ids), fractions_(fractions), index_(slots) {}

DecayData::DecayData(std::vector<Row> rows, std::shared_ptr<const AlphaTable> alpha_fractions)
    : alpha_fractions_(std::move(alpha_fractions)) {
    owned_ids_.reserve(rows.size());
    owned_half_lives_.reserve(rows.size());
    owned_masses_.reserve(rows.size());
    for (const Row& row : rows) {
        // Dropping rows with neither value keeps such a nuclide unknown instead of present with
        // two zeros.
        if (row.half_life == 0.0 && row.atomic_mass == 0.0) continue;  // in neither table
        owned_ids_.push_back(row.id);
        owned_half_lives_.push_back(row.half_life);
        owned_masses_.push_back(row.atomic_mass);
    }
    // The spans are set only after every push_back, since growing a vector would leave spans taken
    // earlier dangling; the index is then built over the final ids.
    ids_ = owned_ids_;
    half_lives_ = owned_half_lives_;
    masses_ = owned_masses_;
    index_ = IdIndex(ids_);
    count();
}

// Every column and the index are views over caller storage, as build_default passes them.
DecayData::DecayData(std::span<const NuclideId> ids, std::span<const double> half_lives,
                     std::span<const double> atomic_masses, std::span<const std::uint32_t> slots,
                     std::shared_ptr<const AlphaTable> alpha_fractions) noexcept
    : ids_(ids), half_lives_(half_lives), masses_(atomic_masses), index_(slots),
      alpha_fractions_(std::move(alpha_fractions)) {
    count();
}

// Counts positive entries only, since 0.0 is the no-value mark; each constructor calls it last,
// once the columns are in place.
void DecayData::count() noexcept {
    half_life_count_ = static_cast<std::size_t>(std::ranges::count_if(half_lives_, [](double x) { return x > 0.0; }));
    atomic_mass_count_ = static_cast<std::size_t>(std::ranges::count_if(masses_, [](double x) { return x > 0.0; }));
}

// Reassembles rows in stored order, the form from_tables and with_overrides edit before building a
// new object.
std::vector<DecayData::Row> DecayData::rows() const {
    std::vector<Row> out;
    out.reserve(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i) out.push_back({ids_[i], half_lives_[i], masses_[i]});
    return out;
}

Result<DecayDataPtr> DecayData::shared_default() {
    return reporting_allocation_failure([&]() -> Result<DecayDataPtr> {
        // A function-local static: built once on the first call, with initialisation made
        // thread-safe by the language; every later call returns the same pointer, or the same
        // error, since a failed build is kept too.
        static const Result<DecayDataPtr> slot = build_default();
        return slot;
    });
}

// A null table means that column is taken from the default. A given table replaces the default's
// column entirely: a half-life table naming one nuclide leaves every other nuclide with a default
// mass holding half-life 0.0 and a mass, which facts reports as stable.
Result<DecayDataPtr> DecayData::from_tables(const NamedValues* half_lives, const NamedValues* atomic_masses) {
    return reporting_allocation_failure([&]() -> Result<DecayDataPtr> {
        auto base = shared_default();
        // With both tables null, or the default failing, the shared default itself is returned and
        // no copy is made.
        if (!base || (half_lives == nullptr && atomic_masses == nullptr)) return base;
        const DecayData& def = **base;
        const std::vector<Row> default_rows = def.rows();

        // The half-life table is checked first, so its error is the one reported.
        Entries hl;
        if (half_lives) {
            auto table = canonical_table(*half_lives, "half-life");
            if (!table) return fail(std::move(table.error()));
            hl = std::move(*table);
        } else {
            hl = column(default_rows, &Row::half_life);
        }
        Entries masses;
        if (atomic_masses) {
            auto table = canonical_table(*atomic_masses, "atomic mass");
            if (!table) return fail(std::move(table.error()));
            masses = std::move(*table);
        } else {
            masses = column(default_rows, &Row::atomic_mass);
        }
        // Alpha fractions cannot be supplied here; the new object shares the default's table.
        return std::make_shared<const DecayData>(merge(hl, masses), def.alpha_fractions_);
    });
}

// Starts from this object's rows, not the default's, so overrides can be stacked. A value sets a
// half-life and none marks the nuclide stable; entries apply in input order.
Result<DecayDataPtr> DecayData::with_overrides(const NamedOptionalValues& overrides) const {
    return reporting_allocation_failure([&]() -> Result<DecayDataPtr> {
        std::vector<Row> rows = this->rows();
        // The first spelling of each nuclide, by its identity.
        std::unordered_map<std::uint32_t, const NamedOptionalValues::value_type*> seen;
        for (const auto& entry : overrides) {
            const auto& [spelling, value] = entry;
            auto id = nuclide::normalise_id(spelling);
            if (!id) return fail(std::move(id.error()));
            // Keyed by the identity's numeric value and keeping only the first spelling, so a
            // third spelling is compared with the first, not the second.
            const auto [earlier, inserted] = seen.try_emplace(id->value(), &entry);
            if (!inserted) {
                const auto& [first, first_value] = *earlier->second;
                // Duplicates that agree pass and are applied again, which changes nothing.
                if (first_value != value) return fail(two_values("half-life", *id, first, first_value, spelling, value));
            }
            if (value && !numbers::positive_normal(*value)) {
                return fail(Error::invalid("half-life for " + id->name() + " is " + fmt::debug(*value) +
                                           ", but it must be positive and finite" + std::string(numbers::subnormal_note(*value)) +
                                           ". Pass None to mark it stable."));
            }
            // lower_bound needs the rows in identity order; inserting at `at` keeps that order for
            // the overrides that follow.
            const auto at = std::ranges::lower_bound(rows, *id, {}, &Row::id);
            // Marked stable, a nuclide is known by a mass: its own or, for an isomer, its ground state's,
            // as the tables give each isomer. With neither it is unknown.
            const double mass = value ? 0.0 : mass_of(*id).value_or(0.0);
            if (at != rows.end() && at->id == *id) {
                at->half_life = value.value_or(0.0);
                // A half-life override keeps the row's existing mass; marking stable sets
                // half-life 0.0 and fills the mass only if missing.
                if (at->atomic_mass == 0.0) at->atomic_mass = mass;
            } else {
                rows.insert(at, Row{*id, value.value_or(0.0), mass});
            }
        }
        return std::make_shared<const DecayData>(std::move(rows), alpha_fractions_);
    });
}

// ---------------------------------------------------------------------------
// Lookups

DecayFacts DecayData::facts(NuclideId id) const noexcept {
    // Known by its own entry only: a half-life, or a mass and no half-life (stable). An isomer is
    // no exception: that the tables know Co60 says nothing of Co60_m2, which is unknown, not stable.
    if (const auto at = find(id)) {
        // A half-life wins: a row with both values is radioactive, and only a mass alone means
        // stable.
        if (half_lives_[*at] > 0.0) return {half_lives_[*at], true};
        if (masses_[*at] > 0.0) return {std::nullopt, true};
    }
    return {};
}

// The nuclide's own positive mass comes first; only without it is the ground state's used.
std::optional<double> DecayData::mass_of(NuclideId id) const noexcept {
    if (const auto at = find(id); at && masses_[*at] > 0.0) return masses_[*at];
    const NuclideId ground = id.ground_state();
    if (ground != id) {
        if (const auto at = find(ground); at && masses_[*at] > 0.0) return masses_[*at];
    }
    return std::nullopt;
}

Result<std::optional<double>> DecayData::half_life(NuclideId id) const {
    return reporting_allocation_failure([&]() -> Result<std::optional<double>> {
        const DecayFacts f = facts(id);
        // Unknown is an error, while stable is a success holding no value.
        if (!f.known) return fail(not_in_tables("decay data", id.name()));
        return f.half_life;
    });
}

Result<double> DecayData::decay_constant(NuclideId id) const {
    return reporting_allocation_failure([&]() -> Result<double> {
        auto hl = half_life(id);
        if (!hl) return fail(std::move(hl.error()));
        // Example: a half-life of 10 s gives LN2 / 10, about 0.0693 per second; a stable nuclide
        // gives 0.0 rather than an error.
        return *hl ? LN2 / **hl : 0.0;
    });
}

Result<double> DecayData::atomic_mass(NuclideId id) const {
    return reporting_allocation_failure([&]() -> Result<double> {
        // Through mass_of, so an isomer without its own entry answers with its ground state's mass
        // even though facts calls that isomer unknown.
        if (const auto mass = mass_of(id)) return *mass;
        return fail(not_in_tables("atomic mass", id.name()));
    });
}

double DecayData::alpha_fraction(NuclideId id) const noexcept { return alpha_fractions_->fraction(id); }

Result<std::optional<double>> DecayData::half_life_canonical(std::string_view name) const {
    return reporting_allocation_failure([&]() -> Result<std::optional<double>> {
        auto id = nuclide::normalise_id(name);
        // An unparseable name is reported as absent from the tables, not as a parse error, unlike
        // knows and the name form of alpha_fraction below.
        if (!id) return fail(not_in_tables("decay data", name));
        return half_life(*id);
    });
}

Result<double> DecayData::decay_constant_canonical(std::string_view name) const {
    return reporting_allocation_failure([&]() -> Result<double> {
        auto id = nuclide::normalise_id(name);
        if (!id) return fail(not_in_tables("decay data", name));
        return decay_constant(*id);
    });
}

Result<double> DecayData::atomic_mass_canonical(std::string_view name) const {
    return reporting_allocation_failure([&]() -> Result<double> {
        auto id = nuclide::normalise_id(name);
        if (!id) return fail(not_in_tables("atomic mass", name));
        return atomic_mass(*id);
    });
}

double DecayData::alpha_fraction_canonical(std::string_view name) const noexcept {
    auto id = nuclide::normalise_id(name);
    // An unparseable name yields 0.0 with no error.
    return id ? alpha_fraction(*id) : 0.0;
}

Result<bool> DecayData::knows(std::string_view name) const {
    return reporting_allocation_failure([&]() -> Result<bool> {
        auto id = nuclide::normalise_id(name);
        // A parse error is passed on as it is; a parsed name that is merely not in the data gives
        // false, not an error.
        if (!id) return fail(std::move(id.error()));
        return facts(*id).known;
    });
}

Result<double> DecayData::alpha_fraction(std::string_view name) const {
    return reporting_allocation_failure([&]() -> Result<double> {
        auto id = nuclide::normalise_id(name);
        if (!id) return fail(std::move(id.error()));
        return alpha_fraction(*id);
    });
}

// The name is parsed before the default is fetched, so a malformed name fails without the tables
// being built.
Result<std::optional<double>> half_life(std::string_view name) {
    return reporting_allocation_failure([&]() -> Result<std::optional<double>> {
        auto id = nuclide::normalise_id(name);
        if (!id) return fail(std::move(id.error()));
        auto data = DecayData::shared_default();
        if (!data) return fail(std::move(data.error()));
        return (*data)->half_life(*id);
    });
}

Result<double> atomic_mass(std::string_view name) {
    return reporting_allocation_failure([&]() -> Result<double> {
        auto id = nuclide::normalise_id(name);
        if (!id) return fail(std::move(id.error()));
        auto data = DecayData::shared_default();
        if (!data) return fail(std::move(data.error()));
        return (*data)->atomic_mass(*id);
    });
}

// Passes the embedded data sources straight through.
std::span<const DataSource> embedded_data_sources() noexcept { return embedded::data_sources(); }

}  // namespace velmora
