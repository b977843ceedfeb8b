#include "app_scheme.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app_config.h"
#include "app_commands.h"
#include "embedded_assets.h"
#include "main_thread.h"
#include "logging/log.h"
#include "media_request.h"

namespace hesto {

namespace {

struct SchemeAnswer {
  int status = 200;
  std::string content_type;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Requires: the main thread. Finishes the request and drops the caller's
// reference to it.
void finish(WebKitURISchemeRequest* request, SchemeAnswer answer) {
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [key, value] : answer.headers) soup_message_headers_append(headers, key.c_str(), value.c_str());
  if (!answer.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

// The request's body, or none when it is longer than kMaxAppCommandBody
// (reading stops there: the rest is never held).
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  char buffer[65536];
  bool too_long = false;
  for (;;) {
    const gssize read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (read <= 0) break;
    if (body.size() + static_cast<size_t>(read) > kMaxAppCommandBody) {
      too_long = true;
      break;
    }
    body.append(buffer, static_cast<size_t>(read));
  }
  g_object_unref(stream);
  if (too_long) return std::nullopt;
  return body;
}

// True when the request comes from the program's own page: its Origin
// header names kAppOrigin, or, without that header, the web view that sent
// it shows a page of kAppOrigin. A page of any other origin (a link the view
// followed, a frame) may not run app commands.
bool from_own_page(WebKitURISchemeRequest* request) {
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) return origin == kAppOrigin;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (page == nullptr) return false;
  const std::string_view uri(page);
  return uri.rfind(kAppOrigin, 0) == 0 && (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

// The reply to an app command; with `ascii`, a 200 answer's text in ASCII
// bytes. Runs on any thread (the worker that ran the command writes it).
SchemeAnswer app_reply(AppCommandAnswer& answer, bool ascii) {
  SchemeAnswer reply;
  reply.status = answer.status;
  reply.content_type = answer.content_type();
  reply.headers.emplace("Cache-Control", "no-store");
  if (answer.failed) reply.headers.emplace(std::string(kFailedHeader), "1");
  reply.body = answer.take_body(ascii);
  return reply;
}

// Requires: the main thread. Sends one app command's reply; after hesto_exit
// the process ends at once with code 0 and nothing of the program's own runs
// at exit (every file is written to survive a sudden stop).
void deliver_app_reply(WebKitURISchemeRequest* request, SchemeAnswer&& reply, bool exit_requested) {
  finish(request, std::move(reply));
  if (exit_requested) {
    std::fflush(nullptr);
    _exit(0);
  }
}

// Whether the page asked for the answer in ASCII bytes.
bool wants_ascii(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, std::string(kAsciiHeader).c_str()) : nullptr;
  return value != nullptr && std::string_view(value) == kAsciiHeaderValue;
}

void answer_app_command(AppSchemeContext* scheme, WebKitURISchemeRequest* request, std::string name) {
  std::optional<std::string> read = read_body(request);
  if (!read) {
    finish(request, SchemeAnswer{413, "text/plain; charset=utf-8",
                                 {{"Cache-Control", "no-store"}, {std::string(kFailedHeader), "1"}},
                                 std::string(kBodyTooLargeText)});
    return;
  }
  std::string body = std::move(*read);
  const bool ascii = wants_ascii(request);
  if (name == "hesto_exit") {
    // Ends the program at once, on the delivering thread: it must not wait
    // behind operations that keep every worker busy.
    AppCommandAnswer answer = scheme->commands->invoke(name, body);
    deliver_app_reply(request, app_reply(answer, ascii), answer.exit_requested);
    return;
  }
  scheme->workers->submit([scheme, request, ascii, name = std::move(name), body = std::move(body)] {
    AppCommandAnswer answer = scheme->commands->invoke(name, body);
    auto reply = std::make_shared<SchemeAnswer>(app_reply(answer, ascii));
    const bool exit_requested = answer.exit_requested;
    post_to_main_thread([request, reply, exit_requested] { deliver_app_reply(request, std::move(*reply), exit_requested); });
  });
}

// A GInputStream over a media answer's body. WebKit reads it through the
// default asynchronous read, which runs read_fn on GLib's worker threads, so
// the file is never read on the main thread and never held whole.
struct MediaBodyStream {
  GInputStream parent;
  std::shared_ptr<MediaResponse>* response;
};
struct MediaBodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(MediaBodyStream, media_body_stream, G_TYPE_INPUT_STREAM)

gssize media_body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<MediaBodyStream*>(stream);
  auto got = (*self->response)->read(static_cast<char*>(buffer), count);
  if (!got.ok()) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the media file could not be read");
    return -1;
  }
  return static_cast<gssize>(*got);
}

void media_body_stream_finalize(GObject* object) {
  delete reinterpret_cast<MediaBodyStream*>(object)->response;
  G_OBJECT_CLASS(media_body_stream_parent_class)->finalize(object);
}

void media_body_stream_class_init(MediaBodyStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = media_body_stream_read;
  G_OBJECT_CLASS(klass)->finalize = media_body_stream_finalize;
}

void media_body_stream_init(MediaBodyStream* self) { self->response = nullptr; }

// Requires: the main thread. Answers with the status, the headers and the
// body streamed from the response.
void finish_media(WebKitURISchemeRequest* request, std::shared_ptr<MediaResponse> answer) {
  auto* stream = static_cast<MediaBodyStream*>(g_object_new(media_body_stream_get_type(), nullptr));
  stream->response = new std::shared_ptr<MediaResponse>(answer);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), static_cast<gint64>(answer->length));
  webkit_uri_scheme_response_set_status(response, answer->status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [key, value] : answer->headers) {
    if (key == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, key.c_str(), value.c_str());
  }
  soup_message_headers_replace(headers, "Content-Length", std::to_string(answer->length).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_object_unref(request);
}

void answer_media(AppSchemeContext* scheme, WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string query;
  if (auto mark = uri.find('?'); mark != std::string::npos) query = uri.substr(mark + 1);
  if (auto mark = query.find('#'); mark != std::string::npos) query.resize(mark);
  std::map<std::string, std::string> headers;
  if (SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, request_headers);
    const char* key;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &key, &value)) headers.emplace(key, value);
  }
  std::shared_ptr<CommandPort> service = scheme->state->service();
  scheme->media_workers->submit([request, service, method = std::string(method ? method : "GET"),
                                 path = std::move(path), query = std::move(query),
                                 headers = std::move(headers)] {
    auto answer = std::make_shared<MediaResponse>(answer_media_request(service.get(), method, path, query, headers));
    post_to_main_thread([request, answer] { finish_media(request, answer); });
  });
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<AppSchemeContext*>(data);
  g_object_ref(request);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  const std::string method = method_text ? method_text : "GET";

  if (path.rfind("/ipc/", 0) == 0) {
    if (method != "POST") {
      finish(request, SchemeAnswer{405, "text/plain; charset=utf-8", {}, "method not allowed"});
      return;
    }
    if (!from_own_page(request)) {
      write_log_line(LogLevel::WARN, "app command refused: not sent by the program's own page");
      finish(request, SchemeAnswer{403, "text/plain; charset=utf-8", {}, "forbidden"});
      return;
    }
    answer_app_command(scheme, request, path.substr(5));
    return;
  }
  if (path.rfind("/media/", 0) == 0) {
    answer_media(scheme, request);
    return;
  }
  std::optional<AssetAnswer> asset = answer_asset_request(path);
  if (!asset) {
    finish(request, SchemeAnswer{404, "text/plain; charset=utf-8", {}, "not found"});
    return;
  }
  finish(request, SchemeAnswer{200, asset->content_type, asset->headers, std::move(asset->body)});
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, AppSchemeContext* scheme) {
  const std::string name(kAppScheme);
  webkit_web_context_register_uri_scheme(context, name.c_str(), on_scheme_request, scheme, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

}  // namespace hesto
