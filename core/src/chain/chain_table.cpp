/*
 * Turns the JSON decay-chain document into a list of chain entries using simdjson's DOM parser.
 * load_chain_entries checks the document's shape and hands each member of "nuclides" to
 * read_entry, which turns the key and its [target, ratio] pairs into an Entry. The entries are
 * then sorted by identity, keeping only the last of any repeated key. Every structural problem
 * becomes an Internal error beginning with DECAY_CHAIN_ERROR. Numbers are taken as written and
 * left for DecayChain::create to judge.
 */
#include "chain/chain_table.hpp"

#include <simdjson.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace velmora::detail {

namespace {

Error not_a_chain(std::string_view why) {
    // For example, a missing member yields "embedded decay_chain.json is not a valid chain: it has
    // no member \"nuclides\"".
    return Error::internal(std::string(DECAY_CHAIN_ERROR) + ": " + std::string(why));
}

// The identity of a canonical name, or nothing.
std::optional<NuclideId> canonical(std::string_view name) {
    const auto id = nuclide::normalise_id(name);
    // The name must already be in canonical form: a spelling that normalises to a nuclide but is
    // written differently is refused.
    if (!id || id->name() != name) return std::nullopt;
    return *id;
}

// One member of `nuclides`: {"half_life": seconds, "branches": [[target, ratio], ...]}.
Result<DecayChain::Entry> read_entry(std::string_view key, simdjson::dom::element value) {
    const std::string quoted_key = "\"" + std::string(key) + "\"";
    const auto id = canonical(key);
    if (!id) return fail(not_a_chain("the key " + quoted_key + " is not a canonical nuclide name"));
    simdjson::dom::object members;
    if (value.get_object().get(members)) return fail(not_a_chain("the entry of " + quoted_key + " is not an object"));
    // The half-life of 0.0 is only a placeholder; the read below overwrites it or returns an
    // error.
    DecayChain::Entry entry{*id, 0.0, {}};
    if (members.at_key("half_life").get_double().get(entry.half_life))
        return fail(not_a_chain("the entry of " + quoted_key + " has no number \"half_life\""));
    simdjson::dom::array branches;
    if (members.at_key("branches").get_array().get(branches))
        return fail(not_a_chain("the entry of " + quoted_key + " has no array \"branches\""));
    for (const simdjson::dom::element branch : branches) {
        const std::string bad = "a branch of " + quoted_key + " is not a [target, ratio] pair";
        simdjson::dom::array pair;
        // Anything but an array of exactly two elements is refused.
        if (branch.get_array().get(pair) || pair.size() != 2) return fail(not_a_chain(bad));
        std::string_view target;
        double ratio = 0.0;
        if (pair.at(0).get_string().get(target) || pair.at(1).get_double().get(ratio)) return fail(not_a_chain(bad));
        const auto target_id = canonical(target);
        if (!target_id)
            return fail(not_a_chain("the branch of " + quoted_key + " to \"" + std::string(target) +
                                    "\" does not name a nuclide canonically"));
        // The ratio is not range-checked here, and a repeated target stays as two branches; create
        // refuses bad ratios and merges the repeats.
        entry.branches.push_back({*target_id, ratio});
    }
    return entry;
}

}  // namespace

Result<std::vector<DecayChain::Entry>> load_chain_entries(std::string_view json) {
    try {
        simdjson::dom::parser parser;
        // simdjson needs padding after the text, so it reads a padded copy of the document rather
        // than the view itself.
        const simdjson::padded_string padded(json);
        simdjson::dom::element root;
        if (const auto error = parser.parse(padded).get(root)) return fail(not_a_chain(simdjson::error_message(error)));
        simdjson::dom::object members;
        if (root.get_object().get(members)) return fail(not_a_chain("the document is not a JSON object"));
        simdjson::dom::element nuclides_member;
        if (members.at_key("nuclides").get(nuclides_member)) return fail(not_a_chain("it has no member \"nuclides\""));
        simdjson::dom::object nuclides;
        if (nuclides_member.get_object().get(nuclides))
            return fail(not_a_chain("its \"nuclides\" member is not an object"));

        std::vector<DecayChain::Entry> entries;
        entries.reserve(nuclides.size());
        // Members are read in document order, which the stable sort below relies on.
        for (const auto [key, value] : nuclides) {
            auto entry = read_entry(key, value);
            if (!entry) return fail(std::move(entry.error()));
            entries.push_back(std::move(*entry));
        }
        // Stability keeps a repeated key's entries in document order, so the last of each run is
        // the one written later.
        std::ranges::stable_sort(entries, {}, &DecayChain::Entry::nuclide);
        std::vector<DecayChain::Entry> unique;
        unique.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Keeps an entry only when the next one has a different nuclide. Given X then X again,
            // the first is skipped and the second kept.
            if (i + 1 < entries.size() && entries[i + 1].nuclide == entries[i].nuclide) continue;
            unique.push_back(std::move(entries[i]));
        }
        return unique;
    } catch (const std::bad_alloc&) {
        return fail(Error::out_of_memory());
    } catch (const std::exception& e) {
        return fail(Error::internal(std::string("the decay chain could not be loaded: ") + e.what()));
    }
}

}  // namespace velmora::detail
