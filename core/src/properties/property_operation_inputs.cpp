/*
 * Turns the JSON payloads of archiving, restoring and removing a property into typed inputs, field
 * by field; the first field that does not read ends the call with its error.
 */
#include "properties/property_operation_inputs.h"

#include "store/request_field.h"

namespace hesto {

Result<PropertyArchiveInput> read_property_archive_input(const JsonValue& payload) {
  PropertyArchiveInput in;
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(in.reason, payload_string_field(payload, "reason"));
  return in;
}

Result<PropertyRestoreInput> read_property_restore_input(const JsonValue& payload) {
  PropertyRestoreInput in;
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  return in;
}

Result<PropertyRemoveArchivedInput> read_property_remove_archived_input(const JsonValue& payload) {
  PropertyRemoveArchivedInput in;
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  // Read as a 64-bit integer, and not compared with the stored version here.
  HESTO_TRY_ASSIGN(in.expected_version, payload_field<std::int64_t>(payload, "expectedVersion"));
  return in;
}

}  // namespace hesto
