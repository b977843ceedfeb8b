// The running program's CommandPort: the command service that owns the
// office's Backend.
#pragma once

#include <memory>

#include "command_port.h"
#include "service/command_service.h"

namespace hesto {

class CommandServicePort : public CommandPort {
 public:
  explicit CommandServicePort(std::shared_ptr<CommandService> service) : service_(std::move(service)) {}

  Result<ReplyValue> handle_command(std::string_view operation, const JsonValue& payload) override;
  // Takes the backend mutex briefly.
  std::filesystem::path data_folder() override;
  // This build stores no media, so no media item has a default name: the
  // lookup fails, no dialog opens, and the command service answers the
  // operation itself.
  Result<std::string> export_file_name(std::string_view media_id) override;

 private:
  std::shared_ptr<CommandService> service_;
};

}  // namespace hesto
