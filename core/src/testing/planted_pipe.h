// PlantedPipe: a named pipe put where a test expects a file, to show that a
// call never waits on one.
//
// Opening a named pipe for reading waits until a writer comes, and writing
// into one opened without a reader waits too. A call that would wait is run
// on a thread of its own; when it has not answered within the limit the
// test fails, and the pipe is opened from the other side so the waiting
// call is let go and the test ends instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace hesto::testing {

class PlantedPipe {
 public:
  explicit PlantedPipe(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make a named pipe at " + path_.string());
  }
  const std::filesystem::path& path() const { return path_; }

  // `call()`'s value. Fails the test when it took longer than `limit` (then
  // the pipe's other side is opened and the value is still returned).
  template <class Call>
  auto answer_within(Call call, std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto answer = std::async(std::launch::async, std::move(call));
    if (answer.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the call waited on the named pipe " << path_;
      release(answer);
    }
    return answer.get();
  }

 private:
  template <class Future>
  void release(Future& answer) {
    // A reader waits for a writer, a writer for a reader: be both, until
    // the call goes on.
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
        const int fd = ::open(path_.c_str(), flags | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
  }

  std::filesystem::path path_;
};

}  // namespace hesto::testing
