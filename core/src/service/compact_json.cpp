/*
 * Turns a JSON value into its canonical text, answering one shared error when the value cannot be
 * written.
 */
#include "service/compact_json.h"

#include "store/validation_error.h"

namespace hesto {

CoreError unwritable_json_error() {
  return validation_error(JsonError{JsonErrorCategory::Syntax, "value cannot be written as JSON"});
}

Result<std::string> compact_json_text(const nlohmann::json& value) {
  // `dump` recurses per nested level, so depth must be bounded before it runs.
  if (!json_depth_within(value, kMaxPayloadDepth)) return unwritable_json_error();
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    // Only an invalid UTF-8 string makes the writer throw.
    return unwritable_json_error();
  }
}

}  // namespace hesto
