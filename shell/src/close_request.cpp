#include "close_request.h"

namespace hesto {

std::string close_request_script() {
  const std::string name(kCloseRequestedEvent);
  // The answer is always a boolean: anything but a listener's `true` counts as
  // not taken, and a missing entry point as a page that cannot ask.
  return "typeof window.__hestoEmit === 'function' && window.__hestoEmit('" + name + "', null) === true";
}

CloseRequest::Decision CloseRequest::requested(Clock::time_point now) {
  if (closing_) return {Step::CloseNow, 0};
  if (waiting_) {
    if (now - asked_at_ < kRepeatedCloseGrace) return {Step::Stay, 0};
    waiting_ = false;
    closing_ = true;
    return {Step::CloseNow, 0};
  }
  waiting_ = true;
  asked_at_ = now;
  return {Step::AskPage, ++last_question_};
}

CloseRequest::Step CloseRequest::answered(std::uint64_t question, PageAnswer answer) {
  if (closing_ || !waiting_ || question != last_question_) return Step::Stay;
  waiting_ = false;
  if (answer == PageAnswer::Taken) return Step::Stay;
  closing_ = true;
  return Step::CloseNow;
}

}  // namespace hesto
