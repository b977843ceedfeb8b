// The guard of a new program's start: the old program, kept in the
// install's scratch, waits for the new one's word and puts itself back when
// none comes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "clock/clock.h"
#include "files/file_system.h"
#include "updater/program_install.h"
#include "updater/update_error.h"

namespace hesto {

// The new program's words to its guard, one byte each on the pipe:
// its window is up and it is opening the office data (the guard waits on
// without a limit from then on: a slow open of a large office, a start-up box
// waiting for the user, is the new program at work); the office data are open
// (the data open and any change of the database done: the old program can
// go); another window of the new program, started meanwhile from the menu,
// took this data folder (the restarted one ends and leaves the office to it).
inline constexpr char kWordWindowUp = 'w';
inline constexpr char kWordDataOpen = '1';
inline constexpr char kWordHandedOver = 'f';

// How the new program's start ended, as its guard saw it.
enum class NewProgramStart { CameUp, HandedOver, Ended, TimedOut };

// The guard's wait on `signal` (the reading end of the pipe whose other end
// the new program holds): kWordDataOpen is "came up", kWordHandedOver
// "handed over"; the end of the pipe without either, "ended" (the system's
// loader failed, it crashed, it was closed before its data were open);
// nothing within `limit`, "timed out", unless kWordWindowUp came first, which
// lifts the limit (logged at INFO "update: the new program's window is up;
// waiting for it to open the office data").
NewProgramStart wait_for_new_program(int signal, std::chrono::milliseconds limit);

// What the swap put in and took out: the executable of the program the
// window started as (now in the scratch) and of the new one (now in the
// program folder), by identity, and the new version.
struct SwappedPrograms {
  FileIdentity old_program;
  FileIdentity new_program;
  std::string version;
};

// What the guard does once the start is known. Came up or handed over: the
// old program and the scratch are removed (INFO "update: the old program was
// removed ({reason})"). Otherwise the old program (the scratch's
// kUpdateProgramName) is put back in the place of the new one as the swap
// put the new one there, the new one is removed with the scratch, and the
// log says so at ERROR "update: the new program did not come up ({});
// the old program was put back". With `swapped`, the old program is put back
// only while the program folder holds this update's new program and the
// scratch the program its window started as; otherwise nothing is moved and
// the scratch is kept; once put back, the put-back is recorded for the old
// program's page (record_put_back: the version, the reason, the time of
// `clock`). A failure names where the old program stays (the scratch is
// then kept).
UpdateStatus settle_new_program_start(NewProgramStart start, const InstallLayout& layout,
                                      const std::filesystem::path& scratch, FileSystem& fs,
                                      const SwappedPrograms* swapped = nullptr, const Clock& clock = real_clock());

// The arguments of the guard: the program started as
// "<old program> --guard-start <pid> <limit ms> <scratch> <program folder>
// <executable> <logs folder or -> <old program's identity> <new program's
// identity> <new version> -- <the arguments to start again with>" (an
// identity as "<device>:<inode>"), with the mark on descriptor 3, the wait's
// pipe on 4 and, when taken, the install lock (install_lock_path) on 5, all
// held until the guard ends.
inline constexpr std::string_view kStartGuardFlag = "--guard-start";
// How long the guard waits for the new program's window (its first word).
inline constexpr std::chrono::milliseconds kNewProgramStartLimit{60000};
// The environment variable that hands the new program the descriptor on
// which it says that it came up.
inline constexpr std::string_view kStartSignalVariable = "HESTO_UPDATE_STARTED_FD";

// The guard's whole run (the program's main calls it first thing when its
// first argument is kStartGuardFlag): it leaves its parent at once, waits,
// settles, and when the old program was put back it becomes that program,
// started again with the given arguments. Returns the exit status otherwise.
// Past its limit it ends the new program through a pidfd taken while that
// process was still its parent, so that a reused pid is never hit.
int run_start_guard(int argc, char** argv);

// For the program's start, first thing: takes the descriptor a guard
// waits on from the environment (and removes the variable), kept from
// the program's own children.
void take_start_signal();
// Tells a guard waiting on this program that its window is up (kWordWindowUp).
void signal_program_window_up();
// Tells a guard waiting on this program that the office data are open;
// nothing when none waits. Once.
void signal_program_came_up();
// Tells a guard waiting on this program that another window of the same
// program holds the data folder (kWordHandedOver), when the program folder
// still holds this program; nothing otherwise. Once.
void hand_start_over();

}  // namespace hesto
