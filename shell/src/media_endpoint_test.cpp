#include "media_endpoint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <httplib.h>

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
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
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

// Another local user's 2,000 idle connections and 8 that send one byte of
// their request at a time: the endpoint holds at most its cap of them open,
// closes a slow one at its deadline however it trickles, and a keyed video
// still answers throughout.
TEST_F(MediaEndpointTest, IdleAndSlowConnectionsNeitherPileUpNorStopAVideo) {
  constexpr std::size_t kIdle = 2000, kSlow = 8;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, kIdle + 1024) << "this test needs more open files than the hard limit allows";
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
  std::vector<int> idle;
  for (std::size_t i = 0; i < kIdle; ++i) {
    const int fd = connect_to(endpoint_.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  // Every connection past the cap is closed by the endpoint at once.
  std::size_t closed = 0;
  for (int round = 0; round < 100 && closed < kIdle - kMediaEndpointConnections; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    closed = 0;
    for (int fd : idle) closed += closed_by_peer(fd) ? 1 : 0;
  }
  EXPECT_GE(closed, kIdle - kMediaEndpointConnections);
  EXPECT_LE(open_files(), files_before + kIdle + kMediaEndpointConnections)
      << "the endpoint holds more connections than its cap";
  EXPECT_TRUE(keyed_video_answers()) << "beside 2,000 idle connections";
  for (int fd : idle) ::close(fd);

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
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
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
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 64 << 10;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(endpoint_.port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The player reads a little, slowly.
  std::size_t received = 0;
  char buffer[65536];
  while (received < (1u << 20)) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    received += static_cast<std::size_t>(got);
  }
  port->set_epoch(std::nullopt);  // locked
  const auto locked = std::chrono::steady_clock::now();
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    received += static_cast<std::size_t>(got);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - locked).count();
  ::close(fd);
  EXPECT_EQ(got, 0) << "the stream did not end";
  EXPECT_LT(received, kLongSize / 2) << "the stream went on after the lock";
  EXPECT_LT(after, 5.0);
}

// Sixteen threads of another client connect in a loop, 100 connections each,
// and hold them open, while the page asks 20 times for its keyed video: every
// one of the page's requests is answered.
TEST_F(MediaEndpointTest, AFloodOfConnectionsLeavesEveryRequestOfThePageAnswered) {
  constexpr std::size_t kThreads = 16, kEach = 100, kAsked = 20;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, kThreads * kEach + 1024) << "this test needs more open files than the hard limit allows";
  const std::string video = minted(kVideo);
  const std::string& bytes = std::static_pointer_cast<MediaPort>(state_.service())->bytes;

  std::atomic<std::size_t> flood_made{0};
  std::vector<std::thread> flood;
  std::vector<std::vector<int>> held(kThreads);
  for (std::size_t t = 0; t < kThreads; ++t) {
    flood.emplace_back([&, t] {
      for (std::size_t i = 0; i < kEach; ++i) {
        const int fd = connect_to(endpoint_.port());
        if (fd >= 0) {
          held[t].push_back(fd);
          ++flood_made;
        }
      }
    });
  }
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
  const std::size_t made_meanwhile = flood_made.load();
  for (std::thread& thread : flood) thread.join();
  for (const auto& fds : held) {
    for (int fd : fds) ::close(fd);
  }
  EXPECT_EQ(answered, kAsked) << "unanswered: " << ::testing::PrintToString(failures);
  EXPECT_GE(flood_made.load(), kThreads * kEach * 9 / 10) << "the flood could not connect";
  EXPECT_GT(made_meanwhile, kThreads * kEach / 10) << "the page's requests were not asked during the flood";
}

// A failure to wait for connections (here poll's EINVAL, the open-file limit
// lowered under the connections the endpoint waits on) is logged, and the
// endpoint goes on serving once the wait works again.
TEST_F(MediaEndpointTest, AFailedWaitIsLoggedAndServingGoesOn) {
  const std::string video = minted(kVideo);
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) {
    const int fd = connect_to(endpoint_.port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them waiting
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit lowered{8, limit.rlim_max};
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ::send(idle[0], "G", 1, MSG_NOSIGNAL);  // wakes the endpoint, which waits again on more than 8
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("ERROR video endpoint: waiting for connections failed, tried again: "), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("tried again", logged.find("tried again") + 1), std::string::npos)
      << "logged more than once in a run of failures: " << logged;
  for (int fd : idle) ::close(fd);
  httplib::Client client("127.0.0.1", endpoint_.port());
  client.set_connection_timeout(3);
  client.set_read_timeout(3);
  auto answer = client.Get(video, {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(answer) << "the endpoint stopped serving";
  EXPECT_EQ(answer->status, 206);
}

TEST(MediaEndpointStart, AnswersNoAddressBeforeItServes) {
  AppState state;
  MediaEndpoint endpoint(state);
  EXPECT_FALSE(endpoint.address_for(kVideo));
}

}  // namespace
}  // namespace hesto
