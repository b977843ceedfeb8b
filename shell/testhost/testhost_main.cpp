// hesto-testhost: serves the embedded front end and routes the app commands
// and media requests to the same core code as the window, over HTTP, so that
// browser tests and black-box tests drive the real pages and the real back
// end. Test-only; never installed.
//
//   hesto-testhost --data-dir DIR [--port N] [--auto-backups]
//                  [--update-host HOST --update-pubkey BASE64 --update-test-ca FILE --update-program DIR]
//
// The update options, all four together, give the update commands an update
// host of this machine (127.0.0.1, localhost or [::1], with its port) served
// over HTTPS with a certificate of the given authority, the base64 of the
// minisign public-key file that verifies its packages (the build settings
// HESTO_UPDATE_HOST, HESTO_UPDATE_PUBKEY and HESTO_UPDATE_TEST_CA of the
// program, here at run time), and the program folder an install replaces
// (it must hold the marker ".hesto-program"), taken as the program this
// host runs as it is at the host's start (a program put there later is an
// update from elsewhere: the page is told to start again). An install that
// succeeds answers null: the test host restarts nothing. With them, the entry page
// says that this host stands in for the desktop window as to updates (the
// meta element "hesto-updates"), so that the page asks for them as it does
// there; without them it asks for none, as in a browser.
//
// Start-up is the window's (data folder, log with its start line, opening the
// office data) minus the window. The automatic backups stay off, so that a
// run never changes the backups folder on its own; with --auto-backups the
// worker runs as in the window (first cycle 20 s after the data open, then
// an hour after each cycle). Then it binds 127.0.0.1 only (port 0 or none:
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
//   GET  /test/opened-links  the links hesto_open_link opened so far (JSON array)
//   POST /test/link-opener   {"opens": false}: later links are refused (true: opened again)
//   GET  anything else       the embedded front end (unknown paths: the entry page)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "app_commands.h"
#include "embedded_assets.h"
#include "event_stream.h"
#include "logging/log.h"
#include "logging/panic_hook.h"
#include "http_media_answer.h"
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

// Reads the request's body into `body`, whether it comes with a
// Content-Length or in chunks, up to kMaxAppCommandBody bytes. A longer body
// is not read on: the answer becomes the hosts' 413 refusal, the connection
// closes, and the result is false.
bool read_bounded_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                       std::string& body) {
  bool too_long = false;
  if (req.has_header("Content-Length")) {
    const std::string declared = req.get_header_value("Content-Length");
    char* end = nullptr;
    const unsigned long long length = std::strtoull(declared.c_str(), &end, 10);
    too_long = end == declared.c_str() || length > kMaxAppCommandBody;
  }
  if (!too_long) {
    reader([&](const char* data, size_t length) {
      if (body.size() + length > kMaxAppCommandBody) {
        too_long = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
  }
  if (!too_long) return true;
  res.status = 413;
  res.set_header("Connection", "close");
  res.set_header("Cache-Control", "no-store");
  res.set_header(std::string(kFailedHeader).c_str(), "1");
  res.set_content(std::string(kBodyTooLargeText), "text/plain; charset=utf-8");
  return false;
}

constexpr int kServerThreads = 256;
constexpr time_t kReadTimeoutSeconds = 3;
constexpr time_t kKeepAliveSeconds = 2;


// Start-up boxes go to standard error. Their answers can be scripted with
// --startup-answers (labels separated by "|", used in order; the office-code
// prompt takes the next entry as the typed code, "<cancel>" cancels it); with
// none left a box is answered "إغلاق" when it offers it, else its first
// button, so a failure nobody scripted ends start-up rather than looping.
class TestHostUi : public StartupUi {
 public:
  explicit TestHostUi(std::string answers) {
    std::size_t start = 0;
    while (!answers.empty() && start <= answers.size()) {
      const std::size_t end = std::min(answers.find('|', start), answers.size());
      answers_.push_back(answers.substr(start, end - start));
      start = end + 1;
    }
  }
  std::string show_message_box(MessageBoxLevel level, std::string_view text,
                               const std::vector<std::string>& buttons) override {
    const char* name = level == MessageBoxLevel::error ? "error" : level == MessageBoxLevel::warning ? "warning" : "info";
    std::string buttons_text;
    for (const std::string& button : buttons) buttons_text += "[" + button + "]";
    std::fprintf(stderr, "HESTO (%s): %.*s\nHESTO buttons: %s\n", name, static_cast<int>(text.size()), text.data(),
                 buttons_text.c_str());
    if (!answers_.empty()) {
      std::string answer = answers_.front();
      answers_.erase(answers_.begin());
      return answer;
    }
    for (const std::string& button : buttons) {
      if (button == "إغلاق") return button;
    }
    return buttons.empty() ? std::string() : buttons.front();
  }
  OfficeCodeAnswer prompt_office_code(std::string_view prompt, std::string_view, std::string_view) override {
    std::fprintf(stderr, "HESTO (code): %.*s\n", static_cast<int>(prompt.size()), prompt.data());
    if (answers_.empty()) return {OfficeCodeAnswer::State::Cancelled, {}};
    std::string answer = answers_.front();
    answers_.erase(answers_.begin());
    if (answer == "<cancel>") return {OfficeCodeAnswer::State::Cancelled, {}};
    return {OfficeCodeAnswer::State::Entered, answer};
  }
  std::optional<std::string> open_folder(const std::filesystem::path& folder) override {
    std::fprintf(stderr, "HESTO (open folder): %s\n", folder.c_str());
    return std::nullopt;
  }
  void show_progress(std::string_view text, double) override {
    std::fprintf(stderr, "HESTO (progress): %.*s\n", static_cast<int>(text.size()), text.data());
  }
  [[noreturn]] void exit_process(int code) override {
    std::fflush(nullptr);
    _exit(code);
  }

 private:
  std::vector<std::string> answers_;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: hesto-testhost --data-dir DIR [--port N] [--startup-answers A|B|...] [--auto-backups]\n"
               "                      [--update-host HOST --update-pubkey BASE64 --update-test-ca FILE "
               "--update-program DIR]\n");
  std::exit(2);
}

struct Options {
  std::string data_dir;
  int port = 0;
  std::string startup_answers;
  bool auto_backups = false;
  std::string update_host;
  std::string update_pubkey;
  std::string update_test_ca;
  std::string update_program;
  bool updates() const { return !update_host.empty(); }
};

// An update host on this machine, as the build's HESTO_UPDATE_TEST_CA demands.
bool is_local_update_host(const std::string& host) {
  static const std::regex local(R"(^(127\.0\.0\.1|localhost|\[::1\])(:[0-9]+)?$)");
  return std::regex_match(host, local);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (arg == "--startup-answers" && i + 1 < argc) {
      options.startup_answers = argv[++i];
    } else if (arg == "--auto-backups") {
      options.auto_backups = true;
    } else if (arg == "--update-host" && i + 1 < argc) {
      options.update_host = argv[++i];
    } else if (arg == "--update-pubkey" && i + 1 < argc) {
      options.update_pubkey = argv[++i];
    } else if (arg == "--update-test-ca" && i + 1 < argc) {
      options.update_test_ca = argv[++i];
    } else if (arg == "--update-program" && i + 1 < argc) {
      options.update_program = argv[++i];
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
  const bool any_update = options.updates() || !options.update_pubkey.empty() || !options.update_test_ca.empty() ||
                          !options.update_program.empty();
  if (any_update && (!options.updates() || options.update_pubkey.empty() || options.update_test_ca.empty() ||
                     options.update_program.empty())) {
    usage();
  }
  if (any_update && !is_local_update_host(options.update_host)) {
    std::fprintf(stderr, "hesto-testhost: the update host must be this machine (127.0.0.1, localhost or [::1]), not %s\n",
                 options.update_host.c_str());
    std::exit(2);
  }
  return options;
}

class TestHost {
 public:
  TestHost(AppState& state, const Options& options)
      : state_(state), commands_(state, dialogs_, office_today), updates_(options.updates()) {
    if (options.updates()) {
      // The program folder stands for the one this host runs: as it is now,
      // at the host's start.
      const std::filesystem::path program = std::filesystem::absolute(options.update_program);
      const InstallLayout layout{program, program / "hesto"};
      std::optional<StartedProgram> started;
      if (UpdateResult<StartedProgram> now = program_as_it_is(layout, real_file_system()); now.ok()) started = now.value();
      commands_.set_update_environment([options, layout, started](const std::filesystem::path& data_folder) {
        UpdateEnvironment env = default_update_environment(data_folder);
        env.feed_url = update_feed_url(options.update_host);
        env.settings.pubkey = options.update_pubkey;
        env.transport.ca_file = options.update_test_ca;
        env.layout = layout;
        env.started = started;
        env.restart = [](const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs) -> UpdateStatus {
          (void)settle_new_program_start(NewProgramStart::CameUp, layout, kept.scratch, fs);
          write_log_line(LogLevel::INFO, fmt::format("update: {} holds the new version; the test host restarts nothing",
                                                     layout.program_folder.string()));
          return {};
        };
        return env;
      });
    }
    commands_.set_event_sink([this](std::string_view name, const nlohmann::json& payload) { events_.emit(name, payload); });
    // Links are recorded instead of opened, so that tests see the exact address.
    commands_.set_link_opener([this](const std::string& url) {
      std::lock_guard lock(links_mutex_);
      if (!links_open_) return false;
      opened_links_.push_back(url);
      return true;
    });
  }

  void route(httplib::Server& server) {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return refuse_foreign(req, res) ? httplib::Server::HandlerResponse::Handled
                                      : httplib::Server::HandlerResponse::Unhandled;
    });

    // The library reads the Range header before any handler runs and answers
    // a value it cannot parse with 416 at once ("items=0-10", "Bytes=0-10",
    // "bytes=", "bytes=abc-5", a number past 63 bits...). The media entry
    // reads that header itself, as the window does: it ignores a value that
    // is not "bytes=" and reads the rest leniently (byte_range.h). Such a
    // refusal reaches only this handler, with no route run (no matches); a
    // media request is then answered here exactly as its route answers it.
    server.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                         httplib::Response& res) {
      if (!is_refused_media_range(req, res)) return httplib::Server::HandlerResponse::Unhandled;
      if (!refuse_foreign(req, res)) serve_media(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }));

    server.Post(R"(/ipc/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res,
                                                  const httplib::ContentReader& reader) {
      std::string body;
      if (!read_bounded_body(req, res, reader, body)) return;
      AppCommandAnswer answer = commands_.invoke(req.matches[1].str(), body);
      res.status = answer.status;
      res.set_header("Cache-Control", "no-store");
      if (answer.failed) res.set_header(std::string(kFailedHeader).c_str(), "1");
      if (!answer.exit_requested) {
        const char* content_type = answer.content_type();
        const bool ascii = req.get_header_value(std::string(kAsciiHeader).c_str()) == kAsciiHeaderValue;
        set_plain_content(req, res, answer.take_body(ascii), content_type);
        return;
      }
      // hesto_exit: end the process once the answer has been written.
      res.set_header("Connection", "close");
      set_plain_content(req, res, answer.body(), "application/json", [](bool) {
        std::fflush(nullptr);
        _exit(0);
      });
    });

    server.Post("/test/dialog", [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
      std::string text;
      if (!read_bounded_body(req, res, reader, text)) return;
      const nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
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

    server.Get("/test/opened-links", [this](const httplib::Request&, httplib::Response& res) {
      nlohmann::json links = nlohmann::json::array();
      {
        std::lock_guard lock(links_mutex_);
        for (const std::string& link : opened_links_) links.push_back(link);
      }
      res.set_header("Cache-Control", "no-store");
      res.set_content(links.dump(), "application/json");
    });

    server.Post("/test/link-opener", [this](const httplib::Request& req, httplib::Response& res) {
      const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("opens") || !body["opens"].is_boolean()) {
        res.status = 400;
        res.set_content(R"(expected {"opens": true} or {"opens": false})", "text/plain; charset=utf-8");
        return;
      }
      std::lock_guard lock(links_mutex_);
      links_open_ = body["opens"].get<bool>();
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

    server.Get(R"(/media/(.*))",
               [this](const httplib::Request& req, httplib::Response& res) { serve_media(req, res); });

    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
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
      if (updates_ && asset->content_type.starts_with("text/html")) {
        const std::size_t head = asset->body.find("<head>");
        if (head != std::string::npos) asset->body.insert(head + 6, R"(<meta name="hesto-updates" content="on">)");
      }
      set_plain_content(req, res, std::move(asset->body), asset->content_type.c_str());
    });
  }

  void set_port(int port) { port_ = port; }

 private:
  // Refuses (403) a request whose Host header names another server, or a
  // POST from another origin; true when it did.
  bool refuse_foreign(const httplib::Request& req, httplib::Response& res) const {
    if (host_allowed(req.get_header_value("Host")) &&
        !(req.method == "POST" && req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin"))))
      return false;
    res.status = 403;
    res.set_content("forbidden", "text/plain; charset=utf-8");
    return true;
  }

  // The media entry: "/media/<id>?size=...", answered by the window's own code.
  void serve_media(const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> headers;
    for (const auto& [key, value] : req.headers) headers.emplace(key, value);
    const std::string query = req.target.find('?') == std::string::npos
                                  ? std::string()
                                  : req.target.substr(req.target.find('?') + 1);
    std::shared_ptr<CommandPort> service = state_.service();
    send_media_answer(req, res, answer_media_request(service.get(), req.method, req.path, query, headers));
  }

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
  std::mutex links_mutex_;
  std::vector<std::string> opened_links_;  // guarded by links_mutex_
  bool links_open_ = true;                 // guarded by links_mutex_
  const bool updates_;                     // an update host was given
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

  TestHostUi ui(options.startup_answers);
  const StartupSteps steps = office_startup_steps(options.auto_backups ? AutoBackups::Run : AutoBackups::Off);
  std::error_code ec;
  const std::filesystem::path data = std::filesystem::absolute(options.data_dir, ec);
  const std::filesystem::path folder = settle_data_folder(ui, DataFolders{data, data}, steps);
  auto* state = new AppState();  // lives until the process ends
  state->manage(open_office_data_with_retries(ui, folder, steps));

  auto* host = new TestHost(*state, options);
  auto* server = new httplib::Server();
  // One thread serves one connection at a time, and an open event stream
  // keeps its thread. So that idle or slow clients cannot hold every thread,
  // the pool is large (a waiting thread costs little) and a connection that
  // sends nothing for a few seconds is closed.
  server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server->set_payload_max_length(64u << 20);  // past it the routes refuse a body themselves
  server->set_read_timeout(kReadTimeoutSeconds, 0);
  server->set_keep_alive_timeout(kKeepAliveSeconds);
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
