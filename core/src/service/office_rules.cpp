#include "service/office_rules.h"

#include <limits>

#include "service/decimal_text.h"

namespace hesto {
namespace {

constexpr std::int64_t kHighestRulesVersion = 10000;

}  // namespace

Result<std::uint64_t> rules_version_param(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::uint64_t{1};
  auto member = payload.find("version");
  if (member == payload.end() || member->is_null()) return std::uint64_t{1};
  if (member->is_number_unsigned()) {
    std::uint64_t v = member->get<std::uint64_t>();
    if (v >= 1 && v <= static_cast<std::uint64_t>(kHighestRulesVersion)) return v;
  } else if (member->is_number_integer()) {
    std::int64_t v = member->get<std::int64_t>();
    if (v >= 1 && v <= kHighestRulesVersion) return static_cast<std::uint64_t>(v);
  }
  return core_error("VALIDATION_ERROR", "رقم نسخة القواعد غير صالح.");
}

std::optional<std::uint64_t> accepted_rules_version_from_meta(
    const std::optional<std::string>& version_text, const std::optional<std::string>& accepted_at) {
  if (version_text) {
    if (auto v = read_unsigned_decimal(*version_text, std::numeric_limits<std::uint64_t>::max())) {
      return v;
    }
  }
  if (accepted_at) return std::uint64_t{1};
  return std::nullopt;
}

}  // namespace hesto
