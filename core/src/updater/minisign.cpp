/*
 * Parses minisign key and signature files and checks packages against them. File text is split
 * into lines, decoded from base64, checked for its exact length and copied into fixed-size arrays.
 * A verifier then starts with begin(), which settles the key id and the trusted comment before a
 * package byte is seen, takes the package through update() and gives the verdict in finish(). Its
 * State carries the key, the signature and either a running digest or the package itself between
 * those calls; verify_minisign() makes the same calls for a package in memory.
 */
#include "updater/minisign.h"

#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace hesto {

namespace {

// Both prefixes include the space after the colon, so a line without it is refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// With these deleters unique_ptr frees OpenSSL's objects on each early return.
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The file's lines without their "\n" or "\r\n"; a last empty line (after
// the final line feed) is not counted.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The trusted comment is part of a signed message, so a '\r' left on its line would make the
    // global signature fail.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without a line feed ends here; end + 1 would wrap to 0 and repeat it forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// `signature` must point at 64 readable bytes. A key OpenSSL refuses, a failed allocation and a
// mismatch all come back as false.
bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, const std::uint8_t* signature,
                    std::string_view message) {
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL also takes the message for it
  // in one call, not in pieces.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compared with 1 because OpenSSL reports errors with values other than 0 as well, which a plain
  // truth test could take for success.
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Reads N bytes without looking at from.size(), so callers check the decoded length first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

// EVP_DecodeBlock gives three bytes for each four characters and counts padding as zero bytes, so
// the padding is counted here and cut off afterwards. "YWI=" has one '=', decodes to 3 bytes and
// is cut to the 2 bytes "ab".
UpdateResult<std::string> decode_base64(std::string_view text) {
  text = trim(text);
  if (text.size() % 4 != 0) return update_error("invalid base64: length is not a multiple of 4");
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // At most two '=' were counted as padding, so in "Y===" the first one is checked here and
  // refused, as is the inner one in "Y=Q=".
  for (std::size_t i = 0; i + padding < text.size(); ++i) {
    char c = text[i];
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/';
    if (!alphabet) return update_error("invalid base64: unexpected character");
  }
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return update_error("invalid base64");
  out.resize(out.size() - padding);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. Five bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize
  // drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string minisign_key_id_text(const MinisignKeyId& key_id) {
  std::string text;
  // Goes from the last byte to the first: the bytes 01 00 00 00 00 00 00 00 print as
  // 0000000000000001.
  for (std::size_t i = key_id.size(); i-- > 0;) text += fmt::format("{:02X}", key_id[i]);
  return text;
}

UpdateResult<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  std::vector<std::string_view> lines = split_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return update_error("invalid public key: expected an untrusted comment and a key line");
  }
  UpdateResult<std::string> bytes = decode_base64(lines[1]);
  // 2 + 8 + 32 bytes; the fixed offsets below rely on this length.
  if (!bytes.ok() || bytes.value().size() != 42) return update_error("invalid public key: bad key line");
  const std::string& raw = bytes.value();
  if (raw.compare(0, 2, "Ed") != 0) return update_error("invalid public key: unknown algorithm");
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(raw).substr(10, 32));
  return key;
}

UpdateResult<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  std::vector<std::string_view> lines = split_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return update_error("invalid signature: expected four lines with the untrusted and trusted comments");
  }
  UpdateResult<std::string> bytes = decode_base64(lines[1]);
  if (!bytes.ok() || bytes.value().size() != 74) return update_error("invalid signature: bad signature line");
  UpdateResult<std::string> global = decode_base64(lines[3]);
  if (!global.ok() || global.value().size() != 64) {
    return update_error("invalid signature: bad global signature line");
  }
  // A view into `bytes`, which has to live until the copies below are done.
  std::string_view raw = bytes.value();
  MinisignSignature signature;
  if (raw.substr(0, 2) == "ED") {
    signature.prehashed = true;
  } else if (raw.substr(0, 2) == "Ed") {
    signature.prehashed = false;
  } else {
    return update_error("invalid signature: unknown algorithm");
  }
  copy_bytes(signature.key_id, raw.substr(2, 8));
  copy_bytes(signature.signature, raw.substr(10, 64));
  // Kept exactly as written, inner and trailing blanks included, because the global signature
  // covers these bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(signature.global_signature, global.value());
  return signature;
}

// `prehashed` decides which of `digest` and `whole` is in use; the other stays empty.
struct MinisignVerifier::State {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 64> signature{};
  bool prehashed = true;
  MdCtx digest;           // prehashed: BLAKE2b-512 of the package so far
  std::string whole;      // legacy: the package so far
  // update() returns nothing, so a hashing failure is remembered here for finish() to report.
  bool digest_failed = false;
};

MinisignVerifier::MinisignVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because unique_ptr needs the complete State to destroy it. A moved-from verifier
// has no State and must not be fed or finished.
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

UpdateResult<MinisignVerifier> MinisignVerifier::begin(const MinisignPublicKey& key,
                                                       const MinisignSignature& signature) {
  if (signature.key_id != key.key_id) {
    return update_error(fmt::format("the signature's key id {} is not the public key's {}",
                                    minisign_key_id_text(signature.key_id), minisign_key_id_text(key.key_id)));
  }
  // The 64 signature bytes come first, then the comment: with "timestamp:1" the message is 64 + 11
  // = 75 bytes.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature.data(), global_message)) {
    return update_error("the trusted comment's signature does not match");
  }
  auto state = std::make_unique<State>();
  state->key = key.key;
  state->signature = signature.signature;
  state->prehashed = signature.prehashed;
  if (state->prehashed) {
    state->digest.reset(EVP_MD_CTX_new());
    if (!state->digest || EVP_DigestInit_ex(state->digest.get(), EVP_blake2b512(), nullptr) != 1) {
      return update_error("BLAKE2b-512 is not available");
    }
  }
  return MinisignVerifier(std::move(state));
}

// Pieces may be cut anywhere but must come in package order.
void MinisignVerifier::update(std::string_view bytes) {
  if (!state_->prehashed) {
    state_->whole.append(bytes);
  } else if (EVP_DigestUpdate(state_->digest.get(), bytes.data(), bytes.size()) != 1) {
    state_->digest_failed = true;
  }
}

UpdateStatus MinisignVerifier::finish() {
  std::string_view message = state_->whole;
  unsigned char digest[EVP_MAX_MD_SIZE];
  if (state_->prehashed) {
    unsigned int length = 0;
    // EVP_DigestFinal_ex closes the digest, so it can take no more pieces and give no second
    // result.
    if (state_->digest_failed || EVP_DigestFinal_ex(state_->digest.get(), digest, &length) != 1 || length != 64) {
      return update_error("the package could not be hashed");
    }
    message = std::string_view(reinterpret_cast<const char*>(digest), length);
  }
  if (!ed25519_verify(state_->key, state_->signature.data(), message)) {
    return update_error("the package's signature does not match");
  }
  return {};
}

UpdateStatus verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view package) {
  UpdateResult<MinisignVerifier> verifier = MinisignVerifier::begin(key, signature);
  if (!verifier.ok()) return std::move(verifier).error();
  verifier->update(package);
  return verifier->finish();
}

}  // namespace hesto
