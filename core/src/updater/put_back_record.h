// The record of a put-back: the guard of an update writes it beside the
// program folder when the new program did not come up and the old one was
// put back in its place.
//
// The old program, started again, reads it: its page then tells the user
// that the update could not start and the previous version was put back,
// and the automatic check does not offer that same version again until the
// user asks for it. A later program that runs that version or a newer one
// (a later update, or an install by hand) finds the record stale and takes
// it away.
//
// The record lies in the program folder's parent, beside the update's
// scratch, at ".<name>.put-back.json": the program folder itself is what an
// update replaces. It is one small JSON object
//   {"version":"1.0.23","reason":"it ended","at":"2026-12-17T10:04:34.000Z"}
// written whole (write-temp, flush, rename, folder flush) through the
// FileSystem seam, so a reader never meets half of it; a record that cannot
// be read (absent, cut short by a foreign hand, not this form) counts as
// none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "files/file_system.h"
#include "updater/program_install.h"
#include "updater/update_error.h"

namespace hesto {

struct PutBack {
  std::string version;  // the release that did not come up
  std::string reason;   // the guard's words for the log ("it ended", ...)
  std::string at;       // when it was put back, RFC 3339 UTC with milliseconds
};

// <parent of the program folder>/.<name of the program folder>.put-back.json
std::filesystem::path put_back_record_path(const InstallLayout& layout);

// Writes the record in place of any earlier one. The failure names the path
// and the file system's error, for the log; a folder that cannot be flushed
// after the move fails too (the record is then in place, but a power cut may
// take it).
UpdateStatus record_put_back(const InstallLayout& layout, const PutBack& record, FileSystem& fs);

// The record, or nullopt when there is none or it cannot be read.
std::optional<PutBack> read_put_back(const InstallLayout& layout, FileSystem& fs);

// Takes the record away (nothing there is no failure) and flushes the
// folder. The failure names the path and the error, for the log.
UpdateStatus clear_put_back(const InstallLayout& layout, FileSystem& fs);

// The JSON text of a record, as record_put_back writes it; and its reading,
// nullopt for anything but that form (members in any order, others
// skipped; each of the three a string).
std::string put_back_text(const PutBack& record);
std::optional<PutBack> parse_put_back(std::string_view text);

}  // namespace hesto
