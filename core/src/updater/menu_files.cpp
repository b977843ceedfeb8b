/*
 * Brings the desktop entry, metainfo and icons under the data home in step with the program
 * folder's own copies. The public function first returns early unless the installed entry belongs
 * to this program folder, then gathers the wanted content in memory as pairs of target and bytes,
 * and last compares each pair with the disk and writes where they differ. Gathering before the
 * first write lets the merged entry take lines from the installed one it replaces. Failures are
 * skipped or logged, since the caller gets no result.
 */
#include "updater/menu_files.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "files/atomic_write.h"
#include "logging/log.h"

namespace fs_ns = std::filesystem;

namespace hesto {

namespace {

constexpr std::uint32_t kMenuFileMode = 0644;

// The views point into `text`, which must outlive them. "a\nb" and "a\nb\n" both give two lines,
// so a final line feed adds no empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // At npos, end + 1 would wrap to 0 and the loop would take the same line forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The value of the first line "<key>=..." of the entry's text.
std::optional<std::string_view> entry_value(std::string_view text, std::string_view key) {
  for (std::string_view line : lines_of(text)) {
    // The length test keeps line[key.size()] in range, and the '=' test keeps out a longer key
    // with the same start. "Exec=" gives an empty value, not nullopt.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

// The regular file's content, or nullopt (missing, a link, unreadable).
std::optional<std::string> regular_file_text(const fs_ns::path& path, FileSystem& fs) {
  IoResult<FileStatus> kind = fs.entry_status(path);
  if (!kind.ok() || kind->kind != FileKind::Regular) return std::nullopt;
  IoResult<std::string> text = fs.read_file(path);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

IoStatus write_menu_file(const fs_ns::path& path, std::string_view bytes, FileSystem& fs) {
  if (IoStatus made = fs.create_folders(path.parent_path()); !made.ok()) return made;
  return write_file_atomically(path, bytes, fs, kMenuFileMode);
}

}  // namespace

void refresh_menu_files(const InstallLayout& layout, const fs_ns::path& data_home, FileSystem& fs) {
  // An empty data home would turn the targets into paths relative to the working folder.
  if (data_home.empty()) return;
  IoResult<FileStatus> marker = fs.entry_status(layout.program_folder / kProgramMarkerName);
  if (!marker.ok() || marker->kind != FileKind::Regular) return;
  const std::string app(kMenuAppId);
  const fs_ns::path entry_path = data_home / "applications" / (app + ".desktop");
  std::optional<std::string> installed_entry = regular_file_text(entry_path, fs);
  if (!installed_entry) return;
  std::string executable_as_written;
  for (char c : layout.executable.string()) {
    executable_as_written += c;
    if (c == '\\') executable_as_written += c;
  }
  // The whole value must match, so ".../hesto-old" does not pass for ".../hesto"; an entry without
  // TryExec gives nullopt and ends here too.
  if (entry_value(*installed_entry, "TryExec") != std::optional<std::string_view>(executable_as_written)) return;

  // What the program folder holds, each with where install.sh put it.
  struct Copy {
    fs_ns::path target;
    std::string bytes;
  };
  std::vector<Copy> copies;
  if (std::optional<std::string> own_entry = regular_file_text(layout.program_folder / (app + ".desktop"), fs)) {
    const std::optional<std::string_view> exec = entry_value(*installed_entry, "Exec");
    std::string merged;
    for (std::string_view line : lines_of(*own_entry)) {
      // Without an Exec line in the installed entry, the program folder's own line is kept.
      if (line.starts_with("Exec=") && exec) {
        merged += fmt::format("Exec={}\n", *exec);
      } else if (line.starts_with("TryExec=")) {
        merged += fmt::format("TryExec={}\n", executable_as_written);
      } else {
        merged += fmt::format("{}\n", line);
      }
    }
    copies.push_back({entry_path, std::move(merged)});
  }
  if (std::optional<std::string> metainfo = regular_file_text(layout.program_folder / (app + ".metainfo.xml"), fs)) {
    copies.push_back({data_home / "metainfo" / (app + ".metainfo.xml"), std::move(*metainfo)});
  }
  const fs_ns::path own_icons = layout.program_folder / "icons" / "hicolor";
  const fs_ns::path icons = data_home / "icons" / "hicolor";
  if (IoResult<std::vector<FolderEntry>> sizes = fs.list_folder(own_icons); sizes.ok()) {
    for (const FolderEntry& size : sizes.value()) {
      if (size.kind != FileKind::Folder) continue;
      IoResult<std::vector<FolderEntry>> files = fs.list_folder(own_icons / size.name / "apps");
      if (!files.ok()) continue;
      for (const FolderEntry& file : files.value()) {
        // The dot after the id leaves out names that merely begin with it, such as
        // "com.hesto.realestate-x.png".
        if (!file.name.starts_with(app + ".")) continue;
        if (std::optional<std::string> bytes = regular_file_text(own_icons / size.name / "apps" / file.name, fs)) {
          copies.push_back({icons / size.name / "apps" / file.name, std::move(*bytes)});
        }
      }
    }
  }

  bool wrote = false;
  bool wrote_icon = false;
  for (const Copy& copy : copies) {
    IoResult<FileStatus> there = fs.entry_status(copy.target);
    // A link or folder at the place is not install.sh's file.
    if (there.ok() && there->kind != FileKind::Regular) continue;
    if (there.ok()) {
      // Content that cannot be read counts as different, so the file is written again.
      IoResult<std::string> current = fs.read_file(copy.target);
      if (current.ok() && current.value() == copy.bytes) continue;
    }
    if (IoStatus written = write_menu_file(copy.target, copy.bytes, fs); !written.ok()) {
      write_log_line(LogLevel::WARN, fmt::format("menu entry not refreshed ({}: {})", copy.target.string(),
                                                 written.error().describe()));
      continue;
    }
    wrote = true;
    wrote_icon |= copy.target.native().starts_with(icons.native());
  }
  // Running desktops look at the theme folder's time to notice new icons:
  // an emptied part file made and removed there moves it.
  if (wrote_icon) {
    // Writing hicolor/48x48/apps/x.png changes the time of `apps`, not of hicolor above it, so the
    // part file is made directly in hicolor.
    const fs_ns::path touch = icons / ".hesto-icons.part";
    if (IoResult<std::unique_ptr<WritableFile>> made = create_fresh_file(touch, fs); made.ok()) {
      (void)made.value()->close();
      (void)fs.remove_file(touch);
    }
  }
  if (wrote) write_log_line(LogLevel::INFO, fmt::format("menu entry refreshed from {}", layout.program_folder.string()));
}

}  // namespace hesto
