// The digest that ties an `operationId` to the request it was first sent with.
#pragma once

#include <string>
#include <string_view>

#include "json/json_reader.h"

#include "base/result.h"

namespace hesto {

// SHA-256, as 64 lower-case hex digits, of the UTF-8 text: the operation name,
// one line feed, and the canonical text (compact_json.h) of the payload with
// its member `operationId` left out when the payload is an object (any other
// payload is written unchanged). So the same request with its members in
// another order, or under another operation id, has the same digest.
// Fails like compact_json_text for a payload that cannot be written.
Result<std::string> operation_request_hash(std::string_view operation, const JsonValue& payload);

}  // namespace hesto
