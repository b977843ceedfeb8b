// Closing deals through the command service.
#include <gtest/gtest.h>

#include "deals/deal_test_fixture.h"
#include "json/json_reader.h"

namespace hesto {
namespace {

using testing::DealFixture;

// Sends close commands as JSON text through the fixture, then reads back the stored deals,
// property states, versions and audit entries. members builds an input that is valid for a freshly
// read property, and each test changes it through `extra`. The cases cover a plain sale, a table
// of refusals, the floor price, version conflicts, swap pairs, mortgages and a locked session.
// Error texts are compared word for word, so a changed message in the closing code must be changed
// here too.
class DealCloseTest : public DealFixture {
 protected:
  // `extra` is pasted directly after the last member, so it must start with a comma or be empty.
  // The version is read at the time of the call, so the input is current unless the property
  // changes before it is sent.
  std::string members(std::string_view property, std::string_view type, std::string_view amount,
                      std::string_view extra = "") {
    // The outer braces are left off; the refusal test adds them itself when it has to parse the
    // text.
    return fmt::format(
        R"("propertyId":"{}","expectedVersion":{},"type":"{}","amount":"{}","period":"monthly","buyer":"علي","phone":"07701234567"{})",
        property, property_version(property), type, amount, extra);
  }
};

// The input is loosely written on purpose: Arabic digits with separators, a phone lacking its
// leading zero, spaces around the buyer and an empty currency. The stored deal shows which of
// these are normalised: the amount becomes 150000000.000 and the phone 07701234567, but the buyer
// keeps its spaces.
TEST_F(DealCloseTest, SaleStoresTheNewDealAndClosesTheProperty) {
  const std::string property =
      add_property(R"({"transactionType":"sale","askingPrice":"150000000"})", R"(,"commissionRate":"2.5")");
  const std::int64_t version = property_version(property);
  auto closed = close(fmt::format(
      R"("propertyId":"{}","expectedVersion":{},"type":"sale","amount":"١٥٠٬٠٠٠٬٠٠٠","period":"yearly","buyer":" علي ","phone":"7701234567","currency":"")",
      property, version));
  ASSERT_TRUE(closed.ok()) << closed.error().message;
  EXPECT_FALSE(closed.value().contains("pairId"));
  const std::string id = closed.value()["id"].get<std::string>();
  // Compares the full stored text, so member order counts as well. Empty mortgageYears and monthly
  // are written as null, while currency, swap, swapPair and counterpart are left out when unset.
  EXPECT_EQ(deal_text(id),
            fmt::format(R"({{"feeRule":2,"version":0,"mortgageYears":null,"commissionPending":true,)"
                        R"("commissionHistory":[],"commissionBase":"150000000.000","id":"{}","propertyId":"{}",)"
                        R"("title":"المنصور · 200 م²","type":"sale","amount":"150000000.000","period":"yearly",)"
                        R"("rate":"2.5","monthly":null,"months":1,"start":"2025-03-01","date":"2025-03-01",)"
                        R"("fee":"0.000","buyer":" علي ","phone":"07701234567","receipts":[],"returned":false}})",
                        id, property));
  EXPECT_EQ(property_version(property), version + 1);
  EXPECT_EQ(property_state(property), fmt::format(R"({{"kind":"closed","currentDealId":"{}","transactionType":"sale"}})", id));
  // The query returns the sort key itself, not a number of rows: the first deal in the store gets
  // key 1.
  EXPECT_EQ(count(fmt::format("SELECT sort_key FROM deals WHERE id = '{}'", id)), 1);
  EXPECT_EQ(last_audit_detail("deal.close"), fmt::format(R"({{"propertyId":"{}","type":"sale"}})", property));
}

struct Refusal {
  const char* name;
  const char* offer;         // the property's offer
  // Starts with a comma when not empty, as it is added to the property input after other members.
  const char* property_extra;  // more property input members
  const char* type;
  const char* amount;
  // Starts with a comma when not empty; the test cuts off that first character before parsing the
  // rest.
  const char* extra;  // more close input members
  const char* code;
  const char* message;
};

// Some rows also pin the order of the checks. Rent with a counterpart names a property that does
// not exist, yet expects the rule about types, so the lookup must come later; the mortgage row
// with the same id gets NOT_FOUND. In the swap row the property's offer has terms but the input
// has none, which shows that terms are not taken over from the offer. The floor row misses 900 by
// the smallest step, 899.999.
const Refusal kRefusals[] = {
    {"type differs", R"({"transactionType":"sale","askingPrice":"1000"})", "", "rent", "1000", "", "VALIDATION_ERROR",
     "نوع الصفقة يجب أن يطابق نوع المعاملة المسجّل للعقار. عدّل العقار أولاً."},
    {"buyer of spaces", R"({"transactionType":"sale","askingPrice":"1000"})", "", "sale", "1000",
     R"(,"buyer":"   ")", "VALIDATION_ERROR", "راجع مبلغ المعاملة وبيانات الطرف."},
    {"zero amount", R"({"transactionType":"sale","askingPrice":"1000"})", "", "sale", "0.000", "",
     "VALIDATION_ERROR", "راجع مبلغ المعاملة وبيانات الطرف."},
    {"unreadable amount", R"({"transactionType":"sale","askingPrice":"1000"})", "", "sale", "1.5678", "",
     "VALIDATION_ERROR", "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية."},
    {"bad phone", R"({"transactionType":"sale","askingPrice":"1000"})", "", "sale", "1000", R"(,"phone":"123")",
     "VALIDATION_ERROR",
     "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً."},
    {"lower-case currency", R"({"transactionType":"sale","askingPrice":"1000"})", "", "sale", "1000",
     R"(,"currency":"usd")", "VALIDATION_ERROR", "اختر عملة الصفقة: دينار عراقي أو دولار أمريكي."},
    {"currency with a space", R"({"transactionType":"sale","askingPrice":"1000"})", "", "sale", "1000",
     R"(,"currency":"IQD ")", "VALIDATION_ERROR", "اختر عملة الصفقة: دينار عراقي أو دولار أمريكي."},
    {"below floor by one thousandth", R"({"transactionType":"sale","askingPrice":"1000"})",
     R"(,"floorPrice":"900")", "sale", "899.999", "", "BELOW_FLOOR",
     "المبلغ المتفق عليه أقل من أدنى سعر مقبول لهذا العقار، فلا تُغلق الصفقة به. راجع صاحب المكتب، أو اعرض أدنى "
     "سعر مقبول بكلمة المرور ثم عدّل المبلغ."},
    {"rent with a counterpart", R"({"transactionType":"rent","askingPrice":"1000","rentPaymentPeriod":"monthly"})",
     "", "rent", "1000", R"(,"counterpart":{"propertyId":"nowhere","expectedVersion":0})", "VALIDATION_ERROR",
     "ربط عقار مقابل متاح للبدل والرهن فقط."},
    {"unknown counterpart", R"({"transactionType":"mortgage","askingPrice":"1000"})", "", "mortgage", "1000",
     R"(,"counterpart":{"propertyId":"nowhere","expectedVersion":0})", "NOT_FOUND",
     "لم يعد العقار موجوداً. حدّث القائمة."},
    {"mortgage of zero years", R"({"transactionType":"mortgage","askingPrice":"1000"})", "", "mortgage", "1000",
     R"(,"mortgageYears":0)", "VALIDATION_ERROR", "مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر."},
    {"swap without terms", R"({"transactionType":"swap","askingPrice":"1000","swap":{"mode":"direct"}})", "",
     "swap", "1000", "", "VALIDATION_ERROR", "حدد نوع البدل: مباشر أو مع فارق سعري."},
    {"missing period", R"({"transactionType":"sale","askingPrice":"1000"})", "", "sale", "1000",
     R"(,"period":null)", "VALIDATION_ERROR", "بيانات الطلب غير صالحة: البيانات"},
};

// Every row gets its own property, and the deal count must stay zero through the whole loop, so a
// row that wrongly succeeds also fails the rows after it.
TEST_F(DealCloseTest, RefusalsChangeNothing) {
  for (const Refusal& r : kRefusals) {
    const std::string property = add_property(r.offer, r.property_extra);
    const std::int64_t version = property_version(property);
    // Counted after add_property, so that only entries made by the close call can change the
    // number.
    const std::int64_t audits = count("SELECT COUNT(*) FROM audit");
    std::string input = members(property, r.type, r.amount);
    // A later member of the same key replaces the default.
    const std::string extra = r.extra;
    // Appending the text would leave two members with one key. Merging parsed objects gives a
    // single value instead: with `,"phone":"123"` the default 07701234567 is overwritten, and the
    // braces are then stripped again because close takes bare members.
    if (!extra.empty()) {
      auto base = JsonValue::parse("{" + input + "}");
      auto more = JsonValue::parse("{" + extra.substr(1) + "}");
      for (auto& [k, v] : more.items()) base[k] = v;
      input = base.dump();
      input = input.substr(1, input.size() - 2);
    }
    auto closed = close(input);
    // Names the row in any failure reported by the checks below, which would otherwise look alike
    // for all rows.
    SCOPED_TRACE(r.name);
    expect_error(closed, r.code, r.message);
    EXPECT_EQ(count("SELECT COUNT(*) FROM deals"), 0);
    EXPECT_EQ(property_version(property), version);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), audits);
  }
}

// Three sales that must pass: exactly at the floor of 900, one dollar against that same floor, and
// one dinar where no floor is set. The first fixes the comparison as strict, the second the limit
// to dinars.
TEST_F(DealCloseTest, FloorRuleAppliesOnlyToDinarSales) {
  const std::string floor = R"(,"floorPrice":"900")";
  const std::string at_floor = add_property(R"({"transactionType":"sale","askingPrice":"1000"})", floor);
  EXPECT_TRUE(close(members(at_floor, "sale", "900")).ok());
  const std::string dollars = add_property(R"({"transactionType":"sale","askingPrice":"1000"})", floor);
  auto closed = close(members(dollars, "sale", "1", R"(,"currency":"USD")"));
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(deal(closed.value()["id"].get<std::string>()).currency, "USD");
  const std::string no_floor = add_property(R"({"transactionType":"sale","askingPrice":"1000"})");
  EXPECT_TRUE(close(members(no_floor, "sale", "1")).ok());
}

TEST_F(DealCloseTest, StaleOrClosedPropertyIsAConflict) {
  const std::string property = add_property();
  // One more than the current version is refused as well: the versions must be equal, not merely
  // recent enough.
  auto stale = close(fmt::format(
      R"("propertyId":"{}","expectedVersion":{},"type":"sale","amount":"1","period":"monthly","buyer":"a","phone":"07701234567")",
      property, property_version(property) + 1));
  expect_error(stale, "VERSION_CONFLICT", "تغيّرت بيانات العقار. أغلق النافذة وافتح آخر نسخة قبل تأكيد الصفقة.");
  ASSERT_TRUE(close(members(property, "sale", "1")).ok());
  // members reads the raised version again, so this second close passes the version check and is
  // stopped by the closed state.
  expect_error(close(members(property, "sale", "1")), "VERSION_CONFLICT", "أُغلقت معاملة العقار بالفعل.");
  // Archived is another state that is not Listed, so it gives the same conflict and message as a
  // closed property.
  const std::string archived = add_property();
  ASSERT_TRUE(harness_.call("property_archive", fmt::format(R"({{"id":"{}","reason":"x"}})", archived)).ok());
  expect_error(close(members(archived, "sale", "1")), "VERSION_CONFLICT", "أُغلقت معاملة العقار بالفعل.");
  // The lookup fails before any version is compared, so the version sent for an unknown id does
  // not matter.
  expect_error(close(members("missing", "sale", "1")), "NOT_FOUND", "لم يعد العقار موجوداً. حدّث القائمة.");
}

// The two properties differ in district, rate, asking price and offer type, so a value copied from
// the wrong side shows up. The counterpart is offered for sale, which a swap accepts, and it must
// still end up closed as a swap.
TEST_F(DealCloseTest, SwapWithCounterpartMakesAPairWithThePayerFlipped) {
  const std::string swap_offer =
      R"({"transactionType":"swap","askingPrice":"500000","swap":{"mode":"difference","difference":"1000","payer":"owner"}})";
  const std::string mine = add_property(swap_offer, R"(,"commissionRate":"1")", "الكرادة");
  const std::string theirs = add_property(R"({"transactionType":"sale","askingPrice":"750000"})",
                                          R"(,"commissionRate":"2")", "زيونة");
  // Both versions are taken before the close, because the snapshots must hold these numbers while
  // the properties themselves move on by one.
  const std::int64_t mine_version = property_version(mine);
  const std::int64_t theirs_version = property_version(theirs);
  auto closed = close(members(
      mine, "swap", "500000",
      fmt::format(
          R"(,"swap":{{"mode":"difference","difference":"1,000","payer":"owner"}},"counterpart":{{"propertyId":"{}","expectedVersion":{},"buyer":" صاحب ","phone":"07811112222"}})",
          theirs, theirs_version)));
  ASSERT_TRUE(closed.ok()) << closed.error().message;
  const std::string id = closed.value()["id"].get<std::string>();
  const std::string pair = closed.value()["pairId"].get<std::string>();
  const Deal first = deal(id);
  const Deal second = deal(pair);
  EXPECT_EQ(first.swap_pair, pair);
  EXPECT_EQ(second.swap_pair, id);
  EXPECT_EQ(std::get<SwapTerms::Difference>(first.swap->terms).payer, SwapPayer::Owner);
  EXPECT_EQ(std::get<SwapTerms::Difference>(second.swap->terms).payer, SwapPayer::Counterparty);
  // The input said "1,000": the difference is stored in normal form, and flipping the payer for
  // the paired deal leaves it alone.
  EXPECT_EQ(std::get<SwapTerms::Difference>(second.swap->terms).difference, "1000.000");
  EXPECT_EQ(first.commission_base, "");
  EXPECT_EQ(second.commission_base, "");
  // The second property's own asking price, not the 500000 agreed for the first.
  EXPECT_EQ(second.amount, "750000.000");
  // Sent as " صاحب " with spaces; unlike the first deal's buyer, the counterpart's owner is stored
  // trimmed.
  EXPECT_EQ(second.buyer, "صاحب");
  EXPECT_EQ(second.phone, "07811112222");
  EXPECT_EQ(second.rate, "2");
  EXPECT_EQ(first.rate, "1");
  EXPECT_EQ(second.title, "زيونة · 200 م²");
  EXPECT_EQ(first.counterpart->property_id, theirs);
  EXPECT_EQ(first.counterpart->version, theirs_version);
  EXPECT_EQ(second.counterpart->property_id, mine);
  EXPECT_EQ(second.counterpart->version, mine_version);
  EXPECT_EQ(second.counterpart->title, "الكرادة · 200 م²");
  EXPECT_EQ(property_version(mine), mine_version + 1);
  EXPECT_EQ(property_version(theirs), theirs_version + 1);
  EXPECT_EQ(property_state(theirs),
            fmt::format(R"({{"kind":"closed","currentDealId":"{}","transactionType":"swap"}})", pair));
  EXPECT_EQ(audit_count("deal.close"), 2);
  // The paired deal is logged first, so the last entry is about the first property and names the
  // paired deal.
  EXPECT_EQ(last_audit_detail("deal.close"),
            fmt::format(R"({{"propertyId":"{}","swapPair":"{}","type":"swap"}})", mine, pair));
  // The paired deal was inserted second: it has the larger sort key.
  EXPECT_GT(count(fmt::format("SELECT sort_key FROM deals WHERE id = '{}'", pair)),
            count(fmt::format("SELECT sort_key FROM deals WHERE id = '{}'", id)));
}

// One swap property goes through several refused counterparts and is then closed with the last
// valid one. That works only because a refusal leaves its version and state as they were.
TEST_F(DealCloseTest, SwapCounterpartRules) {
  const std::string swap_offer = R"({"transactionType":"swap","askingPrice":"1000","swap":{"mode":"direct"}})";
  const std::string direct = R"(,"swap":{"mode":"direct"})";
  // The text in `owner` goes inside the counterpart object, after expectedVersion, so an empty
  // string leaves out the owner's name and phone. The version is read anew at each call.
  auto counterpart_members = [&](const std::string& other, std::string_view owner) {
    return fmt::format(R"({},"counterpart":{{"propertyId":"{}","expectedVersion":{}{}}})", direct, other,
                       property_version(other), owner);
  };
  const std::string owner = R"(,"buyer":"x","phone":"07811112222")";
  {
    const std::string mine = add_property(swap_offer);
    // A reserved property is still listed and its version is current, so market status alone
    // causes this conflict.
    const std::string reserved = add_property(R"({"transactionType":"sale","askingPrice":"1000"})",
                                              R"(,"marketStatus":"reserved")");
    expect_error(close(members(mine, "swap", "1000", counterpart_members(reserved, owner))), "VERSION_CONFLICT",
                 "تغيّر العقار المقابل أو لم يعد متاحاً. أعد اختياره قبل التأكيد.");
    const std::string rented =
        add_property(R"({"transactionType":"rent","askingPrice":"1000","rentPaymentPeriod":"monthly"})");
    expect_error(close(members(mine, "swap", "1000", counterpart_members(rented, owner))), "VALIDATION_ERROR",
                 "يُبادَل عقار معروض للبيع أو البدل فقط. اختر عقاراً آخر أو اترك الاختيار فارغاً.");
    // The asking price of 0.5 is valid and positive, and would give 0.500 in a dinar swap. It
    // differs from the amount of 1000 so that the dollar case below can tell the two apart.
    const std::string sale = add_property(R"({"transactionType":"sale","askingPrice":"0.5"})");
    expect_error(close(members(mine, "swap", "1000", counterpart_members(sale, ""))), "VALIDATION_ERROR",
                 "اكتب اسم مالك هذا العقار ورقم هاتفه؛ هو الطرف في صفقة العقار المقابل.");
    expect_error(close(members(mine, "swap", "1000", counterpart_members(mine, owner))), "VALIDATION_ERROR",
                 "اختر عقاراً مختلفاً عن العقار الحالي.");
    // In dollars the pair repeats the first deal's amount.
    auto closed = close(members(mine, "swap", "1000", counterpart_members(sale, owner) + R"(,"currency":"USD")"));
    ASSERT_TRUE(closed.ok()) << closed.error().message;
    EXPECT_EQ(deal(closed.value()["pairId"].get<std::string>()).amount, "1000.000");
  }
  {
    const std::string alone = add_property(swap_offer);
    auto closed = close(members(alone, "swap", "1000", direct));
    ASSERT_TRUE(closed.ok());
    EXPECT_FALSE(closed.value().contains("pairId"));
    // Both matches are the pair from the block above, whose deals name each other. A swap without
    // a counterpart adds none, because an unset swapPair is not written.
    EXPECT_EQ(count("SELECT COUNT(*) FROM deals WHERE data LIKE '%swapPair%'"), 2);
  }
}

// Covers the three sources of the years: an explicit null falls back to the 5 in the offer, a
// missing value on both sides stays empty, and a 3 in the input wins over the offer's 5. The
// counterpart is given without buyer and phone, which only a swap asks for.
TEST_F(DealCloseTest, MortgageYearsAndCounterpartSnapshot) {
  const std::string with_years = add_property(R"({"transactionType":"mortgage","askingPrice":"1000","mortgageYears":5})");
  const std::string other = add_property(R"({"transactionType":"sale","askingPrice":"1000"})");
  const std::int64_t other_version = property_version(other);
  auto closed = close(members(with_years, "mortgage", "1000",
                              fmt::format(R"(,"mortgageYears":null,"counterpart":{{"propertyId":"{}","expectedVersion":{}}})",
                                          other, other_version)));
  ASSERT_TRUE(closed.ok()) << closed.error().message;
  const Deal d = deal(closed.value()["id"].get<std::string>());
  EXPECT_EQ(d.mortgage_years, 5);
  EXPECT_EQ(d.counterpart->property_id, other);
  // No pair is made for a mortgage even with a counterpart; the deal just keeps a snapshot of it.
  EXPECT_FALSE(d.swap_pair.has_value());
  EXPECT_EQ(property_version(other), other_version);  // the counterpart stays listed
  const std::string without = add_property(R"({"transactionType":"mortgage","askingPrice":"1000"})");
  auto none = close(members(without, "mortgage", "1000"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(deal(none.value()["id"].get<std::string>()).mortgage_years.has_value());
  const std::string given = add_property(R"({"transactionType":"mortgage","askingPrice":"1000","mortgageYears":5})");
  auto three = close(members(given, "mortgage", "1000", R"(,"mortgageYears":3)"));
  EXPECT_EQ(deal(three.value()["id"].get<std::string>()).mortgage_years, 3);
}

// Fixes the order of two steps: a readable input meets the locked session, while one with a number
// as propertyId is refused for its form even though the session is locked.
TEST_F(DealCloseTest, LockedSessionRefusesAfterTheInputIsRead) {
  const std::string property = add_property();
  (void)harness_.call("session_lock");
  expect_error(close(members(property, "sale", "1")), "SESSION_LOCKED", "الجلسة مقفلة. أدخل رمز المكتب.");
  expect_error(close(R"("propertyId":1)"), "VALIDATION_ERROR", "بيانات الطلب غير صالحة: البيانات");
}

}  // namespace
}  // namespace hesto
