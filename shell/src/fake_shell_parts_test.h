// Fakes of the command service and the native dialogs for the shell's tests.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_port.h"
#include "native_dialogs.h"

namespace hesto {

// Records each handled operation and answers {"ran": operation} or the error
// set for it.
class FakeCommandPort : public CommandPort {
 public:
  struct Call {
    std::string operation;
    nlohmann::json payload;
  };

  Result<ReplyValue> handle_command(std::string_view operation, const JsonValue& payload) override {
    calls.push_back({std::string(operation), nlohmann::json(payload)});
    if (throw_on_call) throw std::runtime_error("boom");
    if (error) return *error;
    return nlohmann::json{{"ran", std::string(operation)}};
  }
  std::filesystem::path data_folder() override { return folder; }
  Result<std::string> export_file_name(std::string_view media_id) override {
    if (media_id == "known") return std::string("photo.jpg");
    return core_error("NOT_FOUND", "الملف غير موجود.");
  }

  std::filesystem::path folder;
  std::vector<Call> calls;
  std::optional<CoreError> error;
  bool throw_on_call = false;
};

// Answers each dialog from a queue (cancelled when empty) and records what
// was asked.
class FakeDialogs : public NativeDialogs {
 public:
  struct Request {
    std::string kind, title, default_name;
    std::optional<FileFilter> filter;
  };

  DialogAnswer save_file(std::string_view title, std::string_view default_name,
                         const std::optional<FileFilter>& filter) override {
    requests.push_back({"save", std::string(title), std::string(default_name), filter});
    return next();
  }
  DialogAnswer open_file(std::string_view title, const std::optional<FileFilter>& filter) override {
    requests.push_back({"open", std::string(title), {}, filter});
    return next();
  }
  DialogAnswer choose_folder(std::string_view title) override {
    requests.push_back({"folder", std::string(title), {}, std::nullopt});
    return next();
  }

  std::deque<DialogAnswer> answers;
  std::vector<Request> requests;

 private:
  DialogAnswer next() {
    if (answers.empty()) return DialogAnswer::cancelled();
    DialogAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace hesto
