// The body of property_save, shared with the developer demo data so that
// seeded listings pass the same rules and writers as saved ones.
#pragma once

#include <optional>
#include <string>

#include "json/json_writer.h"
#include "properties/property_input.h"
#include "service/dispatcher.h"
#include "base/result.h"

namespace hesto {

struct Backend;

struct PropertySaveOptions {
  // The id of a new property; a fresh random id when none.
  std::optional<std::string> new_id;
  // The time stamp of the call; the Backend clock's now when none.
  std::optional<std::string> stamp;
  // Whether the property.create / property.update audit row is written.
  bool audit = true;
};

// Steps 4 onwards of property_save (after the request was read and the
// session checked): value rules, duplicate plot, version and grants, the
// write, the media lists and the audit row. `id` none creates a property.
// Answers {id, version}. Writes nothing on failure only through the caller's
// rollback: the caller owns the transaction.
// Requires: the backend mutex is held and a transaction is open.
Result<ReplyValue> save_property(Backend& backend, const std::optional<std::string>& id, PropertyInput input,
                                 AfterCommit& removals, const PropertySaveOptions& options = {});

}  // namespace hesto
