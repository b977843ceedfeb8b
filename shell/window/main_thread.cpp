/*
 * Hands callables to GLib's default main context, either borrowing the callable while the caller
 * waits or moving it to the heap.
 */
#include "main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>

namespace hesto {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_on_main_thread(const std::function<void()>& work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // GLib passes its callback a single pointer, so the borrowed work and the completion state
  // travel together.
  struct Call {
    const std::function<void()>* work;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  } call;
  call.work = &work;
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        (*call->work)();
        {
          std::lock_guard lock(call->mutex);
          call->done = true;
        }
        call->done_changed.notify_one();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.mutex);
  // The predicate covers a callback that finished before this wait began, and spurious wakeups.
  call.done_changed.wait(lock, [&] { return call.done; });
}

void post_to_main_thread(std::function<void()> work) {
  // The caller may return before the job runs, so the heap holds it until the destroy notify frees
  // it.
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

gboolean quit_main_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace hesto
