/*
 * Keeps the one installed service in backend.rooms under a file-private type, so other code
 * reaches that slot only through these two functions, by type.
 */
#include "media/thumbnail_hook.h"

#include "service/backend.h"

namespace hesto {

namespace {

struct InstalledThumbnails {
  std::shared_ptr<ThumbnailService> service;
};

}  // namespace

void install_thumbnail_service(Backend& backend, std::shared_ptr<ThumbnailService> service) {
  backend.rooms.get<InstalledThumbnails>().service = std::move(service);
}

std::shared_ptr<ThumbnailService> thumbnail_service(Backend& backend) {
  return backend.rooms.get<InstalledThumbnails>().service;
}

}  // namespace hesto
