// Names of file-system failure kinds as log lines and move reports write them
// ("NotFound", "PermissionDenied", "StorageFull", ...).
#pragma once

#include <string_view>
#include <system_error>

namespace hesto {

// The kind name of a system error code; "Other" for a code with no closer kind.
std::string_view io_error_kind_name(std::error_code error);

}  // namespace hesto
