// The app commands: the names the page may invoke, each with a JSON object
// of named arguments, and their answers.
//
//   hesto_call            {command, payload}  the operation's value or {code, message}
//   hesto_exit            {}                  null; the host then ends with exit code 0
//   hesto_update_check    {}                  null, {version, notes}, {restartNeeded, message}, and
//                                             putBack {version, at} after a put-back; fails with the updater's text
//   hesto_update_install  {}                  no answer (the program restarts); fails with the updater's text
//   hesto_selftest_report {steps: [...]}      null
//   hesto_open_link       {url}               true when the system opened the link, else false
//   hesto_media_address   {id}                the address the window's media player plays the
//                                             stored video `id` from, or null (play its media address)
//   hesto_media_failure   {id, address, code, message}
//                                             {cause}: why the page's stored video `id` did not
//                                             play, as far as the host can tell, or cause null
//   hesto_update_waiting  {}                  true while an update waits for this program's data open
//                                             and closing it puts the previous release back
//                                             (close_puts_previous_release_back), else false
//
// hesto_open_link hands an https address with a host and without user name or
// password (`is_openable_link`) to the host's link opener; any other address,
// or a host without an opener, answers false without opening anything.
// hesto_media_address answers the host's media addresser's address for an id
// (the window's loopback endpoint, media_endpoint.h); a host without one, or
// an id the addresser refuses, answers null.
// hesto_media_failure is the page's report of a stored video that did not
// play: the address it played it from ("" when it had none), the media error
// of its video element (`code`, MEDIA_ERR_*: 1 aborted, 2 network, 3 decode,
// 4 source not supported; 0 when there was no address to play) and the
// player's `message`. The host asks its media failure explainer (the window's
// loopback endpoint, media_endpoint.h) what it saw of the address, logs one
// WARN line "video <id> did not play in the page: <MEDIA_ERR_...> "<message>";
// <what the host saw>" (never the address, whose key stays out of the log),
// and answers the explainer's cause, or null where it has none (the test host).
//
// Both hosts carry an invocation as POST /ipc/<name> with the arguments as the
// JSON body. An answer is 200 with its JSON text (for hesto_call also when the
// operation failed: the {code, message} object is the answer). The shell's own
// refusals, which the page's transport turns into a rejected call with their
// text, are a non-200 status with an English plain-text body: 404 for an
// unknown name, 400 for an invalid argument, 500 for the updater's refusal
// (an Arabic text the page shows). While the office data are not open yet the
// refusal is 503 with a JSON body the page reads by its code, the object
// {"code":"DATA_OPENING","message":kDataOpeningMessage} (data_opening()),
// with "boxWaiting":true while a start-up box waits for the user's answer.
// Every failed answer (a refusal, or hesto_call's error object) also carries
// the header "X-Hesto-Failed: 1", for clients that read answers without
// looking at their shape (the browser tests' helpers).
//
// A request with the header "X-Hesto-Ascii: 1" gets a 200 answer's JSON text
// in ASCII bytes (`ascii_json`): the same value, which the page decodes far
// faster than UTF-8 text with Arabic in it (the property listing is several
// megabytes). Without the header the text is UTF-8, as always.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "command_port.h"
#include "hesto_call.h"
#include "native_dialogs.h"
#include "updater/updater.h"

namespace hesto {

inline constexpr std::string_view kFailedHeader = "X-Hesto-Failed";
// The request header asking for an answer in ASCII bytes, with its value.
inline constexpr std::string_view kAsciiHeader = "X-Hesto-Ascii";
inline constexpr std::string_view kAsciiHeaderValue = "1";

// The most bytes of an app-command body either host reads. The largest the
// page sends is a media upload chunk: 1 MiB of file as Base64 inside JSON,
// about 1.4 MB; 8 MiB leaves room for any real request and none for a body
// meant to fill the memory.
inline constexpr std::size_t kMaxAppCommandBody = 8u << 20;
// The hosts' refusal of a longer body: status 413 with this text.
inline constexpr std::string_view kBodyTooLargeText = "request body too large (more than 8388608 bytes)";

// The code and message of the refusal while the office data are not open yet
// (a state the page waits out, saying that HESTO is opening them).
inline constexpr std::string_view kDataOpeningCode = "DATA_OPENING";
inline constexpr std::string_view kDataOpeningMessage = "يفتح HESTO بيانات المكتب.";
// Its body: {"code":"DATA_OPENING","message":"..."}.
std::string data_opening_body();

inline constexpr std::string_view kUpdateUnavailableMessage =
    "تعذر التحقق من وجود تحديث الآن. أعد المحاولة لاحقاً.";

struct AppCommandAnswer {
  int status = 200;              // 200, or the status of a shell refusal
  ReplyValue value;              // status 200: the answer
  std::string refusal;           // otherwise: the refusal's text
  bool exit_requested = false;   // hesto_exit: end the process once the answer is sent
  bool failed = false;           // a refusal, or hesto_call's error object
  bool json_refusal = false;     // the refusal's text is JSON (data_opening)

  static AppCommandAnswer answer(ReplyValue value, bool failed = false) {
    return {200, std::move(value), {}, false, failed};
  }
  static AppCommandAnswer refused(int status, std::string text) {
    return {status, nullptr, std::move(text), false, true, false};
  }
  // 503 with data_opening_body(), while the office data are not open yet.
  static AppCommandAnswer data_opening() { return {503, nullptr, data_opening_body(), false, true, true}; }
  // 413 kBodyTooLargeText.
  static AppCommandAnswer body_too_large() { return refused(413, std::string(kBodyTooLargeText)); }

  bool ok() const { return status == 200; }
  // The body to send: the value's JSON text (UTF-8, not escaped), or the
  // refusal's text.
  std::string body() const;
  // The same, moved out of the answer (a large listing is not copied); the
  // answer's value is left unspecified. With `ascii`, a 200 answer's text is
  // written in ASCII bytes (`ascii_json`).
  std::string take_body(bool ascii = false);
  // "application/json" (an answer, or the JSON refusal) or "text/plain; charset=utf-8".
  const char* content_type() const;
};

// The application state: one shared pointer to the command service, put in
// place once the office data are open. Readable from any thread.
class AppState {
 public:
  // Keeps the first service handed over; a later one is dropped.
  void manage(std::shared_ptr<CommandPort> service);
  // The service, or null while start-up is still opening the office data.
  std::shared_ptr<CommandPort> service() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CommandPort> service_;  // guarded by mutex_
};

// What a host saw of the address of a video that did not play in the page.
struct VideoFailureAccount {
  // Why, as far as the host can tell: "unreachable" (the player's requests
  // did not get through), "expired" (the address is no longer valid, or was
  // refused), "missing" (no such item or file), "broken" (a stream broke
  // off), "played" (answered as asked: the player could not show it).
  std::string cause;
  // What the host saw, in English, for the log; never the address itself.
  std::string account;
};

class AppCommands {
 public:
  AppCommands(AppState& state, NativeDialogs& dialogs, std::function<std::string()> today);

  // True for the app-command names (compared byte for byte).
  static bool is_app_command(std::string_view name);

  // Runs one invocation with its JSON body text (an empty body counts as {};
  // one longer than kMaxAppCommandBody is refused with body_too_large).
  // May block on a dialog or a long operation: call it on a worker thread,
  // never on the GTK main thread.
  AppCommandAnswer invoke(std::string_view name, std::string_view body);

  // Where events for the page go ("hesto-update-progress" while an update
  // downloads). Called on the worker thread running the command, so the
  // sink hands the event to its own thread. Set before the first invoke.
  using EventSink = std::function<void(std::string_view name, const nlohmann::json& payload)>;
  void set_event_sink(EventSink sink) { event_sink_ = std::move(sink); }

  // Opens an address with the system; answers whether it opened. Given only
  // addresses that passed `is_openable_link`. Called on the worker thread
  // running the command. Set before the first invoke.
  using LinkOpener = std::function<bool(const std::string& url)>;
  void set_link_opener(LinkOpener opener) { link_opener_ = std::move(opener); }

  // A fresh address of the stored video `id` for the page's media player,
  // or none. Called on the worker thread running the command. Set before the
  // first invoke.
  using MediaAddresser = std::function<std::optional<std::string>(std::string_view id)>;
  void set_media_addresser(MediaAddresser addresser) { media_addresser_ = std::move(addresser); }

  // What the host saw of `address` whose video failed in the page with the
  // media error `code`; none when the address is not one it made. Called on
  // the worker thread running the command. Set before the first invoke.
  using MediaFailureExplainer = std::function<std::optional<VideoFailureAccount>(std::string_view address, int code)>;
  void set_media_failure_explainer(MediaFailureExplainer explainer) { media_failure_explainer_ = std::move(explainer); }

  // The environment of one update command, given the open data folder
  // (empty while the office data are not open yet): the running program's,
  // default_update_environment, unless a host sets its own (the test host's
  // update host of this machine). Set before the first invoke.
  using UpdateEnvironmentMaker = std::function<UpdateEnvironment(const std::filesystem::path& data_folder)>;
  void set_update_environment(UpdateEnvironmentMaker make) { update_environment_ = std::move(make); }

 private:
  AppState& state_;
  HestoCall hesto_call_;
  EventSink event_sink_;
  LinkOpener link_opener_;
  MediaAddresser media_addresser_;
  MediaFailureExplainer media_failure_explainer_;
  UpdateEnvironmentMaker update_environment_ = default_update_environment;
};

// An https address ("https://", case-insensitive) with a host, without user
// name or password, made of printable ASCII only (a page encodes everything
// else), so that no opener reads it as another kind of address or option.
bool is_openable_link(std::string_view url);

}  // namespace hesto
