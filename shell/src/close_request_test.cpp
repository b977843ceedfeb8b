/*
 * Drives the close request gate through scripted sequences of requests and page answers and checks
 * the step it gives after each event. Time is passed in as plain milliseconds, so the grace period
 * is tested without waiting. The events of one case share one gate, because each result depends on
 * the question and closing state left by those before it.
 */
#include "close_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hesto {
namespace {

using Step = CloseRequest::Step;
using Answer = CloseRequest::PageAnswer;

// One thing that happens to the window: a close request at `at_ms`, or the
// page's answer to question `question`; with the step the gate must give.
struct Event {
  // Selects which fields count: a request uses at_ms, an answer uses question and answer.
  bool request;
  int at_ms;
  std::uint64_t question;
  Answer answer;
  Step expected;
  std::uint64_t expected_question = 0;  // AskPage: the question's number
};

// Answer::Failed and question 0 are only fillers here; the loop does not read them for a request.
Event request(int at_ms, Step expected, std::uint64_t asks = 0) {
  return {true, at_ms, 0, Answer::Failed, expected, asks};
}
Event answer(std::uint64_t question, Answer given, Step expected) { return {false, 0, question, given, expected}; }

struct Case {
  std::string name;
  std::vector<Event> events;
};

// The times sit on the edge of the 3000 ms grace: a repeat at 2999 stays, one at 3000 closes. In
// the hung page case the repeats at 300 and 2999 do not restart the period, so 3200 is measured
// from 0 and closes. Once closing, a late Taken gives Stay and cannot reopen the decision.
TEST(CloseRequest, HoldsTheWindowOnlyWhileThePageDecides) {
  const Case cases[] = {
      {"the page took it", {request(0, Step::AskPage, 1), answer(1, Answer::Taken, Step::Stay)}},
      {"the page did not take it",
       {request(0, Step::AskPage, 1), answer(1, Answer::NotTaken, Step::CloseNow), request(5, Step::CloseNow)}},
      {"the script failed", {request(0, Step::AskPage, 1), answer(1, Answer::Failed, Step::CloseNow)}},
      {"a second request while the answer is outstanding",
       {request(0, Step::AskPage, 1), request(3000, Step::CloseNow), answer(1, Answer::Taken, Step::Stay),
        request(3001, Step::CloseNow)}},
      {"a hung page: a double click waits, a later request closes",
       {request(0, Step::AskPage, 1), request(300, Step::Stay), request(2999, Step::Stay),
        request(3200, Step::CloseNow)}},
      {"a double click, then the page did not take it",
       {request(0, Step::AskPage, 1), request(200, Step::Stay), answer(1, Answer::NotTaken, Step::CloseNow)}},
      {"a request after the page answered is put to the page again",
       {request(0, Step::AskPage, 1), answer(1, Answer::Taken, Step::Stay), request(100, Step::AskPage, 2),
        answer(2, Answer::Taken, Step::Stay), request(9000, Step::AskPage, 3),
        answer(3, Answer::NotTaken, Step::CloseNow)}},
      {"an answer to an older question changes nothing",
       {request(0, Step::AskPage, 1), answer(1, Answer::Taken, Step::Stay), request(10, Step::AskPage, 2),
        answer(1, Answer::NotTaken, Step::Stay), answer(2, Answer::Taken, Step::Stay),
        answer(2, Answer::NotTaken, Step::Stay)}},
  };
  for (const Case& c : cases) {
    // Closing is final for a gate, so each case needs a new one.
    CloseRequest gate;
    // The clock's epoch serves as zero; the gate only looks at differences between times.
    const CloseRequest::Clock::time_point start{};
    for (size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      if (e.request) {
        const CloseRequest::Decision decision = gate.requested(start + std::chrono::milliseconds(e.at_ms));
        EXPECT_EQ(decision.step, e.expected) << c.name << ", event " << i;
        // The question number has meaning only with AskPage; other steps return 0.
        if (e.expected == Step::AskPage) {
          EXPECT_EQ(decision.question, e.expected_question) << c.name << ", event " << i;
        }
      } else {
        EXPECT_EQ(gate.answered(e.question, e.answer), e.expected) << c.name << ", event " << i;
      }
    }
  }
}

}  // namespace
}  // namespace hesto
