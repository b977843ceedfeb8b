#include "gtk_dialogs.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "main_thread.h"

namespace hesto {

namespace {

// Runs one GtkFileChooserNative on the main thread and reads its answer: the
// file's local path, or its URI when the place has no local path.
DialogAnswer run_file_chooser(GtkFileChooserAction action, std::string_view title,
                              std::string_view default_name, const std::optional<FileFilter>& filter) {
  DialogAnswer answer;
  run_on_main_thread([&] {
    const std::string title_text(title);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title_text.c_str(), nullptr, action, nullptr, nullptr);
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(file_chooser, FALSE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
      if (!default_name.empty()) gtk_file_chooser_set_current_name(file_chooser, std::string(default_name).c_str());
    }
    if (filter) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter->name.c_str());
      gtk_file_filter_add_pattern(gtk_filter, ("*." + filter->extension).c_str());
      gtk_file_chooser_add_filter(file_chooser, gtk_filter);  // takes the floating reference
    }
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      GFile* file = gtk_file_chooser_get_file(file_chooser);
      if (file != nullptr) {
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
    g_object_unref(chooser);
  });
  return answer;
}

}  // namespace

DialogAnswer GtkDialogs::save_file(std::string_view title, std::string_view default_name,
                                   const std::optional<FileFilter>& filter) {
  return run_file_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, default_name, filter);
}

DialogAnswer GtkDialogs::open_file(std::string_view title, const std::optional<FileFilter>& filter) {
  return run_file_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, {}, filter);
}

DialogAnswer GtkDialogs::choose_folder(std::string_view title) {
  return run_file_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, std::nullopt);
}

std::string show_message_box(MessageBoxLevel level, std::string_view text,
                             const std::vector<std::string>& buttons) {
  std::string pressed;
  run_on_main_thread([&] {
    const GtkMessageType type = level == MessageBoxLevel::error     ? GTK_MESSAGE_ERROR
                                : level == MessageBoxLevel::warning ? GTK_MESSAGE_WARNING
                                                                    : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "HESTO");
    for (size_t i = 0; i < buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    }
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (response >= 0 && static_cast<size_t>(response) < buttons.size()) pressed = buttons[response];
  });
  return pressed;
}

std::string GtkStartupUi::show_message_box(MessageBoxLevel level, std::string_view text,
                                           const std::vector<std::string>& buttons) {
  if (!display_available_) {
    std::fprintf(stderr, "HESTO: %.*s\n", static_cast<int>(text.size()), text.data());
    return buttons.empty() ? std::string() : buttons.front();
  }
  return hesto::show_message_box(level, text, buttons);
}

void GtkStartupUi::exit_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace hesto
