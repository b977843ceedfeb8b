// The window's native dialogs: GTK's native file choosers and message boxes
// titled "HESTO", always run on the main thread; a caller on another thread
// waits for the answer.
#pragma once

#include "native_dialogs.h"
#include "startup.h"

namespace hesto {

class GtkDialogs : public NativeDialogs {
 public:
  DialogAnswer save_file(std::string_view title, std::string_view default_name,
                         const std::optional<FileFilter>& filter) override;
  DialogAnswer open_file(std::string_view title, const std::optional<FileFilter>& filter) override;
  DialogAnswer choose_folder(std::string_view title) override;
};

// show_message_box: a modal GtkMessageDialog on the main thread. Answers the
// label of the pressed button, or "" when the box was closed otherwise.
std::string show_message_box(MessageBoxLevel level, std::string_view text,
                             const std::vector<std::string>& buttons);

// Start-up's host inside the window: message boxes as above (or standard
// error when there is no display), and a plain process exit.
class GtkStartupUi : public StartupUi {
 public:
  explicit GtkStartupUi(bool display_available) : display_available_(display_available) {}
  std::string show_message_box(MessageBoxLevel level, std::string_view text,
                               const std::vector<std::string>& buttons) override;
  [[noreturn]] void exit_process(int code) override;

 private:
  bool display_available_;
};

}  // namespace hesto
