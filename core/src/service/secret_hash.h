// Argon2 hashing of the office code and the quick PIN, kept as PHC text.
//
// New texts are always Argon2id, version 19, 19456 KiB, 2 passes, 1 lane,
// a 16-byte salt from the system's secure random source and a 32-byte hash:
//   $argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>   (unpadded standard base64)
// Verification takes the algorithm, version, parameters and salt from the
// stored text, so texts written with other parameters keep verifying.
//
// Secrets are never logged or kept beyond the call.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hesto {

// The PHC text of `secret` (its UTF-8 bytes) with a fresh random salt.
// Fails with INTERNAL when the random source or the hashing library fails.
Result<std::string> hash_secret(std::string_view secret);

// True when `text` has the form of PHC text: "$" id, then optionally
// "$v=" digits, a "$"-segment of name=value pairs, the salt and the hash
// (unpadded base64). Says nothing about whether the algorithm is known.
bool is_phc_text(std::string_view text);

// True when `secret` matches `phc_text`. The algorithm may be argon2d, argon2i
// or argon2id; a text that is not valid PHC text, names another algorithm or
// cannot be read by the hashing library matches nothing.
bool verify_phc_text(std::string_view phc_text, std::string_view secret);

}  // namespace hesto
