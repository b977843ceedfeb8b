// The one canonical text of a JSON value, used wherever a JSON value is
// stored or digested by the command service: the `result` column and the
// request digest of the `operations` log, and the `detail` column of `audit`.
//
// Form: no whitespace; the members of every object in ascending byte order of
// their keys, at every depth; in strings only the quote, the backslash and the
// characters below U+0020 are escaped (\b \t \n \f \r, else \u00xx with
// lower-case hex), everything else, the slash included, is written as UTF-8;
// integers as plain decimal digits; any other number as the shortest text that
// reads back to the same double, always with a fraction or an exponent.
//
// nlohmann::json already writes exactly this form (its objects are ordered
// maps keyed by std::string, so byte order; its number writer is the shortest
// round-trip one and appends ".0"), so this is a thin, non-throwing wrapper.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace hesto {

// Deepest nesting of arrays and objects that the command service accepts in
// a payload. Deeper values are refused before any writer or reader recurses
// into them; a page never sends anything near this deep.
inline constexpr std::size_t kMaxPayloadDepth = 128;

// Whether `value` nests arrays and objects at most `max_depth` levels deep
// (a scalar has depth 0, [] and {} depth 1). Works on both JSON value types
// of the system; walks iteratively, so it is safe on any depth.
template <class Json>
bool json_depth_within(const Json& value, std::size_t max_depth) {
  std::vector<std::pair<const Json*, std::size_t>> pending;
  pending.emplace_back(&value, 0);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > max_depth) return false;
    for (const auto& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

// VALIDATION_ERROR "بيانات الطلب غير صالحة (syntax).": the answer for a value
// that cannot be written (too deep, or a string that is not UTF-8).
CoreError unwritable_json_error();

// The canonical text of `value`. A string that is not valid UTF-8 cannot be
// written and answers VALIDATION_ERROR "بيانات الطلب غير صالحة (syntax)."; so
// does a value deeper than kMaxPayloadDepth. Never throws.
Result<std::string> compact_json_text(const nlohmann::json& value);

}  // namespace hesto
