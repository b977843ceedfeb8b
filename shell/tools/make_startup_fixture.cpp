// Prepares a data folder in which the office data fail to open at start-up,
// or one whose backups the automatic backup has work on, for the black-box
// tests of the window and the test host.
// Usage: make_startup_fixture <data folder> <case>
//   damaged            damaged database and a photo cut short to 10 bytes;
//                      automatic backups of 48 h and 24 h ago (the photo
//                      whole in their photo store) and a damaged one of 1 h
//                      ago; the whole photo is also written beside the data
//                      folder as "<data folder>.photo"
//   damaged-protected  the same with the office code "4321" and the damage
//                      in one table, so that the code still reads (damaged
//                      data are restored without it)
//   emptied            empty database beside a write-ahead log holding bytes
//   missing            no database; one automatic backup
//   newer              database of schema 5 (code "4321") and the copy this
//                      version's data had before a newer one upgraded them
//   readonly           database without write permission
//   whole              a sound database
//   aged-autos         a sound database; eight sound automatic backups made
//                      1 day 1 hour to 8 days 1 hour ago (files and manifests
//                      dated alike, named as the worker names them) and a
//                      manual backup of 10 days ago
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "backup/auto_backup.h"
#include "backup/backup_rules.h"
#include "testing/startup_fixture.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using namespace hesto::startup_testing;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_startup_fixture <data folder> <case>\n");
    return 2;
  }
  const fs::path data = argv[1];
  const std::string kind = argv[2];
  const auto now = std::chrono::system_clock::now();
  const auto hours = [](int n) { return std::chrono::hours(n); };
  if (kind == "damaged" || kind == "damaged-protected") {
    make_office(data, kind == "damaged" ? "" : "4321");
    std::string photo(200000, '\0');
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 13 + 5) % 251);
    const std::string photo_id = "aaaaaaaa-0000-4000-8000-000000000001";
    if (kind == "damaged") add_photo(data, photo_id, photo);
    write_auto_backup(data, "auto-2-days.hestobak", now - hours(48));
    write_auto_backup(data, "auto-1-day.hestobak", now - hours(24));
    scribble(write_auto_backup(data, "auto-1-hour.hestobak", now - hours(1)), 2000, 2000);
    if (kind == "damaged") {
      damage_database(data / "hesto.sqlite");
      // Cut short on the same bad morning.
      write_file(data / "media" / photo_id, photo.substr(0, 10));
      write_file(data.string() + ".photo", photo);
    } else {
      damage_table(data / "hesto.sqlite", "properties");
    }
  } else if (kind == "emptied") {
    make_office(data);
    write_auto_backup(data, "auto-1-day.hestobak", now - hours(24));
    write_file(data / "hesto.sqlite", "");
    write_file(data / "hesto.sqlite-wal", std::string(8192, '\x37'));
  } else if (kind == "missing") {
    make_office(data);
    write_auto_backup(data, "auto-1-day.hestobak", now - hours(24));
    fs::remove(data / "hesto.sqlite");
  } else if (kind == "newer") {
    {
      const hesto::testing::TempFolder older;
      make_office(older.path(), "4321");
      const fs::path copy = write_auto_backup(older.path(), "pre-upgrade-v4-v5.hestobak", now - hours(5));
      fs::create_directories(data / "backups");
      fs::copy_file(copy, data / "backups" / copy.filename(), fs::copy_options::overwrite_existing);
    }
    make_office(data, "4321");
    run_sql(data / "hesto.sqlite", "PRAGMA user_version = 5");
  } else if (kind == "readonly") {
    make_office(data);
    fs::permissions(data / "hesto.sqlite", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  } else if (kind == "whole") {
    make_office(data);
  } else if (kind == "aged-autos") {
    make_office(data);
    const auto dated = [&](const std::string& name, std::chrono::system_clock::time_point at) {
      const fs::path path = write_auto_backup(data, name, at);
      fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
    };
    for (int day = 1; day <= 8; ++day) {
      const auto at = now - hours(24 * day + 1);
      dated(hesto::auto_backup_file_name(at), at);
    }
    dated(hesto::manual_backup_file_name(now - hours(240)), now - hours(240));
  } else {
    std::fprintf(stderr, "unknown case: %s\n", kind.c_str());
    return 2;
  }
  return ::testing::UnitTest::GetInstance()->Failed() ? 1 : 0;
}
