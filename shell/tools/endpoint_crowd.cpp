// endpoint_crowd PORT IDLE TRICKLE [--as USER]: another client of the
// window's video endpoint (media_endpoint.h) on 127.0.0.1:PORT, for tests.
// endpoint_crowd --check-as USER: only whether it may become USER.
//
// It holds IDLE connections that send nothing and TRICKLE connections that
// send one byte of a request head at their connect and one more every second,
// and opens each one again as soon as the endpoint closes it, until its
// standard input ends or it is sent SIGTERM. With --as it first becomes
// USER (where the machine lets it: as root), with that user's group and no other groups: the
// connections are then another local user's. It raises its own open-file
// limit to what the connections need.
//
// Standard output: "ready" once every connection has been opened once, for
// each line read on standard input "closed M" (how many the endpoint has
// closed so far), and at the end "opened N connections, M of them closed by
// the endpoint".
// Exit codes: 0 after a run; 2 for a wrong command line or a failure to start;
// 77 where the machine denies it to become USER (--as, --check-as).
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_client_test.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stop_asked = 0;

void on_term(int) { stop_asked = 1; }

// A head that never ends: far longer than the endpoint's deadline lets a
// connection send at one byte a second.
constexpr std::string_view kHead =
    "GET /media/00000000-0000-0000-0000-000000000000?key=0000000000000000000000000000000000000000000000000000000000000000"
    " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-\r\nUser-Agent: endpoint-crowd\r\nAccept: */*\r\n";

struct Connection {
  int fd = -1;
  bool trickles = false;
  std::size_t sent = 0;
  Clock::time_point next_byte{};
};

int fail(const std::string& message, int code = 2) {
  std::fprintf(stderr, "endpoint_crowd: %s\n", message.c_str());
  return code;
}

// A blocking connection to the endpoint, made non-blocking once it is up; -1 when none could be made.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (!hesto::connect_loopback(fd, port)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Becomes the user `name`, with that user's group and no other groups: 0
// once done; kDenied where the machine denies this user to change its user
// (EPERM: no root, or no CAP_SETUID); 2 where there is no such user.
constexpr int kDenied = 77;
int become(const char* name) {
  const passwd* user = ::getpwnam(name);
  if (user == nullptr) return fail(std::string("there is no user ") + name);
  if (::setgroups(0, nullptr) == 0 && ::setgid(user->pw_gid) == 0 && ::setuid(user->pw_uid) == 0) return 0;
  const int error = errno;
  return fail(std::string("cannot become the local user ") + name + " (" + std::strerror(error) + ")",
              error == EPERM ? kDenied : 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--check-as") return become(argv[2]);
  if (argc != 4 && !(argc == 6 && std::string_view(argv[4]) == "--as")) {
    return fail("usage: endpoint_crowd PORT IDLE TRICKLE [--as USER] | --check-as USER");
  }
  const int port = std::atoi(argv[1]);
  const long idle = std::atol(argv[2]);
  const long trickle = std::atol(argv[3]);
  if (port <= 0 || port > 65535 || idle < 0 || trickle < 0) return fail("a wrong port or count");
  const std::size_t total = static_cast<std::size_t>(idle + trickle);

  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("the open-file limit cannot be read");
  if (limit.rlim_max < total + 64) return fail("the open-file limit allows too few connections");
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, total + 64);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("the open-file limit cannot be raised");
  if (argc == 6) {
    if (const int became = become(argv[5]); became != 0) return became;
  }
  struct sigaction term{};
  term.sa_handler = on_term;
  ::sigaction(SIGTERM, &term, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<Connection> connections(total);
  for (std::size_t i = 0; i < total; ++i) connections[i].trickles = i >= static_cast<std::size_t>(idle);
  std::size_t opened = 0, closed_by_endpoint = 0;
  bool ready = false;
  std::vector<pollfd> polled;
  char buffer[4096];
  while (stop_asked == 0) {
    const Clock::time_point now = Clock::now();
    bool missing = false;
    for (Connection& each : connections) {
      if (each.fd < 0) {
        each.fd = connect_to(port);
        if (each.fd < 0) {
          missing = true;
          continue;
        }
        ++opened;
        each.sent = 0;
        each.next_byte = now;
      }
      if (each.trickles && each.next_byte <= now && each.sent < kHead.size()) {
        if (::send(each.fd, kHead.data() + each.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++each.sent;
        each.next_byte = now + std::chrono::seconds(1);
      }
    }
    if (!ready && !missing) {
      ready = true;
      std::printf("ready\n");
      std::fflush(stdout);
    }
    // Waits for a close by the endpoint, the end of standard input or the next byte due.
    polled.clear();
    polled.push_back({STDIN_FILENO, POLLIN, 0});
    Clock::time_point next = now + std::chrono::milliseconds(missing ? 10 : 1000);
    for (const Connection& each : connections) {
      polled.push_back({each.fd, POLLIN | POLLRDHUP, 0});
      if (each.trickles && each.fd >= 0 && each.sent < kHead.size()) next = std::min(next, each.next_byte);
    }
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait_ms, 0))) < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("poll: ") + std::strerror(errno));
    }
    if (polled[0].revents != 0) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == '\n') std::printf("closed %zu\n", closed_by_endpoint);
      }
      std::fflush(stdout);
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (polled[i + 1].revents == 0) continue;
      Connection& each = connections[i];
      // Whatever the endpoint sends is read; its close is the cue to open again.
      const ssize_t got = ::recv(each.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      ::close(each.fd);
      each.fd = -1;
      ++closed_by_endpoint;
    }
  }
  std::printf("opened %zu connections, %zu of them closed by the endpoint\n", opened, closed_by_endpoint);
  return 0;
}
