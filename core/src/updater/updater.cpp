#include "updater/updater.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <random>

#include "files/atomic_write.h"
#include "base/app_version.h"
#include "logging/log.h"
#include "updater/install_parts.h"
#include "updater/update_record.h"

#ifndef HESTO_UPDATE_HOST
#define HESTO_UPDATE_HOST "updates.hesto.app"
#endif
#ifndef HESTO_UPDATE_PUBKEY
#define HESTO_UPDATE_PUBKEY ""
#endif
// Empty but in the end-to-end update test's builds (core/CMakeLists.txt).
#ifndef HESTO_UPDATE_TEST_CA
#define HESTO_UPDATE_TEST_CA ""
#endif

namespace fs_ns = std::filesystem;

namespace hesto {

namespace {

constexpr std::string_view kFeedPath = "/downloads/latest.json";
// A feed larger than this is not a feed.
constexpr std::size_t kFeedSizeLimit = 1 << 20;

CoreError failure(std::string_view code, std::string_view message) { return core_error(code, message); }

// True for an absolute https URL with a host, as libcurl's parser reads it.
bool is_https_url(const std::string& text) {
  CURLU* url = curl_url();
  if (url == nullptr) return false;
  bool ok = false;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    ok = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
         curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && std::string_view(scheme) == "https" &&
         host[0] != '\0';
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(url);
  return ok;
}

// Scratch of an earlier or a failed attempt (the old program, when an
// earlier cleanup left what is mounted in it); a failure is seen again, and
// reported, at the next step that needs the place. It never leaves the
// scratch's own file system.
void remove_quietly(const fs_ns::path& path, FileSystem& fs) { (void)install_parts::remove_whole_scratch(path, fs); }

// Makes a scratch entry with `make` at `usual`, or, where anything lies
// there already (AlreadyExists), at a fresh name: `usual` followed by
// "-<8 hex>". What lies at a name is never touched.
template <typename Make>
auto own_scratch_name(const fs_ns::path& usual, Make make) -> decltype(make(usual)) {
  auto made = make(usual);
  std::random_device random;
  for (int attempt = 0; attempt < 8 && !made.ok() && made.error().kind() == IoErrorKind::AlreadyExists; ++attempt) {
    made = make(fs_ns::path(fmt::format("{}-{:08x}", usual.native(), random())));
  }
  return made;
}

// The answers of a lock on a file system that keeps none.
bool file_system_keeps_no_locks(const IoError& error) { return error.code == ENOLCK || error.code == EOPNOTSUPP; }

// The program that an install replaces: the environment's, else the running
// one.
UpdateResult<InstallLayout> layout_of(const UpdateEnvironment& env) {
  if (env.layout) return *env.layout;
  return running_program_layout();
}

// Whether the program folder holds another program than this process
// started as; a failure to tell counts as not (the install's own checks
// judge the folder then).
UpdateResult<StartedProgram> started_program(const UpdateEnvironment& env) {
  return env.started ? UpdateResult<StartedProgram>(*env.started) : running_program_at_start();
}

bool replaced_since_start(const UpdateEnvironment& env) {
  UpdateResult<StartedProgram> started = started_program(env);
  if (!started.ok()) return false;
  UpdateResult<bool> replaced = program_replaced_since_start(started.value(), *env.file_system);
  return replaced.ok() && replaced.value();
}

// Takes the program folder's install lock (install_lock_path) into `kept`;
// fails while another install holds it. Where the file system keeps no
// locks, the install goes on without it.
UpdateStatus take_install_lock(const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs) {
  const fs_ns::path path = install_lock_path(layout);
  // A lock taken on a file that its holder removed meanwhile guards
  // nothing: it counts only while the path still names the locked file.
  for (int attempt = 0; attempt < 8; ++attempt) {
    IoResult<std::unique_ptr<WritableFile>> lock = fs.open_append(path);
    if (!lock.ok()) return update_error(fmt::format("{} cannot be opened: {}", path.string(), lock.error().describe()));
    IoStatus locked = lock.value()->lock();
    if (!locked.ok() && locked.error().code == EWOULDBLOCK) {
      kept.another_install = true;
      return update_error("another install of this program folder is under way");
    }
    if (!locked.ok() && file_system_keeps_no_locks(locked.error())) return {};
    if (!locked.ok()) return update_error(fmt::format("{} cannot be locked: {}", path.string(), locked.error().describe()));
    IoResult<FileIdentity> held = lock.value()->identity();
    IoResult<FileStatus> named = fs.entry_status(path);
    if (held.ok() && named.ok() && !named->link && named->identity == held.value()) {
      kept.install_lock = std::move(lock).value();
      return {};
    }
  }
  return update_error(fmt::format("{} keeps being replaced", path.string()));
}

// The record of a put-back of this program folder while it still counts:
// the version put back is newer than the running one. A stale record (this
// program runs that version or a newer one, or the record names no version)
// is taken away.
std::optional<PutBack> current_put_back(const InstallLayout& layout, const UpdateEnvironment& env) {
  std::optional<PutBack> record = read_put_back(layout, *env.file_system);
  if (!record) return std::nullopt;
  std::optional<SemanticVersion> put_back = parse_semantic_version(record->version);
  std::optional<SemanticVersion> running = parse_semantic_version(env.running_version);
  if (!running) return std::nullopt;
  if (put_back && compare_precedence(*put_back, *running) > 0) return record;
  if (UpdateStatus cleared = clear_put_back(layout, *env.file_system); cleared.ok()) {
    write_log_line(LogLevel::INFO, fmt::format("update: put-back record cleared ({})", record->version));
  } else {
    write_log_line(LogLevel::WARN, fmt::format("update: put-back record not cleared ({})", cleared.error().text));
  }
  return std::nullopt;
}

// What the page is told of a put-back alone: no version offered.
std::optional<UpdateInfo> put_back_only(std::optional<PutBack> put_back) {
  if (!put_back) return std::nullopt;
  UpdateInfo info;
  info.put_back = std::move(put_back);
  return info;
}

}  // namespace

UpdaterSettings default_updater_settings() {
  UpdaterSettings settings;
  settings.pubkey = HESTO_UPDATE_PUBKEY;
  return settings;
}

std::string_view update_host() { return HESTO_UPDATE_HOST; }

std::string update_feed_url(std::string_view host) { return fmt::format("https://{}{}", host, kFeedPath); }

std::string release_trusted_comment(std::string_view version) {
  return fmt::format("HESTO {} {}", version, update_platform());
}

UpdateEnvironment default_update_environment(const fs_ns::path& data_folder) {
  UpdateEnvironment env;
  env.data_folder = data_folder;
  env.feed_url = update_feed_url(update_host());
  env.settings = default_updater_settings();
  env.running_version = app_version();
  env.transport.ca_file = HESTO_UPDATE_TEST_CA;
  return env;
}

Updater::Updater(const UpdateEnvironment& env, MinisignPublicKey key, SemanticVersion running)
    : env_(&env), key_(key), running_(std::move(running)) {}

Result<Updater> build_updater(const UpdateEnvironment& env) {
  if (!is_https_url(env.feed_url)) return failure(kUpdateCheckFailedCode, kUpdateCheckFailedMessage);
  auto not_available = [](std::string_view why) {
    write_log_line(LogLevel::WARN, fmt::format("update: updater not available ({})", why));
    return failure(kUpdateCheckFailedCode, kUpdateCheckFailedMessage);
  };
  std::optional<SemanticVersion> running = parse_semantic_version(env.running_version);
  if (!running) return not_available(fmt::format("the running version `{}` is not a semantic version", env.running_version));
  if (env.settings.pubkey.empty()) return not_available("no public key is configured");
  UpdateResult<std::string> key_file = decode_base64(env.settings.pubkey);
  if (!key_file.ok()) return not_available(fmt::format("the public key is not base64: {}", key_file.error().text));
  UpdateResult<MinisignPublicKey> key = parse_minisign_public_key(key_file.value());
  if (!key.ok()) return not_available(key.error().text);
  return Updater(env, key.value(), std::move(*running));
}

UpdateResult<std::optional<AvailableUpdate>> Updater::check() const {
  std::string body;
  auto collect = [&body](std::string_view piece, std::optional<std::uint64_t>) -> UpdateStatus {
    if (body.size() + piece.size() > kFeedSizeLimit) return update_error("the updater response is too large");
    body.append(piece);
    return {};
  };
  UpdateResult<long> status = https_get(env_->feed_url, "application/json", env_->transport, collect);
  if (!status.ok()) return std::move(status).error();
  if (status.value() == 204) return std::optional<AvailableUpdate>();
  if (status.value() < 200 || status.value() >= 300) {
    return update_error(fmt::format("the update feed answered with status {}", status.value()));
  }
  UpdateResult<RemoteRelease> release = parse_remote_release(body);
  if (!release.ok()) return std::move(release).error();

  const bool counts = env_->settings.allow_downgrades ? version_differs(release->version, running_)
                                                      : compare_precedence(release->version, running_) > 0;
  if (!counts) return std::optional<AvailableUpdate>();
  UpdateResult<ReleasePackage> package = select_package(release.value(), env_->targets);
  if (!package.ok()) return std::move(package).error();
  return std::optional<AvailableUpdate>(
      AvailableUpdate{release->version_text, release->notes, std::move(package).value()});
}

UpdateStatus Updater::download_and_install(const AvailableUpdate& update, const InstallLayout& layout,
                                           const UpdateProgressCallback& progress, OldProgramKept* kept) const {
  // What does not depend on the package is checked before the download.
  UpdateResult<std::string> signature_file = decode_base64(update.package.signature);
  if (!signature_file.ok()) return update_error(fmt::format("the signature is not base64: {}", signature_file.error().text));
  UpdateResult<MinisignSignature> signature = parse_minisign_signature(signature_file.value());
  if (!signature.ok()) return std::move(signature).error();
  UpdateResult<MinisignVerifier> verifier = MinisignVerifier::begin(key_, signature.value());
  if (!verifier.ok()) return std::move(verifier).error();
  // The comment is the key holder's word (begin checked its signature) on
  // which release this package is.
  const std::string expected = release_trusted_comment(update.version);
  if (signature->trusted_comment != expected) {
    return update_error(fmt::format("the package is signed as `{}`, not as the feed's release `{}`",
                                    signature->trusted_comment, expected));
  }

  FileSystem& fs = *env_->file_system;
  // The scratch is this attempt's own: a folder made where nothing lies
  // (never over what an earlier attempt, or anything else, left at its
  // name), marked at once, and only what was made here is removed. The mark
  // stays locked while the attempt runs, so that no other attempt, nor a
  // check, takes the scratch for one left by a crash.
  fs_ns::path scratch;
  IoResult<bool> made = own_scratch_name(staging_folder_path(layout), [&](const fs_ns::path& name) -> IoResult<bool> {
    scratch = name;
    if (IoStatus created = fs.create_folder(name, 0700); !created.ok()) return created.error();
    return true;
  });
  if (!made.ok()) {
    return update_error(fmt::format("{} cannot be created: {}", staging_folder_path(layout).string(), made.error().describe()));
  }
  IoResult<std::unique_ptr<WritableFile>> mark = fs.create_new(scratch / kUpdateScratchMarkName);
  IoStatus marked = mark.ok() ? IoStatus() : IoStatus(mark.error());
  if (marked.ok()) {
    // A file system that keeps no locks leaves the mark unlocked: then no
    // removal can take it either (remove_unlocked_file fails the same way).
    // Any other failure (the mark held by another window's clean-up, or
    // taken away meanwhile) leaves the scratch open to that clean-up: the
    // attempt stops.
    IoStatus locked = mark.value()->lock();
    if (!locked.ok() && !file_system_keeps_no_locks(locked.error())) marked = locked;
  }
  if (marked.ok()) marked = mark.value()->append("HESTO: the scratch of an update; HESTO removes it.\n");
  if (marked.ok()) marked = mark.value()->sync();
  if (marked.ok()) marked = fs.flush_folder(scratch);
  if (!marked.ok()) {
    if (mark.ok()) (void)mark.value()->close();
    remove_quietly(scratch, fs);
    return update_error(fmt::format("{} cannot be marked: {}", scratch.string(), marked.error().describe()));
  }
  const fs_ns::path download = scratch / kUpdatePackageName;
  const fs_ns::path staging = scratch / kUpdateProgramName;
  IoResult<std::unique_ptr<WritableFile>> file = fs.create_new(download);
  auto release_scratch = [&](bool keep) {
    if (!keep) remove_quietly(scratch, fs);
    (void)mark.value()->close();
  };
  if (!file.ok()) {
    release_scratch(false);
    return update_error(fmt::format("{} cannot be created: {}", download.string(), file.error().describe()));
  }

  auto cleanup = [&](bool keep = false) {
    (void)file.value()->close();
    release_scratch(keep);
  };

  std::uint64_t done = 0;
  auto receive = [&](std::string_view piece, std::optional<std::uint64_t> total) -> UpdateStatus {
    if (IoStatus written = file.value()->append(piece); !written.ok()) {
      return update_error(fmt::format("{} cannot be written: {}", download.string(), written.error().describe()));
    }
    verifier->update(piece);
    done += piece.size();
    if (progress) progress(done, total);
    return {};
  };
  UpdateResult<long> status = https_get(update.package.url, "application/octet-stream", env_->transport, receive);
  if (!status.ok()) {
    cleanup();
    return std::move(status).error();
  }
  if (status.value() < 200 || status.value() >= 300) {
    cleanup();
    return update_error(fmt::format("Download request failed with status: {}", status.value()));
  }
  if (UpdateStatus verified = verifier->finish(); !verified.ok()) {
    cleanup();
    return verified;
  }
  IoStatus synced = file.value()->sync();
  if (synced.ok()) synced = file.value()->close();
  if (!synced.ok()) {
    cleanup();
    return update_error(fmt::format("{} cannot be flushed: {}", download.string(), synced.error().describe()));
  }

  UpdateStatus installed = unpack_program_archive(download, staging, layout, fs);
  if (installed.ok()) {
    // A program that cannot start (a library this computer lacks) would
    // leave the office without one: it is tried where it was unpacked.
    const StartCheck check = env_->check_start(staging / layout.executable.lexically_relative(layout.program_folder));
    if (!check.passed()) {
      installed = update_error(fmt::format("the new program does not start: {}", describe_start_check(check)));
    }
  }
  if (installed.ok() && kept != nullptr) {
    // One install at a time per program folder: the lock, taken before the
    // download where the caller took it (update_install), or here, is held
    // to the end of the new program's guard, and under it the program
    // folder must still hold the program this window started as.
    if (!kept->install_lock) installed = take_install_lock(layout, *kept, fs);
    if (installed.ok() && replaced_since_start(*env_)) {
      kept->replaced_meanwhile = true;
      installed = update_error("the program folder was updated since this program started");
    }
  }
  bool recorded = false;
  if (installed.ok() && kept != nullptr) {
    // Written and flushed before the swap: from the swap on, the scratch
    // holds the only copy of the old program, and no later start may take
    // it for an earlier attempt's leftover.
    IoResult<FileStatus> unpacked = fs.entry_status(staging / layout.executable.lexically_relative(layout.program_folder));
    IoResult<FileStatus> folder = fs.entry_status(staging);
    if (!unpacked.ok() || !folder.ok()) {
      installed = update_error(fmt::format("{} cannot be read: {}", staging.string(),
                                           (unpacked.ok() ? folder.error() : unpacked.error()).describe()));
    } else {
      installed = write_waiting_record(layout, WaitingUpdate{update.version, scratch, unpacked->identity, folder->identity}, fs);
      recorded = installed.ok();
    }
  }
  bool old_program_aside = false;
  if (installed.ok()) installed = swap_program_folder(layout, staging, fs, old_program_aside, kept != nullptr);
  if (!installed.ok() && recorded && !old_program_aside) remove_waiting_record(layout, fs);
  if (installed.ok() && kept != nullptr) {
    (void)file.value()->close();
    kept->scratch = scratch;
    kept->mark = std::move(mark).value();
    kept->version = update.version;
    if (UpdateResult<StartedProgram> started = started_program(*env_); started.ok()) {
      kept->old_program = started->executable;
    }
    if (IoResult<FileStatus> placed = fs.entry_status(layout.executable); placed.ok()) {
      kept->new_program = placed->identity;
    }
    return installed;
  }
  if (kept != nullptr) release_install_lock(layout, kept->install_lock, fs);
  cleanup(old_program_aside);
  return installed;
}

Result<std::optional<UpdateInfo>> update_check(const UpdateEnvironment& env) {
  // What install attempts cut short left beside the program folder goes
  // first (a folder that is not the program's own is left alone).
  std::optional<PutBack> put_back;
  if (UpdateResult<InstallLayout> layout = layout_of(env); layout.ok()) {
    remove_earlier_update_scratch(layout.value(), *env.file_system);
    put_back = current_put_back(layout.value(), env);
  }
  if (replaced_since_start(env)) {
    UpdateInfo restart;
    restart.restart_needed = true;
    return std::optional<UpdateInfo>(std::move(restart));
  }
  Result<Updater> updater = build_updater(env);
  if (!updater.ok()) {
    if (put_back) return put_back_only(std::move(put_back));
    return std::move(updater).error();
  }
  UpdateResult<std::optional<AvailableUpdate>> found = updater.value().check();
  if (!found.ok()) {
    write_log_line(LogLevel::WARN, fmt::format("update: check failed ({})", found.error().text));
    if (put_back) return put_back_only(std::move(put_back));
    return failure(kUpdateCheckFailedCode, kUpdateCheckFailedMessage);
  }
  if (!found.value()) return put_back_only(std::move(put_back));
  return std::optional<UpdateInfo>(
      UpdateInfo{found.value()->version, found.value()->notes, false, std::move(put_back)});
}

Status update_install(const UpdateEnvironment& env, const UpdateProgressCallback& progress) {
  if (replaced_since_start(env)) {
    write_log_line(LogLevel::WARN, "update: install refused (the program folder was updated since this program started)");
    return failure(kUpdateRestartNeededCode, kUpdateRestartNeededMessage);
  }
  HESTO_TRY_ASSIGN(Updater updater, build_updater(env));
  UpdateResult<std::optional<AvailableUpdate>> found = updater.check();
  if (!found.ok()) {
    write_log_line(LogLevel::WARN, fmt::format("update: check before install failed ({})", found.error().text));
    return failure(kUpdateCheckFailedCode, kUpdateCheckFailedMessage);
  }
  if (!found.value()) return failure(kUpdateLatestCode, kUpdateLatestMessage);
  const AvailableUpdate& update = *found.value();
  write_log_line(LogLevel::INFO, fmt::format("update: installing {}", update.version));

  auto install_failed = [](std::string_view why, std::string_view code, std::string_view message) {
    write_log_line(LogLevel::ERROR, fmt::format("update: install failed ({})", why));
    return failure(code, message);
  };
  UpdateResult<InstallLayout> found_layout = layout_of(env);
  if (!found_layout.ok()) {
    return install_failed(found_layout.error().text, kUpdateInstallFailedCode, kUpdateInstallFailedMessage);
  }
  const InstallLayout layout = std::move(found_layout).value();
  remove_earlier_update_scratch(layout, *env.file_system);
  if (UpdateStatus own = check_program_folder_is_own(layout, env.data_folder, *env.file_system); !own.ok()) {
    return install_failed(own.error().text, kUpdateInstallFailedCode, kUpdateInstallFailedMessage);
  }
  bool cannot_tell = false;
  if (UpdateStatus apart =
          check_program_folder_holds_no_office_data(layout, env.data_folder, *env.file_system, &cannot_tell);
      !apart.ok()) {
    return install_failed(apart.error().text, kUpdateInstallFailedCode,
                          cannot_tell ? kUpdateCannotCheckProgramFolderMessage : kUpdateHoldsOfficeDataMessage);
  }
  if (!can_replace_program(layout)) {
    return install_failed(fmt::format("{} cannot be replaced by this user", layout.program_folder.string()),
                          kUpdateNotWritableCode, kUpdateNotWritableMessage);
  }
  // One install at a time per program folder, from before its download:
  // a second one, from another window or another user, is refused at once
  // and downloads nothing.
  OldProgramKept kept;
  if (UpdateStatus locked = take_install_lock(layout, kept, *env.file_system); !locked.ok()) {
    if (kept.another_install) {
      write_log_line(LogLevel::WARN, "update: install refused (another install of this program folder is under way)");
      return failure(kUpdateUnderWayCode, kUpdateUnderWayMessage);
    }
    return install_failed(locked.error().text, kUpdateInstallFailedCode, kUpdateInstallFailedMessage);
  }
  if (UpdateStatus installed = updater.download_and_install(update, layout, progress, &kept); !installed.ok()) {
    release_install_lock(layout, kept.install_lock, *env.file_system);
    if (kept.another_install) {
      write_log_line(LogLevel::WARN, "update: install refused (another install of this program folder is under way)");
      return failure(kUpdateUnderWayCode, kUpdateUnderWayMessage);
    }
    if (kept.replaced_meanwhile) {
      write_log_line(LogLevel::WARN, "update: install refused (the program folder was updated since this program started)");
      return failure(kUpdateRestartNeededCode, kUpdateRestartNeededMessage);
    }
    return install_failed(installed.error().text, kUpdateInstallFailedCode, kUpdateInstallFailedMessage);
  }

  kept.data_folder = env.data_folder;
  write_log_line(LogLevel::INFO, "update: installed, restarting");
  UpdateStatus restarted = env.restart(layout, kept, *env.file_system);
  // Still here: the lock is this process's unless a guard took it over.
  release_install_lock(layout, kept.install_lock, *env.file_system);
  if (!restarted.ok()) {
    // The new program did not start: the old one is put back (by its guard,
    // or at once where none could be started).
    write_log_line(LogLevel::ERROR, fmt::format("update: restart failed ({})", restarted.error().text));
    return failure(kUpdateRestartFailedCode, kUpdateRestartFailedMessage);
  }
  return {};
}

nlohmann::json update_info_json(const std::optional<UpdateInfo>& info) {
  if (!info) return nullptr;
  if (info->restart_needed) return nlohmann::json{{"restartNeeded", true}, {"message", kUpdateRestartNeededMessage}};
  nlohmann::json answer = nlohmann::json::object();
  if (!info->version.empty()) answer = nlohmann::json{{"version", info->version}, {"notes", info->notes}};
  if (info->put_back) answer["putBack"] = nlohmann::json{{"version", info->put_back->version}, {"at", info->put_back->at}};
  return answer;
}

nlohmann::json update_progress_json(std::uint64_t done, std::optional<std::uint64_t> total) {
  nlohmann::json payload{{"done", done}, {"total", nullptr}};
  if (total) payload["total"] = *total;
  return payload;
}

}  // namespace hesto
