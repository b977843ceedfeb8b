// What the app commands need of the back end: the command service's one door,
// and the two short looks at the Backend that hesto_call takes before a dialog.
//
// The running program passes the CommandService behind this interface
// (command_service_port.h); tests pass a fake.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "base/result.h"

namespace hesto {

class CommandPort {
 public:
  virtual ~CommandPort() = default;

  // CommandService::handle_command. Safe to call from several threads at once.
  // The payload keeps the member order of the page's text.
  virtual Result<ReplyValue> handle_command(std::string_view operation, const JsonValue& payload) = 0;

  // The Backend's data folder. Takes the backend mutex briefly; must not be
  // called with it held.
  virtual std::filesystem::path data_folder() = 0;

  // The default file name for saving a copy of one media item, or the error of
  // its lookup. Takes the backend mutex briefly; must not be called with it held.
  virtual Result<std::string> export_file_name(std::string_view media_id) = 0;
};

}  // namespace hesto
