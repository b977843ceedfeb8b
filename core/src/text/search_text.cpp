/*
 * Folds typed text into forms that can be compared byte by byte, for general search, plot numbers
 * and telephone numbers. Each function decodes a code point, maps or drops it, and appends the
 * result to a new string, so no state is shared between calls. A telephone number takes two steps:
 * cleaning removes punctuation and folds digits, and only then can the search form recognise a
 * prefix at the front. A prepared query carries both a folded text and, where it fits, a phone
 * form, and matching tries them in that order.
 */
#include "text/search_text.h"

#include "text/case_mapping.h"
#include "text/code_points.h"

namespace hesto {

using text::append_utf8;
using text::fold_arabic_digit;
using text::next_code_point;

namespace {

constexpr bool in_arabic_block(char32_t c) { return c >= 0x0600 && c <= 0x06FF; }

// Alef with madda, hamza above or hamza below.
constexpr bool is_seated_alef(char32_t c) { return c == 0x0622 || c == 0x0623 || c == 0x0625; }

// Tatweel and the harakat and other combining marks of the Arabic block.
constexpr bool is_dropped_mark(char32_t c) { return c == 0x0640 || (c >= 0x064B && c <= 0x065F); }

// U+FEFF is listed because the Unicode whitespace class lacks it; without this entry
// clean_phone_text would keep it.
constexpr bool is_phone_punctuation(char32_t c) {
  switch (c) {
    case U'(': case U')': case U'-': case U'.': case U'/': case U'[': case U']':
    case 0x061C: case 0x200B: case 0x200E: case 0x200F: case 0x2013: case 0xFEFF:
      return true;
    default:
      return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  }
}

template <class IsSpace>
std::string clean_phone(std::string_view text, IsSpace is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Folding comes before the tests, so the output holds ASCII digits, which the later prefix
    // checks rely on.
    const char32_t c = fold_arabic_digit(next_code_point(text, pos));
    if (is_space(c) || is_phone_punctuation(c)) continue;
    append_utf8(out, c);
  }
  return out;
}

bool starts_with_nine_ascii_digits(std::string_view s) {
  if (s.size() < 9) return false;
  for (std::size_t i = 0; i < 9; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Replaces the prefix with a single 0: "9647701234567" and "96407701234567" both become
// "07701234567". A number without a recognised prefix loses only its "+".
std::string phone_form(std::string_view cleaned, bool digits_after_964) {
  std::string_view rest = cleaned;
  if (rest.starts_with('+')) rest.remove_prefix(1);
  std::string_view local;
  if (rest.starts_with("00964")) {
    // Unlike the bare 964 below, this prefix has no minimum length after it, so "00964770" already
    // becomes "0770".
    local = rest.substr(5);
  } else if (rest.starts_with("964") && rest.size() - 3 >= 9 &&
             (!digits_after_964 || starts_with_nine_ascii_digits(rest.substr(3)))) {
    local = rest.substr(3);
  } else {
    return std::string(rest);
  }
  // Drops a trunk zero typed after the prefix, which would otherwise be doubled by the "0" added
  // next.
  if (local.starts_with('0')) local.remove_prefix(1);
  std::string out = "0";
  out += local;
  return out;
}

}  // namespace

std::string trim_page_whitespace(std::string_view text) {
  return std::string(text::trim_page_whitespace_view(text));
}

std::string fold_search_text(std::string_view text, bool map_endings) {
  const std::string_view trimmed = text::trim_unicode_whitespace_view(text);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t pos = 0; pos < trimmed.size();) {
    char32_t c = next_code_point(trimmed, pos);
    if (is_seated_alef(c)) {
      c = 0x0627;
    } else if (map_endings && c == 0x0629) {
      c = 0x0647;
    } else if (map_endings && c == 0x0649) {
      c = 0x064A;
    } else if (is_dropped_mark(c)) {
      continue;
    } else {
      c = fold_arabic_digit(c);
    }
    // Characters of the Arabic block pass through as they are and ASCII is lowered by adding 32,
    // so only the rest needs the full mapping, which may append more than one code point.
    if (in_arabic_block(c) || c < 0x80) {
      if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
      append_utf8(out, c);
    } else {
      text::append_full_lower(out, c);
    }
  }
  return out;
}

std::string normalize_search_text(std::string_view text) {
  const std::string_view trimmed = text::trim_page_whitespace_view(text);
  std::string mapped;
  mapped.reserve(trimmed.size());
  for (std::size_t pos = 0; pos < trimmed.size();) {
    char32_t c = next_code_point(trimmed, pos);
    if (is_seated_alef(c)) c = 0x0627;
    if (is_dropped_mark(c)) continue;
    append_utf8(mapped, fold_arabic_digit(c));
  }
  // Lower-casing needs the finished string, since a capital sigma maps differently at the end of a
  // word; hence two passes instead of one.
  std::string lowered = text::full_lower(mapped);
  // Ta marbuta and alef maqsura have no case, so mapping them after the
  // lower-casing gives the same text as mapping them before.
  std::string out;
  out.reserve(lowered.size());
  for (std::size_t pos = 0; pos < lowered.size();) {
    char32_t c = next_code_point(lowered, pos);
    if (c == 0x0629) c = 0x0647;
    if (c == 0x0649) c = 0x064A;
    append_utf8(out, c);
  }
  return out;
}

// Works in three stages: drop separators, fold letters, then strip leading zeros from each run of
// digits. Stripping comes last so that it sees runs already joined and in ASCII: "0 07" is one run
// and gives "7".
std::string normalize_plot_number(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  bool decimal_seen = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = fold_arabic_digit(next_code_point(text, pos));
    if (c == U',' || c == 0x061C || c == 0x066C || (c >= 0x200B && c <= 0x200F) ||
        text::is_page_whitespace(c))
      continue;
    // Only the first U+066B becomes a point; a later one is kept as it stands, so "1٫2٫3" gives
    // "1.2٫3".
    if (c == 0x066B && !decimal_seen) {
      decimal_seen = true;
      c = U'.';
    }
    append_utf8(kept, c);
  }
  const std::string folded =
      fold_search_text(text::trim_unicode_whitespace_view(kept), /*map_endings=*/false);

  std::string out;
  out.reserve(folded.size());
  bool in_digits = false;       // the previous output character was an ASCII digit
  bool pending_zero = false;    // a run so far made only of zeros, not yet written
  for (std::size_t pos = 0; pos < folded.size();) {
    char32_t c = next_code_point(folded, pos);
    if (c == U'\\' || c == 0xFF0F) c = U'/';
    if (text::is_ascii_digit(c)) {
      // A zero that opens a run is held back, not written. In "007" both zeros are skipped and the
      // 7 clears pending_zero; in "100" the 1 is written first, so the zeros after it are kept.
      if (!in_digits) {
        in_digits = true;
        pending_zero = false;
        if (c == U'0') {
          pending_zero = true;
          continue;
        }
      } else if (pending_zero) {
        if (c == U'0') continue;
        pending_zero = false;
      }
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The run held nothing but zeros, so one is written to keep its value: "000/5" gives "0/5".
    // The same check after the loop serves a run that ends the text.
    if (pending_zero) out.push_back('0');
    in_digits = pending_zero = false;
    append_utf8(out, c);
  }
  if (pending_zero) out.push_back('0');
  return out;
}

std::string clean_phone_text(std::string_view text) {
  return clean_phone(text, [](char32_t c) { return text::is_unicode_whitespace(c); });
}

std::string clean_phone_text_clients(std::string_view text) {
  return clean_phone(text, [](char32_t c) { return text::is_page_whitespace(c); });
}

std::string phone_search_form(std::string_view cleaned) {
  return phone_form(cleaned, /*digits_after_964=*/false);
}

std::string phone_search_form_clients(std::string_view cleaned) {
  return phone_form(cleaned, /*digits_after_964=*/true);
}

// "770 555" yields the text "770 555" and the phone form "770555", because the phone test looks at
// the cleaned query while the text keeps its inner space.
PreparedQuery prepare_search_query(std::string_view query) {
  PreparedQuery prepared;
  const std::string cleaned = clean_phone_text_clients(text::trim_page_whitespace_view(query));
  std::string_view digits = cleaned;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Starts as the length test and is then narrowed by every character, so one letter is enough to
  // leave phone empty.
  bool phone_like = digits.size() >= 4;
  for (char ch : digits) phone_like = phone_like && ch >= '0' && ch <= '9';
  if (phone_like) prepared.phone = phone_search_form_clients(cleaned);
  prepared.text = normalize_search_text(query);
  return prepared;
}

bool search_query_matches(const PreparedQuery& query, std::string_view text, std::string_view phone_form) {
  if (text.find(query.text) != std::string_view::npos) return true;
  // An empty string is found in every string, so without this check a query with no phone form
  // would match every entry.
  if (query.phone.empty()) return false;
  return phone_form.find(query.phone) != std::string_view::npos;
}

}  // namespace hesto
