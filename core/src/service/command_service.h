// The one door of the back end: every operation that the front end asks for
// arrives here as an operation name and a JSON payload.
//
// The shell's AppState shares one CommandService between all app-command
// workers. handle_command is safe to call from several threads at once: the
// backend mutex serialises every step on the Backend.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/result.h"

namespace hesto {

struct Backend;

class CommandService {
 public:
  // Takes ownership of the Backend built by the start-up open.
  explicit CommandService(std::unique_ptr<Backend> backend);
  ~CommandService();

  CommandService(const CommandService&) = delete;
  CommandService& operator=(const CommandService&) = delete;

  // Runs one operation. The name is compared byte for byte; the payload is any
  // JSON value (operations read it as an object). A failure is logged once as
  // "command {} failed: {}" with the error's code and answered unchanged.
  Result<nlohmann::json> handle_command(std::string_view operation, const nlohmann::json& payload);

 private:
  std::mutex backend_mutex_;
  std::unique_ptr<Backend> backend_;  // guarded by backend_mutex_
};

}  // namespace hesto
