// What the install's files share: the names beside the program folder and
// the removal of a scratch. Inside the updater room only.
#pragma once

#include <spawn.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "updater/program_install.h"

namespace hesto::install_parts {

std::string io_text(const IoError& error);
// A file identity written as "<device>:<inode>" (the records beside the
// program folder, the guard's arguments), or none when the text is not one.
std::optional<FileIdentity> identity_of_text(std::string_view text);
// The program folder's parent, where everything of an install lies.
std::filesystem::path parent_of(const InstallLayout& layout);
// ".<program folder's name><suffix>", a name in that parent.
std::string hidden_name(const InstallLayout& layout, std::string_view suffix);
// The old program folder and the scratch beside it hold what the user may
// have put there too: their removal never goes into anything mounted inside
// (a data folder bound into the program folder stays whole) and never
// follows a link.
void remove_scratch(const std::filesystem::path& path, FileSystem& fs);
// The same of a whole scratch (the folder with its mark): its mark goes
// last, so that a removal cut short leaves a marked scratch, which the next
// clean-up removes, never an unmarked one that it must leave alone. Logs at
// WARN "update: scratch not removed ({})" what stays. True when it went.
bool remove_whole_scratch(const std::filesystem::path& scratch, FileSystem& fs);
// Spawn attributes under which a child starts with no signal blocked and
// every signal at its default, whatever this process set.
void init_clean_signal_attributes(posix_spawnattr_t& attributes);

}  // namespace hesto::install_parts
