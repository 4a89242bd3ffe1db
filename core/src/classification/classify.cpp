// Waste classification: the 10 CFR 61.55 class and the UK category.
#include "velmora/classify.hpp"

#include "velmora/fmt.hpp"
#include "velmora/index.hpp"
#include "velmora/limits.hpp"

namespace velmora {

namespace {

// The index against the set registered under `name`.
Result<double> index_against(const Material& material, std::string_view name, bool metal) {
    // An unregistered set name fails here, and its error goes back to the caller unchanged; the
    // metal flag reaches clearance_index through AssessOptions, so one material can give a
    // different index as metal and as non-metal.
    auto set = get_limit_set(name);
    if (!set) return fail(std::move(set.error()));
    auto result = clearance_index(material, **set, AssessOptions{.metal = metal});
    if (!result) return fail(std::move(result.error()));
    return result->index;
}

// The sum over the nuclides, in name order, of activity times `share` of the
// alpha fraction.
template <class Share>
Result<double> split(const Material& material, ActivityUnit unit, Share share) {
    // ids[i] and values[i] describe the same nuclide, so the loop can pair each activity with that
    // nuclide's alpha fraction; any error from activities ends the call before anything is summed.
    auto activities = material.activities(unit);
    if (!activities) return fail(std::move(activities.error()));
    const DecayData& data = *material.decay_data();
    double sum = 0.0;
    for (std::size_t i = 0; i < activities->size(); ++i)
        sum += activities->values[i] * share(data.alpha_fraction(activities->ids[i]));
    return sum;
}

// The two shares add to one, so for each nuclide the alpha and beta-gamma sums split its activity
// between them: 10 Bq with fraction 0.3 gives 3 to alpha and 7 to beta-gamma.
double alpha_share(double f) noexcept { return f; }
double beta_gamma_share(double f) noexcept { return 1.0 - f; }

}  // namespace

// The enumerator's value is the index into the names array, so each array must list its names in
// the enum's order.
std::string_view to_string(NrcClass value) noexcept { return NRC_CLASS_NAMES[static_cast<std::size_t>(value)]; }
std::string_view to_string(UkCategory value) noexcept { return UK_CATEGORY_NAMES[static_cast<std::size_t>(value)]; }

namespace {

// The rule of paragraphs (a)(3) to (a)(6) that decides a class.
enum class NrcRule : std::uint8_t {
    TableOneFloorWithin,  // Table 1 at 0.1 or more sets the floor at Class C; both sums below 1
    TableOneFloorBeyond,  // the same, and Table 1 or column 3 at 1 or more
    ColumnA,
    ColumnB,
    ColumnC,
    ColumnCBeyond,
    // Chosen when no Table 2 sum is positive and the Table 1 sum is not positive; because the test
    // is written as !(l > 0.0), a NaN Table 1 sum also lands here and gives Class A.
    NoneOfEither,
    TableOneLow,
    TableOneMid,
    TableOneHigh,
};

// The checks run in order and the first that holds decides. For l = 0.05, a = 1.2, b = 0.4, c =
// 0.1: a Table 2 sum is positive and l is below 0.1, a is not below 1 but b is, so the rule is
// ColumnB.
NrcRule nrc_rule(double l, double a, double b, double c) noexcept {
    // Paragraphs (a)(4) and (a)(5): some Table 2 nuclide contributes. A NaN
    // fails every comparison, so it fits no column.
    if (a > 0.0 || b > 0.0 || c > 0.0) {
        // The Table 1 floor is tested before any column. For l = 0.2 and c = 0.5 the rule is
        // TableOneFloorWithin and the class is C; for l = 0.2 and c = 1.5 it is
        // TableOneFloorBeyond and the class is Gtcc.
        if (l >= 0.1) return c < 1.0 && l < 1.0 ? NrcRule::TableOneFloorWithin : NrcRule::TableOneFloorBeyond;
        if (a < 1.0) return NrcRule::ColumnA;
        if (b < 1.0) return NrcRule::ColumnB;
        if (c < 1.0) return NrcRule::ColumnC;
        return NrcRule::ColumnCBeyond;
    }
    // Paragraphs (a)(3) and (a)(6): Table 1 nuclides only, or none.
    if (!(l > 0.0)) return NrcRule::NoneOfEither;
    if (l < 0.1) return NrcRule::TableOneLow;
    return l < 1.0 ? NrcRule::TableOneMid : NrcRule::TableOneHigh;
}

// Every enumerator is listed; the three that break leave the switch and reach the return below,
// which gives Gtcc.
NrcClass class_of(NrcRule rule) noexcept {
    switch (rule) {
        case NrcRule::ColumnA:
        case NrcRule::NoneOfEither:
        case NrcRule::TableOneLow: return NrcClass::ClassA;
        case NrcRule::ColumnB: return NrcClass::ClassB;
        case NrcRule::TableOneFloorWithin:
        case NrcRule::ColumnC:
        case NrcRule::TableOneMid: return NrcClass::ClassC;
        case NrcRule::TableOneFloorBeyond:
        case NrcRule::ColumnCBeyond:
        case NrcRule::TableOneHigh: break;
    }
    return NrcClass::Gtcc;
}

}  // namespace

Result<NrcWasteClass> nrc_classification(const Material& material, bool metal) {
    return reporting_allocation_failure([&]() -> Result<NrcWasteClass> {
        // Four indices are taken, one against the Table 1 set and one against each of the three
        // Table 2 column sets; the first lookup that fails ends the call with its error, before
        // any class is chosen.
        auto long_lived = index_against(material, NRC_LONG, metal);
        if (!long_lived) return fail(std::move(long_lived.error()));
        double columns[3];
        for (std::size_t k = 0; k < 3; ++k) {
            auto index = index_against(material, NRC_SHORT[k], metal);
            if (!index) return fail(std::move(index.error()));
            columns[k] = *index;
        }
        return nrc_classification(*long_lived, columns[0], columns[1], columns[2]);
    });
}

// Keeps only the class and drops the sums and the reason text.
Result<NrcClass> nrc_waste_class(const Material& material, bool metal) {
    auto c = nrc_classification(material, metal);
    if (!c) return fail(std::move(c.error()));
    return c->waste_class;
}

// Makes the same decision as nrc_classification below, but builds no reason text, so it allocates
// nothing and is noexcept.
NrcClass nrc_class(double l, double a, double b, double c) noexcept { return class_of(nrc_rule(l, a, b, c)); }

NrcWasteClass nrc_classification(double l, double a, double b, double c) {
    const NrcRule rule = nrc_rule(l, a, b, c);
    // decided_by and reason start empty; NoneOfEither fills only the reason and leaves decided_by
    // empty.
    NrcWasteClass out{class_of(rule), l, a, b, c, {}, {}};
    // One formatter, so every reason prints its sums through fmt::g with the same argument of 4.
    const auto g = [](double x) { return fmt::g(x, 4); };
    switch (rule) {
        case NrcRule::TableOneFloorWithin:
            out.decided_by = NRC_LONG;
            out.reason = "the Table 1 sum of fractions " + g(l) + " is 0.1 or more, so no lower class than C, " +
                         "and it and the Table 2 column 3 sum " + g(c) + " are below 1";
            break;
        case NrcRule::TableOneFloorBeyond:
            // Credits whichever sum reached 1: for l = 0.3 and c = 2 the Table 1 sum is below 1,
            // so column 3 is named.
            out.decided_by = l >= 1.0 ? NRC_LONG : NRC_SHORT[2];
            out.reason = "the Table 1 sum of fractions " + g(l) + " is 0.1 or more, and it or the Table 2 column 3 " +
                         "sum " + g(c) + " is 1 or more";
            break;
        case NrcRule::ColumnA:
            out.decided_by = NRC_SHORT[0];
            out.reason = "the Table 1 sum of fractions " + g(l) + " is below 0.1 and the Table 2 column 1 sum " +
                         g(a) + " below 1";
            break;
        case NrcRule::ColumnB:
            out.decided_by = NRC_SHORT[1];
            out.reason = "the Table 2 column 1 sum of fractions " + g(a) + " is 1 or more and the column 2 sum " +
                         g(b) + " below 1";
            break;
        case NrcRule::ColumnC:
            out.decided_by = NRC_SHORT[2];
            out.reason = "the Table 2 column 2 sum of fractions " + g(b) + " is 1 or more and the column 3 sum " +
                         g(c) + " below 1";
            break;
        case NrcRule::ColumnCBeyond:
            out.decided_by = NRC_SHORT[2];
            out.reason = "the Table 2 column 3 sum of fractions " + g(c) + " is 1 or more";
            break;
        case NrcRule::NoneOfEither:
            out.reason = "none of the nuclides of Tables 1 and 2 is present";
            break;
        case NrcRule::TableOneLow:
            out.decided_by = NRC_LONG;
            out.reason = "only Table 1 nuclides are present, and their sum of fractions " + g(l) + " is below 0.1";
            break;
        case NrcRule::TableOneMid:
            out.decided_by = NRC_LONG;
            out.reason = "only Table 1 nuclides are present, and their sum of fractions " + g(l) + " is below 1";
            break;
        case NrcRule::TableOneHigh:
            out.decided_by = NRC_LONG;
            out.reason = "only Table 1 nuclides are present, and their sum of fractions " + g(l) + " is 1 or more";
            break;
    }
    return out;
}

// Together with beta_gamma_activity this splits the same per-nuclide activities, so the two
// results add up to the material's activity.
Result<double> alpha_activity(const Material& material, ActivityUnit unit) {
    return reporting_allocation_failure([&]() -> Result<double> {
        return split(material, unit, alpha_share);
    });
}

Result<double> beta_gamma_activity(const Material& material, ActivityUnit unit) {
    return reporting_allocation_failure([&]() -> Result<double> {
        return split(material, unit, beta_gamma_share);
    });
}

Result<UkWasteCategory> uk_waste_category(const Material& material) {
    return reporting_allocation_failure([&]() -> Result<UkWasteCategory> {
        // Whatever total_error reports about the specific activities ends the call before any
        // category is chosen.
        auto s = material.specific_activities();
        if (!s) return fail(std::move(s.error()));
        if (auto error = Material::total_error(s->values, ActivityUnit::BqPerG)) return fail(std::move(*error));
        const DecayData& data = *material.decay_data();
        UkWasteCategory out;
        for (std::size_t i = 0; i < s->size(); ++i) {
            // The same alpha and beta-gamma split as split() above, done inline because the
            // category also needs the per-nuclide values.
            const double f = data.alpha_fraction(s->ids[i]);
            out.alpha += s->values[i] * f;
            out.beta_gamma += s->values[i] * (1.0 - f);
        }
        const auto value_of = [&](std::string_view name) {
            // A nuclide the material does not contain counts as 0.
            const double* v = s->find(*nuclide::normalise_id(name));
            return v ? *v : 0.0;
        };
        out.tritium_and_c14 = value_of("H3") + value_of("C14");
        for (const double value : s->values) out.total += value;
        // The part of the total that the high volume VLLW limit is applied to, with H3 and C14
        // taken out.
        const double rest = out.total - out.tritium_and_c14;

        // Every comparison strict: a value equal to its limit stays within it.
        if (out.alpha > UK_LLW_ALPHA_BQ_PER_G) {
            // The first limit crossed decides, so material above both the alpha and the beta-gamma
            // LLW limits is reported with the alpha reason.
            out.category = UkCategory::ILW;
            out.reason = "alpha activity " + fmt::g(out.alpha, 3) + " Bq/g exceeds the LLW limit of " +
                         fmt::g(UK_LLW_ALPHA_BQ_PER_G, 6) + " Bq/g (4 GBq/te)";
        } else if (out.beta_gamma > UK_LLW_BETA_GAMMA_BQ_PER_G) {
            out.category = UkCategory::ILW;
            out.reason = "beta and gamma activity " + fmt::g(out.beta_gamma, 3) + " Bq/g exceeds the LLW limit of " +
                         fmt::g(UK_LLW_BETA_GAMMA_BQ_PER_G, 6) + " Bq/g (12 GBq/te)";
        } else if (rest > UK_HIGH_VOLUME_VLLW_BQ_PER_G) {
            // Reached only once both LLW limits hold, which is why the reason can state that it is
            // within both.
            out.category = UkCategory::LLW;
            out.reason = "total activity " + fmt::g(rest, 3) +
                         " Bq/g excluding tritium and carbon-14 exceeds the high volume VLLW limit of " +
                         fmt::g(UK_HIGH_VOLUME_VLLW_BQ_PER_G, 6) + " Bq/g (4 MBq/te), and it is within both LLW limits";
        } else if (out.tritium_and_c14 > UK_HIGH_VOLUME_VLLW_TRITIUM_AND_C14_BQ_PER_G) {
            // Tritium and carbon-14 have their own allowance, checked only after the rest of the
            // activity is within the VLLW limit.
            out.category = UkCategory::LLW;
            out.reason = "tritium and carbon-14 activity " + fmt::g(out.tritium_and_c14, 3) +
                         " Bq/g exceeds their shared high volume VLLW allowance of " +
                         fmt::g(UK_HIGH_VOLUME_VLLW_TRITIUM_AND_C14_BQ_PER_G, 6) + " Bq/g (40 MBq/te)";
        } else {
            // VLLW only when none of the four comparisons above holds.
            out.category = UkCategory::VLLW;
            out.reason = "total activity " + fmt::g(rest, 3) +
                         " Bq/g excluding tritium and carbon-14 is within the high volume VLLW limit of " +
                         fmt::g(UK_HIGH_VOLUME_VLLW_BQ_PER_G, 6) + " Bq/g (4 MBq/te)";
        }
        return out;
    });
}

}  // namespace velmora
