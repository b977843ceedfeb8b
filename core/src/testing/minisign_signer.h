// A minisign signer for tests and benchmarks: a fresh Ed25519 key with a
// random key id, its public-key file, and signature files in both the
// prehashed ("ED") and the legacy ("Ed") form.
#pragma once

#include <string>
#include <string_view>

#include "updater/minisign.h"

namespace hesto::testing {

class MinisignTestKey {
 public:
  MinisignTestKey();  // a new random key and key id
  ~MinisignTestKey();
  MinisignTestKey(const MinisignTestKey&) = delete;
  MinisignTestKey& operator=(const MinisignTestKey&) = delete;

  const MinisignKeyId& key_id() const { return key_id_; }
  // The public-key file's text, and its base64 as the updater setting.
  std::string public_key_file() const;
  std::string public_key_base64() const;

  // The signature file's text of `data`.
  std::string sign(std::string_view data, std::string_view trusted_comment = "timestamp:1765700000\tfile:hesto.zip",
                   bool prehashed = true) const;
  // The same with the key id written in the signature replaced by `key_id`
  // (the signatures themselves made with this key).
  std::string sign_with_key_id(std::string_view data, const MinisignKeyId& key_id) const;

 private:
  std::string raw_sign(std::string_view message) const;
  std::string sign_impl(std::string_view data, std::string_view trusted_comment, bool prehashed,
                        const MinisignKeyId& key_id) const;

  void* key_ = nullptr;  // EVP_PKEY*
  MinisignKeyId key_id_{};
};

}  // namespace hesto::testing
