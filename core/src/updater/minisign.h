// Minisign signatures of update packages.
//
// A minisign public-key file is two lines: "untrusted comment: ..." and the
// base64 of 42 bytes ("Ed", the 8-byte key id, the 32-byte Ed25519 key). A
// signature file is four lines: "untrusted comment: ...", the base64 of 74
// bytes (the algorithm "ED" or "Ed", the key id, the 64-byte signature),
// "trusted comment: <text>", and the base64 of the 64-byte global signature.
//
// "ED" signs the BLAKE2b-512 digest of the package, so a large package is
// hashed piece by piece as it arrives; the legacy "Ed" signs the package
// itself and is still accepted, since minisign's own verifier accepts it, at
// the cost of holding the package in memory until finish(). The global
// signature signs the 64 signature bytes followed by the trusted comment, so
// the comment cannot be changed without the key. A signature counts only when
// its key id is the public key's, the package signature holds and the global
// signature holds.
//
// The format is parsed here rather than by a library because Debian carries
// no minisign library for C or C++; the cryptography (Ed25519, BLAKE2b-512,
// base64) is OpenSSL's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "updater/update_error.h"

namespace hesto {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED" (BLAKE2b-512 of the package) or legacy "Ed"
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard base64 with padding (surrounding white space is allowed).
// Fails on any other character, a wrong length or wrong padding.
UpdateResult<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// The key id as minisign prints it: 16 upper-case hex digits, the
// little-endian number read from the 8 bytes.
std::string minisign_key_id_text(const MinisignKeyId& key_id);

// Parse the text of a public-key file / a signature file (not their base64
// wrapping). Lines may end in "\n" or "\r\n".
UpdateResult<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
UpdateResult<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks one package against one signature, fed piece by piece. The object
// is used by one thread at a time.
class MinisignVerifier {
 public:
  // Checks what does not depend on the package: the key id and the global
  // signature over the trusted comment.
  static UpdateResult<MinisignVerifier> begin(const MinisignPublicKey& key,
                                              const MinisignSignature& signature);

  MinisignVerifier(MinisignVerifier&&) noexcept;
  MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
  ~MinisignVerifier();

  // The next piece of the package.
  void update(std::string_view bytes);
  // Success when the package fed so far is the one signed. Call once.
  UpdateStatus finish();

 private:
  struct State;
  explicit MinisignVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The whole check over a package held in memory.
UpdateStatus verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view package);

}  // namespace hesto
