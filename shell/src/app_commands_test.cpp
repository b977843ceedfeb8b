#include "app_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/log_line.h"
#include "fake_shell_parts_test.h"
#include "startup.h"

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

// The page's report of a video that did not play: logged with what the host
// saw of its address (never the address, nor a key the player's message
// quotes), and answered with the host's cause; null where the host has no
// explainer (the test host) or the address is none of its own.
TEST_F(AppCommandsTest, AVideoFailureIsLoggedWithWhatTheHostSaw) {
  const std::string id = "0b0f4d5e-1a2b-4c3d-8e9f-000000000001";
  const std::string key = std::string(64, 'a');
  const std::string address = "http://127.0.0.1:4242/media/" + id + "?key=" + key;
  auto report = [&](const std::string& at, int code, const std::string& message) {
    json body = {{"id", id}, {"address", at}, {"code", code}, {"message", message}};
    testing::internal::CaptureStderr();
    AppCommandAnswer answer = commands_.invoke("hesto_media_failure", body.dump());
    return std::pair{answer, testing::internal::GetCapturedStderr()};
  };
  const std::string said = "Could not read http://127.0.0.1:4242/media/" + id + "?key=" + key + " at all";
  {
    auto [answer, logged] = report(address, 4, "");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body(), R"({"cause":null})");
    EXPECT_NE(logged.find(" WARN video " + id + " did not play in the page: MEDIA_ERR_SRC_NOT_SUPPORTED; "
                          "the host has no account of the address it was played from\n"),
              std::string::npos)
        << logged;
  }
  {
    auto [answer, logged] = report("", 0, "");
    EXPECT_NE(logged.find("did not play in the page: no media error (no address to play); the page had no "
                          "address to play it from\n"),
              std::string::npos)
        << logged;
  }
  std::vector<std::pair<std::string, int>> asked;
  commands_.set_media_failure_explainer(
      [&](std::string_view at, int code) -> std::optional<VideoFailureAccount> {
        asked.emplace_back(at, code);
        if (at != address) return std::nullopt;
        return VideoFailureAccount{"unreachable", "no request for its address reached the endpoint's answer"};
      });
  {
    auto [answer, logged] = report(address, 2, said);
    EXPECT_EQ(answer.body(), R"({"cause":"unreachable"})");
    EXPECT_NE(logged.find("did not play in the page: MEDIA_ERR_NETWORK \"Could not read http://127.0.0.1:4242/media/" +
                          id + "?key=[hidden] at all\"; no request for its address reached the endpoint's answer\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(key), std::string::npos) << "a key in the log: " << logged;
  }
  {
    auto [answer, logged] = report("/media/" + id, 3, "");
    EXPECT_EQ(answer.body(), R"({"cause":null})");
    EXPECT_NE(logged.find("MEDIA_ERR_DECODE; the host has no account"), std::string::npos) << logged;
  }
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{address, 2}, {"/media/" + id, 3}}));
  struct Refused {
    const char* body;
    const char* argument;
  } refused[] = {
      {R"({"address":"","code":4,"message":""})", "id"},
      {R"({"id":7,"address":"","code":4,"message":""})", "id"},
      {R"({"id":"x","code":4,"message":""})", "address"},
      {R"({"id":"x","address":"","code":"4","message":""})", "code"},
      {R"({"id":"x","address":"","code":4.5,"message":""})", "code"},
      {R"({"id":"x","address":"","code":4})", "message"},
  };
  for (const Refused& r : refused) {
    AppCommandAnswer answer = commands_.invoke("hesto_media_failure", r.body);
    EXPECT_EQ(answer.status, 400) << r.body;
    EXPECT_EQ(answer.body(), fmt::format("invalid argument `{}` of app command `hesto_media_failure`", r.argument))
        << r.body;
  }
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
  EXPECT_TRUE(answer.failed);
  EXPECT_STREQ(answer.content_type(), "application/json");
  EXPECT_EQ(answer.body(), R"({"code":"DATA_OPENING","message":"يفتح HESTO بيانات المكتب."})");
  {
    // While a start-up box waits for the user, the refusal says so.
    const StartupBoxShown shown;
    EXPECT_EQ(commands_.invoke("hesto_call", R"({"command":"bootstrap","payload":{}})").body(),
              R"({"boxWaiting":true,"code":"DATA_OPENING","message":"يفتح HESTO بيانات المكتب."})");
  }
  EXPECT_EQ(commands_.invoke("hesto_call", R"({"command":"bootstrap","payload":{}})").body(),
            R"({"code":"DATA_OPENING","message":"يفتح HESTO بيانات المكتب."})");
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
