// The three views that open one property: the editor's, and the protected
// owner and prices sections.
#include "media/media_item.h"
#include "properties/property_operations.h"
#include "properties/property_store.h"
#include "service/backend.h"
#include "store/request_field.h"

namespace hesto {
namespace {

ReplyValue media_list_value(const std::vector<MediaItem>& items) {
  ReplyValue list = ReplyValue::array();
  for (const MediaItem& item : items) list.push_back(media_item_value(item));
  return list;
}

}  // namespace

// Passes no scope to the access check, unlike the owner and prices views. The check comes before
// the load, so a refused caller doesn't learn whether the id exists. Only media of the "public"
// role is listed.
Result<ReplyValue> handle_property_editor(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(const std::string id, payload_string_field(payload, "id"));
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY_ASSIGN(const PropertyRecord record, load_property(backend.store, id));
  HESTO_TRY_ASSIGN(const std::vector<MediaItem> media,
                   list_attached_media(backend.store, backend.file_system, backend.media_root, id, "public"));
  ReplyValue answer = ReplyValue::object();
  answer["media"] = media_list_value(media);
  answer["property"] = property_to_value(record);
  // The key is present even without a commission rate, with null as its value.
  answer["rate"] = record.commission_rate ? ReplyValue(*record.commission_rate) : ReplyValue(nullptr);
  return answer;
}

// The id is read first because the scope is built from it: id 42 gives "owner:42", distinct from
// "prices:42" and from the owner scope of any other property.
Result<ReplyValue> handle_property_owner(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(const std::string id, payload_string_field(payload, "id"));
  const std::string scope = "owner:" + id;
  HESTO_TRY(require_session_access(backend, scope, /*refresh=*/true));
  HESTO_TRY_ASSIGN(const PropertyRecord record, load_property(backend.store, id));
  HESTO_TRY_ASSIGN(const std::vector<MediaItem> files,
                   list_attached_media(backend.store, backend.file_system, backend.media_root, id, "document"));
  ReplyValue answer = ReplyValue::object();
  // Always an empty array; the attached documents are answered under "files".
  answer["documents"] = ReplyValue::array();
  answer["files"] = media_list_value(files);
  answer["ownerName"] = record.owner_name;
  answer["ownerPhone"] = record.owner_phone;
  return answer;
}

// Uses its own scope, so the prices are asked for separately from the owner section. No media is
// read.
Result<ReplyValue> handle_property_prices(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(const std::string id, payload_string_field(payload, "id"));
  const std::string scope = "prices:" + id;
  HESTO_TRY(require_session_access(backend, scope, /*refresh=*/true));
  HESTO_TRY_ASSIGN(const PropertyRecord record, load_property(backend.store, id));
  ReplyValue answer = ReplyValue::object();
  // The advertised price comes from the offer, while the floor price is a field of the record
  // itself and is null when unset.
  answer["advertisedPrice"] = record.offer.asking_price;
  answer["floorPrice"] = record.floor_price ? ReplyValue(*record.floor_price) : ReplyValue(nullptr);
  return answer;
}

}  // namespace hesto
