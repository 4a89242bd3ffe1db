// The core's hot paths, per nuclide: resolving an inventory's names into a
// material, its activity, a limit lookup; and reading a depletion chain the
// size of OpenMC's ENDF/B-VIII.0 chain.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "velmora/batch.hpp"
#include "velmora/decay.hpp"
#include "velmora/ingrowth.hpp"
#include "velmora/index.hpp"
#include "velmora/limits.hpp"
#include "velmora/material.hpp"
#include "velmora/nuclide.hpp"

namespace {

// Formats with printf's %.6g, so six significant digits and an exponent only when needed:
// 123456.789 becomes "123457" and 2.5e-13 stays "2.5e-13". The 32-byte buffer holds any such form,
// the longest being about 13 characters, as in "-1.23457e+308".
std::string number(double x) {
    char out[32];
    std::snprintf(out, sizeof out, "%.6g", x);
    return out;
}

// An OpenMC-style chain of `count` nuclides: decay modes, reactions, photon
// and electron sources with their parameter lists, and fission yields for the
// heavy ones, as the real chain files carry them.
std::string make_chain(int count) {
    std::string text = "<?xml version='1.0' encoding='utf-8'?>\n<depletion_chain>\n";
    // Reserves an estimate of 2600 bytes per nuclide so the appends below rarely reallocate; a
    // larger text simply grows past it.
    text.reserve(static_cast<std::size_t>(count) * 2600);
    // A fixed seed makes every run build the same text, so timings of different runs read the same
    // chain.
    std::srand(12345);
    int made = 0;
    // z runs 1 to 100 and then wraps, since 100 % 100 + 1 is 1; the loop ends as soon as `count`
    // nuclides are written, which may be partway through an element.
    for (unsigned z = 1; made < count; z = z % 100 + 1) {
        const std::string symbol(velmora::nuclide::ELEMENT_SYMBOLS[z]);
        // Mass numbers start at z + z/2 (1 for hydrogen) and stay below 2z + 60, stepping by 1 to
        // 3 at random: for z = 26 they start at 39 and stay below 112.
        for (unsigned a = z + (z > 1 ? z / 2 : 0); a < 2 * z + 60 && made < count; a += 1 + std::rand() % 3) {
            // About one nuclide in eight gets the "_m1" suffix and one in five is stable; a stable
            // one has no half-life, decay modes, decays or sources.
            const bool metastable = std::rand() % 8 == 0;
            const std::string name = symbol + std::to_string(a) + (metastable ? "_m1" : "");
            const bool stable = std::rand() % 5 == 0;
            // The exponent is uniform over [-10, 50) in steps of 0.01, so half-lives spread from
            // about 4.5e-5 to about 5e21.
            const double half_life = std::exp((std::rand() % 6000) / 100.0 - 10.0);
            text += "  <nuclide name=\"" + name + "\"";
            if (!stable) {
                // decay_modes is 2 to match the two decay elements written below; the decay energy
                // falls between 1e5 and 1e5 + 2999999.
                text += " half_life=\"" + number(half_life) + "\" decay_modes=\"2\" decay_energy=\"" +
                        number(1e5 + std::rand() % 3000000) + "\"";
            }
            text += " reactions=\"4\">\n";
            if (!stable) {
                // Both modes point at mass a - 1 of the same element, which need not be a nuclide
                // of the text.
                const std::string daughter = symbol + std::to_string(a - 1);
                text += "    <decay type=\"beta-\" target=\"" + daughter + "\" branching_ratio=\"0.9\"/>\n";
                text += "    <decay type=\"ec/beta+\" target=\"" + daughter + "\" branching_ratio=\"0.1\"/>\n";
                // Each of the two sources carries one parameter list of 48 numbers: 24 energies
                // from 1000 upward, then 24 intensities below 1e-10.
                for (const char* particle : {"photon", "electron"}) {
                    text += "    <source type=\"discrete\" particle=\"";
                    text += particle;
                    text += "\">\n      <parameters>";
                    for (int i = 0; i < 24; ++i) text += number(1000.0 + std::rand() % 2000000) + " ";
                    for (int i = 0; i < 24; ++i) text += number((std::rand() % 100000) * 1e-15) + " ";
                    text += "</parameters>\n    </source>\n";
                }
            }
            const std::string heavier = symbol + std::to_string(a + 1);
            // Every nuclide gets these four reactions; (n,2n) targets mass a - 1 and (n,gamma)
            // mass a + 1, while (n,p) and (n,a) carry no target.
            text += "    <reaction type=\"(n,2n)\" Q=\"-7646000.0\" target=\"" + symbol + std::to_string(a - 1) + "\"/>\n";
            text += "    <reaction type=\"(n,gamma)\" Q=\"10044540.0\" target=\"" + heavier + "\"/>\n";
            text += "    <reaction type=\"(n,p)\" Q=\"-1909000.0\"/>\n";
            text += "    <reaction type=\"(n,a)\" Q=\"2400000.0\"/>\n";
            // Elements 90 to 100 also get a fission reaction and a yield table at the single
            // energy 0.0253.
            if (z >= 90) {
                text += "    <reaction type=\"fission\" Q=\"193405400.0\"/>\n";
                text += "    <neutron_fission_yields>\n      <energies>0.0253</energies>\n"
                        "      <fission_yields energy=\"0.0253\">\n        <products>";
                // The 40 products are ELEMENT_SYMBOLS[30] to [69], with mass numbers 80 to 119 in
                // step.
                for (int i = 0; i < 40; ++i) text += std::string(velmora::nuclide::ELEMENT_SYMBOLS[30 + i]) + std::to_string(80 + i) + " ";
                text += "</products>\n        <data>";
                // Yields are multiples of 1e-7 below 0.01, one for each of the 40 products.
                for (int i = 0; i < 40; ++i) text += number((std::rand() % 100000) * 1e-7) + " ";
                text += "</data>\n      </fission_yields>\n    </neutron_fission_yields>\n";
            }
            text += "  </nuclide>\n";
            ++made;
        }
    }
    text += "</depletion_chain>\n";
    return text;
}

void BM_ReadChain4000(benchmark::State& state) {
    // The text is built once, outside the timed loop, so only from_chain_xml_str is measured.
    const std::string text = make_chain(4000);
    // The run is skipped with an error when the default tables do not load.
    if (!velmora::DecayData::shared_default()) state.SkipWithError("the default tables do not load");
    for (auto _ : state) {
        auto data = velmora::DecayData::from_chain_xml_str(text, "chain.xml");
        // A failed parse skips the run with the reader's own message.
        if (!data) state.SkipWithError(data.error().message().c_str());
        benchmark::DoNotOptimize(data);
    }
    // Bytes processed count the whole text once per iteration, so the reported rate is chain text
    // read per second; chain_kB records the size of that text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["chain_kB"] = static_cast<double>(text.size()) / 1000.0;
}
BENCHMARK(BM_ReadChain4000)->Unit(benchmark::kMillisecond);

// An activation inventory of `count` nuclides the default tables know, in a
// shuffled order, as a Python dict would hand it over.
std::vector<std::pair<std::string, double>> inventory(std::size_t count) {
    // The amounts are set before the shuffle, so each name keeps its own: 1e10 for the first row,
    // then 1e10 plus k times 1e18 for row k.
    const auto data = *velmora::DecayData::shared_default();
    std::vector<std::pair<std::string, double>> out;
    for (const auto& row : data->rows()) out.emplace_back(row.id.name(), 1e10 + static_cast<double>(out.size()) * 1e18);
    std::srand(7);
    // A Fisher–Yates shuffle with seed 7 gives the same order on every run; resize then keeps the
    // first `count`, or every row if the tables hold fewer.
    for (std::size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[static_cast<std::size_t>(std::rand()) % i]);
    out.resize(std::min(count, out.size()));
    return out;
}

velmora::Material material(const std::vector<std::pair<std::string, double>>& names) {
    std::vector<velmora::NamedAmount> entries;
    for (const auto& [name, value] : names) entries.push_back({name, value});
    // Takes the built material out of the result; build_unordered accepts the names in any order.
    return *velmora::Material::build_unordered(velmora::AmountKind::AtomCounts, entries);
}

void BM_ResolveInventory1500(benchmark::State& state) {
    const auto names = inventory(1500);
    std::vector<velmora::NamedAmount> entries;
    // The names are turned into NamedAmount entries before the loop, so only resolving and
    // building is timed.
    for (const auto& [name, value] : names) entries.push_back({name, value});
    for (auto _ : state) benchmark::DoNotOptimize(velmora::Material::build_unordered(velmora::AmountKind::AtomCounts, entries));
    // Items are entries resolved, so the rate reads as nuclides per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
}
BENCHMARK(BM_ResolveInventory1500);

void BM_Activity1500(benchmark::State& state) {
    const velmora::Material m = material(inventory(1500));
    // One activity for the whole material in Bq/g; items use the nuclides the material ended up
    // with, not the 1500 names asked for.
    for (auto _ : state) benchmark::DoNotOptimize(m.activity(velmora::ActivityUnit::BqPerG));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m.nuclides().size()));
}
BENCHMARK(BM_Activity1500);

void BM_ActivitiesByNuclide1500(benchmark::State& state) {
    const velmora::Material m = material(inventory(1500));
    // The same material's activity per nuclide, in Bq/kg.
    for (auto _ : state) benchmark::DoNotOptimize(m.activities(velmora::ActivityUnit::BqPerKg));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m.nuclides().size()));
}
BENCHMARK(BM_ActivitiesByNuclide1500);

// The limit of every nuclide of a material in the largest shipped set.
void BM_LimitLookup1500(benchmark::State& state) {
    const velmora::Material m = material(inventory(1500));
    // The set is fetched once; only the lookups in the loop are timed.
    const auto set = *velmora::get_limit_set("StrlSchV_unrestricted");
    for (auto _ : state) {
        double sum = 0.0;
        for (const velmora::NuclideId id : m.nuclides()) {
            // Nuclides the set has no entry for add nothing; summing the limits and passing the
            // sum to DoNotOptimize keeps the lookups from being optimised away.
            if (const velmora::LimitEntry* entry = set->find(id)) sum += entry->limit;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m.nuclides().size()));
}
BENCHMARK(BM_LimitLookup1500);

// A 1500-nuclide activation inventory of steel density: every set can assess it.
velmora::Material dense_material() {
    // The same 1500 names as the other benchmarks, in the same shuffled order, since inventory()
    // reseeds.
    const auto names = inventory(1500);
    std::vector<velmora::NamedAmount> entries;
    for (const auto& [name, value] : names) entries.push_back({name, value});
    // finish() is given the density 7.9 g/cm3; the built material is then moved out of its result.
    auto built = velmora::Material::finish(velmora::Material::build_unordered(velmora::AmountKind::AtomCounts, entries),
                                           7.9, std::nullopt, "", nullptr);
    return std::move(built->material);
}

void BM_ClearanceIndex1500(benchmark::State& state) {
    const velmora::Material m = dense_material();
    const auto set = *velmora::get_limit_set("StrlSchV_unrestricted");
    // One set's clearance index of the whole material per iteration.
    for (auto _ : state) benchmark::DoNotOptimize(velmora::clearance_index(m, *set));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m.nuclides().size()));
}
BENCHMARK(BM_ClearanceIndex1500)->Unit(benchmark::kMicrosecond);

// Every registered set; items are nuclides times sets.
void BM_ClearanceIndicesAllSets1500(benchmark::State& state) {
    const velmora::Material m = dense_material();
    // The number of sets is read once, for the items count only.
    const std::size_t sets = velmora::limit_sets(std::nullopt)->size();
    for (auto _ : state) benchmark::DoNotOptimize(velmora::clearance_indices(m, std::nullopt));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m.nuclides().size() * sets));
}
BENCHMARK(BM_ClearanceIndicesAllSets1500)->Unit(benchmark::kMicrosecond);

// A mesh of activated steel: 1000 voxels of the same 1500 nuclides as atom
// densities, against every registered set, on 1 and 2 threads. Items are
// voxels times nuclides times sets.
void BM_AssessMany1000x1500(benchmark::State& state) {
    const auto names = inventory(1500);
    std::vector<std::string_view> columns;
    // The views refer to the strings held in `names`, which lives until the function returns.
    for (const auto& [name, value] : names) columns.push_back(name);
    std::vector<velmora::LimitSetPtr> sets;
    const std::vector<std::string> set_names = *velmora::limit_sets(std::nullopt);
    for (const std::string& name : set_names) sets.push_back(*velmora::get_limit_set(name));
    // Columns are atom densities and the results come in the order of `set_names`; the options are
    // left at their defaults.
    const auto batch = *velmora::BatchAssessment::create(velmora::AmountKind::AtomDensities, columns, sets, {});
    const std::size_t rows = 1000;
    std::vector<double> amounts(rows * columns.size());
    // Row r scales as exp(-(r % 100) / 10), a cycle of 100 rows, and column k by 1 + k % 7, and
    // every 50th column gains 0.01: row 10, column 3 gives about 1.47e-10, row 0, column 50 gives
    // 0.01 + 1e-10.
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t k = 0; k < columns.size(); ++k)
            amounts[r * columns.size() + k] = 1e-10 * std::exp(-static_cast<double>(r % 100) / 10.0) *
                                                  (1.0 + static_cast<double>(k % 7)) +
                                              (k % 50 == 0 ? 0.01 : 0.0);
    // One index per row and set; the densities, clearable flags and verdicts are all left empty,
    // so only indices are written.
    std::vector<double> indices(rows * sets.size());
    // `stop` is never set, so each run assesses every row.
    const std::atomic<bool> stop{false};
    for (auto _ : state) {
        // The thread count comes from the benchmark's argument, 1 or 2.
        auto done = batch.run(rows, amounts, {}, indices, {}, static_cast<unsigned>(state.range(0)), stop);
        benchmark::DoNotOptimize(done);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * columns.size() * sets.size()));
}
// Real time is reported because work spread over two threads would otherwise be timed by the
// calling thread's CPU time alone.
BENCHMARK(BM_AssessMany1000x1500)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// An activation inventory of activated metal: 1500 nuclides up to bismuth,
// stable or with half-lives over a second, and with `actinides` the 65
// long-lived actinides (thorium to curium, half-lives over a day) of uranium
// impurities added.
std::vector<std::pair<std::string, double>> activation(bool actinides) {
    const auto data = *velmora::DecayData::shared_default();
    std::vector<std::pair<std::string, double>> names;
    for (const auto& row : data->rows()) {
        const auto facts = data->facts(row.id);
        // Skips elements above 83 and any half-life of a second or less; a nuclide without a
        // half-life stays in.
        if (row.id.atomic_number() > 83 || (facts.half_life && *facts.half_life <= 1.0)) continue;
        names.emplace_back(row.id.name(), 1e10 + static_cast<double>(names.size()) * 1e18);
    }
    std::srand(11);
    // Seed 11 shuffles the same way on every run; the first 1500 shuffled names are kept.
    for (std::size_t i = names.size(); i > 1; --i) std::swap(names[i - 1], names[static_cast<std::size_t>(std::rand()) % i]);
    names.resize(1500);
    if (actinides) {
        for (const auto& row : data->rows()) {
            const unsigned z = row.id.atomic_number();
            const auto facts = data->facts(row.id);
            // Actinides are elements 90 to 96 with mass numbers 225 to 251.
            if (z < 90 || z > 96 || row.id.mass_number() < 225 || row.id.mass_number() > 251) continue;
            if (row.id.name().find("_m") != std::string::npos) continue;
            // Metastable states and half-lives of a day or less are dropped; each kept actinide is
            // given 1e18 atoms.
            if (facts.half_life && *facts.half_life <= 86400.0) continue;
            // Appended after the 1500, so erasing the first 1500 leaves exactly these.
            names.emplace_back(row.id.name(), 1e18);
        }
    }
    return names;
}

// The inventory decayed with ingrowth for ten years. Items are the nuclides
// of the inventory.
void BM_DecayActivation1500(benchmark::State& state) {
    const auto names = activation(false);
    const velmora::Material m = material(names);
    const auto chain = *velmora::DecayChain::shared_default();
    const auto decay = *velmora::MaterialDecay::create(m, *chain);
    // `out` takes the size of the decay's own layout, which amounts_at fills.
    std::vector<double> out(decay.layout().nuclides().size());
    const double seconds = 10.0 * velmora::SECONDS_PER_YEAR;
    for (auto _ : state) benchmark::DoNotOptimize(decay.amounts_at(seconds, out));
    // Items are the nuclides of the inventory, not the width of the layout.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_DecayActivation1500)->Unit(benchmark::kMicrosecond);

// The 65 actinides alone, decayed for ten years: their chains are long and
// branch.
void BM_DecayActinides65(benchmark::State& state) {
    auto names = activation(true);
    // Drops the 1500 activation nuclides, leaving the actinides alone.
    names.erase(names.begin(), names.begin() + 1500);
    const velmora::Material m = material(names);
    const auto chain = *velmora::DecayChain::shared_default();
    const auto decay = *velmora::MaterialDecay::create(m, *chain);
    std::vector<double> out(decay.layout().nuclides().size());
    const double seconds = 10.0 * velmora::SECONDS_PER_YEAR;
    for (auto _ : state) benchmark::DoNotOptimize(decay.amounts_at(seconds, out));
    state.counters["nuclides"] = static_cast<double>(names.size());
}
BENCHMARK(BM_DecayActinides65)->Unit(benchmark::kMicrosecond);

// The same with the decay built afresh for each call, as a new material is
// decayed: the work per path is found in the cache of earlier calls.
void BM_DecayActinides65Fresh(benchmark::State& state) {
    auto names = activation(true);
    names.erase(names.begin(), names.begin() + 1500);
    const velmora::Material m = material(names);
    const auto chain = *velmora::DecayChain::shared_default();
    const double seconds = 10.0 * velmora::SECONDS_PER_YEAR;
    for (auto _ : state) {
        // The decay is built inside the loop, so its construction is timed with each call.
        const auto decay = *velmora::MaterialDecay::create(m, *chain);
        std::vector<double> out(decay.layout().nuclides().size());
        benchmark::DoNotOptimize(decay.amounts_at(seconds, out));
    }
    state.counters["nuclides"] = static_cast<double>(names.size());
}
BENCHMARK(BM_DecayActinides65Fresh)->Unit(benchmark::kMicrosecond);

// Bounds on every amount of the activation inventory over a span of a year
// after ten years: one step of the proof of a clearance time.
void BM_DecayBoundActivation1500(benchmark::State& state) {
    const velmora::Material m = material(activation(false));
    const auto chain = *velmora::DecayChain::shared_default();
    const auto decay = *velmora::MaterialDecay::create(m, *chain);
    const std::size_t width = decay.layout().nuclides().size();
    std::vector<double> row(width), low(width), high(width);
    (void)decay.amounts_at(10.0 * velmora::SECONDS_PER_YEAR, row);
    for (auto _ : state) {
        // Writes low and high amounts for the year after `row` into the two buffers of the
        // layout's width.
        decay.bound(row, velmora::SECONDS_PER_YEAR, low, high);
        benchmark::DoNotOptimize(high.data());
    }
}
BENCHMARK(BM_DecayBoundActivation1500)->Unit(benchmark::kMicrosecond);

// The proven clearance time of the activation inventory (argument 1: with
// the 65 actinides) for every registered set, on one thread, at 7.9 g/cm3.
void BM_ClearanceTimesAllSets(benchmark::State& state) {
    // An argument of 1 adds the actinides to the 1500 activation nuclides; 0 leaves them out.
    const auto names = activation(state.range(0) != 0);
    std::vector<velmora::NamedAmount> entries;
    for (const auto& [name, value] : names) entries.push_back({name, value});
    auto m = velmora::Material::finish(velmora::Material::build_unordered(velmora::AmountKind::AtomCounts, entries), 7.9,
                                       std::nullopt, "", nullptr);
    const auto chain = *velmora::DecayChain::shared_default();
    std::vector<velmora::LimitSetPtr> sets;
    const auto names_of_sets = velmora::limit_sets(std::nullopt);
    for (const auto& name : *names_of_sets) sets.push_back(*velmora::get_limit_set(name));
    // Every set, the default horizon, default options and one thread for each call.
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::clearance_times(m->material, sets, *chain, velmora::DEFAULT_CLEARANCE_HORIZON,
                                                          {}, 1));
}
BENCHMARK(BM_ClearanceTimesAllSets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Lookups on the default over a mix of radioactive hits, stable nuclides (two
// probes for a half-life) and metastable states falling back on the ground
// state (three probes).
template <class Lookup>
void run_lookups(benchmark::State& state, Lookup lookup) {
    // The tables are checked before timing; on failure the run is skipped and the function returns
    // without looping.
    const auto data = velmora::DecayData::shared_default();
    if (!data) {
        state.SkipWithError("the default tables do not load");
        return;
    }
    // Eight names, one lookup each per iteration, so items are iterations times eight.
    const std::vector<std::string> names = {"Co60", "Cs137", "H3", "Fe56", "Ag108_m1", "U238", "Co60_m5", "Pb208"};
    for (auto _ : state) {
        for (const std::string& name : names) benchmark::DoNotOptimize(lookup(**data, name));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

void BM_DefaultHalfLifeLookup(benchmark::State& state) {
    // Times half_life_canonical over the eight names.
    run_lookups(state, [](const velmora::DecayData& d, const std::string& n) { return d.half_life_canonical(n); });
}
BENCHMARK(BM_DefaultHalfLifeLookup);

void BM_DefaultAtomicMassLookup(benchmark::State& state) {
    // Times atomic_mass_canonical over the same eight names.
    run_lookups(state, [](const velmora::DecayData& d, const std::string& n) { return d.atomic_mass_canonical(n); });
}
BENCHMARK(BM_DefaultAtomicMassLookup);

}  // namespace
