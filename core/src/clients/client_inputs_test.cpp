/*
 * Checks which payloads the client input readers refuse, under which Arabic label, and what they
 * yield when a payload reads. Refusals are tables run by shared helpers, with status_of adapting
 * each reader to one common signature. The criteria filter is tested separately on plain maps.
 */
#include "clients/client_inputs.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_writer.h"
#include "testing/input_refusals.h"

namespace hesto {
namespace {

using ::hesto::testing::parse_payload;
using ::hesto::testing::Refusal;
using ::hesto::testing::status_of;

TEST(ClientInputs, TheFirstUnreadableInputIsTheAnswer) {
  // Each row gives a name, the reader, the payload and the expected label. A fractional 1.5 is
  // refused rather than truncated, and a payload of null fails at its first required field.
  const Refusal cases[] = {
      {"client id", status_of<read_reminder_set_input>, R"({"days":3})", "الطلب"},
      {"optional days as fraction", status_of<read_reminder_set_input>, R"({"clientId":"c","days":1.5})", "المدة"},
      {"optional note", status_of<read_reminder_set_input>, R"({"clientId":"c","note":[]})", "الملاحظة"},
      {"days required", status_of<read_reminder_postpone_input>, R"({"clientId":"c"})", "المدة"},
      {"done client id", status_of<read_reminder_done_input>, "null", "الطلب"},
  };
  ::hesto::testing::expect_first_unreadable_input_refused(cases);
}

TEST(ClientInputs, ReadsEveryInputAsSent) {
  auto reminder = read_reminder_set_input(parse_payload(R"({"clientId":"c","days":7,"note":"اتصل"})"));
  ASSERT_TRUE(reminder.ok());
  EXPECT_EQ(reminder->days, 7);
  // A missing optional key is not a failure; it leaves the field empty.
  EXPECT_FALSE(reminder->date.has_value());
  EXPECT_EQ(reminder->note, "اتصل");
}

TEST(ClientInputs, TheClientIsReadInOneStepUnderItsKey) {
  // In the second row only "active" has the wrong type, yet the label is that of the whole client,
  // not of the inner field.
  const Refusal cases[] = {
      {"client missing", status_of<read_client_save_input>, "{}", "الزبون"},
      {"client field of wrong type", status_of<read_client_save_input>,
       R"({"client":{"id":"c","name":"n","phone":"p","type":"sale","propertyType":"house","period":"monthly",)"
       R"("min":"1","max":"2","maxArea":"3","criteria":{},"active":"yes"}})",
       "الزبون"},
  };
  ::hesto::testing::expect_record_refused(cases);
}

TEST(ClientInputs, PublicCriteriaDropOnlyTheTwoPrivateNames) {
  // "Landmark", "landmarks" and the empty name are near misses that must survive, since the
  // comparison is exact and case-sensitive.
  const std::map<std::string, std::string> criteria = {
      {"landmark", "x"}, {"strategicPosition", "y"}, {"deedType", "z"}, {"", "e"},
      {"Landmark", "kept"}, {"landmarks", "kept"}, {"b", "1"}, {"ba", "2"}};
  const std::map<std::string, std::string> expected = {
      {"deedType", "z"}, {"", "e"}, {"Landmark", "kept"}, {"landmarks", "kept"}, {"b", "1"}, {"ba", "2"}};
  auto kept = public_client_criteria(criteria);
  EXPECT_EQ(kept, expected);
  std::vector<std::string> order;
  for (const auto& entry : kept) order.push_back(entry.first);
  // Byte order puts the empty name first, capitals before small letters, and "b" before its
  // extension "ba".
  EXPECT_EQ(order, (std::vector<std::string>{"", "Landmark", "b", "ba", "deedType", "landmarks"}));
}

}  // namespace
}  // namespace hesto
