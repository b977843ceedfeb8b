/*
 * Builds minisign public-key and signature texts from an Ed25519 key that OpenSSL generates in the
 * constructor. Both public signing methods share one routine that signs twice: first the data or
 * its BLAKE2b-512 digest, then that signature joined with the trusted comment. The raw key, key id
 * and signatures stay binary until each line is base64-encoded.
 */
#include "testing/minisign_signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace hesto::testing {

namespace {

EVP_PKEY* as_key(void* key) { return static_cast<EVP_PKEY*>(key); }

// Returns the 64 raw digest bytes, not hex, because they are signed as they stand.
std::string blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

MinisignTestKey::MinisignTestKey() {
  key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key_ == nullptr) throw std::runtime_error("Ed25519 key generation failed");
  RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
}

MinisignTestKey::~MinisignTestKey() { EVP_PKEY_free(as_key(key_)); }

std::string MinisignTestKey::public_key_file() const {
  std::array<unsigned char, 32> raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(as_key(key_), raw.data(), &length);
  // The tag stays "Ed" here even when signatures are prehashed; only the signature line switches
  // to "ED".
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  bytes.append(reinterpret_cast<const char*>(raw.data()), raw.size());
  return "untrusted comment: minisign public key " + minisign_key_id_text(key_id_) + "\n" + encode_base64(bytes) +
         "\n";
}

// Encodes the whole two-line text, so the key line ends up base64-encoded twice.
std::string MinisignTestKey::public_key_base64() const { return encode_base64(public_key_file()); }

std::string MinisignTestKey::raw_sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // The digest argument is null because Ed25519 hashes internally, and it needs the one-shot
  // EVP_DigestSign call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, as_key(key_));
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return signature;
}

std::string MinisignTestKey::sign_impl(std::string_view data, std::string_view trusted_comment, bool prehashed,
                                       const MinisignKeyId& key_id) const {
  std::string signature = raw_sign(prehashed ? blake2b512(data) : std::string(data));
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  line += signature;
  // Covers the 64 signature bytes and the comment, but neither the tag nor the key id.
  std::string global = raw_sign(signature + std::string(trusted_comment));
  return "untrusted comment: signature from minisign secret key\n" + encode_base64(line) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + encode_base64(global) + "\n";
}

std::string MinisignTestKey::sign(std::string_view data, std::string_view trusted_comment, bool prehashed) const {
  return sign_impl(data, trusted_comment, prehashed, key_id_);
}

// Since neither signature covers the key id, both still verify with this key whatever id is
// written.
std::string MinisignTestKey::sign_with_key_id(std::string_view data, const MinisignKeyId& key_id) const {
  return sign_impl(data, "timestamp:1765700000\tfile:hesto.zip", true, key_id);
}

}  // namespace hesto::testing
