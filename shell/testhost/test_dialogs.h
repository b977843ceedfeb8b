// The test host's stand-in for the native dialogs: each dialog takes the
// next answer that a test queued with POST /test/dialog, and answers
// cancelled when none is queued.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "native_dialogs.h"

namespace hesto {

class TestDialogs : public NativeDialogs {
 public:
  // Queues one answer: a path, a URL form ("scheme://..."), or nothing for a
  // cancelled dialog.
  void queue(std::optional<std::string> answer);

  DialogAnswer save_file(std::string_view title, std::string_view default_name,
                         const std::optional<FileFilter>& filter) override;
  DialogAnswer open_file(std::string_view title, const std::optional<FileFilter>& filter) override;
  DialogAnswer choose_folder(std::string_view title) override;

 private:
  DialogAnswer next();

  std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;  // guarded by mutex_
};

}  // namespace hesto
