/*
 * Checks the exact text that compact_json_text writes and the digest that operation_request_hash
 * makes from it. The first two tests fix the text: which bytes each kind of value gives and which
 * values are refused. The last two fix the hash: known digests for known inputs, then which
 * changes to a request move the digest. A change in key order, escaping or number format alters
 * the text, and through it the stored digests expected here.
 */
#include "service/request_hash.h"

#include <string>

#include <gtest/gtest.h>

#include "service/compact_json.h"

namespace hesto {
namespace {

using nlohmann::json;

// One table row: `value` goes in, `text` is compared byte for byte, and `name` is printed when the
// row fails.
struct CompactCase {
  const char* name;
  json value;
  std::string text;
};

TEST(CompactJsonText, WritesTheCanonicalForm) {
  const CompactCase cases[] = {
      {"keys sorted at every depth", json::parse(R"({"b":{"z":1,"a":2},"a":[{"y":0,"x":0}]})"),
       R"({"a":[{"x":0,"y":0}],"b":{"a":2,"z":1}})"},
      {"byte order, upper case first", json::parse(R"({"b":1,"B":2,"a":3})"), R"({"B":2,"a":3,"b":1})"},
      {"short escapes", json("q\"b\\\b\t\n\f\r"), R"("q\"b\\\b\t\n\f\r")"},
      {"other controls as lower-case \\u00xx", json(std::string("\x01\x1f", 2)), R"("\u0001\u001f")"},
      {"slash, DEL and Arabic unescaped", json("a/b\x7f" "عقار"), "\"a/b\x7f" "عقار\""},
      {"integers plain", json::parse("[-9223372036854775808,18446744073709551615,0]"),
       "[-9223372036854775808,18446744073709551615,0]"},
      {"whole double keeps a fraction", json(1.0), "1.0"},
      {"shortest round trip", json(0.1), "0.1"},
      {"large double uses an exponent", json(1e300), "1e+300"},
      {"empty containers", json::parse(R"({"a":[],"b":{}})"), R"({"a":[],"b":{}})"},
  };
  for (const auto& c : cases) {
    // Only success is asserted before the dereference, so a refused value stops the test at its
    // named row.
    auto text = compact_json_text(c.value);
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
  }
}

TEST(CompactJsonText, RefusesInvalidUtf8AndDeepNesting) {
  json deep = json::array();
  // Starts from [] (depth 1) and wraps it kMaxPayloadDepth times, so `deep` ends exactly one level
  // over the limit.
  for (std::size_t i = 0; i < kMaxPayloadDepth; ++i) deep = json::array({std::move(deep)});
  // Bytes that no UTF-8 text holds, a key ending in the middle of a two-byte character, an encoded
  // surrogate (U+D800) inside an array, and the over-deep value. Keys and nested strings are
  // checked too, not just a top-level string.
  const json refused[] = {json(std::string("\xff\xfe")), json::object({{std::string("k\xc3"), 1}}),
                          json::array({std::string("ok"), std::string("\xed\xa0\x80")}), deep};
  for (const auto& value : refused) {
    auto text = compact_json_text(value);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().code, "VALIDATION_ERROR");
  }
  EXPECT_FALSE(json_depth_within(deep, kMaxPayloadDepth));
  // Removing one wrapper gives exactly the limit, which is still accepted. A plain number has
  // depth 0.
  EXPECT_TRUE(json_depth_within(deep[0], kMaxPayloadDepth));
  EXPECT_TRUE(json_depth_within(json(5), 0));
}

TEST(OperationRequestHash, MatchesTheDigestOfNameLineFeedAndPayloadText) {
  // Digests computed outside the program (sha256sum of the texts).
  auto hash = operation_request_hash(
      "property_archive", json::parse(R"({"reason":"sold","operationId":"op-1","id":"p1"})"));
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(*hash, "20b9008e8c4aeabe2aa8ab303a610d746cd30bb3eb4cfa274711996240443d04");
  // A payload that is not an object has no operationId to leave out and is hashed as it is.
  auto array_hash = operation_request_hash("x", json::parse("[1,2]"));
  ASSERT_TRUE(array_hash.ok());
  EXPECT_EQ(*array_hash, "5749fd8a96e613856f04631ad38df7ad7e84a5886cb97c9cac464cbb09111612");
}

TEST(OperationRequestHash, IgnoresMemberOrderAndOperationIdButNothingElse) {
  auto base = *operation_request_hash("receipt_create", json::parse(R"({"id":"d1","amount":"5.000","operationId":"a"})"));
  auto reordered = *operation_request_hash("receipt_create", json::parse(R"({"operationId":"b","amount":"5.000","id":"d1"})"));
  auto without_id = *operation_request_hash("receipt_create", json::parse(R"({"id":"d1","amount":"5.000"})"));
  auto other_amount = *operation_request_hash("receipt_create", json::parse(R"({"id":"d1","amount":"5.001","operationId":"a"})"));
  auto other_name = *operation_request_hash("refund_create", json::parse(R"({"id":"d1","amount":"5.000","operationId":"a"})"));
  // Only a top-level operationId is left out. Inside "x" it is ordinary data and changes the hash.
  auto nested_id = *operation_request_hash("receipt_create", json::parse(R"({"id":"d1","amount":"5.000","x":{"operationId":"a"}})"));
  // SHA-256 gives 32 bytes, written as 64 hex digits.
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base, reordered);
  EXPECT_EQ(base, without_id);
  EXPECT_NE(base, other_amount);
  EXPECT_NE(base, other_name);
  EXPECT_NE(base, nested_id);
}

}  // namespace
}  // namespace hesto
