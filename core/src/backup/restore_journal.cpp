/*
 * Converts a Journal to compact JSON and back, and replaces the journal file on disk through a
 * part file. The writer and the reader share their key names and outcome words only by spelling,
 * so a change to one side needs the same change on the other. Reading is all or nothing: a field
 * of the wrong type rejects the whole text instead of yielding a half-filled Journal.
 */
#include "backup/restore_journal.h"

#include "backup/backup_files.h"
#include "files/atomic_write.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "media/media_files.h"

namespace hesto {

namespace fs = std::filesystem;

// These words are stored on disk and matched letter for letter by read_journal_text, so a changed
// spelling makes journals already written unreadable.
std::string_view restore_outcome_word(RestoreOutcome outcome) {
  switch (outcome) {
    case RestoreOutcome::RolledBack: return "rolledBack";
    case RestoreOutcome::Completed: return "completed";
    case RestoreOutcome::Held: return "held";
  }
  // Reached only by a value outside the three enumerators, which then counts as held.
  return "held";
}

std::string_view restore_outcome_log_name(RestoreOutcome outcome) {
  switch (outcome) {
    case RestoreOutcome::RolledBack: return "RolledBack";
    case RestoreOutcome::Completed: return "Completed";
    case RestoreOutcome::Held: return "Held";
  }
  return "Held";
}

std::string restore_outcome_name(RestoreOutcome outcome) {
  std::string out;
  append_json_string(out, restore_outcome_word(outcome));
  return out;
}

std::string journal_text(const Journal& journal) {
  std::string out = "{\"old\":";
  append_json_string(out, journal.old);
  out += ",\"work\":";
  append_json_string(out, journal.work);
  // Written even when false, unlike the flags below: old "restore-old-1" and work "restore-work-2"
  // alone give {"old":"restore-old-1","work":"restore-work-2","hold":false}.
  out += journal.hold ? ",\"hold\":true" : ",\"hold\":false";
  if (journal.rollback) out += ",\"rollback\":true";
  if (journal.settled) {
    out += ",\"settled\":";
    out += restore_outcome_name(*journal.settled);
  }
  if (journal.photos_in_place) out += ",\"photosInPlace\":true";
  out += '}';
  return out;
}

std::optional<Journal> read_journal_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const JsonValue& object = parsed.value();
  Journal journal;
  const JsonValue* old = find_member(object, "old");
  const JsonValue* work = find_member(object, "work");
  if (old == nullptr || work == nullptr || !old->is_string() || !work->is_string()) return std::nullopt;
  journal.old = old->get<std::string>();
  journal.work = work->get<std::string>();
  // An absent key leaves the field's default of false, while a present value that is not a
  // boolean, null included, rejects the text.
  for (const auto& [key, flag] : {std::pair<const char*, bool*>{"hold", &journal.hold},
                                 {"rollback", &journal.rollback},
                                 {"photosInPlace", &journal.photos_in_place}}) {
    if (const JsonValue* value = find_member(object, key)) {
      if (!value->is_boolean()) return std::nullopt;
      *flag = value->get<bool>();
    }
  }
  if (const JsonValue* settled = find_member(object, "settled"); settled != nullptr && !settled->is_null()) {
    if (!settled->is_string()) return std::nullopt;
    const std::string word = settled->get<std::string>();
    if (word == "rolledBack") journal.settled = RestoreOutcome::RolledBack;
    else if (word == "completed") journal.settled = RestoreOutcome::Completed;
    else if (word == "held") journal.settled = RestoreOutcome::Held;
    else return std::nullopt;
  }
  return journal;
}

Status write_restore_journal(const fs::path& data_dir, const Journal& journal, FileSystem& files) {
  const fs::path path = data_dir / kRestoreJournalName;
  const fs::path part = part_file_path(path);
  const std::string text = journal_text(journal);
  // The removal's own result is dropped so that the caller gets the error that stopped the write.
  auto fail = [&](const IoError& error) -> Status {
    (void)files.remove_file(part);
    return map_io_error(error);
  };
  auto created = create_fresh_file(part, files);
  if (!created) return map_io_error(created.error());
  std::unique_ptr<WritableFile> file = std::move(created).value();
  if (IoStatus s = file->append(text); !s) return fail(s.error());
  // Must come before the rename, or a power cut could leave the journal's name on incomplete
  // contents.
  if (IoStatus s = file->sync(); !s) return fail(s.error());
  if (IoStatus s = file->close(); !s) return fail(s.error());
  if (IoStatus s = files.rename(part, path); !s) return fail(s.error());
  // The part file has already taken the journal's name, so a failure here has nothing to remove:
  // the new journal is in place but may not outlast a power cut.
  if (IoStatus s = files.flush_folder(data_dir); !s) return map_io_error(s.error());
  return {};
}

bool is_restore_folder_name(std::string_view name, std::string_view prefix) {
  // The bare prefix is refused: "restore-old-" fails here, "restore-old-1a" passes, and
  // "restore-old-../x" fails in the loop at its first dot.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A path ending in a separator has an empty final component, so "a/b/" gives empty text, not "b".
std::string path_file_name_text(const fs::path& path) { return lossy_text(path.filename()); }

}  // namespace hesto
