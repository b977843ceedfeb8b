/*
 * Tests the deal input readers on literal JSON payloads, from text through parse_payload to the
 * struct or the refusal. The flat readers are checked for which key's label answers a bad payload,
 * and the public closing for answering every inner fault under `input`. Accepted payloads are
 * compared field by field or as whole structs, so a value that lands in the wrong field shows up.
 * LogCapture objects surround many of the reads, because the number and text of log lines are part
 * of what is tested.
 */
#include "deals/deal_inputs.h"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/json_writer.h"
#include "testing/input_refusals.h"

namespace hesto {
namespace {

using ::hesto::testing::parse_payload;
using ::hesto::testing::Refusal;
using ::hesto::testing::status_of;

TEST(DealInputs, TheFirstUnreadableInputIsTheAnswer) {
  // Each row gives a case name, the reader under test, a payload and the label the refusal should
  // carry. The "receipt id" row also lacks reason and expectedVersion, so it passes only while
  // receiptId is read before them.
  const Refusal cases[] = {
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
      {"receipt printed", status_of<read_receipt_printed_input>, R"({"id":"d"})", "رقم الدفعة"},
  };
  ::hesto::testing::expect_first_unreadable_input_refused(cases);
}

TEST(DealInputs, ReadsEveryInputAsSent) {
  // The payload mixes values a stricter reader might reject or alter: spaces around the id, an
  // amount in Arabic-Indic digits, an empty reason, a negative version and the unknown member x.
  auto correct = read_receipt_correct_input(parse_payload(
      R"({"operationId":"o","id":" d1 ","receiptId":"r1","amount":"١٠","reason":"","expectedVersion":-4,"x":1})"));
  ASSERT_TRUE(correct.ok());
  EXPECT_EQ(correct->id, " d1 ");  // no trimming at this stage
  EXPECT_EQ(correct->receipt_id, "r1");
  EXPECT_EQ(correct->amount, "١٠");
  EXPECT_EQ(correct->reason, "");
  EXPECT_EQ(correct->expected_version, -4);  // left to the body's comparison

  // Covers both ways of leaving out an optional member: date is an explicit null, while
  // expectedVersion is not in the payload at all.
  auto create = read_receipt_create_input(parse_payload(R"({"id":"d","amount":"5.000","date":null})"));
  ASSERT_TRUE(create.ok());
  EXPECT_FALSE(create->date.has_value());
  EXPECT_FALSE(create->expected_version.has_value());

  // Inputs that the bodies' own readers decode travel as sent.
  auto relist = read_deal_relist_input(parse_payload(R"({"id":"d","reason":"r","date":"2024-01-01","options":{"b":1,"a":2}})"));
  ASSERT_TRUE(relist.ok());
  // The keys are sent as b before a, so comparing the written text also proves that member order
  // survives the hand-over.
  EXPECT_EQ(write_json_text(relist->options), R"({"b":1,"a":2})");
  auto commission = read_commission_update_input(parse_payload(R"({"id":"d"})"));
  ASSERT_TRUE(commission.ok());
  EXPECT_TRUE(commission->input.is_null());
}

// A complete `input` of deal_close_public with `members` spliced in after the
// required ones (a later key of the same name is refused by the JSON reader,
// so cases that change a required member build their own text).
std::string close_public_payload(std::string_view members = "") {
  // The text leaves the `input` object open, so spliced members land inside it and not beside it.
  // The two closing braces added at the end finish `input` and then the payload.
  std::string text =
      R"({"operationId":"o","input":{"expectedVersion":3,"propertyId":"p1","type":"sale","amount":"1000.000",)"
      R"("period":"monthly","buyer":"ب","phone":"07")";
  if (!members.empty()) text += "," + std::string(members);
  return text + "}}";
}

// Faults at different depths, from a missing `input` to a wrong type inside swap or counterpart,
// must all give the same code, the same message and a single log line.
TEST(DealInputs, ClosePublicInputIsReadInOneStepUnderInput) {
  // The payload is a std::string and not a char pointer because some rows are built by
  // close_public_payload, whose temporary result would otherwise be gone before the loop reads it.
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"input missing", R"({"id":"p1"})"},
      {"input a text", R"({"input":"p1"})"},
      {"input an array of one value", R"({"input":["p1"]})"},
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
  // The case name is streamed into each check, since the rows share one loop and a failure would
  // not otherwise show which payload caused it.
  for (const auto& c : cases) {
    ::hesto::testing::LogCapture log;
    // The capture starts before the read and stops right after it, so the lines counted below
    // belong to this one case.
    auto result = read_deal_close_public_input(parse_payload(c.payload));
    auto lines = log.stop();
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().code, "VALIDATION_ERROR") << c.what;
    EXPECT_EQ(result.error().message, "بيانات الطلب غير صالحة: البيانات") << c.what;
    // One line exactly: a fault inside counterpart or swap passes through several readers, and
    // none of the inner ones may add a line of its own.
    ASSERT_EQ(lines.size(), 1u) << c.what;
    // Finding the text at position 0 makes this a prefix check; what follows the prefix is left
    // open because it may differ from case to case.
    EXPECT_EQ(lines[0].rfind("WARN invalid request field input: ", 0), 0u) << c.what;
  }
}

// Reads one closing with only its required values and one with every optional member filled, then
// compares whole structs so that no field can go unchecked.
TEST(DealInputs, ClosePublicInputKeepsEveryFieldAsSent) {
  ::hesto::testing::LogCapture log;
  // A null currency and the unknown member x must change nothing, so the expected struct below
  // leaves currency unset.
  auto plain = read_deal_close_public_input(parse_payload(close_public_payload(R"("currency":null,"x":[1])")));
  auto full = read_deal_close_public_input(parse_payload(
      R"({"input":{"currency":"USD","swap":{"mode":"difference","difference":"5","payer":"owner"},)"
      R"("counterpart":{"propertyId":"p2","expectedVersion":-1,"phone":null,"z":0},"expectedVersion":7,)"
      R"("mortgageYears":15,"propertyId":" p1 ","type":"swap","amount":"0","period":"half_yearly",)"
      R"("buyer":"","phone":"٠٧"}})"));
  // The one capture spans both reads: neither nulls nor unknown members may cause a warning.
  EXPECT_TRUE(log.stop().empty());

  ASSERT_TRUE(plain.ok());
  // Starting from a default struct leaves the optional fields empty, so the comparison also fails
  // if the reader fills one that was not sent.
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
  // Buyer is absent and phone is null in the payload, and both must end as nullopt. The version of
  // -1 is kept, and the unknown member z is ignored.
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

// The array form of ClosePublicInput: its eleven values in order, the
// counterpart as an object or as the array of its four values.
std::string close_public_array(std::string_view counterpart = "null", std::string_view tail = R"("ب","07")") {
  // Doubled braces are fmt's escape for literal ones, and the two single pairs take the
  // counterpart and the tail. The fixed part holds nine of the values with the counterpart, so the
  // default tail of two brings the array to eleven.
  return fmt::format(R"({{"input":["USD",{{"mode":"direct"}},{},7,15,"p1","mortgage","2500.5","yearly",{}]}})",
                     counterpart, tail);
}

// The array form must give the same struct as the object form, for the closing itself and for the
// counterpart nested in it, and must be strict about length, order and types.
TEST(DealInputs, ClosePublicInputAndCounterpartRefAreReadFromArraysOfTheirValues) {
  ::hesto::testing::LogCapture log;
  // The same counterpart is sent as an array and then as an object, and both results are compared
  // with one expected value.
  auto with_array = read_deal_close_public_input(parse_payload(close_public_array(R"(["p2",4,"م","0770"])")));
  auto with_object = read_deal_close_public_input(parse_payload(
      close_public_array(R"({"propertyId":"p2","expectedVersion":4,"buyer":"م","phone":"0770"})")));
  auto without = read_deal_close_public_input(parse_payload(close_public_array()));
  auto counterpart_nulls = read_deal_close_public_input(parse_payload(close_public_array(R"(["p2",4,null,null])")));
  EXPECT_TRUE(log.stop().empty());

  ClosePublicInput expected;
  expected.currency = "USD";
  expected.swap = SwapInput{"direct", std::nullopt, std::nullopt};
  expected.counterpart = CounterpartRef{"p2", 4, "م", "0770"};
  expected.expected_version = 7;
  expected.mortgage_years = 15;
  expected.property_id = "p1";
  expected.type = TransactionType::Mortgage;
  expected.amount = "2500.5";
  expected.period = RentPaymentPeriod::Yearly;
  expected.buyer = "ب";
  expected.phone = "07";
  ASSERT_TRUE(with_array.ok()) << with_array.error().message;
  EXPECT_EQ(with_array->input, expected);
  ASSERT_TRUE(with_object.ok());
  EXPECT_EQ(with_object->input, expected);
  ASSERT_TRUE(without.ok());
  // The expected struct is reused and only its counterpart changes, so these steps must follow the
  // comparisons above that need the full counterpart.
  expected.counterpart.reset();
  EXPECT_EQ(without->input, expected);
  ASSERT_TRUE(counterpart_nulls.ok());
  // Nulls in the last two places keep the array at its four values and read as nullopt; leaving
  // them out is refused, as the rows below show.
  expected.counterpart = CounterpartRef{"p2", 4, std::nullopt, std::nullopt};
  EXPECT_EQ(counterpart_nulls->input, expected);

  // Every value in its place, of its type, and no more and no fewer.
  const struct {
    const char* what;
    std::string payload;
  } refused[] = {
      {"ten values", close_public_array("null", R"("ب")")},
      {"twelve values", close_public_array("null", R"("ب","07",null)")},
      {"phone as a number", close_public_array("null", R"("ب",7)")},
      {"values out of order", R"({"input":[null,null,null,"p1",7,null,"sale","1","monthly","ب","07"]})"},
      {"counterpart of three values", close_public_array(R"(["p2",4,null])")},
      {"counterpart of five values", close_public_array(R"(["p2",4,null,null,null])")},
      {"counterpart version as text", close_public_array(R"(["p2","4",null,null])")},
      {"counterpart buyer as a number", close_public_array(R"(["p2",4,1,null])")},
  };
  for (const auto& c : refused) {
    ::hesto::testing::LogCapture refusal_log;
    auto result = read_deal_close_public_input(parse_payload(c.payload));
    // Stops the capture without looking at its lines; the log text of a refused `input` is checked
    // in the test of the object form.
    refusal_log.stop();
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().code, "VALIDATION_ERROR") << c.what;
    EXPECT_EQ(result.error().message, "بيانات الطلب غير صالحة: البيانات") << c.what;
  }
}

// The version is null and the date member does not apply to a refund, so this row shows that an
// empty optional is a normal reading and not a refusal that was logged and then ignored.
TEST(DealInputs, AnOptionalInputAbsentOrNullWritesNoLogLine) {
  ::hesto::testing::LogCapture log;
  auto refund = read_refund_create_input(parse_payload(R"({"id":"d","amount":"1","reason":"r","expectedVersion":null})"));
  auto lines = log.stop();
  ASSERT_TRUE(refund.ok());
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace hesto
