// Prepared data folders for the tests of opening the data at start-up and of
// the start-up restore: an office database with rows and pages to damage,
// automatic backups dated at will, a damaged file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "backup/backup_writer.h"
#include "backup/sha256_stream.h"
#include "clock/clock.h"
#include "service/secret_hash.h"
#include "store/schema.h"
#include "store/sqlite_connection.h"
#include "store/store_open.h"

namespace hesto::startup_testing {

// Runs `sql` on a fresh connection to `db`; fails the test on error.
inline void run_sql(const std::filesystem::path& db, std::string_view sql) {
  auto connection = Connection::open(db.string());
  ASSERT_TRUE(connection.ok());
  auto done = connection->execute_batch(sql);
  ASSERT_TRUE(done.ok()) << done.failure().description;
}

// An office database at the current schema with enough rows for several
// pages; with `code`, the office code is stored and the profile initialized.
inline void make_office(const std::filesystem::path& data_dir, std::string_view code = {}) {
  std::filesystem::create_directories(data_dir);
  {
    auto store = open_store(data_dir / "hesto.sqlite");
    ASSERT_TRUE(store.ok()) << store.error().code;
  }
  // Rows in a table of the schema itself, so that a backup of it restores.
  std::string sql;
  for (int i = 0; i < 200; ++i)
    sql += "INSERT INTO meta (key, value) VALUES ('filler." + std::to_string(i) + "', hex(randomblob(200)));";
  if (!code.empty()) {
    auto hash = hash_secret(code);
    ASSERT_TRUE(hash.ok());
    sql += "INSERT INTO meta (key, value) VALUES ('office.password', '" + *hash + "');";
    sql += "INSERT INTO meta (key, value) VALUES ('office.profile', "
           "'{\"name\":\"م\",\"phone\":\"\",\"address\":\"\",\"footer\":\"\",\"initialized\":true}');";
  }
  run_sql(data_dir / "hesto.sqlite", sql);
}

// A store backup of the data folder's database named `name` in "backups",
// its manifest dated `at`.
inline std::filesystem::path write_auto_backup(const std::filesystem::path& data_dir, const std::string& name,
                                               Clock::WallTime at) {
  std::filesystem::create_directories(data_dir / "backups");
  const std::filesystem::path path = data_dir / "backups" / name;
  auto prepared = prepare_backup_source(data_dir, at, path.string(), true);
  EXPECT_TRUE(prepared.ok()) << (prepared.ok() ? "" : prepared.error().code);
  if (!prepared.ok()) return path;
  auto written = write_backup_archive(std::move(prepared).value());
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().code);
  return path;
}

// Overwrites `length` bytes at `offset` of a file with a pattern.
inline void scribble(const std::filesystem::path& path, std::uint64_t offset, std::size_t length) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open()) << path;
  file.seekp(static_cast<std::streamoff>(offset));
  const std::string junk(length, '\x5a');
  file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// Damages the database's b-tree pages so that the quick check fails while
// the header still reads (pages 2 on).
inline void damage_database(const std::filesystem::path& db) { scribble(db, 4096, 8192); }

// Damages the root page of one table, leaving the others readable.
inline void damage_table(const std::filesystem::path& db, std::string_view table) {
  std::int64_t root = 0;
  std::int64_t page_size = 0;
  {
    auto connection = Connection::open(db.string());
    ASSERT_TRUE(connection.ok());
    auto size = connection->prepare("PRAGMA page_size");
    ASSERT_TRUE(size.ok() && size->step_row().ok());
    page_size = *size->column_int64(0);
    auto statement = connection->prepare("SELECT rootpage FROM sqlite_master WHERE name = ?1");
    ASSERT_TRUE(statement.ok() && statement->bind_text(1, table).ok() && statement->step_row().ok());
    root = *statement->column_int64(0);
  }
  scribble(db, static_cast<std::uint64_t>((root - 1) * page_size), 64);
}

inline std::uint64_t size_of(const std::filesystem::path& path) { return std::filesystem::file_size(path); }

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A photo in "media" with its row: attached, with its length and SHA-256.
inline void add_photo(const std::filesystem::path& data_dir, std::string_view id, std::string_view bytes) {
  write_file(data_dir / "media" / std::string(id), bytes);
  Sha256Stream sum;
  sum.update(bytes);
  run_sql(data_dir / "hesto.sqlite",
          "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
          "VALUES ('" + std::string(id) + "', NULL, 'public', 'image', 'p.jpg', 'image/jpeg', " +
              std::to_string(bytes.size()) + ", '" + sum.hex_digest() + "', 0, 'attached', '2026-01-01T00:00:00.000Z')");
}

}  // namespace hesto::startup_testing
