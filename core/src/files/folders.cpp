#include "files/folders.h"

#include <fmt/format.h>

#include "base/log_line.h"

namespace hesto {

IoStatus rename_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                       FileSystem& fs, const Clock& clock) {
  const auto started = clock.monotonic_now();
  IoStatus renamed = fs.rename(from, to);
  const auto took = clock.monotonic_now() - started;
  if (took >= std::chrono::seconds{1}) {
    const double seconds = std::chrono::duration<double>(took).count();
    write_log_line(LogLevel::WARN, fmt::format("folder rename took {:.1f} s ({})", seconds,
                                               renamed ? "done" : "gave up"));
  }
  return renamed;
}

std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& path, FileSystem& fs) {
  std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
  for (;;) {
    if (fs.status(at)) break;
    std::filesystem::path parent = at.parent_path();
    if (parent.empty() && at.is_relative()) parent = ".";
    if (parent == at) return std::nullopt;
    at = std::move(parent);
  }
  auto space = fs.free_space(at);
  if (!space) return std::nullopt;
  return *space;
}

}  // namespace hesto
