/*
 * Answers the commands the page sends to the host, each a name with a JSON body.
 * AppCommands::invoke refuses an unknown name, an oversized body and arguments that are not an
 * object, in that order, before it branches on the name. The branches that take arguments check
 * them first and give back an AppCommandAnswer, which holds either a value or a refusal text and
 * turns itself into a body and content type. hesto_call goes on to the command service, which
 * AppState shares under a mutex and which is absent until manage() has been given one.
 */
#include "app_commands.h"

#include <cctype>

#include <fmt/format.h>

#include "logging/log.h"
#include "lossy_utf8.h"
#include "startup.h"
#include "updater/updater.h"
#include "service/compact_json.h"


namespace fs = std::filesystem;

namespace hesto {

namespace {

AppCommandAnswer invalid_argument(std::string_view argument, std::string_view command) {
  return AppCommandAnswer::refused(400, fmt::format("invalid argument `{}` of app command `{}`", argument, command));
}

// `text` with the value of every "key=" in it hidden: a player's message may
// quote the address it played, whose key never goes to the log.
std::string without_keys(std::string_view text) {
  // The scan resumes after the hex digits it drops, so a second key in the same text is handled
  // too: "a?key=1f&b" becomes "a?key=[hidden]&b".
  std::string kept;
  while (true) {
    const std::size_t at = text.find("key=");
    kept += text.substr(0, at == std::string_view::npos ? text.size() : at);
    if (at == std::string_view::npos) return kept;
    kept += "key=[hidden]";
    text.remove_prefix(at + 4);
    while (!text.empty() && std::isxdigit(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  }
}

// The media error of a page's video element by its name.
std::string media_error_name(std::int64_t code) {
  // Codes 1 to 4 are the MediaError constants of HTML. The default is needed because the caller
  // logs whatever integer the page sent.
  switch (code) {
    case 0: return "no media error (no address to play)";
    case 1: return "MEDIA_ERR_ABORTED";
    case 2: return "MEDIA_ERR_NETWORK";
    case 3: return "MEDIA_ERR_DECODE";
    case 4: return "MEDIA_ERR_SRC_NOT_SUPPORTED";
    default: return fmt::format("media error {}", code);
  }
}

}  // namespace

// True only for an https address with a host, no user part, and printable ASCII throughout.
// Nothing is decoded or normalised, so a link with other characters must arrive already encoded.
bool is_openable_link(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  // Also keeps url[i] in range in the loop below.
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast matters: where char is signed, bytes from 0x80 up would be negative. Browsers read
    // a backslash as a slash, which would end the host at another place than the one found below.
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') return false;
  }
  const std::string_view rest = url.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // An IPv6 host has colons of its own, so it is cut at its bracket: "[::1]:8080" gives "[::1]".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return !host.empty();
}

std::string AppCommandAnswer::body() const {
  if (!ok()) return refusal;
  return write_reply_text(value);
}

// Moves the text or value out, so take the body once and last; body() leaves the answer whole.
// `ascii` affects values only, a refusal goes out as it is.
std::string AppCommandAnswer::take_body(bool ascii) {
  if (!ok()) return std::move(refusal);
  std::string text = take_reply_text(std::move(value));
  if (ascii) return ascii_json(std::move(text));
  return text;
}

const char* AppCommandAnswer::content_type() const {
  return ok() || json_refusal ? "application/json" : "text/plain; charset=utf-8";
}

std::string data_opening_body() {
  ReplyValue body = ReplyValue::object();
  body["code"] = std::string(kDataOpeningCode);
  body["message"] = std::string(kDataOpeningMessage);
  // The key is left out rather than sent as false, so a reader must take its absence as no.
  if (startup_box_waiting()) body["boxWaiting"] = true;
  return write_reply_text(body);
}

void AppState::manage(std::shared_ptr<CommandPort> service) {
  std::lock_guard lock(mutex_);
  // The first service stays; a later call changes nothing.
  if (!service_) service_ = std::move(service);
}

std::shared_ptr<CommandPort> AppState::service() const {
  std::lock_guard lock(mutex_);
  // The caller gets its own share, so the service outlives the lock for as long as the caller uses
  // it. Null before manage().
  return service_;
}

AppCommands::AppCommands(AppState& state, NativeDialogs& dialogs, std::function<std::string()> today)
    : state_(state), hesto_call_(dialogs, std::move(today)) {}

bool AppCommands::is_app_command(std::string_view name) {
  // Every name here except hesto_update_install needs its own branch in invoke: whatever reaches
  // the end of invoke runs the install.
  return name == "hesto_call" || name == "hesto_exit" || name == "hesto_update_check" ||
         name == "hesto_update_install" || name == "hesto_selftest_report" || name == "hesto_open_link" ||
         name == "hesto_media_address" || name == "hesto_media_failure" ||
         name == "hesto_update_waiting";
}

AppCommandAnswer AppCommands::invoke(std::string_view name, std::string_view body) {
  if (!is_app_command(name)) {
    return AppCommandAnswer::refused(404, fmt::format("unknown app command `{}`", log_value(name)));
  }
  // Checked before parsing, so an oversized body costs no parse.
  if (body.size() > kMaxAppCommandBody) return AppCommandAnswer::body_too_large();

  JsonValue arguments = JsonValue::object();
  // A blank body counts as an empty object, so commands without arguments need not send one.
  if (body.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    // One level above the payload, which the command service bounds itself.
    ParseOptions options;
    options.max_depth = static_cast<int>(kMaxPayloadDepth) + 2;
    JsonResult<JsonValue> parsed = parse_json(body, options);
    if (parsed.ok()) arguments = std::move(parsed).value();
    if (!parsed.ok() || !arguments.is_object()) {
      return AppCommandAnswer::refused(
          400, fmt::format("the arguments of app command `{}` are not a JSON object", name));
    }
  }

  if (name == "hesto_call") {
    auto command = arguments.find("command");
    if (command == arguments.end() || !command->is_string()) return invalid_argument("command", name);
    auto payload = arguments.find("payload");
    // Only presence is checked here; a payload of any JSON type, null included, goes on.
    if (payload == arguments.end()) return invalid_argument("payload", name);
    std::shared_ptr<CommandPort> service = state_.service();
    // Comes after the argument checks, so a malformed call gets its 400 even while the data are
    // still opening.
    if (!service) return AppCommandAnswer::data_opening();
    HestoCall::Answer answer =
        hesto_call_.call(*service, command->get_ref<const std::string&>(), std::move(*payload));
    return AppCommandAnswer::answer(std::move(answer.value), answer.failed);
  }
  if (name == "hesto_exit") {
    AppCommandAnswer exit = AppCommandAnswer::answer(nullptr);
    // Only marks the answer; nothing here ends the process.
    exit.exit_requested = true;
    return exit;
  }
  if (name == "hesto_selftest_report") {
    auto steps = arguments.find("steps");
    if (steps == arguments.end() || !steps->is_array()) return invalid_argument("steps", name);
    return AppCommandAnswer::answer(nullptr);
  }
  if (name == "hesto_open_link") {
    auto url = arguments.find("url");
    if (url == arguments.end() || !url->is_string()) return invalid_argument("url", name);
    const std::string& text = url->get_ref<const std::string&>();
    // A link that fails the check and a host without an opener both answer false, not a refusal.
    if (!is_openable_link(text) || !link_opener_) return AppCommandAnswer::answer(false);
    return AppCommandAnswer::answer(link_opener_(text));
  }
  if (name == "hesto_media_address") {
    auto id = arguments.find("id");
    if (id == arguments.end() || !id->is_string()) return invalid_argument("id", name);
    std::optional<std::string> address;
    if (media_addresser_) address = media_addresser_(id->get_ref<const std::string&>());
    // Null covers both a host without an addresser and an id it gives no address for.
    if (!address) return AppCommandAnswer::answer(nullptr);
    return AppCommandAnswer::answer(std::move(*address));
  }
  if (name == "hesto_media_failure") {
    // The page's report of a stored video that did not play: logged with what
    // the host saw of its address, and answered with the host's cause.
    auto text_argument = [&](const char* key) -> const std::string* {
      // The pointer leads into `arguments`, which must stay unchanged while it is used. Null means
      // missing or not a string; an empty string passes.
      auto found = arguments.find(key);
      return found == arguments.end() || !found->is_string() ? nullptr : &found->get_ref<const std::string&>();
    };
    const std::string* id = text_argument("id");
    if (id == nullptr) return invalid_argument("id", name);
    const std::string* address = text_argument("address");
    if (address == nullptr) return invalid_argument("address", name);
    auto code = arguments.find("code");
    if (code == arguments.end() || !code->is_number_integer()) return invalid_argument("code", name);
    const std::string* message = text_argument("message");
    if (message == nullptr) return invalid_argument("message", name);
    const std::int64_t media_error = code->get<std::int64_t>();
    std::optional<VideoFailureAccount> account;
    // The range test makes the cast to int lossless. A code of 7 is still logged, as "media error
    // 7", but its cause is null.
    if (media_failure_explainer_ && media_error >= 0 && media_error <= 4) {
      account = media_failure_explainer_(*address, static_cast<int>(media_error));
    }
    std::string seen = account ? account->account
                               : (address->empty() ? "the page had no address to play it from"
                                                   : "the host has no account of the address it was played from");
    write_log_line(LogLevel::WARN, fmt::format("video {} did not play in the page: {}{}; {}", log_value(*id),
                                               media_error_name(media_error),
                                               message->empty() ? "" : fmt::format(" \"{}\"", log_value(without_keys(*message))),
                                               seen));
    JsonValue answer = JsonValue::object();
    answer["cause"] = account ? JsonValue(account->cause) : JsonValue(nullptr);
    return AppCommandAnswer::answer(std::move(answer));
  }
  if (name == "hesto_update_waiting") return AppCommandAnswer::answer(close_puts_previous_release_back());
  if (name == "hesto_update_check") {
    // The check passes no data folder, so it works before the office data are open.
    const UpdateEnvironment update = update_environment_(fs::path());
    Result<std::optional<UpdateInfo>> checked = update_check(update);
    if (!checked.ok()) return AppCommandAnswer::refused(500, std::move(checked.error().message));
    return AppCommandAnswer::answer(update_info_json(checked.value()));
  }
  // hesto_update_install: answers only when it fails; on success the
  // process has been replaced by the new program. The install must know the
  // data folder, which it never replaces: known once the office data are
  // open, and until then the install is refused.
  std::shared_ptr<CommandPort> service = state_.service();
  const UpdateEnvironment update = update_environment_(service ? service->data_folder() : fs::path());
  Status installed = update_install(update, [this](std::uint64_t done, std::optional<std::uint64_t> total) {
    // Without a sink the progress is dropped and the install goes on.
    if (event_sink_) event_sink_("hesto-update-progress", update_progress_json(done, total));
  });
  if (installed.ok()) return AppCommandAnswer::answer(nullptr);
  return AppCommandAnswer::refused(500, std::move(installed.error().message));
}

}  // namespace hesto
