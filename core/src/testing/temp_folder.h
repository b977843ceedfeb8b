// TempFolder: a fresh private folder for one test, removed with everything
// in it when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
// The names in a folder, sorted (none when it cannot be read), for "nothing
// else was left behind" checks.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace hesto::testing
