/*
 * Pins down the stored deal format from three sides: texts that must survive reading and writing,
 * texts that must be refused, and the partial reading of stamps. Two base texts, a full deal and a
 * minimal one, feed table-driven cases, and most variants are made by splicing members into the
 * minimal text. The splices depend on its exact bytes, including the lengths passed to replace, so
 * a change to a base text must be carried through to them.
 */
#include "deals/deal_record.h"

#include <string>

#include <gtest/gtest.h>

namespace hesto {
namespace {

// A deal with every one of the 33 members, in stored order.
const std::string kFullDeal =
    R"({"feeRule":2,"currency":"USD","swapPair":"deal-b",)"
    R"("swap":{"mode":"difference","difference":"1500.000","payer":"owner"},"version":4,)"
    R"("counterpart":{"propertyId":"p-2","version":3,"title":"الكرادة · 200 م²","specifications":)"
    R"({"propertyType":"house","district":"الكرادة","sectionNumber":null,"plotNumber":null,)"
    R"("landmark":null,"areaSqm":"200","frontageM":null,"depthM":null,"streetWidthM":null,)"
    R"("strategicPosition":null,"constructionCondition":null,"deedType":null,"occupancyStatus":null,)"
    R"("ownershipType":null,"furnitureStatus":null,"bedrooms":4,"bathrooms":null,"floors":2.5,)"
    R"("amenities":[],"services":["water"],"paymentMethod":null,"negotiability":null}},)"
    R"("cancellationDisposition":"refund",)"
    R"("refunds":[{"id":"r-1","amount":"100.000","date":"2025-04-02","reason":"إلغاء",)"
    R"("recordedAt":"2025-04-02T08:00:00.000Z"},{"id":"r-2","amount":"5.000","date":"2025-04-03","reason":""}],)"
    R"("cancelled":true,"returnedOn":"2025-04-01","mortgageYears":15,"commissionPending":false,)"
    R"("commissionHistory":[{"at":"2025-03-05T10:00:00.000Z","reason":"تعديل","rate":"2.5",)"
    R"("fee":"250.000","monthly":null,"months":1,"start":"2025-03-01","base":"10000.000"},)"
    R"({"at":"2025-03-06T10:00:00.000Z","reason":"x","rate":"1","fee":"1.000","monthly":"0.500",)"
    R"("months":12,"start":"2025-03-01","base":"1.000"}],"commissionBase":"",)"
    R"("id":"deal-a","propertyId":"p-1","title":"المنصور · 250 م²","type":"swap","amount":"10000.000",)"
    R"("period":"yearly","rate":"2.500000","monthly":"-1.250","months":120,"start":"2025-03-01",)"
    R"("date":"2025-03-01","fee":"0.000","buyer":"علي \"أبو حسن\"","phone":"07701234567",)"
    R"("receipts":[{"id":"rc-1","amount":"100.000","date":"2025-03-02","correctedAmount":"90.000",)"
    R"("corrections":[{"at":"2025-03-03T00:00:00.000Z","previous":"100.000","amount":"90.000",)"
    R"("reason":"خطأ\n"}],"recordedAt":"2025-03-02T09:00:00.000Z"},)"
    R"({"id":"rc-2","amount":"1.000","date":"2025-03-04","corrections":[]}],)"
    R"("returned":true,"returnReason":"فسخ","originalFee":"250.000","returnedAt":"2025-04-01T12:00:00.000Z"})";

// Only the required members.
const std::string kRequiredOnly =
    R"({"id":"d","propertyId":"p","title":"t","type":"sale","amount":"1.000","period":"monthly",)"
    R"("rate":"0","months":1,"start":"2025-01-01","date":"2025-01-01","fee":"0.000","buyer":"b",)"
    R"("phone":"0","receipts":[],"returned":false})";

// What the writer makes of kRequiredOnly. It gains three members: "version":0 from the default,
// and null for `mortgageYears` and `monthly`. Other absent optional members do not appear.
const std::string kRequiredOnlyWritten =
    R"({"version":0,"mortgageYears":null,"id":"d","propertyId":"p","title":"t","type":"sale",)"
    R"("amount":"1.000","period":"monthly","rate":"0","monthly":null,"months":1,"start":"2025-01-01",)"
    R"("date":"2025-01-01","fee":"0.000","buyer":"b","phone":"0","receipts":[],"returned":false})";

// kRequiredOnly with `extra` members added before the closing brace.
std::string required_plus(const std::string& extra) {
  // Cuts the final brace, then appends a comma, the members and a new brace. `extra` must be
  // non-empty and have no outer braces, or the result is not valid JSON. Keys already in the base
  // become duplicates, which one refusal case uses on purpose.
  return kRequiredOnly.substr(0, kRequiredOnly.size() - 1) + "," + extra + "}";
}

// Builds expected output for members stored between `mortgageYears` and `id`. `before_id` must end
// with a comma. With "commissionPending":true, and "-3" the text starts
// {"version":0,"mortgageYears":-3,"commissionPending":true,"id":"d".
std::string written_with(const std::string& before_id, const std::string& mortgage = "null") {
  std::string text = kRequiredOnlyWritten;
  // The 20 is the length of "mortgageYears":null with its quotes: 15 for the quoted key, 1 for the
  // colon, 4 for null.
  text.replace(text.find("\"mortgageYears\":null"), 20, "\"mortgageYears\":" + mortgage);
  text.insert(text.find("\"id\":"), before_id);
  return text;
}

// An empty `out` can stand for "same as the input" because a written deal is never empty; it has
// at least its braces.
struct Golden {
  const char* name;
  std::string in;
  std::string out;  // empty: the same bytes
};

TEST(DealJson, GoldenTextsRoundTrip) {
  const Golden cases[] = {
      {"every member", kFullDeal, ""},
      {"required members only", kRequiredOnly, kRequiredOnlyWritten},
      {"written form of the minimal deal", kRequiredOnlyWritten, ""},
      {"followed by a line feed", kRequiredOnlyWritten + "\n", kRequiredOnlyWritten},
      {"refunds null is not written back", required_plus(R"("refunds":null)"), kRequiredOnlyWritten},
      {"refunds empty stays", required_plus(R"("refunds":[])"),
       [] {
         // `refunds` comes after `version` and before `mortgageYears` in stored order, hence the
         // insertion point.
         std::string t = kRequiredOnlyWritten;
         return t.insert(t.find("\"mortgageYears\""), R"("refunds":[],)");
       }()},
      {"optional nulls are absent",
       required_plus(R"("feeRule":null,"currency":null,"swap":null,"counterpart":null,)"
                     R"("cancellationDisposition":null,"cancelled":null,"monthly":null,)"
                     R"("commissionHistory":null,"returnedAt":null)"),
       kRequiredOnlyWritten},
      {"unknown members dropped",
       required_plus(R"("legacy":{"x":[1,2,{"y":null}]},"Version":"x")"), kRequiredOnlyWritten},
      {"receipt correctedAmount null dropped",
       R"({"receipts":[{"date":"2025-01-02","correctedAmount":null,"amount":"5.000","id":"r"}],)" +
           kRequiredOnly.substr(1).replace(kRequiredOnly.substr(1).find(",\"receipts\":[]"), 14, ""),
       [] {
         // The input puts receipts first and lists the receipt's members as date, correctedAmount,
         // amount, id. The expected text has both back in stored order, with the null
         // correctedAmount gone.
         std::string t = kRequiredOnlyWritten;
         t.replace(t.find("\"receipts\":[]"), 13,
                   R"("receipts":[{"id":"r","amount":"5.000","date":"2025-01-02"}])");
         return t;
       }()},
      {"mortgage years and flags", required_plus(R"("mortgageYears":-3,"commissionPending":true)"),
       written_with(R"("commissionPending":true,)", "-3")},
      {"direct swap", required_plus(R"("swap":{"mode":"direct","payer":"owner"})"),
       [] {
         std::string t = kRequiredOnlyWritten;
         // Position 1 is just after the opening brace, since `swap` precedes `version`. The input
         // also gives a `payer`, which the direct mode does not keep.
         t.insert(1, R"("swap":{"mode":"direct"},)");
         return t;
       }()},
      {"control characters and solidus",
       required_plus(R"("returnReason":"a\/b\u0000\u001F\b\f\r\t\n\u00e9")"),
       kRequiredOnlyWritten.substr(0, kRequiredOnlyWritten.size() - 1) +
           R"(,"returnReason":"a/b\u0000\u001f\b\f\r\t\né"})"},
  };
  for (const auto& c : cases) {
    auto deal = parse_deal_json(c.in);
    // ASSERT ends the whole test at the first text that does not parse, because the lines below
    // need the value; the case name in the message tells which row it was.
    ASSERT_TRUE(deal.ok()) << c.name << ": " << deal.error().description;
    const std::string written = write_deal_json(deal.value());
    EXPECT_EQ(written, c.out.empty() ? c.in : c.out) << c.name;
    auto again = parse_deal_json(written);
    ASSERT_TRUE(again.ok()) << c.name;
    // Compares records, not texts, through the defaulted equality, so a field that the writer
    // loses shows up even where the expected text has the same gap.
    EXPECT_EQ(again.value(), deal.value()) << c.name;
    EXPECT_EQ(write_deal_json(again.value()), written) << c.name;
  }
}

// Checks that values land in the right fields, which a round trip alone cannot show: two keys
// swapped in both reader and writer would still give back the same bytes.
TEST(DealJson, ReadsTheFullDealIntoItsFields) {
  const Deal d = parse_deal_json(kFullDeal).value();
  EXPECT_EQ(d.version, 4);
  EXPECT_EQ(d.fee_rule, 2);
  // Must be an ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(d.swap.has_value());
  EXPECT_EQ(std::get<SwapTerms::Difference>(d.swap->terms).payer, SwapPayer::Owner);
  ASSERT_TRUE(d.counterpart.has_value());
  EXPECT_EQ(d.counterpart->specifications.bedrooms, 4.0);
  EXPECT_EQ(d.cancellation_disposition, CancellationDisposition::Refund);
  // An empty text is a value: comparing an absent optional with "" would fail here.
  EXPECT_EQ(d.commission_base, "");
  EXPECT_EQ(d.period, RentPaymentPeriod::Yearly);
  ASSERT_EQ(d.receipts.size(), 2u);
  EXPECT_EQ(d.receipts[0].corrections->at(0).reason, "خطأ\n");
  // The second receipt has "corrections":[], so the optional holds a list with no elements.
  EXPECT_TRUE(d.receipts[1].corrections->empty());
  EXPECT_FALSE(d.commission_history->at(0).monthly.has_value());
  EXPECT_EQ(d.commission_history->at(1).monthly, "0.500");
}

// The category separates three situations: Data for valid JSON that is no valid deal, Syntax for
// text after the object, Eof for text that ends early. The cut at 40 characters falls right after
// the quote that opens the `type` key. The version beyond range is 9223372036854775808, one more
// than the largest signed 64-bit integer.
TEST(DealJson, RefusesBadTexts) {
  struct Case {
    const char* name;
    std::string text;
    JsonErrorCategory category;
    std::string description;  // checked when not empty
  } cases[] = {
      {"receipts null", [] {
         std::string t = kRequiredOnly;
         return t.replace(t.find("\"receipts\":[]"), 13, "\"receipts\":null");
       }(), JsonErrorCategory::Data, ""},
      {"receipts missing", [] {
         std::string t = kRequiredOnly;
         // Takes 14 characters, one more than the case above, so that the comma before the key
         // goes too. Otherwise the text would fail as bad syntax instead of as a missing field.
         return t.replace(t.find(",\"receipts\":[]"), 14, "");
       }(), JsonErrorCategory::Data, "missing field `receipts`"},
      {"first missing in table order", R"({"returned":false})", JsonErrorCategory::Data,
       "missing field `id`"},
      {"title missing after id and propertyId", R"({"id":"d","propertyId":"p"})",
       JsonErrorCategory::Data, "missing field `title`"},
      {"version with fraction", required_plus(R"("version":1.0)"), JsonErrorCategory::Data, ""},
      {"version null", required_plus(R"("version":null)"), JsonErrorCategory::Data, ""},
      {"version beyond 64 bits", required_plus(R"("version":9223372036854775808)"), JsonErrorCategory::Data, ""},
      {"months as text", [] {
         std::string t = kRequiredOnly;
         return t.replace(t.find("\"months\":1"), 10, "\"months\":\"1\"");
       }(), JsonErrorCategory::Data, ""},
      {"disposition capitalised", required_plus(R"("cancellationDisposition":"Keep")"), JsonErrorCategory::Data, ""},
      {"correction without previous",
       [] {
         // The missing member sits two levels down, in a correction inside a receipt. The expected
         // description names just the field, without the path to it.
         std::string t = kRequiredOnly;
         return t.replace(t.find("\"receipts\":[]"), 13,
                          R"("receipts":[{"id":"r","amount":"1","date":"d","corrections":[{"at":"a","amount":"1","reason":"r"}]}])");
       }(),
       JsonErrorCategory::Data, "missing field `previous`"},
      {"receipt without date",
       [] {
         std::string t = kRequiredOnly;
         return t.replace(t.find("\"receipts\":[]"), 13, R"("receipts":[{"id":"r","amount":"1"}])");
       }(),
       JsonErrorCategory::Data, "missing field `date`"},
      {"refund without reason", required_plus(R"("refunds":[{"id":"r","amount":"1","date":"d"}])"),
       JsonErrorCategory::Data, "missing field `reason`"},
      {"history without base",
       required_plus(R"("commissionHistory":[{"at":"a","reason":"r","rate":"1","fee":"1","months":1,"start":"s"}])"),
       JsonErrorCategory::Data, "missing field `base`"},
      {"counterpart without version",
       required_plus(R"("counterpart":{"propertyId":"p","title":"t","specifications":{"propertyType":"land","district":"d","areaSqm":"1"}})"),
       JsonErrorCategory::Data, "missing field `version`"},
      {"counterpart with bad specifications",
       required_plus(R"("counterpart":{"propertyId":"p","version":1,"title":"t","specifications":{"propertyType":"land"}})"),
       JsonErrorCategory::Data, ""},
      {"unknown type word", [] {
         std::string t = kRequiredOnly;
         return t.replace(t.find("\"sale\""), 6, "\"lease\"");
       }(), JsonErrorCategory::Data, ""},
      {"returned as text", [] {
         std::string t = kRequiredOnly;
         return t.replace(t.find("\"returned\":false"), 16, "\"returned\":\"false\"");
       }(), JsonErrorCategory::Data, ""},
      {"amount as number", [] {
         // The 16 characters are the quoted key, the colon and the quoted "1.000". A bare 1 must
         // fail although it is a sensible amount, because money is stored as text.
         std::string t = kRequiredOnly;
         return t.replace(t.find("\"amount\":\"1.000\""), 16, "\"amount\":1");
       }(), JsonErrorCategory::Data, ""},
      {"duplicate key", required_plus(R"("id":"again")"), JsonErrorCategory::Data,
       "duplicate field `id`"},
      {"mortgage years with fraction", required_plus(R"("mortgageYears":1.5)"), JsonErrorCategory::Data, ""},
      {"followed by text", kRequiredOnly + "x", JsonErrorCategory::Syntax, ""},
      {"followed by a second object", kRequiredOnly + "{}", JsonErrorCategory::Syntax, ""},
      {"cut short", kRequiredOnly.substr(0, 40), JsonErrorCategory::Eof, ""},
      {"array in place of the object", "[]", JsonErrorCategory::Data, ""},
      {"null in place of the object", "null", JsonErrorCategory::Data, ""},
  };
  for (const auto& c : cases) {
    auto deal = parse_deal_json(c.text);
    ASSERT_FALSE(deal.ok()) << c.name;
    EXPECT_EQ(deal.error().category, c.category) << c.name << ": " << deal.error().description;
    // Rows with an empty description check the category alone, which leaves the wording of those
    // messages free to change.
    if (!c.description.empty()) {
      EXPECT_EQ(deal.error().description, c.description) << c.name;
    }
  }
}

// Expected values are given in member order: receipts, refunds, returned, returned_at. In the full
// deal the first receipt and the first refund carry a stamp and the second ones do not, so both
// lists become true, false.
TEST(DealStamps, ReadsOnlyWhatTheRepairNeeds) {
  struct Case {
    const char* name;
    std::string text;
    Stamps expected;
  } cases[] = {
      {"empty object", "{}", Stamps{}},
      {"stamped and unstamped receipts",
       R"({"receipts":[{"recordedAt":"2025-01-01T00:00:00.000Z"},{"recordedAt":null},{}],"returned":true,"returnedAt":""})",
       Stamps{{{true}, {false}, {false}}, std::nullopt, true, true}},
      {"refunds null", R"({"refunds":null,"returnedAt":null})", Stamps{}},
      {"refunds listed", R"({"refunds":[{"recordedAt":5},{"id":"x"}],"returnedAt":0})",
       Stamps{{}, std::vector<Stamps::Entry>{{true}, {false}}, false, true}},
      {"other members skipped whatever their form",
       R"({"receipts":[],"version":"x","amount":[{"a":1}],"id":null})", Stamps{}},
      {"the full deal", kFullDeal,
       Stamps{{{true}, {false}}, std::vector<Stamps::Entry>{{true}, {false}}, true, true}},
  };
  for (const auto& c : cases) {
    auto stamps = parse_deal_stamps(c.text);
    ASSERT_TRUE(stamps.ok()) << c.name << ": " << stamps.error().description;
    EXPECT_EQ(stamps.value(), c.expected) << c.name;
  }
  // The partial reading is lenient only about members it skips. Those it reads must have the right
  // kind: null is refused for `receipts` and `returned`, an object for `refunds`, a number as a
  // receipt, and text after the object.
  const char* refused[] = {
      R"({"receipts":null})", R"({"receipts":[1]})", R"({"refunds":{}})",
      R"({"returned":null})", R"({"returned":"true"})", "[]", R"({} x)",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_deal_stamps(text).ok()) << text;
}

}  // namespace
}  // namespace hesto
