#include "media_endpoint.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "http_media_answer.h"
#include "media_request.h"

namespace hesto {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIdLength = 36;
constexpr int kServerThreads = 8;
constexpr time_t kReadTimeoutSeconds = 3;
constexpr time_t kKeepAliveSeconds = 2;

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

}  // namespace

struct MediaEndpoint::Server {
  explicit Server(AppState& state) : state(state) {}

  struct Minted {
    Key key;
    std::string id;
  };

  // Whether the query's key is one minted for `id`. Every held key is
  // compared in full, so the time taken tells nothing of any of them.
  bool admits(const httplib::Request& req, std::string_view id) {
    const std::optional<Key> key = read_key(req.get_param_value("key"));
    if (!key) return false;
    std::lock_guard lock(mutex);
    bool found = false;
    for (const Minted& held : minted) found |= same_key(held.key, *key) && held.id == id;
    return found;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const std::string_view path = req.path;
    const std::string_view id = path.substr(path.rfind('/') + 1);
    if (req.get_header_value("Host") != fmt::format("127.0.0.1:{}", port) || !admits(req, id)) {
      res.status = 403;
      return;
    }
    std::map<std::string, std::string> headers;
    for (const auto& [key, value] : req.headers) headers.emplace(key, value);
    std::shared_ptr<CommandPort> service = state.service();
    MediaResponse answer = answer_media_request(service.get(), req.method, fmt::format("/media/{}", id), "", headers);
    if ((answer.status == 200 || answer.status == 206) && !is_video_answer(answer)) {
      res.status = 403;
      return;
    }
    send_media_answer(req, res, std::move(answer));
  }

  AppState& state;
  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::deque<Minted> minted;  // guarded by mutex, oldest first
};

MediaEndpoint::MediaEndpoint(AppState& state) : server_(std::make_unique<Server>(state)) {}

MediaEndpoint::~MediaEndpoint() {
  if (server_->thread.joinable()) {
    server_->http.stop();
    server_->thread.join();
  }
}

bool MediaEndpoint::start() {
  Server& server = *server_;
  server.http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.http.set_read_timeout(kReadTimeoutSeconds, 0);
  server.http.set_keep_alive_timeout(kKeepAliveSeconds);
  server.http.set_tcp_nodelay(true);
  const std::string route = fmt::format("/media/[0-9A-Fa-f-]{{{}}}", kIdLength);
  server.http.Get(route, [&server](const httplib::Request& req, httplib::Response& res) { server.serve(req, res); });
  // The library refuses a Range header it cannot read with 416 before any
  // route runs; the media entry reads such a value itself.
  server.http.set_error_handler(httplib::Server::HandlerWithResponse(
      [&server](const httplib::Request& req, httplib::Response& res) {
        if (!is_refused_media_range(req, res)) return httplib::Server::HandlerResponse::Unhandled;
        server.serve(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }));
  const int port = server.http.bind_to_any_port("127.0.0.1");
  if (port <= 0) return false;
  server.port = port;
  server.thread = std::thread([&server] { server.http.listen_after_bind(); });
  return true;
}

int MediaEndpoint::port() const { return server_->port; }

std::optional<std::string> MediaEndpoint::address_for(std::string_view id) {
  if (server_->port == 0 || !is_media_id(id)) return std::nullopt;
  Server::Minted minted{Key{}, std::string(id)};
  if (!fill_random(minted.key)) return std::nullopt;
  std::string hex;
  for (std::uint8_t byte : minted.key) hex += fmt::format("{:02x}", byte);
  {
    std::lock_guard lock(server_->mutex);
    if (server_->minted.size() >= kMediaEndpointKeys) server_->minted.pop_front();
    server_->minted.push_back(std::move(minted));
  }
  return fmt::format("http://127.0.0.1:{}/media/{}?key={}", server_->port, id, hex);
}

}  // namespace hesto
