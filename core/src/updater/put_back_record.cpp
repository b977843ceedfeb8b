/*
 * Turns a put-back record into one line of JSON and back, and keeps it on disk at a path derived
 * from the layout alone. Writing, reading and clearing all ask put_back_record_path for that path,
 * so they cannot drift apart. Writing and clearing both end with a flush of the parent folder and
 * report a failure with its path, while reading folds every failure into nullopt. No state is held
 * between calls.
 */
#include "updater/put_back_record.h"

#include <fmt/format.h>

#include <array>

#include "files/atomic_write.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace fs_ns = std::filesystem;

namespace hesto {

namespace {

// A record is a few dozen bytes; anything much larger at its name is not one.
constexpr std::uint64_t kRecordSizeLimit = 64 * 1024;

}  // namespace

// The name is built from the last part of the program folder's path: /opt/hesto gives
// /opt/.hesto.put-back.json. The folder path must not end in a slash, since filename() would then
// be empty.
fs_ns::path put_back_record_path(const InstallLayout& layout) {
  return layout.program_folder.parent_path() /
         fmt::format(".{}.put-back.json", layout.program_folder.filename().string());
}

// The member names here must match kRequired in parse_put_back, or a record just written would
// read back as none.
std::string put_back_text(const PutBack& record) {
  std::string text;
  JsonTextWriter writer(text);
  writer.begin_object();
  writer.member_string("version", record.version);
  writer.member_string("reason", record.reason);
  writer.member_string("at", record.at);
  writer.end_object();
  text.push_back('\n');
  return text;
}

std::optional<PutBack> parse_put_back(std::string_view text) {
  JsonResult<JsonValue> value = parse_json(text);
  if (!value.ok()) return std::nullopt;
  PutBack record;
  static constexpr std::array<std::string_view, 3> kRequired{"version", "reason", "at"};
  // The lambda gets each member in turn and picks the field it fills. An unknown key has no target
  // and is passed over, so a record with additional members still reads.
  JsonResult<void> read =
      read_record_members(value.value(), "PutBack", kRequired, [&](std::string_view key, const JsonValue& member) -> JsonResult<void> {
        std::string* target = key == "version" ? &record.version
                              : key == "reason" ? &record.reason
                              : key == "at"     ? &record.at
                                                : nullptr;
        if (target == nullptr) return {};
        JsonResult<std::string> string = read_string(member);
        if (!string.ok()) return std::move(string).error();
        *target = std::move(string).value();
        return {};
      });
  // A failure part way may leave some fields filled, so the half-filled record is dropped whole.
  if (!read.ok()) return std::nullopt;
  return record;
}

UpdateStatus record_put_back(const InstallLayout& layout, const PutBack& record, FileSystem& fs) {
  const fs_ns::path path = put_back_record_path(layout);
  if (IoStatus written = write_file_atomically(path, put_back_text(record), fs); !written.ok()) {
    return update_error(fmt::format("{} cannot be written: {}", path.string(), written.error().describe()));
  }
  // The record counts only once the folder holds the move on the disk: a
  // folder that cannot be flushed is a failure of the record, not a warning.
  if (IoStatus flushed = fs.flush_folder(path.parent_path()); !flushed.ok()) {
    return update_error(fmt::format("{} cannot be flushed: {}", path.string(), flushed.error().describe()));
  }
  return {};
}

std::optional<PutBack> read_put_back(const InstallLayout& layout, FileSystem& fs) {
  const fs_ns::path path = put_back_record_path(layout);
  IoResult<FileStatus> status = fs.entry_status(path);
  // The entry is judged before its content is read: a symbolic link is refused even when it leads
  // to a good record, and a size of 65537 bytes or more is never loaded into memory.
  if (!status.ok() || status->link || status->kind != FileKind::Regular || status->size > kRecordSizeLimit) {
    return std::nullopt;
  }
  IoResult<std::string> text = fs.read_file(path);
  if (!text.ok()) return std::nullopt;
  return parse_put_back(text.value());
}

UpdateStatus clear_put_back(const InstallLayout& layout, FileSystem& fs) {
  const fs_ns::path path = put_back_record_path(layout);
  IoStatus removed = fs.remove_file(path);
  // With nothing removed there is no change to the folder to make durable, so the flush is
  // skipped.
  if (!removed.ok() && removed.error().kind() == IoErrorKind::NotFound) return {};
  if (!removed.ok()) {
    return update_error(fmt::format("{} cannot be removed: {}", path.string(), removed.error().describe()));
  }
  // Until the folder is flushed, a power cut could bring the removed record back.
  if (IoStatus flushed = fs.flush_folder(path.parent_path()); !flushed.ok()) {
    return update_error(fmt::format("{} cannot be flushed: {}", path.parent_path().string(), flushed.error().describe()));
  }
  return {};
}

}  // namespace hesto
