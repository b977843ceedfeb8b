/*
 * Reads commands from a named pipe and appends one JSON answer per command to a file, so that an
 * outside test can drive the page and the native dialogs. Once the pipe is open, a GLib watch
 * calls on_pipe_readable, which splits the input into lines and sends each either to the web view
 * as a script or to native_answer. Script answers are written later, from on_script_done, while
 * native ones are written before the next line is read, so a native answer can overtake that of an
 * earlier script. The callbacks share one TestControl, and numbers stored on the dialogs
 * themselves link native_answer to told_to_test.
 */
#include "test_control.h"

#include <fcntl.h>
#include <gtk/gtkunixprint.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/log.h"

namespace hesto {

namespace {

// Passed as a bare pointer to the pipe watch and to every script callback, so it must outlive them
// all. The view is borrowed: no reference is taken on it here.
struct TestControl {
  WebKitWebView* view;
  std::string out_path;
};

// A dialog's number once the test has been told of it (object data).
constexpr char kToldToTest[] = "hesto-told-to-test";
// Raised before use, so the first number is 1 and 0 stays free to mean "not told yet".
int dialogs_told = 0;

// Appends one answer to the answers file as one line of JSON.
void append_line(const TestControl& control, const nlohmann::json& answer) {
  // The file is opened anew for each answer and created when absent. An answer is dropped silently
  // if this fails.
  const int fd = ::open(control.out_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw out of a GLib callback.
  const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write per line, so that a reader never sees half a line.
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  const auto* control = static_cast<const TestControl*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  nlohmann::json answer;
  // A script that threw or could not be run gives no value, and its message then comes from the
  // GError.
  if (value == nullptr) {
    answer["error"] = error != nullptr ? error->message : "no value";
  } else if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
    answer["value"] = nullptr;
  } else {
    char* json = jsc_value_to_json(value, 0);
    // Parsing with exceptions off keeps bad JSON from throwing here. A value with no JSON form,
    // such as a function, yields a null string and is answered as null.
    answer["value"] = json != nullptr ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
    g_free(json);
  }
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  append_line(*control, answer);
}

// The shown texts of a widget and its children, internal ones too (a
// button's text is the label inside it, without its mnemonic underline).
void collect_texts(GtkWidget* widget, gpointer data) {
  auto* texts = static_cast<nlohmann::json*>(data);
  // An unmapped widget ends the descent, so texts on a notebook page that is not showing are left
  // out along with everything below it.
  if (!gtk_widget_get_mapped(widget)) return;
  if (GTK_IS_LABEL(widget)) {
    const char* text = gtk_label_get_text(GTK_LABEL(widget));
    if (text != nullptr && text[0] != '\0') texts->push_back(text);
  } else if (GTK_IS_TREE_VIEW(widget)) {
    // Rows are drawn by cell renderers and are not child widgets, so only the column titles are
    // taken here, not the cells' contents.
    GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(widget));
    for (GList* column = columns; column != nullptr; column = column->next) {
      GtkTreeViewColumn* heading = GTK_TREE_VIEW_COLUMN(column->data);
      const char* title = gtk_tree_view_column_get_title(heading);
      if (gtk_tree_view_column_get_visible(heading) && title != nullptr && title[0] != '\0') texts->push_back(title);
    }
    g_list_free(columns);
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collect_texts, data);
}

// The dialogs shown over the main window (every shown top-level window
// but the one holding the web view).
std::vector<GtkWindow*> shown_dialogs(WebKitWebView* view) {
  std::vector<GtkWindow*> dialogs;
  GtkWidget* main = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    // Visible is a weaker test than mapped: a dialog can be listed here before it is on screen,
    // which is why native_answer checks for mapping itself. The dialog type test leaves out menus,
    // tooltips and other top-level windows.
    if (window != main && gtk_widget_get_visible(window) && GTK_IS_DIALOG(window)) {
      dialogs.push_back(GTK_WINDOW(window));
    }
  }
  // Frees only the list. The returned windows carry no reference, so the vector is for use at once
  // and not for keeping.
  g_list_free(windows);
  return dialogs;
}

// The printer of GTK's file backend ("Print to File") among those a print
// dialog lists, or null while it is not listed yet.
GtkPrinter* listed_file_printer(GtkWidget* widget) {
  // Searches depth first and stops at the first match. The printer comes back with a reference
  // that the caller must release.
  if (GTK_IS_TREE_VIEW(widget)) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
    const int columns = model != nullptr ? gtk_tree_model_get_n_columns(model) : 0;
    for (int column = 0; column < columns; ++column) {
      // The column is found by its type, so nothing depends on the order of the columns in the
      // dialog's model.
      if (!g_type_is_a(gtk_tree_model_get_column_type(model, column), G_TYPE_OBJECT)) continue;
      GtkTreeIter row;
      for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
        GObject* item = nullptr;
        // Reading an object column adds a reference: it is released below for a row that does not
        // match and handed to the caller for the one that does.
        gtk_tree_model_get(model, &row, column, &item, -1);
        if (item == nullptr) continue;
        // The backend's type name is compared because the printer's display name is translated.
        if (GTK_IS_PRINTER(item) &&
            g_strcmp0(G_OBJECT_TYPE_NAME(gtk_printer_get_backend(GTK_PRINTER(item))), "GtkPrintBackendFile") == 0) {
          return GTK_PRINTER(item);
        }
        g_object_unref(item);
      }
    }
  }
  GtkPrinter* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
      found = listed_file_printer(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    if (found == nullptr && GTK_IS_NOTEBOOK(widget)) {
      for (int page = 0; page < gtk_notebook_get_n_pages(GTK_NOTEBOOK(widget)) && found == nullptr; ++page) {
        found = listed_file_printer(gtk_notebook_get_nth_page(GTK_NOTEBOOK(widget), page));
      }
    }
  }
  return found;
}

// "native:print-to-file PATH": in the open print dialog, chooses the file
// printer with PATH as its PDF, as a user would, then confirms the dialog.
// Answers "waiting" until the choice has taken (ask again), then "printing".
nlohmann::json print_to_file(const std::vector<GtkWindow*>& dialogs, const std::string& path) {
  nlohmann::json answer;
  GtkPrintUnixDialog* dialog = nullptr;
  for (GtkWindow* window : dialogs) {
    if (GTK_IS_PRINT_UNIX_DIALOG(window)) dialog = GTK_PRINT_UNIX_DIALOG(window);
  }
  if (dialog == nullptr || path.empty() || path.front() != '/') {
    answer["error"] = "no print dialog, or no absolute path";
    return answer;
  }
  // The printer list fills in as backends report, so a missing file printer means "ask again" and
  // is not an error.
  GtkPrinter* printer = listed_file_printer(GTK_WIDGET(dialog));
  if (printer == nullptr) {
    answer["value"] = "waiting";
    return answer;
  }
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
  const bool chosen = gtk_print_unix_dialog_get_selected_printer(dialog) == printer &&
                      g_strcmp0(gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI), uri) == 0;
  if (chosen) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    answer["value"] = "printing";
  } else {
    gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The settings object is a copy of the dialog's state, so the changes above have no effect
    // until they are given back here.
    gtk_print_unix_dialog_set_settings(dialog, settings);
    answer["value"] = "waiting";
  }
  g_object_unref(settings);
  g_free(uri);
  g_object_unref(printer);
  return answer;
}

// Picks the native command for one line. The path is whatever follows the prefix and its space,
// inner spaces included: "native:print-to-file /tmp/a b.pdf" gives "/tmp/a b.pdf". Without that
// space the line counts as an unknown command.
nlohmann::json native_answer(WebKitWebView* view, const std::string& command) {
  nlohmann::json answer;
  const std::vector<GtkWindow*> dialogs = shown_dialogs(view);
  constexpr std::string_view kPrintToFile = "native:print-to-file ";
  if (command.starts_with(kPrintToFile)) return print_to_file(dialogs, command.substr(kPrintToFile.size()));
  if (command == "native:dialogs") {
    answer["value"] = nlohmann::json::array();
    for (GtkWindow* dialog : dialogs) {
      nlohmann::json texts = nlohmann::json::array();
      gtk_container_forall(GTK_CONTAINER(dialog), collect_texts, &texts);
      int box = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), kToldToTest));
      // A number is given once, and only when the dialog is on screen with at least one text to
      // report. If two dialogs are told of in one answer they become 1 and 2, and asking again
      // repeats those numbers. Dropping a condition would let told_to_test turn true before the
      // test had seen any text.
      if (box == 0 && gtk_widget_get_mapped(GTK_WIDGET(dialog)) && !texts.empty()) {
        box = ++dialogs_told;
        g_object_set_data(G_OBJECT(dialog), kToldToTest, GINT_TO_POINTER(box));
      }
      const char* title = gtk_window_get_title(dialog);
      answer["value"].push_back({{"type", G_OBJECT_TYPE_NAME(dialog)},
                                 {"title", title != nullptr ? title : ""},
                                 {"direction", gtk_widget_get_direction(GTK_WIDGET(dialog)) == GTK_TEXT_DIR_RTL ? "rtl" : "ltr"},
                                 {"texts", texts},
                                 {"box", box}});
    }
  } else if (command == "native:cancel") {
    for (GtkWindow* dialog : dialogs) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    answer["value"] = dialogs.size();
  } else {
    answer["error"] = "unknown native command";
  }
  return answer;
}

// Drains every complete line on each wake-up and stops when the channel has no more to give. The
// watch stays installed whatever ended the loop.
gboolean on_pipe_readable(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* control = static_cast<TestControl*>(data);
  for (;;) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status != G_IO_STATUS_NORMAL || line == nullptr) {
      g_free(line);
      break;
    }
    // The line still carries its terminator, so "return 1\r\n" is trimmed to "return 1" below. A
    // blank line gets no answer at all.
    std::string script(line, length);
    g_free(line);
    while (!script.empty() && (script.back() == '\n' || script.back() == '\r')) script.pop_back();
    if (script.empty()) continue;
    if (script.starts_with("native:")) {
      append_line(*control, native_answer(control->view, script));
      continue;
    }
    // Returns before the script has run, so several scripts can be pending at once and their
    // answers come in the order they finish.
    webkit_web_view_call_async_javascript_function(control->view, script.c_str(), static_cast<gssize>(script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_script_done, control);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_test_control(WebKitWebView* view) {
  const char* folder = std::getenv("HESTO_TEST_CONTROL");
  // An unset variable or a relative path leaves the control off without a log line. With "/tmp/t"
  // the pipe is "/tmp/t/in" and the answers go to "/tmp/t/out".
  if (folder == nullptr || folder[0] != '/') return;
  const std::string in_path = std::string(folder) + "/in";
  // Opened for reading and writing so that the pipe never reads as ended
  // between one writer and the next.
  const int fd = ::open(in_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    write_log_line(LogLevel::ERROR, "the test control pipe could not be opened");
    return;
  }
  auto* control = new TestControl{view, std::string(folder) + "/out"};  // lives as long as the program
  GIOChannel* channel = g_io_channel_unix_new(fd);
  // A null encoding passes bytes through unchecked; the default, UTF-8, would make a read fail on
  // an invalid byte.
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  // Without the non-blocking flag, the read loop in on_pipe_readable would hang the main loop once
  // the pipe was empty.
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN), on_pipe_readable, control);
}

// Holds because stored numbers start at 1: a stored 0 would read back as null, the same as no
// number.
bool told_to_test(GtkWidget* dialog) { return g_object_get_data(G_OBJECT(dialog), kToldToTest) != nullptr; }

}  // namespace hesto
