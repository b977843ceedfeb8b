#include "app_commands.h"

#include <gtest/gtest.h>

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
    const char* text;
  } cases[] = {
      {"hesto_cal", "{}", "unknown app command `hesto_cal`"},
      {"hesto_exis", "{}", "unknown app command `hesto_exis`"},  // ten letters, like hesto_exit
      {"HESTO_CALL", "{}", "unknown app command `HESTO_CALL`"},
      {"hesto_call", "[1]", "the arguments of app command `hesto_call` are not a JSON object"},
      {"hesto_call", "{", "the arguments of app command `hesto_call` are not a JSON object"},
      {"hesto_call", R"({"payload":{}})", "invalid argument `command` of app command `hesto_call`"},
      {"hesto_call", R"({"command":5,"payload":{}})", "invalid argument `command` of app command `hesto_call`"},
      {"hesto_call", R"({"command":"bootstrap"})", "invalid argument `payload` of app command `hesto_call`"},
      {"hesto_selftest_report", R"({"steps":{}})",
       "invalid argument `steps` of app command `hesto_selftest_report`"},
      {"hesto_selftest_report", "", "invalid argument `steps` of app command `hesto_selftest_report`"},
  };
  for (const Case& c : cases) {
    AppCommandAnswer answer = commands_.invoke(c.name, c.body);
    EXPECT_TRUE(answer.failed) << c.name << " " << c.body;
    EXPECT_EQ(answer.value, json(c.text)) << c.name << " " << c.body;
    EXPECT_FALSE(answer.exit_requested);
  }
  EXPECT_TRUE(port_->calls.empty());
}

TEST_F(AppCommandsTest, HestoCallBeforeTheDataAreOpenIsRefused) {
  AppCommandAnswer answer = commands_.invoke("hesto_call", R"({"command":"bootstrap","payload":{}})");
  EXPECT_TRUE(answer.failed);
  EXPECT_EQ(answer.value, json("the office data are not open yet"));
}

TEST_F(AppCommandsTest, HestoCallAnswersTheOperation) {
  state_.manage(port_);
  state_.manage(std::make_shared<FakeCommandPort>());  // a later state is dropped
  AppCommandAnswer answer = commands_.invoke("hesto_call", R"({"command":"bootstrap","payload":null})");
  EXPECT_FALSE(answer.failed);
  EXPECT_EQ(answer.body(), R"({"ran":"bootstrap"})");
  ASSERT_EQ(port_->calls.size(), 1u);
  EXPECT_TRUE(port_->calls[0].payload.is_null());
}

TEST_F(AppCommandsTest, ErrorAnswerBodyIsUtf8Text) {
  state_.manage(port_);
  port_->error = core_error("UNKNOWN_COMMAND", "العملية غير معروفة.");
  AppCommandAnswer answer = commands_.invoke("hesto_call", R"({"command":"x","payload":{}})");
  EXPECT_TRUE(answer.failed);
  EXPECT_EQ(answer.body(), R"({"code":"UNKNOWN_COMMAND","message":"العملية غير معروفة."})");
}

TEST_F(AppCommandsTest, ExitSelftestAndUpdates) {
  AppCommandAnswer exit = commands_.invoke("hesto_exit", "");
  EXPECT_FALSE(exit.failed);
  EXPECT_TRUE(exit.value.is_null());
  EXPECT_TRUE(exit.exit_requested);

  AppCommandAnswer selftest = commands_.invoke("hesto_selftest_report", R"({"steps":[]})");
  EXPECT_FALSE(selftest.failed);
  EXPECT_EQ(selftest.body(), "null");

  testing::internal::CaptureStderr();
  for (const char* name : {"hesto_update_check", "hesto_update_install"}) {
    AppCommandAnswer update = commands_.invoke(name, "{}");
    EXPECT_TRUE(update.failed);
    EXPECT_EQ(update.value, json(std::string(kUpdateUnavailableMessage)));
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace hesto
