// The native file dialogs that app commands open before an operation that
// needs a place on disk, and the reading of their answers.
//
// The window implements NativeDialogs with GTK's file choosers, run on
// the main thread while the calling worker waits; the test host answers from
// the queue that tests fill through POST /test/dialog.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hesto {

// A filter of exactly one extension, e.g. {"HESTO backup", "hestobak"}.
struct FileFilter {
  std::string name;
  std::string extension;
};

// What a dialog gave: nothing (cancelled), a plain path, or a URL form that may
// or may not name a local file (a place the system could not map to a path).
struct DialogAnswer {
  enum class Form { Cancelled, Path, Url };
  Form form = Form::Cancelled;
  std::string text;  // raw bytes of the path, or the URL

  static DialogAnswer cancelled() { return {}; }
  static DialogAnswer path(std::string text) { return {Form::Path, std::move(text)}; }
  static DialogAnswer url(std::string text) { return {Form::Url, std::move(text)}; }
};

// Each call blocks the calling thread until the user answers. No starting
// folder and no parent window are set. Callers hold no lock while they wait.
class NativeDialogs {
 public:
  virtual ~NativeDialogs() = default;
  // Save one file; asks before replacing an existing file.
  virtual DialogAnswer save_file(std::string_view title, std::string_view default_name,
                                 const std::optional<FileFilter>& filter) = 0;
  virtual DialogAnswer open_file(std::string_view title, const std::optional<FileFilter>& filter) = 0;
  virtual DialogAnswer choose_folder(std::string_view title) = 0;
};

struct DialogOutcome {
  enum class Kind { Cancelled, LocalPath, Refused };
  Kind kind = Kind::Cancelled;
  std::string path;  // LocalPath: the path as UTF-8 text (ill-formed bytes as U+FFFD)
};

// Cancelled stays cancelled; a plain path becomes its text; a "file:" URL
// (empty host or "localhost", absolute percent-encoded path) becomes the local
// path it names. Any other answer is refused, with the WARN line "the dialog
// answered with a place that is no local path: {}".
DialogOutcome dialog_answer_to_path(const DialogAnswer& answer);

}  // namespace hesto
