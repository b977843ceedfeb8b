// The paper and margins of the print in hand, as the page states them while
// a print runs (the body's data-print-page, JSON: {"paper": "a5" | "a4" |
// "80mm", "heightMm": the roll's length, "marginsMm": [top, right, bottom,
// left]}). The window hands them to GTK's print dialog, which would otherwise
// print on its own default paper and margins whatever the page asks for.
#pragma once

#include <string_view>

namespace hesto {

enum class PrintPaper { A5, A4, Roll80 };

struct PrintPage {
  PrintPaper paper = PrintPaper::A4;
  double width_mm = 210;
  double height_mm = 297;
  double top_mm = 14;
  double right_mm = 14;
  double bottom_mm = 14;
  double left_mm = 14;
};

// Reads the page's text. The sizes of A5 and A4 are the papers' own; the
// roll is 80 mm wide and between 40 and 3000 mm long; each margin lies
// between 0 and 30 mm and leaves at least 20 mm of the paper to print on.
// Anything else (no text, another paper, a value out of bounds) gives A4
// with margins of 14 mm, the property sheet's page.
PrintPage print_page_from_page(std::string_view text);

}  // namespace hesto
