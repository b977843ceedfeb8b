// One running window per data folder, with or without a session bus.
//
// The first launch takes an exclusive lock on "instance.lock" in the data
// folder and holds it for as long as it runs (the system drops it when the
// process ends, however it ends), and reads the pipe "instance.pipe" beside
// it. A further launch finds the lock taken, writes one line into the pipe,
// on which the running window comes to the front, and ends without a window
// of its own. Being keyed to the data folder, the guard also holds between
// launches that see different session buses, or none.
//
// Neither name is trusted to hold what the guard put there: both are opened
// without following a link and without waiting, the lock is taken only on a
// regular file, and a line is written only into a pipe. Anything else at
// either name never holds up a start and never passes for an answer.
// Anything else at the lock's name (a pipe, a link, a folder, a socket) is
// set aside under a name of its own, never removed, and the lock file made
// in its place, so that the guard holds even then.
//
// Launches take turns: each claim is made under the data folder's launch
// turn (updater/launch_turn.h), which an update's guard takes too, so that
// its put-back of the old program and a launch's claim never overlap. The
// window writes into the lock file it holds which program it runs
// (office_holder_text), for that guard.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "updater/launch_turn.h"

namespace hesto {

struct InstanceClaim {
  enum class Role {
    First,      // this launch runs the window; `pipe` is read for further launches
    Forwarded,  // another launch runs the window; it was told to come to the front
    Unreached,  // another launch holds the lock but its pipe took no line in
                // time, or something other than a pipe is at the pipe's name
    Unguarded,  // no lock could be taken (for example a folder without write
                // permission, or something at the lock's name that could not
                // be set aside): this launch runs without the guard
  };
  Role role = Role::Unguarded;
  int pipe = -1;       // First: the pipe's descriptor (-1 when it could not be made)
  std::string detail;  // Unguarded, Unreached: what failed, for the log
  // The name in the data folder given to what stood at the lock's name,
  // when this launch set it aside ("instance.lock.set-aside", ...).
  std::string set_aside;
};

// Claims the data folder (made, private, when missing) under its launch
// turn: `turn` is the turn the caller took (take_launch_turn), or none, and
// the claim then takes it for itself, waiting up to kClaimTurnWait (past
// it, or where no turn can be had, the claim goes on without: only setting
// aside what stands at the lock's name needs it). A launch that finds the
// lock held lets the turn go before it writes into the running window's
// pipe; it tries the pipe for up to `wait` while it is missing or has no
// reader, since the first may still be starting; a pipe's name holding
// anything else is Unreached at once, with nothing written. The first
// launch writes `holder` into the lock file it holds (where it may write
// it) and keeps the turn: its caller lets it go once it is ready to answer
// further launches.
InstanceClaim claim_instance(const std::filesystem::path& data_folder, std::unique_ptr<LaunchTurn>& turn,
                             std::string_view holder, std::chrono::milliseconds wait = std::chrono::seconds(10));
// The same with a turn the claim takes for itself and lets go before it
// answers, and nothing written into the lock file.
InstanceClaim claim_instance(const std::filesystem::path& data_folder,
                             std::chrono::milliseconds wait = std::chrono::seconds(10));

// How long a claim without its caller's turn waits for it.
inline constexpr std::chrono::milliseconds kClaimTurnWait{2000};

// Reads whatever further launches wrote into the pipe; true when at least one
// line arrived. Never blocks.
bool take_instance_requests(int pipe);

}  // namespace hesto
