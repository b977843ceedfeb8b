// hesto-testhost: serves the embedded front end and routes the app commands
// and media requests to the same core code as the window, over HTTP, so that
// browser tests and black-box tests drive the real pages and the real back
// end. Test-only; never installed.
//
//   hesto-testhost --data-dir DIR [--port N]
//
// Start-up is the window's (data folder, log with its start line, opening the
// office data) minus the window. Then it binds 127.0.0.1 only (port 0 or none:
// any free port), prints exactly "listening on http://127.0.0.1:PORT" and
// serves until SIGTERM or SIGINT.
//
// Like any local server it is safe by construction: loopback only, the Host
// header must name the loopback address and port (no DNS rebinding), a POST
// from another origin is refused, and only these routes exist:
//   GET  /events             server-sent events for the page
//   GET  /media/<id>         the media entry
//   POST /ipc/<app command>  an app command with its JSON arguments
//   POST /test/dialog        {"answer": "<path>" | null}: the next dialog's answer
//   GET  anything else       the embedded front end (unknown paths: the entry page)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "app_commands.h"
#include "embedded_assets.h"
#include "event_stream.h"
#include "logging/log.h"
#include "logging/panic_hook.h"
#include "media_request.h"
#include "office_data.h"
#include "startup.h"
#include "process_memory.h"
#include "test_dialogs.h"

namespace hesto {
namespace {

// Sets `body` as the answer, sent as it is. cpp-httplib compresses a plain
// text body whenever the client accepts Brotli, at Brotli's best quality
// (about 1 MB/s): a listing of 20,000 properties (~10 MB) would spend 11 s
// there before its first byte. A body with a known length from a content
// provider is never compressed. Loopback needs no compression, and the
// window sends its answers uncompressed too. A request for a byte range gets
// the plain body, which the library slices (or refuses with 416): it does not
// check a range against a provider's size. `done`, when given, runs once the
// body has been written; it requires a body that is not empty and no range.
void set_plain_content(const httplib::Request& req, httplib::Response& res, std::string body,
                       const char* content_type, std::function<void(bool)> done = nullptr) {
  if (body.empty() || (!req.ranges.empty() && !done)) {
    res.set_content(std::move(body), content_type);
    return;
  }
  auto held = std::make_shared<std::string>(std::move(body));
  const std::size_t size = held->size();
  auto provide = [held](size_t offset, size_t length, httplib::DataSink& sink) {
    if (offset > held->size() || length > held->size() - offset) return false;
    return sink.write(held->data() + offset, length);
  };
  if (done)
    res.set_content_provider(size, content_type, std::move(provide), std::move(done));
  else
    res.set_content_provider(size, content_type, std::move(provide));
}

class TestHostUi : public StartupUi {
 public:
  std::string show_message_box(MessageBoxLevel level, std::string_view text,
                               const std::vector<std::string>& buttons) override {
    const char* name = level == MessageBoxLevel::error ? "error" : level == MessageBoxLevel::warning ? "warning" : "info";
    std::fprintf(stderr, "HESTO (%s): %.*s\n", name, static_cast<int>(text.size()), text.data());
    return buttons.empty() ? std::string() : buttons.front();
  }
  [[noreturn]] void exit_process(int code) override {
    std::fflush(nullptr);
    _exit(code);
  }
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: hesto-testhost --data-dir DIR [--port N]\n");
  std::exit(2);
}

struct Options {
  std::string data_dir;
  int port = 0;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) usage();
      options.port = static_cast<int>(port);
    } else {
      usage();
    }
  }
  if (options.data_dir.empty()) usage();
  return options;
}

class TestHost {
 public:
  explicit TestHost(AppState& state) : state_(state), commands_(state, dialogs_, office_today) {
    commands_.set_event_sink([this](std::string_view name, const nlohmann::json& payload) { events_.emit(name, payload); });
  }

  void route(httplib::Server& server) {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!host_allowed(req.get_header_value("Host")) ||
          (req.method == "POST" && req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin")))) {
        res.status = 403;
        res.set_content("forbidden", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post(R"(/ipc/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res) {
      AppCommandAnswer answer = commands_.invoke(req.matches[1].str(), req.body);
      res.status = answer.status;
      res.set_header("Cache-Control", "no-store");
      if (answer.failed) res.set_header(std::string(kFailedHeader).c_str(), "1");
      if (!answer.exit_requested) {
        const char* content_type = answer.content_type();
        set_plain_content(req, res, answer.take_body(), content_type);
        return;
      }
      // hesto_exit: end the process once the answer has been written.
      res.set_header("Connection", "close");
      set_plain_content(req, res, answer.body(), "application/json", [](bool) {
        std::fflush(nullptr);
        _exit(0);
      });
    });

    server.Post("/test/dialog", [this](const httplib::Request& req, httplib::Response& res) {
      const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("answer") ||
          !(body["answer"].is_string() || body["answer"].is_null())) {
        res.status = 400;
        res.set_content(R"(expected {"answer": "<path>"} or {"answer": null})", "text/plain; charset=utf-8");
        return;
      }
      dialogs_.queue(body["answer"].is_null() ? std::nullopt
                                              : std::optional<std::string>(body["answer"].get<std::string>()));
      res.status = 204;
    });

    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      auto subscriber = events_.subscribe();
      res.set_header("Cache-Control", "no-store");
      auto first = std::make_shared<bool>(true);
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, subscriber, first](size_t, httplib::DataSink& sink) {
            std::string chunk;
            if (*first) {
              *first = false;
              chunk = "retry: 1000\n: connected\n\n";
            } else {
              chunk = events_.next_chunk(subscriber, std::chrono::seconds(15));
            }
            return sink.write(chunk.data(), chunk.size());
          },
          [this, subscriber](bool) { events_.unsubscribe(subscriber); });
    });

    server.Get(R"(/media/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::map<std::string, std::string> headers;
      for (const auto& [key, value] : req.headers) headers.emplace(key, value);
      const std::string query = req.target.find('?') == std::string::npos
                                    ? std::string()
                                    : req.target.substr(req.target.find('?') + 1);
      std::shared_ptr<CommandPort> service = state_.service();
      auto answer = std::make_shared<MediaResponse>(
          answer_media_request(service.get(), req.method, req.path, query, headers));
      // The media entry answers ranges itself (206, 416, at most 8 MiB per
      // answer); the library must not cut its body again.
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status = answer->status;
      std::string content_type = "application/octet-stream";
      for (const auto& [key, value] : answer->headers) {
        if (key == "Content-Type")
          content_type = value;
        else
          res.set_header(key.c_str(), value);
      }
      if (answer->length == 0) {
        if (answer->status == 200 || answer->status == 206) res.set_content("", content_type.c_str());
        return;
      }
      // Streamed from the file in pieces, with its Content-Length: the whole
      // file without a Range header, however long.
      res.set_content_provider(
          static_cast<size_t>(answer->length), content_type.c_str(),
          [answer](size_t, size_t, httplib::DataSink& sink) {
            char buffer[65536];
            auto got = answer->read(buffer, sizeof buffer);
            if (!got.ok() || *got == 0) return false;
            return sink.write(buffer, *got);
          });
    });

    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      if (req.path.rfind("/ipc/", 0) == 0 || req.path.rfind("/test/", 0) == 0) {
        res.status = 405;
        return;
      }
      std::optional<AssetAnswer> asset = answer_asset_request(req.path);
      if (!asset) {
        res.status = 404;
        return;
      }
      for (const auto& [key, value] : asset->headers) res.set_header(key.c_str(), value);
      set_plain_content(req, res, std::move(asset->body), asset->content_type.c_str());
    });
  }

  void set_port(int port) { port_ = port; }

 private:
  bool host_allowed(const std::string& host) const {
    return host == "127.0.0.1:" + std::to_string(port_) || host == "localhost:" + std::to_string(port_);
  }
  bool origin_allowed(const std::string& origin) const {
    return origin == "http://127.0.0.1:" + std::to_string(port_) ||
           origin == "http://localhost:" + std::to_string(port_);
  }

  AppState& state_;
  TestDialogs dialogs_;
  EventStream events_;
  AppCommands commands_;
  int port_ = 0;
};

int run(int argc, char** argv) {
  bound_process_memory();
  install_panic_hook();
  const Options options = parse_options(argc, argv);

  // SIGTERM and SIGINT are taken by the main thread alone; every other thread
  // inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  TestHostUi ui;
  const StartupSteps steps = office_startup_steps(AutoBackups::Off);
  std::error_code ec;
  const std::filesystem::path data = std::filesystem::absolute(options.data_dir, ec);
  const std::filesystem::path folder = settle_data_folder(ui, DataFolders{data, data}, steps);
  auto* state = new AppState();  // lives until the process ends
  state->manage(open_office_data_with_retries(ui, folder, steps));

  auto* host = new TestHost(*state);
  auto* server = new httplib::Server();
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server->set_payload_max_length(64u << 20);
  server->set_tcp_nodelay(true);
  host->route(*server);
  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
    if (port < 0) port = 0;
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = 0;
  }
  if (port == 0) {
    std::fprintf(stderr, "hesto-testhost: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  host->set_port(port);
  std::thread([server] { server->listen_after_bind(); }).detach();
  std::printf("listening on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace
}  // namespace hesto

int main(int argc, char** argv) { return hesto::run(argc, argv); }
