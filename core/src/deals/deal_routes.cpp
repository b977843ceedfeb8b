#include "deals/deal_routes.h"

#include "deals/deal_inputs.h"
#include "deals/deal_operations.h"

namespace hesto {

namespace {

Result<ReplyValue> close_deal(Backend& backend, const DealClosePublicInput& request) {
  return close_public_deal(backend, request.input);
}

}  // namespace

// The bodies check the session and their grants themselves, after the whole
// input has been read (commission_update and deal_relist read their `input`
// and `options` records first), so a request that cannot be read is refused
// before any session check.
std::span<const Route> deal_routes() {
  static const Route kRoutes[] = {
      {.name = "deal_close_public", .mutating = true, .steps = route_steps<read_deal_close_public_input, close_deal>},
      {.name = "commission_update", .mutating = true,
       .steps = route_steps<read_commission_update_input, update_commission>},
      {.name = "receipt_create", .mutating = true, .steps = route_steps<read_receipt_create_input, create_receipt>},
      {.name = "receipt_correct", .mutating = true, .steps = route_steps<read_receipt_correct_input, correct_receipt>},
      {.name = "receipt_printed", .mutating = true,
       .steps = route_steps<read_receipt_printed_input, record_receipt_print>},
      {.name = "refund_create", .mutating = true, .steps = route_steps<read_refund_create_input, create_refund>},
      {.name = "deal_relist", .mutating = true, .steps = route_steps<read_deal_relist_input, relist_deal>},
      {.name = "deals_list", .steps = payload_steps<handle_deals_list>},
      {.name = "deal_get", .steps = payload_steps<handle_deal_get>},
      {.name = "finance_page", .steps = payload_steps<handle_finance_page>},
  };
  return kRoutes;
}

}  // namespace hesto
