#include "main_window.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app_config.h"
#include "arabic_locale.h"
#include "gtk_dialogs.h"
#include "print_page.h"
#include "window_fit.h"

namespace hesto {

namespace {

// An https address with a host and without user name or password.
bool is_openable_link(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ok = scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0 && host != nullptr &&
                  host[0] != '\0' && g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ok;
}

bool is_app_page(const char* uri) {
  const std::string origin = std::string(kAppOrigin) + "/";
  return uri != nullptr && std::string_view(uri).substr(0, origin.size()) == origin;
}

// The page stays on hesto://localhost. An https link it follows or opens in a
// new window goes to the system browser; every other address is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (uri != nullptr && is_openable_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    open_with_user_program(uri, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_file_chooser_response(GtkDialog* dialog, int response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GPtrArray* paths = g_ptr_array_new_with_free_func(g_free);
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* file = files; file != nullptr; file = file->next) {
      if (char* path = g_file_get_path(G_FILE(file->data))) g_ptr_array_add(paths, path);
    }
    g_slist_free_full(files, g_object_unref);
    g_ptr_array_add(paths, nullptr);
    webkit_file_chooser_request_select_files(request, reinterpret_cast<const char* const*>(paths->pdata));
    g_ptr_array_unref(paths);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The page's file input opens GTK's file chooser as the engine would, with
// an Arabic title: the engine's translations have none for it.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer window) {
  const bool several = webkit_file_chooser_request_get_select_multiple(request);
  GtkWidget* chooser =
      new_file_chooser(several ? "اختيار ملفات" : "اختيار ملف", GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_OPEN);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), several);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  g_signal_connect(chooser, "response", G_CALLBACK(on_file_chooser_response), g_object_ref(request));
  gtk_widget_show(chooser);
  return TRUE;
}

// The page names its view in document.title; the window shows the same title.
void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  if (title != nullptr && title[0] != '\0') gtk_window_set_title(GTK_WINDOW(data), title);
}

}  // namespace

bool open_with_user_program(const char* uri, GError** error) {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const EnvSetting& setting : launch_environment_settings()) {
    if (setting.value) {
      g_app_launch_context_setenv(context, setting.name.c_str(), setting.value->c_str());
    } else {
      g_app_launch_context_unsetenv(context, setting.name.c_str());
    }
  }
  const bool opened = g_app_info_launch_default_for_uri(uri, context, error);
  g_object_unref(context);
  return opened;
}

MainWindow* MainWindow::create(GtkApplication* app, const std::filesystem::path& webview_data,
                               AppSchemeContext* scheme) {
  const std::string data_dir = (webview_data / "data").string();
  const std::string cache_dir = (webview_data / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (context == nullptr) return nullptr;
  register_app_scheme(context, scheme);

  GtkWidget* view_widget = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  if (view_widget == nullptr) return nullptr;

  auto* main = new MainWindow();
  main->web_view_ = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(main->web_view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Painted without GL compositing, the page process keeps no compositing layers
  // and no textures of its own: with 20,000 properties listed it holds about
  // 265 MB instead of 440 MB (measured under Xvfb's software GL). The pages are
  // flat documents that need none of it; only the slight blur behind an open
  // dialog is not drawn (its tint is).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_application_window_new(app);
  main->window_ = GTK_WINDOW(window);
  gtk_window_set_title(main->window_, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(main->window_, kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(main->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(main->window_, GTK_WIN_POS_CENTER);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), main);
  g_signal_connect(main->web_view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(main->web_view_, "notify::title", G_CALLBACK(on_title_changed), window);
  g_signal_connect(main->web_view_, "print", G_CALLBACK(on_print), main);
  g_signal_connect(main->web_view_, "run-file-chooser", G_CALLBACK(on_run_file_chooser), window);
  webkit_web_view_load_uri(main->web_view_, (std::string(kAppOrigin) + "/index.html").c_str());
  return main;
}

void MainWindow::fit_and_show() {
  gtk_widget_realize(GTK_WIDGET(window_));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    // GDK gives the monitor's geometry in logical pixels already.
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const WindowFit fit = fit_main_window_size(area.width, area.height);
    if (fit.maximize) {
      // Also fit the unmaximised size into the work area, so that the window
      // stays on screen where no window manager maximises it.
      GdkRectangle work;
      gdk_monitor_get_workarea(monitor, &work);
      gtk_window_resize(window_, std::min(kWindowWidth, work.width), std::min(kWindowHeight, work.height));
      gtk_window_move(window_, work.x, work.y);
      gtk_window_maximize(window_);
    } else {
      gtk_window_resize(window_, fit.width, fit.height);
      gtk_window_move(window_, area.x + (area.width - fit.width) / 2, area.y + (area.height - fit.height) / 2);
    }
  }
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void MainWindow::focus() {
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void MainWindow::emit(std::string_view name, const nlohmann::json& payload) {
  const std::string script = "window.__hestoEmit && window.__hestoEmit(" + nlohmann::json(name).dump() + ", " +
                             payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

namespace {

// What the page states of the print in hand while it runs (print_page.h).
constexpr std::string_view kPrintPageScript =
    "document.body && typeof document.body.dataset.printPage === 'string' ? document.body.dataset.printPage : ''";

GtkPageSetup* new_page_setup(const PrintPage& page) {
  GtkPaperSize* paper = nullptr;
  switch (page.paper) {
    case PrintPaper::A5:
      paper = gtk_paper_size_new(GTK_PAPER_NAME_A5);
      break;
    case PrintPaper::A4:
      paper = gtk_paper_size_new(GTK_PAPER_NAME_A4);
      break;
    case PrintPaper::Roll80:
      paper = gtk_paper_size_new_custom("hesto-roll-80mm", "80 مم", page.width_mm, page.height_mm, GTK_UNIT_MM);
      break;
  }
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_page_setup_set_top_margin(setup, page.top_mm, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, page.right_mm, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, page.bottom_mm, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, page.left_mm, GTK_UNIT_MM);
  gtk_paper_size_free(paper);
  return setup;
}

}  // namespace

// window.print() of the page: the engine's own print would run GTK's dialog on
// GTK's default paper and margins. The window runs its own instead, once it
// has read the paper and margins of the print in hand from the page (the page
// keeps them until it hears "print-outcome").
gboolean MainWindow::on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer self) {
  webkit_web_view_evaluate_javascript(view, kPrintPageScript.data(), static_cast<gssize>(kPrintPageScript.size()),
                                      nullptr, nullptr, nullptr, on_print_page_read, self);
  return TRUE;
}

void MainWindow::on_print_page_read(GObject* view, GAsyncResult* result, gpointer self) {
  auto* main = static_cast<MainWindow*>(self);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* read = jsc_value_to_string(value);
    text = read != nullptr ? read : "";
    g_free(read);
  }
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);

  const PrintPage page = print_page_from_page(text);
  GtkPageSetup* setup = new_page_setup(page);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
  gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  WebKitPrintOperation* operation = webkit_print_operation_new(WEBKIT_WEB_VIEW(view));
  webkit_print_operation_set_page_setup(operation, setup);
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(setup);
  g_object_unref(settings);
  run_print(main, operation);
}

// The print outcome is told once per operation: a cancelled dialog answers
// at once; a confirmed one answers when WebKit finished, as not printed when
// the operation failed. The operation lives until then.
void MainWindow::run_print(MainWindow* main, WebKitPrintOperation* operation) {
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
  g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), main);
  const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, main->window_);
  if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    g_object_set_data(G_OBJECT(operation), "hesto-print-told", GINT_TO_POINTER(1));
    main->emit("print-outcome", nlohmann::json{{"printed", false}});
    g_object_unref(operation);
  }
}

void MainWindow::on_print_failed(WebKitPrintOperation* operation, GError*, gpointer) {
  g_object_set_data(G_OBJECT(operation), "hesto-print-failed", GINT_TO_POINTER(1));
}

void MainWindow::on_print_finished(WebKitPrintOperation* operation, gpointer self) {
  if (g_object_get_data(G_OBJECT(operation), "hesto-print-told") != nullptr) return;
  g_object_set_data(G_OBJECT(operation), "hesto-print-told", GINT_TO_POINTER(1));
  const bool failed = g_object_get_data(G_OBJECT(operation), "hesto-print-failed") != nullptr;
  static_cast<MainWindow*>(self)->emit("print-outcome", nlohmann::json{{"printed", !failed}});
  g_object_unref(operation);
}

namespace {

// What a close question carries to its answer. The window is never freed.
struct CloseQuestion {
  MainWindow* window;
  std::uint64_t number;
};

}  // namespace

gboolean MainWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* main = static_cast<MainWindow*>(self);
  if (main->start_up_close_) {
    main->start_up_close_();
    return TRUE;
  }
  const CloseRequest::Decision decision =
      main->close_request_.requested(CloseRequest::Clock::time_point(std::chrono::microseconds(g_get_monotonic_time())));
  if (decision.step == CloseRequest::Step::CloseNow) return FALSE;
  if (decision.step == CloseRequest::Step::AskPage) {
    const std::string script = close_request_script();
    webkit_web_view_evaluate_javascript(main->web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_close_answer,
                                        new CloseQuestion{main, decision.question});
  }
  return TRUE;
}

void MainWindow::on_close_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseQuestion> question(static_cast<CloseQuestion*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  CloseRequest::PageAnswer answer = CloseRequest::PageAnswer::Failed;
  if (value != nullptr && jsc_value_is_boolean(value)) {
    answer = jsc_value_to_boolean(value) ? CloseRequest::PageAnswer::Taken : CloseRequest::PageAnswer::NotTaken;
  }
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  MainWindow* main = question->window;
  if (main->close_request_.answered(question->number, answer) == CloseRequest::Step::CloseNow) {
    // The ordinary end: the last window goes and the application stops.
    gtk_widget_destroy(GTK_WIDGET(main->window_));
  }
}

}  // namespace hesto
