#pragma once

#include <optional>
#include <string_view>

namespace velmora::embedded {

// The text of a data document compiled into the library, by its path under
// core/data ("half_life.json", "limits/us.json"), or nothing for an unknown name.
std::optional<std::string_view> document(std::string_view name) noexcept;

}  // namespace velmora::embedded
