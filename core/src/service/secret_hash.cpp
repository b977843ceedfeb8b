/*
 * Turns a secret into PHC text and checks a secret against such text. hash_secret draws a salt and
 * lets the Argon2 library write the encoded form. verify_phc_text first runs the text through
 * is_phc_text, then picks the algorithm from its id, and only then calls the library. The small
 * predicates at the top define the grammar, and nothing is kept between calls.
 */
#include "service/secret_hash.h"

#include <argon2.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace hesto {
namespace {

// These values size the output buffer and drive the hashing, so both calls must use the same ones.
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

constexpr std::string_view kInternalMessage =
    "تعذر إكمال العملية. أعد المحاولة، وإذا تكرر ذلك فراجع الدعم.";

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// PHC salts may use the "B64-like" alphabet of the format, which adds '.' and '-'.
bool is_salt_char(char c) { return is_base64_char(c) || c == '.' || c == '-'; }

// True for an empty string, so callers that need at least one character test for that themselves.
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_symbol(std::string_view s) { return !s.empty() && s.size() <= 32 && all_of(s, is_id_char); }

// Limits the length, not the value: ten digits are enough for 4294967295, but 9999999999 passes as
// well.
bool is_decimal(std::string_view s) {
  return !s.empty() && s.size() <= 10 && all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// name=value(,name=value)*
bool is_param_list(std::string_view s) {
  // "m=64,t=1" is taken as "m=64", then "t=1", where no comma is left and the list ends. A
  // trailing comma leaves an empty pair without '=', which is refused.
  while (true) {
    std::size_t comma = s.find(',');
    std::string_view pair = s.substr(0, comma);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || !is_symbol(pair.substr(0, eq))) return false;
    std::string_view value = pair.substr(eq + 1);
    if (value.empty() || !all_of(value, is_salt_char)) return false;
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

std::optional<argon2_type> argon2_type_of(std::string_view id) {
  if (id == "argon2d") return Argon2_d;
  if (id == "argon2i") return Argon2_i;
  if (id == "argon2id") return Argon2_id;
  return std::nullopt;
}

}  // namespace

Result<std::string> hash_secret(std::string_view secret) {
  std::array<unsigned char, kSaltBytes> salt{};
  // RAND_bytes reports success only as 1. Hashing must not go on with the zero-filled salt.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return core_error("INTERNAL", kInternalMessage);
  }
  // The length includes the terminating NUL: 97 characters plus one for the present values.
  std::string encoded(
      argon2_encodedlen(kPasses, kMemoryKib, kLanes, kSaltBytes, kHashBytes, Argon2_id), '\0');
  int rc = argon2id_hash_encoded(kPasses, kMemoryKib, kLanes, secret.data(), secret.size(),
                                 salt.data(), salt.size(), kHashBytes, encoded.data(),
                                 encoded.size());
  if (rc != ARGON2_OK) return core_error("INTERNAL", kInternalMessage);
  // Drops the terminator and anything after it, so the result compares and stores as plain text.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool is_phc_text(std::string_view text) {
  if (!text.starts_with('$')) return false;
  text.remove_prefix(1);
  // The grammar uses at most five fields. A sixth is still collected and then fails the final
  // count; a seventh is refused before it could be written past the array.
  std::array<std::string_view, 6> fields{};
  std::size_t n = 0;
  while (true) {
    if (n == fields.size()) return false;
    std::size_t dollar = text.find('$');
    fields[n++] = text.substr(0, dollar);
    if (dollar == std::string_view::npos) break;
    text.remove_prefix(dollar + 1);
  }
  std::size_t i = 0;
  if (!is_symbol(fields[i++])) return false;
  if (i < n && fields[i].starts_with("v=")) {
    if (!is_decimal(fields[i].substr(2))) return false;
    ++i;
  }
  // '=' marks the parameter field, since a salt cannot contain it.
  if (i < n && fields[i].find('=') != std::string_view::npos) {
    if (!is_param_list(fields[i])) return false;
    ++i;
  }
  if (i < n) {  // salt
    if (fields[i].empty() || !all_of(fields[i], is_salt_char)) return false;
    ++i;
  }
  if (i < n) {  // hash: unpadded base64
    std::string_view hash = fields[i];
    // Unpadded base64 never has length 4k+1, because one leftover character carries only 6 bits.
    if (hash.empty() || hash.size() % 4 == 1 || !all_of(hash, is_base64_char)) return false;
    ++i;
  }
  // Optional fields are consumed in order, so a field that fits none of the steps is left over and
  // refuses the text.
  return i == n;
}

bool verify_phc_text(std::string_view phc_text, std::string_view secret) {
  if (!is_phc_text(phc_text)) return false;
  // For "$argon2id" alone no second '$' is found; the count is then huge and substr stops at the
  // end of the text.
  std::string_view id = phc_text.substr(1, phc_text.find('$', 1) - 1);
  std::optional<argon2_type> type = argon2_type_of(id);
  if (!type) return false;
  std::string text(phc_text);  // the library wants a terminated string
  // A wrong secret and a text that the library cannot decode both give a code other than
  // ARGON2_OK, so both answer false.
  return argon2_verify(text.c_str(), secret.data(), secret.size(), *type) == ARGON2_OK;
}

}  // namespace hesto
