/*
 * Converts between activity-unit names and ActivityUnit. A name's position in ACTIVITY_UNIT_NAMES
 * is the enumerator's value, so the table order must match the enumeration.
 */
#include "velmora/units.hpp"

#include <string>

namespace velmora {

Result<ActivityUnit> parse_activity_unit(std::string_view text) {
    return reporting_allocation_failure([&]() -> Result<ActivityUnit> {
        for (std::size_t i = 0; i < ACTIVITY_UNIT_NAMES.size(); ++i) {
            if (ACTIVITY_UNIT_NAMES[i] == text) return static_cast<ActivityUnit>(i);
        }
        // An unknown name fails as invalid, and the message lists every accepted name separated by
        // commas.
        std::string message = "unknown activity units '";
        message += text;
        message += "', expected one of ";
        for (std::size_t i = 0; i < ACTIVITY_UNIT_NAMES.size(); ++i) {
            if (i != 0) message += ", ";
            message += ACTIVITY_UNIT_NAMES[i];
        }
        return fail(Error::invalid(std::move(message)));
    });
}

std::string_view to_string(ActivityUnit unit) noexcept {
    const auto index = static_cast<std::size_t>(unit);
    // A value outside the table gives an empty view rather than reading past its end.
    return index < ACTIVITY_UNIT_NAMES.size() ? ACTIVITY_UNIT_NAMES[index] : std::string_view{};
}

}  // namespace velmora
