#include "media_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log_line.h"
#include "media/byte_range.h"
#include "loopback_peer.h"
#include "media_request.h"

namespace hesto {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIdLength = 36;
constexpr std::size_t kBodyPiece = 256u << 10;
// How long a sender waits for room in its socket before it looks whether the
// endpoint is stopping, and how long the accept rests after the process ran
// out of open files.
constexpr int kPollSliceMs = 200;
// The most connections taken from the listener in one turn of the serving
// loop: between two turns every waiting connection that sent something is read.
constexpr std::size_t kAcceptsPerTurn = 16;
// How often a stream looks whether the session its key was minted in is
// still open.
constexpr auto kSessionCheck = std::chrono::milliseconds(250);

using Key = std::array<std::uint8_t, kKeyBytes>;

bool is_media_id(std::string_view id) {
  if (id.size() != kIdLength) return false;
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

bool fill_random(Key& key) {
  std::size_t filled = 0;
  while (filled < key.size()) {
    const ssize_t got = ::getrandom(key.data() + filled, key.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<Key> read_key(std::string_view text) {
  if (text.size() != kKeyBytes * 2) return std::nullopt;
  Key key{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    key[i / 2] = static_cast<std::uint8_t>(key[i / 2] << 4 | digit);
  }
  return key;
}

// Whether the keys are equal, in a time that does not depend on where they differ.
bool same_key(const Key& a, const Key& b) {
  std::uint8_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return differ == 0;
}

bool is_video_answer(const MediaResponse& answer) {
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type") return value.starts_with("video/");
  }
  return false;
}

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

// One request head: "GET /media/<id>?key=... HTTP/1.1", then its headers.
struct RequestHead {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // the first of each name, as sent
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads `head` (the bytes before the blank line); none when it is no HTTP/1 request.
std::optional<RequestHead> read_head(std::string_view head) {
  RequestHead request;
  std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || last == first || !line.substr(last + 1).starts_with("HTTP/1.")) {
    return std::nullopt;
  }
  request.method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, last - first - 1);
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) request.query = target.substr(question + 1);
  while (line_end != std::string_view::npos) {
    const std::size_t from = line_end + 2;
    line_end = head.find("\r\n", from);
    const std::string_view field = head.substr(from, line_end == std::string_view::npos ? line_end : line_end - from);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    request.headers.emplace(std::string(field.substr(0, colon)), std::string(trim(field.substr(colon + 1))));
  }
  return request;
}

std::optional<std::string_view> header_of(const RequestHead& request, const char* name) {
  for (const auto& [key, value] : request.headers) {
    if (::strcasecmp(key.c_str(), name) == 0) return value;
  }
  return std::nullopt;
}

// The value of `name` in the query ("a=1&key=..."), or empty.
std::string_view query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=') {
      return part.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

bool is_position(std::string_view digits) {
  std::uint64_t value = 0;
  return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) &&
         std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc{};
}

// Whether `range` is one range the endpoint answers: "bytes=N-", "bytes=N-M"
// with M >= N, or "bytes=-N", decimal digits only. Any other value (several
// ranges, another unit, a part that is no number) is ignored, as HTTP says,
// and the whole file is answered with 200.
bool is_taken_range(std::string_view range) {
  if (!range.starts_with("bytes=")) return false;
  range.remove_prefix(6);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view first = range.substr(0, dash);
  const std::string_view last = range.substr(dash + 1);
  if (first.empty()) return is_position(last);
  if (!is_position(first)) return false;
  if (last.empty()) return true;
  if (!is_position(last)) return false;
  std::uint64_t from = 0, to = 0;
  std::from_chars(first.data(), first.data() + first.size(), from);
  std::from_chars(last.data(), last.data() + last.size(), to);
  return to >= from;
}

// Sends all of `data` on the non-blocking socket `fd`, waiting for room as
// long as the peer reads; false when the peer went or `go_on` (asked while
// waiting) said to stop.
bool send_all(int fd, const char* data, std::size_t size, const std::function<bool()>& go_on) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      do {
        if (!go_on()) return false;
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, kPollSliceMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
        if (ready > 0) break;
      } while (true);
      continue;
    }
    return false;
  }
  return true;
}

// Closes `fd` with a reset: a connection closed unanswered leaves nothing
// behind in the kernel (no time-wait), however many come.
void reset_close(int fd) {
  const linger at_once{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  ::close(fd);
}

}  // namespace

struct MediaEndpoint::Server {
  Server(AppState& state, MediaEndpointHooks hooks) : state(state), hooks(std::move(hooks)) {
    if (!this->hooks.poll) this->hooks.poll = ::poll;
  }

  // What the endpoint did for one address; guarded by mutex.
  struct Account {
    std::uint64_t drops_at_mint = 0;   // `drops` when the address was minted
    std::uint64_t drops_at_first = 0;  // `drops` when its first request was answered
    std::size_t answered = 0;          // requests answered, whatever their status
    int last_status = 0;
    std::size_t read_failures = 0;  // streams that stopped on a failed read of the file
  };

  struct Minted {
    Key key;
    std::string id;
    std::uint64_t epoch;   // the session's, when it was minted
    std::uint64_t serial;  // this address's number, for its account
    Account account;
  };

  // A connection still sending its request head.
  struct Waiting {
    int fd;
    SteadyClock::time_point deadline;
    std::string head;
  };

  // The session's epoch while it is open, none while it is locked or no
  // office is open; every key minted in another epoch is retired for good.
  std::optional<std::uint64_t> current_epoch() {
    std::shared_ptr<CommandPort> service = state.service();
    std::optional<std::uint64_t> epoch = service ? service->open_session_epoch() : std::nullopt;
    std::lock_guard lock(mutex);
    std::erase_if(minted, [&](const Minted& held) { return !epoch || held.epoch != *epoch; });
    return epoch;
  }

  struct Admitted {
    std::uint64_t epoch;
    std::uint64_t serial;
  };

  // The held address whose key is `key` for `id`, or null. Every held key is
  // compared in full, so the time taken tells nothing of any of them.
  // Called with mutex held.
  Minted* find_minted(const Key& key, std::string_view id) {
    Minted* found = nullptr;
    for (Minted& held : minted) {
      if (same_key(held.key, key) && held.id == id) found = &held;
    }
    return found;
  }

  // The epoch of the open session and the address's number when `key_text`
  // is a key minted for `id` in it, else none.
  std::optional<Admitted> admits(std::string_view key_text, std::string_view id) {
    const std::optional<Key> key = read_key(key_text);
    const std::optional<std::uint64_t> epoch = key ? current_epoch() : std::nullopt;
    if (!epoch) return std::nullopt;
    std::lock_guard lock(mutex);
    const Minted* found = find_minted(*key, id);
    if (found == nullptr || found->epoch != *epoch) return std::nullopt;
    return Admitted{*epoch, found->serial};
  }

  // Runs `note` on the account of address `serial` while it is held.
  void note(std::uint64_t serial, const std::function<void(Account&)>& note) {
    std::lock_guard lock(mutex);
    for (Minted& held : minted) {
      if (held.serial == serial) note(held.account);
    }
  }

  // The answer to one request, and the address it was admitted for when it
  // is a keyed one.
  struct Answer {
    MediaResponse media;
    std::optional<Admitted> admitted;
  };

  Answer answer(const RequestHead& request) {
    Answer refused;
    const std::string_view path = request.path;
    if (!path.starts_with("/media/") || !is_media_id(path.substr(7))) return refused;  // 404
    if (request.method != "GET" && request.method != "HEAD") {
      refused.media.status = 405;
      return refused;
    }
    const std::string_view id = path.substr(7);
    refused.media.status = 403;
    if (header_of(request, "Host") != fmt::format("127.0.0.1:{}", port)) return refused;
    const std::optional<Admitted> admitted = admits(query_value(request.query, "key"), id);
    if (!admitted) return refused;
    refused.admitted = admitted;
    std::map<std::string, std::string> headers;
    if (auto range = header_of(request, "Range"); range && is_taken_range(*range)) {
      headers.emplace("Range", std::string(*range));
    }
    std::shared_ptr<CommandPort> service = state.service();
    MediaResponse media = answer_media_request(service.get(), request.method, fmt::format("/media/{}", id), "",
                                               headers, kWholeRange);
    if ((media.status == 200 || media.status == 206) && !is_video_answer(media)) return refused;
    return {std::move(media), admitted};
  }

  // Answers the request of `fd` and closes it; on a thread of its own. A
  // video's body stops once the endpoint stops or the session its key was
  // minted in has locked or signed out.
  void respond(int fd, std::string head_text) {
    {
      const std::optional<RequestHead> request = read_head(head_text);
      Answer answered;
      if (request) {
        answered = answer(*request);
      } else {
        answered.media.status = 400;
      }
      MediaResponse& media = answered.media;
      const std::optional<Admitted> admitted = answered.admitted;
      if (admitted) {
        const std::uint64_t dropped = drops.load();
        note(admitted->serial, [&](Account& account) {
          if (account.answered++ == 0) account.drops_at_first = dropped;
          account.last_status = media.status;
        });
      }
      SteadyClock::time_point checked = SteadyClock::now();
      bool session_open = true;
      const bool streams = admitted && (media.status == 200 || media.status == 206);
      const std::function<bool()> go_on = [&] {
        if (stopping.load()) return false;
        if (!streams || !session_open) return session_open;
        const SteadyClock::time_point now = SteadyClock::now();
        if (now - checked >= kSessionCheck) {
          checked = now;
          session_open = current_epoch() == admitted->epoch;
        }
        return session_open;
      };
      std::string head = fmt::format("HTTP/1.1 {} {}\r\n", media.status, reason_of(media.status));
      for (const auto& [name, value] : media.headers) head += fmt::format("{}: {}\r\n", name, value);
      head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", media.length);
      bool open = send_all(fd, head.data(), head.size(), go_on);
      if (open && request && request->method == "GET") {
        std::vector<char> piece(kBodyPiece);
        while (open && go_on()) {
          auto got = media.read(piece.data(), piece.size());
          if (!got.ok() && admitted) note(admitted->serial, [](Account& account) { ++account.read_failures; });
          if (!got.ok() || *got == 0) break;
          open = send_all(fd, piece.data(), *got, go_on);
        }
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
    std::lock_guard lock(mutex);
    --answering;
    done.notify_all();
  }

  void hand_over(Waiting& conn) {
    std::string head = std::move(conn.head);
    {
      std::lock_guard lock(mutex);
      ++answering;
    }
    try {
      std::thread([this, fd = conn.fd, head = std::move(head)]() mutable { respond(fd, std::move(head)); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the request goes unanswered, the window goes on.
      drop(conn.fd);
      std::lock_guard lock(mutex);
      --answering;
      done.notify_all();
    }
  }

  std::size_t answering_now() {
    std::lock_guard lock(mutex);
    return answering;
  }

  // Closes a connection of the page's user (or of a user the kernel could
  // not tell) unanswered, and counts it for the accounts.
  // Counted first, so that a peer that sees its close finds it counted.
  void drop(int fd) {
    drops.fetch_add(1);
    reset_close(fd);
  }

  enum class Read { kWaiting, kWhole, kGone, kTooLong };

  // Reads what `conn` has sent so far: kWhole once its head is (`conn.head`
  // then holds it without the blank line), kGone when the peer went or the
  // read failed, kTooLong for a head longer than kMediaEndpointHeadBytes.
  // The socket stays open for the caller to close.
  static Read read_more(Waiting& conn) {
    char buffer[2048];
    while (true) {
      const ssize_t got = ::recv(conn.fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::kWaiting;
      if (got <= 0) return Read::kGone;
      const std::size_t from = conn.head.size() < 3 ? 0 : conn.head.size() - 3;
      conn.head.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = conn.head.find("\r\n\r\n", from);
      // The head's length counts its blank line; checked on every read.
      const std::size_t length = end == std::string::npos ? conn.head.size() : end + 4;
      if (length > kMediaEndpointHeadBytes) return Read::kTooLong;
      if (end != std::string::npos) {
        conn.head.resize(end);
        return Read::kWhole;
      }
    }
  }

  // Drops one waiting connection to make room: the oldest that has sent
  // part of a head, else the oldest. False when none waits.
  bool drop_a_waiting_one() {
    if (waiting.empty()) return false;
    auto gone = std::ranges::find_if(waiting, [](const Waiting& conn) { return !conn.head.empty(); });
    if (gone == waiting.end()) gone = waiting.begin();
    drop(gone->fd);
    waiting.erase(gone);
    return true;
  }

  // Makes room for one more connection while the endpoint holds its most.
  // False when every held connection is being answered: the new one is
  // then refused by the caller.
  bool make_room() {
    if (waiting.size() + answering_now() < kMediaEndpointConnections) return true;
    return drop_a_waiting_one();
  }

  // Whose connection `fd` from `peer` is; logs, once a run, that another
  // user's connections are being reset, or that the kernel cannot tell.
  PeerOwner owner_of(const sockaddr_in& peer) {
    if (!peers) return PeerOwner::kUnknown;
    if (!peers_checked) {
      peers_checked = true;
      if (!peers->unavailable().empty()) {
        write_log_line(LogLevel::WARN,
                       fmt::format("video endpoint: the connections of other local users cannot be told from the "
                                   "window's own ({}); every connection is held to the endpoint's cap",
                                   peers->unavailable()));
      }
    }
    const PeerLookup lookup = peers->owner_of(peer, bound);
    if (lookup.owner == PeerOwner::kOtherUser && !other_user_logged) {
      other_user_logged = true;
      write_log_line(LogLevel::WARN,
                     fmt::format("video endpoint: a connection of another local user (uid {}) was reset at once; "
                                 "every later one of another user is too, without a line",
                                 lookup.uid));
    }
    return lookup.owner;
  }

  // Resets the connection `fd` from `peer` at once when it is another
  // user's or already gone; true when it did.
  bool reset_if_not_ours(int fd, const sockaddr_in& peer) {
    const PeerOwner owner = owner_of(peer);
    if (owner != PeerOwner::kOtherUser && owner != PeerOwner::kGone) return false;
    reset_close(fd);
    return true;
  }

  // Takes the connection `fd` from `peer`: another user's, or one already
  // gone, is reset at once; any other is read (admit_known).
  void admit(int fd, const sockaddr_in& peer) {
    if (!reset_if_not_ours(fd, peer)) admit_known(fd);
  }

  // Holds a descriptor in reserve unless one is held already. It fails with
  // the process out of open files; each turn of the loop tries again.
  void hold_reserve() {
    if (reserve < 0) reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  // The process is out of open files: the reserve descriptor is let go for
  // one accept, and a connection of the page's user takes the place of a
  // waiting one (or is refused), so that the listener's queue goes on
  // draining. False when there is no reserve (the accept then rests a while).
  bool accept_past_exhaustion() {
    if (reserve < 0) return false;
    ::close(reserve);
    reserve = -1;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0 && !reset_if_not_ours(fd, peer)) {
      if (drop_a_waiting_one()) {
        admit_known(fd);
      } else {
        drop(fd);
      }
    }
    hold_reserve();
    return true;
  }

  // Takes the connection `fd` of the page's user, or of one the kernel could
  // not tell: read at once and answered when its head is whole, or waiting
  // for the rest, taking the place of a waiting one when the endpoint holds
  // its most (make_room), or refused.
  void admit_known(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Waiting conn{fd, SteadyClock::now() + std::chrono::seconds(kMediaEndpointHeaderSeconds), {}};
    const Read read = read_more(conn);
    if (read == Read::kGone) {
      ::close(fd);
    } else if (read == Read::kTooLong || !make_room()) {
      drop(fd);
    } else if (read == Read::kWhole) {
      hand_over(conn);
    } else {
      waiting.push_back(std::move(conn));
    }
  }

  // Takes up to kAcceptsPerTurn connections from the listener (admit).
  // False when the accept must rest a while (no memory, or out of open
  // files with no reserve left).
  bool accept_some() {
    for (std::size_t taken = 0; taken < kAcceptsPerTurn; ++taken) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        admit(fd, peer);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        if (!accept_past_exhaustion()) return false;
        continue;
      }
      return !(errno == ENOBUFS || errno == ENOMEM);
    }
    return true;
  }

  void run() {
    SteadyClock::time_point accept_again{};
    std::vector<pollfd> polled;
    bool poll_failing = false;
    while (!stopping.load()) {
      const SteadyClock::time_point now = SteadyClock::now();
      // Deadlines first: a connection that has not sent its head in time goes.
      std::erase_if(waiting, [&](const Waiting& conn) {
        if (conn.deadline > now) return false;
        drop(conn.fd);
        return true;
      });
      hold_reserve();
      polled.clear();
      polled.push_back({wake[0], POLLIN, 0});
      const bool accepting = now >= accept_again;
      polled.push_back({accepting ? listener : -1, POLLIN, 0});
      SteadyClock::time_point next = now + std::chrono::seconds(kMediaEndpointHeaderSeconds);
      if (!accepting) next = std::min(next, accept_again);
      for (const Waiting& conn : waiting) {
        polled.push_back({conn.fd, POLLIN, 0});
        next = std::min(next, conn.deadline);
      }
      const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      const int ready = hooks.poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait_ms, 0)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        // The loop goes on after a rest: the listener stays open, so the
        // connections it takes meanwhile must be served. Logged once a run.
        if (!poll_failing) {
          write_log_line(LogLevel::ERROR, fmt::format("video endpoint: waiting for connections failed, tried again: {}",
                                                      std::generic_category().message(errno)));
        }
        poll_failing = true;
        pollfd rest{wake[0], POLLIN, 0};
        if (::poll(&rest, 1, kPollSliceMs) > 0) break;  // stopping
        continue;
      }
      if (poll_failing) write_log_line(LogLevel::INFO, "video endpoint: waiting for connections works again");
      poll_failing = false;
      if (polled[0].revents != 0) break;  // stopping
      // The waiting connections that sent something, matched by descriptor
      // (the list may change below).
      std::vector<int> readable;
      for (std::size_t i = 2; i < polled.size(); ++i) {
        if (polled[i].revents != 0) readable.push_back(polled[i].fd);
      }
      for (int fd : readable) {
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
          if (it->fd != fd) continue;
          const Read read = read_more(*it);
          if (read == Read::kWhole) hand_over(*it);
          if (read == Read::kGone) ::close(it->fd);
          if (read == Read::kTooLong) drop(it->fd);
          if (read != Read::kWaiting) waiting.erase(it);
          break;
        }
      }
      if (accepting && polled[1].revents != 0 && !accept_some()) {
        accept_again = SteadyClock::now() + std::chrono::milliseconds(kPollSliceMs);
      }
    }
    for (const Waiting& conn : waiting) reset_close(conn.fd);
    waiting.clear();
  }

  AppState& state;
  MediaEndpointHooks hooks;
  int listener = -1;
  sockaddr_in bound{};  // the listener's address
  std::array<int, 2> wake{-1, -1};
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};
  // The serving thread's own: the connections still sending their heads
  // (oldest first), the owner lookups, whether their trouble was logged, and
  // a descriptor held in reserve for when the process is out of open files.
  std::deque<Waiting> waiting;
  std::unique_ptr<LoopbackPeers> peers;
  bool peers_checked = false;
  bool other_user_logged = false;
  int reserve = -1;
  // Connections of the page's user (or one the kernel could not tell) closed
  // unanswered: at the cap, at their deadline, for a head too long, or with
  // the process out of open files.
  std::atomic<std::uint64_t> drops{0};
  std::mutex mutex;
  std::condition_variable done;
  std::size_t answering = 0;  // guarded by mutex
  std::deque<Minted> minted;  // guarded by mutex, oldest first
  std::uint64_t next_serial = 0;  // guarded by mutex
};

MediaEndpoint::MediaEndpoint(AppState& state, MediaEndpointHooks hooks)
    : server_(std::make_unique<Server>(state, std::move(hooks))) {}

MediaEndpoint::~MediaEndpoint() {
  Server& server = *server_;
  if (server.thread.joinable()) {
    server.stopping = true;
    const char stop = 1;
    while (::write(server.wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    server.thread.join();
    std::unique_lock lock(server.mutex);
    server.done.wait(lock, [&] { return server.answering == 0; });
  }
  for (int fd : {server.listener, server.wake[0], server.wake[1], server.reserve}) {
    if (fd >= 0) ::close(fd);
  }
}

bool MediaEndpoint::start() {
  Server& server = *server_;
  if (server.thread.joinable()) return true;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(server.wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  // A connection that has sent nothing is not handed over (Linux keeps it
  // half-open) until its first bytes come or the time a head has runs out:
  // idle ones cost the endpoint nothing meanwhile, not even a descriptor.
  // The page's player sends its head with its connection.
  const int defer = kMediaEndpointHeaderSeconds;
  ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
  server.listener = fd;
  server.bound = address;
  server.port = ntohs(address.sin_port);
  server.peers = std::make_unique<LoopbackPeers>(address);
  // Held before the serving thread runs, so that it is there however soon
  // the process runs out of open files.
  server.hold_reserve();
  server.thread = std::thread([&server] { server.run(); });
  return true;
}

int MediaEndpoint::port() const { return server_->port; }

std::optional<std::string> MediaEndpoint::address_for(std::string_view id) {
  if (server_->port == 0 || !is_media_id(id)) return std::nullopt;
  const std::optional<std::uint64_t> epoch = server_->current_epoch();
  if (!epoch) return std::nullopt;
  Server::Minted minted{Key{}, std::string(id), *epoch, 0, {}};
  if (!fill_random(minted.key)) return std::nullopt;
  std::string hex;
  for (std::uint8_t byte : minted.key) hex += fmt::format("{:02x}", byte);
  minted.account.drops_at_mint = server_->drops.load();
  {
    std::lock_guard lock(server_->mutex);
    minted.serial = ++server_->next_serial;
    if (server_->minted.size() >= kMediaEndpointKeys) server_->minted.pop_front();
    server_->minted.push_back(std::move(minted));
  }
  return fmt::format("http://127.0.0.1:{}/media/{}?key={}", server_->port, id, hex);
}

std::optional<VideoFailureAccount> MediaEndpoint::account_of(std::string_view address, int player_code) {
  Server& server = *server_;
  if (server.port == 0) return std::nullopt;
  const std::string origin = fmt::format("http://127.0.0.1:{}/media/", server.port);
  if (!address.starts_with(origin)) return std::nullopt;
  address.remove_prefix(origin.size());
  const std::string_view id = address.substr(0, kIdLength);
  if (!is_media_id(id) || !address.substr(kIdLength).starts_with("?key=")) return std::nullopt;
  const std::optional<Key> key = read_key(address.substr(kIdLength + 5));
  if (!key) return std::nullopt;
  // A lock retires the keys of its session, and that is told as such.
  server.current_epoch();
  std::lock_guard lock(server.mutex);
  const Server::Minted* held = server.find_minted(*key, id);
  if (held == nullptr) {
    // The count, written with its thousands separator.
    static_assert(kMediaEndpointKeys >= 1000 && kMediaEndpointKeys < 1000000);
    return VideoFailureAccount{
        "expired", fmt::format("its address is no longer valid (retired at a lock or a sign-out, or by {},{:03} newer ones)",
                               kMediaEndpointKeys / 1000, kMediaEndpointKeys % 1000)};
  }
  const Server::Account& account = held->account;
  const std::uint64_t drops = server.drops.load();
  if (account.answered == 0) {
    return VideoFailureAccount{
        "unreachable", fmt::format("no request for its address reached the endpoint's answer; the endpoint closed {} "
                                   "connection(s) unanswered since the address was made",
                                   drops - account.drops_at_mint)};
  }
  std::string answered = fmt::format("the endpoint answered {} request(s) for its address, the last with {}",
                                     account.answered, account.last_status);
  if (account.last_status == 403) return VideoFailureAccount{"expired", answered};
  if (account.last_status == 404) return VideoFailureAccount{"missing", answered + " (no such item or file)"};
  if (drops != account.drops_at_first) {
    return VideoFailureAccount{"unreachable", fmt::format("{}, and closed {} connection(s) unanswered since its first answer",
                                                     answered, drops - account.drops_at_first)};
  }
  if (account.read_failures > 0) {
    return VideoFailureAccount{"broken", fmt::format("{}; {} stream(s) stopped on a failed read of the file", answered,
                                                account.read_failures)};
  }
  if (player_code == 2 || (account.last_status != 200 && account.last_status != 206)) {
    return VideoFailureAccount{"broken", answered};
  }
  return VideoFailureAccount{"played", fmt::format("the endpoint answered {} request(s) for its address as asked, the "
                                                   "last with {}",
                                                   account.answered, account.last_status)};
}

}  // namespace hesto
