#include "test_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "logging/log.h"

namespace hesto {

namespace {

struct TestControl {
  WebKitWebView* view;
  std::string out_path;
};

void append_line(const TestControl& control, const std::string& line) {
  const int fd = ::open(control.out_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  // One write per line, so that a reader never sees half a line.
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  const auto* control = static_cast<const TestControl*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  nlohmann::json answer;
  if (value == nullptr) {
    answer["error"] = error != nullptr ? error->message : "no value";
  } else if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
    answer["value"] = nullptr;
  } else {
    char* json = jsc_value_to_json(value, 0);
    answer["value"] = json != nullptr ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
    g_free(json);
  }
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  append_line(*control, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

gboolean on_pipe_readable(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* control = static_cast<TestControl*>(data);
  for (;;) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status != G_IO_STATUS_NORMAL || line == nullptr) {
      g_free(line);
      break;
    }
    std::string script(line, length);
    g_free(line);
    while (!script.empty() && (script.back() == '\n' || script.back() == '\r')) script.pop_back();
    if (script.empty()) continue;
    webkit_web_view_call_async_javascript_function(control->view, script.c_str(), static_cast<gssize>(script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_script_done, control);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_test_control(WebKitWebView* view) {
  const char* folder = std::getenv("HESTO_TEST_CONTROL");
  if (folder == nullptr || folder[0] != '/') return;
  const std::string in_path = std::string(folder) + "/in";
  // Opened for reading and writing so that the pipe never reads as ended
  // between one writer and the next.
  const int fd = ::open(in_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    write_log_line(LogLevel::ERROR, "the test control pipe could not be opened");
    return;
  }
  auto* control = new TestControl{view, std::string(folder) + "/out"};  // lives as long as the program
  GIOChannel* channel = g_io_channel_unix_new(fd);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN), on_pipe_readable, control);
}

}  // namespace hesto
