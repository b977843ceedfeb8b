// A disk that stops answering, as a FUSE disk whose daemon is stopped (or a
// network share whose network dropped): while it is silent, every look at
// `folder` or beneath it (entry_status, status, read_file, list_folder,
// read_folder, open_read, open_folder, create_folders) and every read of a
// file opened there waits until `answer` is called; everything else goes to
// `inner`. It is silent from the start unless told otherwise. A test lets it
// answer before it ends, and then waits until no call on the photos disk
// still waits (until_no_photos_disk_call_waits), so that no thread outlives it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/file_system.h"
#include "files/open_folder.h"
#include "media/photos_disk_calls.h"

namespace hesto::testing {

// Waits, once the disk was let answer, until no call on the photos disk still
// waits; fails the test if one still does after `limit`, which a busy machine
// is far within once every disk answers.
inline void until_no_photos_disk_call_waits(std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (photos_disk_calls_waiting() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(photos_disk_calls_waiting())
      << "a call still waits on the photos disk " << limit.count() << " s after the disk answers";
}

class SilentDisk final : public FileSystem {
 public:
  SilentDisk(FileSystem& inner, std::filesystem::path folder, bool silent = true)
      : inner_(inner), folder_(std::move(folder)), answering_(!silent) {}

  // The disk lies at `folder` from now on: for a test whose folder is made
  // after the disk (a BackendHarness's). Call before any call meets it.
  void set_folder(std::filesystem::path folder) { folder_ = std::move(folder); }
  // The disk answers (again): every call waiting on it goes on.
  void answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    answering_ = true;
    files_answering_ = true;
    changed_.notify_all();
  }
  // The disk falls silent.
  void fall_silent() {
    std::lock_guard<std::mutex> lock(mutex_);
    answering_ = false;
  }
  // Only the files of the disk fall silent (their open and reads): the disk
  // answers a look and then stops answering part way.
  void files_fall_silent() {
    std::lock_guard<std::mutex> lock(mutex_);
    files_answering_ = false;
  }
  // Whether a call met the disk while it was silent.
  bool asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

  IoResult<std::string> read_file(const std::filesystem::path& path) override {
    wait_at(path);
    return inner_.read_file(path);
  }
  IoResult<FileStatus> status(const std::filesystem::path& path) override {
    wait_at(path);
    return inner_.status(path);
  }
  IoResult<FileStatus> entry_status(const std::filesystem::path& path) override {
    wait_at(path);
    return inner_.entry_status(path);
  }
  IoResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) override {
    wait_at(path);
    return inner_.list_folder(path);
  }
  IoResult<FolderListing> read_folder(const std::filesystem::path& path) override {
    wait_at(path);
    return inner_.read_folder(path);
  }
  IoStatus create_folders(const std::filesystem::path& path) override {
    wait_at(path);
    return inner_.create_folders(path);
  }
  IoResult<std::unique_ptr<OpenFolder>> open_folder(const std::filesystem::path& path) override {
    wait_at(path);
    return inner_.open_folder(path);
  }
  IoResult<std::unique_ptr<ReadableFile>> open_read(const std::filesystem::path& path) override {
    if (beneath(path)) wait(true);
    IoResult<std::unique_ptr<ReadableFile>> file = inner_.open_read(path);
    if (!file.ok() || !beneath(path)) return file;
    return std::unique_ptr<ReadableFile>(new SilentFile(*this, std::move(file).value()));
  }
#define HESTO_PASS(type, name, params, args) \
  type name params override { return inner_.name args; }
  HESTO_PASS(IoResult<std::unique_ptr<WritableFile>>, create_new, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoResult<std::unique_ptr<WritableFile>>, open_append, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoStatus, rename, (const std::filesystem::path& a, const std::filesystem::path& b), (a, b))
  HESTO_PASS(IoStatus, exchange, (const std::filesystem::path& a, const std::filesystem::path& b), (a, b))
  HESTO_PASS(IoStatus, remove_file, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoStatus, flush_folder, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoStatus, remove_tree, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoStatus, remove_tree_one_file_system, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoResult<bool>, mount_point, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoStatus, create_folder, (const std::filesystem::path& p, std::uint32_t m), (p, m))
  HESTO_PASS(IoStatus, sync_file, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoResult<std::uint64_t>, free_space, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoResult<std::vector<FileIdentity>>, folder_lineage, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoResult<std::uint64_t>, file_system_type, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoStatus, remove_unlocked_file, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoStatus, remove_folder, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoResult<std::filesystem::path>, resolved_path, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoResult<std::filesystem::path>, link_target, (const std::filesystem::path& p), (p))
  HESTO_PASS(IoStatus, set_mode, (const std::filesystem::path& p, std::uint32_t m), (p, m))
  HESTO_PASS(IoResult<bool>, enterable, (const std::filesystem::path& p), (p))
#undef HESTO_PASS

 private:
  // A file opened on the disk: its reads wait while the disk is silent.
  class SilentFile final : public ReadableFile {
   public:
    SilentFile(SilentDisk& disk, std::unique_ptr<ReadableFile> inner) : disk_(disk), inner_(std::move(inner)) {}
    IoResult<std::string> read_at(std::uint64_t offset, std::size_t length) override {
      disk_.wait(true);
      return inner_->read_at(offset, length);
    }
    IoResult<std::uint64_t> size() const override {
      disk_.wait(true);
      return inner_->size();
    }

   private:
    SilentDisk& disk_;
    std::unique_ptr<ReadableFile> inner_;
  };

  bool beneath(const std::filesystem::path& path) const {
    const std::filesystem::path inside = path.lexically_normal().lexically_relative(folder_.lexically_normal());
    return !inside.empty() && *inside.begin() != "..";
  }
  void wait_at(const std::filesystem::path& path) {
    if (beneath(path)) wait();
  }
  // Waits while the disk (or, for `file`, its files) is silent.
  void wait(bool file = false) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto answers = [&] { return answering_ && (!file || files_answering_); };
    if (!answers()) asked_ = true;
    changed_.wait(lock, answers);
  }

  FileSystem& inner_;
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answering_;
  bool files_answering_ = true;
  bool asked_ = false;
};

}  // namespace hesto::testing
