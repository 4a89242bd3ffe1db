// ClearanceResult: the index, the verdict and the per-nuclide lists of one assessment, and its report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/nuclide.hpp"
#include "velmora/units.hpp"

namespace velmora {

// A nuclide with a number in the units its list states.
struct NuclideValue {
    NuclideId nuclide;
    double value = 0.0;
    friend bool operator==(const NuclideValue&, const NuclideValue&) = default;
};

// A daughter left out of an assessment because its parent's limit covers it.
struct Exclusion {
    NuclideId nuclide;
    NuclideId parent;
    // "in secular equilibrium with {parent}, whose limit already accounts for it"
    std::string reason() const;
    friend bool operator==(const Exclusion&, const Exclusion&) = default;
};

// The fields of a ClearanceResult as its readers show them (the Python class,
// its dict form and its pickle), in this order:
//   X(name, how, dict key, description)
// `how` is Stored for a member, Derived for a member function computed from
// the members that are not lists, FromLists for one that reads the lists; the
// Stored fields, in this order, are what a pickle holds. A null dict key
// leaves the field out of the dict form.
#define VELMORA_CLEARANCE_RESULT_FIELDS(X)                                                                         \
    X(limit_set, Stored, "limit_set", "Name of the limit set assessed against.")                                   \
    X(material_name, Stored, "material", "The material's label (empty when it has none).")                        \
    X(index, Stored, "index", "The clearance index: the sum of assessed activity over limit.")                     \
    X(threshold, Stored, "threshold", "The set's threshold; clearable means an index strictly below it.")          \
    X(units, Stored, "units", "Units of every activity and limit in the result.")                                  \
    X(clearable, Derived, "clearable",                                                                             \
      "Out of scope, or an index strictly below the threshold; True also where the set judges none of the "        \
      "activity (see verdict).")                                                                                   \
    X(verdict, FromLists, "verdict",                                                                               \
      "'clearable', 'not clearable', or 'no verdict' where the set has no limit (nor a catch-all) for any "        \
      "nuclide with activity, so that its index of 0 says nothing.")                                               \
    X(out_of_scope, Stored, "out_of_scope",                                                                        \
      "The regulation excludes the material outright (every radionuclide short lived).")                           \
    X(by_nuclide, Stored, "by_nuclide", "Each assessed nuclide's share of the index, largest first.")              \
    X(activities, Stored, "activities", "Every nuclide's activity, largest first.")                                \
    X(limits_used, Stored, "limits_used", "The limit applied to each assessed nuclide, in name order.")            \
    X(defaulted, Stored, "defaulted", "Nuclides assessed against the set's catch-all limit.")                      \
    X(excluded, Stored, "excluded", "Daughters left out, each with the reason.")                                   \
    X(credited, Stored, "credited", "Activity a parent accounted for where it supports only part of a daughter.") \
    X(uncovered, Stored, "uncovered",                                                                              \
      "Activity with no limit and no catch-all, left out of the index, largest first.")                            \
    X(unlimited, Stored, "unlimited", "Nuclides present that the set leaves unlimited.")                           \
    X(uncovered_activity, FromLists, nullptr, "The sum of the uncovered activities.")                              \
    X(uncovered_fraction, FromLists, "uncovered_fraction", "Uncovered activity as a fraction of the total activity.")

// A field of the table read from a result `r`.
#define VELMORA_RESULT_FIELD_Stored(r, name) (r).name
#define VELMORA_RESULT_FIELD_Derived(r, name) (r).name()
#define VELMORA_RESULT_FIELD_FromLists(r, name) (r).name()
#define VELMORA_RESULT_FIELD(r, name, how) VELMORA_RESULT_FIELD_##how(r, name)

// The clearable rule: a material out of the set's scope, or with an index
// strictly below the set's threshold.
constexpr bool is_clearable(bool out_of_scope, double index, double threshold) noexcept {
    return out_of_scope || index < threshold;
}

// The verdict rule: a set gives a verdict on a material out of its scope, on
// one with no activity left without a limit, and on one where some nuclide
// with activity (of `with_activity`) is not among the `uncovered` ones, that
// is, was assessed, left unlimited or covered by a parent's limit.
constexpr bool gives_verdict(bool out_of_scope, std::size_t with_activity, std::size_t uncovered) noexcept {
    return out_of_scope || uncovered == 0 || with_activity > uncovered;
}

// The verdict of a set on a material, as a code: what a batch of materials
// writes for each material and set.
enum class VerdictCode : std::uint8_t { NotAssessed = 0, Clearable = 1, NotClearable = 2, NoVerdict = 3 };

// The outcome of assessing one material against one limit set: the index and
// every decision behind it. Activities and limits are in `units`.
struct ClearanceResult {
    std::string limit_set;
    std::vector<NuclideValue> by_nuclide;   // assessed activity / limit, largest first
    std::vector<NuclideValue> activities;   // every nuclide's activity, largest first
    std::vector<NuclideValue> limits_used;  // the limit of each assessed nuclide, in name order
    std::vector<NuclideId> defaulted;       // assessed against the catch-all, in name order
    std::vector<Exclusion> excluded;        // in the order first excluded
    std::vector<NuclideValue> credited;     // activity a parent accounted for, largest first
    std::vector<NuclideValue> uncovered;    // activity with no limit, largest first
    std::vector<NuclideId> unlimited;       // present and left unlimited by the set, in name order
    std::string material_name;
    double index = 0.0;
    double threshold = 1.0;
    bool out_of_scope = false;
    ActivityUnit units = ActivityUnit::BqPerG;

    // Out of scope, or an index strictly below the threshold.
    bool clearable() const noexcept { return is_clearable(out_of_scope, index, threshold); }
    // Whether the set judges the material: it is out of the set's scope, it
    // has no activity at all, or some nuclide with activity is assessed
    // against a limit, left unlimited by the set, or covered by a parent's
    // limit. Decided by the nuclides, not by a share of activity, so no
    // rounding enters it.
    bool has_verdict() const noexcept;
    // "clearable", "not clearable" or "no verdict".
    std::string_view verdict() const noexcept;
    // The sum of the uncovered activities.
    double uncovered_activity() const noexcept;
    // Uncovered activity over total activity; 0.0 when the total is not above 0.
    double uncovered_fraction() const noexcept;
    // The nuclide's activity less what a parent accounted for (0.0 when absent).
    double assessed_activity(NuclideId nuclide) const noexcept;
    // The plain-text report.
    std::string report() const;

    friend bool operator==(const ClearanceResult&, const ClearanceResult&) = default;
};

// Sorts (nuclide, value) pairs by value, largest first, keeping the order of
// equal values (and of any comparison with NaN).
void largest_first(std::vector<NuclideValue>& values);
// The order largest_first gives a list of distinct nuclides in name order,
// whatever order `values` comes in.
void largest_first_by_name(std::vector<NuclideValue>& values);

}  // namespace velmora
