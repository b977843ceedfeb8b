// Test support for the store: a scratch folder removed at the end of the test,
// and capture of the log lines written meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "store/sqlite_connection.h"
#include "store/store_open.h"

namespace hesto::testing {

// A fresh folder under the system's temporary folder; removed with its
// contents when the object goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("hesto-store-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    // Read-only files a test made must not stop the clean-up.
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Captures what write_log_line sends to standard error (the log writer's
// destination while no log file is installed, as in tests). stop() answers
// the lines as "LEVEL message", the time stamp removed.
class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStderr(); }
  ~LogCapture() {
    if (!stopped_) (void)::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> stop() {
    stopped_ = true;
    std::string all = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      size_t space = line.find(' ');
      if (space != std::string::npos && space > 0 && line[space - 1] == 'Z')
        line = line.substr(space + 1);
      lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

 private:
  bool stopped_ = false;
};

// A fresh in-memory store at the current schema version.
class MemoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::LogCapture quiet;
    auto c = open_memory_connection();
    ASSERT_TRUE(c.ok());
    db.emplace(std::move(c).value());
  }
  Connection& c() { return *db; }
  void exec(const std::string& sql) { ASSERT_TRUE(c().execute_batch(sql).ok()) << sql; }

  std::optional<Connection> db;
};

}  // namespace hesto::testing
