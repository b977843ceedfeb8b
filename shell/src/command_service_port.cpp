/*
 * Connects the app commands to the command service by forwarding each call to it. Commands go
 * straight through, while the other calls read the Backend inside with_backend and hand back
 * values that are used after it returns.
 */
#include "command_service_port.h"

#include "media/media_copy.h"
#include "service/backend.h"

namespace hesto {

Result<ReplyValue> CommandServicePort::handle_command(std::string_view operation, const JsonValue& payload) {
  return service_->handle_command(operation, payload);
}

std::filesystem::path CommandServicePort::data_folder() {
  return service_->with_backend([](Backend& backend) { return backend.data_dir; });
}

Result<std::string> CommandServicePort::export_file_name(std::string_view media_id) {
  return service_->with_backend([&](Backend& backend) -> Result<std::string> {
    // A failed lookup leaves the lambda here with its error. The hesto:: prefix is needed because
    // the member of the same name hides the free function.
    HESTO_TRY_ASSIGN(auto found, hesto::export_file_name(backend, media_id));
    return std::move(found.second);
  });
}

MediaResponse CommandServicePort::serve_media(std::string_view path, std::string_view query,
                                              std::optional<std::string_view> range_header,
                                              std::uint64_t most_range_bytes) {
  // Holding a shared pointer keeps the file system alive after with_backend returns.
  std::shared_ptr<FileSystem> files = service_->with_backend([](Backend& backend) { return backend.file_system; });
  const MediaLookup lookup = [this](std::string_view id) {
    return service_->with_backend([&](Backend& backend) { return open_media_for_view(backend, id); });
  };
  return serve_media_request(lookup, *files, path, query, range_header, most_range_bytes);
}

std::optional<std::uint64_t> CommandServicePort::open_session_epoch() {
  return service_->with_backend([](Backend& backend) -> std::optional<std::uint64_t> {
    // A locked session still has an epoch number, but it must not be reported as open.
    if (!backend.session.unlocked) return std::nullopt;
    return backend.session.lock_epoch;
  });
}

}  // namespace hesto
