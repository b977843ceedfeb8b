// The photos folder's mark, through the real command service and the file
// system seam: the disk that holds "media" goes away (a FUSE mount whose
// daemon ended, a link whose disk is not mounted, the empty mount point of
// a disk not mounted, another disk) and comes back.
#include "media/photos_folder.h"
#include "media/photos_folder_actions.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media/media_files.h"
#include "media/media_item.h"
#include "media/media_startup.h"
#include "media/photos_disk_calls.h"
#include "service/backend.h"
#include "store/meta.h"
#include "testing/silent_disk.h"
#include "testing/backend_harness.h"
#include "testing/fault_file_system.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace hesto {
namespace {

using testing::BackendHarness;
using testing::base64;
using testing::FaultFileSystem;

// The names in a folder, sorted (none where it cannot be listed).
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code unused;
  for (const auto& entry : fs::directory_iterator(folder, unused)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kPhoto = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(16, 'p');  // 24 bytes

class PhotosFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.unlock_session();
    harness_.service().with_backend([this](Backend& backend) {
      backend.file_system = std::shared_ptr<FileSystem>(&fs_, [](FileSystem*) {});
      ASSERT_TRUE(open_media_store(backend).ok());
    });
  }

  fs::path data() const { return harness_.data_dir(); }
  fs::path media() const { return data() / "media"; }

  Result<ReplyValue> begin() {
    return harness_.call("media_begin", R"({"name":"p.png","mime":"image/png","role":"public"})");
  }
  Result<ReplyValue> send(const std::string& id) {
    return harness_.call("media_chunk", fmt::format(R"({{"id":"{}","offset":0,"data":"{}"}})", id, base64(kPhoto)));
  }
  Result<ReplyValue> finish(const std::string& id) {
    return harness_.call("media_finish", fmt::format(R"({{"id":"{}"}})", id));
  }
  // A whole upload; answers the stored id ("" on failure, with the test failed).
  std::string store_photo() {
    auto begun = begin();
    EXPECT_TRUE(begun.ok()) << begun.error().code;
    if (!begun.ok()) return "";
    const std::string id = begun.value()["id"].get<std::string>();
    EXPECT_TRUE(send(id).ok());
    auto done = finish(id);
    EXPECT_TRUE(done.ok()) << done.error().code;
    return id;
  }
  std::string recorded() {
    return harness_.query_text(fmt::format("SELECT value FROM meta WHERE key = '{}'", kPhotosFolderMetaKey));
  }
  std::string mark() { return testing::read_text(media() / kPhotosFolderMarkName); }

  // PHOTOS_FOLDER_AWAY naming the folder: not connected, or (`silent`) not answering.
  void expect_away(const Result<ReplyValue>& answer, bool silent = false) {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code, kPhotosFolderAwayCode);
    EXPECT_NE(answer.error().message.find(media().string()), std::string::npos) << answer.error().message;
    EXPECT_NE(answer.error().message.find(silent ? "لا يستجيب" : "قرص الصور غير موصول"), std::string::npos)
        << answer.error().message;
  }

  BackendHarness harness_;
  FaultFileSystem fs_;
};

TEST_F(PhotosFolderTest, TheFirstStoredPhotoMarksThePhotosFolder) {
  EXPECT_EQ(recorded(), "");
  const std::string id = store_photo();
  ASSERT_EQ(recorded().size(), 36u);
  EXPECT_EQ(mark(), recorded() + "\n");
  // Later photos keep the mark.
  const std::string first = recorded();
  store_photo();
  EXPECT_EQ(recorded(), first);
  EXPECT_EQ(testing::read_text(media() / id), kPhoto);
}

// Each way the photos disk can be away once a photo is stored, and back:
// while it is away no upload is taken (none lands on the home disk, none is
// blamed on the user's file), and once it is back uploads work again.
TEST_F(PhotosFolderTest, NoPhotoIsTakenWhileTheDiskIsAwayAndAllWorksOnceItIsBack) {
  struct Case {
    const char* name;
    std::function<void()> away;
    std::function<void()> back;
  };
  const fs::path aside = data() / "disk-away";
  const Case cases[] = {
      {"FUSE daemon ended", [&] { fs_.disconnect(media()); }, [&] { fs_.connect(media()); }},
      {"link to a disk not mounted",
       [&] {
         fs::rename(media(), aside);
         fs::create_symlink(data() / "unmounted" / "media", media());
       },
       [&] {
         fs::remove(media());
         fs::rename(aside, media());
       }},
      {"mount point of a disk not mounted",
       [&] {
         fs::rename(media(), aside);
         fs::create_directory(media());
       },
       [&] {
         fs::remove(media());
         fs::rename(aside, media());
       }},
      {"another disk with another mark",
       [&] {
         fs::rename(media(), aside);
         fs::create_directory(media());
         testing::write_text(media() / kPhotosFolderMarkName, "00000000-0000-4000-8000-000000000000\n");
       },
       [&] {
         fs::remove_all(media());
         fs::rename(aside, media());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kept = store_photo();
    // An upload begun before the disk went.
    auto begun = begin();
    ASSERT_TRUE(begun.ok());
    const std::string open = begun.value()["id"].get<std::string>();
    ASSERT_TRUE(send(open).ok());

    // And one begun before whose first chunk comes while the disk is away.
    auto waiting = begin();
    ASSERT_TRUE(waiting.ok());
    const std::string unsent = waiting.value()["id"].get<std::string>();

    c.away();
    const std::vector<std::string> before = names_in(media());
    expect_away(begin());
    expect_away(send(unsent));
    expect_away(finish(open));
    EXPECT_EQ(harness_.query_text(fmt::format("SELECT status FROM media WHERE id = '{}'", open)), "staging");
    EXPECT_EQ(names_in(media()), before) << "written while away";
    EXPECT_FALSE(fs::exists(data() / "unmounted")) << "made where the link leads";

    c.back();
    auto finished = finish(open);
    ASSERT_TRUE(finished.ok()) << finished.error().code;
    EXPECT_EQ(finished.value()["availability"].get<std::string>(), "ready");
    EXPECT_EQ(testing::read_text(media() / open), kPhoto);
    EXPECT_EQ(testing::read_text(media() / kept), kPhoto);
    ASSERT_TRUE(send(unsent).ok());
    ASSERT_TRUE(finish(unsent).ok());
    EXPECT_EQ(testing::read_text(media() / unsent), kPhoto);
    store_photo();
  }
}

TEST_F(PhotosFolderTest, AnOfficeWithNoStoredPhotoMayMoveItsPhotosFolder) {
  const std::string id = store_photo();
  const std::string first = recorded();
  // The photo is removed (its property dropped it), then a new disk is put
  // at "media": the next photo marks that one.
  harness_.execute(fmt::format("DELETE FROM media WHERE id = '{}'", id));
  fs::remove_all(media());
  fs::create_directory(media());
  store_photo();
  EXPECT_NE(recorded(), first);
  EXPECT_EQ(mark(), recorded() + "\n");
}

TEST_F(PhotosFolderTest, AMediaFolderThatCannotBeReachedIsRefusedEvenBeforeTheFirstPhoto) {
  fs_.disconnect(media());
  expect_away(begin());
  fs_.connect(media());
  EXPECT_TRUE(begin().ok());
}

// The start-up look: what each state of "media" gives, for an office that
// holds a stored photo and one that holds none, with or without the mark in
// its meta (an office from before the mark).
TEST_F(PhotosFolderTest, TheStartUpCheckTellsEachStateOfTheFolder) {
  const std::string id = store_photo();
  harness_.execute(fmt::format("UPDATE media SET status = 'attached' WHERE id = '{}'", id));
  const std::string marked = recorded();
  auto check = [&] {
    Status checked;
    harness_.service().with_backend(
        [&](Backend& backend) { checked = check_photos_folder_at_start_up(backend.store, data(), fs_); });
    return checked;
  };
  EXPECT_TRUE(check().ok());

  // From before the mark: the folder that holds a stored photo is marked.
  fs::remove(media() / kPhotosFolderMarkName);
  harness_.execute(fmt::format("DELETE FROM meta WHERE key = '{}'", kPhotosFolderMetaKey));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(check().ok());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(recorded().size(), 36u);
  EXPECT_NE(recorded(), marked);
  EXPECT_EQ(mark(), recorded() + "\n");
  EXPECT_NE(log.find("INFO photos folder: " + media().string() + " marked as the office's photos folder"),
            std::string::npos)
      << log;

  // From before the mark, the disk not mounted: the folder holds none of
  // the office's photos, and is not marked.
  harness_.execute(fmt::format("DELETE FROM meta WHERE key = '{}'", kPhotosFolderMetaKey));
  const fs::path aside = data() / "disk-away";
  fs::rename(media(), aside);
  fs::create_directory(media());
  ::testing::internal::CaptureStderr();
  Status away = check();
  log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.error().code, kPhotosFolderAwayCode);
  EXPECT_NE(log.find("ERROR photos folder: " + media().string() +
                     " is not the office's photos folder (it holds none of the office's stored photos); the photos "
                     "disk is not connected"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(media() / kPhotosFolderMarkName));
  EXPECT_EQ(recorded(), "");

  // A dead FUSE mount stops the start whatever the office holds, and says why.
  fs::remove(media());
  fs::rename(aside, media());
  fs_.disconnect(media());
  harness_.execute(fmt::format("DELETE FROM media WHERE id = '{}'", id));
  ::testing::internal::CaptureStderr();
  away = check();
  log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.error().code, kPhotosFolderAwayCode);
  EXPECT_NE(log.find("(Other: Transport endpoint is not connected)"), std::string::npos) << log;
  fs_.connect(media());
  EXPECT_TRUE(check().ok());
}

// An office from before the mark whose photos folder takes no writes (a
// read-only disk, or a folder this user may not write): the folder that
// holds its photos is taken unmarked, and marked at a start it takes writes.
// Any other failure to mark it still stops the start.
TEST_F(PhotosFolderTest, AnUnmarkedFolderThatTakesNoWritesIsTakenAsItIs) {
  const std::string id = store_photo();
  harness_.execute(fmt::format("UPDATE media SET status = 'attached' WHERE id = '{}'", id));
  auto check = [&] {
    Status checked;
    harness_.service().with_backend(
        [&](Backend& backend) { checked = check_photos_folder_at_start_up(backend.store, data(), fs_); });
    return checked;
  };
  for (const auto& [error, kind] : {std::pair{EROFS, "ReadOnlyFilesystem"}, std::pair{EACCES, "PermissionDenied"}}) {
    SCOPED_TRACE(kind);
    fs::remove(media() / kPhotosFolderMarkName);
    harness_.execute(fmt::format("DELETE FROM meta WHERE key = '{}'", kPhotosFolderMetaKey));
    fs_.make_read_only(media(), error);
    ::testing::internal::CaptureStderr();
    const Status checked = check();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(checked.ok()) << checked.error().code << "\n" << log;
    EXPECT_FALSE(fs::exists(media() / kPhotosFolderMarkName));
    EXPECT_EQ(recorded(), "");
    EXPECT_NE(log.find(fmt::format("WARN photos folder: {} could not be marked ({}); it holds the office's photos and "
                                   "is taken unmarked",
                                   media().string(), kind)),
              std::string::npos)
        << log;
    fs_.make_writable(media());
    EXPECT_TRUE(check().ok());
    EXPECT_EQ(mark(), recorded() + "\n");
  }
  // A failing disk is no folder that merely takes no writes.
  fs::remove(media() / kPhotosFolderMarkName);
  harness_.execute(fmt::format("DELETE FROM meta WHERE key = '{}'", kPhotosFolderMetaKey));
  fs_.make_read_only(media(), EIO);
  const Status failed = check();
  fs_.make_writable(media());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "STORAGE_ERROR");
}

TEST_F(PhotosFolderTest, ANewPhotosFolderTakesThePlaceOfADiskLostForGood) {
  const std::string id = store_photo();
  fs::remove_all(media());
  fs::create_symlink(data() / "lost" / "media", media());
  expect_away(begin());
  ::testing::internal::CaptureStderr();
  const Status started = start_new_photos_folder(data(), fs_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started.ok()) << started.error().code;
  EXPECT_FALSE(fs::is_symlink(media()));
  EXPECT_TRUE(fs::is_directory(media()));
  EXPECT_NE(log.find("WARN photos folder: a new photos folder was started at " + media().string()),
            std::string::npos)
      << log;
  // The store's connection reads what the start-up's own connection wrote.
  EXPECT_EQ(mark(), recorded() + "\n");
  EXPECT_TRUE(begin().ok());
  EXPECT_EQ(harness_.query_text(fmt::format("SELECT status FROM media WHERE id = '{}'", id)), "staged");

  // A mount whose daemon ended cannot be replaced: nothing changes, and the
  // user is told that the computer must be restarted first.
  const std::string named = recorded();
  fs_.disconnect(media());
  const Status refused = start_new_photos_folder(data(), fs_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, kPhotosFolderAwayCode);
  EXPECT_NE(refused.error().message.find("أعد تشغيل الجهاز"), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find(media().string()), std::string::npos) << refused.error().message;
  EXPECT_EQ(recorded(), named);
  fs_.connect(media());
}


// The start-up check of the Backend's own store.
Status check_at_start_up(BackendHarness& harness, const fs::path& data, FileSystem& files) {
  Status checked;
  harness.service().with_backend(
      [&](Backend& backend) { checked = check_photos_folder_at_start_up(backend.store, data, files); });
  return checked;
}

// The office's earlier photos disk, back at "media" after a new photos
// folder was started and a photo stored in it: it is told as the earlier
// disk (not "not connected"), nothing is written into it, and taking it
// back loses no photo of either folder; each folder stays known, so the
// newer one is told alike when it comes back in its turn.
TEST_F(PhotosFolderTest, TheEarlierPhotosDiskIsKnownAndTakenBackWithNothingLost) {
  const std::string old_photo = store_photo();
  const std::string old_id = recorded();
  // The disk is lost: its mount point is left empty, and a new folder starts there.
  const fs::path old_disk = data() / "old-disk";
  const fs::path new_disk = data() / "new-disk";
  fs::rename(media(), old_disk);
  fs::create_directory(media());
  ASSERT_TRUE(start_new_photos_folder(data(), fs_).ok());
  const std::string new_photo = store_photo();
  const std::string new_id = recorded();
  ASSERT_NE(new_id, old_id);

  // The earlier disk is mounted again at "media".
  fs::rename(media(), new_disk);
  fs::rename(old_disk, media());
  const std::vector<std::string> before = names_in(media());
  ::testing::internal::CaptureStderr();
  const Status checked = check_at_start_up(harness_, data(), fs_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().code, kPhotosFolderKnownCode);
  EXPECT_EQ(checked.error().message.find("غير موصول"), std::string::npos) << checked.error().message;
  EXPECT_NE(checked.error().message.find("قرص صور سابق لهذا المكتب"), std::string::npos) << checked.error().message;
  EXPECT_NE(checked.error().message.find("صور المكتب المحفوظة: صورتان، منها فيه صورة واحدة."), std::string::npos)
      << checked.error().message;
  EXPECT_NE(checked.error().message.find(kKeepPhotosFolderLabel), std::string::npos);
  EXPECT_NE(log.find("WARN photos folder: " + media().string() + " is an earlier photos folder of the office"),
            std::string::npos)
      << log;
  // While running, uploads are refused alike and write nothing there.
  auto begun = begin();
  ASSERT_FALSE(begun.ok());
  EXPECT_EQ(begun.error().code, kPhotosFolderKnownCode);
  EXPECT_EQ(names_in(media()), before);

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(keep_photos_folder(data(), fs_).ok());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("WARN photos folder: " + media().string() +
                                                         " is the office's photos folder again"),
            std::string::npos);
  EXPECT_TRUE(check_at_start_up(harness_, data(), fs_).ok());
  EXPECT_EQ(recorded(), old_id);
  EXPECT_EQ(mark(), old_id + "\n");
  EXPECT_EQ(testing::read_text(media() / old_photo), kPhoto);
  EXPECT_EQ(testing::read_text(new_disk / new_photo), kPhoto);
  const std::string stored_then = store_photo();
  EXPECT_EQ(testing::read_text(media() / stored_then), kPhoto);

  // The newer folder, back in its turn, is known too, and taken back alike.
  fs::rename(media(), old_disk);
  fs::rename(new_disk, media());
  const Status newer = check_at_start_up(harness_, data(), fs_);
  ASSERT_FALSE(newer.ok());
  EXPECT_EQ(newer.error().code, kPhotosFolderKnownCode);
  EXPECT_NE(newer.error().message.find("صور المكتب المحفوظة: 3 صور، منها فيه صورة واحدة."), std::string::npos)
      << newer.error().message;
  // It is the newer of the two: not one after which a new folder was begun.
  EXPECT_EQ(newer.error().message.find("بُدئ بعده"), std::string::npos) << newer.error().message;
  EXPECT_NE(newer.error().message.find("قرص صور سابق لهذا المكتب"), std::string::npos) << newer.error().message;
  ASSERT_TRUE(keep_photos_folder(data(), fs_).ok());
  EXPECT_EQ(recorded(), new_id);
  EXPECT_EQ(testing::read_text(media() / new_photo), kPhoto);
  EXPECT_EQ(testing::read_text(old_disk / old_photo), kPhoto);
  EXPECT_EQ(testing::read_text(old_disk / stored_then), kPhoto);
}

// A folder that holds the office's photos but lost its mark is told as
// such, and taking it keeps the database's id: no photo is given up.
// A folder that holds none of them is still the disk that is not connected,
// and is not taken.
TEST_F(PhotosFolderTest, TheOfficesPhotosFolderThatLostItsMarkIsKnownAndKept) {
  const std::string photo = store_photo();
  const std::string named = recorded();
  fs::remove(media() / kPhotosFolderMarkName);
  const Status checked = check_at_start_up(harness_, data(), fs_);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().code, kPhotosFolderKnownCode);
  EXPECT_NE(checked.error().message.find("فقد العلامة"), std::string::npos) << checked.error().message;
  EXPECT_NE(checked.error().message.find("(صور المكتب المحفوظة: صورة واحدة، منها فيه صورة واحدة)"), std::string::npos)
      << checked.error().message;
  EXPECT_FALSE(fs::exists(media() / kPhotosFolderMarkName));
  {
    // Its disk not answering, the keep says so within the look's bound and
    // changes nothing.
    testing::SilentDisk silent(fs_, media());
    const auto from = std::chrono::steady_clock::now();
    const Status unanswered = keep_photos_folder(data(), silent);
    const auto took = std::chrono::steady_clock::now() - from;
    silent.answer();
    testing::until_no_photos_disk_call_waits();
    ASSERT_FALSE(unanswered.ok());
    EXPECT_TRUE(is_photos_disk_silent_error(unanswered.error())) << unanswered.error().message;
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_FALSE(fs::exists(media() / kPhotosFolderMarkName));
    EXPECT_EQ(recorded(), named);
  }
  ASSERT_TRUE(keep_photos_folder(data(), fs_).ok());
  EXPECT_EQ(recorded(), named);
  EXPECT_EQ(mark(), named + "\n");
  EXPECT_TRUE(check_at_start_up(harness_, data(), fs_).ok());
  EXPECT_EQ(testing::read_text(media() / photo), kPhoto);

  // An empty folder in its place (the disk not mounted) is not taken.
  const fs::path aside = data() / "disk-away";
  fs::rename(media(), aside);
  fs::create_directory(media());
  const Status refused = keep_photos_folder(data(), fs_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, kPhotosFolderAwayCode);
  EXPECT_TRUE(names_in(media()).empty());
  EXPECT_EQ(recorded(), named);
}

// A photos disk that does not answer holds nothing up for long: the upload
// is refused as away after the look's bound, a command behind it is
// answered, and a look asked for while the first still waits answers at
// once. Once the disk answers, all works again.
TEST_F(PhotosFolderTest, APhotosDiskThatDoesNotAnswerHoldsNothingUp) {
  store_photo();
  testing::SilentDisk silent(fs_, media());
  harness_.service().with_backend(
      [&](Backend& backend) { backend.file_system = std::shared_ptr<FileSystem>(&silent, [](FileSystem*) {}); });
  auto first = std::async(std::launch::async, [&] { return begin(); });
  const bool answered = first.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Asked while the first look still waits on the disk (never waited on
  // past 30 s: the disk is let answer in any case).
  auto second = std::async(std::launch::async, [&] { return begin(); });
  auto search = std::async(std::launch::async, [&] { return harness_.call("properties_search", R"({"search":""})"); });
  const bool others_answered = second.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                               search.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const bool still_waiting = photos_disk_calls_waiting();
  silent.answer();
  const Result<ReplyValue> refused = first.get();
  const Result<ReplyValue> second_answer = second.get();
  const Result<ReplyValue> search_answer = search.get();
  testing::until_no_photos_disk_call_waits(std::chrono::seconds(30));
  ASSERT_TRUE(answered) << "the upload waited on the disk";
  ASSERT_TRUE(others_answered) << "a command waited on the disk";
  EXPECT_TRUE(silent.asked());
  expect_away(refused, true);
  expect_away(second_answer, true);
  EXPECT_TRUE(search_answer.ok()) << search_answer.error().code;
  EXPECT_TRUE(still_waiting);
  ASSERT_FALSE(photos_disk_calls_waiting());
  EXPECT_TRUE(begin().ok());
  harness_.service().with_backend(
      [&](Backend& backend) { backend.file_system = std::shared_ptr<FileSystem>(&fs_, [](FileSystem*) {}); });
}

// The look names the folder "media" leads to by the identity status gives
// it: of the folder itself, or of where a link at "media" leads, not of the
// link.
TEST(PhotosFolderLookTest, AFolderIsKnownByTheIdentityOfWhereMediaLeads) {
  testing::TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path disk = root.path() / "disk";
  fs::create_directories(data / "media");
  fs::create_directories(disk);
  FileSystem& files = real_file_system();
  const auto expect_identity_of = [&](const fs::path& folder) {
    const PhotosFolderLook look = look_at_photos_folder(data, files);
    ASSERT_EQ(look.state, PhotosFolderLook::State::Folder);
    const IoResult<FileStatus> facts = files.status(folder);
    ASSERT_TRUE(facts.ok());
    EXPECT_EQ(look.identity, facts->identity);
    EXPECT_NE(look.identity, FileIdentity{});
  };
  expect_identity_of(data / "media");
  fs::remove(data / "media");
  fs::create_directory_symlink(disk, data / "media");
  expect_identity_of(disk);
}

}  // namespace
}  // namespace hesto
