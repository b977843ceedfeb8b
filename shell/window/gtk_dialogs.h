// The window's native dialogs: GTK's file choosers and message boxes titled
// "HESTO", always run on the main thread; a caller on another thread waits
// for the answer.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "native_dialogs.h"
#include "startup.h"

namespace hesto {

// A GTK file chooser with GTK's own Arabic buttons (cancel, and save, open or
// select). The one heading GTK's Arabic translation lacks, the file type
// column's, is given in Arabic here. Requires: the main thread.
GtkWidget* new_file_chooser(const char* title, GtkWindow* parent, GtkFileChooserAction action);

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
// error when there is no display), the office-code box with a hidden field,
// waits that keep the window drawing (a nested main loop with a timeout),
// and a plain process exit. Runs on the main thread.
//
// The program `hesto-scripted`, built only for tests, answers these boxes
// from HESTO_TEST_STARTUP_ANSWERS: entries separated by "|", used in order,
// each a button label (or, for the office-code box, the code to type); each
// box is shown first and answered after HESTO_TEST_STARTUP_ANSWER_DELAY_MS
// milliseconds (3000 when unset), and, where HESTO_TEST_STARTUP_ANSWER_WHEN
// names a file, not before that file exists, and, where
// HESTO_TEST_STARTUP_ANSWER_SEEN is set, not before the test control has
// given the test its texts (`told_to_test`); where
// HESTO_TEST_STARTUP_STEP_WHEN names a file, a step (`run_step`) does not
// begin before that file exists. The program `hesto` never reads them.
class GtkStartupUi : public StartupUi {
 public:
  explicit GtkStartupUi(bool display_available);
  std::string show_message_box(MessageBoxLevel level, std::string_view text,
                               const std::vector<std::string>& buttons) override;
  OfficeCodeAnswer prompt_office_code(std::string_view prompt, std::string_view confirm,
                                      std::string_view cancel) override;
  void wait(std::chrono::seconds pause) override;
  // A small modal box titled "HESTO" with the text and a progress bar; what
  // is waiting to be drawn is drawn before it returns.
  void show_progress(std::string_view text, double fraction) override;
  void end_progress() override;
  // The step on a thread of its own while a nested main loop keeps the
  // window drawing and answering; without a display, or off the main
  // thread, in place.
  void run_step(const std::function<void()>& step) override;
  // Whether a step of run_step is under way (read from the main thread).
  bool running_a_step() const { return running_a_step_; }
  [[noreturn]] void exit_process(int code) override;

 private:
  // The next scripted answer, if this build answers from a script.
  std::optional<std::string> next_scripted_answer();

  GtkWidget* progress_box_ = nullptr;
  GtkWidget* progress_label_ = nullptr;
  GtkWidget* progress_bar_ = nullptr;

  bool display_available_;
  bool running_a_step_ = false;
  std::vector<std::string> script_;
  unsigned script_delay_ms_ = 3000;
};

}  // namespace hesto
