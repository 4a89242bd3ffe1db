// The depletion-chain reader on any bytes: DecayData::from_chain_xml_str and
// DecayChain::from_chain_xml_str.
//
// Besides returning every failure as an Invalid error that starts with the
// source it was given, a chain it accepts must give tables as the rest of the
// library reads them: ascending identities, half-lives positive and finite
// (or absent), the default's atomic masses untouched, the same tables from
// the same text; and a decay chain whose branches are positive, sum to at
// most one, never lead back to a nuclide passed, and that the checks of
// DecayChain::create accept again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "velmora/chain.hpp"
#include "velmora/decay.hpp"

namespace {

using namespace velmora;

constexpr std::string_view SOURCE = "chain.xml";

void check_tables(const DecayData& chain, const DecayData& base, const std::vector<DecayData::Row>& base_rows) {
    const auto rows = chain.rows();
    std::size_t half_lives = 0, masses = 0, b = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto name = [&] { return row.id.name(); };
        VELMORA_CHECK(row.id && !row.id.is_whole_chain(), name());
        VELMORA_CHECK(i == 0 || rows[i - 1].id < row.id, name() + " is out of order or repeated");
        VELMORA_CHECK(row.half_life == 0.0 || (std::isfinite(row.half_life) && row.half_life > 0.0),
                      name() + " has half-life " + std::to_string(row.half_life));
        VELMORA_CHECK(row.half_life > 0.0 || row.atomic_mass > 0.0, name() + " is in neither table");
        half_lives += row.half_life > 0.0;
        masses += row.atomic_mass > 0.0;

        // Rows of the default keep their atomic mass; a new row has none, but
        // for a stable one, the mass the default gives it (an isomer its
        // ground state's).
        while (b < base_rows.size() && base_rows[b].id < row.id) {
            VELMORA_CHECK(base_rows[b].atomic_mass == 0.0, base_rows[b].id.name() + " lost its atomic mass");
            ++b;
        }
        const bool in_base = b < base_rows.size() && base_rows[b].id == row.id;
        const double new_mass = row.half_life > 0.0 ? 0.0 : base.mass_of(row.id).value_or(0.0);
        VELMORA_CHECK(row.atomic_mass == (in_base ? base_rows[b].atomic_mass : new_mass), name() + " atomic mass changed");
        if (in_base) ++b;

        // The lookups read the rows.
        const DecayFacts facts = chain.facts(row.id);
        VELMORA_CHECK(facts.known, name() + " is unknown to its own tables");
        if (row.half_life > 0.0) VELMORA_CHECK(facts.half_life == row.half_life, name());
        else VELMORA_CHECK(!facts.half_life, name());
        const auto half_life = chain.half_life(row.id);
        VELMORA_CHECK(half_life && *half_life == facts.half_life, name());
        const auto lambda = chain.decay_constant(row.id);
        // A half-life of a subnormal number of seconds is accepted and has an
        // infinite decay constant, which the activities then refuse.
        VELMORA_CHECK(lambda && *lambda >= 0.0 &&
                          (std::isfinite(*lambda) || (row.half_life > 0.0 && velmora::too_short_to_decay(row.half_life))),
                      name() + " decay constant");
    }
    for (; b < base_rows.size(); ++b)
        VELMORA_CHECK(base_rows[b].atomic_mass == 0.0, base_rows[b].id.name() + " lost its atomic mass");
    VELMORA_CHECK(chain.half_life_count() == half_lives && chain.atomic_mass_count() == masses, "table counts");
}

void check_chain(const DecayChain& chain) {
    std::vector<DecayChain::Entry> entries;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const NuclideId id = chain.nuclides()[i];
        VELMORA_CHECK(i == 0 || chain.nuclides()[i - 1] < id, id.name() + " is out of order or repeated");
        VELMORA_CHECK(chain.find(id) == i, id.name() + " is not found where it is");
        const double half_life = chain.half_life(i);
        VELMORA_CHECK(std::isfinite(half_life) && half_life > 0.0 && !too_short_to_decay(half_life), id.name());
        double sum = 0.0;
        for (const auto& b : chain.branches(i)) {
            VELMORA_CHECK(b.ratio > 0.0 && std::isfinite(b.ratio) && b.target != id, id.name() + " branch");
            sum += b.ratio;
        }
        VELMORA_CHECK(sum <= 1.0 + 1e-6, id.name() + " ratios sum over 1");
        entries.push_back({id, half_life, std::vector<DecayChain::Branch>(chain.branches(i).begin(),
                                                                          chain.branches(i).end())});
    }
    // Built again from its entries, it passes the same checks (loops included).
    const auto again = DecayChain::create(std::move(entries), SOURCE);
    VELMORA_CHECK(again, again ? std::string() : again.error().message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool utf8 = velmora::fuzz::valid_utf8(text);
    velmora::fuzz::no_throw([&] {
        const auto base = DecayData::shared_default();
        VELMORA_CHECK(base, "the default tables do not load");
        const auto decays = DecayChain::from_chain_xml_str(text, SOURCE);
        if (decays) {
            check_chain(**decays);
        } else {
            velmora::fuzz::check_error(decays.error(), {ErrorKind::Invalid}, utf8);
            VELMORA_CHECK(decays.error().message().starts_with(SOURCE), decays.error().message());
        }
        const auto chain = DecayData::from_chain_xml_str(text, SOURCE);
        if (!chain) {
            velmora::fuzz::check_error(chain.error(), {ErrorKind::Invalid}, utf8);
            VELMORA_CHECK(chain.error().message().starts_with(SOURCE), chain.error().message());
            return;
        }
        static const auto base_rows = (*base)->rows();
        check_tables(**chain, **base, base_rows);
        // The same text gives the same tables.
        const auto again = DecayData::from_chain_xml_str(text, SOURCE);
        VELMORA_CHECK(again, "a chain read once is refused the second time");
        const auto rows = (*chain)->rows(), rows_again = (*again)->rows();
        VELMORA_CHECK(rows.size() == rows_again.size(), "a second reading differs");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            VELMORA_CHECK(rows[i].id == rows_again[i].id && rows[i].half_life == rows_again[i].half_life &&
                              rows[i].atomic_mass == rows_again[i].atomic_mass,
                          "a second reading differs at " + rows[i].id.name());
        }
    });
    return 0;
}
