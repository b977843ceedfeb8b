// Reading the inputs of the property operations that archive, restore and
// remove a property (property_save reads its record in property_save.h).
//
// Read by the rules of every mutating operation's input (service/mutation_inputs.h):
// JSON types only, first failure is the answer under the key's Arabic label.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "json/json_reader.h"

namespace hesto {

// property_archive: `id`, `reason` (the body refuses a blank reason).
struct PropertyArchiveInput {
  std::string id;
  std::string reason;
};
Result<PropertyArchiveInput> read_property_archive_input(const JsonValue& payload);

// property_restore: `id`.
struct PropertyRestoreInput {
  std::string id;
};
Result<PropertyRestoreInput> read_property_restore_input(const JsonValue& payload);

// property_remove_archived: `id`, `expectedVersion` (required).
struct PropertyRemoveArchivedInput {
  std::string id;
  std::int64_t expected_version = 0;
};
Result<PropertyRemoveArchivedInput> read_property_remove_archived_input(const JsonValue& payload);

}  // namespace hesto
