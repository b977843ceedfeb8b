/*
 * Checks print_page_from_page from both sides: texts it accepts must come out with the paper's
 * size and the four margins in their places, and texts it refuses must come out as the full
 * default page. Both tests walk a table of raw JSON texts and print the text with a failed
 * expectation, so a new case is one more row.
 */
#include "print_page.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

// The roll rows have a bottom margin unlike the other three (4, 4, 8, 4), so a mix-up of bottom
// with another side would show. The row with 2999.5 keeps its fraction and lies just under the
// longest roll of 3000.
TEST(PrintPage, ThePapersThePageAsksFor) {
  struct Case {
    const char* text;
    PrintPaper paper;
    double width, height, top, right, bottom, left;
  } cases[] = {
      {R"({"paper":"a5","widthMm":148,"heightMm":210,"marginsMm":[10,10,10,10]})", PrintPaper::A5, 148, 210, 10, 10, 10, 10},
      {R"({"paper":"a4","widthMm":210,"heightMm":297,"marginsMm":[14,14,14,14]})", PrintPaper::A4, 210, 297, 14, 14, 14, 14},
      {R"({"paper":"80mm","widthMm":80,"heightMm":131,"marginsMm":[4,4,8,4]})", PrintPaper::Roll80, 80, 131, 4, 4, 8, 4},
      // The papers' own sizes, whatever width and height the text gives them.
      {R"({"paper":"a5","widthMm":1,"heightMm":1,"marginsMm":[0,0,0,0]})", PrintPaper::A5, 148, 210, 0, 0, 0, 0},
      {R"({"paper":"80mm","widthMm":300,"heightMm":2999.5,"marginsMm":[4,4,8,4]})", PrintPaper::Roll80, 80, 2999.5, 4, 4, 8, 4},
  };
  for (const Case& c : cases) {
    const PrintPage page = print_page_from_page(c.text);
    EXPECT_EQ(page.paper, c.paper) << c.text;
    EXPECT_DOUBLE_EQ(page.width_mm, c.width) << c.text;
    EXPECT_DOUBLE_EQ(page.height_mm, c.height) << c.text;
    EXPECT_DOUBLE_EQ(page.top_mm, c.top) << c.text;
    EXPECT_DOUBLE_EQ(page.right_mm, c.right) << c.text;
    EXPECT_DOUBLE_EQ(page.bottom_mm, c.bottom) << c.text;
    EXPECT_DOUBLE_EQ(page.left_mm, c.left) << c.text;
  }
}

// All seven fields are compared, because a refusal can come late: the a5 row whose last margin is
// 31 has already set 148 by 210 when that margin is read, and none of it may reach the answer.
TEST(PrintPage, AnythingElseIsTheA4Sheet) {
  const char* texts[] = {
      "",
      "not json",
      "[]",
      R"({"marginsMm":[10,10,10,10]})",
      R"({"paper":"A5","marginsMm":[10,10,10,10]})",
      R"({"paper":"letter","marginsMm":[10,10,10,10]})",
      R"({"paper":5,"marginsMm":[10,10,10,10]})",
      R"({"paper":"a5"})",
      R"({"paper":"a5","marginsMm":[10,10,10]})",
      R"({"paper":"a5","marginsMm":[10,10,10,"10"]})",
      R"({"paper":"a5","marginsMm":[10,10,10,-1]})",
      R"({"paper":"a5","marginsMm":[10,10,10,31]})",
      R"({"paper":"80mm","marginsMm":[4,4,8,4]})",
      R"({"paper":"80mm","heightMm":39,"marginsMm":[4,4,8,4]})",
      R"({"paper":"80mm","heightMm":3001,"marginsMm":[4,4,8,4]})",
      R"({"paper":"80mm","heightMm":"131","marginsMm":[4,4,8,4]})",
      // Margins that leave less than 20 mm to print on.
      R"({"paper":"80mm","heightMm":131,"marginsMm":[4,30,8,30.5]})",
      R"({"paper":"80mm","heightMm":50,"marginsMm":[20,4,20,4]})",
  };
  for (const char* text : texts) {
    const PrintPage page = print_page_from_page(text);
    EXPECT_EQ(page.paper, PrintPaper::A4) << text;
    EXPECT_DOUBLE_EQ(page.width_mm, 210) << text;
    EXPECT_DOUBLE_EQ(page.height_mm, 297) << text;
    EXPECT_DOUBLE_EQ(page.top_mm, 14) << text;
    EXPECT_DOUBLE_EQ(page.right_mm, 14) << text;
    EXPECT_DOUBLE_EQ(page.bottom_mm, 14) << text;
    EXPECT_DOUBLE_EQ(page.left_mm, 14) << text;
  }
}

}  // namespace
}  // namespace hesto
