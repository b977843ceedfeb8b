// The media entry ("/media/<id>?size=...") of both hosts.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "command_port.h"
#include "media/media_view.h"

namespace hesto {

// The answer for one media request; its body is read with
// MediaResponse::read afterwards. `service` is null while start-up is still
// opening the office data: the request then gets 503 with "Retry-After: 1"
// and the body of the app commands' refusal then (data_opening_body).
// The method is not looked at. `headers` are the request's (the Range header
// is found whatever the case of its name).
// A range is answered with at most `most_range_bytes` (byte_range.h).
MediaResponse answer_media_request(CommandPort* service, std::string_view method, std::string_view path,
                                   std::string_view query, const std::map<std::string, std::string>& headers,
                                   std::uint64_t most_range_bytes = kMaxRangeBytes);

}  // namespace hesto
