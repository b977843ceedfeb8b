// The program's icon in the window: the sizes drawn from
// packaging/com.hesto.realestate.svg at build time, compiled into the program
// as GResources (shell/CMakeLists.txt), so the window carries its icon whether
// or not the icon theme holds it.
#pragma once

#include <gtk/gtk.h>

namespace hesto {

// Makes the icon every window's default (the task bar's and the window
// switcher's, _NET_WM_ICON). Requires: the main thread, after GTK started.
void use_app_icon();

// The About box's logo (128 x 128), a new reference; nullptr if the
// resource cannot be read.
GdkPixbuf* app_logo();

}  // namespace hesto
