/*
 * Reads the office record under the payload's `office` key and passes a read failure straight
 * back.
 */
#include "service/mutation_inputs.h"

#include "store/request_field.h"

namespace hesto {

Result<OfficeSaveInput> read_office_save_input(const JsonValue& payload) {
  OfficeSaveInput in;
  HESTO_TRY_ASSIGN(in.office, payload_field<Office>(payload, "office"));
  return in;
}

}  // namespace hesto
