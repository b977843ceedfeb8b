/*
 * Turns the page's JSON text into a PrintPage in two layers. read_page gives up at the first key
 * that is absent, mistyped or out of range, and print_page_from_page then puts the default A4 page
 * in place of the whole answer, so a half-read page never gets out. Keys that are not looked up,
 * such as a width, are ignored.
 */
#include "print_page.h"

#include <array>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

namespace hesto {

namespace {

std::optional<double> number_within(const nlohmann::json& value, double low, double high) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number) || number < low || number > high) return std::nullopt;
  return number;
}

std::optional<PrintPage> read_page(std::string_view text) {
  // With exceptions off, text that does not parse gives a discarded value, which is no object and
  // fails the next check.
  const nlohmann::json page = nlohmann::json::parse(text, nullptr, false);
  if (!page.is_object()) return std::nullopt;
  const auto paper = page.find("paper");
  if (paper == page.end() || !paper->is_string()) return std::nullopt;
  PrintPage read;
  const std::string& name = paper->get_ref<const std::string&>();
  if (name == "a5") {
    read.paper = PrintPaper::A5;
    read.width_mm = 148;
    read.height_mm = 210;
  } else if (name == "a4") {
    read.paper = PrintPaper::A4;
  } else if (name == "80mm") {
    read.paper = PrintPaper::Roll80;
    read.width_mm = 80;
    const auto height = page.find("heightMm");
    if (height == page.end()) return std::nullopt;
    const std::optional<double> length = number_within(*height, 40, 3000);
    if (!length) return std::nullopt;
    read.height_mm = *length;
  } else {
    return std::nullopt;
  }
  const auto margins = page.find("marginsMm");
  if (margins == page.end() || !margins->is_array() || margins->size() != 4) return std::nullopt;
  std::array<double, 4> sides{};
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const std::optional<double> side = number_within((*margins)[i], 0, 30);
    if (!side) return std::nullopt;
    sides[i] = *side;
  }
  read.top_mm = sides[0];
  read.right_mm = sides[1];
  read.bottom_mm = sides[2];
  read.left_mm = sides[3];
  // A roll 50 mm long with 20 mm at top and bottom keeps 10 and is refused. The widths pass, since
  // even 80 - 30 - 30 leaves 20.
  if (read.width_mm - read.left_mm - read.right_mm < 20 || read.height_mm - read.top_mm - read.bottom_mm < 20) {
    return std::nullopt;
  }
  return read;
}

}  // namespace

PrintPage print_page_from_page(std::string_view text) {
  return read_page(text).value_or(PrintPage{});
}

}  // namespace hesto
