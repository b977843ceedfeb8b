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
#include "media/media_view.h"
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

  // The answer to one media request ("/media/<id>", the query after "?", the
  // Range header if any), a range answered with at most `most_range_bytes`
  // (byte_range.h); its body is read afterwards, without any lock.
  // Takes the backend mutex briefly; must not be called with it held. A port
  // that serves no media answers 404.
  virtual MediaResponse serve_media(std::string_view path, std::string_view query,
                                    std::optional<std::string_view> range_header,
                                    std::uint64_t most_range_bytes = kMaxRangeBytes) {
    (void)path, (void)query, (void)range_header, (void)most_range_bytes;
    return MediaResponse{};
  }

  // The session's epoch (raised at every opening and every locking) while
  // it is open; none while it is locked or no office is open. Takes the
  // backend mutex briefly; must not be called with it held.
  virtual std::optional<std::uint64_t> open_session_epoch() { return std::nullopt; }
};

}  // namespace hesto
