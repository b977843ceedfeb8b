// Answers of the media entry ("/media/<id>?size=...") in both hosts.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "command_port.h"

namespace hesto {

struct MediaAnswer {
  int status = 404;
  std::string content_type = "text/plain; charset=utf-8";
  std::map<std::string, std::string> headers;
  std::string body;
};

// The answer for one media request. `service` is null while start-up is still
// opening the office data; the request then gets 503 and the page may retry.
MediaAnswer answer_media_request(CommandPort* service, std::string_view method, std::string_view path,
                                 std::string_view query, const std::map<std::string, std::string>& headers);

}  // namespace hesto
