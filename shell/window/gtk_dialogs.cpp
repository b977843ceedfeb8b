/*
 * Shows modal file choosers, message boxes and the start-up boxes, and turns what the user did
 * into plain values. Each dialog is built, run and destroyed inside one closure given to
 * run_on_main_thread, which fills a local variable of the waiting caller. Message boxes and the
 * office-code box share run_dialog, where a timer can answer in the user's place. Start-up waits
 * and steps spin a nested main loop instead, so they need a display and the main thread, and
 * otherwise use the base class's wait or a direct call. The progress box lives across calls, from
 * the first show_progress until end_progress.
 */
#include "gtk_dialogs.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "main_thread.h"
#include "test_control.h"

namespace hesto {

namespace {

// Names the file type column in Arabic wherever the chooser shows it.
void name_type_column(GtkWidget* widget, gpointer) {
  if (GTK_IS_TREE_VIEW(widget)) {
    GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(widget));
    for (GList* column = columns; column != nullptr; column = column->next) {
      const char* title = gtk_tree_view_column_get_title(GTK_TREE_VIEW_COLUMN(column->data));
      // The match is on the untranslated English title, so a column that GTK has already
      // translated, or that was renamed before, is left alone.
      if (title != nullptr && std::string_view(title) == "Type") {
        gtk_tree_view_column_set_title(GTK_TREE_VIEW_COLUMN(column->data), "النوع");
      }
    }
    // The list belongs to this function but the columns belong to the tree view, so the list alone
    // is freed.
    g_list_free(columns);
  }
  // The walk uses forall rather than foreach because forall also visits a container's internal
  // children, and the chooser's file list sits inside such composite widgets.
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), name_type_column, nullptr);
}

// Runs one file chooser on the main thread and reads its answer: the file's
// local path, or its URI when the place has no local path.
DialogAnswer run_file_chooser(GtkFileChooserAction action, std::string_view title,
                              std::string_view default_name, const std::optional<FileFilter>& filter) {
  // Stays as constructed when the user cancels or closes the chooser, or when GTK gives no file;
  // only an accepted file replaces it.
  DialogAnswer answer;
  run_on_main_thread([&] {
    // A string_view need not end in a null byte, which GTK's C strings require, so the text is
    // copied first.
    const std::string title_text(title);
    GtkWidget* chooser = new_file_chooser(title_text.c_str(), nullptr, action);
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    // Lets the user pick places without a local path, such as a network share; the URI branch
    // below serves those.
    gtk_file_chooser_set_local_only(file_chooser, FALSE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
      if (!default_name.empty()) gtk_file_chooser_set_current_name(file_chooser, std::string(default_name).c_str());
    }
    if (filter) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter->name.c_str());
      // The extension is expected without its dot: "pdf" becomes the pattern "*.pdf", while ".pdf"
      // would become "*..pdf" and match no ordinary name.
      gtk_file_filter_add_pattern(gtk_filter, ("*." + filter->extension).c_str());
      gtk_file_chooser_add_filter(file_chooser, gtk_filter);  // takes the floating reference
    }
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      GFile* file = gtk_file_chooser_get_file(file_chooser);
      if (file != nullptr) {
        // Null here means that the place has no local path, which is not an error. Both the path
        // and the URI are allocated by GLib and must be freed here.
        if (char* path = g_file_get_path(file)) {
          answer = DialogAnswer::path(path);
          g_free(path);
        } else {
          char* uri = g_file_get_uri(file);
          answer = DialogAnswer::url(uri != nullptr ? uri : "");
          g_free(uri);
        }
        g_object_unref(file);
      }
    }
    // gtk_dialog_run leaves the dialog alive, so it is destroyed here, after the file has been
    // read from it.
    gtk_widget_destroy(chooser);
  });
  return answer;
}

}  // namespace

// The labels are message ids of GTK's own "gtk30" catalogue, so they must match GTK's spelling,
// underscore included; an id that is not found shows in English. The underscore marks the keyboard
// mnemonic. The caller runs the chooser and destroys it.
GtkWidget* new_file_chooser(const char* title, GtkWindow* parent, GtkFileChooserAction action) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                       : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                          : "_Open";
  GtkWidget* chooser = gtk_file_chooser_dialog_new(title, parent, action, g_dgettext("gtk30", "_Cancel"),
                                                   GTK_RESPONSE_CANCEL, g_dgettext("gtk30", accept),
                                                   GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  name_type_column(chooser, nullptr);
  return chooser;
}

DialogAnswer GtkDialogs::save_file(std::string_view title, std::string_view default_name,
                                   const std::optional<FileFilter>& filter) {
  return run_file_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, default_name, filter);
}

DialogAnswer GtkDialogs::open_file(std::string_view title, const std::optional<FileFilter>& filter) {
  // The empty name has no effect here, since a default name is applied to save dialogs alone.
  return run_file_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, {}, filter);
}

DialogAnswer GtkDialogs::choose_folder(std::string_view title) {
  return run_file_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, std::nullopt);
}

namespace {

// A scripted answer given to a dialog once its delay has passed.
struct ScriptedResponse {
  GtkDialog* dialog;
  int response;
  GtkEntry* entry;  // the code field, or null
  std::string text;
  // Not 0 exactly while a timer is pending, which is how run_dialog knows whether there is one to
  // remove.
  guint source = 0;  // the timer that gives it, while one is set
};

gboolean give_scripted_response(gpointer data) {
  auto* scripted = static_cast<ScriptedResponse*>(data);
#ifdef HESTO_SCRIPTED_STARTUP
  // A test that looks at the window while the box shows says when it may be
  // answered; a test that must see every box has it wait until the test has
  // been told of it, however slowly the test asks on a busy machine.
  const char* when = std::getenv("HESTO_TEST_STARTUP_ANSWER_WHEN");
  const bool unseen = std::getenv("HESTO_TEST_STARTUP_ANSWER_SEEN") != nullptr &&
                      !told_to_test(GTK_WIDGET(scripted->dialog));
  if ((when != nullptr && ::access(when, F_OK) != 0) || unseen) {
    // Checks again in 50 ms through a new timer. The present one ends with G_SOURCE_REMOVE, so the
    // new id must be stored or run_dialog could not cancel it.
    scripted->source = g_timeout_add(50, give_scripted_response, data);
    return G_SOURCE_REMOVE;
  }
#endif
  // Cleared before the response, because the response ends gtk_dialog_run and run_dialog would
  // otherwise remove a timer that is already finishing.
  scripted->source = 0;
  if (scripted->entry != nullptr) gtk_entry_set_text(scripted->entry, scripted->text.c_str());
  gtk_dialog_response(scripted->dialog, scripted->response);
  return G_SOURCE_REMOVE;
}

// Runs the dialog; with a scripted answer, it is given after `delay_ms`.
int run_dialog(GtkDialog* dialog, const std::optional<ScriptedResponse>& scripted, unsigned delay_ms) {
  // The timer gets a pointer to this local copy, so no timer may outlive this function; the
  // removal after gtk_dialog_run ensures that.
  std::optional<ScriptedResponse> held = scripted;
  if (held) held->source = g_timeout_add(delay_ms, give_scripted_response, &*held);
  const int response = gtk_dialog_run(dialog);
  // Answered by hand first: the scripted answer must not reach a dialog
  // that is gone.
  if (held && held->source != 0) g_source_remove(held->source);
  return response;
}

std::string show_box(MessageBoxLevel level, std::string_view text, const std::vector<std::string>& buttons,
                     const std::optional<std::string>& scripted, unsigned delay_ms) {
  std::string pressed;
  run_on_main_thread([&] {
    const GtkMessageType type = level == MessageBoxLevel::error     ? GTK_MESSAGE_ERROR
                                : level == MessageBoxLevel::warning ? GTK_MESSAGE_WARNING
                                                                    : GTK_MESSAGE_INFO;
    // The text goes through "%s" so that a percent sign in it is not read as a format directive.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "HESTO");
    for (size_t i = 0; i < buttons.size(); ++i) {
      // The button's index is its response id. GTK's own responses are negative, so the two cannot
      // be confused: the second button answers 1, closing the box answers
      // GTK_RESPONSE_DELETE_EVENT (-4).
      gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    }
    std::optional<ScriptedResponse> answer;
    if (scripted) {
      // A scripted label that matches no button acts as closing the box, which gives "". If two
      // buttons share the label, the last one is taken.
      int index = GTK_RESPONSE_DELETE_EVENT;
      for (size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i] == *scripted) index = static_cast<int>(i);
      }
      answer = ScriptedResponse{GTK_DIALOG(dialog), index, nullptr, {}};
    }
    const int response = run_dialog(GTK_DIALOG(dialog), answer, delay_ms);
    gtk_widget_destroy(dialog);
    // Keeps negative responses from being used as an index; pressed then stays empty.
    if (response >= 0 && static_cast<size_t>(response) < buttons.size()) pressed = buttons[response];
  });
  return pressed;
}

}  // namespace

std::string show_message_box(MessageBoxLevel level, std::string_view text,
                             const std::vector<std::string>& buttons) {
  return show_box(level, text, buttons, std::nullopt, 0);
}

GtkStartupUi::GtkStartupUi(bool display_available) : display_available_(display_available) {
#ifdef HESTO_SCRIPTED_STARTUP
  if (const char* answers = std::getenv("HESTO_TEST_STARTUP_ANSWERS")) {
    std::string text = answers;
    std::size_t start = 0;
    // Splits at each "|" and keeps empty entries: "a||b" gives "a", "" and "b", and "a|" gives "a"
    // and "". At the last entry find returns npos, min cuts it to the text's size, and start then
    // passes the size and ends the loop. An empty variable gives no entries.
    while (!text.empty() && start <= text.size()) {
      const std::size_t end = std::min(text.find('|', start), text.size());
      script_.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  if (const char* delay = std::getenv("HESTO_TEST_STARTUP_ANSWER_DELAY_MS")) {
    // Text that does not begin with a number gives 0, an answer without delay, rather than the
    // default.
    script_delay_ms_ = static_cast<unsigned>(std::strtoul(delay, nullptr, 10));
  }
#endif
}

// Message boxes and the office-code box draw from this one list in the order they appear. Once it
// is used up, or was never filled, the box waits for the user.
std::optional<std::string> GtkStartupUi::next_scripted_answer() {
  if (script_.empty()) return std::nullopt;
  std::string answer = script_.front();
  script_.erase(script_.begin());
  return answer;
}

std::string GtkStartupUi::show_message_box(MessageBoxLevel level, std::string_view text,
                                           const std::vector<std::string>& buttons) {
  // Without a display nobody can choose, so the first label counts as pressed; callers should put
  // first the button that suits that case. No scripted answer is used up.
  if (!display_available_) {
    std::fprintf(stderr, "HESTO: %.*s\n", static_cast<int>(text.size()), text.data());
    return buttons.empty() ? std::string() : buttons.front();
  }
  const StartupBoxShown shown;
  return show_box(level, text, buttons, next_scripted_answer(), script_delay_ms_);
}

OfficeCodeAnswer GtkStartupUi::prompt_office_code(std::string_view prompt, std::string_view confirm,
                                                  std::string_view cancel) {
  if (!display_available_) return {OfficeCodeAnswer::State::Unavailable, {}};
  const StartupBoxShown shown;
  const std::optional<std::string> scripted = next_scripted_answer();
  // Any ending other than the confirm button, closing the box included, leaves this value.
  // Confirming with an empty field still counts as Entered.
  OfficeCodeAnswer answer{OfficeCodeAnswer::State::Cancelled, {}};
  run_on_main_thread([&] {
    GtkWidget* dialog = gtk_dialog_new_with_buttons("HESTO", nullptr, GTK_DIALOG_MODAL, std::string(cancel).c_str(),
                                                    GTK_RESPONSE_CANCEL, std::string(confirm).c_str(),
                                                    GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 8);
    GtkWidget* label = gtk_label_new(std::string(prompt).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
    GtkWidget* entry = gtk_entry_new();
    // The code is never shown on screen.
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    // Enter in the field presses the default button, which is the confirm button because of the
    // default response set above.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
    gtk_widget_show_all(dialog);
    std::optional<ScriptedResponse> script;
    // The script can only confirm this box: its entry is typed as the code, whatever its text, and
    // never cancels.
    if (scripted) script = ScriptedResponse{GTK_DIALOG(dialog), GTK_RESPONSE_OK, GTK_ENTRY(entry), *scripted};
    if (run_dialog(GTK_DIALOG(dialog), script, script_delay_ms_) == GTK_RESPONSE_OK) {
      answer = {OfficeCodeAnswer::State::Entered, gtk_entry_get_text(GTK_ENTRY(entry))};
    }
    gtk_widget_destroy(dialog);
  });
  return answer;
}

void GtkStartupUi::wait(std::chrono::seconds pause) {
  if (!display_available_ || !on_main_thread()) return StartupUi::wait(pause);
  // The window goes on drawing and answering while start-up waits.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The timeout is served by the very loop that it ends, so the wait lasts about the whole pause
  // while other events are handled in between.
  g_timeout_add_seconds(static_cast<guint>(pause.count()), quit_main_loop, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

void GtkStartupUi::run_step(const std::function<void()>& step) {
  if (!display_available_ || !on_main_thread()) return step();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Set before the thread starts, so that a close request handled by the nested loop already sees
  // the step under way. The main thread alone writes and reads it here, so a plain bool is enough.
  running_a_step_ = true;
#ifdef HESTO_SCRIPTED_STARTUP
  // A test that closes the window while a step waits holds the step until
  // the file it names exists (read here, on the main thread).
  const char* held_until = std::getenv("HESTO_TEST_STARTUP_STEP_WHEN");
#endif
  std::thread runner([&] {
#ifdef HESTO_SCRIPTED_STARTUP
    while (held_until != nullptr && ::access(held_until, F_OK) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
#endif
    step();
    // The quit is queued as an idle call instead of being made from this thread. If the step ends
    // before g_main_loop_run begins, the call waits in the queue; a direct quit would be lost and
    // the loop would never end.
    g_idle_add(quit_main_loop, loop);
  });
  g_main_loop_run(loop);
  // The thread uses this function's locals by reference, so it must have ended before they go away
  // and before the loop is released.
  runner.join();
  running_a_step_ = false;
  g_main_loop_unref(loop);
}

namespace {

// Handles whatever events are waiting, not drawing alone, so other handlers can run inside a
// progress call. FALSE keeps it from blocking once the queue is empty.
void draw_pending() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace

void GtkStartupUi::show_progress(std::string_view text, double fraction) {
  if (!display_available_ || !on_main_thread()) return;
  // The first call builds the box and later calls change its text and bar. The fraction runs from
  // 0.0 to 1.0, so 0.25 fills a quarter.
  if (progress_box_ == nullptr) {
    progress_box_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* box = GTK_WINDOW(progress_box_);
    gtk_window_set_title(box, "HESTO");
    gtk_window_set_modal(box, TRUE);
    gtk_window_set_deletable(box, FALSE);
    gtk_window_set_resizable(box, FALSE);
    gtk_window_set_position(box, GTK_WIN_POS_CENTER);
    // The step cannot be stopped half-way: closing the box does nothing.
    g_signal_connect(progress_box_, "delete-event", G_CALLBACK(gtk_true), nullptr);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(column), 16);
    progress_label_ = gtk_label_new("");
    gtk_label_set_width_chars(GTK_LABEL(progress_label_), 40);
    progress_bar_ = gtk_progress_bar_new();
    gtk_box_pack_start(GTK_BOX(column), progress_label_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), progress_bar_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(progress_box_), column);
    gtk_widget_show_all(progress_box_);
  }
  gtk_label_set_text(GTK_LABEL(progress_label_), std::string(text).c_str());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_bar_), fraction);
  draw_pending();
}

void GtkStartupUi::end_progress() {
  if (progress_box_ == nullptr) return;
  gtk_widget_destroy(progress_box_);
  // Destroying the window destroys the label and bar inside it, so all three pointers are cleared
  // together; the next show_progress then builds a new box, and a second end_progress does
  // nothing.
  progress_box_ = progress_label_ = progress_bar_ = nullptr;
  draw_pending();
}

void GtkStartupUi::exit_process(int code) {
  // _exit runs no exit handlers or static destructors and does not flush stdio, so buffered output
  // is written out first.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace hesto
