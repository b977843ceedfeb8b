// The start check of a new program before it replaces the old one: the
// program run apart with a flag on which it only loads.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace hesto {

// The program's start check: given as its only argument, the program has
// loaded every library it needs (the system's loader does that before the
// program's own code runs) and ends at once with status 0, before it reads
// the environment's display or touches any folder.
inline constexpr std::string_view kStartCheckFlag = "--check-start";
// How long a start check may take before it counts as failed.
inline constexpr std::chrono::milliseconds kStartCheckTimeout{20000};
// The most of a start check's standard error that is kept (the loader's
// message is one line).
inline constexpr std::size_t kStartCheckErrorLimit = 4096;

// How a start check of a program ended.
struct StartCheck {
  enum class Outcome { Passed, Failed, TimedOut, NotStarted };
  Outcome outcome = Outcome::NotStarted;
  int exit_status = 0;  // Failed: the exit status, or 128 + the signal that ended it
  std::string errors;   // what it wrote to its standard error, cut at kStartCheckErrorLimit
  bool passed() const { return outcome == Outcome::Passed; }
};

// Runs `executable` with kStartCheckFlag as a child: without the display's
// environment (DISPLAY, WAYLAND_DISPLAY), with every symbol bound at load
// (LD_BIND_NOW), nothing on its standard input and output, its standard
// error read; ended (SIGKILL) past `timeout`.
StartCheck check_program_start(const std::filesystem::path& executable,
                               std::chrono::milliseconds timeout = kStartCheckTimeout);

// The log's words for a start check that did not pass: what ended it and
// its standard error on one line.
std::string describe_start_check(const StartCheck& check);

}  // namespace hesto
