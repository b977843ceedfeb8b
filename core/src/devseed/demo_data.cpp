/*
 * Fills the store with sample listings and client requests for development. Each handler checks
 * session access, then runs its seeding function in one transaction, so an error on any entry
 * undoes the entries before it. Properties are built as JSON, read by property_input_from_value
 * and stored by save_property; clients are parsed by client_from_value and inserted here directly.
 * Existing ids are looked up before writing, which makes a repeated call harmless to rows already
 * stored.
 */
#include "devseed/demo_data.h"

#include <fmt/format.h>

#include "clock/time_text.h"
#include "logging/log.h"
#include "properties/property_save.h"
#include "properties/property_store.h"
#include "service/backend.h"
#include "service/transaction.h"
#include "clients/client_record.h"
#include "store/storage_error.h"
#include "store/validation_error.h"

namespace hesto {
namespace {

// Holds the varying part of a demo listing as text, in the form the save input takes it. The
// transaction is "sale" or "rent" and also decides the payment period in demo_input.
struct DemoRow {
  const char* type;
  const char* district;
  const char* area;
  const char* price;
  const char* transaction;
  const char* frontage;
  const char* depth;
  const char* bedrooms;  // "" for none
};

// The position in this table fixes the id: the first row becomes demo-property-1. In each row the
// area equals frontage times depth, for example 12.5 * 20 = 250, so change the three together.
constexpr DemoRow kDemoRows[] = {
    {"house", "المنصور", "200", "210000000.000", "sale", "10", "20", "3"},
    {"land", "الجادرية", "300", "330000000.000", "sale", "15", "20", ""},
    {"apartment", "زيونة", "150", "750000.000", "rent", "10", "15", "2"},
    {"house", "اليرموك", "250", "295000000.000", "sale", "12.5", "20", "4"},
    {"shop", "الكرادة", "60", "1200000.000", "rent", "6", "10", ""},
    {"house", "الحارثية", "180", "185000000.000", "sale", "9", "20", "3"},
};

// The save input of demo row n (1-based).
JsonValue demo_input(int n) {
  // n must be between 1 and 6; the index is not checked.
  const DemoRow& row = kDemoRows[n - 1];
  // Bedrooms become a number or null, so "3" is sent as 3 and "" as null. Odd rows get amenities
  // and even rows an empty list, so both shapes occur in the data.
  JsonValue spec = {
      {"propertyType", row.type},
      {"district", row.district},
      {"landmark", "بيانات للعرض والتجربة"},
      {"areaSqm", row.area},
      {"frontageM", row.frontage},
      {"depthM", row.depth},
      {"deedType", "طابو صرف"},
      {"bedrooms", *row.bedrooms ? JsonValue(std::stoi(row.bedrooms)) : JsonValue(nullptr)},
      {"bathrooms", 2},
      {"floors", 1},
      {"amenities", n % 2 == 1 ? JsonValue::array({"garage", "hall"}) : JsonValue::array()},
      {"services", JsonValue::array({"water", "electricity"})},
  };
  // The string_view makes this a comparison of characters; == on two const char pointers would
  // compare addresses.
  const bool rent = std::string_view(row.transaction) == "rent";
  JsonValue offer = {{"transactionType", row.transaction},
                     {"askingPrice", row.price},
                     {"rentPaymentPeriod", rent ? JsonValue("monthly") : JsonValue(nullptr)}};
  // Row 4 alone is reserved, so the demo list shows both market statuses.
  return JsonValue{{"marketStatus", n == 4 ? "reserved" : "available"},
                   {"specifications", std::move(spec)},
                   {"offer", std::move(offer)},
                   {"ownerName", fmt::format("مالك تجريبي {}", n)},
                   {"ownerPhone", "07000000000"},
                   {"commissionRate", "2"}};
}

// Expects a query that yields one row with the count in its first column. Pass param only when the
// SQL contains ?1.
Result<std::int64_t> count_rows(Connection& store, std::string_view sql, std::optional<std::string_view> param) {
  HESTO_STORE_TRY_ASSIGN(Statement st, store.prepare_cached(sql));
  if (param) HESTO_STORE_TRY(st.bind_text(1, *param));
  HESTO_STORE_TRY(st.step_row());
  return into_result(st.column_int64(0));
}

ReplyValue added_value(bool added) { return ReplyValue{{"added", added}}; }

// Runs `body` in one immediate transaction (run_transaction); demo rows
// carry no media, so nothing waits for the commit.
template <class Body>
Result<ReplyValue> in_transaction(Backend& backend, Body&& body) {
  // The AfterCommit made for this transaction is passed on to the body, which needs it for
  // save_property.
  return run_transaction(backend, nullptr, [&](AfterCommit& effects) { return body(effects); });
}

Result<ReplyValue> seed_demo(Backend& backend, AfterCommit& removals) {
  HESTO_TRY_ASSIGN(const std::int64_t existing,
                   count_rows(backend.store, "SELECT COUNT(*) FROM properties WHERE id LIKE 'demo-property-%'",
                              std::nullopt));
  // One remaining demo listing is enough to stop here, so a partly deleted set is not topped up.
  if (existing > 0) return added_value(false);
  // The time is read once, so all six listings share one creation stamp. The loop changes only
  // new_id between saves.
  PropertySaveOptions options{.new_id = std::nullopt, .stamp = rfc3339_millis(backend_now(backend)), .audit = false};
  // Counting down makes demo-property-1 the newest row, which puts it first in the listing.
  for (int n = 6; n >= 1; --n) {
    auto input = property_input_from_value(demo_input(n));
    if (!input.ok()) return validation_error(input.error());
    options.new_id = fmt::format("demo-property-{}", n);
    HESTO_TRY(save_property(backend, std::nullopt, std::move(input).value(), removals, options));
  }
  return added_value(true);
}

Result<ReplyValue> seed_scenarios(Backend& backend, const JsonValue& payload, AfterCommit& removals) {
  static const JsonValue kEmpty = JsonValue::array();
  const JsonValue* properties = find_member(payload, "properties");
  const JsonValue* clients = find_member(payload, "clients");
  // Falling back to a static empty array lets the loops below run without null checks.
  if (properties == nullptr || !properties->is_array()) properties = &kEmpty;
  if (clients == nullptr || !clients->is_array()) clients = &kEmpty;

  int added = 0;
  bool media_skipped = false;
  for (const JsonValue& entry : *properties) {
    const JsonValue* id = find_member(entry, "id");
    // The type test has to come before get_ref, which throws when the value is not a string.
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    const std::string& property_id = id->get_ref<const std::string&>();
    // The lookup runs inside the open transaction for each entry, so it also sees rows added
    // earlier in this call: when an id appears twice in the list, the second entry is skipped.
    HESTO_TRY_ASSIGN(const std::int64_t existing,
                     count_rows(backend.store, "SELECT COUNT(*) FROM properties WHERE id = ?1", property_id));
    if (existing > 0) continue;
    static const JsonValue kNull;
    const JsonValue* input_value = find_member(entry, "input");
    // A missing input is read as JSON null, leaving it to the reader to accept or refuse it. A
    // refusal ends the whole call, unlike a missing id, which only skips the entry.
    auto input = property_input_from_value(input_value != nullptr ? *input_value : kNull);
    if (!input.ok()) return validation_error(input.error());
    // Only the fields of a new listing's form count; a scenario lists as available.
    input.value().market_status.reset();
    input.value().media.reset();
    input.value().documents.reset();
    input.value().expected_version.reset();
    const PropertySaveOptions options{.new_id = property_id, .stamp = std::nullopt, .audit = false};
    HESTO_TRY(save_property(backend, std::nullopt, std::move(input).value(), removals, options));
    const JsonValue* media = find_member(entry, "media");
    // Reached only for properties that were just saved; photos of skipped entries do not trigger
    // the warning.
    media_skipped |= media != nullptr && media->is_array() && !media->empty();
    ++added;
  }
  // Logged once per call, however many entries had photos.
  if (media_skipped) write_log_line(LogLevel::WARN, "dev_seed_scenarios: scenario photos are not stored by this build");

  // Here the entry itself is the client record, with no "input" wrapper as for properties.
  for (const JsonValue& entry : *clients) {
    const JsonValue* id = find_member(entry, "id");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    HESTO_TRY_ASSIGN(const std::int64_t existing,
                     count_rows(backend.store, "SELECT COUNT(*) FROM clients WHERE id = ?1",
                                id->get_ref<const std::string&>()));
    if (existing > 0) continue;
    auto client = client_from_value(entry);
    if (!client.ok()) return validation_error(client.error());
    // Fetched anew for each client, so that the key takes the previous insert into account.
    HESTO_TRY_ASSIGN(const std::int64_t sort_key, next_sort_key(backend.store, SortedTable::Clients));
    HESTO_STORE_TRY_ASSIGN(Statement insert,
                           backend.store.prepare_cached("INSERT INTO clients (id, data, sort_key) VALUES (?1, ?2, ?3)"));
    HESTO_STORE_TRY(insert.bind_text(1, client.value().id));
    HESTO_STORE_TRY(insert.bind_text(2, write_client_json(client.value())));
    HESTO_STORE_TRY(insert.bind_int64(3, sort_key));
    HESTO_STORE_TRY(insert.execute());
  }
  // Only properties are counted, so a call that inserts nothing but clients answers {added:
  // false}.
  return added_value(added > 0);
}

}  // namespace

Result<ReplyValue> handle_dev_seed_demo(Backend& backend, const JsonValue&) {
  // Checked before the transaction opens, so a refused call does not touch the listings.
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  return in_transaction(backend, [&](AfterCommit& effects) { return seed_demo(backend, effects); });
}

Result<ReplyValue> handle_dev_seed_scenarios(Backend& backend, const JsonValue& payload) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  return in_transaction(backend, [&](AfterCommit& effects) { return seed_scenarios(backend, payload, effects); });
}

}  // namespace hesto
