// The property operations as the dispatcher serves them: the read
// operations (listings, search and the three views) and the four mutating
// bodies run inside the idempotent frame.
//
// Each read handler reads its payload members first and then checks the
// session itself, so a payload that cannot be read is refused even while the
// session is locked (their routes carry no guard). None of the read
// operations writes anything but the Backend's search cache.
//
// Requires (every function): the backend mutex is held; the mutating bodies
// also need the frame's open transaction.
#pragma once

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "service/dispatcher.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// properties_list: {archiveReasons, media, properties}.
Result<ReplyValue> handle_properties_list(Backend& backend, const JsonValue& payload);
// properties_list_compact: {archiveReasons, format, media, rows, specKeys}.
Result<ReplyValue> handle_properties_list_compact(Backend& backend, const JsonValue& payload);
// properties_search (`search`): the matching ids in listing order.
Result<ReplyValue> handle_properties_search(Backend& backend, const JsonValue& payload);
// property_editor (`id`): {media, property, rate}.
Result<ReplyValue> handle_property_editor(Backend& backend, const JsonValue& payload);
// property_owner (`id`, grant "owner:<id>"): {documents, files, ownerName, ownerPhone}.
Result<ReplyValue> handle_property_owner(Backend& backend, const JsonValue& payload);
// property_prices (`id`, grant "prices:<id>"): {advertisedPrice, floorPrice}.
Result<ReplyValue> handle_property_prices(Backend& backend, const JsonValue& payload);

// property_save (`id`, `input`): {id, version}. See property_save.h.
Result<ReplyValue> apply_property_save(Backend& backend, const JsonValue& payload, AfterCommit& removals);
// property_archive (`id`, `reason`): {version}.
Result<ReplyValue> apply_property_archive(Backend& backend, const JsonValue& payload, AfterCommit& removals);
// property_restore (`id`): {version}.
Result<ReplyValue> apply_property_restore(Backend& backend, const JsonValue& payload, AfterCommit& removals);
// property_remove_archived (`id`, `expectedVersion`, grant "delete:<id>"): {}.
Result<ReplyValue> apply_property_remove_archived(Backend& backend, const JsonValue& payload,
                                                  AfterCommit& removals);

}  // namespace hesto
