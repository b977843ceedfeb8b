#include "files/path_inside.h"

#include <system_error>

namespace hesto {

namespace fs = std::filesystem;

namespace {

bool lies_within(const fs::path& resolved, const fs::path& base) {
  if (base.empty()) return false;
  const fs::path relative = resolved.lexically_relative(base);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : resolved;
}

bool resolves_inside(const fs::path& path, const fs::path& folder) {
  if (path.empty()) return false;
  const fs::path base = resolved_path(folder);
  if (lies_within(resolved_path(path), base)) return true;
  const fs::path name = path.filename();
  const fs::path by_name = (resolved_path(path.parent_path().empty() ? fs::path(".") : path.parent_path()) / name)
                               .lexically_normal();
  return lies_within(by_name, base);
}

}  // namespace hesto
