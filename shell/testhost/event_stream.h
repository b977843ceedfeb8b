// Events for the page under the test host, as a server-sent-event stream:
// each event is one "data:" line holding {"event": name, "payload": ...}.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hesto {

class EventStream {
 public:
  struct Subscriber {
    std::deque<std::string> pending;  // guarded by EventStream::mutex_
  };

  // Sends one event to every connected page.
  void emit(std::string_view name, const nlohmann::json& payload);

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);

  // The next text to write to the subscriber's stream: its pending events, or
  // a comment line after `idle` without events (keeps the connection alive).
  std::string next_chunk(const std::shared_ptr<Subscriber>& subscriber, std::chrono::milliseconds idle);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;  // guarded by mutex_
};

}  // namespace hesto
