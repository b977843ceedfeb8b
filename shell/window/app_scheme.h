// The window's one custom scheme, hesto://localhost, registered secure and
// CORS-enabled. It serves:
//   /ipc/<app command>  POST with the JSON arguments: the app command's answer,
//                       run on the worker pool and answered on the main thread
//   /media/<id>         the media entry: the lookup on the media pool, the
//                       body streamed from the file as the web view reads it
//   anything else       the embedded front end (unknown paths: the entry page)
#pragma once

#include <webkit2/webkit2.h>

#include "app_commands.h"
#include "worker_pool.h"

namespace hesto {

struct AppSchemeContext {
  AppState* state;
  AppCommands* commands;
  WorkerPool* workers;
  WorkerPool* media_workers;  // bounded: never a thread per request
};

// Registers the scheme on the web context. The context object must outlive
// the web context (in practice: the process).
void register_app_scheme(WebKitWebContext* context, AppSchemeContext* scheme);

}  // namespace hesto
