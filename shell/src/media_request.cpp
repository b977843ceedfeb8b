/*
 * Finds the Range header and passes the request on to the command port, or builds the 503 answer
 * itself when there is no port.
 */
#include "media_request.h"

#include <strings.h>

#include <optional>

#include "app_commands.h"

namespace hesto {

MediaResponse answer_media_request(CommandPort* service, std::string_view, std::string_view path,
                                   std::string_view query, const std::map<std::string, std::string>& headers,
                                   std::uint64_t most_range_bytes) {
  if (service == nullptr) {
    MediaResponse answer;
    answer.status = 503;
    answer.headers = {{"Content-Type", "application/json"}, {"Retry-After", "1"}};
    answer.hold_bytes(data_opening_body());
    return answer;
  }
  // Stays unset without a Range header, which keeps that case apart from an empty value; the view
  // borrows from `headers`.
  std::optional<std::string_view> range;
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), "Range") == 0) range = value;
  }
  return service->serve_media(path, query, range, most_range_bytes);
}

}  // namespace hesto
