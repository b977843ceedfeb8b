/*
 * Pins the writer's output byte for byte, from single numbers and strings up to whole documents.
 * Tables pair an input with its exact text, while the streaming and the reply writer each get one
 * document mixing their cases. Numbers also go back through the reader, which shows that no bits
 * are lost.
 */
#include "json/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "json/json_reader.h"

namespace hesto {
namespace {

// Whole values stay plain digits up to 8999999999999999 and take an exponent from 9e15 on.
// Infinities and NaN become null because JSON has no number for them.
TEST(JsonNumberText, FollowsTheNumberRule) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {-3.0, "-3"},
      {-0.0, "0"},
      {0.0, "0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {8999999999999999.0, "8999999999999999"},
      {-8999999999999999.0, "-8999999999999999"},
      {9e15, "9e15"},
      {-9e15, "-9e15"},
      {1e16, "1e16"},
      {12345678901234567890.0, "1.2345678901234567e19"},
      {1.5e300, "1.5e300"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_number_text(c.value), c.text) << c.value;
  }
}

// The smallest and largest positive finite doubles are among the values, and the comparison is
// exact, without tolerance.
TEST(JsonNumberText, ReadsBackToTheSameDouble) {
  const double values[] = {0.1, 1.0 / 3.0, 9e15, 123456.789, 5e-324, 1.7976931348623157e308, 2.5};
  for (double v : values) {
    auto parsed = parse_json(json_number_text(v));
    ASSERT_TRUE(parsed.ok()) << v;
    EXPECT_EQ(read_double(parsed.value()).value(), v);
  }
}

// Each stray byte gives its own U+FFFD, so the cut-off sequence E2 80 gives two. The input
// starting with NUL needs its explicit length 3.
TEST(AppendJsonString, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f/", "\"\x7f/\""},
      {"دار · 250 م²", "\"دار · 250 م²\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// An empty optional leaves no trace under "gone" but writes null under "n"; raw text still gets
// its comma from the writer.
TEST(JsonTextWriter, WritesCompactMembersInGivenOrder) {
  std::string out;
  JsonTextWriter w(out);
  w.begin_object();
  w.member_string("z", "1");
  w.member_integer("a", -5);
  w.member_string_or_null("n", std::nullopt);
  w.member_optional_string("gone", std::nullopt);
  w.member_number_or_null("x", 2.0);
  w.member_string_list("l", {});
  w.key("o");
  w.begin_object();
  w.end_object();
  w.key("arr");
  w.begin_array();
  w.integer(1);
  w.begin_object();
  w.member_boolean("b", true);
  w.end_object();
  w.raw("{\"r\":1}");
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, "{\"z\":\"1\",\"a\":-5,\"n\":null,\"x\":2,\"l\":[],\"o\":{},"
                 "\"arr\":[1,{\"b\":true},{\"r\":1}]}");
}

// The order is by byte: U (0x55) precedes c (0x63), and the lead byte of é (0xC3) puts it last.
TEST(WriteReplyText, SortsKeysAtEveryDepth) {
  ReplyValue v = ReplyValue::object();
  v["version"] = 1;
  v["createdAt"] = "t";
  v["nested"] = {{"zeta", 9e15}, {"alpha", ReplyValue::array({ReplyValue{{"b", 1}, {"a", 2.5}}})}};
  v["Upper"] = nullptr;
  v["é"] = "x";
  EXPECT_EQ(write_reply_text(v),
            "{\"Upper\":null,\"createdAt\":\"t\",\"nested\":{\"alpha\":[{\"a\":2.5,\"b\":1}],"
            "\"zeta\":9e15},\"version\":1,\"é\":\"x\"}");
}

}  // namespace
}  // namespace hesto
