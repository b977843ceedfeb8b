/*
 * Builds one text from an operation name and its payload and returns the text's SHA-256 digest in
 * hex.
 */
#include "service/request_hash.h"

#include <array>

#include <openssl/evp.h>

#include "service/compact_json.h"

namespace hesto {

Result<std::string> operation_request_hash(std::string_view operation, const JsonValue& payload) {
  std::string text(operation);
  // The separator keeps name and payload apart: without it, `a1` with payload 2 and `a` with
  // payload 12 would both hash `a12`.
  text += '\n';
  // The canonical form orders members by key, so the payload is first
  // copied into the key-ordered value type.
  if (!json_depth_within(payload, kMaxPayloadDepth)) return unwritable_json_error();
  nlohmann::json ordered = payload;
  // Only the top-level member goes; a nested `operationId` still affects the digest.
  if (ordered.is_object()) ordered.erase("operationId");
  HESTO_TRY_ASSIGN(std::string payload_text, compact_json_text(ordered));
  text += payload_text;

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    return core_error("INTERNAL", "تعذر إكمال العملية. أعد المحاولة، وإذا تكرر ذلك فراجع الدعم.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest_size * 2);
  for (unsigned int i = 0; i < digest_size; ++i) {
    // The high half of each byte comes first, so 0xaf becomes "af".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace hesto
