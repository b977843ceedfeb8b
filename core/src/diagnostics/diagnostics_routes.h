// The diagnostics room's operations: `diagnostics_summary` and
// `diagnostics_export`, both long operations with no session check.
#pragma once

#include <span>

#include "service/dispatcher.h"

namespace hesto {

std::span<const Route> diagnostics_routes();

}  // namespace hesto
