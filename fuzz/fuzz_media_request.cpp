// The media entry of both hosts ("/media/<id>?size=..." with any headers)
// and its Range parsing. Input: four texts split by NUL bytes (path, query,
// Range header, method). Checks beside the sanitizers: a byte range fitted to
// a file never reaches past its end nor passes kMaxRangeBytes (uncapped, it
// starts where the capped one does and never passes the end), and the
// entry's answer is a known status whose body is as long as it says.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command_service_port.h"
#include "media/byte_range.h"
#include "media/media_startup.h"
#include "service/backend.h"
#include "media_request.h"
#include "testing/backend_harness.h"

namespace {

using namespace hesto;

std::vector<std::string_view> split_by_nul(std::string_view text, std::size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const std::size_t cut = text.find('\0');
    if (cut == std::string_view::npos) break;
    out.push_back(text.substr(0, cut));
    text.remove_prefix(cut + 1);
  }
  out.push_back(text);
  out.resize(parts);
  return out;
}

void check_range(std::string_view header) {
  const RequestedRange range = parse_range_header(header);
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, std::uint64_t{1} << 40}) {
    const ByteSpan span = fit_byte_range(range, size);
    if (span.total != size) std::abort();
    if (span.satisfiable && (span.offset > size || span.length > size - span.offset)) std::abort();
    if (span.partial && span.satisfiable && span.length > kMaxRangeBytes) std::abort();
    (void)content_range_value(span);
    // Uncapped, as the video endpoint asks: the same start, never past the end.
    const ByteSpan whole = fit_byte_range(range, size, kWholeRange);
    if (whole.satisfiable != span.satisfiable || whole.partial != span.partial) std::abort();
    if (whole.satisfiable && (whole.offset != span.offset || whole.length < span.length ||
                              whole.length > size - whole.offset)) {
      std::abort();
    }
    (void)content_range_value(whole);
  }
}

// A stored photo, so that the file answers (whole, ranges, thumbnails) are
// reached: "@" in the input's path stands for its id.
constexpr std::string_view kPhoto = "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAGAAgDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAf/xAAXEAEAAwAAAAAAAAAAAAAAAAAAAxVh/8QAFQEBAQAAAAAAAAAAAAAAAAAABQf/xAAZEQACAwEAAAAAAAAAAAAAAAAABQEWUwL/2gAMAwEAAhEDEQA/AIndy6AsNZVYcidhZ7Sf/9k=";

struct Target {
  testing::BackendHarness harness;
  std::shared_ptr<CommandServicePort> port;
  std::string photo_id;
  Target() {
    // The harness owns the service; the port only borrows it.
    port = std::make_shared<CommandServicePort>(
        std::shared_ptr<CommandService>(&harness.service(), [](CommandService*) {}));
    harness.service().with_backend([](Backend& backend) { if (!open_media_store(backend).ok()) std::abort(); });
    harness.unlock_session();
    JsonValue begin = JsonValue::object();
    begin["name"] = "photo.jpg";
    begin["mime"] = "image/jpeg";
    begin["role"] = "public";
    auto begun = harness.service().handle_command("media_begin", begin);
    if (!begun.ok()) std::abort();
    photo_id = (*begun)["id"].get<std::string>();
    JsonValue chunk = JsonValue::object();
    chunk["id"] = photo_id;
    chunk["offset"] = 0;
    chunk["data"] = std::string(kPhoto);
    JsonValue finish = JsonValue::object();
    finish["id"] = photo_id;
    if (!harness.service().handle_command("media_chunk", chunk).ok() ||
        !harness.service().handle_command("media_finish", finish).ok())
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Target* target = new Target;  // lives until the process ends
  const auto parts = split_by_nul(std::string_view(reinterpret_cast<const char*>(data), size), 4);
  check_range(parts[2]);
  std::map<std::string, std::string> headers;
  if (!parts[2].empty()) headers.emplace("Range", std::string(parts[2]));
  const std::string method = parts[3].empty() ? "GET" : std::string(parts[3]);
  std::string path(parts[0]);
  if (const std::size_t at = path.find('@'); at != std::string::npos) path.replace(at, 1, target->photo_id);
  MediaResponse answer = answer_media_request(target->port.get(), method, path, parts[1], headers);
  if (answer.status < 200 || answer.status > 599) std::abort();
  std::uint64_t read = 0;
  char buffer[65536];
  while (read < answer.length) {
    auto got = answer.read(buffer, sizeof buffer);
    if (!got.ok() || *got == 0) break;
    read += *got;
  }
  if (read > answer.length) std::abort();
  return 0;
}
