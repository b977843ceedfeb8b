// The deal and finance operations as the dispatcher serves them: the seven
// mutating bodies, run inside the idempotent transaction frame, and the three
// read operations.
//
// Every change of a deal loads the whole deal inside the operation's
// transaction, checks the request's expectedVersion where it carries one,
// checks its amounts against the totals of that freshly loaded deal, stamps
// new entries with strictly increasing time stamps, raises the version by one
// and writes the whole deal back with one audit row. Because the checks read
// the deal inside the transaction that writes it, no order of requests can
// take a deal past what is due or refund more than was received.
//
// Requires (every function): the backend mutex is held; the mutating bodies
// also need the frame's open transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "deals/deal_inputs.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// deal_close_public (`input`): {id} and {pairId} for a swap closed against a
// counterpart property.
Result<ReplyValue> close_public_deal(Backend& backend, const ClosePublicInput& input);

// commission_update (`id`, `input` read here as the commission input):
// {version}.
Result<ReplyValue> update_commission(Backend& backend, const CommissionUpdateInput& request);

// receipt_create (`id`, `amount`, `date`, `expectedVersion`): {version}.
Result<ReplyValue> create_receipt(Backend& backend, const ReceiptCreateInput& input);

// receipt_correct (`id`, `receiptId`, `amount`, `reason`, `expectedVersion`):
// {version}.
Result<ReplyValue> correct_receipt(Backend& backend, const ReceiptCorrectInput& input);

// refund_create (`id`, `amount`, `reason`, `expectedVersion`): {version}.
Result<ReplyValue> create_refund(Backend& backend, const RefundCreateInput& input);

// deal_relist (`id`, `reason`, `date`, `options` read here as the relist
// options): {version}.
Result<ReplyValue> relist_deal(Backend& backend, const DealRelistInput& request);

// receipt_printed (`id`, `receiptId`): {lastPrintedAt, printedAt, prints}.
Result<ReplyValue> record_receipt_print(Backend& backend, const ReceiptPrintedInput& input);

// deals_list (no payload): every deal, newest first, with receipt prints.
Result<ReplyValue> handle_deals_list(Backend& backend, const JsonValue& payload);
// deal_get (`id`): one deal with its receipt prints.
Result<ReplyValue> handle_deal_get(Backend& backend, const JsonValue& payload);
// finance_page (`query`): the finance page's answer (finance_page.h).
Result<ReplyValue> handle_finance_page(Backend& backend, const JsonValue& payload);

// One deal as the page receives it: the stored JSON (keys in ascending
// order) with the print record of each printed receipt merged in as
// `printedAt`, `prints` and `lastPrintedAt`. NOT_FOUND "المعاملة غير
// موجودة." when no row has the id; a text that is not JSON is
// validation_error.
Result<ReplyValue> load_deal(Backend& backend, std::string_view id);

// Adds the print keys to the receipts of `deals` (deal JSON values) in place:
// only the records of `deal_id` when given, all records otherwise. Values
// that are not deal objects, and receipts without a record, are left alone.
Status merge_receipt_prints(Backend& backend, std::vector<ReplyValue*>& deals,
                            const std::optional<std::string>& deal_id);

}  // namespace hesto
