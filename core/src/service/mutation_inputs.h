// Reading the inputs of the mutating operations.
//
// Each reader takes the request payload as the page sent it and reads that
// operation's inputs in their fixed order, stopping at the first failure:
// VALIDATION_ERROR "بيانات الطلب غير صالحة: {}" with the Arabic label of the
// key that failed (and one WARN line naming it, see store/request_field.h).
// Readers check only JSON types: a text is any JSON string, taken unchanged
// (no trimming); an integer is a JSON integer that fits signed 64 bits; an
// optional input absent or null is "not given". Unknown keys, `operationId`
// among them, are ignored; a payload that is not an object reads like an
// empty one. Ids are handed to the bodies unchecked.
//
// The readers run before any session check: a payload that cannot be read is
// refused even while the session is locked, and no body, access check or
// grant is touched. They read nothing from the store and never log anything
// but the field failure line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "store/office_record.h"
#include "base/result.h"

namespace hesto {

// office_save: the record `office`, read in one step.
struct OfficeSaveInput {
  Office office;
};
Result<OfficeSaveInput> read_office_save_input(const JsonValue& payload);

}  // namespace hesto
