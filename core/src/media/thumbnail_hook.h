// The hook through which the media store reaches the thumbnail cache.
//
// The thumbnail room implements ThumbnailService and installs it with
// install_thumbnail_service at start-up. Without one, no thumbnail is ever
// made: finished uploads queue nothing, and a request for a card or preview
// is answered with the stored file itself (ThumbnailAnswer::Original).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace hesto {

struct Backend;

enum class ThumbnailKind { Card, Preview };

// One item whose thumbnails may be made: public images only.
struct ThumbnailJob {
  std::filesystem::path thumbnail_root;  // <data folder>/cache/thumbs
  std::string media_id;
  std::string sha256;                    // of the stored file
  std::string mime;                      // its settled type
  std::filesystem::path source;          // the stored file
};

struct ThumbnailAnswer {
  enum class Form {
    Stored,    // a kept thumbnail at `path`, served from disk
    Fresh,     // made in memory (no room on disk to keep it): `bytes`
    Original,  // none can be made: serve the stored file
  };
  Form form = Form::Original;
  std::filesystem::path path;
  std::string bytes;  // a JPEG
};

class ThumbnailService {
 public:
  virtual ~ThumbnailService() = default;

  // Hands a finished upload to the thumbnail worker; never waits.
  // Called with the backend mutex held.
  virtual void queue(ThumbnailJob job) = 0;

  // Finds or makes the thumbnail of `kind`. Called by media requests on
  // their own threads, without the backend mutex; may wait while another
  // request renders the same item.
  virtual ThumbnailAnswer ensure(const ThumbnailJob& job, ThumbnailKind kind) = 0;
};

// Installs the service the media store uses from now on (none: no thumbnails).
// Requires: the backend mutex is held.
void install_thumbnail_service(Backend& backend, std::shared_ptr<ThumbnailService> service);

// The installed service, or null.
// Requires: the backend mutex is held.
std::shared_ptr<ThumbnailService> thumbnail_service(Backend& backend);

}  // namespace hesto
