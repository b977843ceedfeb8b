// The payload of every operation the page can name through hesto_call: the
// input's first line names an operation of the routed list (or its first
// byte picks one), the rest is its JSON payload, handled by the command service over a real office database with
// an open session. An answer is a value or a coded error; nothing crashes,
// and the database stays sound (checked every 4096 inputs).
//
// Left out: the operations that write or read a path the payload names
// (every route with a native dialog: a fuzzer must not write or replace
// files where its input says), the developer seeds,
// and those that hash a password or PIN with Argon2 (a tenth of a second
// each would starve every other operation of executions).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "service/dispatcher.h"
#include "testing/backend_harness.h"

namespace {

using namespace hesto;

bool fuzzed(const Route& route) {
  if (route.dialog != NativeDialog::None) return false;
  const std::string_view name = route.name;
  static constexpr std::string_view kLeftOut[] = {
      "dev_seed_demo", "dev_seed_scenarios", "session_login", "session_login_pin", "office_code_create",
      "password_change", "pin_set", "access_authorize",
  };
  for (std::string_view left_out : kLeftOut)
    if (name == left_out) return false;
  return true;
}

struct Target {
  testing::BackendHarness harness;
  std::vector<std::string> names;
  std::uint64_t runs = 0;

  Target() {
    for (const Route& route : standard_dispatch_table().routes)
      if (fuzzed(route)) names.emplace_back(route.name);
  }
};

Target& target() {
  static Target* made = new Target;  // lives until the process ends
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Target& t = target();
  // "<operation>\n<payload>" when the first line names a fuzzed operation
  // (the seeds are written so); otherwise the first byte picks one.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string* name = &t.names[data[0] % t.names.size()];
  std::string_view payload_text = input.substr(1);
  if (const std::size_t line = input.find('\n'); line != std::string_view::npos && line < 64) {
    for (const std::string& known : t.names) {
      if (known == input.substr(0, line)) {
        name = &known;
        payload_text = input.substr(line + 1);
      }
    }
  }
  auto payload = parse_json(payload_text);
  if (!payload) return 0;
  // Opened again for every input: a `session_lock` among them must not
  // leave every later operation at the session guard.
  t.harness.unlock_session({"office", "backup"});
  auto answer = t.harness.service().handle_command(*name, *payload);
  if (!answer.ok() && answer.error().code.empty()) std::abort();  // every refusal is coded
  if (++t.runs % 4096 == 0 && t.harness.query_text("PRAGMA integrity_check") != "ok") std::abort();
  return 0;
}
