#include "service/after_commit.h"

#include <utility>

namespace hesto {

void AfterCommit::remove_media(std::string media_id) { effects_.push_back(Effect{std::move(media_id), {}}); }

void AfterCommit::change(std::function<void(Backend&)> effect) {
  if (effect) effects_.push_back(Effect{{}, std::move(effect)});
}

std::vector<std::string> AfterCommit::media_ids() const {
  std::vector<std::string> ids;
  for (const Effect& effect : effects_) {
    if (!effect.change) ids.push_back(effect.media_id);
  }
  return ids;
}

void AfterCommit::run(Backend& backend, MediaFileRemover remover) {
  // Taken out first: an effect may queue nothing further, and a second run
  // must not repeat what ran.
  std::vector<Effect> effects = std::move(effects_);
  effects_.clear();
  for (Effect& effect : effects) {
    if (effect.change) {
      effect.change(backend);
    } else if (remover != nullptr) {
      remover(backend, effect.media_id);
    }
  }
}

}  // namespace hesto
