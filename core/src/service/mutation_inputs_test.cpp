#include "service/mutation_inputs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_writer.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

JsonValue parse(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? value.value() : JsonValue();
}

// A payload refused by a reader, with the label the message must name.
struct Refusal {
  const char* what;
  Status (*read)(const JsonValue&);
  const char* payload;
  const char* label;
};

template <auto Reader>
Status status_of(const JsonValue& payload) {
  auto result = Reader(payload);
  if (!result.ok()) return std::move(result).error();
  return ok_status();
}

TEST(MutationInputs, TheFirstUnreadableInputIsTheAnswer) {
  const Refusal cases[] = {
      {"payload not an object", status_of<read_property_archive_input>, R"(["id"])", "المعرّف"},
      {"missing id", status_of<read_property_archive_input>, R"({"reason":"r"})", "المعرّف"},
      {"missing reason", status_of<read_property_archive_input>, R"({"id":"p1"})", "السبب"},
      {"id first wins", status_of<read_property_archive_input>, R"({"id":5,"reason":3})", "المعرّف"},
      {"null id", status_of<read_property_restore_input>, R"({"id":null})", "المعرّف"},
      {"version as fraction", status_of<read_property_remove_archived_input>, R"({"id":"p","expectedVersion":3.0})",
       "رقم النسخة"},
      {"version as text", status_of<read_property_remove_archived_input>, R"({"id":"p","expectedVersion":"3"})",
       "رقم النسخة"},
      {"version too large", status_of<read_property_remove_archived_input>,
       R"({"id":"p","expectedVersion":9223372036854775808})", "رقم النسخة"},
      {"version required", status_of<read_receipt_correct_input>,
       R"({"id":"d","receiptId":"r","amount":"1","reason":"x"})", "رقم النسخة"},
      {"receipt id", status_of<read_receipt_correct_input>, R"({"id":"d","amount":"1"})", "رقم الدفعة"},
      {"amount as number", status_of<read_receipt_create_input>, R"({"id":"d","amount":5})", "المبلغ"},
      {"optional date of wrong type", status_of<read_receipt_create_input>, R"({"id":"d","amount":"5","date":1})",
       "التاريخ"},
      {"optional version as text", status_of<read_refund_create_input>,
       R"({"id":"d","amount":"5","reason":"r","expectedVersion":"2"})", "رقم النسخة"},
      {"relist date", status_of<read_deal_relist_input>, R"({"id":"d","reason":"r"})", "التاريخ"},
      {"commission id", status_of<read_commission_update_input>, R"({"input":{}})", "المعرّف"},
      {"client id", status_of<read_reminder_set_input>, R"({"days":3})", "الطلب"},
      {"optional days as fraction", status_of<read_reminder_set_input>, R"({"clientId":"c","days":1.5})", "المدة"},
      {"optional note", status_of<read_reminder_set_input>, R"({"clientId":"c","note":[]})", "الملاحظة"},
      {"days required", status_of<read_reminder_postpone_input>, R"({"clientId":"c"})", "المدة"},
      {"done client id", status_of<read_reminder_done_input>, "null", "الطلب"},
      {"receipt printed", status_of<read_receipt_printed_input>, R"({"id":"d"})", "رقم الدفعة"},
  };
  for (const auto& c : cases) {
    ::hesto::testing::LogCapture log;
    Status status = c.read(parse(c.payload));
    auto lines = log.stop();
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().code, "VALIDATION_ERROR") << c.what;
    EXPECT_EQ(status.error().message, std::string("بيانات الطلب غير صالحة: ") + c.label) << c.what;
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].rfind("WARN invalid request field ", 0), 0u) << c.what;
  }
}

TEST(MutationInputs, ReadsEveryInputAsSent) {
  auto correct = read_receipt_correct_input(parse(
      R"({"operationId":"o","id":" d1 ","receiptId":"r1","amount":"١٠","reason":"","expectedVersion":-4,"x":1})"));
  ASSERT_TRUE(correct.ok());
  EXPECT_EQ(correct->id, " d1 ");  // no trimming at this stage
  EXPECT_EQ(correct->receipt_id, "r1");
  EXPECT_EQ(correct->amount, "١٠");
  EXPECT_EQ(correct->reason, "");
  EXPECT_EQ(correct->expected_version, -4);  // left to the body's comparison

  auto create = read_receipt_create_input(parse(R"({"id":"d","amount":"5.000","date":null})"));
  ASSERT_TRUE(create.ok());
  EXPECT_FALSE(create->date.has_value());
  EXPECT_FALSE(create->expected_version.has_value());

  auto reminder = read_reminder_set_input(parse(R"({"clientId":"c","days":7,"note":"اتصل"})"));
  ASSERT_TRUE(reminder.ok());
  EXPECT_EQ(reminder->days, 7);
  EXPECT_FALSE(reminder->date.has_value());
  EXPECT_EQ(reminder->note, "اتصل");

  auto archive = read_property_archive_input(parse(R"({"id":"p","reason":"   "})"));
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(archive->reason, "   ");  // the body refuses a blank reason after the session check

  // Inputs that the bodies' own readers decode travel as sent.
  auto relist = read_deal_relist_input(parse(R"({"id":"d","reason":"r","date":"2024-01-01","options":{"b":1,"a":2}})"));
  ASSERT_TRUE(relist.ok());
  EXPECT_EQ(write_json_text(relist->options), R"({"b":1,"a":2})");
  auto commission = read_commission_update_input(parse(R"({"id":"d"})"));
  ASSERT_TRUE(commission.ok());
  EXPECT_TRUE(commission->input.is_null());
}

TEST(MutationInputs, RecordsAreReadInOneStepUnderTheirKey) {
  const Refusal cases[] = {
      {"client missing", status_of<read_client_save_input>, "{}", "الزبون"},
      {"client field of wrong type", status_of<read_client_save_input>,
       R"({"client":{"id":"c","name":"n","phone":"p","type":"sale","propertyType":"house","period":"monthly",)"
       R"("min":"1","max":"2","maxArea":"3","criteria":{},"active":"yes"}})",
       "الزبون"},
      {"office missing a member", status_of<read_office_save_input>,
       R"({"office":{"name":"n","phone":"p","address":"a","footer":"f"}})", "بيانات المكتب"},
  };
  for (const auto& c : cases) {
    ::hesto::testing::LogCapture log;
    Status status = c.read(parse(c.payload));
    (void)log.stop();
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().message, std::string("بيانات الطلب غير صالحة: ") + c.label) << c.what;
  }
  auto office = read_office_save_input(
      parse(R"({"office":{"name":"مكتب","phone":"07","address":"a","footer":"f","initialized":true,"x":1}})"));
  ASSERT_TRUE(office.ok());
  EXPECT_EQ(office->office.name, "مكتب");
  EXPECT_TRUE(office->office.initialized);
}

// A complete `input` of deal_close_public with `members` spliced in after the
// required ones (a later key of the same name is refused by the JSON reader,
// so cases that change a required member build their own text).
std::string close_public_payload(std::string_view members = "") {
  std::string text =
      R"({"operationId":"o","input":{"expectedVersion":3,"propertyId":"p1","type":"sale","amount":"1000.000",)"
      R"("period":"monthly","buyer":"ب","phone":"07")";
  if (!members.empty()) text += "," + std::string(members);
  return text + "}}";
}

TEST(MutationInputs, ClosePublicInputIsReadInOneStepUnderInput) {
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"input missing", R"({"id":"p1"})"},
      {"input not an object", R"({"input":["p1"]})"},
      {"sale without period",
       R"({"input":{"expectedVersion":3,"propertyId":"p1","type":"sale","amount":"1","buyer":"b","phone":"0"}})"},
      {"period null",
       R"({"input":{"expectedVersion":3,"propertyId":"p1","type":"sale","amount":"1","period":null,"buyer":"b","phone":"0"}})"},
      {"unknown period word",
       R"({"input":{"expectedVersion":3,"propertyId":"p1","type":"sale","amount":"1","period":"weekly","buyer":"b","phone":"0"}})"},
      {"unknown deal type",
       R"({"input":{"expectedVersion":3,"propertyId":"p1","type":"gift","amount":"1","period":"monthly","buyer":"b","phone":"0"}})"},
      {"amount as number",
       R"({"input":{"expectedVersion":3,"propertyId":"p1","type":"rent","amount":1,"period":"monthly","buyer":"b","phone":"0"}})"},
      {"version as fraction",
       R"({"input":{"expectedVersion":3.0,"propertyId":"p1","type":"sale","amount":"1","period":"monthly","buyer":"b","phone":"0"}})"},
      {"phone missing",
       R"({"input":{"expectedVersion":3,"propertyId":"p1","type":"sale","amount":"1","period":"monthly","buyer":"b"}})"},
      {"currency of wrong type", close_public_payload(R"("currency":1)")},
      {"mortgage years as text", close_public_payload(R"("mortgageYears":"10")")},
      {"swap of wrong type", close_public_payload(R"("swap":"direct")")},
      {"swap member of wrong type", close_public_payload(R"("swap":{"mode":1})")},
      {"counterpart without version", close_public_payload(R"("counterpart":{"propertyId":"p2"})")},
      {"counterpart without property", close_public_payload(R"("counterpart":{"expectedVersion":1})")},
      {"counterpart buyer of wrong type",
       close_public_payload(R"("counterpart":{"propertyId":"p2","expectedVersion":1,"buyer":5})")},
      {"counterpart not an object", close_public_payload(R"("counterpart":"p2")")},
  };
  for (const auto& c : cases) {
    ::hesto::testing::LogCapture log;
    auto result = read_deal_close_public_input(parse(c.payload));
    auto lines = log.stop();
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().code, "VALIDATION_ERROR") << c.what;
    EXPECT_EQ(result.error().message, "بيانات الطلب غير صالحة: البيانات") << c.what;
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].rfind("WARN invalid request field input: ", 0), 0u) << c.what;
  }
}

TEST(MutationInputs, ClosePublicInputKeepsEveryFieldAsSent) {
  ::hesto::testing::LogCapture log;
  auto plain = read_deal_close_public_input(parse(close_public_payload(R"("currency":null,"x":[1])")));
  auto full = read_deal_close_public_input(parse(
      R"({"input":{"currency":"USD","swap":{"mode":"difference","difference":"5","payer":"owner"},)"
      R"("counterpart":{"propertyId":"p2","expectedVersion":-1,"phone":null,"z":0},"expectedVersion":7,)"
      R"("mortgageYears":15,"propertyId":" p1 ","type":"swap","amount":"0","period":"half_yearly",)"
      R"("buyer":"","phone":"٠٧"}})"));
  EXPECT_TRUE(log.stop().empty());

  ASSERT_TRUE(plain.ok());
  ClosePublicInput expected_plain;
  expected_plain.expected_version = 3;
  expected_plain.property_id = "p1";
  expected_plain.type = TransactionType::Sale;
  expected_plain.amount = "1000.000";
  expected_plain.period = RentPaymentPeriod::Monthly;
  expected_plain.buyer = "ب";
  expected_plain.phone = "07";
  EXPECT_EQ(plain->input, expected_plain);

  ASSERT_TRUE(full.ok());
  ClosePublicInput expected_full;
  expected_full.currency = "USD";
  expected_full.swap = SwapInput{"difference", "5", "owner"};
  expected_full.counterpart = CounterpartRef{"p2", -1, std::nullopt, std::nullopt};
  expected_full.expected_version = 7;
  expected_full.mortgage_years = 15;
  expected_full.property_id = " p1 ";  // no trimming at this stage
  expected_full.type = TransactionType::Swap;
  expected_full.amount = "0";  // the body checks the amount
  expected_full.period = RentPaymentPeriod::HalfYearly;
  expected_full.buyer = "";
  expected_full.phone = "٠٧";
  EXPECT_EQ(full->input, expected_full);
}

TEST(MutationInputs, PublicCriteriaDropOnlyTheTwoPrivateNames) {
  const std::map<std::string, std::string> criteria = {
      {"landmark", "x"}, {"strategicPosition", "y"}, {"deedType", "z"}, {"", "e"},
      {"Landmark", "kept"}, {"landmarks", "kept"}, {"b", "1"}, {"ba", "2"}};
  const std::map<std::string, std::string> expected = {
      {"deedType", "z"}, {"", "e"}, {"Landmark", "kept"}, {"landmarks", "kept"}, {"b", "1"}, {"ba", "2"}};
  auto kept = public_client_criteria(criteria);
  EXPECT_EQ(kept, expected);
  std::vector<std::string> order;
  for (const auto& entry : kept) order.push_back(entry.first);
  EXPECT_EQ(order, (std::vector<std::string>{"", "Landmark", "b", "ba", "deedType", "landmarks"}));
}

TEST(MutationInputs, AnOptionalInputAbsentOrNullWritesNoLogLine) {
  ::hesto::testing::LogCapture log;
  auto refund = read_refund_create_input(parse(R"({"id":"d","amount":"1","reason":"r","expectedVersion":null})"));
  auto lines = log.stop();
  ASSERT_TRUE(refund.ok());
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace hesto
