#include "service/compact_json.h"

#include <utility>
#include <vector>

namespace hesto {

namespace {

// The same text as validation_error gives a syntax failure of a JSON reader.
CoreError unwritable_json() {
  return core_error("VALIDATION_ERROR", "بيانات الطلب غير صالحة (syntax).");
}

}  // namespace

bool json_depth_within(const nlohmann::json& value, std::size_t max_depth) {
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending;
  pending.emplace_back(&value, 0);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > max_depth) return false;
    for (const auto& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

Result<std::string> compact_json_text(const nlohmann::json& value) {
  if (!json_depth_within(value, kMaxPayloadDepth)) return unwritable_json();
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    // Only an invalid UTF-8 string makes the writer throw.
    return unwritable_json();
  }
}

}  // namespace hesto
