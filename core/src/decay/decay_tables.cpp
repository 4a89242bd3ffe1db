/*
 * Parses the three JSON table documents with one simdjson parser. Each document's "values" object
 * becomes a list of nuclide identities and numbers, sorted by identity with one entry per
 * identity. load_tables merges the half-life and atomic-mass lists into one ascending row list and
 * copies the alpha fractions into two parallel vectors. Loading stops at the first document that
 * fails, with an error naming that document.
 */
#include "decay/decay_tables.hpp"

#include <simdjson.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace velmora::detail {

namespace {

using Entries = std::vector<std::pair<NuclideId, double>>;

Error not_a_table(std::string_view document, std::string_view why) {
    return Error::internal("embedded " + std::string(document) + " is not a valid table: " + std::string(why));
}

// Reads the `values` object of one table document; every other member is
// skipped, whatever it holds. Keys must be canonical nuclide names; a key
// given twice keeps its later value.
Result<Entries> load_values(simdjson::dom::parser& parser, std::string_view document, std::string_view text) {
    // simdjson needs padding after the text it parses, so the view is copied into a padded buffer
    // first.
    const simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (const auto error = parser.parse(padded).get(root)) return fail(not_a_table(document, simdjson::error_message(error)));
    simdjson::dom::object members;
    if (root.get_object().get(members)) return fail(not_a_table(document, "the document is not a JSON object"));
    simdjson::dom::element values_member;
    if (members.at_key("values").get(values_member)) return fail(not_a_table(document, "it has no member \"values\""));
    simdjson::dom::object values;
    if (values_member.get_object().get(values)) return fail(not_a_table(document, "its \"values\" member is not an object"));

    Entries entries;
    entries.reserve(values.size());
    for (const auto [key, value] : values) {
        double number = 0.0;
        if (value.get_double().get(number))
            return fail(not_a_table(document, "the value of \"" + std::string(key) + "\" is not a number"));
        const auto id = nuclide::normalise_id(key);
        // Round-tripping through name() rejects any key that normalise_id accepts but that is
        // spelled differently from its canonical form, so each identity has exactly one accepted
        // key.
        if (!id || id->name() != key)
            return fail(not_a_table(document, "the key \"" + std::string(key) + "\" is not a canonical nuclide name"));
        entries.emplace_back(*id, number);
    }
    std::ranges::stable_sort(entries, {}, &Entries::value_type::first);
    Entries unique;
    unique.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The stable sort keeps repeated identities in document order, so skipping an entry whose
        // successor has the same identity keeps the last one. For example, [(X,1),(X,2)] keeps
        // (X,2).
        if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
        unique.push_back(entries[i]);
    }
    return unique;
}

}  // namespace

Result<LoadedTables> load_tables(std::string_view half_life_json, std::string_view atomic_mass_json,
                                 std::string_view alpha_fraction_json) {
    try {
        // The one parser reuses its buffers across all three documents. load_values copies every
        // value out before the next parse replaces them.
        simdjson::dom::parser parser;
        auto half_lives = load_values(parser, HALF_LIFE_DOCUMENT, half_life_json);
        if (!half_lives) return fail(std::move(half_lives.error()));
        auto masses = load_values(parser, ATOMIC_MASS_DOCUMENT, atomic_mass_json);
        if (!masses) return fail(std::move(masses.error()));
        auto alphas = load_values(parser, ALPHA_FRACTION_DOCUMENT, alpha_fraction_json);
        if (!alphas) return fail(std::move(alphas.error()));

        LoadedTables tables;
        std::size_t h = 0, m = 0;
        const Entries& hl = *half_lives;
        const Entries& ms = *masses;
        // This is a merge of two ascending lists, and a side with no entry gets 0.0. With
        // half-lives {A,C} and masses {B,C}, the rows are A(h,0), B(0,m), C(h,m).
        while (h < hl.size() || m < ms.size()) {
            if (m == ms.size() || (h < hl.size() && hl[h].first < ms[m].first)) {
                tables.rows.push_back({hl[h].first, hl[h].second, 0.0});
                ++h;
            } else if (h == hl.size() || ms[m].first < hl[h].first) {
                tables.rows.push_back({ms[m].first, 0.0, ms[m].second});
                ++m;
            } else {
                tables.rows.push_back({hl[h].first, hl[h].second, ms[m].second});
                ++h;
                ++m;
            }
        }
        for (const auto& [id, fraction] : *alphas) {
            tables.alpha_ids.push_back(id);
            tables.alpha_fractions.push_back(fraction);
        }
        return tables;
    } catch (const std::bad_alloc&) {
        return fail(Error::out_of_memory());
    } catch (const std::exception& e) {
        return fail(Error::internal(std::string("the decay tables could not be loaded: ") + e.what()));
    }
}

}  // namespace velmora::detail
