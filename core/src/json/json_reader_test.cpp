/*
 * Google Test cases that fix how JSON text is parsed and how parsed values become typed data. Each
 * test feeds literal text to parse_json, and the later ones pass the value on to a typed reader
 * such as read_int64 or read_word, or to the record readers. Success and failure both come back in
 * a result object, so a test checks ok() before it looks at the value or the error. Failures are
 * compared by category and often by exact description, which makes the wording part of what is
 * tested. The Pair helpers at the end show how one per-member callback serves both record readers.
 */
#include "json/json_reader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json_writer.h"

namespace hesto {
namespace {

using Cat = JsonErrorCategory;

struct FailureCase {
  const char* name;
  // A std::string rather than a C string, because some texts hold NUL bytes in the middle and
  // their length has to survive.
  std::string text;
  Cat category;
};

// The whole literal, NUL bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  // N counts the NUL that ends every literal, so N - 1 drops that one and keeps those written
  // inside: bytes("\0") has N = 2 and gives a one-byte string. Building from the pointer alone
  // would stop at the first NUL.
  return std::string(literal, N - 1);
}

// Eof means the text stopped before a value was complete, as in `[1,2`, while `[1,]` is Syntax
// because a wrong byte is present. A repeated key is Data, since the text itself is well formed.
// The NUL cases make sure that a NUL counts as a wrong byte and not as the end of the input: an
// empty text is Eof, but a single NUL is Syntax.
TEST(ParseJson, RefusesBadTextsWithTheirCategory) {
  const FailureCase cases[] = {
      {"empty", "", Cat::Eof},
      {"only space", "  \n", Cat::Eof},
      {"cut object", "{\"a\":", Cat::Eof},
      {"cut string", "{\"a\":\"abc", Cat::Eof},
      {"cut literal", "[tru", Cat::Eof},
      {"cut array", "[1,2", Cat::Eof},
      {"trailing text", "{} x", Cat::Syntax},
      {"second value", "{}{}", Cat::Syntax},
      {"trailing comma", "[1,]", Cat::Syntax},
      {"single quotes", "{'a':1}", Cat::Syntax},
      {"comment", "{} // no", Cat::Syntax},
      {"leading zero", "01", Cat::Syntax},
      {"nan", "NaN", Cat::Syntax},
      {"number overflow", "1e400", Cat::Syntax},
      {"byte order mark", "\xEF\xBB\xBF{}", Cat::Syntax},
      {"invalid utf8 in string", "\"\xFF\"", Cat::Syntax},
      {"invalid utf8 in key", "{\"\xC3\x28\":1}", Cat::Syntax},
      {"overlong utf8", "\"\xC0\xAF\"", Cat::Syntax},
      {"utf8 surrogate", "\"\xED\xA0\x80\"", Cat::Syntax},
      {"lone escaped surrogate", "\"\\ud800\"", Cat::Syntax},
      {"raw control character", "\"a\x01\"", Cat::Syntax},
      {"vertical tab as space", "\v{}", Cat::Syntax},
      {"NUL after the value", bytes("{}\0garbage{{{"), Cat::Syntax},
      {"NUL after a request", bytes("{\"command\":\"bootstrap\",\"payload\":{}}\0garbage{{{"), Cat::Syntax},
      {"NUL after trailing space", bytes("[1] \n\0"), Cat::Syntax},
      {"NUL inside an array", bytes("[1,\0 2]"), Cat::Syntax},
      {"NUL inside a string", bytes("\"a\0b\""), Cat::Syntax},
      {"NUL alone", bytes("\0"), Cat::Syntax},
      {"duplicate key", "{\"a\":1,\"a\":1}", Cat::Data},
      {"nested duplicate key", "{\"x\":[{\"b\":1,\"c\":2,\"b\":3}]}", Cat::Data},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    // ASSERT leaves the test at the first text that parses, because the lines below read error(),
    // which only a failed result has.
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().category, c.category) << c.name << ": " << parsed.error().description;
    EXPECT_FALSE(parsed.error().description.empty()) << c.name;
  }
}

// A scalar may stand alone at the top level, and tab, CR and LF may surround a value. The last two
// numbers are the largest unsigned 64-bit integer and one far beyond it, so size alone does not
// make an integer fail.
TEST(ParseJson, AcceptsWellFormedTexts) {
  const std::string texts[] = {
      "{}", " {\"a\" : [1, -2, 2.5, true, null, \"x\"]}\n", "\t[]\r\n", "\"\\ud83d\\ude00\"",
      "\"دار\"", "-0", "18446744073709551615", "123456789012345678901234567890",
  };
  for (const auto& text : texts) {
    EXPECT_TRUE(parse_json(text).ok()) << text;
  }
}

TEST(ParseJson, DuplicateDescriptionNamesTheKey) {
  auto parsed = parse_json("{\"id\":\"a\",\"id\":\"b\"}");
  ASSERT_FALSE(parsed.ok());
  // The two values differ here, while the table above repeats a key with equal values; both are
  // refused, and the description gives the key only.
  EXPECT_EQ(parsed.error().description, "duplicate field `id`");
}

TEST(ParseJson, DuplicateFoundInLargeObjects) {
  std::string text = "{";
  // Every round leaves a comma behind, which the repeated k500 member needs before it. The first
  // k500 lies 499 members back, so comparing neighbouring keys would not find it.
  for (int i = 0; i < 1000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k500\":0}";
  auto parsed = parse_json(text);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().description, "duplicate field `k500`");
}

// The keys are chosen so that sorting would show: byte order would give "10", "a", "b". The value
// is printed in its own order, so the result reflects the order the parser kept.
TEST(ParseJson, KeepsMembersInTextOrder) {
  auto parsed = parse_json("{\"b\":1,\"a\":2,\"10\":3}");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(write_json_text(parsed.value()), "{\"b\":1,\"a\":2,\"10\":3}");
}

// The option lifts the duplicate check for the members of the object under "criteria" and nothing
// else. The root object, a sibling object and an object nested inside "criteria" still refuse a
// repeated key.
TEST(ParseJson, LastValueWinsOnlyWhereAsked) {
  ParseOptions options;
  options.last_value_wins_at = {{"criteria"}};
  auto parsed = parse_json("{\"criteria\":{\"b\":\"1\",\"a\":\"2\",\"b\":\"3\"}}", options);
  ASSERT_TRUE(parsed.ok()) << parsed.error().description;
  // The repeated key keeps its first position and takes the last value: "b" starts as "1", stays
  // ahead of "a", and ends as "3".
  EXPECT_EQ(write_json_text(parsed.value()), "{\"criteria\":{\"b\":\"3\",\"a\":\"2\"}}");

  // The same key twice elsewhere still fails.
  EXPECT_FALSE(parse_json("{\"criteria\":{},\"criteria\":{}}", options).ok());
  EXPECT_FALSE(parse_json("{\"other\":{\"b\":1,\"b\":2}}", options).ok());
  EXPECT_FALSE(parse_json("{\"criteria\":{\"x\":{\"b\":1,\"b\":2}}}", options).ok());
}

// Nesting of 128 is the deepest accepted and 129 the first refused, for arrays and objects alike.
// The depth of 100000 checks that hostile nesting ends in an ordinary error result instead of
// using up the stack.
TEST(ParseJson, DepthIsBounded) {
  const int depths[] = {127, 128, 129, 100000};
  for (int depth : depths) {
    std::string text(depth, '[');
    text += std::string(depth, ']');
    auto parsed = parse_json(text);
    EXPECT_EQ(parsed.ok(), depth <= 128) << depth;
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().category, Cat::Syntax);
    }
    std::string objects;
    for (int i = 0; i < depth; ++i) objects += "{\"a\":";
    // The innermost 1 is not a level of its own: depth 2 gives {"a":{"a":1}}, and 128 objects
    // around the number still parse.
    objects += "1" + std::string(depth, '}');
    EXPECT_EQ(parse_json(objects).ok(), depth <= 128) << depth;
  }
}

// The way a number is written decides its kind, so 3.0 and 1e1 are floating although they are
// whole. An integer too large for unsigned 64 bits becomes floating too, as the twenty nines do,
// while 18446744073709551615 still fits. is_number_integer is true for signed and unsigned storage
// alike.
TEST(ParseJson, NumbersKeepTheirKind) {
  auto parsed = parse_json("[3, 3.0, -3, 1e1, 18446744073709551615, 99999999999999999999]");
  ASSERT_TRUE(parsed.ok());
  const auto& v = parsed.value();
  EXPECT_TRUE(v[0].is_number_integer());
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_TRUE(v[2].is_number_integer());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_unsigned());
  EXPECT_TRUE(v[5].is_number_float());
}

struct Int64Case {
  std::string text;
  bool ok;
  // Compared only when ok is true; the refused cases carry 0 as filler.
  std::int64_t value;
};

// The range ends are tried from both sides: INT64_MAX passes and one more fails, although that
// value fits an unsigned 64-bit integer. 10.0 and 1e1 are refused because they are floating
// values, whatever they amount to, and strings are not converted.
TEST(ReadInt64, TakesOnlyWholeNumbersInRange) {
  const Int64Case cases[] = {
      {"10", true, 10},
      {"-10", true, -10},
      {"0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"10.5", false, 0},
      {"10.0", false, 0},
      {"1e1", false, 0},
      {"\"10\"", false, 0},
      {"null", false, 0},
      {"true", false, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    // Every text here is valid JSON, so a refusal further down comes from read_int64 and not from
    // the parser.
    ASSERT_TRUE(parsed.ok()) << c.text;
    auto read = read_int64(parsed.value());
    ASSERT_EQ(read.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(read.value(), c.value);
    } else {
      EXPECT_EQ(read.error().category, Cat::Data);
    }
  }
}

// Strings are shown in quotes, numbers and booleans in backticks, and arrays and objects only by
// kind, without their content.
TEST(TypedAccess, DescribesTheUnexpectedValue) {
  struct Case {
    std::string text;
    std::string description;
  } cases[] = {
      {"\"abc\"", "invalid type: string \"abc\", expected i64"},
      {"2.5", "invalid type: floating point `2.5`, expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"null", "invalid type: null, expected i64"},
      {"[]", "invalid type: sequence, expected i64"},
      {"{}", "invalid type: map, expected i64"},
  };
  for (const auto& c : cases) {
    auto read = read_int64(parse_json(c.text).value());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().description, c.description);
  }
  // The word differs from the first name only by its capital letter, so matching is by exact case.
  // The message lists the accepted names in array order.
  auto word = read_word(parse_json("\"Listed\"").value(),
                        std::array<std::string_view, 2>{"listed", "archived"});
  ASSERT_FALSE(word.ok());
  EXPECT_EQ(word.error().description, "unknown variant `Listed`, expected one of `listed`, `archived`");
}

// read_word answers the index of the name in the array, so "land" gives 1. With the last argument
// true it also takes an object in place of the string, but only one with a single member whose
// value is null.
TEST(TypedAccess, WordsAndOptionalValues) {
  constexpr std::array<std::string_view, 2> names = {"house", "land"};
  EXPECT_EQ(read_word(parse_json("\"land\"").value(), names).value(), 1u);
  EXPECT_FALSE(read_word(parse_json("\"Land\"").value(), names).ok());
  EXPECT_FALSE(read_word(parse_json("\" land\"").value(), names).ok());
  EXPECT_FALSE(read_word(parse_json("{\"land\":null}").value(), names).ok());
  EXPECT_EQ(read_word(parse_json("{\"land\":null}").value(), names, true).value(), 1u);
  EXPECT_FALSE(read_word(parse_json("{\"land\":1}").value(), names, true).ok());
  EXPECT_FALSE(read_word(parse_json("{\"land\":null,\"house\":null}").value(), names, true).ok());

  // Null is a successful read that holds nothing, and "" is a successful read that holds an empty
  // string, so callers can tell the two apart.
  EXPECT_FALSE(read_optional_string(parse_json("null").value()).value().has_value());
  EXPECT_EQ(read_optional_string(parse_json("\"\"").value()).value(), std::string());
  EXPECT_FALSE(read_optional_string(parse_json("1").value()).ok());
  // An integer is accepted where a double is wanted, but text that merely looks like a number or a
  // boolean is not.
  EXPECT_DOUBLE_EQ(read_double(parse_json("3").value()).value(), 3.0);
  EXPECT_FALSE(read_double(parse_json("\"3\"").value()).ok());
  EXPECT_FALSE(read_bool(parse_json("\"true\"").value()).ok());
  // One element of the wrong type fails the whole list, and null does not count as an empty list.
  EXPECT_FALSE(read_string_list(parse_json("[\"a\",1]").value()).ok());
  EXPECT_FALSE(read_string_list(parse_json("null").value()).ok());
}

// A record of two required members and one optional, read by name.
struct Pair {
  std::string a;
  std::int64_t b = 0;
  // Stays empty both when the member is absent and when it is null.
  std::optional<std::string> c;
};

// Stores one member into the pair, or returns the reader's error and leaves that field untouched.
// An unknown key matches no branch and ends in success, which is why the extra "x" in the tests is
// ignored.
JsonResult<void> read_pair_member(Pair& pair, std::string_view key, const JsonValue& member) {
  if (key == "a") {
    auto a = read_string(member);
    if (!a.ok()) return std::move(a).error();
    pair.a = *a;
  } else if (key == "b") {
    auto b = read_int64(member);
    if (!b.ok()) return std::move(b).error();
    pair.b = *b;
  } else if (key == "c") {
    auto c = read_optional_string(member);
    if (!c.ok()) return std::move(c).error();
    pair.c = *c;
  }
  return {};
}

constexpr std::array<std::string_view, 2> kPairRequired = {"a", "b"};

JsonResult<Pair> read_pair(const JsonValue& value) {
  Pair pair;
  // The callback fills the local pair by reference while the members are read. If one fails, the
  // partly filled pair is dropped and only the error goes back.
  auto read = read_record_members(value, "Pair", kPairRequired, [&](std::string_view key, const JsonValue& member) {
    return read_pair_member(pair, key, member);
  });
  if (!read.ok()) return std::move(read).error();
  return pair;
}

// The same record, also as the array of its three members in order.
JsonResult<Pair> read_pair_or_array(const JsonValue& value) {
  Pair pair;
  // Array elements get their keys from this list by position, so reordering it changes what an
  // array means: ["v",2,"w"] reads as a, b, c. The separate required list lets the object form
  // omit c.
  static constexpr std::array<std::string_view, 3> kOrder = {"a", "b", "c"};
  auto read = read_record(value, "Pair", kOrder, kPairRequired, [&](std::string_view key, const JsonValue& member) {
    return read_pair_member(pair, key, member);
  });
  if (!read.ok()) return std::move(read).error();
  return pair;
}

// With two bad members the error is for the one that comes first in the text: "b" precedes "a" in
// the last case, so b is reported. With two missing, a is named.
TEST(ReadRecordMembers, ReadsByNameAndNamesTheFirstFailure) {
  const struct {
    const char* text;
    const char* failure;  // empty: reads
  } cases[] = {
      {R"({"x":[1],"b":2,"c":null,"a":"v"})", ""},
      {R"([1,2])", "invalid type: sequence, expected struct Pair"},
      {R"({"c":"x"})", "missing field `a`"},
      {R"({"a":"v"})", "missing field `b`"},
      {R"({"b":"2","a":1})", "invalid type: string \"2\", expected i64"},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_TRUE(value.ok()) << c.text;
    auto pair = read_pair(*value);
    if (std::string(c.failure).empty()) {
      ASSERT_TRUE(pair.ok()) << c.text;
      EXPECT_EQ(pair->a, "v");
      EXPECT_EQ(pair->b, 2);
      EXPECT_FALSE(pair->c.has_value());
    } else {
      ASSERT_FALSE(pair.ok()) << c.text;
      EXPECT_EQ(pair.error().category, Cat::Data) << c.text;
      EXPECT_EQ(pair.error().description, c.failure) << c.text;
    }
  }
}

// The array form must have exactly three elements. Two are refused although c is optional in an
// object, and a fourth is refused even when it is null.
TEST(ReadRecord, ReadsAnObjectOrTheArrayOfAllItsMembersInOrder) {
  const struct {
    const char* text;
    const char* failure;  // empty: reads a = "v", b = 2, c = "w"
  } cases[] = {
      {R"(["v",2,"w"])", ""},
      {R"({"c":"w","b":2,"a":"v"})", ""},
      {R"(["v",2])", "invalid length 2, expected struct Pair with 3 elements"},
      {R"(["v",2,"w",null])", "invalid length 4, expected struct Pair with 3 elements"},
      {R"([])", "invalid length 0, expected struct Pair with 3 elements"},
      {R"([2,"v","w"])", "invalid type: integer `2`, expected a string"},
      {R"({"a":"v"})", "missing field `b`"},
      {R"("v")", "invalid type: string \"v\", expected struct Pair"},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_TRUE(value.ok()) << c.text;
    auto pair = read_pair_or_array(*value);
    if (std::string(c.failure).empty()) {
      ASSERT_TRUE(pair.ok()) << c.text << ": " << pair.error().description;
      EXPECT_EQ(pair->a, "v");
      EXPECT_EQ(pair->b, 2);
      EXPECT_EQ(pair->c, "w");
    } else {
      ASSERT_FALSE(pair.ok()) << c.text;
      EXPECT_EQ(pair.error().category, Cat::Data) << c.text;
      EXPECT_EQ(pair.error().description, c.failure) << c.text;
    }
  }
}

}  // namespace
}  // namespace hesto
