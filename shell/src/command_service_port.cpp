#include "command_service_port.h"

#include "service/backend.h"

namespace hesto {

Result<ReplyValue> CommandServicePort::handle_command(std::string_view operation, const JsonValue& payload) {
  return service_->handle_command(operation, payload);
}

std::filesystem::path CommandServicePort::data_folder() {
  return service_->with_backend([](Backend& backend) { return backend.data_dir; });
}

Result<std::string> CommandServicePort::export_file_name(std::string_view) {
  return core_error("UNKNOWN_COMMAND", "أمر غير معروف لهذا الإصدار من البرنامج.");
}

}  // namespace hesto
