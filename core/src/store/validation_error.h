// VALIDATION_ERROR for a JSON text or value that does not read as its record.
#pragma once

#include "json/json_error.h"
#include "base/core_error.h"

namespace hesto {

// VALIDATION_ERROR "بيانات الطلب غير صالحة ({})." with the lower-case word of
// the failure's category (io, syntax, data or eof). Serves request payloads
// and JSON texts read back from the store alike. Writes no log line.
CoreError validation_error(const JsonError& failure);

}  // namespace hesto
