// The application's built-in configuration: identity, the main window's
// settings and the page's content security policy. Nothing here is read at run
// time; every value is fixed when the program is built.
#pragma once

#include <string_view>

namespace hesto {

inline constexpr std::string_view kProductName = "HESTO";
// Names the per-user data folder and the single-instance guard.
inline constexpr std::string_view kAppIdentifier = "com.hesto.realestate";
inline constexpr std::string_view kWindowTitle = "HESTO | إدارة العقارات";

// The main window is created hidden at this size and refitted to the screen
// before it is first shown; it can never be made smaller than the minimum.
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 740;
inline constexpr int kWindowMinWidth = 860;
inline constexpr int kWindowMinHeight = 420;

// The scheme that serves the page, the app commands ("/ipc/<name>") and media
// ("/media/<id>") inside the window, all from the one origin hesto://localhost.
inline constexpr std::string_view kAppScheme = "hesto";
inline constexpr std::string_view kAppOrigin = "hesto://localhost";

// The content security policy sent with every HTML answer. The page, its app
// commands and its media share one origin in both hosts (hesto://localhost in
// the window, http://127.0.0.1:PORT under the test host), so 'self' covers the
// app-command endpoint and media; the media scheme is also named for the
// window's image and video elements. The window's loopback endpoint for its
// videos (media_endpoint.h) takes a free port at each start, so media-src, and
// no other directive, names any port of 127.0.0.1. There is no script-src:
// scripts load only from the page's own origin through default-src.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "img-src 'self' blob: data: hesto:; "
    "media-src 'self' blob: hesto: http://127.0.0.1:*; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "connect-src 'self' hesto: blob:; "
    "object-src 'none'; "
    "frame-src 'none'; "
    "base-uri 'none'; "
    "form-action 'none'";

// "release" or "debug", "linux", and the processor architecture, as the start
// line of the log names them.
std::string_view build_kind();
std::string_view platform_name();
std::string_view architecture_name();

}  // namespace hesto
