/*
 * Builds the menu bar as a GMenu model and registers the actions its items name on the
 * application. Choosing an item activates its action by name, and the handler then looks up the
 * window through a pointer that build_app_menu stores. Editing actions pass on to the web view,
 * the others to the GTK window. While there is no window most handlers do nothing, but About opens
 * without a parent and Quit ends the application directly.
 */
#include "app_menu.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <string>

#include "app_config.h"
#include "app_icon.h"
#include "base/app_version.h"
#include "main_window.h"

namespace hesto {

namespace {

// Address of the caller's window pointer, not the window itself, so a window made or cleared later
// is seen here. The caller's variable must outlive the actions.
MainWindow* const* g_window = nullptr;

// Null both before build_app_menu has run and while the caller's pointer is empty, so callers test
// one result for both.
MainWindow* window() { return g_window != nullptr ? *g_window : nullptr; }

void editing(const char* command) {
  if (MainWindow* main = window()) webkit_web_view_execute_editing_command(main->web_view(), command);
}

// The title comes last: the program name and the version each set GTK's own
// "About <name>" as the title.
void on_about(GSimpleAction*, GVariant*, gpointer) {
  const std::string title = fmt::format("حول {}", kProductName);
  GdkPixbuf* logo = app_logo();
  // The temporary strings live until the call ends, which is long enough for their c_str()
  // pointers. A null logo stands in a value's place, so it does not end the property list as the
  // last nullptr does.
  gtk_show_about_dialog(window() != nullptr ? window()->window() : nullptr, "program-name",
                        std::string(kProductName).c_str(), "version", std::string(app_version()).c_str(),
                        "logo", logo, "title", title.c_str(), nullptr);
  // The dialog holds its own reference to the logo; this releases the one app_logo() handed over.
  if (logo != nullptr) g_object_unref(logo);
}
// Quitting is closing the last window: it goes through the window's close
// request, so unsaved changes are asked about first.
void on_quit(GSimpleAction*, GVariant*, gpointer app) {
  // With no window there is no close request to go through, so the application is ended directly.
  if (MainWindow* main = window())
    gtk_window_close(main->window());
  else
    g_application_quit(G_APPLICATION(app));
}
void on_undo(GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_UNDO); }
void on_redo(GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_REDO); }
void on_cut(GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_CUT); }
void on_copy(GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_COPY); }
void on_paste(GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_PASTE); }
void on_select_all(GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); }
void on_minimize(GSimpleAction*, GVariant*, gpointer) {
  if (MainWindow* main = window()) gtk_window_iconify(main->window());
}
// Toggles: a maximized window goes back to its former size, any other is maximized.
void on_zoom(GSimpleAction*, GVariant*, gpointer) {
  if (MainWindow* main = window()) {
    if (gtk_window_is_maximized(main->window())) gtk_window_unmaximize(main->window());
    else gtk_window_maximize(main->window());
  }
}
void on_fullscreen(GSimpleAction*, GVariant*, gpointer) {
  if (MainWindow* main = window()) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(main->window()));
    // The state is read from the GdkWindow, which is null until the widget is realized; that case
    // counts as not fullscreen.
    if (gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN)) {
      gtk_window_unfullscreen(main->window());
    } else {
      gtk_window_fullscreen(main->window());
    }
  }
}
// Goes through the window's close request, like its close button.
void on_close(GSimpleAction*, GVariant*, gpointer) {
  if (MainWindow* main = window()) gtk_window_close(main->window());
}

// Returns a new reference that the caller must release; append_sections does so for the sections
// given to it.
GMenu* section(std::initializer_list<std::pair<const char*, const char*>> items) {
  GMenu* menu = g_menu_new();
  for (const auto& [label, action] : items) g_menu_append(menu, label, action);
  return menu;
}

// Takes over the caller's reference to each section: the menu adds its own when the section is
// appended, so the passed one is dropped here. A section must not be used after this call unless
// another reference is held.
void append_sections(GMenu* menu, std::initializer_list<GMenu*> sections) {
  for (GMenu* part : sections) {
    // The null label gives the section no heading.
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
    g_object_unref(part);
  }
}

}  // namespace

void build_app_menu(GtkApplication* app, MainWindow* const* main_window) {
  // Stored before the actions are registered, so no handler can run without it.
  g_window = main_window;
  // Each entry gives a name and its activate handler; the null parameter type and state make the
  // actions plain commands without argument or state.
  const GActionEntry entries[] = {
      {"about", on_about, nullptr, nullptr, nullptr, {}},
      {"quit", on_quit, nullptr, nullptr, nullptr, {}},
      {"undo", on_undo, nullptr, nullptr, nullptr, {}},
      {"redo", on_redo, nullptr, nullptr, nullptr, {}},
      {"cut", on_cut, nullptr, nullptr, nullptr, {}},
      {"copy", on_copy, nullptr, nullptr, nullptr, {}},
      {"paste", on_paste, nullptr, nullptr, nullptr, {}},
      {"select-all", on_select_all, nullptr, nullptr, nullptr, {}},
      {"minimize", on_minimize, nullptr, nullptr, nullptr, {}},
      {"zoom", on_zoom, nullptr, nullptr, nullptr, {}},
      {"fullscreen", on_fullscreen, nullptr, nullptr, nullptr, {}},
      {"close", on_close, nullptr, nullptr, nullptr, {}},
  };
  // The last argument reaches each handler as its user data; only on_quit uses it. The entries are
  // read during the call, so a local array is enough.
  g_action_map_add_action_entries(G_ACTION_MAP(app), entries, G_N_ELEMENTS(entries), app);

  const std::string about = fmt::format("حول {}", kProductName);
  const std::string quit = fmt::format("إنهاء {}", kProductName);
  GMenu* application = g_menu_new();
  // The "app." prefix points at the application's own action map, so "app.quit" finds the entry
  // "quit". A name without a matching entry would leave its item disabled, so rename both
  // together.
  append_sections(application, {section({{about.c_str(), "app.about"}}), section({{quit.c_str(), "app.quit"}})});
  GMenu* edit = g_menu_new();
  append_sections(edit, {section({{"تراجع", "app.undo"}, {"إعادة", "app.redo"}}),
                         section({{"قص", "app.cut"},
                                  {"نسخ", "app.copy"},
                                  {"لصق", "app.paste"},
                                  {"تحديد الكل", "app.select-all"}})});
  GMenu* windows = g_menu_new();
  append_sections(windows, {section({{"تصغير", "app.minimize"}, {"تكبير", "app.zoom"}, {"ملء الشاشة", "app.fullscreen"}}),
                            section({{"إغلاق النافذة", "app.close"}})});

  GMenu* bar = g_menu_new();
  g_menu_append_submenu(bar, std::string(kProductName).c_str(), G_MENU_MODEL(application));
  g_menu_append_submenu(bar, "تحرير", G_MENU_MODEL(edit));
  g_menu_append_submenu(bar, "نافذة", G_MENU_MODEL(windows));
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  // The bar holds its submenus and the application holds the bar, so the local references can go
  // now.
  g_object_unref(application);
  g_object_unref(edit);
  g_object_unref(windows);
  g_object_unref(bar);
}

}  // namespace hesto
