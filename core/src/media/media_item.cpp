/*
 * Turns the media rows attached to a property into items that know whether their stored file is
 * there, and renders an item as JSON. The listing reads every row first and then asks about all
 * the files in one call, so presence is a snapshot that can be out of date by the time a file is
 * opened. The id check guards the path building: an id becomes a file name under the media folder
 * once it has passed.
 */
#include "media/media_item.h"


#include <fmt/format.h>

#include "logging/log.h"
#include "media/media_files.h"
#include "media/media_presence.h"
#include "service/backend.h"
#include "base/core_error.h"
#include "store/storage_error.h"

namespace hesto {

std::filesystem::path media_folder(const std::filesystem::path& data_folder) {
  return data_folder / "media";
}

// Accepts exactly 36 characters, each a hex digit of either case or a dash. Dash positions are not
// checked, so 36 digits without a dash pass too. Since no slash or dot gets through, an accepted
// id names one entry directly inside its folder.
Status check_media_id(std::string_view id) {
  bool valid = id.size() == 36;
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') valid = false;
  }
  if (!valid) return core_error("VALIDATION_ERROR", kMediaIdInvalidMessage);
  return {};
}

bool media_file_present(FileSystem& files, const std::filesystem::path& data_folder, std::string_view id) {
  if (!check_media_id(id).ok()) return false;
  // status follows a symbolic link to its target.
  const IoResult<FileStatus> status = files.status(media_folder(data_folder) / std::string(id));
  // A folder under that name, or a failed status call of whatever kind, counts as not present.
  return status.ok() && status.value().kind == FileKind::Regular;
}

std::string_view media_availability_word(bool ready) { return ready ? "ready" : "missing"; }

ReplyValue media_item_value(const MediaItem& item) {
  ReplyValue v = ReplyValue::object();
  v["availability"] = std::string(media_availability_word(item.ready));
  v["bytes"] = item.bytes;
  v["id"] = item.id;
  v["kind"] = item.kind;
  v["mime"] = item.mime;
  v["name"] = item.name;
  return v;
}

// Readers of this array go by position, so reordering or inserting a value changes what they read.
ReplyValue media_item_row(const MediaItem& item) {
  ReplyValue row = ReplyValue::array();
  row.push_back(item.id);
  row.push_back(item.name);
  row.push_back(item.kind);
  row.push_back(item.mime);
  row.push_back(item.bytes);
  row.push_back(std::string(media_availability_word(item.ready)));
  return row;
}

Result<std::vector<MediaItem>> list_attached_media(Connection& connection, const std::shared_ptr<FileSystem>& files,
                                                   const std::filesystem::path& data_folder,
                                                   std::string_view property_id,
                                                   std::string_view role) {
  HESTO_TRY_ASSIGN(Statement st,
                   into_result(connection.prepare_cached(
                       "SELECT id, name, kind, mime, bytes FROM media WHERE property_id = ?1 AND "
                       "role = ?2 AND status = 'attached' ORDER BY position")));
  HESTO_STORE_TRY(st.bind_text(1, property_id));
  HESTO_STORE_TRY(st.bind_text(2, role));
  std::vector<MediaItem> items;
  MediaIdList ids;
  while (true) {
    HESTO_TRY_ASSIGN(const bool row, into_result(st.step()));
    if (!row) break;
    MediaItem item;
    HESTO_TRY_ASSIGN(item.id, into_result(st.column_text(0)));
    HESTO_TRY_ASSIGN(item.name, into_result(st.column_text(1)));
    HESTO_TRY_ASSIGN(item.kind, into_result(st.column_text(2)));
    HESTO_TRY_ASSIGN(item.mime, into_result(st.column_text(3)));
    HESTO_TRY_ASSIGN(item.bytes, into_result(st.column_int64(4)));
    // The id is copied before the item is moved from on the next step.
    ids.add(item.id);
    items.push_back(std::move(item));
  }
  const std::optional<std::vector<bool>> present =
      find_present_media(files, data_folder, std::move(ids), PresenceLook::EachFile);
  // Without an answer the items are still returned, with `ready` left as it was at construction.
  if (present) {
    // One answer per item, in the order the ids were added.
    for (std::size_t i = 0; i < items.size(); ++i) items[i].ready = (*present)[i];
  }
  return items;
}

}  // namespace hesto

namespace hesto {

void remove_media_files(Backend& backend, std::string_view media_id) {
  // Works from `media_root`, so a removal that has to wait is queued in the list under that
  // folder.
  remove_stored_media(backend.fs(), backend.media_root, media_id);
}

}  // namespace hesto
