#include "media_endpoint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <httplib.h>

#include "endpoint_crowd_test.h"
#include "fake_shell_parts_test.h"
#include "files/file_system.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

const std::string kVideo = "0b0f4d5e-1a2b-4c3d-8e9f-000000000001";
const std::string kPhoto = "0b0f4d5e-1a2b-4c3d-8e9f-000000000002";
const std::string kLocked = "0b0f4d5e-1a2b-4c3d-8e9f-000000000003";
const std::string kMissing = "0b0f4d5e-1a2b-4c3d-8e9f-000000000004";
constexpr std::size_t kVideoSize = (9u << 20) + 5;  // past one 8 MiB range

// A port whose media are the core's own answers over files in a temporary
// folder: a video, a photo, an item of a locked session.
class MediaPort : public FakeCommandPort {
 public:
  explicit MediaPort(const std::filesystem::path& folder) : folder_(folder) {
    std::string video(kVideoSize, '\0');
    for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 7 % 251);
    std::ofstream(folder / "video", std::ios::binary) << video;
    std::ofstream(folder / "photo", std::ios::binary) << "\x89PNG not really";
    views_[kVideo] = MediaView{folder / "video", "video/mp4", "", true, std::nullopt, nullptr};
    views_[kPhoto] = MediaView{folder / "photo", "image/png", "", true, std::nullopt, nullptr};
    bytes = video;
  }
  // Adds the video `id` of `size` bytes.
  void add_video(const std::string& id, std::size_t size) {
    std::ofstream(folder_ / id, std::ios::binary) << std::string(size, 'v');
    std::lock_guard lock(mutex_);
    views_[id] = MediaView{folder_ / id, "video/mp4", "", true, std::nullopt, nullptr};
  }
  MediaResponse serve_media(std::string_view path, std::string_view query, std::optional<std::string_view> range,
                            std::uint64_t most_range_bytes) override {
    auto lookup = [this](std::string_view id) -> Result<MediaView> {
      if (id == kLocked) return core_error("SESSION_LOCKED", "locked");
      std::lock_guard lock(mutex_);
      auto found = views_.find(std::string(id));
      if (found == views_.end()) return core_error("FILE_MISSING", "الملف غير موجود.");
      return found->second;
    };
    return serve_media_request(lookup, real_file_system(), path, query, range, most_range_bytes);
  }
  std::optional<std::uint64_t> open_session_epoch() override {
    std::lock_guard lock(mutex_);
    return epoch_;
  }
  // The session locks (none) or opens in a new epoch.
  void set_epoch(std::optional<std::uint64_t> epoch) {
    std::lock_guard lock(mutex_);
    epoch_ = epoch;
  }
  std::string bytes;

 private:
  std::filesystem::path folder_;
  std::map<std::string, MediaView> views_;
  std::mutex mutex_;
  std::optional<std::uint64_t> epoch_ = 1;
};

class MediaEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.manage(std::make_shared<MediaPort>(folder_.path()));
    ASSERT_TRUE(endpoint_.start());
    ASSERT_GT(endpoint_.port(), 0);
  }
  // The path and query of a minted address of `id`.
  std::string minted(const std::string& id) {
    std::optional<std::string> address = endpoint_.address_for(id);
    EXPECT_TRUE(address) << id;
    const std::string origin = "http://127.0.0.1:" + std::to_string(endpoint_.port());
    EXPECT_EQ(address->rfind(origin, 0), 0u) << *address;
    return address->substr(origin.size());
  }
  httplib::Result get(const std::string& target, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", endpoint_.port());
    return client.Get(target, headers);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(endpoint_.port()); }

  // A player's stream of `target`, asked whole on a socket with a small
  // receive buffer (so the endpoint runs ahead of it by little): the socket
  // once the first 1 MiB has come, and the bytes read; fd -1 on a failure,
  // which is recorded.
  struct Stream {
    int fd = -1;
    std::size_t received = 0;
  };
  Stream stream_a_mebibyte(const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ADD_FAILURE() << "socket: " << std::strerror(errno);
      return {};
    }
    const int small = 64 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    bool sent = false;
    if (!connect_loopback(fd, endpoint_.port())) {
      ADD_FAILURE() << "connect: " << std::strerror(errno);
    } else if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ADD_FAILURE() << "the request was not sent whole: " << std::strerror(errno);
    } else {
      sent = true;
    }
    Stream stream{fd, 0};
    char buffer[65536];
    while (sent && stream.received < (1u << 20)) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ADD_FAILURE() << "the stream ended after " << stream.received << " bytes";
        sent = false;
        break;
      }
      stream.received += static_cast<std::size_t>(got);
    }
    if (!sent) {
      ::close(fd);
      return {};
    }
    return stream;
  }

  testing::TempFolder folder_;
  AppState state_;
  MediaEndpoint endpoint_{state_};
};

TEST_F(MediaEndpointTest, AMintedAddressPlaysItsVideoByRangesAsAsked) {
  const std::string target = minted(kVideo);
  const std::string& bytes = std::static_pointer_cast<MediaPort>(state_.service())->bytes;
  struct Case {
    const char* range;  // "" for none
    int status;
    std::size_t offset, length;
    const char* content_range;
  } cases[] = {
      {"", 200, 0, kVideoSize, ""},
      {"bytes=0-", 206, 0, kVideoSize, "bytes 0-9437188/9437189"},
      {"bytes=8388608-", 206, 8u << 20, kVideoSize - (8u << 20), "bytes 8388608-9437188/9437189"},
      {"bytes=1-9437000", 206, 1, 9437000, "bytes 1-9437000/9437189"},
      {"bytes=-9000000", 206, kVideoSize - 9000000, 9000000, "bytes 437189-9437188/9437189"},
      {"bytes=9000000-", 206, 9000000, kVideoSize - 9000000, "bytes 9000000-9437188/9437189"},
      {"bytes=100-199", 206, 100, 100, "bytes 100-199/9437189"},
      {"bytes=-10", 206, kVideoSize - 10, 10, "bytes 9437179-9437188/9437189"},
      // A value the HTTP library cannot read is the media entry's to judge: ignored.
      {"items=0-10", 200, 0, kVideoSize, ""},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (*c.range) headers.emplace("Range", c.range);
    auto answer = get(target, headers);
    ASSERT_TRUE(answer) << c.range;
    EXPECT_EQ(answer->status, c.status) << c.range;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "video/mp4") << c.range;
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(answer->get_header_value("Accept-Ranges"), "bytes") << c.range;
    ASSERT_EQ(answer->body.size(), c.length) << c.range;
    EXPECT_TRUE(answer->body == bytes.substr(c.offset, c.length)) << c.range;
  }
  // A range past the end: the media entry's refusal.
  auto past = get(target, {{"Range", "bytes=9437189-"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */9437189");
}

TEST_F(MediaEndpointTest, RefusesWithoutItsKeyHostOrAVideo) {
  const std::string video = minted(kVideo);
  const std::string key = video.substr(video.find("?key=") + 5);
  ASSERT_EQ(key.size(), 64u);
  std::string flipped = key;
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other = minted(kMissing);
  const std::string other_key = other.substr(other.find("?key=") + 5);
  const std::string photo = minted(kPhoto);
  const std::string locked = minted(kLocked);
  const std::string port = std::to_string(endpoint_.port());
  struct Case {
    std::string what, target, host;
    int status;
  } cases[] = {
      {"no key", "/media/" + kVideo, host(), 403},
      {"an empty key", "/media/" + kVideo + "?key=", host(), 403},
      {"a key one digit off", "/media/" + kVideo + "?key=" + flipped, host(), 403},
      {"a key cut short", "/media/" + kVideo + "?key=" + key.substr(0, 63), host(), 403},
      {"the key in capitals", "/media/" + kVideo + "?key=" + upper, host(), 403},
      {"the key of another item", "/media/" + kVideo + "?key=" + other_key, host(), 403},
      {"another host name", video, "localhost:" + port, 403},
      {"a rebound name", video, "attacker.example:" + port, 403},
      {"another port", video, "127.0.0.1:1", 403},
      {"a photo", photo, host(), 403},
      {"a locked session", locked, host(), 403},
      {"a missing item", other, host(), 404},
      {"another path", "/index.html?key=" + key, host(), 404},
      {"the media path without an id", "/media/?key=" + key, host(), 404},
      {"the key in the path", "/media/" + kVideo + "/" + key, host(), 404},
      {"the right address", video, host(), 200},
  };
  for (const Case& c : cases) {
    auto answer = get(c.target, {{"Host", c.host}, {"Range", "bytes=0-99"}});
    ASSERT_TRUE(answer) << c.what;
    const int want = c.status == 200 ? 206 : c.status;
    EXPECT_EQ(answer->status, want) << c.what;
    if (want != 206) {
      EXPECT_EQ(answer->body, "") << c.what;
    }
  }
}

TEST_F(MediaEndpointTest, EachAddressHasAFreshKeyAndOnlyTheLatestStayValid) {
  EXPECT_FALSE(endpoint_.address_for("../../etc/passwd"));
  EXPECT_FALSE(endpoint_.address_for(kVideo + "0"));
  EXPECT_FALSE(endpoint_.address_for(""));
  const std::string first = minted(kVideo);
  std::set<std::string> keys;
  for (std::size_t i = 0; i < kMediaEndpointKeys; ++i) keys.insert(minted(kVideo));
  EXPECT_EQ(keys.size(), kMediaEndpointKeys);
  EXPECT_EQ(keys.count(first), 0u);
  auto dropped = get(first, {{"Range", "bytes=0-0"}});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->status, 403);
  auto kept = get(*keys.begin(), {{"Range", "bytes=0-0"}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 206);
}

// Keys live as long as the session they were minted in: a lock retires them
// all, and signing in again (even with no request in between) brings none back.
TEST_F(MediaEndpointTest, ALockRetiresEveryKeyForGood) {
  auto port = std::static_pointer_cast<MediaPort>(state_.service());
  auto status = [&](const std::string& target) {
    auto answer = get(target, {{"Range", "bytes=0-0"}});
    return answer ? answer->status : -1;
  };
  const std::string before_lock = minted(kVideo);
  EXPECT_EQ(status(before_lock), 206);
  port->set_epoch(std::nullopt);  // locked
  EXPECT_EQ(status(before_lock), 403);
  EXPECT_FALSE(endpoint_.address_for(kVideo)) << "a key minted while the session is locked";
  port->set_epoch(2);  // someone signs in
  EXPECT_EQ(status(before_lock), 403);
  const std::string signed_in = minted(kVideo);
  EXPECT_EQ(status(signed_in), 206);
  port->set_epoch(4);  // locked and signed in again, no request in between
  EXPECT_EQ(status(signed_in), 403);
  EXPECT_EQ(status(minted(kVideo)), 206);
}

// A raw connection to the endpoint, non-blocking; -1 when none could be made.
int connect_to(int port) {
  const int fd = connect_to_loopback(port);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Whether the endpoint has closed `fd` (end of stream or reset), without waiting.
bool closed_by_peer(int fd) {
  char byte;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

std::size_t open_files() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// One request of the page's player: connects, waits `delay`, sends its keyed
// head for 100 bytes at `offset` at once. Empty when it is answered with those
// bytes within 5 s, else what happened instead.
std::string player_request(int port, const std::string& target, const std::string& host, std::chrono::milliseconds delay,
                           std::size_t offset, const std::string& bytes) {
  const int fd = connect_to_loopback(port);
  if (fd < 0) return std::string("connect: ") + std::strerror(errno);
  std::this_thread::sleep_for(delay);  // a player that sends its head a while after its connect
  const std::string head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=" +
                           std::to_string(offset) + "-" + std::to_string(offset + 99) + "\r\n\r\n";
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
    const std::string why = std::string("send: ") + std::strerror(errno);
    ::close(fd);
    return why;
  }
  std::string answer;
  char buffer[4096];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) answer += std::string(" [") + std::strerror(errno) + "]";
      ended = true;
      continue;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const std::size_t body = answer.find("\r\n\r\n");
  if (answer.starts_with("HTTP/1.1 206 ") && body != std::string::npos && answer.substr(body + 4) == bytes.substr(offset, 100)) {
    return "";
  }
  if (answer.empty()) return ended ? "closed unanswered" : "no answer within 5 s";
  return "answered \"" + answer.substr(0, answer.find("\r\n")) + "\"";
}

// Another local user's crowd of trickling connections, of idle ones, and of
// both, each reopened as soon as the endpoint closes it: the page's player,
// whose request comes 10, 50 or 200 ms after its connect, is answered every
// time, and the endpoint holds none of the crowd's connections.
TEST_F(MediaEndpointTest, NoCrowdOfAnotherUserKeepsThePlayerFromItsAnswers) {
  if (const std::string denied = denied_acting_as("nobody"); !denied.empty()) GTEST_SKIP() << denied;
  const std::string video = minted(kVideo);
  const std::string& bytes = std::static_pointer_cast<MediaPort>(state_.service())->bytes;
  struct Case {
    std::size_t trickling, idle;
  } cases[] = {{64, 0}, {64, 1600}, {0, 1600}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.trickling) + " trickling and " + std::to_string(c.idle) + " idle";
    const std::size_t files_before = open_files();
    Crowd crowd(endpoint_.port(), c.idle, c.trickling, "nobody");
    const std::string not_ready = crowd.wait_ready();
    ASSERT_EQ(not_ready, "") << what;
    std::vector<std::string> failures;
    std::size_t asked = 0;
    for (int delay : {10, 50, 200}) {
      for (std::size_t i = 0; i < 10; ++i, ++asked) {
        const std::string failed = player_request(endpoint_.port(), video, host(), std::chrono::milliseconds(delay),
                                                  asked * 1000, bytes);
        if (!failed.empty()) failures.push_back(std::to_string(delay) + " ms: " + failed);
      }
    }
    // The crowd's pipes, a connection being taken and the last answer's
    // socket and file on their way out; the crowd's are 64 and more.
    EXPECT_LE(open_files(), files_before + 8) << what << ": the endpoint holds the crowd's connections";
    const std::string summary = crowd.end();
    EXPECT_EQ(failures, std::vector<std::string>{}) << what << "; the crowd: " << summary;
  }
}

// 2,000 idle connections of the window's own user (as the endpoint counts
// them when the kernel cannot tell), each reopened once closed, and 8 that
// send one byte of their request at a time: the endpoint holds at most its
// cap of them open, closes a slow one at its deadline however it trickles,
// and a keyed video still answers throughout.
TEST_F(MediaEndpointTest, IdleAndSlowConnectionsNeitherPileUpNorStopAVideo) {
  constexpr std::size_t kIdle = 2000, kSlow = 8;
  const std::string video = minted(kVideo);
  const std::string& bytes = std::static_pointer_cast<MediaPort>(state_.service())->bytes;
  auto keyed_video_answers = [&] {
    httplib::Client client("127.0.0.1", endpoint_.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    auto answer = client.Get(video, {{"Range", "bytes=100-199"}});
    return answer && answer->status == 206 && answer->body == bytes.substr(100, 100);
  };

  const std::size_t files_before = open_files();
  {
    Crowd idle(endpoint_.port(), kIdle, 0);
    ASSERT_EQ(idle.wait_ready(), "");
    // Every connection past the cap is closed.
    ASSERT_EQ(idle.wait_closed(kIdle - kMediaEndpointConnections), "");
    // The crowd's pipes, and one connection being taken, beside the cap.
    EXPECT_LE(open_files(), files_before + kMediaEndpointConnections + 3)
        << "the endpoint holds more connections than its cap";
    EXPECT_TRUE(keyed_video_answers()) << "beside 2,000 idle connections";
  }

  // Slow ones: a whole request, one byte every 400 ms.
  const std::string request = "GET " + video + " HTTP/1.1\r\nHost: " + host() + "\r\nRange: bytes=0-9\r\n\r\n";
  std::vector<int> slow;
  for (std::size_t i = 0; i < kSlow; ++i) slow.push_back(connect_to(endpoint_.port()));
  const auto from = std::chrono::steady_clock::now();
  std::vector<double> closed_after(kSlow, -1);
  std::size_t at = 0;
  bool answered_meanwhile = false;
  auto all_closed = [&] { return std::ranges::all_of(closed_after, [](double after) { return after >= 0; }); };
  while (at < request.size() && !all_closed() && std::chrono::steady_clock::now() - from < std::chrono::seconds(12)) {
    for (std::size_t i = 0; i < kSlow; ++i) {
      if (closed_after[i] >= 0) continue;
      const bool gone = ::send(slow[i], request.data() + at, 1, MSG_NOSIGNAL) != 1 || closed_by_peer(slow[i]);
      if (gone) closed_after[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    }
    ++at;
    if (at == 4) answered_meanwhile = keyed_video_answers();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the pace of a slow sender
  }
  EXPECT_TRUE(answered_meanwhile) << "beside 8 slow connections";
  for (std::size_t i = 0; i < kSlow; ++i) {
    EXPECT_GE(closed_after[i], 0) << "slow connection " << i << " was still open after 12 s";
    EXPECT_LE(closed_after[i], kMediaEndpointHeaderSeconds + 3.0) << "slow connection " << i;
    ::close(slow[i]);
  }
}

// A Range value the endpoint does not take is ignored, as HTTP says: the
// whole file with 200, never a 206 with a part nobody asked for.
TEST_F(MediaEndpointTest, ARangeItDoesNotTakeIsAnsweredWithTheWholeFile) {
  const std::string target = minted(kVideo);
  const std::string& bytes = std::static_pointer_cast<MediaPort>(state_.service())->bytes;
  for (const char* range : {"bytes=abc", "bytes=", "bytes=-", "bytes=5", "bytes=0-10,20-30", "bytes=0-10, 20-30",
                            "bytes=x-10", "bytes=10-x", "bytes=10-5", "bytes=+5-10", "bytes= 0-10", "bytes=0x10-",
                            "bytes=-1-2", "bytes=99999999999999999999-", "bytes=0-99999999999999999999"}) {
    auto answer = get(target, {{"Range", range}});
    ASSERT_TRUE(answer) << range;
    EXPECT_EQ(answer->status, 200) << range;
    EXPECT_EQ(answer->get_header_value("Content-Range"), "") << range;
    ASSERT_EQ(answer->body.size(), kVideoSize) << range;
    EXPECT_TRUE(answer->body == bytes) << range;
  }
  // One range of each form the endpoint takes, at its edges.
  struct Case {
    const char* range;
    const char* content_range;
  } taken[] = {
      {"bytes=0-0", "bytes 0-0/9437189"},
      {"bytes=9437188-9437188", "bytes 9437188-9437188/9437189"},
      {"bytes=-1", "bytes 9437188-9437188/9437189"},
      {"bytes=5-99999999999999999", "bytes 5-9437188/9437189"},
  };
  for (const Case& c : taken) {
    auto answer = get(target, {{"Range", c.range}});
    ASSERT_TRUE(answer) << c.range;
    EXPECT_EQ(answer->status, 206) << c.range;
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.content_range) << c.range;
  }
}

// Everything the endpoint sends on `fd` until it closes it (or 5 s pass).
std::string read_to_end(int fd) {
  std::string got;
  char buffer[65536];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    const ssize_t read = ::recv(fd, buffer, sizeof buffer, 0);
    if (read < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (read <= 0) break;
    got.append(buffer, static_cast<std::size_t>(read));
  }
  return got;
}

// A head is at most kMediaEndpointHeadBytes long, its blank line included,
// however its bytes come: a longer one is closed unanswered.
TEST_F(MediaEndpointTest, AHeadLongerThanItsLimitIsClosedUnanswered) {
  const std::string target = minted(kVideo);
  const std::string start = "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nRange: bytes=0-9\r\nX-Pad: ";
  for (std::size_t length : {std::size_t{200}, kMediaEndpointHeadBytes, kMediaEndpointHeadBytes + 1,
                             kMediaEndpointHeadBytes + 100, std::size_t{10240}, std::size_t{10241}}) {
    for (bool in_pieces : {false, true}) {
      std::string head = start + std::string(length - start.size() - 4, 'p') + "\r\n\r\n";
      ASSERT_EQ(head.size(), length);
      const int fd = connect_to(endpoint_.port());
      ASSERT_GE(fd, 0);
      if (in_pieces) {
        // First all but the last 100 bytes, then those.
        ASSERT_EQ(::send(fd, head.data(), head.size() - 100, MSG_NOSIGNAL), static_cast<ssize_t>(head.size() - 100));
        // A sender's pace, so that the two pieces most likely come in two
        // reads; the answer must be the same however they come.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::send(fd, head.data() + head.size() - 100, 100, MSG_NOSIGNAL);
      } else {
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
      }
      const std::string answer = read_to_end(fd);
      ::close(fd);
      if (length <= kMediaEndpointHeadBytes) {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 206 ")) << length << " bytes, in pieces: " << in_pieces << ": " << answer;
      } else {
        EXPECT_EQ(answer, "") << length << " bytes, in pieces: " << in_pieces;
      }
    }
  }
}

// An answer streaming when the session locks ends there, however much of
// the video is left.
TEST_F(MediaEndpointTest, AStreamOfARetiredKeyEndsAtTheLock) {
  const std::string kLong = "0b0f4d5e-1a2b-4c3d-8e9f-000000000005";
  constexpr std::size_t kLongSize = 64u << 20;
  auto port = std::static_pointer_cast<MediaPort>(state_.service());
  port->add_video(kLong, kLongSize);
  const std::string target = minted(kLong);
  // The player reads a little, slowly.
  auto [fd, received] = stream_a_mebibyte(target);
  ASSERT_GE(fd, 0);
  char buffer[65536];
  port->set_epoch(std::nullopt);  // locked
  const auto locked = std::chrono::steady_clock::now();
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    received += static_cast<std::size_t>(got);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the pace of a slow player
  }
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - locked).count();
  ::close(fd);
  EXPECT_EQ(got, 0) << "the stream did not end";
  EXPECT_LT(received, kLongSize / 2) << "the stream went on after the lock";
  EXPECT_LT(after, 5.0);
}

// What the endpoint tells of an address whose video failed in the page:
// whether its requests got through, were refused, or were answered as asked.
TEST_F(MediaEndpointTest, TellsWhatItSawOfAnAddressWhoseVideoFailed) {
  auto port = std::static_pointer_cast<MediaPort>(state_.service());
  const std::string origin = "http://127.0.0.1:" + std::to_string(endpoint_.port());
  auto cause = [&](const std::string& target, int code) {
    std::optional<VideoFailureAccount> account = endpoint_.account_of(origin + target, code);
    return account ? account->cause + ": " + account->account : std::string("none");
  };
  auto status = [&](const std::string& target) {
    auto answer = get(target, {{"Range", "bytes=0-99"}});
    return answer ? answer->status : -1;
  };
  // Addresses that are not its own.
  const std::string zeros(64, '0');
  for (const std::string& other :
       {"hesto://localhost/media/" + kVideo, "http://127.0.0.1:1/media/" + kVideo + "?key=" + zeros,
        origin + "/media/" + kVideo, origin + "/media/" + kVideo + "?key=" + zeros.substr(1), std::string()}) {
    EXPECT_FALSE(endpoint_.account_of(other, 4)) << other;
  }
  const std::string unknown_key = cause("/media/" + kVideo + "?key=" + zeros, 4);
  EXPECT_TRUE(unknown_key.starts_with("expired: ")) << unknown_key;

  const std::string never = minted(kVideo);
  EXPECT_TRUE(cause(never, 4).starts_with("unreachable: no request for its address reached")) << cause(never, 4);
  const std::string played = minted(kVideo);
  ASSERT_EQ(status(played), 206);
  ASSERT_EQ(status(played), 206);
  EXPECT_EQ(cause(played, 4), "played: the endpoint answered 2 request(s) for its address as asked, the last with 206");
  EXPECT_TRUE(cause(played, 3).starts_with("played: ")) << cause(played, 3);
  EXPECT_TRUE(cause(played, 2).starts_with("broken: ")) << cause(played, 2);
  const std::string missing = minted(kMissing);
  ASSERT_EQ(status(missing), 404);
  EXPECT_TRUE(cause(missing, 4).starts_with("missing: ")) << cause(missing, 4);
  const std::string photo = minted(kPhoto);
  ASSERT_EQ(status(photo), 403);
  EXPECT_TRUE(cause(photo, 4).starts_with("expired: ")) << cause(photo, 4);

  // A connection closed unanswered (a head past its limit) after an address
  // was first answered: a later request of its player may have been that one.
  const int fd = connect_to(endpoint_.port());
  ASSERT_GE(fd, 0);
  const std::string long_head(kMediaEndpointHeadBytes + 1, 'x');
  ASSERT_EQ(::send(fd, long_head.data(), long_head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(long_head.size()));
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
  EXPECT_EQ(cause(played, 4),
            "unreachable: the endpoint answered 2 request(s) for its address, the last with 206, and closed 1 "
            "connection(s) unanswered since its first answer");
  EXPECT_TRUE(cause(never, 4).ends_with("closed 1 connection(s) unanswered since the address was made"))
      << cause(never, 4);
  const std::string later = minted(kVideo);
  ASSERT_EQ(status(later), 206);
  EXPECT_TRUE(cause(later, 4).starts_with("played: ")) << cause(later, 4);

  port->set_epoch(std::nullopt);  // locked: every key retired
  EXPECT_TRUE(cause(later, 4).starts_with("expired: its address is no longer valid")) << cause(later, 4);
}

// A stream that stops on a failed read of its file (one cut short under it)
// is told as broken.
TEST_F(MediaEndpointTest, AStreamThatStopsOnItsFileIsToldAsBroken) {
  const std::string kLong = "0b0f4d5e-1a2b-4c3d-8e9f-000000000006";
  std::static_pointer_cast<MediaPort>(state_.service())->add_video(kLong, 16u << 20);
  const std::string target = minted(kLong);
  auto [fd, received] = stream_a_mebibyte(target);
  ASSERT_GE(fd, 0);
  char buffer[65536];
  std::filesystem::resize_file(folder_.path() / kLong, 2u << 20);
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received += static_cast<std::size_t>(got);
  ::close(fd);
  ASSERT_EQ(got, 0) << "the stream did not end";
  EXPECT_LT(received, 16u << 20) << "the whole video was sent";
  std::optional<VideoFailureAccount> account =
      endpoint_.account_of("http://127.0.0.1:" + std::to_string(endpoint_.port()) + target, 4);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->cause, "broken");
  EXPECT_TRUE(account->account.ends_with("1 stream(s) stopped on a failed read of the file")) << account->account;
}

// A crowd of the window's own user (as the endpoint counts every connection
// when the kernel cannot tell): 1,600 idle connections and 64 trickling ones,
// each reopened once closed, while the page asks 20 times for its keyed video
// with requests sent at once: every one of them is answered.
TEST_F(MediaEndpointTest, AFloodOfConnectionsLeavesEveryRequestOfThePageAnswered) {
  constexpr std::size_t kAsked = 20;
  const std::string video = minted(kVideo);
  const std::string& bytes = std::static_pointer_cast<MediaPort>(state_.service())->bytes;
  Crowd crowd(endpoint_.port(), 1600, 64);
  ASSERT_EQ(crowd.wait_ready(), "");
  std::size_t answered = 0;
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < kAsked; ++i) {
    httplib::Client client("127.0.0.1", endpoint_.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const std::string range = "bytes=" + std::to_string(i * 1000) + "-" + std::to_string(i * 1000 + 99);
    auto answer = client.Get(video, {{"Range", range}});
    if (answer && answer->status == 206 && answer->body == bytes.substr(i * 1000, 100)) {
      ++answered;
    } else {
      failures.push_back(answer ? std::to_string(answer->status) : httplib::to_string(answer.error()));
    }
  }
  const std::string summary = crowd.end();
  EXPECT_EQ(answered, kAsked) << "unanswered: " << ::testing::PrintToString(failures) << "; the crowd " << summary;
}

// A failure to wait for connections is logged once, however long it lasts,
// and the endpoint goes on serving once the wait works again.
TEST(MediaEndpointWait, AFailedWaitIsLoggedAndServingGoesOn) {
  testing::TempFolder folder;
  AppState state;
  state.manage(std::make_shared<MediaPort>(folder.path()));
  std::atomic<int> failures_left{0};
  MediaEndpointHooks hooks;
  hooks.poll = [&](pollfd* fds, nfds_t count, int timeout) {
    if (failures_left.load() > 0) {
      failures_left.fetch_sub(1);
      errno = EINVAL;
      return -1;
    }
    return ::poll(fds, count, timeout);
  };
  MediaEndpoint endpoint(state, hooks);
  ASSERT_TRUE(endpoint.start());
  const std::string address = *endpoint.address_for(kVideo);
  const std::string target = address.substr(address.find("/media/"));
  ::testing::internal::CaptureStderr();
  failures_left = 5;
  // A connection that sends a byte wakes the endpoint, whose next waits fail.
  const int waker = connect_to(endpoint.port());
  ASSERT_GE(waker, 0);
  ASSERT_EQ(::send(waker, "G", 1, MSG_NOSIGNAL), 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (failures_left.load() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool waited_again = failures_left.load() == 0;
  httplib::Client client("127.0.0.1", endpoint.port());
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  auto answer = client.Get(target, {{"Range", "bytes=0-9"}});
  ::close(waker);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(waited_again) << "the endpoint did not wait again within 20 s of a connection";
  ASSERT_TRUE(answer) << "the endpoint stopped serving: " << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 206);
  const std::string failed = "ERROR video endpoint: waiting for connections failed, tried again: Invalid argument";
  EXPECT_NE(logged.find(failed), std::string::npos) << logged;
  EXPECT_EQ(logged.find("tried again", logged.find("tried again") + 1), std::string::npos)
      << "logged more than once in a run of failures: " << logged;
  EXPECT_NE(logged.find("INFO video endpoint: waiting for connections works again"), std::string::npos) << logged;
}

// Out of open files, the endpoint goes on taking connections: each is closed
// at once rather than left in the listener's queue, and once files are free
// again the page's requests are answered. The open-file limit is the whole
// process's: the case runs in a process of its own, this test program started
// again for it alone.
TEST(MediaEndpointAlone, OutOfOpenFilesItGoesOnTakingConnections) {
  constexpr const char* kAlone = "HESTO_ENDPOINT_ALONE";
  if (std::getenv(kAlone) == nullptr) {
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=MediaEndpointAlone.OutOfOpenFilesItGoesOnTakingConnections";
    std::vector<std::string> environment = {std::string(kAlone) + "=1"};
    for (char** each = environ; *each != nullptr; ++each) environment.emplace_back(*each);
    std::vector<char*> args = {program.data(), filter.data(), nullptr};
    std::vector<char*> env;
    for (std::string& each : environment) env.push_back(each.data());
    env.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, args.data(), env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);
    std::string said;
    char chunk[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
      pollfd wait{output[0], POLLIN, 0};
      if (::poll(&wait, 1, 200) <= 0) continue;
      const ssize_t got = ::read(output[0], chunk, sizeof chunk);
      if (got <= 0) ended = true;
      if (got > 0) said.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    if (!ended) ::kill(child, SIGKILL);  // ours, by the pid we hold
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(ended) << "the case's own process ran for more than 2 minutes:\n" << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
    return;
  }

  // In the case's own process.
  testing::TempFolder folder;
  AppState state;
  state.manage(std::make_shared<MediaPort>(folder.path()));
  MediaEndpoint endpoint(state);
  ASSERT_TRUE(endpoint.start());
  const std::string address = *endpoint.address_for(kVideo);
  const std::string target = address.substr(address.find("/media/"));
  const std::string host = "127.0.0.1:" + std::to_string(endpoint.port());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit lowered{open_files() + 64, limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  // Ten of the files become the page's connections, each sending its
  // request at once: the process is out of files again.
  constexpr std::size_t kPage = 10;
  for (std::size_t i = 0; i < kPage; ++i) {
    ::close(filler.back());
    filler.pop_back();
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=0-9\r\n\r\n";
  // Their sockets first, before the endpoint is woken to take any file.
  std::vector<int> page;
  for (std::size_t i = 0; i < kPage; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << "socket " << i << ": " << std::strerror(errno);
    page.push_back(fd);
  }
  for (int fd : page) {
    ASSERT_TRUE(connect_loopback(fd, endpoint.port())) << std::strerror(errno);
    // The endpoint may have closed it already: then the send fails.
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  std::vector<std::string> hanging;
  for (std::size_t i = 0; i < kPage; ++i) {
    const auto from = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - from < std::chrono::seconds(5)) {
      pollfd wait{page[i], POLLIN, 0};
      closed = ::poll(&wait, 1, 100) > 0 && closed_by_peer(page[i]);
    }
    if (!closed) hanging.push_back(std::to_string(i));
  }
  EXPECT_EQ(hanging, std::vector<std::string>{}) << "connections left in the queue for 5 s while out of files";
  for (int fd : page) ::close(fd);
  for (int fd : filler) ::close(fd);
  httplib::Client client("127.0.0.1", endpoint.port());
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  auto answer = client.Get(target, {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 206);
}

TEST(MediaEndpointStart, AnswersNoAddressBeforeItServes) {
  AppState state;
  MediaEndpoint endpoint(state);
  EXPECT_FALSE(endpoint.address_for(kVideo));
}

}  // namespace
}  // namespace hesto
