// Folding of search text and the telephone forms used for matching.
//
// Every search of the office compares folded text, so that variant forms of
// Arabic letters, diacritics, Arabic-Indic digits, letter case and the many
// ways of writing a telephone number do not decide what is found. Two
// families exist and differ in small, deliberate ways:
//
//  - the property family (`fold_search_text`, `normalize_plot_number`,
//    `clean_phone_text`, `phone_search_form`): the property search cache and
//    the duplicate-plot key;
//  - the clients/finance family (`normalize_search_text`,
//    `clean_phone_text_clients`, `phone_search_form_clients`,
//    `prepare_search_query`): the finance rows and the clients page.
//
// The front end holds twins of these functions (ui/src/rules/searchText.ts);
// both are driven by testdata/rules/search_text.json and must give the same
// bytes for the same text. All functions take UTF-8 text and return new text;
// none fails. A stray invalid byte is read as U+FFFD.
//
// Each is one pass over its input with one output buffer: they run once per
// cached entry and once per query, and callers cache the results.
#pragma once

#include <string>
#include <string_view>

namespace hesto {

// `text` without page whitespace (U+0009..U+000D, U+0020, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF) at either
// end.
std::string trim_page_whitespace(std::string_view text);

// The property search folding: trims Unicode White_Space (which holds U+0085
// and not U+FEFF), unifies alef with madda or hamza to bare alef, drops
// tatweel and the combining marks U+064B..U+065F, folds Arabic digits to
// ASCII, keeps every other character of U+0600..U+06FF, and replaces every
// character outside that block by its full Unicode lower-case mapping taken
// one character at a time (no context). With `map_endings`, ta marbuta
// becomes ha and alef maqsura becomes ya.
std::string fold_search_text(std::string_view text, bool map_endings);

// The clients/finance folding: trims page whitespace, then the same letter,
// mark and digit folding as `fold_search_text` with `map_endings`, except
// that the lower-casing is that of a whole text (a final capital sigma
// becomes U+03C2).
std::string normalize_search_text(std::string_view text);

// The normalised form of a section or plot number as typed: separators and
// whitespace dropped anywhere, the first U+066B read as ".", folded without
// ending mapping, "\" and U+FF0F read as "/", and leading zeros removed from
// every run of ASCII digits ("٠٠٥" -> "5", "A-007" -> "a-7"). It is the
// plot part of the duplicate-plot key.
std::string normalize_plot_number(std::string_view text);

// A telephone number as typed reduced to its characters of substance:
// Arabic digits folded, Unicode whitespace, ( ) - . / [ ], U+061C, U+200B,
// U+200E, U+200F, U+2013, U+202A..U+202E, U+2066..U+2069 and U+FEFF dropped.
// "+" and letters stay.
std::string clean_phone_text(std::string_view text);

// As `clean_phone_text`, but the whitespace dropped is the page whitespace
// set (so U+0085 stays).
std::string clean_phone_text_clients(std::string_view text);

// The form in which cleaned telephone numbers are compared: one leading "+"
// removed, and an Iraqi international prefix ("00964", or "964" followed by
// at least 9 more bytes) replaced by the local trunk "0".
std::string phone_search_form(std::string_view cleaned);

// As `phone_search_form`, but the "964" prefix counts only when the 9
// characters after it are ASCII digits.
std::string phone_search_form_clients(std::string_view cleaned);

// The prepared form of one clients or finance search.
struct PreparedQuery {
  // The query folded by `normalize_search_text`.
  std::string text;
  // The query's telephone form, or empty when the query does not look like a
  // telephone number (at least 4 ASCII digits and nothing else after one
  // optional leading "+"). Empty means absent.
  std::string phone;

  bool operator==(const PreparedQuery&) const = default;
};

PreparedQuery prepare_search_query(std::string_view query);

// The search test of the clients and finance pages: true when `text` (an
// entry's folded text) contains the query's folded text (an empty one is in
// every text); otherwise true when the query has a phone form that
// `phone_form` contains.
bool search_query_matches(const PreparedQuery& query, std::string_view text, std::string_view phone_form);

}  // namespace hesto
