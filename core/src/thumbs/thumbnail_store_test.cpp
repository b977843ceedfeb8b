/*
 * Checks the store's names, its decisions per request, its slots, the worker and the sweep. Most
 * store tests build a photo in a temporary folder, call ensure_thumbnail with a render function
 * that counts its calls, and then compare the outcome, the files left in the item folder and the
 * log lines. Disk faults are brought in through a replacement file system. The counters are
 * globals that the fixture resets before each test; the worker test goes through the process's own
 * queue and slots instead, and the sweep tests use a media table in a memory store.
 */
#include "thumbs/thumbnail_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/fault_file_system.h"
#include "testing/store_scratch.h"
#include "testing/temp_folder.h"
#include "testing/test_images.h"

namespace hesto {
namespace {

namespace fs_ = std::filesystem;
using Kind = ThumbnailOutcome::Kind;

// Gives one sample for each of the 3 channels passed to make_png; x and y wrap at 256, so pixel
// (300, 10) is {44, 10, 128}.
std::vector<std::uint16_t> pattern(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint16_t>(x & 0xFF), static_cast<std::uint16_t>(y & 0xFF), 128};
}

// Renderings counted, and how many ran at once at most, for the tests that
// watch the slots.
std::atomic<int> g_renders{0};
std::atomic<int> g_running{0};
// Highest value g_running has reached, which is what the limit test compares with the slot limit.
std::atomic<int> g_most_running{0};

// Wraps the real renderer, so the outcomes stay genuine while calls and overlap are recorded. It
// has the signature of ThumbnailRenderFn, a plain function pointer without room for state, which
// is why the counters are globals.
Expected<std::vector<ThumbnailRendition>, ThumbnailFailure> counting_render(const fs_::path& source,
                                                                           FileSystem& fs) {
  ++g_renders;
  int now = ++g_running;
  int most = g_most_running.load();
  // Raises the maximum without a lock. A failed exchange loads the current value into `most`, so
  // the loop ends either when this thread has stored its count or when another has stored one at
  // least as high.
  while (now > most && !g_most_running.compare_exchange_weak(most, now)) {
  }
  // Stretches each rendering so that threads started together overlap; without it, small pictures
  // could finish one after another and the peak would stay at 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  auto result = render_thumbnail(source, fs);
  --g_running;
  return result;
}

// Gives each test its own data folder and slots, so kept files and held slots do not carry over
// from one test to the next.
class ThumbnailStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_renders = 0;
    g_running = 0;
    g_most_running = 0;
    fs_::create_directories(dir.path() / "media");
  }

  // A public photo stored under media/<id>.
  ThumbnailJob photo(const std::string& id, const std::string& content,
                     std::string sha = "ABCDEF0123456789abcdef0123456789", std::string mime = "image/png") {
    fs_::path source = dir.path() / "media" / id;
    testing::write_text(source, content);
    return ThumbnailJob{thumbnail_root(dir.path()), id, std::move(sha), std::move(mime), source};
  }

  // Overwrites the last digits of a fixed id, so id(12) ends in "000000000012". The result keeps
  // the full shape of an id because ensure_thumbnail answers Original for one that check_media_id
  // refuses.
  std::string id(int n) {
    std::string s = "00000000-0000-4000-8000-000000000000";
    std::string tail = std::to_string(n);
    s.replace(s.size() - tail.size(), tail.size(), tail);
    return s;
  }

  std::vector<std::string> entries(const ThumbnailJob& job) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code given, a folder that does not exist yields an empty list instead of an
    // exception.
    for (const auto& e : fs_::directory_iterator(thumbnail_item_folder(job), ec))
      names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare with fixed lists, in which
    // "card" comes before "preview".
    std::sort(names.begin(), names.end());
    return names;
  }

  // Leaves `fs` null, which means the real file system; tests that need faults set it afterwards.
  ThumbnailServices counting() {
    ThumbnailServices s;
    s.slots = &slots;
    s.render = counting_render;
    return s;
  }

  testing::TempFolder dir;
  // A fixed limit of 2, so the overlap test does not depend on how many processors the computer
  // has.
  ThumbnailSlots slots{2};
};

TEST(ThumbnailNames, VersionTagKeepsSixteenHexDigitsLowerCased) {
  EXPECT_EQ(thumbnail_version_tag(""), "0");
  EXPECT_EQ(thumbnail_version_tag("xyz-"), "0");
  // 22 digits go in and the last 6 are cut off.
  EXPECT_EQ(thumbnail_version_tag("ABCDEF0123456789ABCDEF"), "abcdef0123456789");
  // The literal is split after \xA9 because a hexadecimal escape would otherwise swallow the
  // following "e". The digits a to f and 0 to 9 make up the 16, so the final "abc" is not reached.
  EXPECT_EQ(thumbnail_version_tag("a-b_c d\xC3\xA9" "e f0123456789abc"), "abcdef0123456789");
  EXPECT_EQ(thumbnail_version_tag("12g4"), "124");

  // "m-1" will do as an id here: the name functions join paths without checking it.
  ThumbnailJob job{"/data/cache/thumbs", "m-1", "ABC", "image/png", "/data/media/m-1"};
  EXPECT_EQ(thumbnail_root("/data"), fs_::path("/data/cache/thumbs"));
  EXPECT_EQ(thumbnail_file_name(job, ThumbnailKind::Card), fs_::path("/data/cache/thumbs/m-1/abc-card.jpg"));
  EXPECT_EQ(thumbnail_file_name(job, ThumbnailKind::Preview),
            fs_::path("/data/cache/thumbs/m-1/abc-preview.jpg"));
  EXPECT_EQ(thumbnail_orig_name(job, ThumbnailKind::Preview),
            fs_::path("/data/cache/thumbs/m-1/abc-preview.orig"));
  job.sha256 = "";
  EXPECT_EQ(thumbnail_file_name(job, ThumbnailKind::Card).filename(), "0-card.jpg");
}

TEST(ThumbnailNames, OnlyJpegPngAndWebpGetThumbnails) {
  for (const char* yes : {"image/jpeg", "image/png", "image/webp"}) EXPECT_TRUE(is_thumbnailable_mime(yes));
  // The comparison is exact, so capitals, a trailing blank and the common misspelling "image/jpg"
  // are all refused.
  for (const char* no : {"image/gif", "image/avif", "image/bmp", "video/mp4", "IMAGE/PNG", "image/png ",
                         "image/jpg", ""})
    EXPECT_FALSE(is_thumbnailable_mime(no)) << no;
}

TEST_F(ThumbnailStoreTest, AGifGetsNoFolderAndServesTheStoredFile) {
  ThumbnailJob job = photo(id(1), "GIF89a...", "ab", "image/gif");
  for (ThumbnailKind kind : {ThumbnailKind::Card, ThumbnailKind::Preview})
    EXPECT_EQ(ensure_thumbnail(job, kind, counting()), ThumbnailOutcome::original());
  EXPECT_EQ(g_renders, 0);
  // The type is checked before any file work, so not even the thumbnail root is created.
  EXPECT_FALSE(fs_::exists(thumbnail_root(dir.path())));
}

TEST_F(ThumbnailStoreTest, KeepsWhatEachSizeOfPhotoNeedsFromOneRendering) {
  struct Case {
    std::uint32_t w, h;
    std::vector<std::string> files;
    Kind card, preview;
  };
  // The sizes cover the three mixes: 480 is not larger than a card, so both kinds get markers; 900
  // is scaled down for the card alone; 2000 is scaled down for both.
  const Case cases[] = {
      {480, 300, {"abcdef0123456789-card.orig", "abcdef0123456789-preview.orig"}, Kind::Original, Kind::Original},
      {900, 600, {"abcdef0123456789-card.jpg", "abcdef0123456789-preview.orig"}, Kind::Stored, Kind::Original},
      {2000, 1200, {"abcdef0123456789-card.jpg", "abcdef0123456789-preview.jpg"}, Kind::Stored, Kind::Stored},
  };
  // Each case gets an id of its own and so an empty item folder; a shared one would answer from
  // the files of the case before.
  int n = 10;
  for (const Case& c : cases) {
    g_renders = 0;
    ThumbnailJob job = photo(id(n++), testing::make_png(c.w, c.h, 3, 8, pattern));
    ThumbnailOutcome card = ensure_thumbnail(job, ThumbnailKind::Card, counting());
    EXPECT_EQ(card.kind, c.card) << c.w;
    if (c.card == Kind::Stored) {
      EXPECT_EQ(card.path, thumbnail_file_name(job, ThumbnailKind::Card));
      auto plain = testing::read_plain_jpeg(testing::read_text(card.path));
      ASSERT_TRUE(plain);
      // The longer side is brought to 480, whichever of the two it is.
      EXPECT_EQ(std::max(plain->width, plain->height), 480u);
    }
    EXPECT_EQ(entries(job), c.files) << c.w;
    // The other kind comes from the kept files, without decoding again.
    ThumbnailOutcome preview = ensure_thumbnail(job, ThumbnailKind::Preview, counting());
    EXPECT_EQ(preview.kind, c.preview) << c.w;
    EXPECT_EQ(ensure_thumbnail(job, ThumbnailKind::Card, counting()).kind, c.card);
    // Three requests, one decoding: the first call kept a file or a marker for both kinds.
    EXPECT_EQ(g_renders, 1) << c.w;
  }
}

TEST_F(ThumbnailStoreTest, AnEmptyThumbnailFileIsMadeAgain) {
  ThumbnailJob job = photo(id(2), testing::make_png(900, 600, 3, 8, pattern));
  ASSERT_EQ(ensure_thumbnail(job, ThumbnailKind::Card, counting()).kind, Kind::Stored);
  // Stands for a file whose bytes never reached the disk, as can happen because the store does not
  // sync.
  testing::write_text(thumbnail_file_name(job, ThumbnailKind::Card), "");
  EXPECT_EQ(find_thumbnail(job, ThumbnailKind::Card), std::nullopt);
  EXPECT_EQ(ensure_thumbnail(job, ThumbnailKind::Card, counting()).kind, Kind::Stored);
  // The preview's marker is still there, but it does not answer for the card, so the source is
  // decoded a second time.
  EXPECT_EQ(g_renders, 2);
  EXPECT_GT(fs_::file_size(thumbnail_file_name(job, ThumbnailKind::Card)), 0u);
}

TEST_F(ThumbnailStoreTest, AnEmptyDigestNamesTheFilesWithTagZero) {
  // The longer side alone decides: at 2000 by 100 the picture still gets a preview.
  ThumbnailJob job = photo(id(3), testing::make_png(2000, 100, 3, 8, pattern), "");
  EXPECT_EQ(ensure_thumbnail(job, ThumbnailKind::Preview, counting()).kind, Kind::Stored);
  EXPECT_EQ(entries(job), (std::vector<std::string>{"0-card.jpg", "0-preview.jpg"}));
}

TEST_F(ThumbnailStoreTest, StaleEntriesGoWhenTheFolderIsNextWritten) {
  ThumbnailJob job = photo(id(4), testing::make_png(900, 600, 3, 8, pattern), "1111");
  fs_::create_directories(thumbnail_item_folder(job));
  // "1111x" begins with the digits of the tag but lacks the dash after them, so it counts as stale
  // like the others.
  for (const char* stale : {"2222-card.jpg", "2222-preview.orig", "stray.txt", "1111x"})
    testing::write_text(thumbnail_item_folder(job) / stale, "old");
  testing::write_text(thumbnail_item_folder(job) / "1111-notes", "kept: begins with the tag");
  EXPECT_EQ(ensure_thumbnail(job, ThumbnailKind::Card, counting()).kind, Kind::Stored);
  EXPECT_EQ(entries(job), (std::vector<std::string>{"1111-card.jpg", "1111-notes", "1111-preview.orig"}));
}

TEST_F(ThumbnailStoreTest, TooLittleFreeSpaceServesFreshBytesAndWritesNothing) {
  testing::FaultFileSystem faults;
  // Leaves 1000 bytes above the reserve, less than either JPEG of this photo needs.
  faults.free_space_answer = IoResult<std::uint64_t>(std::uint64_t{268435456 + 1000});
  ThumbnailServices services = counting();
  services.fs = &faults;
  ThumbnailJob job = photo(id(5), testing::make_png(2000, 1000, 3, 8, pattern));
  ThumbnailOutcome outcome = ensure_thumbnail(job, ThumbnailKind::Card, services);
  ASSERT_EQ(outcome.kind, Kind::Fresh);
  auto plain = testing::read_plain_jpeg(outcome.bytes);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width, 480u);
  // The space test fails before the folder is created, so there is no empty folder either.
  EXPECT_FALSE(fs_::exists(thumbnail_item_folder(job)));
  // Nothing was kept, so the next request renders again.
  EXPECT_EQ(ensure_thumbnail(job, ThumbnailKind::Preview, services).kind, Kind::Fresh);
  // Both requests had to render: a refused write leaves no marker, which would have answered
  // Original.
  EXPECT_EQ(g_renders, 2);
  // Below the reserve itself a marker is not written either.
  faults.free_space_answer = IoResult<std::uint64_t>(std::uint64_t{268435455});
  // A marker asks for 0 bytes beyond the reserve, and the free space is now one byte short of it.
  // The answer is Original all the same, as a picture of 100 by 100 has nothing to scale down.
  ThumbnailJob small = photo(id(6), testing::make_png(100, 100, 3, 8, pattern));
  EXPECT_EQ(ensure_thumbnail(small, ThumbnailKind::Card, services).kind, Kind::Original);
  EXPECT_FALSE(fs_::exists(thumbnail_item_folder(small)));
}

TEST_F(ThumbnailStoreTest, AnUnreadableSourceIsTriedAgainLater) {
  ThumbnailJob job = photo(id(7), "");
  // photo() has written the file, so it is removed again to leave a job whose source is missing.
  fs_::remove(job.source);
  testing::LogCapture log;
  EXPECT_EQ(ensure_thumbnail(job, ThumbnailKind::Card, counting()), ThumbnailOutcome::original());
  // A source that cannot be read is not logged; the INFO line is for pictures that were read and
  // gave no thumbnails.
  EXPECT_EQ(log.stop(), std::vector<std::string>{});
  EXPECT_FALSE(fs_::exists(thumbnail_item_folder(job)));
  testing::write_text(job.source, testing::make_png(900, 600, 3, 8, pattern));
  // Succeeds only because the failed attempt left no marker behind.
  EXPECT_EQ(ensure_thumbnail(job, ThumbnailKind::Card, counting()).kind, Kind::Stored);
}

TEST_F(ThumbnailStoreTest, ADamagedPhotoIsLoggedOnceAndMarkedForBothKinds) {
  std::string png = testing::make_png(900, 600, 3, 8, pattern);
  // The first 8 bytes are the PNG signature, so the content is recognised as a PNG and fails as
  // Corrupt rather than Unsupported.
  ThumbnailJob job = photo(id(8), png.substr(0, 8) + "garbage garbage garbage");
  testing::LogCapture log;
  EXPECT_EQ(ensure_thumbnail(job, ThumbnailKind::Preview, counting()), ThumbnailOutcome::original());
  EXPECT_EQ(ensure_thumbnail(job, ThumbnailKind::Card, counting()), ThumbnailOutcome::original());
  EXPECT_EQ(ensure_thumbnail(job, ThumbnailKind::Preview, counting()), ThumbnailOutcome::original());
  // Three requests give one line, as the second and third are answered by the markers.
  EXPECT_EQ(log.stop(), std::vector<std::string>{"INFO thumbnail not made (Corrupt); the original is shown"});
  EXPECT_EQ(g_renders, 1);
  EXPECT_EQ(entries(job), (std::vector<std::string>{"abcdef0123456789-card.orig", "abcdef0123456789-preview.orig"}));
  // A GIF stored as a PNG gets the same answer, named Unsupported.
  ThumbnailJob gif = photo(id(9), "GIF89a\x01\x00\x01\x00");
  testing::LogCapture log2;
  EXPECT_EQ(ensure_thumbnail(gif, ThumbnailKind::Card, counting()), ThumbnailOutcome::original());
  // The job's type says image/png and passes the first check; it is the renderer that looks at the
  // content and refuses it.
  EXPECT_EQ(log2.stop(), std::vector<std::string>{"INFO thumbnail not made (Unsupported); the original is shown"});
}

TEST_F(ThumbnailStoreTest, ARenditionThatCannotBeMovedIntoPlaceIsServedFresh) {
  testing::FaultFileSystem faults;
  // The fault hits one rename only, so the two renditions of a single call can end differently.
  faults.fail_op(testing::FsOp::Rename, EACCES);
  ThumbnailServices services = counting();
  services.fs = &faults;
  ThumbnailJob job = photo(id(11), testing::make_png(2000, 1000, 3, 8, pattern));
  testing::LogCapture log;
  // The preview's rename fails; the card's goes through.
  ThumbnailOutcome preview = ensure_thumbnail(job, ThumbnailKind::Preview, services);
  EXPECT_EQ(log.stop(), std::vector<std::string>{"WARN thumbnail not kept: PermissionDenied"});
  ASSERT_EQ(preview.kind, Kind::Fresh);
  EXPECT_TRUE(testing::read_plain_jpeg(preview.bytes));
  // The ".part" file of the failed preview was removed, and no marker took its place, so a later
  // request for the preview renders again.
  EXPECT_EQ(entries(job), (std::vector<std::string>{"abcdef0123456789-card.jpg"}));
}

TEST_F(ThumbnailStoreTest, TwoRequestsForOnePhotoDecodeItOnce) {
  ThumbnailJob job = photo(id(12), testing::make_png(2000, 1500, 3, 8, pattern));
  // Sized before the threads start: each one writes its own element, so no lock is needed, and the
  // results are read after the joins.
  std::vector<ThumbnailOutcome> outcomes(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      outcomes[i] = ensure_thumbnail(job, i % 2 ? ThumbnailKind::Card : ThumbnailKind::Preview, counting());
    });
  for (auto& t : threads) t.join();
  // One thread renders both kinds. The others either wait for the folder and find the files on
  // their second look, or come late and find them on the first.
  EXPECT_EQ(g_renders, 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(outcomes[i].kind, Kind::Stored);
    EXPECT_EQ(outcomes[i].path, thumbnail_file_name(job, i % 2 ? ThumbnailKind::Card : ThumbnailKind::Preview));
  }
}

TEST_F(ThumbnailStoreTest, AtMostTwoRenderingsRunAtOnce) {
  std::vector<ThumbnailJob> jobs;
  std::string png = testing::make_png(1000, 700, 3, 8, pattern);
  // Six different items, so the rule of one rendering per folder holds nobody back and the slot
  // limit alone is tested.
  for (int i = 0; i < 6; ++i) jobs.push_back(photo(id(20 + i), png));
  std::vector<std::thread> threads;
  for (const ThumbnailJob& job : jobs)
    threads.emplace_back([&, job] { (void)ensure_thumbnail(job, ThumbnailKind::Card, counting()); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_renders, 6);
  // Exactly 2: more would break the limit, and fewer would mean that the renderings never
  // overlapped.
  EXPECT_EQ(g_most_running, 2);
  EXPECT_GE(init_thumbnail_slots().limit(), 1);
  EXPECT_LE(init_thumbnail_slots().limit(), 2);
}

TEST_F(ThumbnailStoreTest, TheWorkerMakesBothKindsOfQueuedJobs) {
  ThumbnailJob gone = photo(id(30), testing::make_png(900, 600, 3, 8, pattern));
  fs_::remove(gone.source);
  ThumbnailJob gif = photo(id(31), "GIF89a", "ab", "image/gif");
  ThumbnailJob job = photo(id(32), testing::make_png(2000, 1200, 3, 8, pattern));
  // The order matters: one worker takes jobs first in, first out, so once the last job's files
  // exist, the missing source has had its turn.
  queue_thumbnail_job(gone);
  queue_thumbnail_job(gif);
  queue_thumbnail_job(job);
  // Both kept: a file still being written shows as its ".part" meanwhile.
  const std::vector<std::string> both{"abcdef0123456789-card.jpg", "abcdef0123456789-preview.jpg"};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Compares the whole listing, not just the presence of a file, so a ".part" entry keeps the loop
  // waiting.
  while (entries(job) != both && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(entries(job), both);
  // The jobs run in order, so the earlier two were done (skipped) by now.
  EXPECT_FALSE(fs_::exists(thumbnail_item_folder(gone)));
  // The GIF never reached the worker; queue_thumbnail_job drops it by its type.
  EXPECT_FALSE(fs_::exists(thumbnail_item_folder(gif)));
}

// Pairs a memory store, which holds the media rows, with a real folder tree, since the sweep
// compares the two.
class ThumbnailSweepTest : public testing::MemoryStoreTest {
 protected:
  void add_media(const std::string& id, const std::string& role) {
    exec("INSERT INTO media (id, role, kind, name, mime, bytes, sha256, status, created_at) VALUES ('" + id +
         "', '" + role + "', 'image', 'n', 'image/png', 1, 'ab', 'staged', '2026-01-01T00:00:00.000Z')");
  }
  void make_folder(const std::string& name) {
    // The nested "inner" folder means that an item goes only if its whole tree is removed.
    fs_::create_directories(thumbnail_root(dir.path()) / name / "inner");
    testing::write_text(thumbnail_root(dir.path()) / name / "ab-card.jpg", "x");
  }
  std::vector<std::string> root_entries() {
    std::vector<std::string> names;
    // No error code here, so the thumbnail root must exist when this is called.
    for (const auto& e : fs_::directory_iterator(thumbnail_root(dir.path())))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TempFolder dir;
};

TEST_F(ThumbnailSweepTest, WithoutARootNothingHappens) {
  testing::LogCapture log;
  sweep_thumbnails(c(), dir.path());
  EXPECT_EQ(log.stop(), std::vector<std::string>{});
  EXPECT_FALSE(fs_::exists(thumbnail_root(dir.path())));
}

TEST_F(ThumbnailSweepTest, RemovesEverythingButTheFoldersOfPublicMedia) {
  add_media("p1", "public");
  add_media("p2", "public");
  // Has a row, but its role is not public, so its folder goes as well.
  add_media("d1", "document");
  for (const char* name : {"p1", "p2", "d1", "gone1", "gone2"}) make_folder(name);
  testing::write_text(thumbnail_root(dir.path()) / "stray", "x");
  // Points at the folder that holds all the test's data; following it while removing would take p1
  // and p2 along.
  fs_::create_symlink(dir.path(), thumbnail_root(dir.path()) / "link");
  testing::LogCapture log;
  sweep_thumbnails(c(), dir.path());
  // The five are d1, gone1, gone2, the file "stray" and the link.
  EXPECT_EQ(log.stop(), std::vector<std::string>{"INFO thumbnails: 5 unused folder(s) removed"});
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_TRUE(fs_::exists(thumbnail_root(dir.path()) / "p1" / "ab-card.jpg"));
  EXPECT_TRUE(fs_::exists(dir.path()));  // the link was removed, not followed

  testing::LogCapture again;
  sweep_thumbnails(c(), dir.path());
  // The second sweep finds nothing to remove and therefore logs nothing.
  EXPECT_EQ(again.stop(), std::vector<std::string>{});
}

TEST_F(ThumbnailSweepTest, CountsThreeRemovedItems) {
  for (const char* name : {"a", "b", "c"}) make_folder(name);
  testing::LogCapture log;
  sweep_thumbnails(c(), dir.path());
  // No media rows exist, so every folder goes; each counts once, whatever it holds.
  EXPECT_EQ(log.stop(), std::vector<std::string>{"INFO thumbnails: 3 unused folder(s) removed"});
}

TEST_F(ThumbnailSweepTest, AnUnreadableMediaListRemovesNothing) {
  make_folder("a");
  // Makes preparing the SELECT fail. An empty but readable table would instead have let the sweep
  // remove "a".
  exec("DROP TABLE media");
  testing::LogCapture log;
  sweep_thumbnails(c(), dir.path());
  EXPECT_EQ(log.stop(), std::vector<std::string>{"WARN thumbnails not swept: the media list could not be read"});
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace hesto
