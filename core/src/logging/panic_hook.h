// The panic hook: the last line of a process that dies of a bug.
//
// install_panic_hook() is called once, first thing at process start. From
// then on, in any thread:
// - an uncaught exception or a call of std::terminate writes one ERROR line
//   "panic in thread <name> at <location>: <message>" and then hands over to
//   the terminate handler that was in place before (the standard report on
//   standard error, then abort);
// - a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes one
//   ERROR line "fatal signal <SIGNAME> in thread <name>" through a path that
//   is safe inside a signal handler, then lets the signal's earlier
//   disposition end the process. An abort that follows a logged panic adds
//   no second line.
//
// <message>: what() of the exception (or the text of a thrown string),
// cut to its first 300 Unicode scalar values; "panic" for anything else.
// <name>: the thread's own name when it was given one; "main" for the main
// thread; else "unnamed". <location>: "<module>+0x<offset>", the code address
// that threw (or called std::terminate) within its executable or library,
// which addr2line turns into file and line with the build's debug
// information; "unknown location" when the stack does not tell.
#pragma once

#include <string>
#include <string_view>

namespace hesto {

// Installs the terminate handler and the fatal-signal handlers; later calls
// do nothing. Not thread-safe: call before other threads start.
void install_panic_hook();

// The name the panic line gives the calling thread (see above).
std::string panic_thread_name();

// The first `limit` Unicode scalar values of UTF-8 text; a byte that starts
// no valid sequence counts as one.
std::string_view cut_to_scalars(std::string_view text, std::size_t limit);

}  // namespace hesto
