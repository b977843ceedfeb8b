/*
 * Feeds prepare_restore archives written to disk and checks either what it unpacks or which error
 * it answers. SetUp makes one real backup through begin_backup and write_backup_archive, then
 * takes the database bytes and the manifest back out of it. Many of the refusal cases change one
 * of these pieces and pack them again with ZipWriter, so that a refusal points at that change. The
 * refusal cases that go through expect_refused also compare the data folder before and after, so a
 * work folder left behind shows up as a difference.
 */
#include "backup/restore_prepare.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/backup_fixture.h"
#include "backup/backup_writer.h"
#include "backup/restore_rules.h"
#include "backup/zip_writer.h"
#include "store/store_open.h"
#include "testing/planted_pipe.h"

namespace hesto {
namespace {

using namespace hesto::backup_testing;
using hesto::testing::BackendHarness;
using hesto::testing::PlantedPipe;
using hesto::testing::TempFolder;
using hesto::testing::read_text;

class StringSink final : public ArchiveSink {
 public:
  std::string bytes;
  IoStatus append(std::string_view data) override {
    bytes.append(data);
    return {};
  }
  // Patches bytes that were appended earlier. memcpy does not grow the string, so the whole range
  // from offset to offset + data.size() must already be there.
  IoStatus write_at(std::uint64_t offset, std::string_view data) override {
    std::memcpy(bytes.data() + offset, data.data(), data.size());
    return {};
  }
};

struct Entry {
  std::string name;
  std::string content;
  // An entry given as just name and content is stored uncompressed.
  ZipMethod method = ZipMethod::Stored;
};

// Packs the entries in the order given and drops no repeats, so a test can put the same name in
// twice.
std::string build_archive(const std::vector<Entry>& entries) {
  StringSink sink;
  ZipWriter writer(sink);
  for (const Entry& e : entries) {
    EXPECT_TRUE(writer.begin_entry(e.name, e.method).ok());
    EXPECT_TRUE(writer.write(e.content).ok());
    EXPECT_TRUE(writer.finish_entry().ok());
  }
  // The bytes are an archive only after finish: a zip is read from the central directory at its
  // end.
  EXPECT_TRUE(writer.finish().ok());
  return sink.bytes;
}

// The whole data folder as names, sizes and contents of its files.
std::map<std::string, std::string> data_state(const std::filesystem::path& dir) {
  std::map<std::string, std::string> state;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const auto rel = std::filesystem::relative(e.path(), dir).string();
    // Folders get a value too, so an empty folder left behind also changes the map.
    state[rel] = e.is_regular_file() ? read_text(e.path()) : std::string("<folder>");
  }
  return state;
}

class RestorePrepare : public ::testing::Test {
 protected:
  void SetUp() override {
    office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('c1', '{}', 1)");
    photo = std::string(5000, 'p');
    add_media(office, media_id(1), photo);
    // The backup is begun inside with_backend, but the archive is written afterwards from the
    // prepared value alone.
    auto prepared = office.service().with_backend(
        [&](Backend& backend) { return begin_backup(backend, (out / "good.hestobak").string(), false); });
    EXPECT_TRUE(prepared.ok());
    EXPECT_TRUE(write_backup_archive(std::move(prepared).value()).ok());
    // Both pieces come out of the finished archive, so the hashes and lengths in the manifest fit
    // the database bytes that archive_with packs later.
    OpenedBackup b = open_backup(out / "good.hestobak");
    database = entry_bytes(*b.archive, "hesto.sqlite");
    manifest = b.manifest;
  }

  // An archive of the good database and photo with `m` as its manifest.
  std::filesystem::path archive_with(const Manifest& m, std::vector<Entry> extra = {}, bool photo_entry = true) {
    std::vector<Entry> entries{{"hesto.sqlite", database, ZipMethod::Deflated}};
    if (photo_entry) entries.push_back({"media/" + media_id(1), photo});
    // Extra entries go in after the good ones and before the manifest.
    for (Entry& e : extra) entries.push_back(std::move(e));
    entries.push_back({"manifest.json", write_manifest_json(m), ZipMethod::Deflated});
    // The counter gives each archive a name of its own: the first is case-1.hestobak.
    const auto path = out / ("case-" + std::to_string(++cases) + ".hestobak");
    write_bytes(path, build_archive(entries));
    return path;
  }

  // The ASSERT leaves only this helper, so a case that is wrongly accepted is reported and the
  // test goes on with the next one. The error may be read only after that check, because an
  // accepted result holds none.
  void expect_refused(const std::filesystem::path& path, const CoreError& expected, const std::string& what) {
    const auto before = data_state(office.data_dir());
    auto prepared = prepare_restore(office.data_dir(), path);
    ASSERT_FALSE(prepared.ok()) << what;
    EXPECT_EQ(prepared.error(), expected) << what;
    EXPECT_EQ(data_state(office.data_dir()), before) << what;
  }

  BackendHarness office;
  TempFolder out;
  std::string photo, database;
  Manifest manifest;
  int cases = 0;
};

TEST_F(RestorePrepare, UnpacksAGoodManualBackup) {
  auto prepared = prepare_restore(office.data_dir(), out / "good.hestobak");
  ASSERT_TRUE(prepared.ok()) << prepared.error().code;
  ASSERT_TRUE(prepared.value().work);
  const auto work = *prepared.value().work;
  // The work folder sits directly in the data folder, which is where the start-up recovery lists
  // "restore-work-" leftovers and from where it can rename them into place.
  EXPECT_EQ(work.parent_path(), office.data_dir());
  EXPECT_TRUE(work.filename().string().starts_with("restore-work-"));
  EXPECT_EQ(read_text(work / "hesto.sqlite"), database);
  EXPECT_EQ(read_text(work / "media" / media_id(1)), photo);
  EXPECT_EQ(prepared.value().manifest, manifest);
  // A prepared restore stays on disk until it is discarded, so a test that prepares one
  // successfully has to clear it itself.
  discard_prepared_restore(prepared.value());
  EXPECT_FALSE(std::filesystem::exists(work));
}

// Three photos take three routes: the first is damaged in the store but whole in the media folder,
// the second is whole, and the third is gone from both places.
TEST_F(RestorePrepare, StorePhotosComeFromTheStoreOrTheMediaFolder) {
  const auto backups = office.data_dir() / "backups";
  add_media(office, media_id(2), "two");
  add_media(office, media_id(3), "three");
  auto prepared = office.service().with_backend(
      [&](Backend& backend) { return begin_backup(backend, (backups / "auto-1.hestobak").string(), true); });
  ASSERT_TRUE(prepared.ok());
  ASSERT_TRUE(write_backup_archive(std::move(prepared).value()).ok());
  // The damaged copy is as long as the good one, 5000 bytes, so the length cannot give it away and
  // only the content can.
  write_bytes(backups / "media" / media_id(1), std::string(photo.size(), 'x'));  // damaged store copy
  std::filesystem::remove(backups / "media" / media_id(3));
  std::filesystem::remove(office.data_dir() / "media" / media_id(3));  // nowhere
  auto restored = prepare_restore(office.data_dir(), backups / "auto-1.hestobak");
  ASSERT_TRUE(restored.ok()) << restored.error().code;
  const auto work = *restored.value().work;
  // The store copy now holds only "x", so the right content must have come from the live media
  // folder.
  EXPECT_EQ(read_text(work / "media" / media_id(1)), photo);
  EXPECT_EQ(read_text(work / "media" / media_id(2)), "two");
  EXPECT_FALSE(std::filesystem::exists(work / "media" / media_id(3)));
  // A photo found nowhere does not fail the restore; it is named in the manifest that comes back.
  EXPECT_EQ(restored.value().manifest.missing_media, std::vector<std::string>{media_id(3)});
  discard_prepared_restore(restored.value());
}

TEST_F(RestorePrepare, RefusesEachUnsafeOrDamagedBackup) {
  const CoreError corrupt = backup_corrupt_error();
  // A zip bomb: 64 MiB of zeros deflated to about 64 KiB, declared honestly.
  {
    Manifest m = manifest;
    const std::string zeros(64 << 20, '\0');
    // Hash and length are both true to the content, so the refusal cannot come from a mismatch
    // with the manifest.
    m.files.push_back({"media/" + media_id(9), sha256_of(zeros), zeros.size(), false});
    expect_refused(archive_with(m, {{"media/" + media_id(9), zeros, ZipMethod::Deflated}}), corrupt, "zip bomb");
  }
  expect_refused(archive_with(manifest, {{"notes.txt", "hello"}}), corrupt, "entry outside the manifest");
  expect_refused(archive_with(manifest, {{"../../evil", "x"}}), corrupt, "entry climbing out");
  expect_refused(archive_with(manifest, {{"/etc/evil", "x"}}), corrupt, "absolute entry");
  // The second copy is identical to the first, so only the repeated name is wrong.
  expect_refused(archive_with(manifest, {{"media/" + media_id(1), photo}}), corrupt, "entry twice");
  // The last path drops three characters of the id to make up for the three of "../", so it is
  // exactly as long as the good path.
  for (const std::string& path : std::vector<std::string>{"../hesto.sqlite", "/tmp/x", "media\\" + media_id(1), "media/../" + media_id(1).substr(3)}) {
    Manifest m = manifest;
    // files[1] is the photo's record; files[0] is the database's.
    m.files[1].path = path;
    expect_refused(archive_with(m), corrupt, "manifest path " + path);
  }
  {
    Manifest m = manifest;
    // Swaps the first digit for another valid one, so the hash stays well formed and only its
    // value is wrong.
    m.files[1].sha256[0] = m.files[1].sha256[0] == '0' ? '1' : '0';
    expect_refused(archive_with(m), corrupt, "wrong hash");
  }
  {
    Manifest m = manifest;
    // The hash keeps its value and changes only its spelling. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    for (char& c : m.files[1].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expect_refused(archive_with(m), corrupt, "upper-case hash");
  }
  {
    Manifest m = manifest;
    // The hash still fits, so the length has to be checked in its own right.
    m.files[1].bytes += 1;
    expect_refused(archive_with(m), corrupt, "wrong length");
  }
  {
    const std::string whole = read_text(out / "good.hestobak");
    // Cutting the file in half takes away the central directory at its end.
    write_bytes(out / "cut.hestobak", whole.substr(0, whole.size() / 2));
    expect_refused(out / "cut.hestobak", corrupt, "truncated");
    write_bytes(out / "text.hestobak", "not a backup at all");
    expect_refused(out / "text.hestobak", corrupt, "not an archive");
  }
  {
    Manifest m = manifest;
    m.format = "other-backup";
    expect_refused(archive_with(m), corrupt, "foreign format");
    m = manifest;
    // One above the highest number the manifests here get through with: the cases in
    // RefusesAForeignSchema use 5 and fail on the database instead.
    m.schema_version = 6;
    expect_refused(archive_with(m), version_unsupported_error(), "newer manifest schema");
  }
  // Anything but white space after the manifest's value.
  {
    // Built by hand because archive_with writes the manifest text itself. The explicit length 8
    // counts the NUL and the seven letters after it; without it the string would end at the NUL
    // and be empty.
    std::vector<Entry> entries{{"hesto.sqlite", database, ZipMethod::Deflated},
                               {"media/" + media_id(1), photo},
                               {"manifest.json", write_manifest_json(manifest) + std::string("\0garbage", 8),
                                ZipMethod::Deflated}};
    write_bytes(out / "nul.hestobak", build_archive(entries));
    expect_refused(out / "nul.hestobak", corrupt, "NUL after the manifest");
  }
  // A link entry: the photo's central-directory mode says symbolic link.
  {
    std::string bytes = read_text(archive_with(manifest));
    const std::string name = "media/" + media_id(1);
    // The central directory follows all entry data, so the last occurrence of the name is in the
    // photo's directory record. Searching backwards from there for the signature finds the start
    // of that record.
    const std::size_t central = bytes.rfind(std::string("PK\x01\x02", 4), bytes.rfind(name));
    ASSERT_NE(central, std::string::npos);
    // Octal 0120000 is the Unix type for a symbolic link and 0777 its permissions. A zip keeps the
    // Unix mode in the upper 16 bits of the external attributes, which lie 38 bytes into the
    // record.
    const std::uint32_t link_mode = 0120777u << 16;
    std::memcpy(bytes.data() + central + 38, &link_mode, 4);
    write_bytes(out / "link.hestobak", bytes);
    expect_refused(out / "link.hestobak", corrupt, "link entry");
  }
}

// A database whose schema is not this build's: an extra table, or a newer
// user_version.
TEST_F(RestorePrepare, RefusesAForeignSchema) {
  // Runs the SQL on a copy of the good database and packs the result with a manifest whose hash
  // and length are worked out anew. The archive is therefore consistent in itself, and a refusal
  // must come from looking into the database.
  auto make = [&](const std::string& sql, std::int64_t schema_version) {
    const auto path = out / ("db-" + std::to_string(++cases) + ".sqlite");
    write_bytes(path, database);
    {
      // The inner block ends the connection before the file is read back for hashing.
      auto c = Connection::open(path.string());
      EXPECT_TRUE(c.ok());
      EXPECT_TRUE(c.value().execute_batch(sql).ok());
    }
    Manifest m = manifest;
    const std::string changed = read_text(path);
    m.files[0] = {"hesto.sqlite", sha256_of(changed), changed.size(), false};
    m.schema_version = schema_version;
    std::vector<Entry> entries{{"hesto.sqlite", changed, ZipMethod::Deflated},
                               {"media/" + media_id(1), photo},
                               {"manifest.json", write_manifest_json(m), ZipMethod::Deflated}};
    const auto archive = out / ("schema-" + std::to_string(cases) + ".hestobak");
    write_bytes(archive, build_archive(entries));
    return archive;
  };
  expect_refused(make("CREATE TABLE intruder (x)", 5), backup_schema_error(), "extra table");
  expect_refused(make("CREATE INDEX extra_index ON clients (sort_key)", 5), backup_schema_error(), "extra index");
  // The two version numbers are counted apart: 5 passes in the manifest, but as the database's
  // user_version it is already too new.
  expect_refused(make("PRAGMA user_version = 5", 5), version_unsupported_error(), "newer database");
  expect_refused(make("PRAGMA user_version = 0", 5), backup_schema_error(), "version 0");
  // A media row whose id could name a path outside the media folder.
  for (const std::string& id : std::vector<std::string>{"..", "../../hesto.sqlite", "", media_id(1) + "/x"}) {
    // SetUp added one media row, so the UPDATE needs no WHERE. The ids contain no quote and can be
    // joined into the SQL as they are.
    expect_refused(make("UPDATE media SET id = '" + id + "'", 5), backup_corrupt_error(), "media id " + id);
  }
}

// A backup is a regular file. A named pipe (or a folder, or a device) is
// refused before it is read and never holds the restore up; so is a pipe
// planted in the photo store where a store backup's photo belongs.
TEST_F(RestorePrepare, RefusesWhatIsNoRegularFileWithoutWaiting) {
  PlantedPipe pipe(out / "pipe.hestobak");
  std::filesystem::create_directories(out / "folder.hestobak");
  for (const auto& path : {pipe.path(), out / "folder.hestobak", std::filesystem::path("/dev/null")}) {
    const auto before = data_state(office.data_dir());
    // Opening a pipe for reading normally waits for a writer, so the call runs under a time limit
    // instead of hanging the test.
    auto prepared = pipe.answer_within([&] { return prepare_restore(office.data_dir(), path); });
    ASSERT_FALSE(prepared.ok()) << path;
    EXPECT_EQ(prepared.error(), backup_corrupt_error()) << path;
    EXPECT_EQ(data_state(office.data_dir()), before) << path;
  }

  const auto store_backup = out / "store" / "auto-1.hestobak";
  auto prepared = office.service().with_backend(
      [&](Backend& backend) { return begin_backup(backend, store_backup.string(), true); });
  ASSERT_TRUE(prepared.ok());
  ASSERT_TRUE(write_backup_archive(std::move(prepared).value()).ok());
  // Both copies have to go: the store's to make room for the pipe, and the live one because the
  // restore would otherwise take the photo from there.
  std::filesystem::remove(out / "store" / "media" / media_id(1));
  std::filesystem::remove(office.data_dir() / "media" / media_id(1));
  // This local pipe hides the fixture's string of the same name.
  PlantedPipe photo(out / "store" / "media" / media_id(1));
  auto restored = photo.answer_within([&] { return prepare_restore(office.data_dir(), store_backup); });
  EXPECT_FALSE(restored.ok());
}

TEST_F(RestorePrepare, MissingFileIsNotCorrupt) {
  auto prepared = prepare_restore(office.data_dir(), out / "absent.hestobak");
  ASSERT_FALSE(prepared.ok());
  // Only the code is compared here, where the refusals above compare the whole error.
  EXPECT_EQ(prepared.error().code, "FILE_MISSING");
}

}  // namespace
}  // namespace hesto
