// The restart after an install: the process becomes the new program, with
// the old one kept and its guard started first.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "files/file_system.h"
#include "updater/program_install.h"
#include "updater/update_error.h"

namespace hesto {

// The old program after the swap: it stays in the attempt's scratch, as
// the scratch's kUpdateProgramName, until the new one has come up; the mark
// stays locked meanwhile, so that no clean-up takes it.
// The install lock (install_lock_path) is held from before the swap, and
// handed to the guard, which holds it until it ends.
struct OldProgramKept {
  std::filesystem::path scratch;
  std::unique_ptr<WritableFile> mark;
  std::unique_ptr<WritableFile> install_lock;  // none where the file system keeps no locks
  FileIdentity old_program;  // the executable the window started as, now in the scratch
  FileIdentity new_program;  // the new executable, now in the program folder
  std::string version;       // the new version
  std::filesystem::path data_folder;  // the office's, whose window the guard waits for after a hand-over
  bool another_install = false;    // the install stopped: another install of the program folder holds its lock
  bool replaced_meanwhile = false;  // the install stopped: another program was put in place meanwhile
};

// Replaces the process by the executable, with the arguments this process was
// started with (/proc/self/cmdline, read through `fs`). Every descriptor
// above 2 is closed on the exec, so the new process takes its locks afresh.
// With the old program kept, a guard (the old program, run with
// kStartGuardFlag) is started first, which takes over the mark's lock and
// waits for the new program to come up. Where no guard can be started,
// the new program is not started: the old one is put back at once and the
// failure says so. Returns only on failure.
UpdateStatus restart_program(const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs);

}  // namespace hesto
