/*
 * Exercises request-to-property matching through its public calls. A request is written as JSON
 * text and read by prepare_client_entry, property rows go into a ClientMatchIndex, and
 * request_has_same_match answers with a state, a found flag and a message. The later cases count
 * matches over several entries, which keep their outcomes between counts, and turn JSON values
 * into display text.
 */
#include "clients/client_matching.h"

#include <gtest/gtest.h>

#include "json/json_reader.h"

namespace hesto {
namespace {

// The defaults describe an open house sale with a budget up to 1000, which the rows made by
// property() fit at a price of 500, so a case names only what it changes. Designated initializers
// must follow the order of these members.
struct Request {
  std::string type = "sale";
  std::string property_type = "house";
  std::string period = "monthly";
  std::string min{};
  std::string max = "1000";
  std::string max_area{};
  std::string price_allowance{};
  std::string area_allowance{};
  std::string criteria = "{}";
  bool active = true;
};

// The members are spliced in without escaping, so a value must not contain a quote or backslash.
// Criteria go in without quotes around them and must already be a JSON object.
ClientEntry entry_of(const Request& r) {
  std::string text = R"({"id":"r","name":"n","phone":"07700000000","type":")" + r.type + R"(","propertyType":")" +
                     r.property_type + R"(","period":")" + r.period + R"(","min":")" + r.min + R"(","max":")" + r.max +
                     R"(","maxArea":")" + r.max_area + R"(","priceAllowance":")" + r.price_allowance +
                     R"(","areaAllowance":")" + r.area_allowance + R"(","criteria":)" + r.criteria +
                     R"(,"active":)" + (r.active ? "true" : "false") + "}";
  auto entry = prepare_client_entry(text, 1);
  EXPECT_TRUE(entry.ok()) << text;
  return std::move(entry).value();
}

MatchPropertyRow property(TransactionType type, std::string price, std::string area = "100") {
  MatchPropertyRow row;
  row.specifications.property_type = PropertyType::House;
  row.specifications.district = "المنصور";
  row.specifications.area_sqm = std::move(area);
  row.offer.transaction_type = type;
  row.offer.asking_price = std::move(price);
  row.state.kind = ListedState{MarketStatus::Available};
  return row;
}

// Builds a new index and a new entry on each call, so no outcome cached by an earlier call can
// answer for this one.
MatchOutcome outcome(const Request& r, const std::vector<MatchPropertyRow>& rows) {
  ClientMatchIndex index;
  for (const auto& row : rows) add_match_property(index, row);
  ClientEntry e = entry_of(r);
  return request_has_same_match(e, index);
}

// Found as a state means the comparison ran to its end, even when nothing fits. Checking it here
// keeps a failed reading from passing as a plain "does not fit".
bool fits(const Request& r, const MatchPropertyRow& row) {
  MatchOutcome o = outcome(r, {row});
  EXPECT_EQ(o.state, MatchOutcome::State::Found) << o.message;
  return o.found;
}

TEST(ClientMatching, AreaWithAllowanceAndUnreadAreaWithoutWish) {
  Request r;
  r.max_area = "140";
  r.area_allowance = "10";
  // The limit is inclusive: 140 + 10 = 150 fits, and 150.001 is over by the smallest step of three
  // decimals.
  EXPECT_TRUE(fits(r, property(TransactionType::Sale, "500", "150")));
  EXPECT_FALSE(fits(r, property(TransactionType::Sale, "500", "150.001")));
  // Without a wished area the property's area is not compared, so the text "lots" does no harm;
  // with one, the same row ends in an error message.
  Request no_area;
  EXPECT_TRUE(fits(no_area, property(TransactionType::Sale, "500", "lots")));
  EXPECT_EQ(outcome(r, {property(TransactionType::Sale, "500", "lots")}).message,
            "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.");
}

TEST(ClientMatching, RentPeriodsSameAndAlternative) {
  auto yearly = property(TransactionType::Rent, "4800");
  yearly.offer.rent_payment_period = RentPaymentPeriod::Yearly;
  // 4800 a year is 400 a month, inside 300 to 500, but the differing period keeps it from being a
  // same match.
  Request monthly{.type = "rent", .period = "monthly", .min = "300", .max = "500"};
  EXPECT_FALSE(fits(monthly, yearly));  // only an alternative fit
  Request per_year{.type = "rent", .period = "yearly", .min = "3600", .max = "6000"};
  EXPECT_TRUE(fits(per_year, yearly));
}

TEST(ClientMatching, BudgetWithPriceAllowance) {
  // The allowance is added to the maximum, 500 + 50 = 550, and the sum itself still fits.
  Request r{.max = "500", .price_allowance = "50"};
  EXPECT_TRUE(fits(r, property(TransactionType::Sale, "550")));
  EXPECT_FALSE(fits(r, property(TransactionType::Sale, "550.001")));
  // 550 is under the maximum of 900 but below the minimum of 600, so both ends of the range are
  // applied.
  Request with_min{.min = "600", .max = "900"};
  EXPECT_FALSE(fits(with_min, property(TransactionType::Sale, "550")));
}

TEST(ClientMatching, PriceBoundOnRentOnlyWithRentPeriodCriterion) {
  auto rent = property(TransactionType::Rent, "450");
  rent.offer.rent_payment_period = RentPaymentPeriod::Monthly;
  // 450 is above the priceMax of 400 and still fits, because the criterion is not applied to a
  // rent until rentPaymentPeriod is given too. With both present, 400 refuses it and 450 accepts
  // it.
  EXPECT_TRUE(fits(Request{.type = "rent", .criteria = R"({"priceMax":"400"})"}, rent));
  EXPECT_FALSE(fits(Request{.type = "rent", .criteria = R"({"priceMax":"400","rentPaymentPeriod":"monthly"})"}, rent));
  EXPECT_TRUE(fits(Request{.type = "rent", .criteria = R"({"priceMax":"450","rentPaymentPeriod":"monthly"})"}, rent));
}

TEST(ClientMatching, SpecRangeReadsTheNumbersScriptText) {
  auto row = property(TransactionType::Sale, "500");
  // The minimum comes as text and is compared as a number: 2 is too few, 3 is enough, and a
  // property without a bedroom count does not fit.
  Request r{.criteria = R"({"bedroomsMin":"3"})"};
  row.specifications.bedrooms = 2;
  EXPECT_FALSE(fits(r, row));
  row.specifications.bedrooms.reset();
  EXPECT_FALSE(fits(r, row));
  row.specifications.bedrooms = 3;
  EXPECT_TRUE(fits(r, row));
}

TEST(ClientMatching, ListCriteriaAreExactParts) {
  auto row = property(TransactionType::Sale, "500");
  row.specifications.amenities = {"garage", "roof", "hall"};
  // The wish is split at commas and each part must equal an amenity. In "garage, roof" the space
  // belongs to the second part, and a trailing comma adds an empty part that only an empty amenity
  // satisfies.
  EXPECT_TRUE(fits(Request{.criteria = R"({"amenities":"garage,roof"})"}, row));
  EXPECT_FALSE(fits(Request{.criteria = R"({"amenities":"garage, roof"})"}, row));
  EXPECT_FALSE(fits(Request{.criteria = R"({"amenities":"garage,"})"}, row));
  row.specifications.amenities.push_back("");
  EXPECT_TRUE(fits(Request{.criteria = R"({"amenities":"garage,"})"}, row));
}

TEST(ClientMatching, TextCriteriaFoldAndInheritedMembers) {
  auto row = property(TransactionType::Sale, "500");
  row.specifications.district = "حي المنصورة";
  // The wish ends in a different letter from the district and covers only part of it, so this
  // needs both letter folding and a substring match.
  EXPECT_TRUE(fits(Request{.criteria = R"({"district":"المنصوره"})"}, row));
  EXPECT_FALSE(fits(Request{.criteria = R"({"district":"الكرادة"})"}, row));
  // These two names are not property fields. They match as they would on a script object, whose
  // inherited members have a text containing "object"; an unknown name such as "nothing" does not
  // match.
  EXPECT_TRUE(fits(Request{.criteria = R"({"constructor":"object"})"}, row));
  EXPECT_TRUE(fits(Request{.criteria = R"({"__proto__":"[object"})"}, row));
  EXPECT_FALSE(fits(Request{.criteria = R"({"nothing":"x"})"}, row));
}

TEST(ClientMatching, MortgageYearsAsScriptNumbers) {
  auto row = property(TransactionType::Mortgage, "500");
  row.offer.mortgage_years = 5;
  // An Arabic-Indic digit and a hexadecimal text both convert to 5 as script numbers, while "5
  // years" does not convert as a whole.
  EXPECT_TRUE(fits(Request{.type = "mortgage", .criteria = R"({"mortgageYears":"٥"})"}, row));
  EXPECT_TRUE(fits(Request{.type = "mortgage", .criteria = R"({"mortgageYears":"0x5"})"}, row));
  EXPECT_FALSE(fits(Request{.type = "mortgage", .criteria = R"({"mortgageYears":"5 years"})"}, row));
}

TEST(ClientMatching, UnknownPropertyTypeMatchesNothing) {
  // The unknown type is no error: the entry is still prepared and simply fits no row.
  EXPECT_FALSE(fits(Request{.property_type = "villa"}, property(TransactionType::Sale, "500")));
}

TEST(ClientMatching, UnreadableMaxFailsOnlyWhenReached) {
  Request r{.max = "abc"};
  EXPECT_EQ(outcome(r, {property(TransactionType::Sale, "500")}).message, "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.");
  // The district criterion rejects the row before the budget is compared, so the unreadable
  // maximum is never reached and the outcome is a plain "not found".
  Request blocked{.max = "abc", .criteria = R"({"district":"nowhere"})"};
  const MatchOutcome o = outcome(blocked, {property(TransactionType::Sale, "500")});
  EXPECT_EQ(o.state, MatchOutcome::State::Found);
  EXPECT_FALSE(o.found);
}

TEST(ClientMatching, OnlyListedAvailablePropertiesCount) {
  // Both rows would fit the default request by type and price, so their state alone keeps them
  // out.
  auto reserved = property(TransactionType::Sale, "500");
  reserved.state.kind = ListedState{MarketStatus::Reserved};
  auto archived = property(TransactionType::Sale, "500");
  archived.state.kind = ArchivedState{"a1", std::nullopt};
  EXPECT_FALSE(outcome(Request{}, {reserved, archived}).found);
}

TEST(CountMatchedRequests, CountsOpenRequestsAndStopsAtFirstFailure) {
  ClientMatchIndex index;
  add_match_property(index, property(TransactionType::Sale, "500"));
  std::vector<ClientEntry> entries;
  // Of the four, the second is closed and the third allows only 10 against a price of 500, which
  // leaves two matches.
  entries.push_back(entry_of(Request{}));
  entries.push_back(entry_of(Request{.active = false}));
  entries.push_back(entry_of(Request{.max = "10"}));
  entries.push_back(entry_of(Request{}));
  MatchCount count = count_matched_requests(entries, index);
  EXPECT_EQ(count.matched, 2);
  EXPECT_FALSE(count.error);
  // Placed at index 1, ahead of entries already counted, so the second count stops there and gives
  // an error in place of a number.
  entries.insert(entries.begin() + 1, entry_of(Request{.max = "x"}));
  count = count_matched_requests(entries, index);
  EXPECT_FALSE(count.matched);
  EXPECT_EQ(count.error, "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.");
  EXPECT_EQ(entries.back().outcome.state, MatchOutcome::State::Found);  // cached from the first count
}

TEST(MatchValue, DisplayTextAsScriptString) {
  auto v = [](const char* json) { return js_display_text(read_match_value("k", parse_json(json).value())); };
  EXPECT_EQ(v("null"), "null");
  EXPECT_EQ(v("true"), "true");
  EXPECT_EQ(v("3"), "3");
  EXPECT_EQ(v("2.5"), "2.5");
  // Script numbers switch to exponent form at 1e21 and write the plus sign.
  EXPECT_EQ(v("1e21"), "1e+21");
  // Inside an array, null shows as "null" and an object as its JSON text, whereas an object on its
  // own shows as "[object Object]".
  EXPECT_EQ(v(R"(["a",1,null,{"b":2}])"), R"(a,1,null,{"b":2})");
  EXPECT_EQ(v("[]"), "");
  EXPECT_EQ(v(R"({"a":1})"), "[object Object]");
}

}  // namespace
}  // namespace hesto
