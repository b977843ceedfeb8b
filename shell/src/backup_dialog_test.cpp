// A manual backup through hesto_call: the save dialog chooses the place and
// the real command service writes the file there.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "command_service_port.h"
#include "fake_shell_parts_test.h"
#include "hesto_call.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "store/store_open.h"

namespace fs = std::filesystem;

namespace hesto {
namespace {

// Runs HestoCall against a real store and command service in a fresh temporary folder, with only
// the dialogs and the date replaced. "data" holds the database, and "usb" stands for the place the
// user picks.
class BackupDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("hesto-backup-dialog-" + std::to_string(random()));
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "usb");
    auto store = open_store(root_ / "data" / "hesto.sqlite");
    ASSERT_TRUE(store.ok());
    service_ = std::make_shared<CommandService>(
        std::make_unique<Backend>(std::move(store).value(), root_ / "data", shared_real_clock()));
    // Both steps prepare the session for the backup command: it is opened, and the "backup" scope
    // is granted by hand.
    service_->with_backend([](Backend& backend) {
      open_session(backend.session);
      backend.session.open_scopes.insert("backup");
    });
    port_ = std::make_unique<CommandServicePort>(service_);
  }
  void TearDown() override {
    // The port shares ownership of the service, so both pointers are dropped before the folder
    // under the open store is deleted.
    port_.reset();
    service_.reset();
    // The error code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  std::shared_ptr<CommandService> service_;
  std::unique_ptr<CommandServicePort> port_;
  FakeDialogs dialogs_;
  // Members are built in declaration order, so dialogs_ has to stand above this one. The constant
  // date keeps the run independent of the day.
  HestoCall hesto_call_{dialogs_, [] { return std::string("2026-12-14"); }};
};

TEST_F(BackupDialog, ChosenPlaceReceivesTheBackup) {
  const fs::path chosen = root_ / "usb" / "hesto-backup-2026-12-14.hestobak";
  dialogs_.answers.push_back(DialogAnswer::path(chosen.string()));
  HestoCall::Answer answer = hesto_call_.call(*port_, "backup_create", JsonValue::object());
  ASSERT_FALSE(answer.failed) << answer.value.dump();
  EXPECT_EQ(answer.value["path"], chosen.string());
  EXPECT_TRUE(fs::is_regular_file(chosen));
  // No ".part" neighbour may remain beside the finished backup.
  EXPECT_FALSE(fs::exists(root_ / "usb" / "hesto-backup-2026-12-14.hestobak.part"));
  ASSERT_EQ(dialogs_.requests.size(), 1u);
  EXPECT_EQ(dialogs_.requests[0].kind, "save");
}

TEST_F(BackupDialog, CancelledDialogWritesNothingAndKeepsTheGrant) {
  // No dialog answer is queued here, which stands for the user cancelling. The call must then
  // succeed with null instead of failing.
  HestoCall::Answer answer = hesto_call_.call(*port_, "backup_create", JsonValue::object());
  EXPECT_FALSE(answer.failed);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_TRUE(fs::is_empty(root_ / "usb"));
  // The scope granted in SetUp must survive, since no backup was made with it.
  EXPECT_TRUE(service_->with_backend([](Backend& backend) { return backend.session.open_scopes.contains("backup"); }));
}

}  // namespace
}  // namespace hesto
