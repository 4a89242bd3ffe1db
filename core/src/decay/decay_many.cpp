// Many inventories decayed at once: one sparse operator per time, from what
// one atom of each nuclide of the inventory becomes, applied to blocks of
// rows.
//
// An operator holds, for each nuclide reached, the fractions of an atom of
// each column's nuclide that sit on it after the time (the ingrowth, never
// the nuclide's own remainder), in the order of the nuclides ascending: the
// order in which MaterialDecay adds them up. A row's amounts are turned into
// atoms as MaterialDecay turns them, the fractions summed and turned back, and
// what stays of the nuclide's own amount added: exp(-mu) times the amount
// while exp(-mu) is a normal number, and otherwise formed per amount as
// MaterialDecay forms it, so that a large amount of a nearly gone nuclide
// keeps what is left of it.
#include "velmora/decay_many.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "cooling/interrupted.hpp"
#include "support/workers.hpp"
#include "velmora/ingrowth.hpp"

namespace velmora {

namespace {

constexpr std::uint32_t NO_COLUMN = 0xffffffffu;

// The mu = lambda t up to which exp(-mu) multiplies the amount as it is;
// beyond it the remainder is formed per amount, and beyond FAR_GONE it is
// zero for any finite amount (exp(log(DBL_MAX) - mu) underflows).
constexpr double NEAR = 700.0;
constexpr double FAR = 1400.0;
constexpr double FAR_GONE = 1460.0;

// What stays of `amount` after mu, as the decay of a single material forms it.
double remainder(double amount, double mu) noexcept {
    if (mu <= NEAR) return amount * (mu > 746.0 ? 0.0 : std::exp(-mu));
    if (mu <= FAR) {
        const double half = std::exp(-0.5 * mu);
        return amount * half * half;
    }
    return amount > 0.0 ? std::exp(std::log(amount) - mu) : 0.0;
}

Error no_mass(NuclideId id) {
    const std::string name = id.name();
    return Error::unknown_nuclide(
        name, "no atomic mass for '" + name +
                  "', which this material decays into: its amounts are by mass, so every nuclide reached needs "
                  "one. Supply it through the decay_data argument.");
}

// Rows taken at once: the amounts of a block lie column by column, so that
// the sum for a nuclide runs across the rows of the block.
constexpr std::size_t BLOCK = 32;

}  // namespace

struct DecayMany::Operator {
    // By nuclide reached: its entries [starts[i], starts[i + 1]), each a
    // column and the fraction of an atom of it that sits on the nuclide.
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> columns;
    std::vector<double> fractions;
    // By nuclide reached: the column of its own amount (NO_COLUMN for none)
    // and exp(-mu), or 0 where the remainder is formed per amount (`far`).
    std::vector<std::uint32_t> own;
    std::vector<double> kept;
    struct Far {
        std::uint32_t nuclide;
        std::uint32_t column;
        double mu;
    };
    std::vector<Far> far;
};

Result<DecayMany> DecayMany::create(AmountKind kind, std::span<const std::string_view> columns,
                                    const DecayChain& chain) {
    return reporting_allocation_failure([&]() -> Result<DecayMany> {
        auto data = DecayData::shared_default();
        if (!data) return fail(std::move(data.error()));
        // The names read, and the rows checked, by the same code as assess_many's.
        auto checker = BatchAssessment::create(kind, columns, {}, AssessOptions{});
        if (!checker) return fail(std::move(checker.error()));
        std::vector<NuclideId> ids;
        ids.reserve(columns.size());
        for (const std::string_view name : columns) {
            auto id = nuclide::normalise_id(name);
            if (!id) return fail(std::move(id.error()));
            ids.push_back(*id);
        }

        auto network = DecayNetwork::create(ids, **data, chain);
        if (!network) return fail(std::move(network.error()));
        DecayMany many(kind, std::move(*network), std::move(*checker));
        const DecayNetwork& net = many.network_;
        const std::size_t n = net.nuclides().size();
        many.column_at_.assign(n, NO_COLUMN);
        many.columns_.reserve(columns.size());
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const std::uint32_t p = static_cast<std::uint32_t>(*net.position(ids[k]));
            many.columns_.push_back(p);
            many.column_at_[p] = static_cast<std::uint32_t>(k);
        }
        // The factors between the kind of the rows and atoms, as MaterialDecay has them.
        many.to_atoms_.assign(n, 1.0);
        many.from_atoms_.assign(n, 1.0);
        for (std::size_t p = 0; p < n; ++p) {
            const NuclideId id = net.nuclides()[p];
            const double lambda = net.decay_constants()[p];
            switch (kind) {
                case AmountKind::AtomCounts:
                case AmountKind::AtomDensities:
                    break;
                case AmountKind::Masses:
                case AmountKind::MassFractions: {
                    const auto mass = (*data)->mass_of(id);
                    if (!mass) return fail(no_mass(id));
                    many.to_atoms_[p] = 1.0 / *mass;
                    many.from_atoms_[p] = *mass;
                    break;
                }
                case AmountKind::SpecificActivities:
                    many.to_atoms_[p] = lambda > 0.0 ? 1.0 / lambda : 0.0;
                    many.from_atoms_[p] = lambda;
                    break;
            }
        }
        return many;
    });
}

Result<std::vector<DecayMany::Operator>> DecayMany::build(std::span<const double> times, unsigned threads,
                                                          const std::atomic<bool>* stop) const {
    return reporting_allocation_failure([&]() -> Result<std::vector<Operator>> {
        for (const double t : times)
            if (auto ok = check_decay_time(t, "a cooling time"); !ok) return fail(std::move(ok.error()));
        const std::size_t n = network_.nuclides().size();
        const auto lambdas = network_.decay_constants();
        std::vector<std::vector<DecayNetwork::UnitYield>> yields(times.size());
        network_.unit_decay(times, columns_, yields, threads, stop);
        if (stop != nullptr && stop->load()) return fail(detail::interrupted());
        std::vector<Operator> ops(times.size());
        for (std::size_t t = 0; t < times.size(); ++t) {
            Operator& op = ops[t];
            const double seconds = times[t];
            op.own.assign(n, NO_COLUMN);
            op.kept.assign(n, 0.0);
            for (std::size_t k = 0; k < columns_.size(); ++k) {
                const std::uint32_t p = columns_[k];
                const double mu = lambdas[p] * seconds;
                op.own[p] = static_cast<std::uint32_t>(k);
                if (mu <= NEAR)
                    op.kept[p] = mu > 746.0 ? 0.0 : std::exp(-mu);
                else if (mu <= FAR_GONE)
                    op.far.push_back({p, static_cast<std::uint32_t>(k), mu});
            }
            std::ranges::sort(op.far, {}, &Operator::Far::nuclide);
            // By nuclide reached, the starts in the order of their nuclides.
            std::vector<DecayNetwork::UnitYield>& found = yields[t];
            std::erase_if(found, [](const DecayNetwork::UnitYield& y) { return !(y.atoms > 0.0); });
            std::ranges::stable_sort(found, [](const DecayNetwork::UnitYield& a, const DecayNetwork::UnitYield& b) {
                return a.nuclide != b.nuclide ? a.nuclide < b.nuclide : a.start < b.start;
            });
            op.starts.assign(n + 1, 0);
            op.columns.reserve(found.size());
            op.fractions.reserve(found.size());
            for (std::size_t f = 0; f < found.size(); ++f) {
                const DecayNetwork::UnitYield& y = found[f];
                // A start's paths to one nuclide, which the walk gives one by one, summed.
                if (f > 0 && found[f - 1].nuclide == y.nuclide && found[f - 1].start == y.start) {
                    op.fractions.back() += y.atoms;
                    continue;
                }
                ++op.starts[y.nuclide + 1];
                op.columns.push_back(column_at_[y.start]);
                op.fractions.push_back(y.atoms);
            }
            for (std::size_t i = 0; i < n; ++i) op.starts[i + 1] += op.starts[i];
            std::vector<DecayNetwork::UnitYield>().swap(found);
        }
        return ops;
    });
}

Result<std::vector<DecayMany::Entry>> DecayMany::operator_at(double seconds) const {
    return reporting_allocation_failure([&]() -> Result<std::vector<Entry>> {
        auto ops = build(std::span<const double>(&seconds, 1), 1);
        if (!ops) return fail(std::move(ops.error()));
        const Operator* op = &ops->front();
        std::vector<Entry> entries;
        const std::size_t n = network_.nuclides().size();
        for (std::size_t i = 0; i < n; ++i) {
            for (std::uint32_t e = op->starts[i]; e < op->starts[i + 1]; ++e) {
                const std::uint32_t k = op->columns[e];
                entries.push_back({static_cast<std::uint32_t>(i), k,
                                   to_atoms_[columns_[k]] * op->fractions[e] * from_atoms_[i]});
            }
            if (op->own[i] != NO_COLUMN) {
                const double mu = network_.decay_constants()[i] * seconds;
                entries.push_back({static_cast<std::uint32_t>(i), op->own[i], remainder(1.0, mu)});
            }
        }
        std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
            return a.column != b.column ? a.column < b.column : a.nuclide < b.nuclide;
        });
        return entries;
    });
}

// The nuclides a block's results are turned from nuclide by nuclide to row
// by row in, a tile at a time.
constexpr std::size_t TILE = 16;

void DecayMany::apply(const Operator& op, std::span<const double> own, std::span<const double> atoms,
                      std::size_t count, double* out) const {
    const std::size_t n = network_.nuclides().size();
    std::array<std::array<double, BLOCK>, TILE> tile;
    auto far = op.far.begin();
    for (std::size_t first = 0; first < n; first += TILE) {
        const std::size_t last = std::min(n, first + TILE);
        for (std::size_t i = first; i < last; ++i) {
            std::array<double, BLOCK>& sum = tile[i - first];
            sum.fill(0.0);
            if (op.starts[i] != op.starts[i + 1]) {
                for (std::uint32_t e = op.starts[i]; e < op.starts[i + 1]; ++e) {
                    const double f = op.fractions[e];
                    const double* x = atoms.data() + op.columns[e] * BLOCK;
                    for (std::size_t r = 0; r < BLOCK; ++r) sum[r] += x[r] * f;
                }
                const double from = from_atoms_[i];
                for (std::size_t r = 0; r < BLOCK; ++r) sum[r] *= from;
            }
            if (op.own[i] != NO_COLUMN) {
                const double kept = op.kept[i];
                const double* x = own.data() + op.own[i] * BLOCK;
                for (std::size_t r = 0; r < BLOCK; ++r) sum[r] += x[r] * kept;
            }
        }
        for (; far != op.far.end() && far->nuclide < last; ++far) {
            const double* x = own.data() + far->column * BLOCK;
            std::array<double, BLOCK>& sum = tile[far->nuclide - first];
            for (std::size_t r = 0; r < count; ++r) sum[r] += remainder(x[r], far->mu);
        }
        for (std::size_t r = 0; r < count; ++r)
            for (std::size_t i = first; i < last; ++i) out[r * n + i] = tile[i - first][r];
    }
}

Result<void> DecayMany::run(std::size_t rows, std::span<const double> amounts, std::span<const double> times,
                            std::span<double> out, unsigned threads, const std::atomic<bool>* stop) const {
    return reporting_allocation_failure([&]() -> Result<void> {
        const std::size_t columns = columns_.size();
        const std::size_t n = network_.nuclides().size();
        if (amounts.size() != rows * columns)
            return fail(Error::invalid("the amounts hold " + std::to_string(amounts.size()) + " values, not " +
                                       std::to_string(rows) + " rows of " + std::to_string(columns)));
        if (out.size() != times.size() * rows * n)
            return fail(Error::invalid("the output does not hold " + std::to_string(times.size()) + " times of " +
                                       std::to_string(rows) + " rows of " + std::to_string(n) + " nuclides"));
        for (const double t : times)
            if (auto ok = check_decay_time(t, "a cooling time"); !ok) return ok;
        std::atomic<bool> never{false};
        const std::atomic<bool>& halt = stop != nullptr ? *stop : never;
        if (auto ok = checker_.run(rows, amounts, {}, {}, {}, threads, halt); !ok) return ok;
        if (halt.load()) return fail(detail::interrupted());

        auto built = build(times, threads, &halt);
        if (!built) return fail(std::move(built.error()));
        const std::vector<Operator>& ops = *built;
        if (rows == 0 || times.empty()) return {};

        const std::size_t blocks = (rows + BLOCK - 1) / BLOCK;
        const std::size_t workers = std::clamp<std::size_t>(threads, 1, blocks);
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        const auto work = [&]() noexcept {
            try {
                std::vector<double> own(columns * BLOCK);    // the amounts, column by column
                std::vector<double> atoms(columns * BLOCK);  // the same in atoms
                for (;;) {
                    const std::size_t b = next.fetch_add(1);
                    if (b >= blocks || failed.load(std::memory_order_relaxed)) return;
                    if (halt.load(std::memory_order_relaxed)) return;
                    const std::size_t first = b * BLOCK;
                    const std::size_t count = std::min(BLOCK, rows - first);
                    std::fill(own.begin(), own.end(), 0.0);
                    for (std::size_t r = 0; r < count; ++r) {
                        const double* row = amounts.data() + (first + r) * columns;
                        for (std::size_t k = 0; k < columns; ++k) own[k * BLOCK + r] = row[k];
                    }
                    for (std::size_t k = 0; k < columns; ++k) {
                        const double to = to_atoms_[columns_[k]];
                        for (std::size_t r = 0; r < BLOCK; ++r) atoms[k * BLOCK + r] = own[k * BLOCK + r] * to;
                    }
                    for (std::size_t t = 0; t < ops.size(); ++t)
                        apply(ops[t], own, atoms, count, out.data() + (t * rows + first) * n);
                }
            } catch (...) {  // an allocation failed
                failed.store(true);
            }
        };
        detail::run_on_threads(workers, work);
        if (failed.load()) return fail(Error::out_of_memory());
        if (halt.load()) return fail(detail::interrupted());
        return {};
    });
}

}  // namespace velmora
