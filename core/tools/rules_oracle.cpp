// rules_oracle: runs the core's text rules over texts read from standard
// input, for the front end's differential test (ui/src/rules/differential.test.ts).
//
// Input: one JSON string per line. Output: one JSON array per input line with
// the results in the order of kColumns below; a fallible rule gives "v:" and
// its value, or "e:" and its error message. A line that is not a JSON string
// ends the program with exit code 2 and a message on standard error.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "money/money.h"
#include "properties/search_text.h"
#include "rental/date_text.h"
#include "rental/rent_terms.h"

namespace {

using namespace hesto;

std::string outcome(const Result<Money>& r) {
  return r.ok() ? "v:" + format_int128(*r) : "e:" + r.error().message;
}

std::string outcome(const Result<std::string>& r) {
  return r.ok() ? "v:" + *r : "e:" + r.error().message;
}

std::string outcome(const Status& s) { return s.ok() ? "v:" : "e:" + s.error().message; }

nlohmann::json run_all(const std::string& text) {
  const CalendarDate today{std::chrono::year{2024}, std::chrono::February, std::chrono::day{29}};
  const PreparedQuery query = prepare_search_query(text);
  return nlohmann::json::array({
      normalize_number_text(text),
      outcome(parse_fixed_point(text, 3)),
      outcome(parse_fixed_point(text, 6)),
      outcome(parse_money_text(text)),
      fold_search_text(text, true),
      fold_search_text(text, false),
      normalize_search_text(text),
      normalize_plot_number(text),
      clean_phone_text(text),
      clean_phone_text_clients(text),
      phone_search_form(text),
      phone_search_form_clients(text),
      query.text,
      query.phone,
      trim_page_whitespace(text),
      outcome(check_year_range(text)),
      is_canonical_date(text),
      outcome(receipt_date_check(text, today)),
  });
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    nlohmann::json input = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!input.is_string()) {
      std::cerr << "rules_oracle: each line must be one JSON string\n";
      return 2;
    }
    out = run_all(input.get<std::string>()).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace);
    out.push_back('\n');
    std::cout << out;
  }
  std::cout.flush();
  return 0;
}
