// Test-only control of the page, for the window's own tests and benchmarks
// under Xvfb (shell/tests/window_media.sh, bench/window_memory.sh).
//
// Off unless the environment variable HESTO_TEST_CONTROL names an absolute
// folder that holds a named pipe "in". Each line read from that pipe is the
// body of an async JavaScript function, run in the page's main world; its
// outcome is appended to "<folder>/out" as one line of JSON: {"value": ...}
// (the function's value as JSON, null when it has none) or {"error": "..."}.
// Lines are run as they arrive and answered as they finish.
//
// Two lines are about the native dialogs open over the window instead, and
// are answered at once: "native:dialogs" gives as value one object per shown
// dialog, {"type", "title", "direction" ("rtl" or "ltr"), "texts", "box"}
// with the texts of its shown labels, buttons and column headings in widget
// order, and, in "box", the dialog's number in the order the test was first
// told of dialogs on screen (1, 2, ...; 0 while it is not on screen yet);
// "native:cancel" cancels every shown dialog and gives their number;
// "native:print-to-file PATH" chooses GTK's file printer in the open print
// dialog with PATH (absolute) as its PDF and gives "waiting" until that
// choice shows in the dialog, then confirms the dialog and gives "printing".
//
// The page cannot reach it: the window only reads the pipe, which a process
// outside the page must create and write, and the variable is read once, from
// the program's own environment, at start.
#pragma once

#include <webkit2/webkit2.h>

namespace hesto {

// Starts reading the pipe when HESTO_TEST_CONTROL is set; does nothing
// otherwise. A set variable whose pipe cannot be opened is logged as an
// error (the test then times out waiting for its answers).
// Requires: the main thread; `view` lives as long as the program.
void start_test_control(WebKitWebView* view);

// Whether a "native:dialogs" answer has given the test this dialog's texts
// (the scripted start-up boxes wait for it where a test asks them to).
bool told_to_test(GtkWidget* dialog);

}  // namespace hesto
