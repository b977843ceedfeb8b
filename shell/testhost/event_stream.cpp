/*
 * Copies each event into a separate queue per subscriber, all under one mutex and condition
 * variable. A subscriber gets only events emitted after its subscribe() call, and they accumulate
 * until next_chunk() drains them.
 */
#include "event_stream.h"

namespace hesto {

void EventStream::emit(std::string_view name, const nlohmann::json& payload) {
  const nlohmann::json event{{"event", std::string(name)}, {"payload", payload}};
  // Invalid UTF-8 in a string is replaced instead of making dump() throw; the blank line ends the
  // event.
  const std::string chunk =
      "data: " + event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
  {
    std::lock_guard lock(mutex_);
    for (auto& subscriber : subscribers_) subscriber->pending.push_back(chunk);
  }
  // Subscribers share this condition, so all waiters wake and each rechecks its own queue.
  changed_.notify_all();
}

std::shared_ptr<EventStream::Subscriber> EventStream::subscribe() {
  auto subscriber = std::make_shared<Subscriber>();
  std::lock_guard lock(mutex_);
  subscribers_.push_back(subscriber);
  return subscriber;
}

void EventStream::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.remove(subscriber);
}

std::string EventStream::next_chunk(const std::shared_ptr<Subscriber>& subscriber,
                                    std::chrono::milliseconds idle) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, idle, [&] { return !subscriber->pending.empty(); })) return ": idle\n\n";
  std::string chunk;
  while (!subscriber->pending.empty()) {
    chunk += subscriber->pending.front();
    subscriber->pending.pop_front();
  }
  return chunk;
}

}  // namespace hesto
