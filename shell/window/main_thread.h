// Running work on the GTK main thread from any thread.
#pragma once

#include <glib.h>

#include <functional>

namespace hesto {

// True on the thread that owns the default main context (the GTK thread).
bool on_main_thread();

// Runs `work` on the main thread and waits for it to finish; runs it at once
// when called on the main thread. The caller must hold no lock that the main
// thread may wait for.
void run_on_main_thread(const std::function<void()>& work);

// Queues `work` to run on the main thread and returns at once.
void post_to_main_thread(std::function<void()> work);

// A GSourceFunc that quits the GMainLoop it is given and removes itself: how
// a nested loop on the main thread is ended by a timer or by an idle call
// queued from another thread. The loop must outlive the source.
gboolean quit_main_loop(gpointer loop);

}  // namespace hesto
