// The updater against a local HTTPS server started by each test: a
// self-signed certificate made here and trusted only through the transport's
// CA-file setting, and a minisign key made here. Only 127.0.0.1 is contacted.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include "updater/updater.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "testing/fault_file_system.h"
#include "testing/minisign_signer.h"
#include "testing/store_scratch.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using testing::MinisignTestKey;
using testing::TempFolder;

// A self-signed certificate for 127.0.0.1, written as PEM files.
void write_test_certificate(const fs::path& certificate_file, const fs::path& key_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  X509_sign(cert, key, EVP_sha256());
  FILE* out = std::fopen(certificate_file.c_str(), "w");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(key_file.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
}

struct ArchiveEntry {
  std::string name;
  std::string content;  // ignored for folders (names ending in "/")
  zip_uint32_t mode;
};

// The bytes of a zip archive holding `entries` with their unix modes.
std::string make_zip(const fs::path& scratch, const std::vector<ArchiveEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const ArchiveEntry& entry : entries) {
    zip_int64_t index;
    if (entry.name.back() == '/') {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, entry.mode << 16);
  }
  zip_close(archive);
  std::string bytes = testing::read_text(scratch);
  fs::remove(scratch);
  return bytes;
}

// Every file under `folder`, by relative path, with its content (folders as
// "<folder>"), so that a comparison shows any change or leftover.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string key = entry.path().lexically_relative(folder).string();
    files[key] = entry.is_directory() ? "<folder>" : testing::read_text(entry.path());
  }
  return files;
}

#if defined(__aarch64__)
constexpr std::string_view kPlatform = "linux-aarch64";
#else
constexpr std::string_view kPlatform = "linux-x86_64";
#endif

enum class Delivery { Whole, Chunked, Truncated, Stalled, NotFound };

// The update host: the feed and one package, as each test sets them.
class UpdateServer {
 public:
  UpdateServer(const fs::path& certificate, const fs::path& key)
      : server_(certificate.c_str(), key.c_str()) {
    server_.Get("/downloads/latest.json", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      feed_accept_ = request.get_header_value("Accept");
      ++feed_requests_;
      if (stall_feed_) {
        released_.wait(lock, [this] { return released_flag_; });
        return;
      }
      response.status = feed_status_;
      if (feed_status_ != 204) response.set_content(feed_, "application/json");
    });
    server_.Get("/pkg/hesto.zip", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      package_accept_ = request.get_header_value("Accept");
      const std::string bytes = package_;
      switch (delivery_) {
        case Delivery::Whole:
          response.set_content(bytes, "application/octet-stream");
          break;
        case Delivery::NotFound:
          response.status = 404;
          response.set_content("missing", "text/plain");
          break;
        case Delivery::Chunked:
          response.set_chunked_content_provider("application/octet-stream",
                                                [bytes](std::size_t offset, httplib::DataSink& sink) {
                                                  if (offset < bytes.size()) {
                                                    sink.write(bytes.data() + offset,
                                                               std::min<std::size_t>(4096, bytes.size() - offset));
                                                  } else {
                                                    sink.done();
                                                  }
                                                  return true;
                                                });
          break;
        case Delivery::Truncated:
        case Delivery::Stalled: {
          const bool stall = delivery_ == Delivery::Stalled;
          response.set_content_provider(
              bytes.size(), "application/octet-stream",
              [this, bytes, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (stall) {  // headers only, then nothing
                  std::unique_lock wait(mutex_);
                  released_.wait(wait, [this] { return released_flag_; });
                  return false;
                }
                if (offset == 0) {
                  sink.write(bytes.data(), bytes.size() / 2);
                  return true;
                }
                return false;  // the connection ends before the announced length
              });
          break;
        }
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server_.is_running()) ADD_FAILURE() << "the update host did not begin to listen within 30 s";
  }

  ~UpdateServer() {
    {
      std::lock_guard lock(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  void set_feed(int status, std::string feed) {
    std::lock_guard lock(mutex_);
    feed_status_ = status;
    feed_ = std::move(feed);
  }
  void set_package(std::string bytes, Delivery delivery) {
    std::lock_guard lock(mutex_);
    package_ = std::move(bytes);
    delivery_ = delivery;
  }
  void stall_feed(bool stall) {
    std::lock_guard lock(mutex_);
    stall_feed_ = stall;
  }
  int feed_requests() {
    std::lock_guard lock(mutex_);
    return feed_requests_;
  }
  std::string feed_accept() {
    std::lock_guard lock(mutex_);
    return feed_accept_;
  }
  std::string package_accept() {
    std::lock_guard lock(mutex_);
    return package_accept_;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool released_flag_ = false;
  int feed_status_ = 204;
  std::string feed_;
  bool stall_feed_ = false;
  int feed_requests_ = 0;
  std::string feed_accept_;
  std::string package_;
  std::string package_accept_;
  Delivery delivery_ = Delivery::Whole;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_test_certificate(temp_ / "cert.pem", temp_ / "key.pem");
    server_ = std::make_unique<UpdateServer>(temp_ / "cert.pem", temp_ / "key.pem");

    install_ = temp_ / "install";
    program_ = install_ / "hesto-app";
    fs::create_directories(program_ / "share");
    testing::write_text(program_ / "hesto", "old program");
    testing::write_text(program_ / "share" / "notes.txt", "old notes");
    testing::write_text(program_ / ".hesto-program", "");
    data_ = temp_ / "data";
    fs::create_directories(data_);

    env_.feed_url = server_->url("/downloads/latest.json");
    env_.settings.pubkey = key_.public_key_base64();
    env_.running_version = "1.0.19";
    env_.transport.ca_file = temp_ / "cert.pem";
    env_.transport.connect_timeout = std::chrono::milliseconds(2000);
    env_.transport.low_speed_time = std::chrono::seconds(1);
    env_.transport.low_speed_limit = 1;
    env_.layout = InstallLayout{program_, program_ / "hesto"};
    env_.data_folder = data_;
    env_.restart = [this](const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs) -> UpdateStatus {
      ++restarts_;
      restarted_program_ = testing::read_text(layout.executable);
      // The new program comes up, as its guard sees it.
      return settle_new_program_start(NewProgramStart::CameUp, layout, kept.scratch, fs);
    };
    env_.check_start = [this](const fs::path& executable) {
      checked_.push_back(executable);
      StartCheck passed;
      passed.outcome = StartCheck::Outcome::Passed;
      return passed;
    };

    package_ = make_zip(temp_ / "scratch.zip", {{".hesto-program", "", 0100644},
                                                {"hesto", "new program", 0100755},
                                                {"share/", "", 040755},
                                                {"share/notes.txt", "new notes", 0100644},
                                                {"share/readme.txt", "added", 0100644}});
  }

  // The signature of the fixture's package as a release signs it: its
  // trusted comment names the release and the platform.
  std::string release_signature(std::string_view version) const { return signed_as(package_, version); }
  std::string signed_as(std::string_view package, std::string_view version) const {
    return key_.sign(package, "HESTO " + std::string(version) + " " + std::string(kPlatform));
  }

  std::string feed(std::string_view version, std::string_view signature_file) const {
    return nlohmann::json{{"version", version},
                          {"notes", "ملاحظات الإصدار"},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"platforms",
                           {{"linux-x86_64-zip",
                             {{"url", server_->url("/pkg/hesto.zip")}, {"signature", encode_base64(signature_file)}}}}}}
        .dump();
  }

  void serve(std::string_view version, std::string_view signature_file, Delivery delivery = Delivery::Whole) {
    server_->set_feed(200, feed(version, signature_file));
    server_->set_package(package_, delivery);
  }

  Status install() {
    return update_install(env_, [this](std::uint64_t done, std::optional<std::uint64_t> total) {
      events_.emplace_back(done, total);
    });
  }

  // Checks an install refused before anything changed: the install
  // failure's code and text, the install folder as `before`, nothing
  // downloaded, and two log lines; hands back the last of them.
  std::string expect_refused_unchanged(const Status& installed, const std::vector<std::string>& lines,
                                       const std::map<std::string, std::string>& before) {
    EXPECT_FALSE(installed.ok()) << "installed";
    if (!installed.ok()) {
      EXPECT_EQ(installed.error().code, kUpdateInstallFailedCode);
      EXPECT_EQ(installed.error().message, kUpdateInstallFailedMessage);
    }
    EXPECT_EQ(snapshot(install_), before);
    EXPECT_TRUE(events_.empty()) << "the package was downloaded";
    events_.clear();
    EXPECT_EQ(lines.size(), 2u);
    return lines.empty() ? "" : lines.back();
  }

  TempFolder temp_;
  MinisignTestKey key_;
  std::unique_ptr<UpdateServer> server_;
  fs::path install_;
  fs::path program_;
  fs::path data_;
  std::string package_;
  UpdateEnvironment env_;
  int restarts_ = 0;
  std::string restarted_program_;
  std::vector<fs::path> checked_;  // the programs whose start was checked
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> events_;
};

TEST_F(UpdaterTest, CheckCountsOnlyGreaterVersions) {
  struct Case {
    const char* feed_version;
    bool counts;
  } cases[] = {{"1.0.20", true}, {"1.0.20-beta", true}, {"2.0.0", true},
               {"1.0.19", false}, {"1.0.19+rebuild", false}, {"1.0.19-beta", false}, {"1.0.18", false}};
  for (const Case& c : cases) {
    server_->set_feed(200, feed(c.feed_version, key_.sign(package_)));
    Result<std::optional<UpdateInfo>> answer = update_check(env_);
    ASSERT_TRUE(answer.ok()) << c.feed_version << ": " << answer.error().message;
    ASSERT_EQ(answer.value().has_value(), c.counts) << c.feed_version;
    if (c.counts) {
      EXPECT_EQ(update_info_json(answer.value()),
                (nlohmann::json{{"version", c.feed_version}, {"notes", "ملاحظات الإصدار"}}));
    }
  }
  EXPECT_EQ(server_->feed_accept(), "application/json");

  server_->set_feed(204, "");
  Result<std::optional<UpdateInfo>> none = update_check(env_);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
  EXPECT_EQ(update_info_json(none.value()), nlohmann::json(nullptr));
}

// After a put-back the check says so with its answer, whatever the feed
// answers, for as long as this program runs an older version than the one
// put back; from that version on the record is stale and goes.
TEST_F(UpdaterTest, APutBackGoesWithTheCheckUntilThatVersionRuns) {
  const InstallLayout layout = *env_.layout;
  const nlohmann::json put_back{{"version", "1.0.23"}, {"at", "2026-12-17T10:04:34.120Z"}};
  const nlohmann::json offered{{"version", "1.0.23"}, {"notes", "ملاحظات الإصدار"}};
  struct Case {
    const char* name;
    const char* recorded;  // the version put back
    int feed_status;
    const char* feed_version;
    nlohmann::json answer;  // null: the check fails
    bool record_stays;
  };
  const Case cases[] = {
      {"the same version offered", "1.0.23", 200, "1.0.23", [&] { auto a = offered; a["putBack"] = put_back; return a; }(), true},
      {"a newer version offered", "1.0.23", 200, "1.0.24",
       {{"version", "1.0.24"}, {"notes", "ملاحظات الإصدار"}, {"putBack", put_back}}, true},
      {"nothing offered", "1.0.23", 204, "", {{"putBack", put_back}}, true},
      {"the feed cannot be asked", "1.0.23", 500, "", {{"putBack", put_back}}, true},
      {"the running version put back", "1.0.19", 200, "1.0.23", offered, false},
      {"an older version put back", "1.0.18", 200, "1.0.23", offered, false},
      {"no version put back", "later", 200, "1.0.23", offered, false},
      {"stale, and the feed cannot be asked", "1.0.19", 500, "", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(record_put_back(layout, PutBack{c.recorded, "it ended", "2026-12-17T10:04:34.120Z"}, real_file_system()).ok());
    server_->set_feed(c.feed_status, c.feed_status == 200 ? feed(c.feed_version, key_.sign(package_)) : "");
    testing::LogCapture log;
    Result<std::optional<UpdateInfo>> answer = update_check(env_);
    std::vector<std::string> lines = log.stop();
    if (c.answer.is_null()) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().message, kUpdateCheckFailedMessage);
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error().message;
      EXPECT_EQ(update_info_json(answer.value()), c.answer);
    }
    EXPECT_EQ(read_put_back(layout, real_file_system()).has_value(), c.record_stays);
    const bool cleared_logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line == std::string("INFO update: put-back record cleared (") + c.recorded + ")";
    });
    EXPECT_EQ(cleared_logged, !c.record_stays);
  }
}

TEST_F(UpdaterTest, DowngradesCountWhenAllowed) {
  env_.settings.allow_downgrades = true;
  server_->set_feed(200, feed("1.0.18", key_.sign(package_)));
  Result<std::optional<UpdateInfo>> answer = update_check(env_);
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer.value().has_value());
}

TEST_F(UpdaterTest, FailedChecksGiveTheCheckMessageAndLogTheCause) {
  struct Case {
    const char* name;
    int status;
    std::string feed;
    bool trust_server;
    const char* log_part;
  } cases[] = {
      {"server error", 500, "oops", true, "status 500"},
      {"unreadable feed", 200, "{\"version\":", true, "not JSON"},
      {"no package of this build", 200, R"({"version":"1.0.20","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})",
       true, "linux-x86_64-zip"},
      {"certificate not trusted", 200, feed("1.0.20", "x"), false, "request to https://127.0.0.1"},
  };
  for (const Case& c : cases) {
    server_->set_feed(c.status, c.feed);
    UpdateEnvironment env = env_;
    if (!c.trust_server) env.transport.ca_file = fs::path("/nonexistent/ca.pem");
    testing::LogCapture log;
    Result<std::optional<UpdateInfo>> answer = update_check(env);
    std::vector<std::string> lines = log.stop();
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().message, kUpdateCheckFailedMessage) << c.name;
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_TRUE(lines[0].starts_with("WARN update: check failed (")) << lines[0];
    EXPECT_NE(lines[0].find(c.log_part), std::string::npos) << c.name << ": " << lines[0];
  }
}

TEST_F(UpdaterTest, UpdaterNotBuiltWithoutAValidAddressOrKey) {
  struct Case {
    const char* name;
    std::string feed_url;
    std::string pubkey;
    bool logged;
  } cases[] = {
      {"plain http", "http://127.0.0.1/downloads/latest.json", key_.public_key_base64(), false},
      {"not a url", "https://", key_.public_key_base64(), false},
      {"no key", env_.feed_url, "", true},
      {"key not minisign", env_.feed_url, encode_base64("untrusted comment: x\nAAAA\n"), true},
  };
  for (const Case& c : cases) {
    UpdateEnvironment env = env_;
    env.feed_url = c.feed_url;
    env.settings.pubkey = c.pubkey;
    testing::LogCapture log;
    Result<std::optional<UpdateInfo>> checked = update_check(env);
    Status env_install = update_install(env, nullptr);
    std::vector<std::string> lines = log.stop();
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error().message, kUpdateCheckFailedMessage) << c.name;
    ASSERT_FALSE(env_install.ok()) << c.name;
    EXPECT_EQ(env_install.error().message, kUpdateCheckFailedMessage) << c.name;
    bool warned = false;
    for (const std::string& line : lines) warned |= line.starts_with("WARN update: updater not available (");
    EXPECT_EQ(warned, c.logged) << c.name;
  }
  EXPECT_EQ(server_->feed_requests(), 0);
}

TEST_F(UpdaterTest, InstallReplacesTheProgramAndRestartsWithKnownSize) {
  serve("1.0.20", release_signature("1.0.20"));
  testing::LogCapture log;
  Status installed = install();
  std::vector<std::string> lines = log.stop();
  ASSERT_TRUE(installed.ok()) << installed.error().message;

  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(restarted_program_, "new program");
  EXPECT_EQ(snapshot(install_), (std::map<std::string, std::string>{{"hesto-app", "<folder>"},
                                                                     {"hesto-app/.hesto-program", ""},
                                                                     {"hesto-app/hesto", "new program"},
                                                                     {"hesto-app/share", "<folder>"},
                                                                     {"hesto-app/share/notes.txt", "new notes"},
                                                                     {"hesto-app/share/readme.txt", "added"}}));
  EXPECT_TRUE(fs::status(program_ / "hesto").permissions() == fs::perms(0755));
  EXPECT_EQ(server_->package_accept(), "application/octet-stream");

  ASSERT_FALSE(events_.empty());
  for (std::size_t i = 0; i < events_.size(); ++i) {
    EXPECT_EQ(events_[i].second, std::optional<std::uint64_t>(package_.size()));
    if (i > 0) {
      EXPECT_GT(events_[i].first, events_[i - 1].first);
    }
  }
  EXPECT_EQ(events_.back().first, package_.size());
  EXPECT_EQ(update_progress_json(events_.back().first, events_.back().second),
            (nlohmann::json{{"done", package_.size()}, {"total", package_.size()}}));
  EXPECT_EQ(lines, (std::vector<std::string>{"INFO update: installing 1.0.20", "INFO update: installed, restarting",
                                             "INFO update: the old program was removed (the new program opened the office data)"}));
}

TEST_F(UpdaterTest, InstallReportsProgressWithoutKnownSize) {
  std::mt19937 random(7);
  std::string noise(100000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  package_ = make_zip(temp_ / "scratch.zip", {{".hesto-program", "", 0100644}, {"hesto", noise, 0100755}});
  serve("1.0.20", release_signature("1.0.20"), Delivery::Chunked);
  testing::LogCapture quiet;
  Status installed = install();
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  ASSERT_GE(events_.size(), 2u);
  for (const auto& [done, total] : events_) EXPECT_EQ(total, std::nullopt);
  EXPECT_EQ(events_.back().first, package_.size());
  EXPECT_EQ(update_progress_json(1, std::nullopt), (nlohmann::json{{"done", 1}, {"total", nullptr}}));
  EXPECT_EQ(testing::read_text(program_ / "hesto"), noise);
}

TEST_F(UpdaterTest, FailedInstallsLeaveTheProgramUntouched) {
  MinisignTestKey other;
  // A comment changed without the key: an older release's signature made to
  // name the feed's version.
  std::string tampered_comment = signed_as(package_, "1.0.18");
  tampered_comment.replace(tampered_comment.find("HESTO 1.0.18"), 12, "HESTO 1.0.20");
  std::string unsafe = make_zip(temp_ / "scratch.zip", {{"hesto", "new", 0100755}, {"../escape", "x", 0100644}});
  std::string link = make_zip(temp_ / "scratch.zip", {{"hesto", "new", 0100755}, {"lib", "/etc", 0120777}});
  std::string no_program = make_zip(temp_ / "scratch.zip", {{".hesto-program", "", 0100644}, {"other", "new", 0100755}});
  std::string no_marker = make_zip(temp_ / "scratch.zip", {{"hesto", "new", 0100755}, {"share/", "", 040755}});
  std::string not_zip = "not a zip archive at all";

  struct Case {
    const char* name;
    std::string package;
    std::string signature_file;
    Delivery delivery;
    const char* log_part;
  } cases[] = {
      {"bad signature", package_, signed_as(package_ + "x", "1.0.20"), Delivery::Whole, "package's signature does not match"},
      {"wrong key id", package_, key_.sign_with_key_id(package_, other.key_id()), Delivery::Whole, "key id"},
      {"another key", package_, other.sign(package_), Delivery::Whole, "key id"},
      {"tampered trusted comment", package_, tampered_comment, Delivery::Whole, "trusted comment"},
      {"truncated package", package_, signed_as(package_, "1.0.20"), Delivery::Truncated, "request to https://127.0.0.1"},
      {"package cut short but signed whole", package_.substr(0, package_.size() / 2), signed_as(package_, "1.0.20"),
       Delivery::Whole, "package's signature does not match"},
      {"download not found", package_, signed_as(package_, "1.0.20"), Delivery::NotFound,
       "Download request failed with status: 404"},
      {"signed package that is not a zip", not_zip, signed_as(not_zip, "1.0.20"), Delivery::Whole, "not a readable zip"},
      {"entry escaping the folder", unsafe, signed_as(unsafe, "1.0.20"), Delivery::Whole, "unsafe name"},
      {"symbolic link", link, signed_as(link, "1.0.20"), Delivery::Whole, "symbolic link"},
      {"package without the program", no_program, signed_as(no_program, "1.0.20"), Delivery::Whole, "holds no `hesto`"},
      // Installed, it would make every later update refuse its folder.
      {"package without the marker", no_marker, signed_as(no_marker, "1.0.20"), Delivery::Whole,
       "holds no `.hesto-program`"},
  };
  const auto before = snapshot(install_);
  for (const Case& c : cases) {
    server_->set_feed(200, feed("1.0.20", c.signature_file));
    server_->set_package(c.package, c.delivery);
    testing::LogCapture log;
    Status installed = install();
    std::vector<std::string> lines = log.stop();
    ASSERT_FALSE(installed.ok()) << c.name;
    EXPECT_EQ(installed.error().message, kUpdateInstallFailedMessage) << c.name;
    EXPECT_EQ(snapshot(install_), before) << c.name;
    EXPECT_FALSE(fs::exists(temp_ / "escape")) << c.name;
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_TRUE(lines[1].starts_with("ERROR update: install failed (")) << lines[1];
    EXPECT_NE(lines[1].find(c.log_part), std::string::npos) << c.name << ": " << lines[1];
  }
  EXPECT_EQ(restarts_, 0);
}

// A package signed with the release key is installed only as the release
// the feed names: its trusted comment must read "HESTO <the feed's version>
// <this platform>" exactly. Otherwise whoever serves the feed could send an
// office back to any older signed release. Refused, nothing is downloaded
// and the log names both versions.
TEST_F(UpdaterTest, ThePackageMustBeSignedAsTheReleaseTheFeedNames) {
  const std::string platform(kPlatform);
  const std::string other_platform = platform == "linux-x86_64" ? "linux-aarch64" : "linux-x86_64";
  struct Case {
    const char* name;
    std::string trusted_comment;
  } cases[] = {
      {"an older release replayed", "HESTO 1.0.18 " + platform},
      {"the running release replayed", "HESTO 1.0.19 " + platform},
      {"a newer release than the feed names", "HESTO 1.0.21 " + platform},
      {"a version that only begins like the feed's", "HESTO 1.0.2 " + platform},
      {"the feed's version with build metadata", "HESTO 1.0.20+1 " + platform},
      {"another platform's package", "HESTO 1.0.20 " + other_platform},
      {"no platform", "HESTO 1.0.20"},
      {"a trailing space", "HESTO 1.0.20 " + platform + " "},
      {"another product's name", "OTHER 1.0.20 " + platform},
      {"minisign's default comment", "timestamp:1765700000\tfile:hesto.zip"},
  };
  const auto before = snapshot(install_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("1.0.20", key_.sign(package_, c.trusted_comment));
    testing::LogCapture log;
    Status installed = install();
    EXPECT_EQ(expect_refused_unchanged(installed, log.stop(), before),
              "ERROR update: install failed (the package is signed as `" + c.trusted_comment +
                  "`, not as the feed's release `HESTO 1.0.20 " + platform + "`)");
  }
  EXPECT_EQ(restarts_, 0);

  serve("1.0.20", key_.sign(package_, "HESTO 1.0.20 " + platform));
  testing::LogCapture quiet;
  Status installed = install();
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(testing::read_text(program_ / "hesto"), "new program");
}

// Office data kept inside the program folder go with the old folder's
// removal: photos in a folder there, reached from the data folder by a link
// (a second mount of the photos alike). The install is refused before
// anything is downloaded, with a message that says why, and the photos stay.
TEST_F(UpdaterTest, InstallIsRefusedWhileTheProgramFolderHoldsOfficeData) {
  serve("1.0.20", release_signature("1.0.20"));
  fs::create_directories(program_ / "photos" / "sub");
  testing::write_text(program_ / "photos" / "p1", "photo");
  testing::write_text(program_ / "photos" / "sub" / "p2", "photo 2");
  fs::create_directory_symlink(program_ / "photos", data_ / "media");
  const auto before = snapshot(install_);

  testing::LogCapture log;
  Status installed = install();
  std::vector<std::string> lines = log.stop();
  ASSERT_FALSE(installed.ok()) << "installed";
  EXPECT_EQ(installed.error().code, kUpdateInstallFailedCode);
  EXPECT_EQ(installed.error().message, kUpdateHoldsOfficeDataMessage);
  EXPECT_EQ(testing::read_text(program_ / "photos" / "p1"), "photo");
  EXPECT_EQ(testing::read_text(program_ / "photos" / "sub" / "p2"), "photo 2");
  EXPECT_EQ(snapshot(install_), before);
  EXPECT_TRUE(events_.empty()) << "the package was downloaded";
  EXPECT_EQ(restarts_, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR update: install failed (" + program_.string() + " holds office data: " +
                              (program_ / "photos").string() + ")");

  // With the photos moved out and the link following them, it goes on.
  fs::rename(program_ / "photos", temp_ / "photos");
  fs::remove(data_ / "media");
  fs::create_directory_symlink(temp_ / "photos", data_ / "media");
  testing::LogCapture quiet;
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(testing::read_text(program_ / "hesto"), "new program");
  EXPECT_EQ(testing::read_text(temp_ / "photos" / "p1"), "photo");
}

// The install's scratch is its own: with the photos kept at the scratch's
// usual name beside the program (the data folder's "media" a link there)
// they were removed before any check and the install went on. Now the
// install makes its scratch at fresh names, removes only that, and the
// photos stay; only the download an older release left beside goes.
TEST_F(UpdaterTest, TheInstallRemovesOnlyTheScratchItMade) {
  serve("1.0.20", release_signature("1.0.20"));
  const InstallLayout layout{program_, program_ / "hesto"};
  const fs::path photos = staging_folder_path(layout);
  fs::create_directories(photos);
  testing::write_text(photos / "p1", "photo");
  fs::create_directory_symlink(photos, data_ / "media");
  const fs::path download = install_ / ".hesto-app.update.zip";
  testing::write_text(download, "left by an earlier attempt");

  testing::LogCapture quiet;
  Status installed = install();
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(testing::read_text(program_ / "hesto"), "new program");
  EXPECT_EQ(testing::read_text(photos / "p1"), "photo");
  EXPECT_EQ(snapshot(photos), (std::map<std::string, std::string>{{"p1", "photo"}}));
  EXPECT_FALSE(fs::exists(download));
  EXPECT_EQ(testing::folder_names(install_), (std::vector<std::string>{".hesto-app.update", "hesto-app"}));
}

// An install cut short at any step (a crash: every later file step fails;
// or a power cut besides, losing what was not made durable) leaves the
// program folder whole, the old program or the new, and the next check
// removes whatever scratch it left beside; once the new one is in place,
// the old program stays, named by its record, until the new one has opened
// the office data. The install then goes on as usual.
TEST_F(UpdaterTest, WhatAnInterruptedInstallLeftIsRemovedAtTheNextCheck) {
  serve("1.0.20", release_signature("1.0.20"));
  const auto old_program = snapshot(program_);
  const TempFolder kept;
  fs::copy(program_, kept / "program", fs::copy_options::recursive);
  int steps = 0;
  {
    testing::FaultFileSystem counting;
    env_.file_system = &counting;
    testing::LogCapture quiet;
    ASSERT_TRUE(install().ok());
    steps = static_cast<int>(counting.steps().size());
    env_.file_system = &real_file_system();
  }
  const auto new_program = snapshot(program_);
  ASSERT_NE(new_program, old_program);
  ASSERT_GT(steps, 10);

  int kept_after_swap = 0;
  for (bool power_cut : {false, true}) {
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE((power_cut ? "power cut at step " : "crash at step ") + std::to_string(step));
      fs::remove_all(program_);
      fs::copy(kept / "program", program_, fs::copy_options::recursive);
      testing::FaultFileSystem fault;
      fault.stop_at(step);
      UpdateEnvironment env = env_;
      env.file_system = &fault;
      {
        testing::LogCapture quiet;
        (void)update_install(env, nullptr);
      }
      if (power_cut) fault.lose_unsynced_data();
      const auto program = snapshot(program_);
      EXPECT_TRUE(program == old_program || program == new_program) << "the program folder is not whole";

      testing::LogCapture quiet;
      Result<std::optional<UpdateInfo>> checked = update_check(env_);
      ASSERT_TRUE(checked.ok()) << checked.error().message;
      std::vector<std::string> beside;
      for (const auto& e : fs::directory_iterator(install_)) beside.push_back(e.path().filename().string());
      std::sort(beside.begin(), beside.end());
      if (beside.size() > 1) {
        // Cut after the swap: the old program is the only one known to work
        // until the new one opened the office data, and its record keeps it.
        ++kept_after_swap;
        EXPECT_EQ(program, new_program);
        std::optional<WaitingUpdate> waiting = read_waiting_record(*env_.layout, real_file_system());
        ASSERT_TRUE(waiting);
        EXPECT_EQ(beside, (std::vector<std::string>{waiting->scratch.filename().string(), ".hesto-app.update.waiting",
                                                     "hesto-app"}));
        EXPECT_EQ(snapshot(waiting->scratch / "program"), old_program);
        // The new program opens the office data: the next check removes the rest.
        settle_waiting_record(*env_.layout, real_file_system().entry_status(program_ / "hesto")->identity,
                              real_file_system());
        ASSERT_TRUE(update_check(env_).ok());
        beside.clear();
        for (const auto& e : fs::directory_iterator(install_)) beside.push_back(e.path().filename().string());
      }
      EXPECT_EQ(beside, std::vector<std::string>{"hesto-app"});
      EXPECT_EQ(snapshot(program_), program);
    }
  }
  // Every step from the swap to the record's end, crash and power cut alike.
  EXPECT_GT(kept_after_swap, 2);

  fs::remove_all(program_);
  fs::copy(kept / "program", program_, fs::copy_options::recursive);
  testing::LogCapture quiet;
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(snapshot(program_), new_program);
}

// Only the updater's own scratch is removed: a folder, not a link, at its
// exact names, holding its mark as a regular file that no running attempt
// holds; and what releases before the mark left: a regular file at the
// usual name or a fresh one followed by ".zip", a folder without the mark
// at a fresh name. Never anything else at those names, never through a
// link, never anything mounted or linked inside; and nothing at all beside
// a folder that is not the program's own.
TEST_F(UpdaterTest, OnlyTheUpdatersOwnScratchIsRemoved) {
  const fs::path data_photo = data_ / "photo";
  testing::write_text(data_photo, "the office's photo");
  auto scratch = [&](const std::string& name, const fs::path& where) {
    const fs::path folder = where / name;
    fs::create_directories(folder / "program" / "share");
    testing::write_text(folder / std::string(kUpdateScratchMarkName), "");
    testing::write_text(folder / "package.zip", "part of a package");
    testing::write_text(folder / "program" / "hesto", "a program");
    return folder;
  };
  // Removed:
  scratch(".hesto-app.update", install_);
  scratch(".hesto-app.update-0a1b2c3d", install_);
  fs::create_symlink(data_, scratch(".hesto-app.update-00000000", install_) / "program" / "to-data");
  fs::create_directory(install_ / ".hesto-app.update-99999999");  // empty
  // Kept:
  scratch(".hesto-app.update-0A1B2C3D", install_);
  scratch(".hesto-app.update-0a1b2c3", install_);
  scratch(".hesto-app.update-0a1b2c3d4", install_);
  scratch(".hesto-app.updat", install_);
  scratch(".other.update", install_);
  scratch("hesto-app.update", install_);
  // Removed, as an older release left them:
  testing::write_text(install_ / ".hesto-app.update.zip", "an earlier version's download");
  testing::write_text(install_ / ".hesto-app.update-0a1b2c3d.zip", "an earlier version's download");
  fs::create_directories(install_ / ".hesto-app.update-deadbeef" / "program");
  testing::write_text(install_ / ".hesto-app.update-deadbeef" / "program" / "hesto", "an older program");
  fs::create_symlink(data_, install_ / ".hesto-app.update-deadbeef" / "program" / "to-data");
  // Kept: other names, a folder or a link at a download's name.
  testing::write_text(install_ / ".hesto-app.update-0A1B2C3D.zip", "");
  testing::write_text(install_ / ".hesto-app.update-0a1b2c3.zip", "");
  testing::write_text(install_ / ".hesto-app.update.zip.part", "");
  testing::write_text(install_ / ".other.update.zip", "");
  testing::write_text(install_ / "hesto-app.update.zip", "");
  fs::create_directories(install_ / ".hesto-app.update-11111111.zip");
  testing::write_text(install_ / ".hesto-app.update-11111111.zip" / "letter", "the user's own");
  fs::create_symlink(data_photo, install_ / ".hesto-app.update-22222222.zip");
  const fs::path elsewhere = scratch("elsewhere", temp_.path());
  fs::create_directory_symlink(elsewhere, install_ / ".hesto-app.update-feedface");
  const fs::path linked_mark = install_ / ".hesto-app.update-cafebabe";
  fs::create_directories(linked_mark);
  testing::write_text(temp_ / "a file", "");
  fs::create_symlink(temp_ / "a file", linked_mark / std::string(kUpdateScratchMarkName));
  fs::create_directories(install_ / ".hesto-app.update-facade00" / std::string(kUpdateScratchMarkName));
  const fs::path running = scratch(".hesto-app.update-12345678", install_);
  IoResult<std::unique_ptr<WritableFile>> held = real_file_system().open_append(running / std::string(kUpdateScratchMarkName));
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(held.value()->lock().ok());

  auto names = [&] {
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(install_)) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    return beside;
  };
  const std::vector<std::string> kept_names{".hesto-app.updat",
                                            ".hesto-app.update-0A1B2C3D",
                                            ".hesto-app.update-0A1B2C3D.zip",
                                            ".hesto-app.update-0a1b2c3",
                                            ".hesto-app.update-0a1b2c3.zip",
                                            ".hesto-app.update-0a1b2c3d4",
                                            ".hesto-app.update-11111111.zip",
                                            ".hesto-app.update-12345678",
                                            ".hesto-app.update-22222222.zip",
                                            ".hesto-app.update-cafebabe",
                                            ".hesto-app.update-facade00",
                                            ".hesto-app.update-feedface",
                                            ".hesto-app.update.zip.part",
                                            ".other.update",
                                            ".other.update.zip",
                                            "hesto-app",
                                            "hesto-app.update",
                                            "hesto-app.update.zip"};

  // Beside a folder without the program's marker, nothing goes.
  fs::rename(program_ / ".hesto-program", temp_ / "marker");
  const auto before = snapshot(install_);
  {
    testing::LogCapture quiet;
    ASSERT_TRUE(update_check(env_).ok());
  }
  EXPECT_EQ(snapshot(install_), before);
  fs::rename(temp_ / "marker", program_ / ".hesto-program");

  testing::LogCapture log;
  ASSERT_TRUE(update_check(env_).ok());
  std::vector<std::string> lines = log.stop();
  EXPECT_EQ(names(), kept_names);
  EXPECT_EQ(testing::read_text(data_photo), "the office's photo");
  EXPECT_EQ(testing::read_text(install_ / ".hesto-app.update-11111111.zip" / "letter"), "the user's own");
  EXPECT_EQ(fs::read_symlink(install_ / ".hesto-app.update-22222222.zip"), data_photo);
  EXPECT_TRUE(fs::exists(elsewhere / "package.zip"));
  EXPECT_TRUE(fs::exists(temp_ / "a file"));
  EXPECT_TRUE(fs::exists(running / "package.zip"));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO update: earlier scratch removed (" + (install_ / ".hesto-app.update").string() + ")"),
            lines.end());

  // Once the attempt that holds it ends, its scratch goes too.
  ASSERT_TRUE(held.value()->close().ok());
  testing::LogCapture quiet;
  ASSERT_TRUE(update_check(env_).ok());
  const std::vector<std::string> left = names();
  EXPECT_EQ(std::count(left.begin(), left.end(), ".hesto-app.update-12345678"), 0);
}

// On a file system without the exchange, the old program is set aside inside
// the attempt's own scratch: what lies at any other name beside the program
// stays. When the new program cannot be put in place and the old one cannot
// be moved back, the scratch that holds the only copy of the old program is
// kept, and a later check leaves it.
TEST_F(UpdaterTest, WithoutTheExchangeTheOldProgramIsSetAsideInTheOwnScratch) {
  serve("1.0.20", release_signature("1.0.20"));
  const fs::path users = install_ / ".hesto-app.previous";
  fs::create_directories(users);
  testing::write_text(users / "letter", "the user's own");
  {
    testing::FaultFileSystem fault;
    fault.fail_op(testing::FsOp::Exchange, EINVAL);
    env_.file_system = &fault;
    testing::LogCapture quiet;
    Status installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    env_.file_system = &real_file_system();
  }
  EXPECT_EQ(testing::read_text(program_ / "hesto"), "new program");
  EXPECT_EQ(testing::read_text(users / "letter"), "the user's own");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(install_)) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{".hesto-app.previous", "hesto-app"}));

  // Both moves after the first fail: the old program stays in the scratch.
  testing::write_text(program_ / "hesto", "old program");
  serve("1.0.21", release_signature("1.0.21"));
  testing::FaultFileSystem fault;
  fault.fail_op(testing::FsOp::Exchange, EINVAL);
  // After the waiting record's rename and the old program's move aside, the
  // next rename (the new program in place) and the one after (the old one
  // back) fail; each planned failure counts only the calls that reach it.
  fault.fail_op(testing::FsOp::Rename, EIO, 3);
  fault.fail_op(testing::FsOp::Rename, EIO, 3);
  env_.file_system = &fault;
  testing::LogCapture log;
  Status installed = install();
  std::vector<std::string> lines = log.stop();
  env_.file_system = &real_file_system();
  ASSERT_FALSE(installed.ok());
  const fs::path aside = staging_folder_path(*env_.layout) / kUpdatePreviousName;
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("the old program stays at " + aside.string()), std::string::npos)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(testing::read_text(aside / "hesto"), "old program");
  testing::LogCapture quiet;
  (void)update_check(env_);
  EXPECT_EQ(testing::read_text(aside / "hesto"), "old program");
}

// When the office's folders cannot be gathered (the data folder's listing
// breaks off), whether the program folder holds office data cannot be told:
// the refusal says the program folder could not be checked, not that it
// holds office data, and nothing is downloaded.
TEST_F(UpdaterTest, AnInstallThatCannotCheckTheProgramFolderSaysSo) {
  serve("1.0.20", release_signature("1.0.20"));
  testing::FaultFileSystem fault;
  fault.cut_folder_listing(data_, 0, EIO);
  env_.file_system = &fault;
  const auto before = snapshot(install_);
  testing::LogCapture quiet;
  Status installed = install();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().code, kUpdateInstallFailedCode);
  EXPECT_EQ(installed.error().message, kUpdateCannotCheckProgramFolderMessage);
  EXPECT_EQ(snapshot(install_), before);
  EXPECT_TRUE(events_.empty()) << "the package was downloaded";
}

// The install replaces the whole program folder and removes the old one, so
// it goes on only in a folder that is the program's own: one that holds the
// marker, and that is not the data folder, lies not inside it and holds it
// not, however the paths name them. Refused, it has changed nothing and
// downloaded nothing; the user's own file beside the executable stays.
TEST_F(UpdaterTest, InstallGoesOnOnlyInAFolderThatIsTheProgramsOwn) {
  serve("1.0.20", release_signature("1.0.20"));
  testing::write_text(program_ / "letter to a client.txt", "the user's own file");
  struct Case {
    const char* name;
    std::function<void(UpdateEnvironment&)> arrange;
    const char* log_part;
  } cases[] = {
      {"no marker", [&](UpdateEnvironment&) { fs::remove(program_ / ".hesto-program"); },
       "holds no .hesto-program file"},
      {"the marker a link to a file",
       [&](UpdateEnvironment&) {
         fs::remove(program_ / ".hesto-program");
         testing::write_text(temp_ / "elsewhere", "");
         fs::create_symlink(temp_ / "elsewhere", program_ / ".hesto-program");
       },
       "holds no .hesto-program file"},
      {"the data folder", [&](UpdateEnvironment& env) { env.data_folder = program_; }, "is the data folder"},
      {"the data folder through a link",
       [&](UpdateEnvironment& env) {
         fs::create_symlink(program_, temp_ / "data-link");
         env.data_folder = temp_ / "data-link";
       },
       "is the data folder"},
      {"holding the data folder",
       [&](UpdateEnvironment& env) {
         fs::create_directories(program_ / "office" / "data");
         env.data_folder = program_ / "office" / "data";
       },
       "holds the data folder"},
      {"inside the data folder", [&](UpdateEnvironment& env) { env.data_folder = temp_.path(); },
       "lies inside the data folder"},
      {"inside the data folder, reached through a link from outside it",
       [&](UpdateEnvironment& env) {
         fs::create_symlink(program_, temp_ / "app-link");
         env.layout = InstallLayout{temp_ / "app-link", temp_ / "app-link" / "hesto"};
         env.data_folder = install_;
       },
       "lies inside the data folder"},
      {"the data folder not known", [&](UpdateEnvironment& env) { env.data_folder.clear(); },
       "the data folder is not known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder kept;  // the fixture's state, put back after the case
    fs::copy(program_, kept / "program", fs::copy_options::recursive);
    UpdateEnvironment env = env_;
    c.arrange(env);
    const auto before = snapshot(install_);  // the program and any scratch beside it

    testing::LogCapture log;
    Status installed = update_install(env, [this](std::uint64_t done, std::optional<std::uint64_t> total) {
      events_.emplace_back(done, total);
    });
    const std::string last = expect_refused_unchanged(installed, log.stop(), before);
    EXPECT_TRUE(last.starts_with("ERROR update: install failed (")) << last;
    EXPECT_NE(last.find(c.log_part), std::string::npos) << last;

    for (const char* planted : {"elsewhere", "data-link", "app-link"}) fs::remove_all(temp_ / planted);
    fs::remove_all(program_);
    fs::copy(kept / "program", program_, fs::copy_options::recursive);
  }
  EXPECT_EQ(restarts_, 0);

  // With its marker and the data elsewhere, the same folder takes the update.
  testing::LogCapture quiet;
  Status installed = install();
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(testing::read_text(program_ / "hesto"), "new program");
}

// The old program folder is removed after the swap without going into what
// is mounted in it or following a link: with the data folder mounted inside
// (a twin of the fake file system, at the place the old program stands once
// the new one took its name) and a link to it beside, the data stay whole;
// the mount point and nothing else is left of the old program.
TEST_F(UpdaterTest, TheOldProgramsRemovalNeverLeavesItsFileSystem) {
  serve("1.0.20", release_signature("1.0.20"));
  fs::create_directories(data_ / "media");
  testing::write_text(data_ / "hesto.sqlite", "the office's database");
  testing::write_text(data_ / "media" / "photo", "a photo");
  fs::create_directories(program_ / "office-data");
  fs::create_symlink(data_, program_ / "to-data");
  fs::create_symlink(data_ / "hesto.sqlite", program_ / "to-database");
  const fs::path old_program = staging_folder_path(InstallLayout{program_, program_ / "hesto"}) / kUpdateProgramName;
  testing::FaultFileSystem fault;
  fault.mount_twin(old_program / "office-data", data_);
  env_.file_system = &fault;
  const auto data_before = snapshot(data_);

  testing::LogCapture log;
  Status installed = install();
  std::vector<std::string> lines = log.stop();
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(testing::read_text(program_ / "hesto"), "new program");
  EXPECT_EQ(snapshot(data_), data_before);
  EXPECT_EQ(snapshot(old_program), (std::map<std::string, std::string>{{"office-data", "<folder>"}}));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN update: scratch not removed (" + old_program.parent_path().string() + ")"),
            lines.end())
      << ::testing::PrintToString(lines);
}

// The install's file steps go through the FileSystem it is given, the modes
// of the program's files among them: a mode that cannot be given fails the
// install before the swap, and no scratch is left.
TEST_F(UpdaterTest, InstallFileStepsGoThroughTheFileSystem) {
  serve("1.0.20", release_signature("1.0.20"));
  testing::FaultFileSystem fault;
  fault.fail_op(testing::FsOp::SetMode, EPERM);
  env_.file_system = &fault;
  const auto before = snapshot(install_);
  testing::LogCapture log;
  Status installed = install();
  std::vector<std::string> lines = log.stop();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, kUpdateInstallFailedMessage);
  EXPECT_EQ(snapshot(install_), before);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("cannot be given its mode"), std::string::npos) << lines.back();
  EXPECT_EQ(restarts_, 0);
}

TEST_F(UpdaterTest, NoNewerReleaseAtInstallTime) {
  for (const char* version : {"1.0.19", "1.0.18"}) {
    serve(version, release_signature(version));
    Status installed = install();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, kUpdateLatestMessage);
  }
  EXPECT_EQ(testing::read_text(program_ / "hesto"), "old program");
  EXPECT_TRUE(events_.empty());
}

TEST_F(UpdaterTest, StalledServerEndsInTheTimeoutAndCanBeRetried) {
  serve("1.0.20", release_signature("1.0.20"));
  server_->stall_feed(true);
  {
    testing::LogCapture log;
    Result<std::optional<UpdateInfo>> checked = update_check(env_);
    std::vector<std::string> lines = log.stop();
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, kUpdateCheckFailedMessage);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Operation too slow"), std::string::npos) << lines[0];
  }
  server_->stall_feed(false);
  server_->set_package(package_, Delivery::Stalled);
  {
    testing::LogCapture log;
    Status installed = install();
    std::vector<std::string> lines = log.stop();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, kUpdateInstallFailedMessage);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Operation too slow"), std::string::npos) << lines[1];
    EXPECT_EQ(testing::read_text(program_ / "hesto"), "old program");
  }
  server_->set_package(package_, Delivery::Whole);
  testing::LogCapture quiet;
  Status retried = install();
  ASSERT_TRUE(retried.ok()) << retried.error().message;
  EXPECT_EQ(testing::read_text(program_ / "hesto"), "new program");
}

TEST_F(UpdaterTest, ProgramInAFolderThisUserCannotWriteIsRefusedBeforeDownload) {
  serve("1.0.20", release_signature("1.0.20"));
  // The refusal must come from this user's rights: as root, the install runs
  // on a thread that has become the unprivileged "nobody" (the program's
  // folders are root's and not writable by others); otherwise the folder
  // holding the program is made read-only.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    fs::permissions(temp_.path(), fs::perms(0755));
  } else {
    fs::permissions(install_, fs::perms(0555));
  }
  auto attempt = [this]() -> int {
    Status installed = install();
    if (installed.ok()) return 1;
    if (installed.error().message != kUpdateNotWritableMessage) return 2;
    if (!events_.empty()) return 3;
    return 0;
  };
  int outcome = 0;
  testing::LogCapture quiet;
  if (as_root) {
    // Linux keeps credentials per thread, and the raw system calls (unlike
    // glibc's setuid, which changes every thread) change only the calling
    // one: the attempt runs as "nobody" on its own thread while the test
    // server's threads stay as they are. A forked child of this threaded
    // process could block forever on a lock another thread held at the fork.
    std::thread([&] {
      const bool dropped = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                           ::syscall(SYS_setresgid, 65534, 65534, 65534) == 0 &&
                           ::syscall(SYS_setresuid, 65534, 65534, 65534) == 0;
      outcome = dropped ? attempt() : 4;
    }).join();
  } else {
    outcome = attempt();
    fs::permissions(install_, fs::perms(0755));
  }
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(testing::read_text(program_ / "hesto"), "old program");
  EXPECT_EQ(snapshot(install_).count(".hesto-app.update"), 0u);
}

}  // namespace
}  // namespace hesto

namespace hesto {
namespace {

StartCheck check_that(StartCheck::Outcome outcome, int exit_status = 0, std::string errors = "") {
  StartCheck check;
  check.outcome = outcome;
  check.exit_status = exit_status;
  check.errors = std::move(errors);
  return check;
}

// A release whose program cannot start here (a library this computer
// lacks) never replaces the one that runs: the unpacked program is tried
// first, where it was unpacked, and any outcome but a pass refuses the
// install with the install failure's text, the log naming why (the
// loader's own message), the program and what lies beside it as they were.
TEST_F(UpdaterTest, AProgramThatDoesNotStartNeverReplacesTheOldOne) {
  serve("1.0.20", release_signature("1.0.20"));
  const std::string loader =
      "hesto: error while loading shared libraries: libwebq.so.7: cannot open shared object file: No such file or directory\n";
  struct Case {
    const char* name;
    StartCheck check;
    std::string logged;
  } cases[] = {
      {"a library missing", check_that(StartCheck::Outcome::Failed, 127, loader),
       "it ended with status 127: hesto: error while loading shared libraries: libwebq.so.7: cannot open shared "
       "object file: No such file or directory"},
      {"killed by a signal", check_that(StartCheck::Outcome::Failed, 128 + SIGSEGV), "it ended with status 139"},
      {"hangs", check_that(StartCheck::Outcome::TimedOut), "it did not end in time"},
      {"cannot be run", check_that(StartCheck::Outcome::NotStarted, 0, "Exec format error"),
       "it could not be run: Exec format error"},
  };
  const auto before = snapshot(install_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    checked_.clear();
    env_.check_start = [&](const fs::path& executable) {
      checked_.push_back(executable);
      EXPECT_EQ(testing::read_text(executable), "new program");
      return c.check;
    };
    testing::LogCapture log;
    Status installed = install();
    std::vector<std::string> lines = log.stop();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().code, kUpdateInstallFailedCode);
    EXPECT_EQ(installed.error().message, kUpdateInstallFailedMessage);
    EXPECT_EQ(snapshot(install_), before);
    ASSERT_EQ(checked_.size(), 1u);
    EXPECT_EQ(checked_[0].parent_path().parent_path().parent_path(), install_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR update: install failed (the new program does not start: " + c.logged + ")");
    events_.clear();
  }
  EXPECT_EQ(restarts_, 0);
}

// The start check itself, with small programs that stand for the real one:
// it is run with the check's flag, without the display's environment and
// with every symbol bound at load; its standard error is kept (bounded),
// and one that hangs is ended in time.
TEST(StartCheck, RunsTheProgramApartAndTellsHowItEnded) {
  TempFolder temp;
  auto script = [&](const std::string& name, const std::string& body) {
    const fs::path path = temp / name;
    testing::write_text(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms(0755));
    return path;
  };
  struct Case {
    const char* name;
    fs::path program;
    StartCheck::Outcome outcome;
    int exit_status;
    std::string errors;
  } cases[] = {
      {"a library missing",
       script("missing", "echo 'hesto: error while loading shared libraries: libwebq.so.7: cannot open shared object "
                         "file: No such file or directory' >&2; exit 127"),
       StartCheck::Outcome::Failed, 127,
       "hesto: error while loading shared libraries: libwebq.so.7: cannot open shared object file: No such file or "
       "directory\n"},
      {"killed", script("killed", "kill -KILL $$"), StartCheck::Outcome::Failed, 128 + SIGKILL, ""},
      {"endless errors", script("chatty", "yes 'an error' | head -c 100000 >&2; exit 1"), StartCheck::Outcome::Failed,
       1, ""},
      {"not a program", temp / "missing-program", StartCheck::Outcome::NotStarted, 0, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StartCheck check = check_program_start(c.program, std::chrono::seconds(20));
    EXPECT_EQ(check.outcome, c.outcome) << check.errors;
    EXPECT_EQ(check.exit_status, c.exit_status);
    if (std::string_view(c.name) == "endless errors") {
      EXPECT_EQ(check.errors.size(), kStartCheckErrorLimit);
    } else {
      EXPECT_EQ(check.errors, c.errors);
    }
  }

  const auto started = std::chrono::steady_clock::now();
  const StartCheck hung = check_program_start(script("hangs", "sleep 30"), std::chrono::milliseconds(300));
  EXPECT_EQ(hung.outcome, StartCheck::Outcome::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // A program that starts, checked from a process whose environment names
  // a display (set in a process of its own, not in the one the tests share):
  // it runs with the check's flag alone, without the display's variables,
  // every symbol bound at load and nothing to read.
  const fs::path starts =
      script("starts", R"(test "$#" = 1 && test "$1" = --check-start && test -z "${DISPLAY+x}" && )"
                       R"(test -z "${WAYLAND_DISPLAY+x}" && test "$LD_BIND_NOW" = 1 || exit 3; read -r line && exit 4; exit 0)");
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t checker = ::fork();
  ASSERT_GE(checker, 0);
  if (checker == 0) {
    ::close(report[0]);
    if (::setenv("DISPLAY", ":99", 1) != 0 || ::setenv("WAYLAND_DISPLAY", "wayland-9", 1) != 0) ::_exit(3);
    const StartCheck check = check_program_start(starts, std::chrono::seconds(20));
    const std::string said = fmt::format("{} {} {}", static_cast<int>(check.outcome), check.exit_status, check.errors);
    ::_exit(::write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 4);
  }
  ::close(report[1]);
  std::string said;
  char piece[256];
  for (ssize_t got; (got = ::read(report[0], piece, sizeof piece)) > 0;) said.append(piece, static_cast<std::size_t>(got));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(checker, &status, 0), checker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, fmt::format("{} 0 ", static_cast<int>(StartCheck::Outcome::Passed)));
}

// The guard's wait on the pipe the new program holds: a byte is "came up",
// the pipe's end without one is "ended" (the loader failed, it crashed),
// nothing in time is "timed out".
TEST(StartGuard, TellsTheNewProgramsStartFromItsPipe) {
  struct Case {
    const char* name;
    bool says;    // a byte is written
    bool closes;  // the writing end is closed before the wait
    NewProgramStart start;
  } cases[] = {
      {"came up", true, false, NewProgramStart::CameUp},
      {"came up and went on", true, true, NewProgramStart::CameUp},
      {"ended", false, true, NewProgramStart::Ended},
      {"silent", false, false, NewProgramStart::TimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    if (c.says) {
      ASSERT_EQ(::write(ends[1], "1", 1), 1);
    }
    if (c.closes) ::close(ends[1]);
    EXPECT_EQ(wait_for_new_program(ends[0], std::chrono::milliseconds(200)), c.start);
    ::close(ends[0]);
    if (!c.closes) ::close(ends[1]);
  }
}

// After the swap the old program waits in the attempt's scratch, its mark
// held, until the new one came up; when it does not, the old program is
// put back where it was and the new one goes, with the scratch.
TEST_F(UpdaterTest, ANewProgramThatDoesNotComeUpGivesItsPlaceBack) {
  serve("1.0.20", release_signature("1.0.20"));
  const auto old_program = snapshot(program_);
  for (NewProgramStart start : {NewProgramStart::Ended, NewProgramStart::TimedOut}) {
    SCOPED_TRACE(start == NewProgramStart::Ended ? "ended" : "timed out");
    bool held = false;
    std::string kept_program;
    env_.restart = [&](const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs) -> UpdateStatus {
      kept_program = testing::read_text(kept.scratch / kUpdateProgramName / "hesto");
      IoStatus taken = real_file_system().remove_unlocked_file(kept.scratch / kUpdateScratchMarkName);
      held = !taken.ok() && taken.error().code == EWOULDBLOCK;
      EXPECT_EQ(testing::read_text(layout.executable), "new program");
      return settle_new_program_start(start, layout, kept.scratch, fs);
    };
    testing::LogCapture log;
    Status installed = install();
    std::vector<std::string> lines = log.stop();
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(kept_program, "old program");
    EXPECT_TRUE(held) << "the mark was not held while the new program started";
    EXPECT_EQ(snapshot(program_), old_program);
    EXPECT_EQ(testing::folder_names(install_), std::vector<std::string>{"hesto-app"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("ERROR update: the new program did not come up (") +
                                (start == NewProgramStart::Ended ? "it ended before the office data were open"
                                                                 : "its window did not come up in time") +
                                "); the old program was put back");
  }

  // Without the exchange the same: the old program waits at the same place.
  testing::FaultFileSystem fault;
  // Both the swap and the swap back find no exchange.
  fault.fail_op(testing::FsOp::Exchange, EINVAL);
  fault.fail_op(testing::FsOp::Exchange, EINVAL);
  env_.file_system = &fault;
  env_.restart = [&](const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs) -> UpdateStatus {
    EXPECT_EQ(testing::read_text(kept.scratch / kUpdateProgramName / "hesto"), "old program");
    return settle_new_program_start(NewProgramStart::Ended, layout, kept.scratch, fs);
  };
  testing::LogCapture quiet;
  ASSERT_TRUE(install().ok());
  env_.file_system = &real_file_system();
  EXPECT_EQ(snapshot(program_), old_program);
  EXPECT_EQ(testing::folder_names(install_), std::vector<std::string>{"hesto-app"});
}

// The mark's lock: only a file system that keeps no locks lets the attempt
// go on without it; any other failure (another window's clean-up holding
// the mark that moment, the mark taken away) stops the attempt before
// anything is downloaded, and its scratch goes.
TEST_F(UpdaterTest, AnAttemptGoesOnOnlyWithItsMarkLockedOrWhereNoLocksAreKept) {
  serve("1.0.20", release_signature("1.0.20"));
  const fs::path mark = staging_folder_path(*env_.layout) / kUpdateScratchMarkName;
  struct Case {
    int error;
    bool goes_on;
  } cases[] = {{EWOULDBLOCK, false}, {ENOENT, false}, {EIO, false}, {ENOLCK, true}, {EOPNOTSUPP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    testing::write_text(program_ / "hesto", "old program");
    const auto before = snapshot(install_);
    testing::FaultFileSystem fault;
    fault.fail_lock(mark, c.error);
    env_.file_system = &fault;
    testing::LogCapture log;
    Status installed = install();
    std::vector<std::string> lines = log.stop();
    env_.file_system = &real_file_system();
    EXPECT_EQ(installed.ok(), c.goes_on);
    EXPECT_EQ(testing::folder_names(install_), std::vector<std::string>{"hesto-app"});
    if (c.goes_on) {
      EXPECT_EQ(testing::read_text(program_ / "hesto"), "new program");
    } else {
      EXPECT_EQ(snapshot(install_), before);
      EXPECT_TRUE(events_.empty()) << "the package was downloaded";
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "ERROR update: install failed (" + mark.parent_path().string() +
                                  " cannot be marked: " + std::strerror(c.error) + ")");
    }
    events_.clear();
  }
}

// An older release's unmarked scratch goes without leaving its own file
// system: with the data folder mounted at its very name, or inside it,
// the data stay whole (and the mount point with them).
TEST_F(UpdaterTest, AnOlderReleasesScratchGoesButNeverWhatIsMountedThere) {
  fs::create_directories(data_ / "media");
  testing::write_text(data_ / "hesto.sqlite", "the office's database");
  testing::write_text(data_ / "media" / "photo", "a photo");
  const auto data_before = snapshot(data_);
  const fs::path at_name = install_ / ".hesto-app.update-abcdef01";
  const fs::path inside = install_ / ".hesto-app.update-abcdef02";
  fs::create_directories(at_name);
  fs::create_directories(inside / "program" / "office-data");
  testing::write_text(inside / "program" / "hesto", "an older program");
  testing::FaultFileSystem fault;
  fault.mount_twin(at_name, data_);
  fault.mount_twin(inside / "program" / "office-data", data_);
  env_.file_system = &fault;
  testing::LogCapture log;
  ASSERT_TRUE(update_check(env_).ok());
  std::vector<std::string> lines = log.stop();
  EXPECT_EQ(snapshot(data_), data_before);
  EXPECT_EQ(snapshot(inside), (std::map<std::string, std::string>{{"program", "<folder>"},
                                                                  {"program/office-data", "<folder>"}}));
  for (const fs::path& kept : {at_name, inside}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN update: scratch not removed (" + kept.string() + ")"),
              lines.end())
        << ::testing::PrintToString(lines);
  }
}

// A second window still running after another one put a new version into
// the shared program folder: its check offers nothing (it asks no update
// host) and says the program must be started again; its install is
// refused with the same words and changes nothing. A program rewritten in
// place, or a folder moved away, is no new version.
// Two windows on one program folder install at once: while the first
// one's new program starts (its guard holding the install lock), the
// second is refused and changes nothing; the first one's release hangs and
// its old program is put back; nothing of either attempt stays beside it.
TEST_F(UpdaterTest, OneInstallAtATimePerProgramFolder) {
  serve("1.0.20", release_signature("1.0.20"));
  const auto old_program = snapshot(program_);
  fs::create_directories(temp_ / "data-2");
  UpdateEnvironment second = env_;
  second.data_folder = temp_ / "data-2";
  Status second_installed;
  std::map<std::string, std::string> during;
  env_.restart = [&](const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs) -> UpdateStatus {
    EXPECT_TRUE(kept.install_lock) << "the install lock is not held past the swap";
    during = snapshot(program_);
    second_installed = update_install(second, nullptr);
    EXPECT_EQ(snapshot(program_), during);
    return settle_new_program_start(NewProgramStart::TimedOut, layout, kept.scratch, fs);
  };
  testing::LogCapture log;
  Status installed = install();
  std::vector<std::string> lines = log.stop();
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  ASSERT_FALSE(second_installed.ok());
  EXPECT_EQ(second_installed.error().code, kUpdateUnderWayCode);
  EXPECT_EQ(second_installed.error().message, kUpdateUnderWayMessage);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN update: install refused (another install of this program folder is under way)"),
            lines.end());
  EXPECT_EQ(snapshot(program_), old_program);
  EXPECT_EQ(testing::folder_names(install_), std::vector<std::string>{"hesto-app"});
}

// A second install while the first still downloads (another window, or
// another user of the program folder) is refused at once, before it
// downloads anything, with its own message; the first goes on.
TEST_F(UpdaterTest, ASecondInstallWhileTheFirstDownloadsIsRefusedAtOnce) {
  serve("1.0.20", release_signature("1.0.20"));
  fs::create_directories(temp_ / "data-2");
  UpdateEnvironment second = env_;
  second.data_folder = temp_ / "data-2";
  std::optional<Status> second_installed;
  int second_pieces = 0;
  testing::LogCapture log;
  Status installed = update_install(env_, [&](std::uint64_t, std::optional<std::uint64_t>) {
    if (second_installed) return;
    second_installed = update_install(second, [&](std::uint64_t, std::optional<std::uint64_t>) { ++second_pieces; });
  });
  std::vector<std::string> lines = log.stop();
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(restarts_, 1);
  ASSERT_TRUE(second_installed);
  ASSERT_FALSE(second_installed->ok());
  EXPECT_EQ(second_installed->error().code, kUpdateUnderWayCode);
  EXPECT_EQ(second_installed->error().message, kUpdateUnderWayMessage);
  EXPECT_EQ(second_pieces, 0) << "the second install downloaded";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN update: install refused (another install of this program folder is under way)"),
            lines.end());
}

// The program folder replaced by another window's install while this one
// downloads: the check is made again under the install lock just before
// the swap, and this install changes nothing.
TEST_F(UpdaterTest, AProgramReplacedDuringTheDownloadIsNeverSwapped) {
  serve("1.0.20", release_signature("1.0.20"));
  env_.started = program_as_it_is(*env_.layout, real_file_system()).value();
  env_.check_start = [&](const fs::path&) {
    testing::write_text(install_ / "other", "the other window's new program");
    fs::rename(install_ / "other", program_ / "hesto");
    StartCheck passed;
    passed.outcome = StartCheck::Outcome::Passed;
    return passed;
  };
  testing::LogCapture log;
  Status installed = install();
  std::vector<std::string> lines = log.stop();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().code, kUpdateRestartNeededCode);
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(testing::read_text(program_ / "hesto"), "the other window's new program");
  EXPECT_EQ(testing::folder_names(install_), std::vector<std::string>{"hesto-app"});
  EXPECT_EQ(lines.back(), "WARN update: install refused (the program folder was updated since this program started)");
}

// The guard gone (killed, a power cut) between the swap and the word: its
// record stays; the next start says where the old program lies and the
// clean-up keeps it; once this new program has opened the office data the
// record goes, and the next clean-up takes the scratch.
TEST_F(UpdaterTest, AnUpdateWhoseGuardIsGoneIsToldAndItsOldProgramKept) {
  serve("1.0.20", release_signature("1.0.20"));
  fs::path scratch;
  FileIdentity new_program;
  env_.restart = [&](const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs) -> UpdateStatus {
    scratch = kept.scratch;
    new_program = kept.new_program;
    // The guard wrote its record, then was killed: its descriptors (the
    // mark, the install lock) close with it.
    EXPECT_TRUE(write_waiting_record(layout, WaitingUpdate{kept.version, kept.scratch, kept.new_program, std::nullopt}, fs).ok());
    kept.mark.reset();
    kept.install_lock.reset();
    return {};
  };
  testing::LogCapture quiet;
  ASSERT_TRUE(install().ok());
  quiet.stop();
  const InstallLayout layout = *env_.layout;
  ASSERT_TRUE(fs::exists(scratch / "program" / "hesto"));

  testing::LogCapture log;
  report_update_that_never_came_up(layout, real_file_system());
  remove_earlier_update_scratch(layout, real_file_system());
  std::vector<std::string> lines = log.stop();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("WARN update: the update to 1.0.20 never said that it came up and its guard is gone; the old program lies at " +
                               (scratch / "program").string(),
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(testing::read_text(scratch / "program" / "hesto"), "old program");

  testing::LogCapture settled;
  settle_waiting_record(layout, new_program, real_file_system());
  remove_earlier_update_scratch(layout, real_file_system());
  settled.stop();
  EXPECT_EQ(testing::folder_names(install_), std::vector<std::string>{"hesto-app"});
}

// A scratch whose removal was cut short (a crash, a power cut) never
// stays for good: its mark goes last, so the next clean-up finds it.
TEST_F(UpdaterTest, AScratchWhoseRemovalWasCutShortGoesAtTheNextCleanUp) {
  const fs::path scratch = staging_folder_path(*env_.layout);
  fs::create_directories(scratch / "program");
  testing::write_text(scratch / "program" / "hesto", "old program");
  testing::write_text(scratch / kUpdateScratchMarkName, "");
  testing::FaultFileSystem fault;
  fault.fail_op(testing::FsOp::RemoveTree, EIO);
  testing::LogCapture log;
  remove_earlier_update_scratch(*env_.layout, fault);
  ASSERT_EQ(testing::folder_names(install_).size(), 2u) << "the removal was not cut short";
  remove_earlier_update_scratch(*env_.layout, real_file_system());
  log.stop();
  EXPECT_EQ(testing::folder_names(install_), std::vector<std::string>{"hesto-app"});
}

// No guard can be started (its first process ends before it forks): the
// new program is not started, the old one goes back at once, and the page
// is told that the previous version was put back.
TEST_F(UpdaterTest, WithoutAGuardTheNewProgramIsNotStartedAndTheOldOneGoesBack) {
  serve("1.0.20", release_signature("1.0.20"));
  // The old program, started as the guard, ends at once.
  fs::remove(program_ / "hesto");
  testing::write_text(program_ / "hesto", "#!/bin/sh\nexit 1\n");
  fs::permissions(program_ / "hesto", fs::perms::owner_all);
  const auto old_program = snapshot(program_);
  env_.restart = restart_program;
  testing::LogCapture log;
  Status installed = install();
  std::vector<std::string> lines = log.stop();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().code, kUpdateRestartFailedCode);
  EXPECT_EQ(installed.error().message, kUpdateRestartFailedMessage);
  EXPECT_EQ(snapshot(program_), old_program);
  EXPECT_EQ(testing::folder_names(install_), std::vector<std::string>{"hesto-app"});
  EXPECT_EQ(lines.back(),
            "ERROR update: restart failed (no guard could be started for the new program; the old program was put back)");
}

TEST_F(UpdaterTest, AfterAnUpdateFromElsewhereOnlyARestartIsOffered) {
  serve("1.0.20", release_signature("1.0.20"));
  struct Case {
    const char* name;
    std::function<void()> change;
    bool replaced;
  } cases[] = {
      {"nothing changed", [] {}, false},
      {"the program rewritten in place", [&] { testing::write_text(program_ / "hesto", "old program, patched"); }, false},
      {"a new program put in its place",
       [&] {
         testing::write_text(install_ / "new", "the other window's new program");
         fs::rename(install_ / "new", program_ / "hesto");
       },
       true},
      {"the whole folder exchanged",
       [&] {
         fs::copy(program_, install_ / "swapped", fs::copy_options::recursive);
         fs::rename(program_, install_ / "old");
         fs::rename(install_ / "swapped", program_);
         fs::remove_all(install_ / "old");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder kept;
    fs::copy(program_, kept / "program", fs::copy_options::recursive);
    UpdateEnvironment env = env_;
    UpdateResult<StartedProgram> started = program_as_it_is(*env.layout, real_file_system());
    ASSERT_TRUE(started.ok());
    env.started = started.value();
    c.change();
    const auto before = snapshot(install_);
    const int asked = server_->feed_requests();

    testing::LogCapture log;
    Result<std::optional<UpdateInfo>> checked = update_check(env);
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    Status installed = c.replaced ? update_install(env, nullptr) : Status();
    std::vector<std::string> lines = log.stop();
    if (c.replaced) {
      EXPECT_EQ(update_info_json(checked.value()),
                (nlohmann::json{{"restartNeeded", true}, {"message", kUpdateRestartNeededMessage}}));
      EXPECT_EQ(server_->feed_requests(), asked);
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error().code, kUpdateRestartNeededCode);
      EXPECT_EQ(installed.error().message, kUpdateRestartNeededMessage);
      EXPECT_EQ(snapshot(install_), before);
      EXPECT_EQ(lines.back(), "WARN update: install refused (the program folder was updated since this program started)");
    } else {
      EXPECT_EQ(update_info_json(checked.value()), (nlohmann::json{{"version", "1.0.20"}, {"notes", "ملاحظات الإصدار"}}));
    }
    fs::remove_all(program_);
    fs::copy(kept / "program", program_, fs::copy_options::recursive);
  }
  // The folder moved away: nothing lies where the program started.
  UpdateEnvironment env = env_;
  env.started = program_as_it_is(*env.layout, real_file_system()).value();
  fs::rename(program_, install_ / "moved");
  testing::LogCapture quiet;
  Result<std::optional<UpdateInfo>> checked = update_check(env);
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(update_info_json(checked.value()), (nlohmann::json{{"version", "1.0.20"}, {"notes", "ملاحظات الإصدار"}}));
  fs::rename(install_ / "moved", program_);
}

}  // namespace
}  // namespace hesto

namespace hesto {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The new program's words: its window lifts the guard's limit (a slow data
// open, a box waiting for the user), only the data open or a hand-over
// lets the old program go, and the pipe's end before either is an end.
TEST(StartGuard, OnlyTheDataOpenOrAHandOverLetsTheOldProgramGo) {
  struct Case {
    const char* name;
    std::string words;     // written before the wait
    std::string later;     // written after twice the limit, then the pipe closes
    bool closes;           // the writing end is closed right after `words`
    NewProgramStart start;
  } cases[] = {
      {"window up, then ended", "w", "", true, NewProgramStart::Ended},
      {"window up, data open past the limit", "w", "1", false, NewProgramStart::CameUp},
      {"window up, ended past the limit", "w", "", false, NewProgramStart::Ended},
      {"handed over", "f", "", false, NewProgramStart::HandedOver},
      {"window up, then handed over", "wf", "", false, NewProgramStart::HandedOver},
      {"silent", "", "", false, NewProgramStart::TimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    if (!c.words.empty()) {
      ASSERT_EQ(::write(ends[1], c.words.data(), c.words.size()), static_cast<ssize_t>(c.words.size()));
    }
    if (c.closes) ::close(ends[1]);
    std::thread writer;
    const bool silent = c.words.empty();
    constexpr std::chrono::milliseconds kLimit{200};
    const auto begun = std::chrono::steady_clock::now();
    if (!c.closes && !silent) {
      // What this row is about is time gone past the limit: the later word
      // comes no sooner than twice the limit after the wait began, however
      // late on a loaded machine.
      writer = std::thread([&c, begun, limit = kLimit, fd = ends[1]] {
        std::this_thread::sleep_until(begun + 2 * limit);
        if (!c.later.empty()) (void)::write(fd, c.later.data(), c.later.size());
        ::close(fd);
      });
    }
    testing::LogCapture quiet;
    EXPECT_EQ(wait_for_new_program(ends[0], kLimit), c.start);
    if (writer.joinable()) writer.join();
    ::close(ends[0]);
    if (silent) ::close(ends[1]);
  }
}

// A guard puts back only what its own update swapped: when the program
// folder holds another program by then (another window's install), or
// the scratch another old program, nothing moves and the scratch stays.
// What it puts back it records for the old program's page.
TEST(StartGuard, PutsBackOnlyTheProgramItsWindowStartedAs) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another program in place" : "this update's program in place");
    TempFolder temp;
    const fs::path program = temp / "hesto-app";
    const fs::path scratch = temp / ".hesto-app.update";
    fs::create_directories(program);
    fs::create_directories(scratch / "program");
    testing::write_text(program / "hesto", "new program");
    testing::write_text(scratch / "program" / "hesto", "old program");
    testing::write_text(scratch / kUpdateScratchMarkName, "");
    const InstallLayout layout{program, program / "hesto"};
    auto identity = [](const fs::path& path) { return real_file_system().entry_status(path).value().identity; };
    const SwappedPrograms swapped{identity(scratch / "program" / "hesto"), identity(program / "hesto"), "1.0.20"};
    if (replaced) {
      testing::write_text(temp / "other", "another window's program");
      fs::rename(temp / "other", program / "hesto");
    }
    testing::LogCapture log;
    UpdateStatus settled =
        settle_new_program_start(NewProgramStart::Ended, layout, scratch, real_file_system(), &swapped);
    std::vector<std::string> lines = log.stop();
    ASSERT_FALSE(lines.empty());
    if (replaced) {
      EXPECT_FALSE(settled.ok());
      EXPECT_EQ(testing::read_text(program / "hesto"), "another window's program");
      EXPECT_EQ(testing::read_text(scratch / "program" / "hesto"), "old program");
      EXPECT_NE(lines.back().find("nothing was moved and the old program stays at " + (scratch / "program").string()),
                std::string::npos)
          << lines.back();
      EXPECT_FALSE(read_put_back(layout, real_file_system()));
    } else {
      ASSERT_TRUE(settled.ok()) << settled.error().text;
      EXPECT_EQ(testing::read_text(program / "hesto"), "old program");
      EXPECT_FALSE(fs::exists(scratch));
      std::optional<PutBack> record = read_put_back(layout, real_file_system());
      ASSERT_TRUE(record);
      EXPECT_EQ(record->version, "1.0.20");
      EXPECT_EQ(record->reason, "it ended before the office data were open");
    }
  }
}

// The guard's scenarios, run for real: an update's program folder and
// scratch, the guard started from the scratch's program as restart_program
// starts it, and actors that stand for the new program and for a window
// started from the menu, each a process of its own that takes one step at
// a time when the scenario tells it and says when it is done. The order of
// the steps is the scenario's alone: a step waits for the one before to be
// done, or for what the guard shows (its log, its records), never for a
// time. The scenario is a process of its own that every process it starts,
// the guard among them, falls to when its parent ends (a subreaper), so
// that it sees all of them end before anything is looked at.
class GuardScenario {
 public:
  // One step: the actor ('p' the new program, 'w' the window from the menu,
  // 'g' the scenario itself) and what it does.
  //   p, w: 't' take the office as a window does (the single-instance lock
  //         held, its pipe read; for 'w' with nothing written in the lock),
  //         'T' take it saying that it runs the old program, 'e' end;
  //   p:    the words 'w', '1', 'f', 'c' to the guard; 'h' hang until the
  //         guard ends it;
  //   w:    'o' open the data as the new release (the came-up record), 'b'
  //         as the new release started through another file of its folder,
  //         'x' as the old program;
  //   g:    'W' wait until the guard logs that it waits for a window, 'P'
  //         until the put-back is recorded, 'K' until the new program ended.
  struct Step {
    char actor;
    char action;
  };

  GuardScenario() {
    fs::create_directories(program_);
    fs::create_directories(scratch_ / "program");
    fs::create_directories(data_);
    fs::create_directories(logs_);
    testing::write_text(program_ / "hesto", "new program");
    testing::write_text(program_ / "hesto.bin", "the new program a wrapper starts");
    testing::write_text(program_ / ".hesto-program", "");
    testing::write_text(scratch_ / "program" / "hesto",
                        "#!/bin/sh\necho \"$@\" > '" + (temp_ / "restarted").string() + "'\n");
    fs::permissions(scratch_ / "program" / "hesto", fs::perms::owner_all);
    testing::write_text(scratch_ / kUpdateScratchMarkName, "");
    testing::write_text(install_lock_path(layout_), "");
    old_id_ = identity(scratch_ / "program" / "hesto");
    new_id_ = identity(program_ / "hesto");
  }

  const InstallLayout& layout() const { return layout_; }
  const fs::path& temp() const { return temp_.path(); }
  FileIdentity old_id() const { return old_id_; }
  FileIdentity new_id() const { return new_id_; }
  static FileIdentity identity(const fs::path& path) { return real_file_system().entry_status(path).value().identity; }

  // Runs the steps with the guard's limit `limit_ms`, then waits until every
  // process of the scenario ended (up to 60 s). The answer is empty when all
  // went as the steps say, else what did not (an actor that did not answer,
  // processes still running, which are then ended).
  std::string run(const std::vector<Step>& steps, const std::string& limit_ms) {
    const fs::path report = temp_ / "scenario-report";
    const pid_t scenario = ::fork();
    if (scenario < 0) return "the scenario could not be started";
    if (scenario == 0) {
      std::string said = play(steps, limit_ms);
      testing::write_text(report, said);
      ::_exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (::waitpid(scenario, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(scenario, SIGKILL);
        ::waitpid(scenario, &status, 0);
        return "the scenario did not end within 90 s";
      }
      pollfd none{-1, 0, 0};
      (void)::poll(&none, 0, 20);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fmt::format("the scenario ended with {}", status);
    return testing::read_text(report);
  }

  // How the new program ended: "exit <code>" or "signal <number>".
  std::string new_program_end() const { return testing::read_text(temp_ / "new-program-end"); }
  std::string guard_log() const {
    std::error_code missing;
    return fs::exists(logs_ / "hesto.log", missing) ? testing::read_text(logs_ / "hesto.log") : std::string();
  }

 private:
  // An actor: its process, the pipe it reads its steps from and the one it
  // answers each step on.
  struct Actor {
    pid_t pid = -1;
    int steps = -1;
    int done = -1;
  };

  static std::string text_of(const FileIdentity& id) { return fmt::format("{}:{}", id.device, id.inode); }

  // A window's hold of the office, as the shell's single-instance guard
  // takes it: the lock (with `holder` written in it) and the pipe read.
  void take_office(const std::string& holder) const {
    const int lock = ::open((data_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) ::_exit(5);
    if (::ftruncate(lock, 0) != 0 || ::write(lock, holder.data(), holder.size()) != static_cast<ssize_t>(holder.size())) {
      ::_exit(5);
    }
    (void)::unlink((data_ / "instance.pipe").c_str());
    if (::mkfifo((data_ / "instance.pipe").c_str(), 0600) != 0) ::_exit(5);
    if (::open((data_ / "instance.pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) < 0) ::_exit(5);
  }

  // The new program: hands the guard the mark, the read end of its pipe
  // and the install lock (locked) through a launcher it waits for, at
  // numbers of their own named in the guard's arguments, as restart_program
  // does; answers the pipe's write end, for its words. A step that fails
  // ends it with 3 or 4.
  int start_guard(const std::string& limit_ms) const {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(3);
    const int mark = ::open((scratch_ / kUpdateScratchMarkName).c_str(), O_RDWR);
    const int lock = ::open(install_lock_path(layout_).c_str(), O_RDWR);
    if (mark < 0 || lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) ::_exit(3);
    const pid_t launcher = ::fork();
    if (launcher == 0) {
      // Only these, as the restart hands them over: the scenario's own
      // pipes stay out of the guard.
      const int high[] = {::fcntl(mark, F_DUPFD, 20), ::fcntl(ends[0], F_DUPFD, 20), ::fcntl(lock, F_DUPFD, 20)};
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != high[0] && fd != high[1] && fd != high[2]) ::close(fd);
      }
      std::vector<std::string> args{(scratch_ / "program" / "hesto").string(), std::string(kStartGuardFlag),
                                    std::to_string(::getppid()), limit_ms, scratch_.string(), program_.string(),
                                    (program_ / "hesto").string(), logs_.string(), text_of(old_id_), text_of(new_id_),
                                    "1.0.20", std::to_string(high[0]), std::to_string(high[1]), std::to_string(high[2]),
                                    data_.string(), "--", (program_ / "hesto").string(), "again"};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::_exit(run_start_guard(static_cast<int>(args.size()), argv.data()));
    }
    int status = 0;
    ::waitpid(launcher, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ::_exit(4);
    ::close(ends[0]);
    ::close(mark);
    ::close(lock);
    return ends[1];
  }

  // Forks an actor running `body` on each step it reads; it answers a step
  // with one byte once done, and ends when its steps end.
  template <typename Body>
  static Actor start_actor(Body body) {
    int steps[2];
    int done[2];
    if (::pipe(steps) != 0 || ::pipe(done) != 0) ::_exit(3);
    Actor actor;
    actor.pid = ::fork();
    if (actor.pid < 0) ::_exit(3);
    if (actor.pid == 0) {
      ::close(steps[1]);
      ::close(done[0]);
      body(steps[0], done[1]);
      ::_exit(0);
    }
    ::close(steps[0]);
    ::close(done[1]);
    actor.steps = steps[1];
    actor.done = done[0];
    return actor;
  }

  // Waits up to 30 s for `condition`; false when it did not come.
  template <typename Condition>
  static bool within(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd none{-1, 0, 0};
      (void)::poll(&none, 0, 10);
    }
    return true;
  }

  static bool answered(const Actor& actor) {
    pollfd ready{actor.done, POLLIN, 0};
    if (::poll(&ready, 1, 30000) != 1) return false;
    char byte = 0;
    return ::read(actor.done, &byte, 1) == 1;
  }

  // The scenario's process: a subreaper that plays the steps and sees every
  // process it started end. Answers what went wrong, or nothing.
  std::string play(const std::vector<Step>& steps, const std::string& limit_ms) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return "the scenario cannot collect what it starts";
    std::string said;
    Actor program = start_actor([this, &limit_ms](int in, int out) {
      const int words = start_guard(limit_ms);
      char step = 'r';
      if (::write(out, &step, 1) != 1) ::_exit(6);
      while (::read(in, &step, 1) == 1) {
        if (step == 'e') ::_exit(0);
        if (step == 'h') {
          while (true) ::pause();
        }
        if (step == 't' || step == 'T') {
          take_office(step == 't' ? office_holder_text({layout_, new_id_, std::nullopt})
                                  : office_holder_text({layout_, old_id_, std::nullopt}));
        } else if (::write(words, &step, 1) != 1) {
          ::_exit(6);
        }
        if (::write(out, &step, 1) != 1) ::_exit(6);
      }
    });
    pid_t program_pid = program.pid;
    // The guard has written its record and waits once the new program says
    // it is ready.
    if (!answered(program)) said += "the new program started no guard; ";
    Actor window = start_actor([this](int in, int out) {
      char step = 0;
      while (::read(in, &step, 1) == 1) {
        if (step == 'e') ::_exit(0);
        if (step == 't') take_office("");
        if (step == 'T') take_office(office_holder_text({layout_, old_id_, std::nullopt}));
        if (step == 'o') settle_waiting_record(layout_, new_id_, real_file_system());
        if (step == 'x') settle_waiting_record(layout_, old_id_, real_file_system());
        if (step == 'b') {
          const InstallLayout wrapped{program_, program_ / "hesto.bin"};
          settle_waiting_record(wrapped, identity(program_ / "hesto.bin"), real_file_system());
        }
        if (::write(out, &step, 1) != 1) ::_exit(6);
      }
    });
    int program_status = -1;
    auto program_ended = [&] {
      if (program_pid < 0) return true;
      if (::waitpid(program_pid, &program_status, WNOHANG) != program_pid) return false;
      program_pid = -1;
      return true;
    };
    for (std::size_t i = 0; i < steps.size() && said.empty(); ++i) {
      const Step& step = steps[i];
      const std::string which = fmt::format("step {} ({} {})", i, step.actor, step.action);
      if (step.actor == 'g') {
        bool came = false;
        if (step.action == 'W') {
          came = within([this] { return guard_log().find("waiting for it to open the office data") != std::string::npos; });
        } else if (step.action == 'P') {
          came = within([this] { return read_put_back(layout_, real_file_system()).has_value(); });
        } else if (step.action == 'K') {
          came = within(program_ended);
        }
        if (!came) said += which + ": what it waits for did not come within 30 s; ";
        continue;
      }
      Actor& actor = step.actor == 'p' ? program : window;
      // A step written to an actor that is gone fails with EPIPE and is
      // told, rather than ending the scenario (only this process ignores
      // the signal, and only for the write: the actors were started before).
      const auto pipe_action = ::signal(SIGPIPE, SIG_IGN);
      const bool sent = ::write(actor.steps, &step.action, 1) == 1;
      const int sent_errno = errno;
      (void)::signal(SIGPIPE, pipe_action);
      if (!sent) {
        // The new program told to hang may be gone already: on a busy
        // machine the guard's limit can end it before the step is sent.
        // How it ended is checked with what the guard did.
        if (step.actor == 'p' && step.action == 'h' && sent_errno == EPIPE) continue;
        said += which + ": the actor is gone; ";
        break;
      }
      if (step.action == 'e') {
        if (step.actor == 'p' && !within(program_ended)) said += which + ": the new program did not end; ";
        if (step.actor == 'w' && ::waitpid(window.pid, nullptr, 0) != window.pid) said += which + ": no end; ";
        if (step.actor == 'w') window.pid = -1;
      } else if (step.action != 'h' && !answered(actor)) {
        said += which + ": not done within 30 s; ";
      }
    }
    // What is left of the actors ends with their steps (a hanging one once
    // the guard ends it); then every process the scenario started.
    ::close(program.steps);
    ::close(window.steps);
    if (!within(program_ended)) said += "the new program never ended; ";
    program_status = program_status < 0 ? 0 : program_status;
    testing::write_text(temp_ / "new-program-end", WIFSIGNALED(program_status)
                                                       ? fmt::format("signal {}", WTERMSIG(program_status))
                                                       : fmt::format("exit {}", WEXITSTATUS(program_status)));
    const bool all_ended = within([] {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
    });
    if (!all_ended) {
      said += "processes of the scenario still ran after 30 s, ended now; ";
      std::string children = testing::read_text(fmt::format("/proc/self/task/{}/children", ::getpid()));
      std::istringstream list(children);
      for (pid_t child; list >> child;) ::kill(child, SIGKILL);
      while (::waitpid(-1, nullptr, 0) > 0) {
      }
    }
    return said;
  }

  TempFolder temp_;
  fs::path program_ = temp_ / "hesto-app";
  fs::path scratch_ = temp_ / ".hesto-app.update";
  fs::path data_ = temp_ / "data";
  fs::path logs_ = temp_ / "logs";
  InstallLayout layout_{program_, program_ / "hesto"};
  FileIdentity old_id_;
  FileIdentity new_id_;
};

// The guard itself, as restart_program starts it: its first process takes
// a pidfd of the new program (its parent) and leaves; the guard writes its
// record, waits, ends the new program that hangs before its window through
// the pidfd, puts the old program back, records the put-back, lets the
// install lock go with its file, and becomes the old program again with the
// arguments it was given.
TEST(StartGuard, EndsAHangingNewProgramAndPutsTheOldOneBack) {
  GuardScenario scenario;
  const std::string old_id = fmt::format("{}:{}", scenario.old_id().device, scenario.old_id().inode);
  EXPECT_EQ(scenario.run({{'p', 'h'}, {'g', 'K'}}, "300"), "");
  EXPECT_EQ(scenario.new_program_end(), fmt::format("signal {}", SIGKILL));
  EXPECT_EQ(testing::read_text(scenario.temp() / "restarted"), "again\n");
  const FileIdentity in_place = GuardScenario::identity(scenario.layout().executable);
  EXPECT_EQ(fmt::format("{}:{}", in_place.device, in_place.inode), old_id);
  EXPECT_EQ(testing::folder_names(scenario.temp()),
            (std::vector<std::string>{".hesto-app.put-back.json", "data", "hesto-app", "logs", "new-program-end",
                                      "restarted", "scenario-report"}));
  std::optional<PutBack> record = read_put_back(scenario.layout(), real_file_system());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.0.20");
  EXPECT_EQ(record->reason, "its window did not come up in time");
}

// The guard over its words and ends and a window started from the menu,
// run for real in the orders of each row. After each: which program the
// program folder holds, whether the old one was started again, the
// put-back record, and nothing else left beside the program folder.
TEST(StartGuard, EveryOrderOfWordsAndEndsLeavesTheRightProgram) {
  using Step = GuardScenario::Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool new_stays;        // else the old program is back
    bool restarted;        // the old program was started again
    const char* put_back;  // the reason recorded, or none
  } cases[] = {
      {"window, data open", {{'p', 't'}, {'p', 'w'}, {'p', '1'}, {'p', 'e'}}, true, false, nullptr},
      {"window, crash", {{'p', 't'}, {'p', 'w'}, {'p', 'e'}}, false, true, "it ended before the office data were open"},
      {"crash before the window", {{'p', 't'}, {'p', 'e'}}, false, true, "it ended before the office data were open"},
      {"hang past the limit", {{'p', 't'}, {'p', 'h'}}, false, true, "its window did not come up in time"},
      {"window, closed by the user", {{'p', 't'}, {'p', 'w'}, {'p', 'c'}, {'p', 'e'}}, false, false, nullptr},
      {"hand-over, then the other window opens the data",
       {{'w', 't'}, {'p', 'f'}, {'p', 'e'}, {'w', 'o'}, {'w', 'e'}}, true, false, nullptr},
      {"hand-over to a window started through another file of the new program folder",
       {{'w', 't'}, {'p', 'f'}, {'p', 'e'}, {'w', 'b'}, {'w', 'e'}}, true, false, nullptr},
      {"hand-over to a window that opened the data already",
       {{'w', 't'}, {'w', 'o'}, {'p', 'f'}, {'p', 'e'}, {'w', 'e'}}, true, false, nullptr},
      {"hand-over, then the other window crashes",
       {{'w', 't'}, {'p', 'f'}, {'p', 'e'}, {'g', 'W'}, {'w', 'e'}}, false, false,
       "the window that took the office ended before the office data were open"},
      {"hand-over to a window that does not say which program it runs, which then opens the data as another",
       {{'w', 't'}, {'p', 'f'}, {'p', 'e'}, {'g', 'W'}, {'w', 'x'}, {'w', 'e'}}, false, false,
       "the window that took the office ended before the office data were open"},
      {"hand-over to a window of another program: not waited for",
       {{'w', 'T'}, {'p', 'f'}, {'p', 'e'}, {'g', 'P'}, {'w', 'e'}}, false, false,
       "a window of another program holds the office"},
      {"hang past the limit under a window that opens the data",
       {{'w', 't'}, {'p', 'h'}, {'w', 'o'}, {'g', 'K'}, {'w', 'e'}}, true, false, nullptr},
      {"hang past the limit under a window that crashes",
       {{'w', 't'}, {'p', 'h'}, {'g', 'W'}, {'w', 'e'}}, false, false,
       "the window that took the office ended before the office data were open"},
      {"crash while a second window holds the office and opens the data",
       {{'w', 't'}, {'p', 'w'}, {'p', 'e'}, {'w', 'o'}, {'w', 'e'}}, true, false, nullptr},
      {"crash while a window of another program holds the office",
       {{'w', 'T'}, {'p', 'w'}, {'p', 'e'}, {'g', 'P'}, {'w', 'e'}}, false, false,
       "a window of another program holds the office"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardScenario scenario;
    EXPECT_EQ(scenario.run(c.steps, "800"), "") << scenario.guard_log();
    EXPECT_EQ(GuardScenario::identity(scenario.layout().executable), c.new_stays ? scenario.new_id() : scenario.old_id());
    // Every process of the scenario has ended: the old program was started
    // again, or never will be.
    EXPECT_EQ(fs::exists(scenario.temp() / "restarted"), c.restarted) << scenario.guard_log();
    if (c.restarted) {
      EXPECT_EQ(testing::read_text(scenario.temp() / "restarted"), "again\n");
    }
    std::vector<std::string> left{"data", "hesto-app", "logs", "new-program-end", "scenario-report"};
    if (c.put_back != nullptr) left.insert(left.begin(), ".hesto-app.put-back.json");
    if (c.restarted) left.insert(left.end() - 1, "restarted");
    EXPECT_EQ(testing::folder_names(scenario.temp()), left);
    std::optional<PutBack> record = read_put_back(scenario.layout(), real_file_system());
    EXPECT_EQ(record ? record->reason : "none", c.put_back != nullptr ? c.put_back : "none");
  }
}

// The words the new program says on its way: its close before the data
// open is "closed", unless the open had begun to upgrade the office's
// database, which the old program could not open: then "the data are open".
// Each in a process of its own, since the word's descriptor is the
// process's.
TEST(StartGuard, ACloseAfterTheDataUpgradeBeganSaysTheDataAreOpen) {
  for (bool upgraded : {false, true}) {
    SCOPED_TRACE(upgraded ? "upgrade begun" : "no upgrade");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ::close(ends[0]);
      ::setenv(std::string(kStartSignalVariable).c_str(), std::to_string(ends[1]).c_str(), 1);
      take_start_signal();
      const bool before = close_puts_previous_release_back();
      if (upgraded) note_office_data_upgrade();
      const bool after = close_puts_previous_release_back();
      signal_program_closed();
      ::_exit(before && after != upgraded && ::getenv(std::string(kStartSignalVariable).c_str()) == nullptr ? 0 : 9);
    }
    ::close(ends[1]);
    std::string words;
    char word = 0;
    while (::read(ends[0], &word, 1) == 1) words.push_back(word);
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(words, upgraded ? "1" : "c");
    NewProgramStart start = NewProgramStart::Ended;
    int again[2];
    ASSERT_EQ(::pipe(again), 0);
    ASSERT_EQ(::write(again[1], words.data(), words.size()), static_cast<ssize_t>(words.size()));
    ::close(again[1]);
    start = wait_for_new_program(again[0], std::chrono::seconds(5));
    ::close(again[0]);
    EXPECT_EQ(start, upgraded ? NewProgramStart::CameUp : NewProgramStart::Closed);
  }
}

}  // namespace
}  // namespace hesto
