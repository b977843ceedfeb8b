// The media scheme's answers: access rules, the range matrix on real files,
// headers, thumbnails through the hook, and streaming of long files.
#include "media/media_view.h"

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media/media_copy.h"
#include "media/media_files.h"
#include "media/media_startup.h"
#include "service/backend.h"
#include "testing/backend_harness.h"
#include "testing/fault_file_system.h"
#include "testing/temp_folder.h"
#include "testing/move_race.h"

namespace hesto {
namespace {

using testing::BackendHarness;

// The fixture stores one item under each of these ids; they differ in role, attachment, type, size
// and whether a file exists on disk.
constexpr std::string_view kPhoto = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kDocument = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr std::string_view kLooseDocument = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
constexpr std::string_view kOdd = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
constexpr std::string_view kEmpty = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
constexpr std::string_view kNoFile = "ffffffff-ffff-4fff-8fff-ffffffffffff";

// Repeatable content in which a shifted slice shows up. i * 31 alone would repeat every 256 bytes;
// i / 251 breaks that, so byte 0 is 0 while byte 256 is 1. A shorter pattern is the beginning of a
// longer one, so files made from it are told apart by their length.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  return bytes;
}

// Stands in for the real thumbnail maker: ensure() notes what was asked and returns whatever the
// test last put in answer. The test can so choose each form of answer and afterwards prove which
// requests reached the hook.
class FakeThumbnails final : public ThumbnailService {
 public:
  void queue(ThumbnailJob job) override { queued.push_back(std::move(job)); }
  ThumbnailAnswer ensure(const ThumbnailJob& job, ThumbnailKind kind) override {
    asked.emplace_back(job.media_id, kind);
    return answer;
  }
  std::vector<ThumbnailJob> queued;
  std::vector<std::pair<std::string, ThumbnailKind>> asked;
  ThumbnailAnswer answer;
};

class MediaViewTest : public ::testing::Test {
 protected:
  // Unlocks the session without an owner grant, so documents start out refused. The property is
  // saved before the items are added because the attached document needs its id.
  void SetUp() override {
    harness_.unlock_session();
    // A failing ASSERT inside the lambda leaves the lambda only; SetUp itself would go on.
    harness_.service().with_backend([](Backend& backend) { ASSERT_TRUE(open_media_store(backend).ok()); });
    auto saved = harness_.call(
        "property_save",
        R"({"input":{"specifications":{"propertyType":"house","district":"المنصور","areaSqm":"200"},)"
        R"("offer":{"transactionType":"sale","askingPrice":"150000"}}})");
    ASSERT_TRUE(saved.ok());
    property_ = saved.value()["id"];
    add(kPhoto, "public", "image/png", "NULL", "staged", pattern(1000));
    // The property argument goes into the SQL as it is, so an id brings its own quotes while NULL
    // comes without them.
    add(kDocument, "document", "image/jpeg", "'" + property_ + "'", "attached", pattern(300));
    add(kLooseDocument, "document", "image/jpeg", "NULL", "staged", pattern(10));
    add(kOdd, "public", "application/x-odd", "NULL", "staged", pattern(10));
    add(kEmpty, "public", "image/gif", "NULL", "staged", "");
    // Inserted directly rather than through add(), which would also write a file. This item passes
    // the access check and fails only when its stored file is opened.
    harness_.execute(fmt::format(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES ('{}', NULL, 'public', 'image', 'n', 'image/png', 1, 'x', 0, 'staged', 't')",
        kNoFile));
  }

  // Writes the row and the stored file together, with the bytes column taken from the content. The
  // sha256 column is only a label made from the id, not a hash of the content, so no test may rely
  // on it matching.
  void add(std::string_view id, std::string_view role, std::string_view mime, const std::string& property,
           std::string_view status, const std::string& content) {
    harness_.execute(fmt::format(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES ('{}', {}, '{}', 'image', 'n', '{}', {}, 'sha-{}', 0, '{}', 't')",
        id, property, role, mime, content.size(), id, status));
    testing::write_text(*media_file_path(harness_.data_dir(), id), content);
  }

  // A response read to its end, so that a test can compare status, headers and body at once.
  struct Answer {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  // Makes the request the way a caller does: the backend is held only while the lookup runs, and
  // the body is read after it is let go. No cap is passed, so the default of kMaxRangeBytes
  // applies to ranged requests.
  Answer get(std::string_view path, std::optional<std::string_view> range = std::nullopt,
             std::string_view query = "") {
    MediaLookup lookup = [this](std::string_view id) {
      return harness_.service().with_backend([&](Backend& backend) { return open_media_for_view(backend, id); });
    };
    MediaResponse response = serve_media_request(lookup, real_file_system(), path, query, range);
    Answer answer{response.status, response.headers, {}};
    // The small buffer makes long bodies arrive in many pieces: 20,971,520 bytes take at least
    // 5120 reads, so the offset kept between reads is tested too.
    char buffer[4096];
    for (;;) {
      auto got = response.read(buffer, sizeof buffer);
      EXPECT_TRUE(got.ok());
      // EXPECT_TRUE does not stop the helper, so a failed read must leave the loop here; got holds
      // no count to use then.
      if (!got.ok() || *got == 0) break;
      answer.body.append(buffer, *got);
    }
    // Holds for every answer fetched through this helper, errors included: the length promised to
    // the transport is exactly what read() delivers.
    EXPECT_EQ(answer.body.size(), response.length);
    return answer;
  }

  // Gives the first header of that name. The text "(none)" for a missing one lets a table of cases
  // expect absence like any other value.
  static std::string header(const Answer& answer, std::string_view name) {
    for (const auto& [key, value] : answer.headers) {
      if (key == name) return value;
    }
    return "(none)";
  }

  BackendHarness harness_;
  std::string property_;
};

TEST_F(MediaViewTest, PathsAndAccess) {
  const auto photo = fmt::format("/media/{}", kPhoto);
  EXPECT_EQ(get(photo).status, 200);
  // "/media" is one character short of the prefix, "/media/" has an empty id, the next is a way
  // out of the folder and the last has letters that are not hexadecimal. All must look alike from
  // outside: 404, no headers, no body.
  for (std::string_view path : {"/media", "/other", "/", "/media/", "/media/../hesto.sqlite",
                                "/media/gggggggg-aaaa-4aaa-8aaa-aaaaaaaaaaaa"}) {
    const Answer answer = get(path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_TRUE(answer.headers.empty());
    EXPECT_TRUE(answer.body.empty());
  }
  // The row exists and access is granted, but there is no file to open.
  EXPECT_EQ(get(fmt::format("/media/{}", kNoFile)).status, 404);
  // A document needs its property's owner grant, and must be attached.
  EXPECT_EQ(get(fmt::format("/media/{}", kDocument)).status, 403);
  EXPECT_EQ(get(fmt::format("/media/{}", kLooseDocument)).status, 403);
  // Unlocks again, now with the grant for this one property. The attached document opens, while
  // the loose one stays refused because it has no property that a grant could name.
  harness_.unlock_session({"owner:" + property_});
  const Answer document = get(fmt::format("/media/{}", kDocument));
  EXPECT_EQ(document.status, 200);
  EXPECT_EQ(header(document, "Cache-Control"), "no-store");
  EXPECT_EQ(get(fmt::format("/media/{}", kLooseDocument)).status, 403);
  // Locking takes away public photos too: the session check comes before the role is looked at,
  // and SESSION_LOCKED is answered with 403 like a missing grant.
  ASSERT_TRUE(harness_.call("session_lock").ok());
  EXPECT_EQ(get(photo).status, 403);
  EXPECT_EQ(get(fmt::format("/media/{}", kDocument)).status, 403);
}

TEST_F(MediaViewTest, HeadersInOrder) {
  const Answer whole = get(fmt::format("/media/{}", kPhoto));
  // Compares the whole list, so an added, missing or reordered header fails here.
  EXPECT_EQ(whole.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Content-Type", "image/png"},
                               {"Accept-Ranges", "bytes"},
                               {"Cache-Control", "private, max-age=31536000, immutable"},
                               {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_EQ(whole.body, pattern(1000));
  // The end lies past the file and is cut to its last byte: of 1000 bytes, 900 to 999 remain,
  // which is 100 bytes. Content-Range is appended after the fixed headers, so back() finds it.
  const Answer ranged = get(fmt::format("/media/{}", kPhoto), "bytes=900-5000");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.headers.back(), (std::pair<std::string, std::string>{"Content-Range", "bytes 900-999/1000"}));
  EXPECT_EQ(ranged.body, pattern(1000).substr(900));
  // The row's type is not one of the known media types, so it is not passed on to the client.
  EXPECT_EQ(header(get(fmt::format("/media/{}", kOdd)), "Content-Type"), "application/octet-stream");
}

TEST_F(MediaViewTest, RangesOnRealFiles) {
  const std::string id(kPhoto);
  // from and count name the slice of the 1000-byte photo expected as the body; a count of 0 stands
  // for the empty body of a 416.
  struct Case {
    std::optional<std::string_view> range;
    int status;
    std::string content_range;
    std::size_t from, count;
  };
  // A suffix of 500 starts at 1000 - 500 = 500, and a suffix of 0 names no byte. Byte 1000 is one
  // past the last, 999. An unreadable start counts as 0, so "abc-10" gives 11 bytes, and "bytes=5"
  // without a dash gives everything, still as 206. A unit other than bytes is ignored and answered
  // as if no range were sent.
  const Case cases[] = {
      {"bytes=-500", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=abc-10", 206, "bytes 0-10/1000", 0, 11},
      {"bytes=5", 206, "bytes 0-999/1000", 0, 1000},
      {"items=0-10", 200, "(none)", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.range.value_or("none")));
    const Answer answer = get("/media/" + id, c.range);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(header(answer, "Content-Range"), c.content_range);
    EXPECT_EQ(answer.body, pattern(1000).substr(c.from, c.count));
  }
  // An empty file can be fetched whole with 200, but has no byte 0, so even the open range
  // "bytes=0-" cannot be met.
  const Answer empty = get(fmt::format("/media/{}", kEmpty));
  EXPECT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.body.empty());
  EXPECT_EQ(get(fmt::format("/media/{}", kEmpty), "bytes=0-").status, 416);
}

TEST_F(MediaViewTest, ALongFileIsStreamedWholeWithoutARangeAndCutToEightMegabytesWithOne) {
  // 20 MiB, two and a half times the 8 MiB cap, so a cap wrongly applied to the request without a
  // range would show.
  const std::string big = pattern(20'971'520);
  add("12345678-1234-4234-8234-123456789012", "public", "video/mp4", "NULL", "staged", big);
  const Answer whole = get("/media/12345678-1234-4234-8234-123456789012");
  EXPECT_EQ(whole.status, 200);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 20 MiB.
  EXPECT_TRUE(whole.body == big);
  const Answer first = get("/media/12345678-1234-4234-8234-123456789012", "bytes=0-");
  EXPECT_EQ(first.status, 206);
  // The cap is 8,388,608 bytes, so the last one sent is 8,388,607; the total after the slash stays
  // that of the whole file, which tells the client that there is more.
  EXPECT_EQ(header(first, "Content-Range"), "bytes 0-8388607/20971520");
  EXPECT_TRUE(first.body == big.substr(0, 8'388'608));
}

TEST_F(MediaViewTest, ThumbnailsComeThroughTheHook) {
  // The test keeps its own pointer to the installed service and changes the answer between
  // requests.
  auto thumbnails = std::make_shared<FakeThumbnails>();
  harness_.service().with_backend([&](Backend& backend) { install_thumbnail_service(backend, thumbnails); });
  const std::string photo = fmt::format("/media/{}", kPhoto);
  // None can be made: the stored file.
  EXPECT_EQ(get(photo, std::nullopt, "size=card").body, pattern(1000));
  thumbnails->answer.form = ThumbnailAnswer::Form::Fresh;
  thumbnails->answer.bytes = "jpeg!";
  // The size is found behind another parameter. The bytes asked for, 2 to 3, are not cut out: the
  // five fresh bytes come whole and Content-Range says so.
  const Answer fresh = get(photo, "bytes=2-3", "x=1&size=preview");
  EXPECT_EQ(fresh.status, 206);
  EXPECT_EQ(fresh.body, "jpeg!");
  EXPECT_EQ(header(fresh, "Content-Type"), "image/jpeg");
  EXPECT_EQ(header(fresh, "Content-Range"), "bytes 0-4/5");
  testing::TempFolder folder;
  testing::write_text(folder / "card.jpg", "kept thumbnail");
  // A stored thumbnail goes through the same range fitting as a stored file: skipping the five
  // characters of "kept " leaves "thumbnail".
  thumbnails->answer = {ThumbnailAnswer::Form::Stored, folder / "card.jpg", {}};
  EXPECT_EQ(get(photo, "bytes=5-", "size=card").body, "thumbnail");
  // Neither query asks for a thumbnail: "cardx" is not a known size, and the empty first size
  // decides even though a valid one follows. Both get the stored photo.
  EXPECT_EQ(get(photo, std::nullopt, "size=cardx").body, pattern(1000));
  EXPECT_EQ(get(photo, std::nullopt, "size=&size=card").body, pattern(1000));
  harness_.unlock_session({"owner:" + property_});
  // The grant is open and the size is valid, but a document carries no thumbnail job, so its own
  // file is sent.
  EXPECT_EQ(get(fmt::format("/media/{}", kDocument), std::nullopt, "size=card").body, pattern(300));
  // Three entries for six requests: the two odd sizes and the document never reached the service.
  // The first entry counts although its answer held no thumbnail.
  EXPECT_EQ(thumbnails->asked, (std::vector<std::pair<std::string, ThumbnailKind>>{
                                   {std::string(kPhoto), ThumbnailKind::Card},
                                   {std::string(kPhoto), ThumbnailKind::Preview},
                                   {std::string(kPhoto), ThumbnailKind::Card}}));
}

// A backend lock for calling the copy operations directly.
class HarnessAccess final : public BackendAccess {
 public:
  explicit HarnessAccess(BackendHarness& harness) : harness_(harness) {}

 protected:
  void run_locked(const std::function<void(Backend&)>& step) override {
    harness_.service().with_backend([&](Backend& backend) { step(backend); });
  }

 private:
  BackendHarness& harness_;
};

TEST_F(MediaViewTest, SavingACopy) {
  testing::TempFolder out;
  // "con" is a reserved device name on Windows whatever its extension, so the reply below offers
  // "_con.txt". The file itself is still written under the name in the chosen path.
  harness_.execute(fmt::format("UPDATE media SET name = 'con.txt' WHERE id = '{}'", kPhoto));
  auto saved = harness_.call("media_export", fmt::format(R"({{"id":"{}","path":"{}"}})", kPhoto,
                                                         (out / "copy.png").string()));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(saved.value(), ReplyValue::parse(R"({"bytes":1000,"name":"_con.txt","saved":true})"));
  EXPECT_EQ(testing::read_text(out / "copy.png"), pattern(1000));
  // One entry in the folder means that the temporary part file is gone as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(harness_.query_text("SELECT action FROM audit ORDER BY id DESC LIMIT 1"), "media.export");

  std::filesystem::create_symlink(out / "copy.png", out / "link.png");
  std::filesystem::create_directories(out / "folder");
  // The database and the stored document share one message with the route through the to-data
  // link, so a link does not get around the guard. The last path would lead to the data if its
  // text were shortened first; since "not-yet" does not exist, it is refused as a missing folder.
  const struct {
    std::string path;
    std::string message;
  } refused[] = {
      {"", "اختر مكان الحفظ من نافذة الحفظ."},
      {"relative.png", "اختر مكان الحفظ من نافذة الحفظ."},
      {(out / "missing" / "x.png").string(), "المجلد المختار غير موجود."},
      {(out / "link.png").string(), "لا يمكن الحفظ فوق اختصار؛ اختر اسماً آخر."},
      {(out / "folder").string(), "المكان المختار مجلد؛ اختر اسماً للملف."},
      {(harness_.data_dir() / "hesto.sqlite").string(), "تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر."},
      {(harness_.data_dir() / "media" / kDocument).string(), "تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر."},
      {(out / "to-data" / "hesto.sqlite").string(), "تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر."},
      {(out / "not-yet" / ".." / "to-data" / "hesto.sqlite").string(), "المجلد المختار غير موجود."},
  };
  // Made after the table, which holds only path strings; the link needs to exist only when the
  // loop below uses them.
  std::filesystem::create_directory_symlink(harness_.data_dir(), out / "to-data");
  for (const auto& c : refused) {
    // dump() turns the path into a quoted JSON string, so the template has no quotes around it and
    // special characters are escaped.
    auto answer = harness_.call("media_export", fmt::format(R"({{"id":"{}","path":{}}})", kPhoto,
                                                            ReplyValue(c.path).dump()));
    ASSERT_FALSE(answer.ok()) << c.path;
    EXPECT_EQ(answer.error().message, c.message) << c.path;
  }
  // The refusals above included this file as a target; its content shows that nothing was written
  // before the answer.
  EXPECT_EQ(testing::read_text(*media_file_path(harness_.data_dir(), kDocument)), pattern(300));
  // This test opened no owner grant, so the document cannot be exported even to an ordinary place.
  EXPECT_EQ(harness_.call("media_export", fmt::format(R"({{"id":"{}","path":"/tmp/x"}})", kDocument)).error().code,
            "FORBIDDEN");
}

// Where the file system answers EINVAL to every rename flag (ntfs-3g, NFS,
// FUSE without rename2), a copy saves under a new name as over an older
// file of the same name.
TEST_F(MediaViewTest, ACopySavesWhereTheFileSystemKnowsNoRenameFlags) {
  testing::TempFolder out;
  testing::FaultFileSystem files;
  files.refuse_rename_flags = true;
  const GuardedFolders guarded = *gather_guarded_folders(files, harness_.data_dir());
  const auto source = *media_file_path(harness_.data_dir(), kPhoto);
  // Only old.png exists beforehand, so the loop covers both a free name and one being replaced.
  testing::write_text(out / "old.png", "an older copy");
  for (const char* name : {"new.png", "old.png"}) {
    auto saved = save_copy_to_path(files, source, out / name, guarded);
    ASSERT_TRUE(saved.ok()) << name << ": " << saved.error().message;
    EXPECT_EQ(testing::read_text(out / name), pattern(1000)) << name;
  }
  // Just the two copies remain; a temporary file left by the path without flags would make it
  // three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator()), 2);
}

TEST_F(MediaViewTest, AMoveFailingAtAnyCallKeepsALinkPutAtTheChosenName) {
  const auto source = *media_file_path(harness_.data_dir(), kPhoto);
  // The helper hands in the file system that fails, so the guarded folders and the copy must both
  // go through files and not through the real one. The callback reports only whether the copy
  // succeeded.
  testing::expect_a_failing_move_keeps_a_link_at_the_chosen_name(
      "c.png", [&](testing::FaultFileSystem& files, const std::filesystem::path& chosen) {
        const GuardedFolders guarded = *gather_guarded_folders(files, harness_.data_dir());
        return save_copy_to_path(files, source, chosen, guarded).ok();
      });
}

// The data folder reached through a second mount is refused like the
// folder itself: only what the folders are counts, never the path's text.
TEST_F(MediaViewTest, ACopyIsNeverSavedIntoASecondMountOfTheDataFolder) {
  testing::TempFolder out;
  testing::FaultFileSystem files;
  // Makes the fault file system treat the mounted path as the data folder seen through another
  // mount, which a comparison of path texts would miss.
  files.mount_twin(out / "mounted", harness_.data_dir());
  const GuardedFolders guarded = *gather_guarded_folders(files, harness_.data_dir());
  const std::string database_before = testing::read_text(harness_.data_dir() / "hesto.sqlite");
  const auto source = *media_file_path(harness_.data_dir(), kPhoto);
  for (const auto& path : {out / "mounted" / "hesto.sqlite", out / "mounted" / "media" / std::string(kDocument)}) {
    auto saved = save_copy_to_path(files, source, path, guarded);
    ASSERT_FALSE(saved.ok()) << path;
    EXPECT_EQ(saved.error().message, "تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر.") << path;
  }
  EXPECT_EQ(testing::read_text(harness_.data_dir() / "hesto.sqlite"), database_before);
  EXPECT_EQ(testing::read_text(*media_file_path(harness_.data_dir(), kDocument)), pattern(300));
  // The same guarded set still allows an ordinary folder, so the refusals above do not come from
  // refusing everything.
  EXPECT_TRUE(save_copy_to_path(files, source, out / "copy.png", guarded).ok());
}

// The chosen folder swapped for a link to the data folder at one step of a
// copy (the fault twin's hook, a later step each round) never puts the
// copy, nor its part file, in the data folder: the database stays byte for
// byte after each round.
TEST_F(MediaViewTest, AFolderSwappedForALinkAfterTheCheckChangesNothingInTheData) {
  testing::TempFolder out;
  const std::filesystem::path data = harness_.data_dir();
  const std::filesystem::path chosen = out / "chosen";
  const std::filesystem::path other = out / "other";
  std::filesystem::create_directories(chosen);
  // The link waits beside the chosen folder. RENAME_EXCHANGE later swaps the two names in one
  // step, so there is no moment at which the chosen path is missing.
  std::filesystem::create_directory_symlink(data, other);
  testing::FaultFileSystem files;
  const GuardedFolders guarded = *gather_guarded_folders(files, data);
  const auto source = *media_file_path(data, kPhoto);
  const std::string database = testing::read_text(data / "hesto.sqlite");
  // Round n swaps just before step n of the copy, so the rounds together try each gap between its
  // calls. Twelve is only an upper limit; the loop ends earlier once a copy finishes before its
  // swap is due.
  for (int round = 1; round <= 12; ++round) {
    SCOPED_TRACE(round);
    int step = 0;
    files.before_step = [&](const testing::FaultFileSystem::Step&) {
      // Equality, not at least: a second swap in the same copy would put the real folder back and
      // hide what is being tested.
      if (++step == round) {
        ASSERT_EQ(::renameat2(AT_FDCWD, chosen.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
      }
    };
    (void)save_copy_to_path(files, source, chosen / "hesto.sqlite", guarded);
    // The hook refers to step, which ends with this round, so it must not stay installed.
    files.before_step = nullptr;
    // If the copy took seven steps, round 8 never swapped, and swapping back below would then
    // create the very state it is meant to undo.
    const bool swapped = step >= round;
    if (swapped) {
      ASSERT_EQ(::renameat2(AT_FDCWD, chosen.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    }
    // The copy's result is ignored because a swap may make it fail or succeed; what counts is the
    // database. The copy was aimed at the name hesto.sqlite so that following the link would hit
    // it.
    EXPECT_EQ(testing::read_text(data / "hesto.sqlite"), database);
    // Looks for part files under their own names too, since one left in the data folder would not
    // change the database.
    for (const auto& e : std::filesystem::directory_iterator(data)) {
      EXPECT_EQ(e.path().filename().string().find("part"), std::string::npos) << e.path();
    }
    if (!swapped) break;
  }
}

// A copy clears what cut-off copies to the same name left in the folder it
// holds, listed and removed through that folder: the chosen folder swapped
// for a link to another folder as the leftover goes takes nothing from
// where the link leads, not even a file of the very same name.
TEST_F(MediaViewTest, LeftoversAreClearedOnlyInTheFolderHeld) {
  testing::TempFolder out;
  const std::filesystem::path chosen = out / "chosen";
  const std::filesystem::path elsewhere = out / "elsewhere";
  const std::filesystem::path link = out / "link";
  // The form of a part file: the destination's name, "~", eight hexadecimal digits and a fixed
  // ending. The copy to photo.png below recognizes it as its own leftover.
  const std::string leftover = "photo.png~0123abcd.hesto-part";
  std::filesystem::create_directories(chosen);
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, link);
  testing::write_text(chosen / leftover, "cut off");
  testing::write_text(elsewhere / leftover, "not this copy's");
  testing::FaultFileSystem files;
  const GuardedFolders guarded = *gather_guarded_folders(files, harness_.data_dir());
  bool swapped = false;
  // Fires at the first removal of a leftover, after the copy has listed the folder and before the
  // file goes. The flag keeps later removals from swapping the names back.
  files.before_step = [&](const testing::FaultFileSystem::Step& step) {
    if (step.op != testing::FsOp::RemoveUnlockedFile || swapped) return;
    swapped = true;
    ASSERT_EQ(::renameat2(AT_FDCWD, chosen.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
  };
  auto saved = save_copy_to_path(files, *media_file_path(harness_.data_dir(), kPhoto), chosen / "photo.png", guarded);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  // Without this the test would pass even if no removal had ever happened.
  ASSERT_TRUE(swapped);
  // Gives the real folder its name back, so the checks below read the folder the copy held and not
  // the one the link leads to.
  ASSERT_EQ(::renameat2(AT_FDCWD, chosen.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
  EXPECT_EQ(testing::read_text(elsewhere / leftover), "not this copy's");
  EXPECT_EQ(testing::folder_names(chosen), std::vector<std::string>{"photo.png"});
  EXPECT_EQ(testing::read_text(chosen / "photo.png"), pattern(1000));
}

// Every folder of the office's data is guarded wherever it lies: the photos
// moved to a second disk behind a link (a copy saved over another stored
// photo there was replaced and answered saved), and a second mount of the
// photos, the logs or the backups.
TEST_F(MediaViewTest, ACopyNeverReplacesAFileOfTheOfficeDataWhereverItsFolderLies) {
  testing::TempFolder out;
  const std::filesystem::path data = harness_.data_dir();
  const std::filesystem::path photos = out / "disk2" / "media";
  std::filesystem::create_directories(out / "disk2");
  // Moves the photos by copying them, removing the original and putting a link in its place, as an
  // office with a second disk would have it.
  std::filesystem::copy(data / "media", photos, std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(data / "media");
  std::filesystem::create_directory_symlink(photos, data / "media");
  std::filesystem::create_directories(data / "logs");
  std::filesystem::create_directories(data / "backups");
  testing::write_text(data / "logs" / "hesto.log", "log");
  testing::write_text(data / "backups" / "old.hestobak", "old");
  testing::FaultFileSystem files;
  files.mount_twin(out / "mnt-media", photos);
  files.mount_twin(out / "mnt-logs", data / "logs");
  files.mount_twin(out / "mnt-backups", data / "backups");
  // Gathered after the link and the twins are in place, because the folders are judged by what
  // they are at that moment.
  const GuardedFolders guarded = *gather_guarded_folders(files, data);
  const auto source = *media_file_path(data, kPhoto);
  // Each target is an existing file of the data, reached by the real place behind the link or by a
  // second mount, never by the plain path in the data folder.
  const std::filesystem::path refused[] = {
      photos / std::string(kDocument),
      out / "mnt-media" / std::string(kDocument),
      out / "mnt-logs" / "hesto.log",
      out / "mnt-backups" / "old.hestobak",
  };
  for (const auto& path : refused) {
    auto saved = save_copy_to_path(files, source, path, guarded);
    ASSERT_FALSE(saved.ok()) << path;
    EXPECT_EQ(saved.error().message, "تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر.") << path;
  }
  // Repeats the first case through the operation, which gathers its guarded folders itself instead
  // of taking the set built by this test.
  auto through_operation = harness_.call(
      "media_export", fmt::format(R"({{"id":"{}","path":{}}})", kPhoto,
                                  ReplyValue((photos / std::string(kDocument)).string()).dump()));
  ASSERT_FALSE(through_operation.ok());
  EXPECT_EQ(through_operation.error().message, "تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر.");
  EXPECT_EQ(testing::read_text(photos / std::string(kDocument)), pattern(300));
  EXPECT_EQ(testing::read_text(data / "logs" / "hesto.log"), "log");
  EXPECT_EQ(testing::read_text(data / "backups" / "old.hestobak"), "old");
  // A place beside the guarded folders on the same disk stays usable.
  EXPECT_TRUE(save_copy_to_path(files, source, out / "copy.png", guarded).ok());
  EXPECT_EQ(testing::read_text(out / "copy.png"), pattern(1000));
}

// A link on the way to the office's data is office data: a file of the data
// (a backup here, the database alike) kept on a second disk and reached
// through a shortcut in the home folder is cut off when the shortcut is
// replaced. The shortcut, and a name of the user's own that leads to it, are
// refused as plainly as a file of the data; a name beside them is free.
TEST_F(MediaViewTest, ACopyNeverReplacesALinkOnTheWayToTheOfficeData) {
  namespace fs = std::filesystem;
  testing::TempFolder out;
  const fs::path data = harness_.data_dir();
  const fs::path home = out / "home";
  const fs::path kept = out / "disk2" / "kept.hestobak";
  fs::create_directories(home);
  fs::create_directories(data / "backups");
  fs::create_directories(kept.parent_path());
  testing::write_text(kept, "kept");
  // Builds a chain: the backup's name in the data leads to the shortcut, and the shortcut to the
  // file on the second disk. "mine" leads to the shortcut too, but nothing in the data passes
  // through it.
  fs::create_symlink(kept, home / "backup-shortcut");
  fs::create_symlink(home / "backup-shortcut", data / "backups" / "kept.hestobak");
  fs::create_symlink(home / "backup-shortcut", home / "mine");
  for (const fs::path& path : {home / "backup-shortcut", home / "mine"}) {
    auto answer = harness_.call("media_export",
                                fmt::format(R"({{"id":"{}","path":{}}})", kPhoto, ReplyValue(path.string()).dump()));
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error().message, "تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر.") << path;
  }
  // Reads the link itself, since a copy written over the shortcut would leave an ordinary file
  // here. The next line follows the whole chain from the data folder.
  EXPECT_EQ(fs::read_symlink(home / "backup-shortcut"), kept);
  EXPECT_EQ(testing::read_text(data / "backups" / "kept.hestobak"), "kept");
  auto beside = harness_.call("media_export", fmt::format(R"({{"id":"{}","path":{}}})", kPhoto,
                                                          ReplyValue((home / "copy.png").string()).dump()));
  ASSERT_TRUE(beside.ok()) << beside.error().message;
}

// Runs `meanwhile` once, as the next copy through `files` writes its first
// bytes.
void when_first_written(testing::FaultFileSystem& files, std::function<void()> meanwhile) {
  files.before_step = [meanwhile = std::move(meanwhile), started = false](const testing::FaultFileSystem::Step& step) mutable {
    if (started || step.op != testing::FsOp::Append) return;
    // Set before the call, because meanwhile usually copies through the same files and its own
    // first write comes back into this hook; without the flag it would start itself again without
    // end.
    started = true;
    meanwhile();
  };
}

// Two copies saved to one path at once: each writes its own part file, so
// both are whole, both answer saved, and the name ends up holding the one
// that finished last, never a mix or the other's half-written file.
TEST_F(MediaViewTest, TwoCopiesToOnePathAtOnceNeverDisturbEachOther) {
  testing::TempFolder out;
  testing::FaultFileSystem files;
  const GuardedFolders guarded = *gather_guarded_folders(files, harness_.data_dir());
  const auto destination = out / "photo.png";
  const auto first = *media_file_path(harness_.data_dir(), kPhoto);
  const auto second = *media_file_path(harness_.data_dir(), kDocument);
  // Empty until the hook has run, which lets the test tell a second copy that never started from
  // one that failed.
  std::optional<Result<std::uint64_t>> other;
  // While the first copy writes its first bytes, the second runs whole.
  when_first_written(files, [&] { other.emplace(save_copy_to_path(files, second, destination, guarded)); });
  auto saved = save_copy_to_path(files, first, destination, guarded);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->ok()) << other->error().message;
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  // Each copy reports its own size, 1000 and 300, and the name holds the 1000 bytes of the one
  // that finished last.
  EXPECT_EQ(*saved, 1000u);
  EXPECT_EQ(**other, 300u);
  EXPECT_EQ(testing::read_text(destination), pattern(1000));
  EXPECT_EQ(testing::folder_names(out.path()), std::vector<std::string>{"photo.png"});
}

// The default name keeps up to 120 characters: 240 bytes in Arabic. Its
// temporary name fits wherever the name itself fits (255 bytes). A copy cut
// off half way leaves its part file; the next save to the same place clears
// it, while the part file of a copy still being written there stays.
TEST_F(MediaViewTest, ACopyUnderALongArabicNameIsSavedAndClearsWhatACutOffCopyLeft) {
  std::string letters;
  // This letter takes two bytes in UTF-8, so 120 of them make 240 bytes.
  for (int i = 0; i < 120; ++i) letters += "ب";
  // 116 letters are 232 bytes, so the cut falls between letters; with ".png" the first name has
  // 120 characters in 236 bytes. The second is the longest in bytes and has no ending, the third
  // an ordinary short one.
  const std::string names[] = {letters.substr(0, 2 * 116) + ".png", letters, "photo.png"};
  for (const std::string& name : names) {
    testing::TempFolder out;
    harness_.execute(fmt::format("UPDATE media SET name = '{}' WHERE id = '{}'", name, kPhoto));
    const auto destination = out / name;
    auto saved = harness_.call("media_export", fmt::format(R"({{"id":"{}","path":{}}})", kPhoto,
                                                           ReplyValue(destination.string()).dump()));
    ASSERT_TRUE(saved.ok()) << name.size() << " bytes: " << saved.error().message;
    EXPECT_EQ(saved.value()["name"], name);
    EXPECT_EQ(testing::read_text(destination), pattern(1000));
    // Looks like a leftover but belongs to other.png, so saving to this name must leave it alone.
    testing::write_text(out / ("other.png~0123abcd.hesto-part"), "another destination's");

    // Cut off in its first write, as by a stop of the program.
    testing::FaultFileSystem files;
    const GuardedFolders guarded = *gather_guarded_folders(files, harness_.data_dir());
    const auto photo = *media_file_path(harness_.data_dir(), kPhoto);
    const auto document = *media_file_path(harness_.data_dir(), kDocument);
    // The exception leaves the copy at its first write, when the part file has been created but
    // holds nothing yet, and no later step of the copy runs.
    files.before_step = [](const testing::FaultFileSystem::Step& step) {
      if (step.op == testing::FsOp::Append) throw std::runtime_error("stopped");
    };
    EXPECT_THROW((void)save_copy_to_path(files, photo, destination, guarded), std::runtime_error);
    // The finished copy, the other destination's leftover and the new part file. Without the third
    // there would be nothing for the next save to clear.
    ASSERT_EQ(testing::folder_names(out.path()).size(), 3u) << name.size() << " bytes: no part file was left";

    // The next save clears the leftover, and a copy that starts meanwhile
    // keeps its own part file.
    std::optional<Result<std::uint64_t>> meanwhile;
    // Replaces the hook that throws. The inner copy starts while the outer one has its part file
    // open, so clearing leftovers there must spare that file.
    when_first_written(files, [&] { meanwhile.emplace(save_copy_to_path(files, photo, destination, guarded)); });
    auto again = save_copy_to_path(files, document, destination, guarded);
    ASSERT_TRUE(meanwhile.has_value());
    ASSERT_TRUE(meanwhile->ok()) << meanwhile->error().message;
    ASSERT_TRUE(again.ok()) << again.error().message;
    // The outer copy, of the 300-byte document, finishes last and so gives the name its content.
    EXPECT_EQ(testing::read_text(destination), pattern(300));
    // The cut-off copy's part file is gone and both copies cleaned up after themselves; only the
    // other destination's leftover remains.
    EXPECT_EQ(testing::folder_names(out.path()), (std::vector<std::string>{"other.png~0123abcd.hesto-part", name}))
        << name.size() << " bytes";
  }
}

TEST_F(MediaViewTest, SavingAPropertysPhotos) {
  const std::string second = "99999999-9999-4999-8999-999999999999";
  add(second, "public", "image/jpeg", "NULL", "staged", pattern(50));
  // Attaches three photos in a fixed order, with the one that has no file in the middle.
  auto attached = harness_.call(
      "property_save",
      fmt::format(R"({{"id":"{}","input":{{"specifications":{{"propertyType":"house","district":"المنصور",)"
                  R"("areaSqm":"200"}},"offer":{{"transactionType":"sale","askingPrice":"150000"}},)"
                  R"("expectedVersion":1,"media":["{}","{}","{}"]}}}})",
                  property_, kPhoto, kNoFile, second));
  ASSERT_TRUE(attached.ok()) << attached.error().message;
  testing::TempFolder out;
  auto first = harness_.call("media_export_photos",
                             fmt::format(R"({{"id":"{}","path":"{}"}})", property_, out.path().string()));
  ASSERT_TRUE(first.ok()) << first.error().message;
  // The photo without a file is passed over and does not fail the export. The numbers close up:
  // the third photo in the list is saved as 02, not 03.
  EXPECT_EQ(first.value()["saved"], 2);
  ASSERT_EQ(first.value()["names"].size(), 2u);
  const std::string name1 = first.value()["names"][0], name2 = first.value()["names"][1];
  // The ending follows the stored type: image/png gives .png and image/jpeg gives .jpg.
  EXPECT_TRUE(name1.starts_with("HESTO-") && name1.ends_with("-01.png")) << name1;
  EXPECT_TRUE(name2.ends_with("-02.jpg")) << name2;
  EXPECT_EQ(testing::read_text(out / name2), pattern(50));
  auto again = harness_.call("media_export_photos",
                             fmt::format(R"({{"id":"{}","path":"{}"}})", property_, out.path().string()));
  ASSERT_TRUE(again.ok());
  // The first names are taken now, so nothing is replaced: cutting the four characters of ".png"
  // and adding " (2).png" gives the name expected for the new copy.
  EXPECT_EQ(again.value()["names"][0], name1.substr(0, name1.size() - 4) + " (2).png");
  EXPECT_EQ(harness_.call("media_export_photos", fmt::format(R"({{"id":"{}","path":"/no/such"}})", property_))
                .error()
                .message,
            "اختر المجلد الذي تُحفظ فيه الصور.");
  // The folder exists here, so the error comes from the unknown property alone.
  EXPECT_EQ(harness_.call("media_export_photos", R"({"id":"nope","path":"/tmp"})").error().code, "NOT_FOUND");
}

}  // namespace
}  // namespace hesto
