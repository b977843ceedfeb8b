// TempFolder: a fresh private folder for one test, removed with everything
// in it when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hesto::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Test conveniences on the real file system; they fail the test on error.
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace hesto::testing
