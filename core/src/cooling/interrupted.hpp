#pragma once

// The error of decay work ended early through its stop flag: the caller that
// set the flag discards it.

#include "velmora/error.hpp"

namespace velmora::detail {

inline Error interrupted() { return Error::internal("the decay was interrupted"); }

}  // namespace velmora::detail
