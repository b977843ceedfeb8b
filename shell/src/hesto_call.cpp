/*
 * Carries one page operation from its name to its reply. The outer call turns a returned error or
 * an escaped exception into an error object. The inner step matches the name against the
 * operations that need a place, gets that place from a dialog or from a given path the gate
 * accepts, and then passes control to the command service. A file chosen while inspecting a backup
 * is kept under a mutex, so a later restore may name it without a second dialog.
 */
#include "hesto_call.h"

#include <filesystem>

#include <fmt/format.h>

#include "logging/log.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

const FileFilter kBackupFilter{"HESTO backup", "hestobak"};
const FileFilter kZipFilter{"ZIP", "zip"};

constexpr std::string_view kBackupSaveTitle = "حفظ نسخة احتياطية";
constexpr std::string_view kBackupOpenTitle = "اختيار نسخة احتياطية للاسترجاع";

// An absent member, a member of another type and a payload that is no object all give an empty
// string, so callers need no type check.
std::string text_member(const JsonValue& payload, const char* key) {
  if (payload.is_object()) {
    auto it = payload.find(key);
    if (it != payload.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Resolves links and dot parts, which needs the path to exist; a missing file therefore gives no
// value rather than an exception.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

ReplyValue error_object(const CoreError& error) {
  ReplyValue object = ReplyValue::object();
  object["code"] = error.code;
  object["message"] = error.message;
  if (!error.field_errors.empty()) object["fieldErrors"] = error.field_errors;
  return object;
}

HestoCall::HestoCall(NativeDialogs& dialogs, std::function<std::string()> today)
    : dialogs_(dialogs), today_(std::move(today)) {}

std::optional<std::string> HestoCall::last_inspected_backup() {
  std::lock_guard lock(last_inspected_mutex_);
  return last_inspected_backup_;
}

HestoCall::Answer HestoCall::call(CommandPort& service, std::string_view operation, JsonValue payload) {
  const std::string name(operation);
  try {
    Result<ReplyValue> result = run_command_blocking(service, name, std::move(payload));
    if (result.ok()) return {false, std::move(result).value()};
    return {true, error_object(result.error())};
  } catch (...) {
    write_log_line(LogLevel::ERROR, fmt::format("command {} panicked", log_value(name)));
    return {true, error_object(core_error("INTERNAL", kInternalMessage))};
  }
}

bool HestoCall::path_gate_accepts(CommandPort& service, std::string_view operation,
                                  const std::string& given) {
  if (given.empty()) return false;
  const fs::path backups = service.data_folder() / "backups";
  // The folder is resolved like the given path, since a data folder reached through a link would
  // otherwise not compare equal.
  const std::optional<fs::path> canonical_backups = canonical_or_none(backups);
  if (canonical_backups) {
    if (std::optional<fs::path> canonical_given = canonical_or_none(given)) {
      // Comparing the parent admits direct entries only: backups/b1.hestobak passes, while
      // backups/old/b0.hestobak has the parent backups/old and does not.
      if (canonical_given->parent_path() == *canonical_backups) return true;
    }
  }
  if (operation == "backup_restore") {
    std::lock_guard lock(last_inspected_mutex_);
    // The text is compared as it stands, so another spelling of the same file does not match here.
    if (last_inspected_backup_ && *last_inspected_backup_ == given) return true;
  }
  return false;
}

Result<ReplyValue> HestoCall::run_command_blocking(CommandPort& service, std::string_view operation,
                                                   JsonValue payload) {
  // Each branch below sets this or returns, so it holds a value when it is read after the chain.
  std::optional<DialogAnswer> answer;
  if (operation == "media_export") {
    Result<std::string> name = service.export_file_name(text_member(payload, "id"));
    if (name.ok()) {
      answer = dialogs_.save_file("حفظ نسخة من الملف", *name, std::nullopt);
    } else {
      // No dialog: the command service repeats the lookup and answers its error.
      answer = DialogAnswer::path("");
    }
  } else if (operation == "backup_create" || operation == "backup_create_locked") {
    answer = dialogs_.save_file(kBackupSaveTitle, fmt::format("hesto-backup-{}.hestobak", today_()),
                                kBackupFilter);
  } else if (operation == "diagnostics_export") {
    answer = dialogs_.save_file("حفظ ملف التشخيص", fmt::format("hesto-diagnostics-{}.zip", today_()),
                                kZipFilter);
  } else if (operation == "media_export_photos") {
    answer = dialogs_.choose_folder("اختيار مجلد لحفظ صور العقار");
  } else if (operation == "backup_restore" || operation == "backup_inspect") {
    const std::string given = text_member(payload, "path");
    if (path_gate_accepts(service, operation, given)) {
      answer = DialogAnswer::path(given);
    } else {
      answer = dialogs_.open_file(kBackupOpenTitle, kBackupFilter);
      // A cancelled inspect keeps the file remembered earlier and goes on to the shared switch.
      if (operation == "backup_inspect" && answer->form != DialogAnswer::Form::Cancelled) {
        const DialogOutcome chosen = dialog_answer_to_path(*answer);
        if (chosen.kind == DialogOutcome::Kind::LocalPath) {
          std::lock_guard lock(last_inspected_mutex_);
          last_inspected_backup_ = chosen.path;
        }
        // Already read: hand on the outcome without logging a refusal twice.
        if (chosen.kind == DialogOutcome::Kind::Refused) {
          return core_error("VALIDATION_ERROR", kDialogRefusedMessage);
        }
        // Wrapped as a plain path, so a file URL already decoded is not decoded again below.
        answer = DialogAnswer::path(chosen.path);
      }
    }
  } else {
    return service.handle_command(operation, payload);
  }

  const DialogOutcome outcome = dialog_answer_to_path(*answer);
  switch (outcome.kind) {
    case DialogOutcome::Kind::Cancelled:
      // Null is a success value, so call reports failed as false.
      return ReplyValue(nullptr);
    case DialogOutcome::Kind::Refused:
      return core_error("VALIDATION_ERROR", kDialogRefusedMessage);
    case DialogOutcome::Kind::LocalPath:
      break;
  }
  if (payload.is_object()) {
    payload["path"] = outcome.path;
  } else {
    // A null, number or array is dropped here: [1,2] becomes an object holding just "path".
    payload = JsonValue{{"path", outcome.path}};
  }
  return service.handle_command(operation, payload);
}

}  // namespace hesto
