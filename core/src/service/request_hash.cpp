#include "service/request_hash.h"

#include <array>

#include <openssl/evp.h>

#include "service/compact_json.h"

namespace hesto {

namespace {

// The canonical text of an object payload without its `operationId` member,
// built member by member so the payload is never copied.
Result<std::string> payload_text_without_operation_id(const nlohmann::json& payload) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : payload.items()) {
    if (key == "operationId") continue;
    if (!first) text += ',';
    first = false;
    HESTO_TRY_ASSIGN(std::string key_text, compact_json_text(nlohmann::json(key)));
    HESTO_TRY_ASSIGN(std::string value_text, compact_json_text(value));
    text += key_text;
    text += ':';
    text += value_text;
  }
  text += '}';
  return text;
}

}  // namespace

Result<std::string> operation_request_hash(std::string_view operation, const nlohmann::json& payload) {
  std::string text(operation);
  text += '\n';
  if (payload.is_object() && payload.contains("operationId")) {
    HESTO_TRY_ASSIGN(std::string payload_text, payload_text_without_operation_id(payload));
    text += payload_text;
  } else {
    HESTO_TRY_ASSIGN(std::string payload_text, compact_json_text(payload));
    text += payload_text;
  }

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    return core_error("INTERNAL", "تعذر إكمال العملية. أعد المحاولة، وإذا تكرر ذلك فراجع الدعم.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest_size * 2);
  for (unsigned int i = 0; i < digest_size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace hesto
