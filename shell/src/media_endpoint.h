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
// for, compared in constant time and never written to the log. A key lives
// only as long as the session it was minted in: every key is retired once
// the session locks or signs out (and none is minted while it is locked),
// so signing in again brings none of them back. A request must also name
// this endpoint in its Host header (no DNS rebinding). Past those checks a
// request is the media entry's (media_request.h): the same session and
// access checks, and only an item stored as a video is answered; anything
// else is refused with 403 (404 for any other path), with an empty body.
// A range ("bytes=N-", "bytes=N-M", "bytes=-N") is answered as asked, to the
// end of the file if need be (the player takes the end of a shorter answer
// for the end of the video); any other Range value is ignored and the whole
// file answered with 200. A body is streamed from the file in pieces of
// 256 KiB, and ends once the session its key was minted in locks or signs out.
//
// Another local user cannot keep the page's player from its answers. A
// connection reaches the endpoint only once it sends, or once the time a
// head has (kMediaEndpointHeaderSeconds) has run out: the kernel keeps it
// half-open meanwhile (TCP_DEFER_ACCEPT), so idle ones cost nothing. Every
// connection is then asked of the kernel whose it is (loopback_peer.h):
// another user's is reset at once and holds nothing, however many come and
// however they send, idle or trickling. The window's own user's (a process
// of that user could read the keys from the window's memory anyway), and
// every connection while the kernel cannot tell (logged once), are held to
// kMediaEndpointConnections at once, far below the window's open-file limit:
// the endpoint takes a few connections at a time and reads each one's
// request at once, so a request sent with its connection is answered
// whatever crowds in behind it; a connection past the cap takes the place of
// the oldest waiting one that has sent part of a head (the page's player
// sends its head whole), else of the oldest that has sent nothing, and is
// refused only while every held connection is being answered. A request must
// be whole, headers and all, within kMediaEndpointHeaderSeconds of its
// connection's accept, however slowly its bytes come. When the process is
// out of open files, a descriptor kept in reserve lets the endpoint take the
// next connection all the same: one that waits gives its place to it, or it
// is refused; so the listener's queue never stalls. Every waiting connection
// is served by one thread that never blocks (a failure to wait is logged and
// the thread goes on), and each answer is sent by a thread of its own. One
// request per connection ("Connection: close"). A connection the endpoint
// closes unanswered is reset, so that no closed one lingers in the kernel.
//
// For each address it keeps, the endpoint counts what it answered, so that
// the window can tell why a video failed in the page (account_of): whether
// its requests got through at all, were refused, broke off on the file, or
// were answered as asked and the player could not show what it got.
#pragma once

#include <poll.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_commands.h"

namespace hesto {

// How many minted addresses stay valid at once; the oldest goes first.
inline constexpr std::size_t kMediaEndpointKeys = 1024;
// The most connections the endpoint holds open at once.
inline constexpr std::size_t kMediaEndpointConnections = 64;
// The time a connection has from its accept to send its whole request head.
inline constexpr int kMediaEndpointHeaderSeconds = 3;
// The longest request head read, its blank line included; a longer one is
// closed unanswered.
inline constexpr std::size_t kMediaEndpointHeadBytes = 8192;

// What the endpoint asks of the system, for tests to stand in for.
struct MediaEndpointHooks {
  // Waits on descriptors as poll(2) does; poll(2) itself when empty.
  std::function<int(pollfd*, nfds_t, int)> poll;
};

class MediaEndpoint {
 public:
  explicit MediaEndpoint(AppState& state, MediaEndpointHooks hooks = {});
  ~MediaEndpoint();
  MediaEndpoint(const MediaEndpoint&) = delete;
  MediaEndpoint& operator=(const MediaEndpoint&) = delete;

  // Binds 127.0.0.1 on a free port and serves on threads of its own; false
  // when no port could be bound.
  bool start();
  // The bound port; 0 before start.
  int port() const;

  // A fresh address "http://127.0.0.1:<port>/media/<id>?key=<64 hex digits>"
  // for the item `id` (36 characters of hex digits and "-"), valid while the
  // session that is open now stays open; none for any other id, before
  // start, while the session is locked, or when the random source fails.
  std::optional<std::string> address_for(std::string_view id);

  // What the endpoint saw of `address`, one of its own, whose video failed in
  // the page with the media error `player_code` (MEDIA_ERR_*: 1 aborted,
  // 2 network, 3 decode, 4 source not supported; 0 none); none when
  // `address` is not of this endpoint. The cause is
  // "unreachable" when no request for it got an answer, or when the endpoint
  //   closed connections unanswered since it first answered one (a later
  //   request of the player may have been among them);
  // "expired" when its key is not, or no longer, valid, or it was refused (403);
  // "missing" when the item or its file is not there (404);
  // "broken" when a stream of it stopped on a failed read of the file, the
  //   player reported a network failure, or a range was refused;
  // "played" when every request was answered as asked.
  // Callable from any thread.
  std::optional<VideoFailureAccount> account_of(std::string_view address, int player_code);

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace hesto
