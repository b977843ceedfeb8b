/*
 * Lists the media operations by name, with short steps for most uploads and long runs for
 * finishing one and for exporting a copy, which also asks for a save dialog.
 */
#include "media/media_routes.h"

#include "media/media_copy.h"
#include "media/media_upload.h"

namespace hesto {

std::span<const Route> media_routes() {
  // The uploads check the session themselves, after reading their payload.
  static const Route kRoutes[] = {
      {.name = "media_begin", .steps = payload_steps<handle_media_begin>},
      {.name = "media_chunk", .steps = payload_steps<handle_media_chunk>},
      {.name = "media_finish", .long_run = run_media_finish},
      {.name = "media_cancel", .steps = payload_steps<handle_media_cancel>},
      {.name = "media_export", .dialog = NativeDialog::SaveFile, .long_run = export_media_copy},
  };
  // The table is static, so the returned span stays valid after the call.
  return kRoutes;
}

}  // namespace hesto
