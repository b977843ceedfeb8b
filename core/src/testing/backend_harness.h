// BackendHarness: a CommandService over a fresh office database in a private
// folder, with a FakeClock, for the tests of every room that serves
// operations.
//
// The folder is on a memory file system when the machine has one (/dev/shm),
// so that the full-sync commits of the store cost nothing in tests; it is
// removed with everything in it when the harness goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "service/dispatcher.h"
#include "base/result.h"
#include "testing/fake_clock.h"

namespace hesto::testing {

// The bytes in base64 with padding, as the page sends an upload's chunks.
std::string base64(std::string_view bytes);

class BackendHarness {
 public:
  // Serves `table`, which must outlive the harness.
  explicit BackendHarness(const DispatchTable& table = standard_dispatch_table());
  // The same, with every file call of the Backend through `file_system`
  // (a FaultFileSystem, say).
  explicit BackendHarness(std::shared_ptr<FileSystem> file_system,
                          const DispatchTable& table = standard_dispatch_table());
  ~BackendHarness();
  BackendHarness(const BackendHarness&) = delete;
  BackendHarness& operator=(const BackendHarness&) = delete;

  CommandService& service() { return *service_; }
  FakeClock& clock() { return *clock_; }
  const std::filesystem::path& data_dir() const { return folder_; }

  // handle_command with the payload read from `payload_json` by parse_json
  // (a text that does not parse fails the test and sends null). A prewritten
  // answer (json_writer.h) is read back into a value; a text that does not
  // read, or does not print back to itself, fails the test.
  Result<ReplyValue> call(std::string_view operation, std::string_view payload_json = "{}");

  // The integer in the first column of the first row of `sql`, run on the
  // Backend's connection under the backend mutex (-1 when it fails).
  std::int64_t query_int(std::string_view sql);
  // The text in the first column of the first row of `sql` ("" when none).
  std::string query_text(std::string_view sql);
  // Runs `sql` on the Backend's connection; fails the test on error.
  void execute(std::string_view sql);

  // Opens the session with the given non-finance grants.
  void unlock_session(std::initializer_list<std::string_view> scopes = {});

 private:
  std::filesystem::path folder_;
  std::shared_ptr<FakeClock> clock_;
  std::unique_ptr<CommandService> service_;
};

}  // namespace hesto::testing
