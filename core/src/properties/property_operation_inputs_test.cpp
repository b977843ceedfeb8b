/*
 * Runs the three payload readers directly, without a backend or a store. One table lists payloads
 * that must be refused, each with the Arabic label its answer must carry. A row names its reader
 * as a template argument of status_of, so readers with different result types share one table.
 */
#include "properties/property_operation_inputs.h"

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

TEST(PropertyOperationInputs, TheFirstUnreadableInputIsTheAnswer) {
  // With both members of the wrong type, {"id":5,"reason":3} answers with the id label because id
  // is read first. 3.0 is refused although it is whole, and 9223372036854775808 is one above the
  // int64 maximum.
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
  };
  ::hesto::testing::expect_first_unreadable_input_refused(cases);
}

TEST(PropertyOperationInputs, ReadsEveryInputAsSent) {
  auto archive = read_property_archive_input(parse_payload(R"({"id":"p","reason":"   "})"));
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(archive->reason, "   ");  // the body refuses a blank reason after the session check
}

}  // namespace
}  // namespace hesto
