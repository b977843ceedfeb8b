/*
 * Checks the JSON readers and writers of property records from both ends: texts that must be
 * accepted are read, written back and compared byte for byte, and texts that must be refused are
 * checked for their error category. A second group feeds stored-layout texts and thousands of
 * slightly damaged copies to the named readers and to the general decoder, and wants the same
 * answer from both. The last tests cover the reply form: its sorted keys, the members it must not
 * carry, its number rule and the enumeration words. The case tables and the sample texts are
 * shared between tests, so a changed sample can alter expectations further down.
 */
#include "store/property_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/validation_error.h"

namespace hesto {
namespace {

// A stored text, and what the writer gives back after reading it (empty:
// the same bytes).
struct Golden {
  // Printed with a failed check, since the loop's line number alone does not tell which case
  // broke.
  const char* name;
  std::string in;
  std::string out;
};

// All 22 keys in the writer's order with no white space, so reading and writing must give back
// these bytes. The backslashes are JSON escapes, not C++ ones, because the literal is raw.
// sample_record and the layout test build on it too: a change here also needs the expected reply
// text changed.
const std::string kFullSpec =
    R"({"propertyType":"house","district":"المنصور","sectionNumber":"12","plotNumber":"345/6",)"
    R"("landmark":"قرب \"الجامع\"\n\t\\ \u0001","areaSqm":"250","frontageM":"10","depthM":"25",)"
    R"("streetWidthM":null,"strategicPosition":"ركن","constructionCondition":null,)"
    R"("deedType":"طابو صرف","occupancyStatus":null,"ownershipType":null,"furnitureStatus":null,)"
    R"("bedrooms":3,"bathrooms":2.5,"floors":9e15,"amenities":["garage","hall"],"services":[],)"
    R"("paymentMethod":null,"negotiability":"yes"})";

// Builds a complete text in the writer's layout, usable as input or as expected output. `numbers`
// is the run of the three number members without a comma at either end; `district` is a whole JSON
// literal, its quotes included, so that escapes can be passed through.
std::string spec_with(const std::string& numbers, const std::string& district = "\"d\"") {
  return R"({"propertyType":"land","district":)" + district + R"(,"sectionNumber":null,"plotNumber":null,)"
         R"("landmark":null,"areaSqm":"1","frontageM":null,"depthM":null,"streetWidthM":null,)"
         R"("strategicPosition":null,"constructionCondition":null,"deedType":null,)"
         R"("occupancyStatus":null,"ownershipType":null,"furnitureStatus":null,)" +
         numbers + R"(,"amenities":[],"services":[],"paymentMethod":null,"negotiability":null})";
}

// The number cases fix where integer form ends: 3.0 is written as 3, -0.0 as 0 and 1e2 as 100.
// 8999999999999999 keeps its digits, but 9000000000000000 has reached the limit and comes out as
// 9e15.
TEST(SpecificationsJson, GoldenTextsRoundTrip) {
  // Expected for the inputs that give only the required members: the writer still puts out every
  // key, with null for an absent value and [] for an absent list.
  const std::string minimal_out = spec_with(R"("bedrooms":null,"bathrooms":null,"floors":null)");
  const Golden cases[] = {
      {"full", kFullSpec, ""},
      {"minimal", R"({"propertyType":"land","district":"d","areaSqm":"1"})", minimal_out},
      {"other order and white space",
       " {\"areaSqm\":\"1\" ,\n\"district\":\"d\",\"propertyType\":\"land\"}\n", minimal_out},
      {"unknown keys dropped",
       R"({"propertyType":"land","oldField":{"a":[1,{"b":null}]},"district":"d","areaSqm":"1"})",
       minimal_out},
      {"nulls for optional fields",
       R"({"propertyType":"land","district":"d","areaSqm":"1","landmark":null,"bedrooms":null})",
       minimal_out},
      {"unit object type", R"({"propertyType":{"land":null},"district":"d","areaSqm":"1"})",
       minimal_out},
      {"whole floats become integers",
       spec_with(R"("bedrooms":3.0,"bathrooms":-0.0,"floors":1e2)"),
       spec_with(R"("bedrooms":3,"bathrooms":0,"floors":100)")},
      {"fractions and large values", spec_with(R"("bedrooms":2.5,"bathrooms":9000000000000000,"floors":-9e15)"),
       spec_with(R"("bedrooms":2.5,"bathrooms":9e15,"floors":-9e15)")},
      {"largest whole below the limit",
       spec_with(R"("bedrooms":8999999999999999,"bathrooms":1e-7,"floors":1.5e300)"), ""},
      {"escaped solidus and unicode escapes",
       R"({"propertyType":"land","district":"a\/b\u00e9\u001f\ud83d\ude00","areaSqm":"1"})",
       spec_with(R"("bedrooms":null,"bathrooms":null,"floors":null)", "\"a/bé\\u001f😀\"")},
  };
  for (const auto& c : cases) {
    auto spec = parse_specifications_json(c.in);
    // ASSERT leaves the test here on a refusal, so value() below is reached only with a record
    // present.
    ASSERT_TRUE(spec.ok()) << c.name << ": " << spec.error().description;
    const std::string& expected = c.out.empty() ? c.in : c.out;
    EXPECT_EQ(write_specifications(spec.value()), expected) << c.name;
    // Writing again after reading the written text gives the same bytes.
    auto again = parse_specifications_json(write_specifications(spec.value()));
    ASSERT_TRUE(again.ok()) << c.name;
    // Compares records rather than bytes. It also holds for -0.0, which is written as 0, because
    // the two compare equal as doubles.
    EXPECT_EQ(again.value(), spec.value()) << c.name;
  }
}

struct Refusal {
  const char* name;
  std::string text;
  // Data means that the JSON is well formed but does not fit the record; Syntax and Eof mean that
  // the text itself is broken or ends too early.
  JsonErrorCategory category;
};

// Also fixes which category wins: a complete, valid object followed by a stray x is Syntax, and
// the same object without its closing brace is Eof.
TEST(SpecificationsJson, RefusesBadTexts) {
  // Apart from the array case, each text is the accepted minimal object with one thing changed, so
  // a refusal can be traced to that change. The invalid UTF-8 case needs an ordinary literal,
  // since \xD8 in a raw one would be four plain characters.
  const Refusal cases[] = {
      {"missing type", R"({"district":"d","areaSqm":"1"})", JsonErrorCategory::Data},
      {"missing district", R"({"propertyType":"land","areaSqm":"1"})", JsonErrorCategory::Data},
      {"missing area", R"({"propertyType":"land","district":"d"})", JsonErrorCategory::Data},
      {"null district", R"({"propertyType":"land","district":null,"areaSqm":"1"})", JsonErrorCategory::Data},
      {"null type", R"({"propertyType":null,"district":"d","areaSqm":"1"})", JsonErrorCategory::Data},
      {"capital type", R"({"propertyType":"House","district":"d","areaSqm":"1"})", JsonErrorCategory::Data},
      {"unknown type", R"({"propertyType":"villa","district":"d","areaSqm":"1"})", JsonErrorCategory::Data},
      {"null amenities", R"({"propertyType":"land","district":"d","areaSqm":"1","amenities":null})", JsonErrorCategory::Data},
      {"number in amenities", R"({"propertyType":"land","district":"d","areaSqm":"1","amenities":[1]})", JsonErrorCategory::Data},
      {"bedrooms as text", R"({"propertyType":"land","district":"d","areaSqm":"1","bedrooms":"3"})", JsonErrorCategory::Data},
      {"area as number", R"({"propertyType":"land","district":"d","areaSqm":250})", JsonErrorCategory::Data},
      {"landmark as number", R"({"propertyType":"land","district":"d","areaSqm":"1","landmark":5})", JsonErrorCategory::Data},
      {"duplicate key", R"({"propertyType":"land","district":"d","district":"e","areaSqm":"1"})", JsonErrorCategory::Data},
      {"not an object", R"(["land","d","1"])", JsonErrorCategory::Data},
      {"trailing text", R"({"propertyType":"land","district":"d","areaSqm":"1"}x)", JsonErrorCategory::Syntax},
      {"cut short", R"({"propertyType":"land","district":"d","areaSqm":"1")", JsonErrorCategory::Eof},
      {"invalid utf8", "{\"propertyType\":\"land\",\"district\":\"\xD8\",\"areaSqm\":\"1\"}", JsonErrorCategory::Syntax},
  };
  for (const auto& c : cases) {
    auto spec = parse_specifications_json(c.text);
    ASSERT_FALSE(spec.ok()) << c.name;
    EXPECT_EQ(spec.error().category, c.category) << c.name << ": " << spec.error().description;
  }
  // Reading error() without a check is fine here: the loop has already refused this same text as
  // "missing district", and a failure there would have ended the test.
  auto missing = parse_specifications_json(R"({"propertyType":"land","areaSqm":"1"})");
  EXPECT_EQ(missing.error().description, "missing field `district`");
  // The whole message is compared, so it carries the category word but not the name of the missing
  // field.
  EXPECT_EQ(validation_error(missing.error()).message, "بيانات الطلب غير صالحة (data).");
}

// An absent rent period is written as null while the other absent members are left out, so a text
// without the period does not come back unchanged. An empty `notes` is present and is kept, unlike
// a null one.
TEST(OfferJson, GoldenTextsRoundTrip) {
  // Under mode "direct" the members `payer` and `difference` count as unknown keys: they are
  // dropped without a type check, which is why the number 5 passes there. The years value in the
  // last case is the smallest 64-bit integer.
  const Golden cases[] = {
      {"rent", R"({"transactionType":"rent","askingPrice":"500000.000","rentPaymentPeriod":"monthly"})", ""},
      {"period absent written as null", R"({"transactionType":"sale","askingPrice":"1.000"})",
       R"({"transactionType":"sale","askingPrice":"1.000","rentPaymentPeriod":null})"},
      {"every member",
       R"({"transactionType":"swap","askingPrice":"1.000","rentPaymentPeriod":"half_yearly",)"
       R"("swap":{"mode":"difference","difference":"25000.000","payer":"counterparty"},)"
       R"("swapWanted":"بيت في الكرادة","mortgageYears":10,"notes":""})",
       ""},
      {"nulls are absent",
       R"({"swap":null,"swapWanted":null,"mortgageYears":null,"notes":null,"askingPrice":"2.000","transactionType":"mortgage","rentPaymentPeriod":null})",
       R"({"transactionType":"mortgage","askingPrice":"2.000","rentPaymentPeriod":null})"},
      {"direct swap drops other keys",
       R"({"transactionType":"swap","askingPrice":"0.000","swap":{"payer":"owner","mode":"direct","difference":5}})",
       R"({"transactionType":"swap","askingPrice":"0.000","rentPaymentPeriod":null,"swap":{"mode":"direct"}})"},
      {"difference in another order",
       R"({"transactionType":"swap","askingPrice":"0.000","swap":{"payer":"owner","difference":"1.500","mode":"difference","x":1}})",
       R"({"transactionType":"swap","askingPrice":"0.000","rentPaymentPeriod":null,"swap":{"mode":"difference","difference":"1.500","payer":"owner"}})"},
      {"negative and large years",
       R"({"transactionType":"mortgage","askingPrice":"1.000","rentPaymentPeriod":null,"mortgageYears":-9223372036854775808})",
       ""},
  };
  for (const auto& c : cases) {
    auto offer = deserialize_offer(c.in);
    ASSERT_TRUE(offer.ok()) << c.name << ": " << offer.error().description;
    EXPECT_EQ(write_offer_json(offer.value()), c.out.empty() ? c.in : c.out) << c.name;
  }
}

TEST(OfferJson, RefusesBadTexts) {
  // An unfinished object: the brace is open and the text ends in a comma, so each case adds one
  // last member and the closing brace.
  const std::string base = R"({"transactionType":"mortgage","askingPrice":"1.000",)";
  // Years are judged by how the number is written, not only by its value: 1e1 equals 10 and is
  // still refused. 9223372036854775808 is one more than a signed 64-bit integer can hold.
  const Refusal cases[] = {
      {"years with fraction", base + R"("mortgageYears":10.5})", JsonErrorCategory::Data},
      {"years in exponent form", base + R"("mortgageYears":1e1})", JsonErrorCategory::Data},
      {"years beyond 64 bits", base + R"("mortgageYears":9223372036854775808})", JsonErrorCategory::Data},
      {"years as text", base + R"("mortgageYears":"10"})", JsonErrorCategory::Data},
      {"swap without mode", base + R"("swap":{"difference":"1.000","payer":"owner"}})", JsonErrorCategory::Data},
      {"swap mode capitalised", base + R"("swap":{"mode":"Direct"}})", JsonErrorCategory::Data},
      {"difference without payer", base + R"("swap":{"mode":"difference","difference":"1.000"}})", JsonErrorCategory::Data},
      {"difference as number", base + R"("swap":{"mode":"difference","difference":1,"payer":"owner"}})", JsonErrorCategory::Data},
      {"unknown payer", base + R"("swap":{"mode":"difference","difference":"1","payer":"office"}})", JsonErrorCategory::Data},
      {"unknown period", base + R"("rentPaymentPeriod":"weekly"})", JsonErrorCategory::Data},
      {"missing price", R"({"transactionType":"sale"})", JsonErrorCategory::Data},
      {"null type", R"({"transactionType":null,"askingPrice":"1.000"})", JsonErrorCategory::Data},
      {"price as number", R"({"transactionType":"sale","askingPrice":1})", JsonErrorCategory::Data},
  };
  for (const auto& c : cases) {
    auto offer = deserialize_offer(c.text);
    ASSERT_FALSE(offer.ok()) << c.name;
    EXPECT_EQ(offer.error().category, c.category) << c.name;
  }
  // The counter-check: the same opening with a valid member is accepted, so the refusals above
  // come from the added member and not from `base`.
  EXPECT_TRUE(deserialize_offer(base + R"("mortgageYears":10})").ok());
}

// The tag decides which members count, and it may come last, so earlier members cannot be refused
// before it is known. A closed state therefore accepts a `marketStatus` of "x", which is no known
// word, and drops it.
TEST(ListingStateJson, GoldenTextsRoundTrip) {
  const Golden cases[] = {
      {"listed", R"({"kind":"listed","marketStatus":"available"})", ""},
      {"tag last", R"({"marketStatus":"reserved","kind":"listed"})",
       R"({"kind":"listed","marketStatus":"reserved"})"},
      {"archived with status", R"({"kind":"archived","archiveId":"a-1","marketStatus":"negotiating"})", ""},
      {"archived without status", R"({"kind":"archived","archiveId":"a-1"})", ""},
      {"archived with null status", R"({"kind":"archived","marketStatus":null,"archiveId":"a-1"})",
       R"({"kind":"archived","archiveId":"a-1"})"},
      {"closed", R"({"kind":"closed","currentDealId":"d-1","transactionType":"mortgage"})", ""},
      {"closed ignores other members",
       R"({"kind":"closed","marketStatus":"x","currentDealId":"d-1","transactionType":"sale"})",
       R"({"kind":"closed","currentDealId":"d-1","transactionType":"sale"})"},
  };
  for (const auto& c : cases) {
    auto state = parse_listing_state_json(c.in);
    ASSERT_TRUE(state.ok()) << c.name << ": " << state.error().description;
    EXPECT_EQ(write_listing_state_json(state.value()), c.out.empty() ? c.in : c.out) << c.name;
  }
}

TEST(ListingStateJson, RefusesBadTexts) {
  // No category column is needed, as each of these is Data. A null `marketStatus` fails for a
  // listed state although an archived one accepts it, and a repeated `kind` fails even when both
  // values agree.
  const char* texts[] = {
      R"({"kind":"Listed","marketStatus":"available"})",
      R"({"marketStatus":"available"})",
      R"({"kind":"listed"})",
      R"({"kind":"listed","marketStatus":null})",
      R"({"kind":"archived","marketStatus":"sold","archiveId":"a"})",
      R"({"kind":"archived"})",
      R"({"kind":"closed","currentDealId":"d"})",
      R"({"kind":null})",
      R"({"kind":"listed","kind":"listed","marketStatus":"available"})",
      R"("listed")",
  };
  for (const char* text : texts) {
    auto state = parse_listing_state_json(text);
    ASSERT_FALSE(state.ok()) << text;
    EXPECT_EQ(state.error().category, JsonErrorCategory::Data) << text;
  }
}

// The stored texts are read straight into the record when they have the
// writers' layout; whatever the text, the answer must be the general reader's.
template <class T, class Read>
void expect_same_as_general_reader(const std::string& text, Read read) {
  // T appears only in the results and must be named by the caller; the type of `read` is deduced.
  const JsonResult<T> direct = read(text);
  const JsonResult<T> general = decode_json_text<T>(text);
  // ASSERT leaves only this helper, so the caller's loop goes on to its next text. The two
  // outcomes must agree before either value() or error() is read from both.
  ASSERT_EQ(direct.ok(), general.ok()) << text;
  if (general.ok()) {
    EXPECT_EQ(direct.value(), general.value()) << text;
  } else {
    EXPECT_EQ(direct.error().category, general.error().category) << text;
    // The wording has to match as well, so a caller cannot tell from an error which way the text
    // was read.
    EXPECT_EQ(direct.error().description, general.error().description) << text;
  }
}

// The text, every shorter prefix of it, and texts one change away from it:
// a byte dropped, a byte of invalid UTF-8, a quote or backslash put in, a
// digit turned into a fraction, a sign or a leading zero, white space, a
// repeated key, something after the end.
std::vector<std::string> near_texts(const std::string& text) {
  // The unchanged text and the one with a trailing space must still be read; the trailing x must
  // not.
  std::vector<std::string> out{text, text + " ", text + "x", " " + text};
  // Steps through bytes, not characters, so cuts, drops and insertions also fall inside multi-byte
  // letters. Each byte adds 13 texts: one prefix, one drop and 11 insertions. The 46-byte listed
  // state thus gives 4 + 13 * 46 + 1 = 603 texts, so longer samples cost time in proportion.
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text.substr(0, i));
    std::string dropped = text;
    dropped.erase(i, 1);
    out.push_back(dropped);
    // The first three are broken UTF-8: a byte that never occurs, an encoded surrogate and an
    // overlong slash. \x01 is a control character that JSON allows in a string only when escaped.
    // The rest mainly disturb numbers and quoting: 10 can become 010, 10.5 or 10e1. Some results
    // stay valid, such as a space inside a string, and then the values must agree.
    for (const char* put : {"\xFF", "\xED\xA0\x80", "\xC0\xAF", "\\", "\"", "\x01", ".5", "-", "0", "e1", " "}) {
      std::string with = text;
      with.insert(i, put);
      out.push_back(with);
    }
  }
  // {"kind":"listed","marketStatus":… becomes {"kind":"listed","kind":"listed","marketStatus":….
  // This relies on the first member's value holding no comma, so keep that true for new samples.
  if (const auto comma = text.find(','); comma != std::string::npos) {
    // The first member given twice.
    out.push_back(text.substr(0, comma) + "," + text.substr(1, comma - 1) + text.substr(comma));
  }
  return out;
}

TEST(StoredLayout, AgreesWithTheGeneralReader) {
  Specifications spec = parse_specifications_json(kFullSpec).value();
  // Whole numbers below 9e15 are written as plain digits, so this sample carries a 15-digit
  // integer where kFullSpec has 9e15, and 2 in place of the fraction.
  spec.bathrooms = 2;
  spec.floors = 123456789012345.0;
  // The second sample puts a four-byte character and Arabic letters in `district`, so the byte
  // changes break sequences of different lengths.
  const std::string specs[] = {
      write_specifications(spec),
      spec_with(R"("bedrooms":null,"bathrooms":0,"floors":7)", "\"حي \xF0\x9F\x98\x80 الجامعة\""),
  };
  for (const std::string& text : specs) {
    // Without this check two readers that both refused the sample would count as agreeing, and the
    // comparison would prove little.
    ASSERT_TRUE(parse_specifications_json(text).ok()) << text;
    for (const std::string& near : near_texts(text))
      expect_same_as_general_reader<Specifications>(near, parse_specifications_json);
  }
  // The samples vary which optional members follow the period: none, all four, `swap` then `notes`
  // with a gap between them, and `mortgageYears` alone.
  const std::string offers[] = {
      R"({"transactionType":"rent","askingPrice":"500000.000","rentPaymentPeriod":"monthly"})",
      R"({"transactionType":"swap","askingPrice":"1.000","rentPaymentPeriod":null,)"
      R"("swap":{"mode":"difference","difference":"25000.000","payer":"counterparty"},)"
      R"("swapWanted":"بيت في الكرادة","mortgageYears":10,"notes":""})",
      R"({"transactionType":"swap","askingPrice":"0.000","rentPaymentPeriod":null,"swap":{"mode":"direct"},"notes":"n"})",
      R"({"transactionType":"mortgage","askingPrice":"2.000","rentPaymentPeriod":null,"mortgageYears":0})",
  };
  for (const std::string& text : offers) {
    ASSERT_TRUE(deserialize_offer(text).ok()) << text;
    for (const std::string& near : near_texts(text)) expect_same_as_general_reader<Offer>(near, deserialize_offer);
  }
  // Covers each variant, and the archived one both with and without its optional status.
  const std::string states[] = {
      R"({"kind":"listed","marketStatus":"negotiating"})",
      R"({"kind":"archived","archiveId":"a-1","marketStatus":"reserved"})",
      R"({"kind":"archived","archiveId":"a-1"})",
      R"({"kind":"closed","currentDealId":"d-1","transactionType":"rent"})",
  };
  for (const std::string& text : states) {
    ASSERT_TRUE(parse_listing_state_json(text).ok()) << text;
    for (const std::string& near : near_texts(text))
      expect_same_as_general_reader<ListingState>(near, parse_listing_state_json);
  }
}

// Fills the guarded fields with values that can be told apart from the rest of the record; the
// floor price, for one, differs from the asking price of 750.000. `images` and `video` stay empty
// and absent, as they are after a read from the store.
PropertyRecord sample_record() {
  PropertyRecord r;
  r.id = "p-1";
  r.version = 7;
  r.specifications = parse_specifications_json(kFullSpec).value();
  // The period is left out on purpose of the text, so the reply has to show it as null.
  r.offer = deserialize_offer(R"({"transactionType":"rent","askingPrice":"750.000"})").value();
  r.state = parse_listing_state_json(R"({"kind":"archived","archiveId":"a-1"})").value();
  r.created_at = "2025-03-01T09:30:00.000Z";
  r.updated_at = "2025-03-02T10:00:00.000Z";
  r.owner_name = "سالم";
  r.owner_phone = "07701234567";
  r.floor_price = "700.000";
  r.commission_rate = "2.5";
  r.archive_reason = "sold elsewhere";
  return r;
}

TEST(PropertyReply, SortedKeysAndNoGuardedData) {
  const std::string text = write_reply_text(property_to_value(sample_record()));
  // Keys are sorted at each level, not just the outermost. An absent `video` appears as null,
  // whereas the archived state's absent `marketStatus` is left out altogether.
  EXPECT_EQ(text,
            R"({"createdAt":"2025-03-01T09:30:00.000Z","id":"p-1","images":[],)"
            R"("offer":{"askingPrice":"750.000","rentPaymentPeriod":null,"transactionType":"rent"},)"
            R"("specifications":{"amenities":["garage","hall"],"areaSqm":"250","bathrooms":2.5,)"
            R"("bedrooms":3,"constructionCondition":null,"deedType":"طابو صرف","depthM":"25",)"
            R"("district":"المنصور","floors":9e15,"frontageM":"10","furnitureStatus":null,)"
            R"("landmark":"قرب \"الجامع\"\n\t\\ \u0001","negotiability":"yes","occupancyStatus":null,)"
            R"("ownershipType":null,"paymentMethod":null,"plotNumber":"345/6","propertyType":"house",)"
            R"("sectionNumber":"12","services":[],"strategicPosition":"ركن","streetWidthM":null},)"
            R"("state":{"archiveId":"a-1","kind":"archived"},"updatedAt":"2025-03-02T10:00:00.000Z",)"
            R"("version":7,"video":null})");
  // The rate is searched for with a closing quote because the bare 2.5 is also the number of
  // bathrooms in the reply, where a comma follows it.
  for (const char* hidden : {"سالم", "07701234567", "700.000", "2.5\"", "sold elsewhere"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  }
}

TEST(PropertyReply, OfferAndStateMembersMatchTheStoredForm) {
  const char* offers[] = {
      R"({"transactionType":"swap","askingPrice":"1.000","rentPaymentPeriod":null,"swap":{"mode":"difference","difference":"5.000","payer":"owner"},"swapWanted":"w","mortgageYears":3,"notes":"n"})",
      R"({"transactionType":"sale","askingPrice":"1.000","rentPaymentPeriod":"yearly"})",
  };
  for (const char* text : offers) {
    Offer offer = deserialize_offer(text).value();
    // Parsing the stored text back lets the two forms be compared as values, so the different
    // member order does not matter while a missing or extra member does.
    ReplyValue stored = ReplyValue::parse(write_offer_json(offer));
    EXPECT_EQ(offer_to_value(offer), stored) << text;
  }
  const char* states[] = {
      R"({"kind":"listed","marketStatus":"negotiating"})",
      R"({"kind":"archived","archiveId":"x"})",
      R"({"kind":"closed","currentDealId":"d","transactionType":"rent"})",
  };
  for (const char* text : states) {
    ListingState state = parse_listing_state_json(text).value();
    // Compared with the source text directly, so each text must hold exactly the members that the
    // reply form would give, with no null status.
    EXPECT_EQ(listing_state_to_value(state), ReplyValue::parse(text)) << text;
  }
}

// The limit itself is outside the integer range: 9e15 stays a floating number. JSON has no form
// for infinity or NaN, so both become null, just like an absent value.
TEST(JsonNumber, FollowsTheNumberRule) {
  EXPECT_EQ(write_reply_text(json_number(std::nullopt)), "null");
  EXPECT_EQ(write_reply_text(json_number(3.0)), "3");
  EXPECT_TRUE(json_number(3.0).is_number_integer());
  EXPECT_EQ(write_reply_text(json_number(-0.0)), "0");
  EXPECT_EQ(write_reply_text(json_number(2.5)), "2.5");
  EXPECT_EQ(write_reply_text(json_number(9e15)), "9e15");
  EXPECT_TRUE(json_number(9e15).is_number_float());
  EXPECT_EQ(write_reply_text(json_number(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(write_reply_text(json_number(std::nan(""))), "null");
}

TEST(Enumerations, WordsAndMonths) {
  EXPECT_EQ(rent_period_word(RentPaymentPeriod::HalfYearly), "half_yearly");
  const int months[] = {1, 3, 6, 12};
  // The casts tie the enumerators' order to kRentPeriodWords and to `months`. Inserting or
  // reordering a period means changing all three and the bound of this loop.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rent_period_months(static_cast<RentPaymentPeriod>(i)), months[i]);
    auto read = read_rent_period(JsonValue(std::string(kRentPeriodWords[i])));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(static_cast<int>(read.value()), i);
  }
  EXPECT_FALSE(read_transaction_type(JsonValue("Sale")).ok());
  // The object form, a word with the value null, is accepted for a property type but not for a
  // transaction type.
  EXPECT_FALSE(read_transaction_type(JsonValue{{"sale", nullptr}}).ok());
  EXPECT_TRUE(read_property_type(JsonValue{{"shop", nullptr}}).ok());
}

}  // namespace
}  // namespace hesto
