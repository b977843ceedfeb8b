// The one main window: a GtkApplicationWindow holding the web view that shows
// the embedded front end from hesto://localhost. A close request of the user
// (the close button, the menu's "إغلاق النافذة") is put to the page first,
// which may hold it back to ask about unsaved work (see close_request.h).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_scheme.h"
#include "close_request.h"

namespace hesto {

// Opens an address with the user's default program, which runs in the
// environment the window was started with (arabic_locale.h). Requires: the
// main thread.
bool open_with_user_program(const char* uri, GError** error);

class MainWindow {
 public:
  // Creates the window hidden at 1200 x 740 (never smaller than 860 x 420)
  // with its web view and starts loading the page. `webview_data` holds the
  // page's local storage and browser database between launches. Answers null
  // when the web view cannot be created.
  static MainWindow* create(GtkApplication* app, const std::filesystem::path& webview_data,
                            AppSchemeContext* scheme);

  // Fits the hidden window to its monitor (maximised on a small screen, else
  // sized and centred) and shows it. Requires: the main thread.
  void fit_and_show();

  // The second launch's callback: brings the window back and focuses it.
  void focus();

  // Sends one event to the page: window.__hestoEmit(name, payload).
  // Requires: the main thread.
  void emit(std::string_view name, const nlohmann::json& payload);

  // Until the office data are open a close request of the user does not go
  // to the page, whose operations cannot run yet: `handler` takes it and the
  // window stays (the handler may end the program). An empty handler gives
  // the close requests back to the page. Requires: the main thread.
  void set_start_up_close(std::function<void()> handler) { start_up_close_ = std::move(handler); }

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

 private:
  // A close request of the user (the close button, gtk_window_close): put to
  // the page first; true holds the window back.
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_close_answer(GObject* view, GAsyncResult* result, gpointer question);
  // window.print() from the page: reads the print's paper and margins from
  // the page, runs the print dialog here with them and tells the page with the
  // event "print-outcome" ({printed}) whether the user printed, so that a
  // cancelled print is never recorded as one.
  static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
  static void on_print_page_read(GObject* view, GAsyncResult* result, gpointer self);
  static void run_print(MainWindow* main, WebKitPrintOperation* operation);
  static void on_print_failed(WebKitPrintOperation* operation, GError* error, gpointer self);
  static void on_print_finished(WebKitPrintOperation* operation, gpointer self);

  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  CloseRequest close_request_;  // used on the main thread only
  std::function<void()> start_up_close_;  // used on the main thread only
};

}  // namespace hesto
