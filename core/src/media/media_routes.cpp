#include "media/media_routes.h"

#include "media/media_copy.h"
#include "media/media_upload.h"

namespace hesto {

std::span<const Route> media_routes() {
  // The uploads check the session themselves, after reading their payload.
  static const Route kRoutes[] = {
      {.name = "media_begin", .steps = payload_steps<handle_media_begin>},
      {.name = "media_chunk", .steps = payload_steps<handle_media_chunk>},
      {.name = "media_finish", .steps = payload_steps<handle_media_finish>},
      {.name = "media_cancel", .steps = payload_steps<handle_media_cancel>},
      {.name = "media_export", .dialog = NativeDialog::SaveFile, .unlocked = export_media_copy},
  };
  return kRoutes;
}

}  // namespace hesto
