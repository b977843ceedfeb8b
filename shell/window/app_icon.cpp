#include "app_icon.h"

#include <fmt/format.h>

#include <string>

#include "logging/log.h"

namespace hesto {

namespace {

// The sizes the window hands the window manager, which picks among them
// (GTK leaves out what would not fit in one X request: 256 already would not).
constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 128};
constexpr int kLogoSize = 128;

GdkPixbuf* icon_of_size(int size) {
  const std::string path = fmt::format("/com/hesto/realestate/icons/{}.png", size);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path.c_str(), &error);
  if (pixbuf == nullptr) {
    write_log_line(LogLevel::WARN, fmt::format("the icon {} cannot be read: {}", path,
                                               error != nullptr ? error->message : "unknown error"));
    if (error != nullptr) g_error_free(error);
  }
  return pixbuf;
}

}  // namespace

void use_app_icon() {
  GList* icons = nullptr;
  for (int size : kWindowIconSizes) {
    if (GdkPixbuf* pixbuf = icon_of_size(size)) icons = g_list_append(icons, pixbuf);
  }
  if (icons == nullptr) return;
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

GdkPixbuf* app_logo() { return icon_of_size(kLogoSize); }

}  // namespace hesto
