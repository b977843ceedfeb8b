// hesto: the desktop program. One GtkApplication with one main window whose
// web view shows the embedded front end; one running window per data folder
// (instance_guard.h), whether a session bus runs or not.
//
// Start-up runs on the main thread when the application is activated: create
// the window hidden, fit it to the screen and show it, settle the data folder,
// open the log and write its start line, open the office data (retrying a busy
// database), then manage the application state. Each try of the open runs on a
// thread of its own while the main thread keeps the window drawing and
// answering: the page loads and says that the office data are opening (its
// operations are refused with 503 and the code DATA_OPENING until the
// state is managed), a further launch brings the window forward, and closing
// the window ends the program, however long the open takes. The start-up
// boxes, the busy waits and the start-up restore stay on the main thread;
// while a box waits for the user, closing the window is left to the box. The
// actions a photos box chooses, keeping the folder and starting a new one,
// run on a thread of their own (GtkStartupUi::run_step) while the main thread
// keeps the window drawing, and closing the window then ends the program. App
// commands run on a worker pool, not on the main thread (only hesto_exit,
// which ends the program at once, is answered there); dialogs run on the main
// thread while a worker waits.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app_commands.h"
#include "app_config.h"
#include "app_icon.h"
#include "app_menu.h"
#include "app_scheme.h"
#include "arabic_locale.h"
#include "data_folder.h"
#include "process_memory.h"
#include "gtk_dialogs.h"
#include "instance_guard.h"
#include "logging/log.h"
#include "logging/panic_hook.h"
#include "main_thread.h"
#include "main_window.h"
#include "media_endpoint.h"
#include "office_data.h"
#include "startup.h"
#include "test_control.h"
#include "updater/launch_turn.h"
#include "updater/menu_files.h"
#include "updater/updater.h"
#include "worker_pool.h"

namespace hesto {
namespace {

// What a Linux window needs: a display (a desktop session, or DISPLAY or
// WAYLAND_DISPLAY naming one) and the WebKitGTK runtime.
constexpr std::string_view kWindowFailedMessage =
    "تعذر فتح نافذة HESTO. تأكد من أن البرنامج يعمل في جلسة سطح مكتب لها شاشة، ومن تثبيت مكتبة WebKitGTK "
    "(الحزمة libwebkit2gtk-4.1-0)، ثم أعد تشغيل البرنامج.";
// How long a launch waits for the data folder's launch turn, which others
// hold for a moment only; past it the launch goes on without.
constexpr std::chrono::seconds kLaunchTurnWait{10};
constexpr size_t kAppCommandWorkers = 8;
// Media requests (each a short lookup, then its body streamed by the web
// view from its own threads): a listing's card thumbnails load side by side.
constexpr size_t kMediaWorkers = 6;

// Everything the running program keeps; created once and never destroyed.
struct Shell {
  MainWindow* window = nullptr;
  AppState state;
  GtkDialogs dialogs;
  AppCommands commands{state, dialogs, office_today};
  WorkerPool* workers = new WorkerPool(kAppCommandWorkers);
  WorkerPool* media_workers = new WorkerPool(kMediaWorkers);
  AppSchemeContext scheme{&state, &commands, workers, media_workers};
  MediaEndpoint* videos = new MediaEndpoint(state);
  GtkStartupUi ui{true};
  std::optional<DataFolders> folders;
  std::vector<std::string> guard_warnings;  // log lines kept until the log opens (the single-instance guard, the video endpoint)
  // A try of the open, or a busy wait between tries, is under way. The
  // opener clears it as soon as its try returns, so that a close arriving
  // after the data opened never ends the program that opened them.
  std::atomic<bool> data_opening{false};
};

// An event from a worker thread, carried to the main thread for the page.
struct PendingEvent {
  Shell* shell;
  std::string name;
  nlohmann::json payload;
};

gboolean emit_pending_event(gpointer data) {
  std::unique_ptr<PendingEvent> event(static_cast<PendingEvent*>(data));
  if (event->shell->window != nullptr) event->shell->window->emit(event->name, event->payload);
  return G_SOURCE_REMOVE;
}

using OpenedData = Result<std::shared_ptr<CommandPort>>;

// Tells an update's guard, when one waits, that this release opened the
// office data: its own word when it started this program, else the came-up
// record for the guard that waits on the window that took the office.
void say_data_open_to_the_update() {
  signal_program_came_up();
  if (UpdateResult<StartedProgram> started = running_program_at_start(); started.ok()) {
    settle_waiting_record(started->layout, started->executable, real_file_system());
  }
}

// One try of the open on a thread of its own; the main thread runs the window
// meanwhile and comes back here once the try has ended.
OpenedData open_beside_the_window(Shell& shell, const StartupSteps& steps, const std::filesystem::path& folder) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<OpenedData> opened;
  shell.data_opening = true;
  std::thread opener([&] {
    opened.emplace(steps.open_office_data(folder));
    shell.data_opening = false;
    g_idle_add(quit_main_loop, loop);
  });
  g_main_loop_run(loop);
  opener.join();
  g_main_loop_unref(loop);
  return std::move(*opened);
}

// A close of the window before the office data are open. While they open
// (a slow migration, a lock never granted, a disk that does not answer), and
// while a start-up box's step runs (a new photos folder on a disk that may
// not answer), it ends the program at once: what the open wrote so far is journaled, the
// single-instance lock goes with the process, and after an update the guard
// puts the old program back; but once the open began to upgrade the
// office's database, which the old program could not open, the guard is
// told that this release opened the data, and the update stays. While a
// start-up box waits for the user the window stays: the box answers for the
// program; and so it does once a try has returned, until the page takes
// the close requests again.
void close_before_data_open(Shell& shell) {
  if (!shell.data_opening && !shell.ui.running_a_step()) return;
  if (office_data_upgrade_begun()) {
    write_log_line(LogLevel::INFO,
                   "closed by the user while the office data were opening; they are being upgraded for this release, "
                   "which stays in place");
    say_data_open_to_the_update();
  } else {
    write_log_line(LogLevel::INFO, "closed by the user while the office data were opening");
  }
  shell.ui.exit_process(1);
}

void setup_application(Shell& shell) {
  shell.window->set_start_up_close([&shell] { close_before_data_open(shell); });
  shell.window->fit_and_show();
  if (!shell.folders) abort_start_up(shell.ui, kNoDataFolderMessage);
  StartupSteps steps = office_startup_steps();
  // The busy retries wait with the window still drawing, and a close then
  // ends the program as during the open.
  steps.sleep = [&shell](std::chrono::seconds pause) {
    shell.data_opening = true;
    shell.ui.wait(pause);
    shell.data_opening = false;
  };
  const std::filesystem::path folder = settle_data_folder(shell.ui, *shell.folders, steps);
  for (const std::string& warning : shell.guard_warnings) write_log_line(LogLevel::WARN, warning);
  // An installed program (one whose folder holds its marker) tidies after
  // its updates: the scratch an update cut short left beside it.
  const UpdateResult<InstallLayout> running = running_program_layout();
  if (running.ok()) {
    report_update_that_never_came_up(running.value(), real_file_system());
    remove_earlier_update_scratch(running.value(), real_file_system());
  }
  StartupSteps beside = steps;
  beside.open_office_data = [&shell, &steps](const std::filesystem::path& data_folder) {
    return open_beside_the_window(shell, steps, data_folder);
  };
  shell.state.manage(open_office_data_with_retries(shell.ui, folder, beside));
  // From here a close request goes to the page again.
  shell.window->set_start_up_close({});
  // The office data are open, any change of the database done: an update's
  // guard, when one waits, lets the old program go.
  say_data_open_to_the_update();
  // Only now, as the release that runs this office, does the program bring
  // the menu entry, icons and metainfo install.sh put under the data home
  // (which an update does not replace) in step with its own: a release put
  // back before its data open never touches them. The data folder lies in
  // that data home.
  if (running.ok()) refresh_menu_files(running.value(), shell.folders->new_folder.parent_path(), real_file_system());
}

void on_startup(GApplication* app, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  build_app_menu(GTK_APPLICATION(app), &shell->window);
}

// A further launch wrote into the guard's pipe: the window comes to the front.
gboolean on_further_launch(int pipe, GIOCondition, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (take_instance_requests(pipe) && shell->window != nullptr) shell->window->focus();
  return G_SOURCE_CONTINUE;
}

// Builds the window and runs start-up, once.
void on_activate(GApplication* app, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window != nullptr) {
    shell->window->focus();
    return;
  }
  const std::filesystem::path webview_data =
      shell->folders ? shell->folders->new_folder / "webview" : std::filesystem::path();
  // The web view's storage is made private before the engine makes it (with
  // its own modes) on first use.
  if (!webview_data.empty()) {
    for (const char* part : {"data", "cache"}) (void)make_private_folder(webview_data / part);
  }
  // The page's videos play from the loopback endpoint, started before the
  // page can ask for an address.
  if (shell->videos->start()) {
    shell->commands.set_media_addresser([videos = shell->videos](std::string_view id) { return videos->address_for(id); });
    shell->commands.set_media_failure_explainer(
        [videos = shell->videos](std::string_view address, int code) { return videos->account_of(address, code); });
  } else {
    shell->guard_warnings.push_back("videos cannot be played: no loopback port could be bound for them");
  }
  shell->window = MainWindow::create(GTK_APPLICATION(app), webview_data, &shell->scheme);
  if (shell->window == nullptr) {
    write_log_line(LogLevel::ERROR, "the window could not start: the web view could not be created");
    abort_start_up(shell->ui, kWindowFailedMessage);
  }
  // Up as far as its window: an update's guard, when one waits, waits on
  // without a limit for the office data to open (a start-up box that waits
  // for the user is this program at work).
  signal_program_window_up();
  start_test_control(shell->window->web_view());
  shell->commands.set_event_sink([shell](std::string_view name, const nlohmann::json& payload) {
    g_idle_add(emit_pending_event, new PendingEvent{shell, std::string(name), payload});
  });
  // Links open in the system browser (or the messaging program that claims
  // the address), launched from the main thread like every other GTK call.
  shell->commands.set_link_opener([](const std::string& url) {
    bool opened = false;
    run_on_main_thread([&] {
      GError* error = nullptr;
      opened = open_with_user_program(url.c_str(), &error);
      if (error != nullptr) {
        write_log_line(LogLevel::WARN, fmt::format("a link could not be opened: {}", error->message));
        g_error_free(error);
      }
    });
    return opened;
  });
  setup_application(*shell);
}

// A launch's arguments and working folder are not used.
int on_command_line(GApplication* app, GApplicationCommandLine*, gpointer) {
  g_application_activate(app);
  return 0;
}

// Starts the program folder's entry in place of this process, with this
// process's arguments; returns only when it could not.
void follow_program_folder(const InstallLayout& layout, char** argv) {
  const std::string entry = (layout.program_folder / kProgramEntryName).string();
  std::vector<char*> arguments{const_cast<char*>(entry.c_str())};
  for (char** argument = argv + 1; *argument != nullptr; ++argument) arguments.push_back(*argument);
  arguments.push_back(nullptr);
  ::execv(entry.c_str(), arguments.data());
}

int run_application(int argc, char** argv) {
  // The program as it starts, which a later update check compares with
  // what the program folder holds by then; and, after an update, the word
  // the guard of its start waits for.
  (void)running_program_at_start();
  take_start_signal();
  // First, while no other thread reads the environment.
  use_arabic_locale();
  bound_process_memory();
  install_panic_hook();
  std::optional<DataFolders> folders = resolve_data_folders();
  InstanceClaim claim;
  std::vector<std::string> launch_warnings;
  if (folders) {
    // Which program runs and who holds the office are decided under the
    // data folder's launch turn, which an update's guard takes too
    // (core/src/updater/start_guard.cpp tells why).
    (void)make_private_folder(folders->new_folder);
    std::unique_ptr<LaunchTurn> turn;
    if (IoResult<std::unique_ptr<LaunchTurn>> taken = take_launch_turn(folders->new_folder, real_file_system(),
                                                                       kLaunchTurnWait);
        taken.ok()) {
      turn = std::move(taken).value();
    } else {
      launch_warnings.push_back(fmt::format("the launch went on without its turn: {}", taken.error().describe()));
    }
    const UpdateResult<StartedProgram> started = running_program_at_start();
    if (turn && started.ok() && program_folder_moved_on(started.value(), real_file_system())) {
      // Started as a program the folder no longer holds (an update put
      // back, or replaced, meanwhile): the launch runs what it holds now.
      turn.reset();
      follow_program_folder(started->layout, argv);
      launch_warnings.push_back(fmt::format("the launch could not start {}: {}",
                                            (started->layout.program_folder / kProgramEntryName).string(),
                                            std::strerror(errno)));
    }
    claim = claim_instance(folders->new_folder, turn, started.ok() ? office_holder_text(started.value()) : std::string(),
                           std::chrono::seconds(10));
    turn.reset();
    if (claim.role == InstanceClaim::Role::Forwarded) {
      // After an update's restart, a window started meanwhile (from the
      // menu) holds the data folder; while it is this same new program, the
      // guard is told so rather than seeing this program end.
      hand_start_over();
      _exit(0);
    }
    if (claim.role == InstanceClaim::Role::Unreached) {
      std::fprintf(stderr, "[hesto] HESTO is already running, but its window did not answer\n");
      _exit(1);
    }
  }
  if (!gtk_init_check(&argc, &argv)) {
    write_log_line(LogLevel::ERROR, "the window could not start: no display could be opened");
    GtkStartupUi ui(false);
    abort_start_up(ui, kWindowFailedMessage);
  }
  // The window's class names the program as its desktop entry does
  // (StartupWMClass), so the desktop groups the window under its entry. Set
  // after GTK's start, which sets its own from the program's name.
  gdk_set_program_class(std::string(kAppIdentifier).c_str());
  // The whole program reads right to left, its menus and message boxes too.
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  use_app_icon();
  // The guard above keeps one window per data folder; the session bus's own
  // would miss a launch on another bus or on none.
  const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE);
  auto* shell = new Shell();
  shell->folders = std::move(folders);
  shell->guard_warnings = std::move(launch_warnings);
  if (!claim.set_aside.empty()) {
    shell->guard_warnings.push_back(
        fmt::format("instance.lock held something other than a file; it was set aside as {}", claim.set_aside));
  }
  if (claim.role == InstanceClaim::Role::Unguarded && shell->folders) {
    shell->guard_warnings.push_back(fmt::format("running without the single-instance guard: {}", claim.detail));
  }
  if (claim.pipe >= 0) {
    g_unix_fd_add(claim.pipe, G_IO_IN, on_further_launch, shell);
  } else if (claim.role == InstanceClaim::Role::First) {
    shell->guard_warnings.push_back(fmt::format("a further launch cannot bring the window forward: {}", claim.detail));
  }
  GtkApplication* app = gtk_application_new(std::string(kAppIdentifier).c_str(), flags);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), shell);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), shell);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), shell);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  // Nothing of the program's own runs at exit and no thread is joined.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace
}  // namespace hesto

int main(int argc, char** argv) {
  // The updater's start check: the system's loader has found every library
  // by now, and nothing else is touched.
  if (argc == 2 && std::string_view(argv[1]) == hesto::kStartCheckFlag) return 0;
  // The old program, kept while an update's new program starts.
  if (argc > 1 && std::string_view(argv[1]) == hesto::kStartGuardFlag) return hesto::run_start_guard(argc, argv);
  return hesto::run_application(argc, argv);
}
