/*
 * Runs SHA-256 over chunks through an OpenSSL context owned by the hidden State. The constructor
 * starts the context, update feeds it in call order, and hex finishes a duplicate. Copying a
 * digest duplicates the context, so both objects then continue independently from the same point.
 */
#include "media/upload_digest.h"

#include <openssl/evp.h>

#include <new>

namespace hesto {

struct UploadDigest::State {
  EVP_MD_CTX* context = nullptr;
  State() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  State(const State& other) : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_MD_CTX_copy_ex(context, other.context) != 1) throw std::bad_alloc();
  }
  ~State() { EVP_MD_CTX_free(context); }
};

UploadDigest::UploadDigest() : state_(std::make_unique<State>()) {}
UploadDigest::~UploadDigest() = default;
UploadDigest::UploadDigest(const UploadDigest& other) : state_(std::make_unique<State>(*other.state_)) {}
UploadDigest& UploadDigest::operator=(const UploadDigest& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}
// A moved-from digest holds a null state_, so assign to it or destroy it, but don't feed, read or
// copy it.
UploadDigest::UploadDigest(UploadDigest&&) noexcept = default;
UploadDigest& UploadDigest::operator=(UploadDigest&&) noexcept = default;

void UploadDigest::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string UploadDigest::hex() const {
  // Finalising ends a context, so the live one stays untouched for later update calls.
  State copy(*state_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy.context, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xA7 becomes "a7".
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0F]);
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  UploadDigest digest;
  digest.update(bytes);
  return digest.hex();
}

}  // namespace hesto
