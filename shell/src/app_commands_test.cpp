#include "app_commands.h"

#include <gtest/gtest.h>

#include "base/log_line.h"
#include "fake_shell_parts_test.h"

using nlohmann::json;

namespace hesto {
namespace {

class AppCommandsTest : public ::testing::Test {
 protected:
  AppState state_;
  FakeDialogs dialogs_;
  AppCommands commands_{state_, dialogs_, [] { return std::string("2026-12-14"); }};
  std::shared_ptr<FakeCommandPort> port_ = std::make_shared<FakeCommandPort>();
};

TEST_F(AppCommandsTest, ShellRefusals) {
  state_.manage(port_);
  struct Case {
    const char* name;
    const char* body;
    int status;
    const char* text;
  } cases[] = {
      {"hesto_cal", "{}", 404, "unknown app command `hesto_cal`"},
      {"hesto_exis", "{}", 404, "unknown app command `hesto_exis`"},  // ten letters, like hesto_exit
      {"HESTO_CALL", "{}", 404, "unknown app command `HESTO_CALL`"},
      {"hesto_call", "[1]", 400, "the arguments of app command `hesto_call` are not a JSON object"},
      {"hesto_call", "{", 400, "the arguments of app command `hesto_call` are not a JSON object"},
      {"hesto_call", R"({"payload":{}})", 400, "invalid argument `command` of app command `hesto_call`"},
      {"hesto_call", R"({"command":5,"payload":{}})", 400, "invalid argument `command` of app command `hesto_call`"},
      {"hesto_call", R"({"command":"bootstrap"})", 400, "invalid argument `payload` of app command `hesto_call`"},
      {"hesto_selftest_report", R"({"steps":{}})", 400,
       "invalid argument `steps` of app command `hesto_selftest_report`"},
      {"hesto_selftest_report", "", 400, "invalid argument `steps` of app command `hesto_selftest_report`"},
  };
  for (const Case& c : cases) {
    AppCommandAnswer answer = commands_.invoke(c.name, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << c.body;
    EXPECT_EQ(answer.body(), c.text) << c.name << " " << c.body;
    EXPECT_STREQ(answer.content_type(), "text/plain; charset=utf-8");
    EXPECT_TRUE(answer.failed);
    EXPECT_FALSE(answer.exit_requested);
  }
  EXPECT_TRUE(port_->calls.empty());
}

TEST(OpenableLink, OnlyPlainHttpsAddressesWithAHost) {
  struct Case {
    const char* url;
    bool openable;
  } cases[] = {
      {"https://wa.me/9647701234567?text=%D9%85%D8%B1%D8%AD%D8%A8%D8%A7", true},
      {"HTTPS://wa.me/1", true},
      {"https://example.com:8443/a#b", true},
      {"https://[::1]/x", true},
      {"https://", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"http://wa.me/1", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://user:secret@example.com/", false},
      {"https://user@example.com/", false},
      {"https://wa.me/1?text=a b", false},
      {"https://wa.me/1?text=\xd9\x85", false},
      {"https://wa.me/1\n--flag", false},
      {"https://wa.me\\@evil.example/", false},
      {" https://wa.me/1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_openable_link(c.url), c.openable) << c.url;
}

TEST_F(AppCommandsTest, OpenLinkHandsOnlyOpenableAddressesToTheOpener) {
  // Without an opener nothing opens.
  EXPECT_EQ(commands_.invoke("hesto_open_link", R"({"url":"https://wa.me/1"})").body(), "false");
  std::vector<std::string> opened;
  bool opens = true;
  commands_.set_link_opener([&](const std::string& url) {
    opened.push_back(url);
    return opens;
  });
  AppCommandAnswer answer = commands_.invoke("hesto_open_link", R"({"url":"https://wa.me/9647701234567?text=%D9%85"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body(), "true");
  EXPECT_FALSE(answer.failed);
  opens = false;
  EXPECT_EQ(commands_.invoke("hesto_open_link", R"({"url":"https://wa.me/2"})").body(), "false");
  EXPECT_EQ(commands_.invoke("hesto_open_link", R"({"url":"http://wa.me/3"})").body(), "false");
  EXPECT_EQ(commands_.invoke("hesto_open_link", R"({"url":"https://a:b@wa.me/4"})").body(), "false");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://wa.me/9647701234567?text=%D9%85", "https://wa.me/2"}));
  AppCommandAnswer bad = commands_.invoke("hesto_open_link", R"({"url":5})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body(), "invalid argument `url` of app command `hesto_open_link`");
  EXPECT_EQ(commands_.invoke("hesto_open_link", "{}").status, 400);
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(AppCommandsTest, MediaAddressComesFromTheHostsAddresser) {
  const std::string id = "0b0f4d5e-1a2b-4c3d-8e9f-000000000001";
  const std::string body = R"({"id":")" + id + R"("})";
  // A host without an addresser (the test host) answers null.
  EXPECT_EQ(commands_.invoke("hesto_media_address", body).body(), "null");
  std::vector<std::string> asked;
  commands_.set_media_addresser([&](std::string_view media) -> std::optional<std::string> {
    asked.emplace_back(media);
    if (media != id) return std::nullopt;
    return "http://127.0.0.1:4242/media/" + id + "?key=" + std::to_string(asked.size());
  });
  AppCommandAnswer first = commands_.invoke("hesto_media_address", body);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body(), "\"http://127.0.0.1:4242/media/" + id + "?key=1\"");
  EXPECT_EQ(commands_.invoke("hesto_media_address", body).body(), "\"http://127.0.0.1:4242/media/" + id + "?key=2\"");
  EXPECT_EQ(commands_.invoke("hesto_media_address", R"({"id":"other"})").body(), "null");
  for (const char* bad : {"{}", R"({"id":7})", R"({"id":null})"}) {
    AppCommandAnswer refused = commands_.invoke("hesto_media_address", bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.body(), "invalid argument `id` of app command `hesto_media_address`") << bad;
  }
  EXPECT_EQ(asked, (std::vector<std::string>{id, id, "other"}));
}

// A body past the hosts' bound is refused before it is parsed; one just
// inside it (a media chunk's size and far more) still runs.
TEST_F(AppCommandsTest, BodiesPastTheBoundAreRefused) {
  state_.manage(port_);
  const std::string padding(kMaxAppCommandBody - 60, ' ');
  const std::string fits = R"({"command":"bootstrap","payload":{}})" + padding;
  ASSERT_LE(fits.size(), kMaxAppCommandBody);
  EXPECT_EQ(commands_.invoke("hesto_call", fits).status, 200);
  const std::string too_long = fits + std::string(kMaxAppCommandBody - fits.size() + 1, ' ');
  AppCommandAnswer answer = commands_.invoke("hesto_call", too_long);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.body(), kBodyTooLargeText);
  EXPECT_TRUE(answer.failed);
  EXPECT_EQ(port_->calls.size(), 1u);

  const std::string long_name(3'000'000, 'h');
  EXPECT_EQ(commands_.invoke(long_name, "{}").body(),
            "unknown app command `" + std::string(kLogValueLimit, 'h') + " [cut: 3000000 bytes in all]`");
}

TEST_F(AppCommandsTest, HestoCallBeforeTheDataAreOpenIsRefused) {
  AppCommandAnswer answer = commands_.invoke("hesto_call", R"({"command":"bootstrap","payload":{}})");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body(), "the office data are not open yet");
}

TEST_F(AppCommandsTest, HestoCallAnswersTheOperation) {
  state_.manage(port_);
  state_.manage(std::make_shared<FakeCommandPort>());  // a later state is dropped
  AppCommandAnswer answer = commands_.invoke("hesto_call", R"({"command":"bootstrap","payload":null})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.failed);
  EXPECT_STREQ(answer.content_type(), "application/json");
  EXPECT_EQ(answer.body(), R"({"ran":"bootstrap"})");
  ASSERT_EQ(port_->calls.size(), 1u);
  EXPECT_TRUE(port_->calls[0].payload.is_null());
}

TEST_F(AppCommandsTest, ErrorAnswerBodyIsUtf8Text) {
  state_.manage(port_);
  port_->error = core_error("UNKNOWN_COMMAND", "العملية غير معروفة.");
  AppCommandAnswer answer = commands_.invoke("hesto_call", R"({"command":"x","payload":{}})");
  EXPECT_EQ(answer.status, 200);  // the error object is the operation's answer
  EXPECT_TRUE(answer.failed);
  EXPECT_EQ(answer.body(), R"({"code":"UNKNOWN_COMMAND","message":"العملية غير معروفة."})");
}

TEST_F(AppCommandsTest, ExitSelftestAndUpdates) {
  AppCommandAnswer exit = commands_.invoke("hesto_exit", "");
  EXPECT_EQ(exit.status, 200);
  EXPECT_EQ(exit.body(), "null");
  EXPECT_TRUE(exit.exit_requested);

  AppCommandAnswer selftest = commands_.invoke("hesto_selftest_report", R"({"steps":[]})");
  EXPECT_EQ(selftest.status, 200);
  EXPECT_EQ(selftest.body(), "null");

  testing::internal::CaptureStderr();
  for (const char* name : {"hesto_update_check", "hesto_update_install"}) {
    AppCommandAnswer update = commands_.invoke(name, "{}");
    EXPECT_EQ(update.status, 500);
    EXPECT_EQ(update.body(), kUpdateUnavailableMessage);
  }
  testing::internal::GetCapturedStderr();

  // No update waits for this program's start: a close puts nothing back.
  AppCommandAnswer waiting = commands_.invoke("hesto_update_waiting", "{}");
  EXPECT_EQ(waiting.status, 200);
  EXPECT_EQ(waiting.body(), "false");
}

}  // namespace
}  // namespace hesto
