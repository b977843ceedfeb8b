#include "files/path_inside.h"

#include <algorithm>

namespace hesto {

namespace fs = std::filesystem;

IoResult<bool> folder_lies_within(FileSystem& files, const fs::path& folder, const fs::path& guarded) {
  IoResult<FileStatus> kept = files.status(guarded);
  if (!kept) return kept.error();
  IoResult<std::vector<FileIdentity>> lineage = files.folder_lineage(folder);
  if (!lineage) return lineage.error();
  return std::find(lineage->begin(), lineage->end(), kept->identity) != lineage->end();
}

bool same_place(FileSystem& files, const fs::path& a, const fs::path& b) {
  IoResult<FileStatus> first = files.status(a);
  IoResult<FileStatus> second = files.status(b);
  return first && second && first->identity == second->identity;
}

}  // namespace hesto
