// Fresh ids of stored records: random version-4 UUIDs.
#pragma once

#include <string>

namespace hesto {

// A random (version 4, variant 1) UUID in lower-case hyphenated text, 36
// characters, drawn from the system's cryptographic random source. Never
// fails: should that source ever refuse, the bytes come from
// std::random_device instead.
std::string new_record_id();

}  // namespace hesto
