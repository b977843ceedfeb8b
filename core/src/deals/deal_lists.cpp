// Deals as the page receives them, receipt prints, and the two deal lists.
#include <map>
#include <utility>

#include "clock/time_text.h"
#include "deals/deal_operations.h"
#include "deals/deal_store.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "store/request_field.h"
#include "store/storage_error.h"
#include "store/validation_error.h"

namespace hesto {

namespace {

// Answered when the deal exists but holds no receipt with the given id; a missing deal gets
// kDealGoneMessage instead.
constexpr std::string_view kReceiptGone = "الدفعة غير موجودة في هذه المعاملة.";

struct PrintRecord {
  std::string first_at;
  std::int64_t count = 0;
  std::string last_at;
};

// A stored deal text as a reply value. Any JSON value is accepted; a later
// repeat of a key wins.
Result<ReplyValue> deal_value_of(std::string_view text) {
  // With exceptions off, a failed parse comes back as a discarded value, which must be tested
  // before use. The text is then parsed again with parse_json only to obtain an error to report.
  // Should that parser accept it, the generic error below still keeps the discarded value from
  // being returned.
  ReplyValue value = ReplyValue::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  auto strict = parse_json(text);
  if (!strict.ok()) return validation_error(strict.error());
  return validation_error(json_data_error("unreadable deal text"));
}

// read_receipt_print: the record of one printed receipt; no row is a failure
// of the store.
Result<PrintRecord> read_receipt_print(Connection& store, std::string_view deal_id, std::string_view receipt_id) {
  HESTO_STORE_TRY_ASSIGN(Statement st, store.prepare_cached(
                                           "SELECT first_at, count, last_at FROM receipt_prints WHERE deal_id = ?1 "
                                           "AND receipt_id = ?2"));
  HESTO_STORE_TRY(st.bind_text(1, deal_id));
  HESTO_STORE_TRY(st.bind_text(2, receipt_id));
  // record_receipt_print calls this right after its upsert, so the row is expected to exist and
  // there is no "not found" result to handle.
  HESTO_STORE_TRY(st.step_row());
  PrintRecord record;
  HESTO_STORE_TRY_ASSIGN(record.first_at, st.column_text(0));
  HESTO_STORE_TRY_ASSIGN(record.count, st.column_int64(1));
  HESTO_STORE_TRY_ASSIGN(record.last_at, st.column_text(2));
  return record;
}

}  // namespace

Status merge_receipt_prints(Backend& backend, std::vector<ReplyValue*>& deals,
                            const std::optional<std::string>& deal_id) {
  // One statement serves both callers: a null ?1 makes the first condition true for every row,
  // while a given id narrows the result to that deal.
  HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare(
                                           "SELECT deal_id, receipt_id, first_at, count, last_at FROM receipt_prints "
                                           "WHERE ?1 IS NULL OR deal_id = ?1"));
  HESTO_STORE_TRY(st.bind_optional_text(1, deal_id));
  // The key joins deal id and receipt id, so a record is applied only to a receipt of its own deal
  // even if another deal uses the same receipt id.
  std::map<std::pair<std::string, std::string>, PrintRecord, std::less<>> records;
  while (true) {
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    std::pair<std::string, std::string> key;
    PrintRecord record;
    HESTO_STORE_TRY_ASSIGN(key.first, st.column_text(0));
    HESTO_STORE_TRY_ASSIGN(key.second, st.column_text(1));
    HESTO_STORE_TRY_ASSIGN(record.first_at, st.column_text(2));
    HESTO_STORE_TRY_ASSIGN(record.count, st.column_int64(3));
    HESTO_STORE_TRY_ASSIGN(record.last_at, st.column_text(4));
    records.insert_or_assign(std::move(key), std::move(record));
  }
  // Without print records there is nothing to add, so the walk over the deals is skipped.
  if (records.empty()) return ok_status();
  for (ReplyValue* deal : deals) {
    // deal_value_of accepts any JSON value, so the shape is checked before each access, and a
    // value that does not fit is passed over without failing the whole reply.
    if (!deal->is_object()) continue;
    auto id = deal->find("id");
    if (id == deal->end() || !id->is_string()) continue;
    auto receipts = deal->find("receipts");
    if (receipts == deal->end() || !receipts->is_array()) continue;
    // The reference points into the deal itself. It stays valid in the loop below because only
    // members of the receipts are written, not those of the deal.
    const std::string& deal_key = id->get_ref<const std::string&>();
    for (ReplyValue& receipt : *receipts) {
      if (!receipt.is_object()) continue;
      auto receipt_id = receipt.find("id");
      std::string receipt_key;
      if (receipt_id != receipt.end() && receipt_id->is_string()) receipt_key = receipt_id->get<std::string>();
      // The lookup runs from receipt to record, so a record whose receipt is not in the deal is
      // simply never used.
      auto found = records.find(std::make_pair(deal_key, receipt_key));
      if (found == records.end()) continue;
      // Assigning by key adds the member or replaces one of the same name, so the print table wins
      // over anything stored in the deal text.
      receipt["printedAt"] = found->second.first_at;
      receipt["prints"] = found->second.count;
      receipt["lastPrintedAt"] = found->second.last_at;
    }
  }
  return ok_status();
}

Result<ReplyValue> load_deal(Backend& backend, std::string_view id) {
  HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare_cached("SELECT data FROM deals WHERE id = ?1"));
  HESTO_STORE_TRY(st.bind_text(1, id));
  HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
  if (!found) return core_error("NOT_FOUND", kDealGoneMessage);
  HESTO_STORE_TRY_ASSIGN(const std::string text, st.column_text(0));
  HESTO_TRY_ASSIGN(ReplyValue deal, deal_value_of(text));
  // The merge works through pointers and edits `deal` in place, which is why a single deal is
  // wrapped in a vector of one.
  std::vector<ReplyValue*> one = {&deal};
  HESTO_TRY(merge_receipt_prints(backend, one, std::string(id)));
  return deal;
}

Result<ReplyValue> handle_deals_list(Backend& backend, const JsonValue&) {
  HESTO_TRY(require_session_access(backend, kScopeFinance, /*refresh=*/false));
  HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare("SELECT data FROM deals ORDER BY sort_key DESC"));
  ReplyValue list = ReplyValue::array();
  while (true) {
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    HESTO_STORE_TRY_ASSIGN(const std::string text, st.column_text(0));
    // An unreadable deal text ends the whole listing with an error; the deal is not skipped.
    HESTO_TRY_ASSIGN(ReplyValue deal, deal_value_of(text));
    list.push_back(std::move(deal));
  }
  // Pointers are taken only once the list is complete, because push_back can move the elements and
  // leave earlier pointers dangling.
  std::vector<ReplyValue*> all;
  all.reserve(list.size());
  for (ReplyValue& deal : list) all.push_back(&deal);
  // Passing no deal id fetches the print records of all deals in one query, where calling
  // load_deal for each would need a query per deal.
  HESTO_TRY(merge_receipt_prints(backend, all, std::nullopt));
  return list;
}

Result<ReplyValue> handle_deal_get(Backend& backend, const JsonValue& payload) {
  // The id is read first, so an unreadable one is answered before the session is checked.
  HESTO_TRY_ASSIGN(const std::string id, payload_string_field(payload, "id"));
  HESTO_TRY(require_session_access(backend, kScopeFinance, /*refresh=*/false));
  return load_deal(backend, id);
}

// Counts one printing of a receipt and replies with the updated record. The deal and the receipt
// are both confirmed before the write, and the audit row is written last because it carries the
// new count.
Result<ReplyValue> record_receipt_print(Backend& backend, const ReceiptPrintedInput& input) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY_ASSIGN(const std::optional<Deal> deal, load_deal_for_update(backend.store, input.id));
  if (!deal) return core_error("NOT_FOUND", kDealGoneMessage);
  // The upsert would create a row for any pair of ids, so this check is what ties a print record
  // to a receipt the deal really holds.
  const bool held = std::any_of(deal->receipts.begin(), deal->receipts.end(),
                                [&](const Receipt& r) { return r.id == input.receipt_id; });
  if (!held) return core_error("NOT_FOUND", kReceiptGone);
  const std::string now = rfc3339_millis(backend_now(backend));
  // A first print stores ?3 as both first_at and last_at with a count of 1. A repeat hits the
  // conflict branch, which leaves first_at alone: printed at 09:00 and again at 10:00, the row
  // reads first 09:00, last 10:00, count 2.
  HESTO_STORE_TRY_ASSIGN(Statement upsert,
                         backend.store.prepare_cached(
                             "INSERT INTO receipt_prints (deal_id, receipt_id, first_at, last_at, count) VALUES (?1, "
                             "?2, ?3, ?3, 1)\n             ON CONFLICT(deal_id, receipt_id) DO UPDATE SET last_at = "
                             "excluded.last_at, count = count + 1"));
  HESTO_STORE_TRY(upsert.bind_text(1, input.id));
  HESTO_STORE_TRY(upsert.bind_text(2, input.receipt_id));
  HESTO_STORE_TRY(upsert.bind_text(3, now));
  HESTO_STORE_TRY(upsert.execute());
  // The row is read back because after a conflict the count and the first time are known only to
  // the store.
  HESTO_TRY_ASSIGN(const PrintRecord record, read_receipt_print(backend.store, input.id, input.receipt_id));
  ReplyValue detail = ReplyValue::object();
  detail["prints"] = record.count;
  detail["receiptId"] = input.receipt_id;
  HESTO_TRY(write_audit(backend, "receipt.print", "deal", input.id, std::move(detail)));
  ReplyValue result = ReplyValue::object();
  // The same three keys that merge_receipt_prints writes into a receipt, so a caller can treat
  // both replies alike.
  result["printedAt"] = record.first_at;
  result["prints"] = record.count;
  result["lastPrintedAt"] = record.last_at;
  return result;
}

}  // namespace hesto
