/*
 * Copies a media answer's status and headers into the library's response and streams its body in
 * pieces of up to 64 KiB. The provider reads in sequence and ignores the offset it is given.
 */
#include "http_media_answer.h"

#include <memory>
#include <string>

namespace hesto {

void send_media_answer(const httplib::Request& req, httplib::Response& res, MediaResponse media) {
  // Shared with the provider, which the library calls after this function has returned.
  auto answer = std::make_shared<MediaResponse>(std::move(media));
  const_cast<httplib::Request&>(req).ranges.clear();
  res.status = answer->status;
  std::string content_type = "application/octet-stream";
  for (const auto& [key, value] : answer->headers) {
    // Kept apart because the library sets this header from the content type passed with the body.
    if (key == "Content-Type")
      content_type = value;
    else
      res.set_header(key.c_str(), value);
  }
  if (answer->length == 0) {
    if (answer->status == 200 || answer->status == 206) res.set_content("", content_type.c_str());
    return;
  }
  res.set_content_provider(static_cast<size_t>(answer->length), content_type.c_str(),
                           [answer](size_t, size_t, httplib::DataSink& sink) {
                             char buffer[65536];
                             auto got = answer->read(buffer, sizeof buffer);
                             // Returning false stops the transfer when reading fails or ends
                             // early.
                             if (!got.ok() || *got == 0) return false;
                             return sink.write(buffer, *got);
                           });
}

bool is_refused_media_range(const httplib::Request& req, const httplib::Response& res) {
  return res.status == 416 && req.matches.empty() && req.has_header("Range") && req.path.starts_with("/media/") &&
         (req.method == "GET" || req.method == "HEAD");
}

}  // namespace hesto
