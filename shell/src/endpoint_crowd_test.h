// Another client of a loopback server, for tests: tools/endpoint_crowd.cpp
// in a process of its own (its open-file limit is its own), as another local
// user where asked.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client_test.h"

namespace hesto {

// Another client of the endpoint in a process of its own (tools/endpoint_crowd.cpp):
// `idle` connections that send nothing and `trickling` ones that send one byte
// of a request head a second, each opened again as soon as the endpoint
// closes it; as another local user when `as` names one. Ends when destroyed.
class Crowd {
 public:
  Crowd(int port, std::size_t idle, std::size_t trickling, const char* as = nullptr) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
      why_ = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<std::string> words = {HESTO_ENDPOINT_CROWD, std::to_string(port), std::to_string(idle),
                                      std::to_string(trickling)};
    if (as != nullptr) words.insert(words.end(), {"--as", as});
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, HESTO_ENDPOINT_CROWD, &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (spawned != 0) {
      pid_ = -1;
      why_ = std::string("the crowd could not start: ") + std::strerror(spawned);
    }
  }
  ~Crowd() { end(); }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Waits up to a minute for every connection to be open once: empty when
  // they are, else why not (the crowd's own words, or its exit).
  std::string wait_ready() {
    if (!why_.empty()) return why_;
    const std::string said = read_line(std::chrono::seconds(60));
    if (said == "ready") return "";
    end();
    return "the crowd is not ready: \"" + said + "\", exit status " + std::to_string(status_);
  }
  // Ends the crowd: its summary line ("opened N connections, ...").
  std::string end() {
    if (pid_ <= 0) return summary_;
    ::close(input_);
    input_ = -1;
    summary_ = read_line(std::chrono::seconds(30));
    if (summary_.empty()) ::kill(pid_, SIGKILL);  // the crowd hung: ours, by the pid we hold
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    ::close(output_);
    return summary_;
  }
  // Waits up to a minute for the endpoint to have closed at least `count` of
  // the crowd's connections: empty when it has, else how many it had closed.
  std::string wait_closed(std::size_t count) {
    std::string said;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (::write(input_, "\n", 1) != 1) return "the crowd has ended";
      said = read_line(std::chrono::seconds(10));
      if (!said.starts_with("closed ")) return "the crowd answered \"" + said + "\"";
      if (std::stoul(said.substr(7)) >= count) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the pace of asking
    }
    return "after a minute the endpoint had " + said;
  }

 private:
  // The next line of the crowd's output, waiting up to `most`; empty at its end or past that time.
  std::string read_line(std::chrono::seconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (true) {
      const std::size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd wait{output_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) {
        if (pid_ > 0 && input_ >= 0) {
          ::waitpid(pid_, &status_, 0);
          pid_ = -1;
        }
        return "";
      }
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  int status_ = -1;
  std::string buffered_, summary_, why_;
};

// Why this machine denies the tests acting as the local user `name` (the
// crowd cannot become it: this user is not root, or has no CAP_SETUID), told
// as the crowd tells it; empty where it may, and where the check fails
// otherwise (no such user): the crowd then fails in the test that needs it.
inline std::string denied_acting_as(const char* name) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  std::string tool = HESTO_ENDPOINT_CROWD, check = "--check-as", user = name;
  char* args[] = {tool.data(), check.data(), user.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, args, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::string said;
  char chunk[256];
  for (ssize_t got; spawned == 0 && (got = ::read(output[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    said.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  int status = -1;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return "";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 77) return "";
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return "acting as another local user needs a privilege this machine denies: " + said;
}

}  // namespace hesto
