// The guard of a new program's start: the old program, kept in the
// install's scratch, waits for the new one's word and puts itself back when
// none comes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "clock/clock.h"
#include "files/file_system.h"
#include "updater/launch_turn.h"
#include "updater/program_install.h"
#include "updater/update_error.h"

namespace hesto {

// The new program's words to its guard, one byte each on the pipe:
// its window is up and it is opening the office data (the guard waits on
// without a limit from then on: a slow open of a large office, a start-up box
// waiting for the user, is the new program at work); the office data are open
// (the data open and any change of the database done: the old program can
// go); another window of the new program, started meanwhile from the menu,
// took this data folder (the restarted one ends and leaves the office to it;
// the guard then waits for that window: see run_start_guard); the user
// closed a start-up box of the new program before its data were open.
inline constexpr char kWordWindowUp = 'w';
inline constexpr char kWordDataOpen = '1';
inline constexpr char kWordHandedOver = 'f';
inline constexpr char kWordClosed = 'c';

// How the new program's start ended, as its guard saw it. HandedOver, once
// settled, means that the window that took the office ended before its data
// were open; TakenElsewhere, that a window of another program holds the
// office while none of the new release opened the data.
enum class NewProgramStart { CameUp, HandedOver, Ended, TimedOut, Closed, TakenElsewhere };

// The guard's wait on `signal` (the reading end of the pipe whose other end
// the new program holds): kWordDataOpen is "came up", kWordHandedOver
// "handed over", kWordClosed "closed"; the end of the pipe without either, "ended" (the system's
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

// What the guard does once the start is known. Came up (this program, or
// the window it handed over to, opened the office data): the old program
// and the scratch are removed (INFO "update: the old program was removed
// ({reason})" once they are gone). Otherwise the old program (the scratch's
// kUpdateProgramName) is put back in the place of the new one as the swap
// put the new one there, the new one is removed with the scratch, and the
// log says so at ERROR "update: the new program did not come up ({});
// the old program was put back" (closed by the user: INFO "update: the new
// program was closed before the office data were open; the old program was
// put back", and no put-back is recorded: nothing was found wrong with that
// version, which is offered again as any update). With `swapped`, the old program is put back
// only while the program folder holds this update's new program and the
// scratch the program its window started as; otherwise nothing is moved and
// the scratch is kept, with the waiting record; once settled, the waiting
// record (update_record.h) goes; once put back, the put-back is recorded for the old
// program's page (record_put_back: the version, the reason, the time of
// `clock`). A failure names where the old program stays (the scratch is
// then kept).
// With `turn` (the launch turn the guard decided under), the turn goes
// once the old program is back (or could not be put back), before the
// scratch is removed.
UpdateStatus settle_new_program_start(NewProgramStart start, const InstallLayout& layout,
                                      const std::filesystem::path& scratch, FileSystem& fs,
                                      const SwappedPrograms* swapped = nullptr, const Clock& clock = real_clock(),
                                      std::unique_ptr<LaunchTurn> turn = nullptr);

// The world the guard decides a put-back in, once its own new program's
// start ended without the word that the data are open and that program is
// gone. The computer's (the guard's) reads the data folder's locks and the
// came-up record; a test's is scripted.
class HandOverWorld {
 public:
  virtual ~HandOverWorld() = default;
  // Takes the data folder's launch turn, waiting as long as it takes; none
  // where no turn can be had (no data folder known, a file system that keeps
  // no locks): the guard then decides without one.
  virtual std::unique_ptr<LaunchTurn> take_turn() = 0;
  // Who holds the office now. Requires: the turn held (when one was had).
  virtual OfficeHolder office_holder() = 0;
  // Whether a window of the new release has said that it opened the office
  // data (came_up_record_path).
  virtual bool came_up() = 0;
  // A moment between two looks at a window that is waited for.
  virtual void pause() = 0;
};

// What the guard decided, and under which turn.
struct HandOver {
  NewProgramStart start = NewProgramStart::Ended;  // CameUp, or why the old program goes back
  bool waited = false;                             // a window of the new release was waited for
  OfficeHolder holder = OfficeHolder::None;        // who held the office when it decided
  std::unique_ptr<LaunchTurn> turn;                // for a put-back: held until the old program is back
};

// The guard's decision after its own new program's start ended as `own`
// (Ended, TimedOut, Closed or HandedOver) and that program is gone: under
// the launch turn, CameUp once a window of the new release said that it
// opened the data; while a window of the new release holds the office the
// turn goes and the guard looks again after a pause (the first time logged
// at INFO "update: another window took the office; waiting for it to open
// the office data"; its end before the data open makes it HandedOver);
// otherwise the old program goes back (`own`, or TakenElsewhere while a
// window of another program holds the office), decided with the turn still
// held, which the answer carries.
HandOver decide_hand_over(NewProgramStart own, HandOverWorld& world);

// Whether the guard starts the old program again once it is back: only in
// the place of its own new program that ended or hung (`own`), and only
// when the guard neither waited for another window nor found one holding
// the office; a window the user closed, one the guard waited for, or one of
// another program is never followed by a window of the old program's own.
bool old_program_starts_again(NewProgramStart own, const HandOver& hand);

// The arguments of the guard: the program started as
// "<old program> --guard-start <pid> <limit ms> <scratch> <program folder>
// <executable> <logs folder or -> <old program's identity> <new program's
// identity> <new version> <mark's descriptor> <pipe's descriptor> <install
// lock's descriptor or -> <data folder or -> -- <the arguments to start
// again with>" (an identity as "<device>:<inode>"): the mark, the wait's pipe
// and, when taken, the install lock (install_lock_path), all held until the
// guard ends, on the descriptors named.
inline constexpr std::string_view kStartGuardFlag = "--guard-start";
// How long the guard waits for the new program's window (its first word).
inline constexpr std::chrono::milliseconds kNewProgramStartLimit{60000};
// The environment variable that hands the new program the descriptor on
// which it says that it came up.
inline constexpr std::string_view kStartSignalVariable = "HESTO_UPDATE_STARTED_FD";

// The guard's whole run (the program's main calls it first thing when its
// first argument is kStartGuardFlag): it leaves its parent at once, waits,
// settles, and when the old program was put back after its new program
// ended or hung it becomes that program, started again with the given
// arguments. Returns the exit status otherwise. Past its limit it ends the
// new program through a pidfd taken while that process was still its parent
// (on a kernel without pidfd_open, through its pid checked against the start
// time the guard saw first), so that a reused pid is never hit.
// The old program goes only once a program of the new release opened the
// office data: whenever its own new program did not (handed over, ended,
// closed, past the limit), the guard waits for that program to be gone and
// decides as decide_hand_over says. The old program is started again only
// when its own new program ended or hung and no window held the office
// when it was put back (a window the user closed, one the guard waited for,
// or one of another program is never followed by a window of its own).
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
// Tells a guard waiting on this program that the user closed it before
// its data were open (kWordClosed): the old program is put back and not
// started again. Once the data open began to upgrade the office's
// database (note_office_data_upgrade), that the data are open instead: the
// old program could not open them. Once.
void signal_program_closed();

// Notes that this program's data open has begun to upgrade the office's
// database to this release's schema (an older program cannot open it once
// the upgrade is committed). From then on a close before the open has ended
// counts, for an update's guard, as the data open of this release: the
// update stays. Callable from any thread.
void note_office_data_upgrade();
bool office_data_upgrade_begun();

// Whether closing this program before its office data are open puts the
// release it replaced back in its place: an update's guard waits for this
// program's start (its word's descriptor was handed to it, or the waiting
// record names this program's release while its guard runs), and the data
// open has not begun to upgrade the office's database.
bool close_puts_previous_release_back();
// Tells a guard waiting on this program that another window of the same
// program holds the data folder (kWordHandedOver), when the program folder
// still holds this program; nothing otherwise. Once.
void hand_start_over();

}  // namespace hesto
