// The program's menu entry, icons and AppStream metainfo, as install.sh puts
// them under the user's data home, kept in step with the program folder.
//
// install.sh copies them from the program folder once; an update replaces
// the program folder but not them, so the menu would go on showing the old
// version's entry, icons and metainfo. At each start the program copies them
// again where they differ from its own folder's, but only where install.sh
// installed them for this very program folder: the installed desktop entry
// is a regular file whose TryExec names this program's executable as
// install.sh writes it (each backslash doubled), and the program folder
// holds kProgramMarkerName. Otherwise (a program started from elsewhere, the
// entry of another copy, or no entry) nothing is touched.
//
// The entry keeps its own Exec and TryExec lines (they are this program
// folder's already, quoted as install.sh quotes them); every other line comes
// from the program folder's entry. Each file is written whole (part file,
// flush, rename, folder flush) with mode 0644, as install.sh writes them.
#pragma once

#include <filesystem>

#include "files/file_system.h"
#include "updater/program_install.h"

namespace hesto {

inline constexpr std::string_view kMenuAppId = "com.hesto.realestate";

// Brings the installed entry, metainfo and icons under `data_home` (the
// user's ${XDG_DATA_HOME:-~/.local/share}) in step with `layout`'s program
// folder as the notes above say. Logs at INFO "menu entry refreshed from {}"
// when anything was written, at WARN "menu entry not refreshed ({})" when a
// write failed; never fails the start.
void refresh_menu_files(const InstallLayout& layout, const std::filesystem::path& data_home, FileSystem& fs);

}  // namespace hesto
