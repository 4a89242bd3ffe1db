// The known nuclide a mistyped name most likely meant, for "did you mean"
// notes: the closest by edits of the name as typed, letters and digits only.
#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "support/text.hpp"
#include "velmora/nuclide.hpp"

namespace velmora::nuclide {

namespace {

// The letters and digits of `text`, in lower case: "Co-60", "co 60" and
// "Co60" alike give "co60".
std::string folded(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (text::is_ascii_letter(c) || text::is_ascii_digit(c)) out += text::ascii_lower(c);
    return out;
}

// The edits (insert, delete, replace, swap of neighbours) that turn `a` into
// `b`, or `limit + 1` once more than `limit` are needed.
std::size_t edits(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if ((n > m ? n - m : m - n) > limit) return limit + 1;
    std::vector<std::size_t> before(m + 1), previous(m + 1), current(m + 1);
    for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        current[0] = i;
        std::size_t row_best = current[0];
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
            row_best = std::min(row_best, current[j]);
        }
        if (row_best > limit) return limit + 1;
        before.swap(previous);
        previous.swap(current);
    }
    return std::min(previous[m], limit + 1);
}

// The leading letters of a folded name: its element symbol, as typed.
std::string_view symbol_of(std::string_view folded_name) {
    std::size_t k = 0;
    while (k < folded_name.size() && text::is_ascii_letter(folded_name[k])) ++k;
    return folded_name.substr(0, k);
}

// The mass number a folded name gives after its symbol, 0 for none.
unsigned mass_of(std::string_view folded_name) {
    unsigned mass = 0;
    for (const char c : folded_name.substr(symbol_of(folded_name).size())) {
        if (!text::is_ascii_digit(c) || mass > 1000) break;
        mass = mass * 10 + static_cast<unsigned>(c - '0');
    }
    return mass;
}

}  // namespace

std::string close_name(std::string_view text, std::span<const NuclideId> known) {
    const std::string typed = folded(text);
    if (typed.size() < 2) return {};
    // One edit in a short name, two in a longer one: more would suggest a name
    // that merely shares a few characters.
    const std::size_t limit = typed.size() <= 4 ? 1 : 2;
    const std::string_view typed_symbol = symbol_of(typed);
    const unsigned typed_mass = mass_of(typed);
    std::string typed_letters = typed;
    std::ranges::sort(typed_letters);

    // What ranks a candidate, the better the smaller: fewer edits; the element
    // as typed; the same characters (digits swapped); the mass number nearest
    // the one typed. A tie goes to the first of `known`.
    using Rank = std::tuple<std::size_t, bool, bool, unsigned>;
    std::optional<Rank> best;
    std::string found;
    for (const NuclideId id : known) {
        const std::string name = id.name();
        // Ag108_m1 is also typed Ag108m (and a second level Hf178n).
        std::string candidates[2] = {folded(name), {}};
        if (const unsigned level = id.metastable_level(); level == 1 || level == 2) {
            candidates[1] = folded(name.substr(0, name.find('_'))) + (level == 1 ? "m" : "n");
        }
        for (const std::string& candidate : candidates) {
            if (candidate.empty() || candidate == typed) continue;
            const std::size_t d = edits(typed, candidate, limit);
            if (d > limit) continue;
            std::string letters = candidate;
            std::ranges::sort(letters);
            const unsigned mass = id.mass_number();
            const Rank rank{d, symbol_of(candidate) != typed_symbol, letters != typed_letters,
                            mass > typed_mass ? mass - typed_mass : typed_mass - mass};
            if (!best || rank < *best) {
                best = rank;
                found = name;
            }
        }
    }
    return found;
}

}  // namespace velmora::nuclide
