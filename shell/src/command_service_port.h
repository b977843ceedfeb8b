// The running program's CommandPort: the command service that owns the
// office's Backend.
#pragma once

#include <memory>

#include "command_port.h"
#include "properties/property_cache_build.h"
#include "service/command_service.h"

namespace hesto {

class CommandServicePort : public CommandPort {
 public:
  explicit CommandServicePort(std::shared_ptr<CommandService> service) : service_(std::move(service)) {}
  // The same, owning a thread that serves the service (the property list read
  // ahead of need); it is stopped and joined when the port goes.
  CommandServicePort(std::shared_ptr<CommandService> service, std::unique_ptr<PropertyCacheThread> worker)
      : service_(std::move(service)), worker_(std::move(worker)) {}

  Result<ReplyValue> handle_command(std::string_view operation, const JsonValue& payload) override;
  // Takes the backend mutex briefly.
  std::filesystem::path data_folder() override;
  // Takes the backend mutex briefly.
  Result<std::string> export_file_name(std::string_view media_id) override;
  // Takes the backend mutex for the lookup only.
  MediaResponse serve_media(std::string_view path, std::string_view query,
                            std::optional<std::string_view> range_header, std::uint64_t most_range_bytes) override;
  // Takes the backend mutex briefly.
  std::optional<std::uint64_t> open_session_epoch() override;

 private:
  std::shared_ptr<CommandService> service_;
  // Declared after the service, so that it stops first.
  std::unique_ptr<PropertyCacheThread> worker_;
};

}  // namespace hesto
