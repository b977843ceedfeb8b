// The hand-over of an office after an update, over every order of the
// guard's looks, the launches from the menu and the ends of windows.
//
// The guard's decision is the real one (decide_hand_over,
// old_program_starts_again), made in a scripted world: the office (which
// release the program folder holds, the windows, which one holds the
// single-instance lock, the came-up record, the launch turn) changes only
// between the guard's calls into the world, by the events of a script that
// each table row spreads over those calls in every possible way. A launch
// takes the turn, follows the program folder when it moved on since the
// launch's exec, and takes the office or hands over to the window that
// holds it, as the shell's start does; while the guard holds the turn a
// launch waits for it.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/store_scratch.h"
#include "updater/start_guard.h"

namespace hesto {
namespace {

// What a window of the new release does with its data open.
enum class Fate { Opens, Crashes };

struct Window {
  char release;  // 'A' the old program, 'B' the new release, 'F' a program of another folder
  enum class State { Started, Holding, HandedOver, Ended } state = State::Started;
  bool opened = false;
};

class Office;

// The turn as the scripted guard holds it.
class ScriptedTurn final : public LaunchTurn {
 public:
  explicit ScriptedTurn(Office& office);
  ~ScriptedTurn() override;

 private:
  Office& office_;
};

// The office and the script of events that change it. Events:
//   x  a launch from the menu starts, as the release the folder holds now;
//   t  the first started launch takes the turn (waiting while the guard
//      holds it) and follows the folder, then takes the office or hands
//      over to the window that holds it;
//   r  the window that holds the office gets through its data open: a
//      window of the new release opens the data (the came-up record) or
//      crashes, as the row's fate says; another opens them;
//   c  the user closes the window that holds the office before its data
//      are open.
class Office final : public HandOverWorld {
 public:
  Office(Fate fate, std::vector<std::string> ticks) : fate_(fate), ticks_(std::move(ticks)) {}

  char folder = 'B';
  std::vector<Window> windows;
  int holder = -1;
  bool came_up_record = false;
  bool guard_turn = false;
  std::vector<std::string> faults;

  void hold(char release) {
    windows.push_back(Window{release, Window::State::Holding});
    holder = static_cast<int>(windows.size()) - 1;
  }

  void run(char event) {
    switch (event) {
      case 'x':
        windows.push_back(Window{folder});
        break;
      case 't':
        ++launches_waiting_;
        run_waiting_launches();
        break;
      case 'r':
        resolve();
        break;
      case 'c':
        if (holder >= 0) end(holder);
        break;
      default:
        faults.push_back(fmt::format("unknown event {}", event));
    }
  }

  // The events still to come, in their order, once the guard decided.
  void run_rest() {
    for (; tick_ < ticks_.size(); ++tick_) {
      for (char event : ticks_[tick_]) run(event);
    }
  }

  // What a window that holds the office does in the end.
  void settle_windows() {
    for (int rounds = 0; holder >= 0 && !windows[holder].opened && rounds < 100; ++rounds) resolve();
  }

  // One moment of the script that passes without a call of the guard (the
  // one between its decision and its swap).
  void moment() { next_tick(); }

  void turn_given_back() {
    guard_turn = false;
    run_waiting_launches();
  }

  std::unique_ptr<LaunchTurn> take_turn() override {
    next_tick();
    guard_turn = true;
    return std::make_unique<ScriptedTurn>(*this);
  }
  OfficeHolder office_holder() override {
    next_tick();
    if (!guard_turn) faults.push_back("the guard looked at the office without the turn");
    if (holder < 0) return OfficeHolder::None;
    return windows[holder].release == 'B' ? OfficeHolder::NewRelease : OfficeHolder::Another;
  }
  bool came_up() override {
    next_tick();
    return came_up_record;
  }
  void pause() override {
    // Once the script is done, the window the guard waits for gets through
    // its data open: a window is never waited for in vain here.
    if (tick_ >= ticks_.size() && holder >= 0) resolve();
    next_tick();
    if (++pauses_ > 1000) {
      faults.push_back("the guard never decided");
      holder = -1;
    }
  }

 private:
  void next_tick() {
    if (tick_ >= ticks_.size()) return;
    for (char event : ticks_[tick_++]) run(event);
  }

  void end(int window) {
    windows[window].state = Window::State::Ended;
    if (holder == window) holder = -1;
  }

  void resolve() {
    if (holder < 0) return;
    Window& window = windows[holder];
    if (window.release == 'B' && fate_ == Fate::Crashes) {
      end(holder);
      return;
    }
    window.opened = true;
    // A window of the new release that opened the data writes the came-up
    // record for a guard that waits (settle_waiting_record).
    if (window.release == 'B') came_up_record = true;
  }

  void run_waiting_launches() {
    while (!guard_turn && launches_waiting_ > 0) {
      --launches_waiting_;
      for (std::size_t i = 0; i < windows.size(); ++i) {
        Window& launch = windows[i];
        if (launch.state != Window::State::Started) continue;
        // Started as what the folder no longer holds: it starts the
        // folder's program instead.
        if (launch.release != folder) launch.release = folder;
        if (holder >= 0) {
          launch.state = Window::State::HandedOver;
        } else {
          launch.state = Window::State::Holding;
          holder = static_cast<int>(i);
          if (launch.release == 'B' && folder == 'A') {
            faults.push_back("a window of the new release took the office after the put-back");
          }
        }
        break;
      }
    }
  }

  Fate fate_;
  std::vector<std::string> ticks_;
  std::size_t tick_ = 0;
  int launches_waiting_ = 0;
  int pauses_ = 0;
};

ScriptedTurn::ScriptedTurn(Office& office) : office_(office) {}
ScriptedTurn::~ScriptedTurn() { office_.turn_given_back(); }

// Every way of spreading `events`, in their order, over `ticks` calls of the
// guard into the world: each placement is one string of events per call.
void spread(const std::string& events, std::size_t ticks, std::size_t from, std::vector<std::string>& placed,
            std::vector<std::vector<std::string>>& all) {
  if (events.empty()) {
    all.push_back(placed);
    return;
  }
  for (std::size_t tick = from; tick < ticks; ++tick) {
    placed[tick].push_back(events.front());
    spread(events.substr(1), ticks, tick, placed, all);
    placed[tick].pop_back();
  }
}

std::vector<std::vector<std::string>> every_placement(const std::string& events, std::size_t ticks) {
  std::vector<std::vector<std::string>> all;
  std::vector<std::string> placed(ticks);
  spread(events, ticks, 0, placed, all);
  return all;
}

std::string placement_text(const std::vector<std::string>& ticks) {
  std::string text;
  for (const std::string& tick : ticks) text += "[" + tick + "]";
  return text;
}

struct Outcome {
  char folder;           // the release the program folder holds once all settled
  char window;           // the release of the window that holds the office then, '-' for none
  bool put_back_recorded;
  bool old_started_again;
};

// One run: the own new program's start ended as `own`, the office as
// `before` leaves it, the script spread as `ticks`.
Outcome run_hand_over(NewProgramStart own, Fate fate, const std::string& before, const std::vector<std::string>& ticks,
                      std::vector<std::string>& faults) {
  Office office(fate, ticks);
  for (char release : before) office.hold(release);
  testing::LogCapture quiet;
  HandOver hand = decide_hand_over(own, office);
  Outcome outcome{'B', '-', false, false};
  if (hand.start != NewProgramStart::CameUp) {
    office.moment();
    if (!hand.turn) office.faults.push_back("the guard put the old program back without the turn");
    if (office.holder >= 0 && office.windows[office.holder].release == 'B') {
      office.faults.push_back("the old program was put back while a window of the new release held the office");
    }
    office.folder = 'A';
    outcome.put_back_recorded = hand.start != NewProgramStart::Closed;
    hand.turn.reset();
  } else if (!office.came_up_record) {
    office.faults.push_back("came up without the word of a window of the new release");
  }
  office.run_rest();
  outcome.old_started_again = old_program_starts_again(own, hand);
  if (outcome.old_started_again) {
    office.run('x');
    office.run('t');
  }
  office.settle_windows();
  // Once settled, a launch opens the office when no window holds it.
  if (office.holder < 0) {
    office.run('x');
    office.run('t');
    office.settle_windows();
  }
  outcome.folder = office.folder;
  outcome.window = office.holder >= 0 ? office.windows[office.holder].release : '-';
  if (outcome.window != 'F' && outcome.window != outcome.folder) {
    office.faults.push_back(fmt::format("the folder holds {} under a window of {}", outcome.folder, outcome.window));
  }
  faults = office.faults;
  return outcome;
}

// Every order of a row's events with the guard's looks keeps the
// invariant: the old program goes back only while no window of the new
// release holds the office, no window of the new release takes the office
// after that, and once all settled the program folder holds the release of
// the window that runs the office (or, with none, a launch opens one of it).
TEST(HandOver, EveryOrderOfLaunchesClosesAndEndsKeepsTheFolderWithItsWindow) {
  struct Case {
    const char* name;
    NewProgramStart own;
    Fate fate;
    const char* before;  // the releases of windows that hold the office when the guard begins
    const char* events;
  } cases[] = {
      {"closed while it opens slowly, then a launch", NewProgramStart::Ended, Fate::Opens, "", "xt"},
      {"closed while it opens slowly, then three launches", NewProgramStart::Ended, Fate::Opens, "", "xtxtxt"},
      {"closed while it opens slowly, launches started at once", NewProgramStart::Ended, Fate::Opens, "", "xxxttt"},
      {"closed while it opens slowly, a launch that opens the data", NewProgramStart::Ended, Fate::Opens, "", "xtr"},
      {"closed while it opens slowly, a launch closed too", NewProgramStart::Ended, Fate::Opens, "", "xtcxt"},
      {"crashed in its data open, launches around the crash", NewProgramStart::Ended, Fate::Crashes, "", "xtxtr"},
      {"crashed in its data open, launches bunched", NewProgramStart::Ended, Fate::Crashes, "", "xxtrtxt"},
      {"hung past its limit, a launch", NewProgramStart::TimedOut, Fate::Opens, "", "xtr"},
      {"start-up box closed, a launch that crashes", NewProgramStart::Closed, Fate::Crashes, "", "xtr"},
      {"handed over to a window that opens the data", NewProgramStart::HandedOver, Fate::Opens, "B", "xtr"},
      {"handed over to a window that crashes", NewProgramStart::HandedOver, Fate::Crashes, "B", "xtrxt"},
      {"handed over to a window the user closes", NewProgramStart::HandedOver, Fate::Opens, "B", "cxt"},
      {"a window of another program holds the office", NewProgramStart::Ended, Fate::Opens, "F", "xt"},
  };
  constexpr std::size_t kTicks = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int put_back = 0;
    int kept = 0;
    for (const std::vector<std::string>& ticks : every_placement(c.events, kTicks)) {
      std::vector<std::string> faults;
      const Outcome outcome = run_hand_over(c.own, c.fate, c.before, ticks, faults);
      EXPECT_TRUE(faults.empty()) << placement_text(ticks) << ": " << fmt::format("{}", fmt::join(faults, "; "));
      (outcome.folder == 'A' ? put_back : kept) += 1;
      if (outcome.put_back_recorded) {
        EXPECT_EQ(outcome.folder, 'A') << placement_text(ticks);
      }
    }
    // The table reaches both ends where both can be: a new release that
    // opens its data stays whenever a launch of it took the office first.
    if (c.fate == Fate::Opens && std::string(c.before) != "F" && std::string(c.events).find('c') == std::string::npos) {
      EXPECT_GT(kept, 0);
    }
    EXPECT_GT(put_back + kept, 0);
  }
}

// Named orders with their whole outcome: which release stays, which window
// runs the office, whether the put-back is recorded and whether the guard
// starts the old program again.
TEST(HandOver, NamedOrdersEndAsAUserExpects) {
  struct Case {
    const char* name;
    NewProgramStart own;
    Fate fate;
    const char* before;
    std::vector<std::string> ticks;
    Outcome expected;
  } cases[] = {
      {"its window closed, no launch: the old program back and started",
       NewProgramStart::Ended, Fate::Opens, "", {}, {'A', 'A', true, true}},
      {"its window closed, a launch that took the office before the guard looked stays",
       NewProgramStart::Ended, Fate::Opens, "", {"xt", "", "", "r"}, {'B', 'B', false, false}},
      {"its window closed, a launch waiting for the turn the guard holds becomes the old program",
       NewProgramStart::Ended, Fate::Opens, "", {"", "x", "t"}, {'A', 'A', true, true}},
      {"a launch started as the new release before the put-back claims after it as the old program",
       NewProgramStart::Ended, Fate::Opens, "", {"x", "", "", "t"}, {'A', 'A', true, true}},
      {"crash, a launch that crashes too: the old program back, nobody started it, a launch opens it",
       NewProgramStart::Ended, Fate::Crashes, "", {"xt", "", "", "r"}, {'A', 'A', true, false}},
      {"start-up box closed: the old program back silently, not started",
       NewProgramStart::Closed, Fate::Opens, "", {}, {'A', 'A', false, false}},
      {"handed over to a window that opens the data: the new release stays",
       NewProgramStart::HandedOver, Fate::Opens, "B", {"", "", "", "r"}, {'B', 'B', false, false}},
      {"a window of another program: the old program back without waiting, not started",
       NewProgramStart::Ended, Fate::Opens, "F", {}, {'A', 'F', true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> faults;
    const Outcome outcome = run_hand_over(c.own, c.fate, c.before, c.ticks, faults);
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "; "));
    EXPECT_EQ(outcome.folder, c.expected.folder);
    EXPECT_EQ(outcome.window, c.expected.window);
    EXPECT_EQ(outcome.put_back_recorded, c.expected.put_back_recorded);
    EXPECT_EQ(outcome.old_started_again, c.expected.old_started_again);
  }
}

}  // namespace
}  // namespace hesto
