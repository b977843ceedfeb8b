// SHA-256 computed piece by piece as an upload's chunks arrive, so that
// finishing an upload never reads the whole file again.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace hesto {

class UploadDigest {
 public:
  UploadDigest();
  ~UploadDigest();
  UploadDigest(const UploadDigest& other);             // copies the state so far
  UploadDigest& operator=(const UploadDigest& other);
  UploadDigest(UploadDigest&&) noexcept;
  UploadDigest& operator=(UploadDigest&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything fed so far as 64 lower-case hexadecimal digits.
  // The object can be fed on afterwards (the digest is taken of a copy).
  std::string hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace hesto
