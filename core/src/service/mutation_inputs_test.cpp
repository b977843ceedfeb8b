/*
 * Checks that an office object lacking a member is refused under the record's label, and that a
 * complete one is read with its values intact.
 */
#include "service/mutation_inputs.h"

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

TEST(MutationInputs, TheOfficeIsReadInOneStepUnderItsKey) {
  const Refusal cases[] = {
      {"office missing a member", status_of<read_office_save_input>,
       R"({"office":{"name":"n","phone":"p","address":"a","footer":"f"}})", "بيانات المكتب"},
  };
  ::hesto::testing::expect_record_refused(cases);
  // Adds `initialized`, the member absent above, plus an unknown `x`, which must not cause a
  // refusal.
  auto office = read_office_save_input(
      parse_payload(R"({"office":{"name":"مكتب","phone":"07","address":"a","footer":"f","initialized":true,"x":1}})"));
  ASSERT_TRUE(office.ok());
  EXPECT_EQ(office->office.name, "مكتب");
  EXPECT_TRUE(office->office.initialized);
}

}  // namespace
}  // namespace hesto
