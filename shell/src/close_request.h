// The window's close request, offered to the page before the window closes.
//
// The page holds a close request back while it has unsaved changes: it asks
// the user and then ends the program itself. So a close request of the user
// (the window's close button, the menu's "إغلاق النافذة") is first put to the
// page, and the window closes by itself only when the page did not take it.
// Whatever goes wrong closes the window: a question that fails (the script
// raised an error, the page has no event entry, the web process is gone), and
// a second request while the first one's answer is still outstanding, so a
// hung or broken page can never keep the window open. The one exception is a
// second request that follows the first within `kRepeatedCloseGrace` (a
// double click on the close button): it waits for the same answer instead of
// closing past the page's question about unsaved changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace hesto {

// The event that offers a close request to the page; its payload is null.
inline constexpr std::string_view kCloseRequestedEvent = "hesto-close-requested";

// A repeated request within this time of the question waits for its answer
// (long enough for a page busy with a large list to answer).
inline constexpr std::chrono::milliseconds kRepeatedCloseGrace{3000};

// The script that offers a close request to the page. It evaluates to true
// when a listener of the page took the request and to false when none did
// or the page has no event entry (the fallback page, a page not yet loaded).
std::string close_request_script();

class CloseRequest {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Step {
    AskPage,   // hold the window back and put question `question` to the page
    CloseNow,  // close the window at once
    Stay,      // nothing to do: the page decides, or the answer is stale
  };
  struct Decision {
    Step step = Step::Stay;
    std::uint64_t question = 0;  // AskPage: the number its answer must carry
  };

  enum class PageAnswer {
    Taken,     // a listener of the page took the request
    NotTaken,  // no listener took it
    Failed,    // the question could not be asked or gave no true/false
  };

  // The user asked to close the window at `now`. AskPage when no question is
  // outstanding (also after the page answered an earlier one: every request
  // is put to the page again); Stay for a repeat within the grace time of
  // the outstanding question; CloseNow for a later repeat, and for every
  // request once the window is closing.
  Decision requested(Clock::time_point now);

  // The page's answer to question `question`. Stay when the page took it;
  // CloseNow when it did not or the question failed. An answer to a question
  // that is no longer outstanding (the window closed meanwhile) changes
  // nothing and gives Stay.
  Step answered(std::uint64_t question, PageAnswer answer);

 private:
  std::uint64_t last_question_ = 0;
  bool waiting_ = false;              // question last_question_ is outstanding
  Clock::time_point asked_at_{};      // when it was put to the page
  bool closing_ = false;              // CloseNow was given
};

}  // namespace hesto
