// The application menu: only the system's standard actions, titled in
// Arabic; the program's own commands all live in the page.
//
//   HESTO:  حول HESTO | إنهاء HESTO
//   تحرير:  تراجع, إعادة | قص, نسخ, لصق, تحديد الكل
//   نافذة:  تصغير, تكبير, ملء الشاشة | إغلاق النافذة
//
// The services, hide and show-all items of other desktops have no Linux
// counterpart and are left out; the sections stand for the separators.
#pragma once

#include <gtk/gtk.h>

namespace hesto {

class MainWindow;

// Installs the menu bar and its actions on the application. The window is
// looked up when an action runs, so the menu may be built before it exists.
// Requires: the main thread, during the application's start-up.
void build_app_menu(GtkApplication* app, MainWindow* const* window);

}  // namespace hesto
