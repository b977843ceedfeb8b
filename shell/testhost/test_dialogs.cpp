/*
 * Answers dialogs from a locked first-in, first-out queue. The three dialog kinds ignore their
 * arguments and share next(), so answers must be queued in the order the dialogs will open.
 */
#include "test_dialogs.h"

namespace hesto {

namespace {

// "scheme://..." with a scheme of letters, digits, "+", "-" or ".".
bool looks_like_url(const std::string& text) {
  const size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

void TestDialogs::queue(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

DialogAnswer TestDialogs::next() {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return DialogAnswer::cancelled();
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  // A queued nullopt cancels as an empty queue does, but uses up its entry.
  if (!answer) return DialogAnswer::cancelled();
  if (looks_like_url(*answer)) return DialogAnswer::url(std::move(*answer));
  return DialogAnswer::path(std::move(*answer));
}

DialogAnswer TestDialogs::save_file(std::string_view, std::string_view, const std::optional<FileFilter>&) {
  return next();
}

DialogAnswer TestDialogs::open_file(std::string_view, const std::optional<FileFilter>&) { return next(); }

DialogAnswer TestDialogs::choose_folder(std::string_view) { return next(); }

}  // namespace hesto
