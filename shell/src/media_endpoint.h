// The window's loopback endpoint for its videos.
//
// WebKitGTK's media player loads only http(s), blob, data and file
// addresses: a video under the window's own scheme fails at once. The
// window therefore serves its stored videos over HTTP on 127.0.0.1 too, at
// addresses it mints one at a time for its own page (the app command
// hesto_media_address), so that the player reads a video by ranges as it
// plays and nothing holds it whole.
//
// Loopback is open to every user of the machine, so an address carries a
// key that alone lets a request through: 256 bits from the kernel's random
// source, fresh for every address and bound to the one item it was minted
// for, compared in constant time and never written to the log. A request
// must also name this endpoint in its Host header (no DNS rebinding). Past
// those checks a request is the media entry's (media_request.h): the same
// session and access checks, ranges of at most 8 MiB, bodies streamed from
// the file, and only an item stored as a video is answered; anything else
// is refused with 403 (404 for any other path), with an empty body.
// Connections idle for 2 s are closed and a read waits at most 3 s.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_commands.h"

namespace hesto {

// How many minted addresses stay valid at once; the oldest goes first.
inline constexpr std::size_t kMediaEndpointKeys = 1024;

class MediaEndpoint {
 public:
  explicit MediaEndpoint(AppState& state);
  ~MediaEndpoint();
  MediaEndpoint(const MediaEndpoint&) = delete;
  MediaEndpoint& operator=(const MediaEndpoint&) = delete;

  // Binds 127.0.0.1 on a free port and serves on a thread of its own; false
  // when no port could be bound.
  bool start();
  // The bound port; 0 before start.
  int port() const;

  // A fresh address "http://127.0.0.1:<port>/media/<id>?key=<64 hex digits>"
  // for the item `id` (36 characters of hex digits and "-"); none for any
  // other id, before start, or when the random source fails.
  std::optional<std::string> address_for(std::string_view id);

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace hesto
