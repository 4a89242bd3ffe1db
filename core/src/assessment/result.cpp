/*
 * Turns a clearance result into numbers and text: sums of nuclide values, the share of activity
 * that no limit covers, the verdict, and a fixed-width report. The sorting helpers put nuclide
 * values largest first, with ties broken by nuclide when no value is NaN. The report reads
 * by_nuclide, limits_used, activities, credited and uncovered together, matching entries by
 * nuclide with linear searches, and lists at most ten rows.
 */
#include "velmora/result.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "velmora/fmt.hpp"

namespace velmora {

namespace {

// `text` padded with spaces to `width` characters (never cut).
void pad_left(std::string& out, std::string_view text, std::size_t width) {
    if (text.size() < width) out.append(width - text.size(), ' ');
    out += text;
}

void pad_right(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

std::string fixed(double x, int decimals) {
    // With %f, the largest finite double prints about 309 digits before the point, so 400 leaves
    // room for a sign and the decimals the report asks for; snprintf truncates rather than
    // overruns.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return buffer;
}

double sum(std::span<const NuclideValue> values) noexcept {
    double total = 0.0;
    for (const NuclideValue& v : values) total += v.value;
    return total;
}

// The first entry for the nuclide wins; a nuclide not listed counts as zero.
double value_of(std::span<const NuclideValue> values, NuclideId nuclide) noexcept {
    for (const NuclideValue& v : values)
        if (v.nuclide == nuclide) return v.value;
    return 0.0;
}

}  // namespace

std::string Exclusion::reason() const {
    return "in secular equilibrium with " + parent.name() + ", whose limit already accounts for it";
}

void largest_first(std::vector<NuclideValue>& values) {
    std::ranges::stable_sort(values, [](const NuclideValue& a, const NuclideValue& b) { return a.value > b.value; });
}

void largest_first_by_name(std::vector<NuclideValue>& values) {
    // With a NaN present, the list is first ordered by nuclide, so the stable sort by value that
    // follows keeps equal values in nuclide order.
    if (std::ranges::any_of(values, [](const NuclideValue& v) { return std::isnan(v.value); })) {
        std::ranges::sort(values, {}, &NuclideValue::nuclide);
        largest_first(values);
        return;
    }
    // A total order, so any sort gives the same list; this one merges the
    // runs the input already has, which is fast when it comes nearly sorted.
    const auto before = [](const NuclideValue& a, const NuclideValue& b) {
        return a.value > b.value || (a.value == b.value && a.nuclide < b.nuclide);
    };
    // For example, values 5, 3, 4, 1 give runs {0, 2, 4}: 5 comes before 3, 3 does not come before
    // 4, and 4 comes before 1.
    std::vector<std::size_t> runs = {0};  // starts of the ascending runs, then the end
    for (std::size_t i = 1; i < values.size(); ++i)
        if (!before(values[i - 1], values[i])) runs.push_back(i);
    runs.push_back(values.size());
    // Only one run means the list is already in order.
    if (runs.size() <= 2) return;
    std::vector<NuclideValue> buffer(values.size());
    while (runs.size() > 2) {
        std::vector<std::size_t> merged = {0};
        // Adjacent runs are merged in pairs into the buffer. An odd last run has last equal to
        // middle, so merge only copies it across.
        for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
            const auto first = values.begin() + static_cast<std::ptrdiff_t>(runs[r]);
            const auto middle = values.begin() + static_cast<std::ptrdiff_t>(runs[r + 1]);
            const auto last = r + 2 < runs.size() ? values.begin() + static_cast<std::ptrdiff_t>(runs[r + 2]) : middle;
            std::merge(first, middle, middle, last, buffer.begin() + static_cast<std::ptrdiff_t>(runs[r]), before);
            merged.push_back(r + 2 < runs.size() ? runs[r + 2] : runs[r + 1]);
        }
        // Every position of the buffer was written in this pass, so swapping is enough. The old
        // values left in the buffer are overwritten in the next pass.
        values.swap(buffer);
        runs = std::move(merged);
    }
}

double ClearanceResult::uncovered_activity() const noexcept { return sum(uncovered); }

double ClearanceResult::uncovered_fraction() const noexcept {
    const double total = sum(activities);
    // An empty list, or a total that is zero, negative or NaN, gives 0 instead of a division.
    if (activities.empty() || !(total > 0.0)) return 0.0;
    return sum(uncovered) / total;
}

bool ClearanceResult::has_verdict() const noexcept {
    // Every uncovered entry is a nuclide with activity that nothing judged;
    // any other nuclide with activity was judged (assessed, unlimited, or
    // covered by a parent, whose own limit was then assessed). A material
    // with no activity at all has nothing to judge and is below every limit.
    const auto with_activity = std::ranges::count_if(activities, [](const NuclideValue& v) { return v.value > 0.0; });
    return gives_verdict(out_of_scope, static_cast<std::size_t>(with_activity), uncovered.size());
}

std::string_view ClearanceResult::verdict() const noexcept {
    if (!has_verdict()) return "no verdict";
    return clearable() ? "clearable" : "not clearable";
}

// Activity minus what was credited for the nuclide; either one missing counts as zero.
double ClearanceResult::assessed_activity(NuclideId nuclide) const noexcept {
    return value_of(activities, nuclide) - value_of(credited, nuclide);
}

std::string ClearanceResult::report() const {
    std::string head = limit_set + ": index " + fmt::g(index, 4) + " of " + fmt::g(threshold, 6);
    if (!material_name.empty()) head = material_name + "  " + head;
    const char* status = out_of_scope          ? "OUT OF SCOPE (every radionuclide is short lived)"
                         : !has_verdict()      ? "NO VERDICT (the set has no limit for any of the activity)"
                         : clearable()         ? "CLEARABLE"
                                               : "NOT CLEARABLE";
    std::string out = head + "  [" + status + "]";
    if (!by_nuclide.empty()) {
        out += "\n  ";
        pad_right(out, "nuclide", 10);
        out += ' ';
        pad_left(out, "activity", 12);
        out += ' ';
        pad_left(out, "limit", 12);
        out += ' ';
        pad_left(out, "share", 8);
    }
    const std::size_t rows = std::min<std::size_t>(by_nuclide.size(), 10);
    for (std::size_t i = 0; i < rows; ++i) {
        const NuclideValue& row = by_nuclide[i];
        const auto limit = std::ranges::find(limits_used, row.nuclide, &NuclideValue::nuclide);
        // An index beyond a double (a limit so small that activity over it
        // overflows) is the infinite ratios' alone.
        const double share = index == 0.0            ? 0.0
                             : !std::isfinite(index) ? (std::isinf(row.value) ? 100.0 : 0.0)
                                                     : row.value / index * 100.0;
        out += "\n  ";
        pad_right(out, row.nuclide.name(), 10);
        out += ' ';
        pad_left(out, fmt::g(assessed_activity(row.nuclide), 4), 12);
        out += ' ';
        // A nuclide with no entry in limits_used shows NaN in the limit column.
        pad_left(out, fmt::g(limit == limits_used.end() ? std::numeric_limits<double>::quiet_NaN() : limit->value, 4),
                 12);
        out += ' ';
        pad_left(out, fixed(share, 1) + "%", 7);
    }
    if (!uncovered.empty()) {
        const double total = sum(activities);
        // Guards against a zero or non-positive total, as uncovered_fraction does.
        const double percent = total > 0.0 ? sum(uncovered) / total * 100.0 : 0.0;
        out += "\n  " + std::to_string(uncovered.size()) + " nuclide(s) with no limit, " + fixed(percent, 2) +
               "% of total activity";
    }
    return out;
}

}  // namespace velmora
