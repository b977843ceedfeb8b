// The thumbnail store behind the media store's thumbnail hook.
#pragma once

#include <memory>

#include "files/file_system.h"
#include "media/thumbnail_hook.h"

namespace hesto {

// A ThumbnailService whose queue() hands finished uploads to the worker
// "hesto-thumbs" (queue_thumbnail_job) and whose ensure() answers media
// requests through ensure_thumbnail on `fs` (the Backend's). Install it at
// start-up with install_thumbnail_service.
std::shared_ptr<ThumbnailService> make_thumbnail_service(
    std::shared_ptr<FileSystem> fs = shared_real_file_system());

}  // namespace hesto
