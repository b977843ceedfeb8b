/*
 * Feeds literal JSON texts through the client and office readers and compares what comes back, or
 * expects a refusal. Two client texts are the base: one with every member and one with only the
 * required ones, into which small helpers splice further members or other criteria. The same bad
 * texts go to both the full reading and the clients page's reading, while the three-field reading
 * must accept some texts those two refuse. Written records are compared byte for byte, so a change
 * in member order, escaping or omission shows up here.
 */
#include "clients/client_record.h"

#include <string>

#include <gtest/gtest.h>

#include "store/office_record.h"

namespace hesto {
namespace {

// Its members stand in the writer's order with ascending criteria keys and no white space, so it
// must come back as the same bytes. In the raw strings \" and \n are two characters each: they are
// JSON escapes, not C++ ones.
const std::string kFullClient =
    R"({"id":"c-1","name":"أحمد \"الحاج\"","phone":"07701234567","type":"rent","propertyType":"apartment",)"
    R"("period":"half_yearly","min":"","max":"750000.000","maxArea":"120","priceAllowance":"50000.000",)"
    R"("areaAllowance":"10","criteria":{"bedroomsMin":"2","district":"الكرادة","furnitureStatus":"مفروش"},)"
    R"("active":true,"notes":"يتصل مساءً\n"})";

// Leaves out priceAllowance, areaAllowance and notes. Cases below search this text for exact
// pieces such as "sale" or "min":"", so a change here must keep those pieces or change the cases
// too.
const std::string kBareClient =
    R"({"id":"c-2","name":"n","phone":"p","type":"sale","propertyType":"land","period":"monthly",)"
    R"("min":"","max":"","maxArea":"","criteria":{},"active":false})";

// kBareClient with `extra` members added before the closing brace.
std::string bare_plus(const std::string& extra) {
  // The comma is added unconditionally, so `extra` must hold at least one member and bring no
  // comma of its own.
  return kBareClient.substr(0, kBareClient.size() - 1) + "," + extra + "}";
}

std::string bare_with_criteria(const std::string& criteria) {
  // The 13 below is the length of "criteria":{} with its quotes. If the piece were not found,
  // replace would throw std::out_of_range, so a changed kBareClient cannot pass unnoticed.
  std::string t = kBareClient;
  return t.replace(t.find("\"criteria\":{}"), 13, "\"criteria\":" + criteria);
}

struct Golden {
  const char* name;
  std::string in;
  std::string out;  // empty: the same bytes
};

// Each text is read, written, compared, then read once more: the second reading shows that the
// written text still carries an equal record, whatever was dropped or reordered on the way.
TEST(ClientJson, GoldenTextsRoundTrip) {
  // Ascending means byte order: "Zeta" comes before "bedrooms" because capitals precede small
  // letters in ASCII, and "é" comes last because its first UTF-8 byte, 0xC3, is above every ASCII
  // byte.
  const Golden cases[] = {
      {"every member", kFullClient, ""},
      {"required members only", kBareClient, ""},
      {"notes null is absent", bare_plus(R"("notes":null)"), kBareClient},
      {"notes empty is kept", bare_plus(R"("notes":"")"), ""},
      {"allowances null are absent", bare_plus(R"("priceAllowance":null,"areaAllowance":null)"), kBareClient},
      {"unknown member dropped", bare_plus(R"("legacyFlag":[1,{"x":null}])"), kBareClient},
      {"criteria written in ascending key order",
       bare_with_criteria(R"({"district":"المنصور","bedrooms":"3","Zeta":"z","é":"e"})"),
       bare_with_criteria(R"({"Zeta":"z","bedrooms":"3","district":"المنصور","é":"e"})")},
      {"last criteria value counts",
       bare_with_criteria(R"({"district":"a","bedrooms":"3","district":"b"})"),
       bare_with_criteria(R"({"bedrooms":"3","district":"b"})")},
      {"members in another order",
       R"({"active":false,"criteria":{},"maxArea":"","max":"","min":"","period":"monthly",)"
       R"("propertyType":"land","type":"sale","phone":"p","name":"n","id":"c-2"})",
       kBareClient},
  };
  for (const auto& c : cases) {
    auto client = parse_client_json(c.in);
    // ASSERT leaves the test at once, so value() is not called on a failed result.
    ASSERT_TRUE(client.ok()) << c.name << ": " << client.error().description;
    const std::string written = write_client_json(client.value());
    EXPECT_EQ(written, c.out.empty() ? c.in : c.out) << c.name;
    auto again = parse_client_json(written);
    ASSERT_TRUE(again.ok()) << c.name;
    EXPECT_EQ(again.value(), client.value()) << c.name;
  }
}

// The lambdas run while the table is built; each edits its own copy of kBareClient, so that the
// text has one fault only.
TEST(ClientJson, RefusesBadTexts) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"criteria missing", [] {
         std::string t = kBareClient;
         // The 14 characters include the comma before the member. What remains is well-formed
         // JSON, so the refusal can only come from the missing member.
         return t.replace(t.find(",\"criteria\":{}"), 14, "");
       }()},
      {"criteria null", bare_with_criteria("null")},
      {"criteria value a number", bare_with_criteria(R"({"bedrooms":3})")},
      {"criteria value null", bare_with_criteria(R"({"bedrooms":null})")},
      {"criteria an array", bare_with_criteria(R"(["a"])")},
      {"active as text", [] {
         std::string t = kBareClient;
         return t.replace(t.find("\"active\":false"), 14, "\"active\":\"true\"");
       }()},
      {"unknown transaction", [] {
         std::string t = kBareClient;
         return t.replace(t.find("\"sale\""), 6, "\"buy\"");
       }()},
      {"period capitalised", [] {
         std::string t = kBareClient;
         return t.replace(t.find("\"monthly\""), 9, "\"Monthly\"");
       }()},
      {"min null", [] {
         std::string t = kBareClient;
         // A required member gets no leniency for null, unlike notes, where null reads as absent.
         return t.replace(t.find("\"min\":\"\""), 8, "\"min\":null");
       }()},
      {"duplicate top-level key", bare_plus(R"("name":"again")")},
      {"duplicate key in nested unknown member", bare_plus(R"("x":{"a":1,"a":2})")},
      {"trailing text", kBareClient + " ;"},
      {"not an object", R"("c-2")"},
  };
  for (const auto& c : cases) {
    // Both readers must refuse the same texts; a rule loosened in one of them alone fails here.
    EXPECT_FALSE(parse_client_json(c.text).ok()) << c.name;
    EXPECT_FALSE(parse_stored_client_json(c.text).ok()) << c.name;
  }
}

// The first case separates value order from byte order: "9" precedes "10". In the third, "01",
// "-1" and "1.5" are not canonical indexes and 4294967295 is one past the last, so these four
// follow the indexes in text order. In the fourth, "b" keeps its first place but takes its last
// value, "3".
TEST(StoredClientJson, CriteriaInScriptKeyOrder) {
  struct Case {
    std::string criteria;
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {R"({"10":"a","9":"b","district":"c"})", {{"9", "b"}, {"10", "a"}, {"district", "c"}}},
      {R"({"district":"c","0":"z","bedrooms":"3"})", {{"0", "z"}, {"district", "c"}, {"bedrooms", "3"}}},
      {R"({"01":"a","1":"b","-1":"c","4294967295":"d","4294967294":"e","1.5":"f"})",
       {{"1", "b"}, {"4294967294", "e"}, {"01", "a"}, {"-1", "c"}, {"4294967295", "d"}, {"1.5", "f"}}},
      {R"({"b":"1","a":"2","b":"3"})", {{"b", "3"}, {"a", "2"}}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    auto stored = parse_stored_client_json(bare_with_criteria(c.criteria));
    ASSERT_TRUE(stored.ok()) << c.criteria << ": " << stored.error().description;
    EXPECT_EQ(stored.value().criteria, c.expected) << c.criteria;
  }
  // The escape in the text must arrive as a real newline. Comparing the optional with a literal
  // also fails when the member is absent.
  auto full = parse_stored_client_json(kFullClient);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.value().notes, "يتصل مساءً\n");
  EXPECT_EQ(full.value().price_allowance, "50000.000");
}

TEST(RequestFieldsJson, ReadsOnlyNamePhoneAndActive) {
  // A number as a criteria value is refused by the two fuller readings but passes here, because
  // criteria is skipped unread; the same goes for the numeric type below.
  auto fields = parse_request_fields_json(bare_with_criteria(R"({"bedrooms":3})"));
  ASSERT_TRUE(fields.ok()) << fields.error().description;
  EXPECT_EQ(fields.value(), (RequestFields{"n", "p", false}));
  EXPECT_TRUE(parse_request_fields_json(R"({"name":"a","phone":"b","active":true,"type":7})").ok());
  // Missing, null, wrongly typed or repeated: each fault hits one of the three members that are
  // read, where no leniency applies.
  const char* refused[] = {
      R"({"name":"a","phone":"b"})",
      R"({"name":"a","phone":null,"active":true})",
      R"({"name":"a","phone":"b","active":1})",
      R"({"name":"a","phone":"b","active":true,"name":"c"})",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_request_fields_json(text).ok()) << text;
}

TEST(ClientReply, SortedKeysAndSameOmissions) {
  Client client = parse_client_json(kFullClient).value();
  EXPECT_EQ(write_reply_text(client_to_value(client)),
            R"({"active":true,"areaAllowance":"10","criteria":{"bedroomsMin":"2","district":"الكرادة",)"
            R"("furnitureStatus":"مفروش"},"id":"c-1","max":"750000.000","maxArea":"120","min":"",)"
            R"("name":"أحمد \"الحاج\"","notes":"يتصل مساءً\n","period":"half_yearly","phone":"07701234567",)"
            R"("priceAllowance":"50000.000","propertyType":"apartment","type":"rent"})");
  Client bare = parse_client_json(kBareClient).value();
  // Compared as values rather than text, since kBareClient is not in sorted order. An absent
  // optional must be left out of the reply: a null member would make the two unequal.
  EXPECT_EQ(client_to_value(bare), ReplyValue::parse(kBareClient));
}

TEST(OfficeJson, RoundTripRefusalsAndReply) {
  // The address holds an escaped backslash, which must be decoded to one and written as two again.
  const std::string stored =
      R"({"name":"مكتب الرافدين","phone":"07800000000","address":"بغداد\\المنصور","footer":"","initialized":true})";
  auto office = deserialize_office(stored);
  ASSERT_TRUE(office.ok()) << office.error().description;
  EXPECT_EQ(write_office_json(office.value()), stored);

  auto reordered = deserialize_office(
      R"({"initialized":false,"footer":"f","extra":1,"address":"a","phone":"p","name":"n"})");
  ASSERT_TRUE(reordered.ok());
  EXPECT_EQ(write_office_json(reordered.value()),
            R"({"name":"n","phone":"p","address":"a","footer":"f","initialized":false})");
  EXPECT_EQ(write_reply_text(office_to_value(reordered.value())),
            R"({"address":"a","footer":"f","initialized":false,"name":"n","phone":"p"})");

  // An empty footer is accepted in `stored`, but the first text here shows that it may not be left
  // out. The last two cover a surplus closing brace and an empty input.
  const char* refused[] = {
      R"({"name":"n","phone":"p","address":"a","initialized":true})",
      R"({"name":"n","phone":"p","address":"a","footer":"f","initialized":null})",
      R"({"name":"n","phone":"p","address":"a","footer":"f","initialized":"true"})",
      R"({"name":null,"phone":"p","address":"a","footer":"f","initialized":true})",
      R"({"name":"n","name":"m","phone":"p","address":"a","footer":"f","initialized":true})",
      R"({"name":"n","phone":"p","address":"a","footer":"f","initialized":true}})",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(deserialize_office(text).ok()) << text;
}

}  // namespace
}  // namespace hesto
