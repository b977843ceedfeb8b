// Test support for the store: a scratch folder removed at the end of the test,
// and capture of the log lines written meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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

}  // namespace hesto::testing
