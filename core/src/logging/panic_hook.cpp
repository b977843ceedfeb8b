// Design of the panic hook.
//
// Two roads lead here. An uncaught exception or std::terminate runs the
// terminate handler on the dying thread with the process still sound, so it
// may allocate, format and take the logger mutex through write_log_line. A
// fatal signal may arrive anywhere, even inside malloc or with the logger
// mutex held by the same thread, so its handler only formats into a stack
// buffer and calls write(2) on the descriptor the writer published, plus
// standard error; it never takes the mutex.
//
// Thread names: on Linux a new thread inherits its creator's name, which for
// a thread nobody named is the program's name; such a thread is "unnamed",
// and the main thread with the program's name is "main".
#include "logging/panic_hook.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "clock/time_text.h"
#include "logging/log.h"

namespace hesto {
namespace {

constexpr std::size_t kMessageScalars = 300;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[NSIG];
// The program's name as the kernel keeps it for threads (15 bytes at most).
char g_program_name[16] = {};
std::atomic<bool> g_panic_logged{false};
thread_local bool t_in_panic = false;

// Async-signal-safe: prctl and gettid are plain system calls.
// Writes the name (without terminator) into out[0..16) and returns its length.
std::size_t thread_name_into(char (&out)[16]) noexcept {
  char own[17] = {};
  ::prctl(PR_GET_NAME, own, 0, 0, 0);
  const bool is_main = ::syscall(SYS_gettid) == ::getpid();
  const bool inherited = own[0] == '\0' || std::strncmp(own, g_program_name, 16) == 0;
  const char* name = !inherited ? own : is_main ? "main" : "unnamed";
  std::size_t n = 0;
  while (n < 15 && name[n] != '\0') {
    out[n] = name[n];
    ++n;
  }
  return n;
}

const char* signal_name(int sig) noexcept {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
  }
  return "SIGNAL";
}

bool is_runtime_module(std::string_view module) {
  for (std::string_view runtime : {"libstdc++", "libgcc_s", "libasan", "libubsan", "libc.so"}) {
    if (module.find(runtime) != std::string_view::npos) return true;
  }
  return false;
}

// The code address that threw or called std::terminate. The stack still
// holds it: below this handler lie only frames of the C++ runtime (the
// terminate machinery, __cxa_throw, a sanitizer's interceptor); the first
// frame after them is the site. Symbol names cannot be relied on here (the
// runtime's terminate paths sit in unnamed cold sections), modules can.
std::string panic_location() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  int i = 0;
  Dl_info info;
  const auto module_of = [&](int k) -> std::string_view {
    if (::dladdr(frames[k], &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
  };
  while (i < count && !is_runtime_module(module_of(i))) ++i;  // this handler
  while (i < count && is_runtime_module(module_of(i))) ++i;   // the runtime
  if (i >= count) return "unknown location";
  // A return address points after the call; step back into it.
  const auto address = reinterpret_cast<std::uintptr_t>(frames[i]) - 1;
  if (::dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fname == nullptr)
    return "unknown location";
  std::string_view module = info.dli_fname;
  if (auto slash = module.rfind('/'); slash != std::string_view::npos) module.remove_prefix(slash + 1);
  return fmt::format("{}+0x{:x}", module, address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

std::string panic_message() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "panic";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return std::string(cut_to_scalars(e.what(), kMessageScalars));
  } catch (const char* text) {
    return std::string(cut_to_scalars(text != nullptr ? text : "panic", kMessageScalars));
  } catch (const std::string& text) {
    return std::string(cut_to_scalars(text, kMessageScalars));
  } catch (...) {
  }
  return "panic";
}

[[noreturn]] void on_terminate() {
  if (!t_in_panic) {
    t_in_panic = true;
    try {
      const std::string message = fmt::format("panic in thread {} at {}: {}", panic_thread_name(),
                                              panic_location(), panic_message());
      // A thread that dies holding the logger mutex would wait for itself.
      if (logger_held_by_this_thread()) {
        write_log_bytes_unlocked(format_log_line(LogLevel::ERROR, message));
      } else {
        write_log_line(LogLevel::ERROR, message);
      }
    } catch (...) {
    }
    g_panic_logged.store(true);
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (!g_panic_logged.exchange(true)) {
    char line[128];
    std::size_t n = 0;
    auto put = [&](const char* text, std::size_t size) {
      for (std::size_t i = 0; i < size && n < sizeof line; ++i) line[n++] = text[i];
    };
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    char stamp[kTimeStampCapacity];
    put(stamp, format_rfc3339_millis(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000, stamp));
    const char* name = signal_name(sig);
    put(" ERROR fatal signal ", 20);
    put(name, std::strlen(name));
    put(" in thread ", 11);
    char thread[16];
    put(thread, thread_name_into(thread));
    put("\n", 1);
    write_log_bytes_unlocked(std::string_view(line, n));
  }
  // Hand the signal to whoever had it before: a handler is called in place,
  // a default action is re-raised (it takes effect when this handler returns).
  const struct sigaction& previous = g_previous_actions[sig];
  ::sigaction(sig, &previous, nullptr);
  errno = saved_errno;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  } else {
    if (previous.sa_handler == SIG_IGN) ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
}

}  // namespace

std::string_view cut_to_scalars(std::string_view text, std::size_t limit) {
  std::size_t at = 0, scalars = 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  while (at < text.size() && scalars < limit) {
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                           : (lead >> 3) == 0x1E ? 4 : 1;
    if (length > 1) {
      bool valid = at + length <= text.size();
      for (std::size_t k = 1; valid && k < length; ++k) valid = (byte(at + k) & 0xC0) == 0x80;
      if (!valid) length = 1;
    }
    at += length;
    ++scalars;
  }
  return text.substr(0, at);
}

std::string panic_thread_name() {
  char name[16];
  return std::string(name, thread_name_into(name));
}

void install_panic_hook() {
  static bool installed = false;
  if (installed) return;
  installed = true;

  std::strncpy(g_program_name, program_invocation_short_name, 15);

  // Load the unwinder now: backtrace() may allocate on its first call.
  void* warm[1];
  ::backtrace(warm, 1);

  g_previous_terminate = std::set_terminate(on_terminate);

  // A small alternate stack so a stack overflow of the main thread can
  // still be reported.
  static char alternate_stack[64 * 1024];
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) == 0 &&
      current.ss_sp == nullptr) {
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    ::sigaltstack(&stack, nullptr);
  }

  struct sigaction action{};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &action, &g_previous_actions[sig]);
}

}  // namespace hesto
