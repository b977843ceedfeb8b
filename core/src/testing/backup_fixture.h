// Fixtures shared by the backup room's tests: an office with media files and
// helpers to look into written archives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup_files.h"
#include "backup/backup_read.h"
#include "backup/sha256_stream.h"
#include "zip/zip_reader.h"
#include "service/backend.h"
#include "testing/backend_harness.h"
#include "testing/temp_folder.h"

namespace hesto::backup_testing {

inline std::string sha256_of(std::string_view bytes) {
  Sha256Stream sha;
  sha.update(bytes);
  return sha.hex_digest();
}

// "00000000-0000-4000-8000-00000000000n"-like ids, distinct per n.
inline std::string media_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
  return text;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  hesto::testing::write_text(path, bytes);
}

// A file of the office's data kept on a second disk and reached through a
// shortcut: <out>/disk2/kept.hestobak holds "kept", <out>/home/backup-shortcut
// leads to it, <data>/backups/kept.hestobak leads to the shortcut, and
// <out>/home/mine, a name of the user's own, leads to the shortcut too.
struct ShortcutChain {
  std::filesystem::path kept, shortcut, mine;
};
inline ShortcutChain lay_shortcut_chain(const std::filesystem::path& out, const std::filesystem::path& data_dir) {
  namespace fs = std::filesystem;
  const ShortcutChain chain{out / "disk2" / "kept.hestobak", out / "home" / "backup-shortcut", out / "home" / "mine"};
  fs::create_directories(out / "home");
  fs::create_directories(data_dir / "backups");
  write_bytes(chain.kept, "kept");
  fs::create_symlink(chain.kept, chain.shortcut);
  fs::create_symlink(chain.shortcut, data_dir / "backups" / "kept.hestobak");
  fs::create_symlink(chain.shortcut, chain.mine);
  return chain;
}

// Whether the chain is as it was laid.
inline void expect_shortcut_chain_kept(const ShortcutChain& chain) {
  EXPECT_EQ(std::filesystem::read_symlink(chain.shortcut), chain.kept);
  EXPECT_EQ(std::filesystem::read_symlink(chain.mine), chain.shortcut);
  EXPECT_EQ(hesto::testing::read_text(chain.kept), "kept");
}

// Adds an attached media row and its stored file (unless `on_disk` is false).
inline void add_media(hesto::testing::BackendHarness& office, const std::string& id, const std::string& content,
                      bool on_disk = true, std::string recorded_sha = "-") {
  if (recorded_sha == "-") recorded_sha = sha256_of(content);
  office.execute("INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, "
                 "created_at) VALUES ('" + id + "', NULL, 'public', 'image', 'p.jpg', 'image/jpeg', " +
                 std::to_string(content.size()) + ", '" + recorded_sha + "', 0, 'attached', '2026-01-01T00:00:00.000Z')");
  if (on_disk) write_bytes(office.data_dir() / "media" / id, content);
}

struct OpenedBackup {
  std::unique_ptr<ZipArchiveReader> archive;
  Manifest manifest;
};

inline OpenedBackup open_backup(const std::filesystem::path& path) {
  OpenedBackup opened;
  auto source = open_for_reading(real_file_system(), path);
  EXPECT_TRUE(source.ok()) << path;
  if (!source.ok()) return opened;
  auto archive = ZipArchiveReader::open(std::move(source).value());
  EXPECT_TRUE(archive.ok());
  if (!archive.ok()) return opened;
  opened.archive = std::move(archive).value();
  auto manifest = read_backup_manifest(*opened.archive);
  EXPECT_TRUE(manifest.ok());
  if (manifest.ok()) opened.manifest = manifest.value();
  return opened;
}

inline std::string entry_bytes(ZipArchiveReader& archive, std::string_view name) {
  const ZipEntryInfo* entry = archive.find(name);
  EXPECT_NE(entry, nullptr) << name;
  if (entry == nullptr) return {};
  auto stream = archive.open_entry(*entry);
  EXPECT_TRUE(stream.ok());
  std::string out;
  char buffer[65536];
  for (;;) {
    auto got = stream.value()->read(buffer, sizeof buffer);
    EXPECT_TRUE(got.ok());
    if (!got.ok() || got.value() == 0) break;
    out.append(buffer, got.value());
  }
  return out;
}

inline std::vector<std::string> entry_names(ZipArchiveReader& archive) {
  std::vector<std::string> names;
  for (const ZipEntryInfo& e : archive.entries()) names.push_back(e.name);
  return names;
}

using testing::folder_names;

}  // namespace hesto::backup_testing
