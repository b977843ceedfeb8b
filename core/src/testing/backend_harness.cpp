/*
 * Sets up a working back end in a throwaway folder and gives tests short ways to drive it.
 * Construction makes the folder, opens the store in it, hands both with the fake clock and the
 * file system to a Backend, and puts that into a CommandService. The SQL helpers borrow the
 * Backend through with_backend and use its own connection, so they see what the operations wrote.
 * Destruction goes the other way: the service first, then the folder.
 */
#include "testing/backend_harness.h"

#include <random>
#include <system_error>

#include <gtest/gtest.h>

#include "store/store_open.h"

namespace hesto::testing {

// Three bytes make four letters of 6 bits each, and a rest of one or two bytes is padded to four.
// "Man" gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to std::uint8_t comes first because char may be signed: a byte such as 0xFF would
    // otherwise widen to all ones and spoil the bits of its neighbours.
    const auto v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                   std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (bytes.size() - i == 1) {
    const auto v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const auto v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

namespace {

std::filesystem::path fresh_folder() {
  std::error_code ec;
  std::filesystem::path base = "/dev/shm";
  if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (;;) {
    auto candidate = base / ("hesto-backend-" + std::to_string(random()) + std::to_string(random()));
    // A name that is already taken gives false without an error, and the loop draws another; a
    // real error throws.
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
    if (ec) throw std::filesystem::filesystem_error("cannot make a test folder", candidate, ec);
  }
}

}  // namespace

BackendHarness::BackendHarness(const DispatchTable& table) : BackendHarness(shared_real_file_system(), table) {}

BackendHarness::BackendHarness(std::shared_ptr<FileSystem> file_system, const DispatchTable& table)
    : folder_(fresh_folder()), clock_(std::make_shared<FakeClock>()) {
  // open_store takes no file system, so faults planned in `file_system` cannot touch the opening
  // of the store.
  auto store = open_store(folder_ / "hesto.sqlite");
  if (!store.ok()) throw std::runtime_error("cannot open the test store: " + store.error().code);
  auto backend = std::make_unique<Backend>(std::move(store).value(), folder_, clock_, std::move(file_system));
  service_ = std::make_unique<CommandService>(std::move(backend), table);
}

BackendHarness::~BackendHarness() {
  // Members would go only after this body, so the service is dropped by hand to let go of the
  // store before its files are removed.
  service_.reset();
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(folder_, ec);
}

Result<ReplyValue> BackendHarness::call(std::string_view operation, std::string_view payload_json) {
  auto payload = parse_json(payload_json);
  EXPECT_TRUE(payload.ok()) << "test payload does not parse: " << payload_json;
  Result<ReplyValue> answer = service_->handle_command(operation, payload.ok() ? payload.value() : JsonValue());
  if (answer.ok() && is_prewritten_reply(answer.value())) {
    const std::string text = write_reply_text(answer.value());
    ReplyValue parsed = ReplyValue::parse(text, nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE(parsed.is_discarded()) << operation << " answered a text that is not JSON";
    // Printing the parsed value again catches a text that is valid JSON but differs in form, for
    // example in its spacing.
    EXPECT_EQ(write_reply_text(parsed), text) << operation << " answered a text unlike the reply form";
    return parsed;
  }
  return answer;
}

std::int64_t BackendHarness::query_int(std::string_view sql) {
  return service_->with_backend([&](Backend& backend) -> std::int64_t {
    auto statement = backend.store.prepare(sql);
    if (!statement.ok()) return -1;
    auto row = statement->step();
    if (!row.ok() || !*row) return -1;
    auto value = statement->column_int64(0);
    return value.ok() ? *value : -1;
  });
}

std::string BackendHarness::query_text(std::string_view sql) {
  return service_->with_backend([&](Backend& backend) -> std::string {
    auto statement = backend.store.prepare(sql);
    if (!statement.ok()) return "";
    auto row = statement->step();
    if (!row.ok() || !*row) return "";
    auto value = statement->column_text(0);
    return value.ok() ? *value : "";
  });
}

void BackendHarness::execute(std::string_view sql) {
  service_->with_backend([&](Backend& backend) {
    auto done = backend.store.execute_batch(sql);
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.failure().description);
  });
}

void BackendHarness::unlock_session(std::initializer_list<std::string_view> scopes) {
  service_->with_backend([&](Backend& backend) {
    open_session(backend.session);
    for (std::string_view scope : scopes) backend.session.open_scopes.emplace(scope);
  });
}

}  // namespace hesto::testing
