// HTTPS requests of the updater, through libcurl.
//
// Every request: https only (redirects too, at most 5), the peer's
// certificate and host name verified against the system's trust store (or
// against `ca_file` alone when set), a connect time limit, and a low-speed
// limit: a transfer that moves fewer than `low_speed_limit` bytes per second
// for `low_speed_time` seconds ends with a failure, so a stalled server never
// holds a check or an install forever. Nothing is kept between requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/update_error.h"

namespace hesto {

struct UpdateTransportSettings {
  // A PEM file of the only certificates trusted; empty for the system's store.
  std::filesystem::path ca_file;
  std::chrono::milliseconds connect_timeout{30000};
  // Bytes per second below which the transfer counts as stalled, and for
  // how long (whole seconds, at least 1) it may stay stalled.
  long low_speed_limit = 1;
  std::chrono::seconds low_speed_time{30};
};

// Receives each piece of a 2xx answer's body with the size the
// Content-Length header announced (nullopt without one). A failure returned
// here ends the transfer with that failure.
using BodySink = std::function<UpdateStatus(std::string_view piece, std::optional<std::uint64_t> total)>;

// Sends a GET with the header Accept `accept` and feeds a 2xx answer's body
// to `sink` (the body of any other answer is dropped). Answers the final
// status. Fails with an English text on a network, TLS or time-limit failure.
// Thread-safe; blocks until the transfer ends.
UpdateResult<long> https_get(const std::string& url, std::string_view accept, const UpdateTransportSettings& settings,
                             const BodySink& sink);

}  // namespace hesto
