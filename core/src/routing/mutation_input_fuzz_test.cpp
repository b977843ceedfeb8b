// The readers of every room's mutating inputs, fed random payloads.
#include <random>

#include <gtest/gtest.h>

#include "clients/client_inputs.h"
#include "deals/deal_inputs.h"
#include "properties/property_operation_inputs.h"
#include "service/mutation_inputs.h"
#include "testing/random_json.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using testing::random_value;

// Feeds the same random payload to each reader in turn and requires that a refusal carry
// VALIDATION_ERROR. With 5000 rounds and 15 readers that is 75000 calls, and a crash or an
// escaping exception fails the test as well.
TEST(MutationInputFuzz, ReadersAnswerAValueOrAValidationError) {
  ::hesto::testing::LogCapture quiet;
  // The fixed seed starts every run from the same generator state, so a failing round can be
  // reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    const JsonValue payload = random_value(random, 0);
    // Generic so that it fits whatever value type a reader returns. An accepted payload passes
    // without its value being examined.
    auto check = [&](const auto& result) {
      if (!result.ok()) {
        EXPECT_EQ(result.error().code, "VALIDATION_ERROR");
      }
    };
    check(read_client_save_input(payload));
    check(read_office_save_input(payload));
    check(read_property_archive_input(payload));
    check(read_property_restore_input(payload));
    check(read_property_remove_archived_input(payload));
    check(read_commission_update_input(payload));
    check(read_receipt_create_input(payload));
    check(read_receipt_correct_input(payload));
    check(read_receipt_printed_input(payload));
    check(read_refund_create_input(payload));
    check(read_deal_relist_input(payload));
    check(read_reminder_set_input(payload));
    check(read_reminder_postpone_input(payload));
    check(read_reminder_done_input(payload));
    check(read_deal_close_public_input(payload));
  }
  (void)quiet.stop();
}

}  // namespace
}  // namespace hesto
