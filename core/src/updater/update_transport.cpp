/*
 * Runs one blocking GET per call on a fresh libcurl handle. https_get sets the handle up and
 * performs it; libcurl then calls on_body on the same thread for each piece of body, and on_body
 * hands the pieces of a 2xx answer to the caller's sink. A Transfer on https_get's stack links the
 * two and carries a sink's failure back past libcurl's C interface.
 */
#include "updater/update_transport.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/app_version.h"

namespace hesto {

namespace {

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  std::optional<UpdateError> sink_error;
};

bool is_success(long status) { return status >= 200 && status < 300; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  // Claiming the whole length keeps libcurl going, so a 404 page is read to its end and https_get
  // answers 404 rather than a write error.
  if (!is_success(status)) return length;  // an error page: not the payload
  // libcurl reports -1 when the length is unknown, which reaches the sink as nullopt; an announced
  // 0 stays 0.
  curl_off_t announced = -1;
  curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<std::uint64_t> total;
  if (announced >= 0) total = static_cast<std::uint64_t>(announced);
  UpdateStatus accepted = (*transfer->sink)(std::string_view(data, length), total);
  if (!accepted.ok()) {
    transfer->sink_error = std::move(accepted).error();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Concurrent first requests wait here until libcurl's global set-up is done.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

UpdateResult<long> https_get(const std::string& url, std::string_view accept, const UpdateTransportSettings& settings,
                             const BodySink& sink) {
  global_init_once();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return update_error("the HTTP client could not be started");
  CURL* c = curl.get();

  // libcurl keeps pointers to the header list, `transfer` and `message`, so they must outlive
  // curl_easy_perform.
  std::string accept_header = fmt::format("Accept: {}", accept);
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, accept_header.c_str()));
  char message[CURL_ERROR_SIZE] = {};
  Transfer transfer{c, &sink, std::nullopt};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    // Without this, a certificate folder built into libcurl would still be consulted beside
    // ca_file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // Keeps libcurl from using signals for time limits, which is unsuitable with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_limit);
  // A time of 0 would switch the stall limit off in libcurl, so 0 becomes 1 second.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(settings.low_speed_time.count())));
  const std::string user_agent = fmt::format("HESTO/{}", app_version());
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);

  CURLcode code = curl_easy_perform(c);
  // Comes before the check of `code`: a refusing sink also makes libcurl report a write error, and
  // the sink's own text says more.
  if (transfer.sink_error) return std::move(*transfer.sink_error);
  if (code != CURLE_OK) {
    return update_error(fmt::format("request to {} failed: {}", url, message[0] != '\0' ? message
                                                                                         : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace hesto
