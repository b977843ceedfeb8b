// A media answer (media_request.h) sent over cpp-httplib: the test host's
// "/media/<id>" answers through this one function, so it gives the window
// scheme's status, headers and body.
#pragma once

#include <httplib.h>

#include "media/media_view.h"

namespace hesto {

// Sends `answer` as the response to `req`: its status and headers, and its
// body streamed from the file in pieces with its Content-Length (the whole
// file without a Range header, however long). The media answer has applied
// any range itself (206, 416, at most 8 MiB): the library's own ranges of
// the request are dropped so that it does not cut the body again.
void send_media_answer(const httplib::Request& req, httplib::Response& res, MediaResponse answer);

// True for a request the library refused with 416 before any route ran
// because it could not read its Range header ("items=0-10", "bytes=",
// "bytes=abc-5"...): a GET or HEAD of "/media/..." that the media entry
// answers itself, since it ignores such a value or reads it leniently
// (byte_range.h). Called from the server's error handler.
bool is_refused_media_range(const httplib::Request& req, const httplib::Response& res);

}  // namespace hesto
