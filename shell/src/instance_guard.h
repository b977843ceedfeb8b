// One running window per data folder, with or without a session bus.
//
// The first launch takes an exclusive lock on "instance.lock" in the data
// folder and holds it for as long as it runs (the system drops it when the
// process ends, however it ends), and reads the pipe "instance.pipe" beside
// it. A further launch finds the lock taken, writes one line into the pipe,
// on which the running window comes to the front, and ends without a window
// of its own. Being keyed to the data folder, the guard also holds between
// launches that see different session buses, or none.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace hesto {

struct InstanceClaim {
  enum class Role {
    First,      // this launch runs the window; `pipe` is read for further launches
    Forwarded,  // another launch runs the window; it was told to come to the front
    Unreached,  // another launch holds the lock but its pipe took no line in time
    Unguarded,  // no lock could be taken (for example a folder without write
                // permission): this launch runs without the guard
  };
  Role role = Role::Unguarded;
  int pipe = -1;       // First: the pipe's descriptor (-1 when it could not be made)
  std::string detail;  // Unguarded, Unreached: what failed, for the log
};

// Claims the data folder (made, private, when missing). A further launch
// tries the pipe for up to `wait`, since the first may still be starting.
InstanceClaim claim_instance(const std::filesystem::path& data_folder,
                             std::chrono::milliseconds wait = std::chrono::seconds(10));

// Reads whatever further launches wrote into the pipe; true when at least one
// line arrived. Never blocks.
bool take_instance_requests(int pipe);

}  // namespace hesto
