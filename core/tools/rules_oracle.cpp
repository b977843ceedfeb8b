// rules_oracle: runs the core's text rules over texts read from standard
// input, for the front end's differential test (ui/src/rules/differential.test.ts).
//
// Input: one JSON value per line, either
//  - a string: output is one JSON array with the results of every text rule,
//    in the order of run_all below; or
//  - ["rent_accrual", monthly, start, months, returned or null, rule]: output
//    is the one result.
// A fallible rule gives "v:" and its value, or "e:" and its error message.
// Any other line ends the program with exit code 2 and a message on standard
// error.
#include <iostream>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "money/money.h"
#include "text/phone_form.h"
#include "text/search_text.h"
#include "rental/date_text.h"
#include "deals/rent_terms.h"

namespace {

using namespace hesto;

std::string outcome(const Result<Money>& r) {
  return r.ok() ? "v:" + format_int128(*r) : "e:" + r.error().message;
}

std::string outcome(const Result<std::string>& r) {
  return r.ok() ? "v:" + *r : "e:" + r.error().message;
}

std::string outcome(const Status& s) { return s.ok() ? "v:" : "e:" + s.error().message; }

nlohmann::json phone_form_or_null(const std::string& text) {
  const auto form = phone_local_form(text);
  return form ? nlohmann::json(*form) : nlohmann::json(nullptr);
}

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
      phone_form_or_null(text),
  });
}

std::optional<nlohmann::json> run_call(const nlohmann::json& call) {
  if (call.size() == 6 && call[0] == "rent_accrual" && call[1].is_string() &&
      call[2].is_string() && call[3].is_number_integer() &&
      (call[4].is_string() || call[4].is_null()) && call[5].is_number_integer()) {
    const std::string returned = call[4].is_null() ? "" : call[4].get<std::string>();
    const auto rule = call[5].get<int>() == 2 ? FeeRule::kFromStartDay : FeeRule::kCalendarMonths;
    return outcome(rent_accrual(call[1].get<std::string>(), call[2].get<std::string>(),
                                call[3].get<int>(),
                                call[4].is_null() ? std::nullopt
                                                  : std::optional<std::string_view>(returned),
                                rule));
  }
  return std::nullopt;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    nlohmann::json input = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    std::optional<nlohmann::json> result;
    if (input.is_string()) {
      result = run_all(input.get<std::string>());
    } else if (input.is_array()) {
      result = run_call(input);
    }
    if (!result) {
      std::cerr << "rules_oracle: not a text or a known call: " << line << "\n";
      return 2;
    }
    out = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.push_back('\n');
    std::cout << out;
  }
  std::cout.flush();
  return 0;
}
