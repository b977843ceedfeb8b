/*
 * Puts the thumbnail store behind the ThumbnailService interface. A job is either queued for later
 * or answered at once by ensure, which runs the store on this object's file system and translates
 * its outcome into the interface's answer.
 */
#include "thumbs/thumbnail_service.h"

#include "thumbs/thumbnail_store.h"

namespace hesto {

namespace {

class StoreThumbnails final : public ThumbnailService {
 public:
  explicit StoreThumbnails(std::shared_ptr<FileSystem> fs) : fs_(std::move(fs)) {}

  void queue(ThumbnailJob job) override { queue_thumbnail_job(std::move(job)); }

  ThumbnailAnswer ensure(const ThumbnailJob& job, ThumbnailKind kind) override {
    ThumbnailServices services;
    // Lends a plain pointer for the call, while fs_ shares ownership and keeps the file system
    // alive.
    services.fs = fs_.get();
    ThumbnailOutcome outcome = ensure_thumbnail(job, kind, services);
    ThumbnailAnswer answer;
    switch (outcome.kind) {
      case ThumbnailOutcome::Kind::Stored:
        answer.form = ThumbnailAnswer::Form::Stored;
        answer.path = std::move(outcome.path);
        break;
      case ThumbnailOutcome::Kind::Fresh:
        answer.form = ThumbnailAnswer::Form::Fresh;
        answer.bytes = std::move(outcome.bytes);
        break;
      // No path or bytes are set: the caller serves the stored photo itself.
      case ThumbnailOutcome::Kind::Original:
        answer.form = ThumbnailAnswer::Form::Original;
        break;
    }
    return answer;
  }

 private:
  std::shared_ptr<FileSystem> fs_;
};

}  // namespace

std::shared_ptr<ThumbnailService> make_thumbnail_service(std::shared_ptr<FileSystem> fs) {
  return std::make_shared<StoreThumbnails>(std::move(fs));
}

}  // namespace hesto
