// The office profile: the office's name, phone, address and the footer of its
// printed sheets, kept as one `Office` record in the meta row `office.profile`.
// The first save needs only an open session; once the stored profile is
// initialized every save needs the single-use `office` grant.
#pragma once

#include <string_view>

#include "store/result.h"

namespace hesto {

// Field limits in Unicode scalar values, checked in the order name, phone,
// address, footer; the first field over its limit answers VALIDATION_ERROR
// "أحد حقول بيانات المكتب أطول من المسموح." (the message names no field).
// The phone limit applies to the phone as received, before normalising it.
Status check_office_field_limits(std::string_view name, std::string_view phone,
                                 std::string_view address, std::string_view footer);

}  // namespace hesto
