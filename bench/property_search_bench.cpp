// properties_search as the page sends it (a POST to /ipc/hesto_call on a
// kept connection to the test host, build/bin/hesto-testhost) at 20,000
// varied properties, each word query beside its floor measured in the same
// run: one round trip (a GET of a small static file on the same connection)
// plus the least scan a words search needs over the same folded texts in
// memory (one SSE2 pass over all the texts for the longest word, comparing
// the word's second and last bytes 16 positions at a time; then the other
// words only in the texts that hold it). Each query's median is printed
// beside the sum of the floor's two medians as a ratio, then the host's
// resident memory over repeated searches (it must stay flat).
//
// The host is the one beside this program, or HESTO_TESTHOST; it runs over a
// data folder of its own on /dev/shm when the machine has one, ended and
// removed at exit.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_measure.h"
#include "properties/property_search.h"
#include "property_office.h"
#include "store/store_open.h"
#include "text/search_text.h"

extern char** environ;

namespace hesto {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ------------------------------------------------------------------ the host

std::filesystem::path host_program() {
  if (const char* given = std::getenv("HESTO_TESTHOST")) return given;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "hesto-testhost";
}

// A test host over `data`, started by this process and ended with it.
class Host {
 public:
  Host(const std::filesystem::path& program, const std::filesystem::path& data, const std::filesystem::path& log) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the host");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program_text = program.string();
    const std::string data_text = data.string();
    char* argv[] = {const_cast<char*>(program_text.c_str()), const_cast<char*>("--data-dir"),
                    const_cast<char*>(data_text.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, program_text.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error(fmt::format("{} could not be started", program_text));
    }
    // The first line, "listening on http://127.0.0.1:PORT", within 60 s
    // (the host opens the data first; a busy machine is slow).
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd wait{out[0], POLLIN, 0};
      if (::poll(&wait, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    const std::string_view prefix = "listening on http://127.0.0.1:";
    if (!line.starts_with(prefix)) {
      std::ifstream read(log);
      std::string said((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
      if (said.size() > 2000) said.erase(0, said.size() - 2000);
      stop();
      throw std::runtime_error(fmt::format("the host did not start (its first line: {:?}); it said:\n{}", line, said));
    }
    port_ = std::stoi(line.substr(prefix.size()));
  }
  ~Host() { stop(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int port() const { return port_; }
  // The host's resident memory in MB, from /proc/<pid>/statm.
  double resident_mb() const {
    std::ifstream statm(fmt::format("/proc/{}/statm", pid_));
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  pid_t pid_ = 0;
  int port_ = 0;
};

// One kept connection to the host, as the page's, read with large buffers
// (as a browser reads) so that the client's own reading weighs little.
// cpp-httplib's client (shell/bench/hesto_call_roundtrip) is not used here:
// it reads an answer 4 KiB at a time with a poll before each read, a cost
// that grows with the answer and so weighs on the search (an answer of
// 15,000 ids) and hardly on the floor's small GET. Measured through it, the
// query with the most hits stood at about 3.1x its floor instead of 1.9x,
// and the others 0.1x to 0.5x higher than here.
class Page {
 public:
  explicit Page(int port) : port_(port) { connect(); }
  ~Page() { ::close(socket_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  struct Answer {
    int status = 0;
    bool failed = false;  // the X-Hesto-Failed mark
    std::string body;
  };

  // One request and its answer; a kept connection the host closed meanwhile
  // (it closes one left idle for 2 s) is opened again and the request sent
  // again.
  Answer request(std::string_view method, std::string_view path, std::string_view body = {}) {
    std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, path, port_);
    if (method == "POST")
      head += fmt::format("Content-Type: application/json\r\nX-Hesto-Ascii: 1\r\nContent-Length: {}\r\n",
                          body.size());
    head += "\r\n";
    head += body;
    for (int attempt = 0;; ++attempt) {
      Answer answer;
      if (send_all(head) && read_answer(answer)) return answer;
      if (attempt > 0) throw std::runtime_error(fmt::format("{} {}: no answer", method, path));
      ::close(socket_);
      connect();
    }
  }

  // The operation's answer text; throws on a failed answer.
  std::string call(std::string_view command, const nlohmann::json& payload) {
    Answer answer = request("POST", "/ipc/hesto_call", nlohmann::json{{"command", command}, {"payload", payload}}.dump());
    if (answer.status != 200 || answer.failed)
      throw std::runtime_error(fmt::format("{} failed ({}): {}", command, answer.status, answer.body));
    return std::move(answer.body);
  }

  // The first call once the host has opened the data: the office code.
  void create_office(std::string_view code) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const std::string body = nlohmann::json{{"command", "office_code_create"}, {"payload", {{"code", code}}}}.dump();
    while (true) {
      const Answer answer = request("POST", "/ipc/hesto_call", body);
      if (answer.status == 200 && !answer.failed) return;
      if (answer.status != 503 || Clock::now() > deadline)
        throw std::runtime_error(fmt::format("office_code_create failed ({}): {}", answer.status, answer.body));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the data are still opening
    }
  }

  // The floor's round trip: a small static file.
  void get_static() {
    const Answer answer = request("GET", "/favicon.svg");
    if (answer.status != 200 || answer.body.empty()) throw std::runtime_error("the static file did not come");
  }

 private:
  void connect() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to the host");
    const int on = 1;  // as a browser: a request is not held back for an ACK
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    buffer_.clear();
  }

  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Reads more into buffer_; false at the end of the connection.
  bool receive() {
    constexpr std::size_t kChunk = 1 << 20;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kChunk);
    const ssize_t got = ::recv(socket_, buffer_.data() + had, kChunk, 0);
    buffer_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return got > 0;
  }

  // One answer with a Content-Length (every answer of these routes has one).
  bool read_answer(Answer& answer) {
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!receive()) return false;
    const std::string head = buffer_.substr(0, head_end + 2);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    answer.status = std::atoi(head.c_str() + head.find(' ') + 1);
    answer.failed = lower.find("\r\nx-hesto-failed: 1\r\n") != std::string::npos;
    const std::size_t length_at = lower.find("\r\ncontent-length:");
    const std::size_t length =
        length_at == std::string::npos ? 0 : std::strtoull(head.c_str() + length_at + 17, nullptr, 10);
    const std::size_t body_start = head_end + 4;
    while (buffer_.size() < body_start + length)
      if (!receive()) return false;
    answer.body.assign(buffer_, body_start, length);
    buffer_.erase(0, body_start + length);
    return true;
  }

  int port_;
  int socket_ = -1;
  std::string buffer_;
};

// ------------------------------------------------------------------ the floor

// The folded search texts of every property, in listing order, one after
// another, with 64 bytes of padding so that a 16-byte load past the last
// text stays inside.
struct FoldedTexts {
  std::string bytes;
  std::vector<std::uint32_t> starts{0};  // text i is bytes[starts[i], starts[i + 1])
  std::size_t size() const { return starts.size() - 1; }
};

// Whether the n bytes at `at` are the needle's.
inline bool same_bytes(const char* at, const char* needle, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (at[i] != needle[i]) return false;
  return true;
}

// Where the needle first occurs in bytes [from, to), or `to`: candidates by
// the needle's second and last bytes (first and last for 2 bytes, that one
// byte for 1), 16 positions at a time, each candidate compared whole. Reads
// up to 16 + needle size bytes past `to`.
std::size_t floor_find(const char* bytes, std::size_t from, std::size_t to, std::string_view needle) {
  const std::size_t n = needle.size();
  if (n == 0) return from;
  if (to - from < n) return to;
  const std::size_t a = n >= 3 ? 1 : 0;
  const std::size_t b = n - 1;
  const std::size_t last = to - n;  // the last candidate position
#if defined(__SSE2__)
  const __m128i first_byte = _mm_set1_epi8(needle[a]);
  const __m128i last_byte = _mm_set1_epi8(needle[b]);
  for (std::size_t at = from; at <= last; at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + b));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, first_byte), _mm_cmpeq_epi8(y, last_byte))));
    while (mask != 0) {
      const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (candidate > last) return to;
      if (same_bytes(bytes + candidate, needle.data(), n)) return candidate;
      mask &= mask - 1;
    }
  }
  return to;
#else
  const void* hit = ::memmem(bytes + from, to - from, needle.data(), n);
  (void)a, (void)b, (void)last;
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes) : to;
#endif
}

// The number of texts that hold every word: the longest in one pass over
// all texts, the others only in the texts that hold it.
std::size_t floor_search(const FoldedTexts& texts, const std::vector<std::string>& words) {
  const auto longest = std::max_element(words.begin(), words.end(),
                                        [](const auto& x, const auto& y) { return x.size() < y.size(); });
  const char* bytes = texts.bytes.data();
  const std::size_t end = texts.starts.back();
  std::size_t found = 0;
  std::size_t text = 0;
  for (std::size_t at = 0; (at = floor_find(bytes, at, end, *longest)) < end;) {
    while (texts.starts[text + 1] <= at) ++text;
    const std::size_t text_end = texts.starts[text + 1];
    if (at + longest->size() > text_end) {
      ++at;  // runs into the next text
      continue;
    }
    const std::size_t text_start = texts.starts[text];
    bool all = true;
    for (auto word = words.begin(); all && word != words.end(); ++word)
      if (word != longest) all = floor_find(bytes, text_start, text_end, *word) < text_end;
    found += all;
    at = text_end;
  }
  return found;
}

// The needles of a words query: its folded words without "في" and without
// the words that name a property type (which a search tests by the type).
std::vector<std::string> query_needles(std::string_view query) {
  std::string folded = fold_search_text(query, /*map_endings=*/true);
  std::vector<std::string> needles;
  std::size_t start = 0;
  while (start < folded.size()) {
    std::size_t space = folded.find(' ', start);
    if (space == std::string::npos) space = folded.size();
    std::string word = folded.substr(start, space - start);
    if (!word.empty() && word != "في" && !property_type_word(word)) needles.push_back(std::move(word));
    start = space + 1;
  }
  return needles;
}

// ------------------------------------------------------------------ report

// Realistic word queries of 1 to 3 words, as typed.
const char* const kQueries[] = {
    "المنصور",            // a district (1,250 rows) and a landmark, a wanted swap
    "زيونة",              // a district, typed with its ta marbuta
    "السامرائي",          // a family name
    "قرب",                // most rows (three in four)
    "جامع الرحمن",        // a landmark, two words
    "أحمد الجبوري",       // an owner, two words
    "شقة في المنصور",     // a type word and a district
    "دار سكنية للبيع",    // a type word, the house words and the offer
    "مستشفى اليرموك قرب",  // three words
    "حي الصقر",           // nothing
};

std::size_t count_ids(std::string_view answer) {
  if (answer.size() <= 2) return 0;
  return static_cast<std::size_t>(std::count(answer.begin(), answer.end(), ',')) + 1;
}

// Fills the office in `folder`/data, starts the host over it and prints the
// report. Throws when a step fails; the host is ended on the way out.
void report(const std::filesystem::path& folder) {
  const std::filesystem::path data = folder / "data";
  std::filesystem::create_directories(data);
  FoldedTexts texts;
  {
    std::vector<std::string> folded;
    auto store = open_store(data / "hesto.sqlite");
    if (!store.ok()) throw std::runtime_error("cannot open the bench store");
    bench::fill_office_properties(store.value(), {}, [&](const bench::OfficeProperty& p) {
      folded.push_back(build_property_search_entry(p.id, p.specifications, p.offer, p.owner_name, p.owner_phone)
                           .search_text);
    });
    // Listing order: the last written first.
    for (auto it = folded.rbegin(); it != folded.rend(); ++it) {
      texts.bytes += *it;
      texts.starts.push_back(static_cast<std::uint32_t>(texts.bytes.size()));
    }
    texts.bytes.append(64, '\0');
  }
  {
    Host host(host_program(), data, folder / "host.log");
    Page page(host.port());
    page.create_office("2468");
    page.call("properties_search", {{"search", ""}});  // the cache is built

    constexpr int kRounds = 150;
    fmt::print("\nwarm properties_search through the test host, {} properties ({:.1f} MB of folded text), "
               "medians of {} rounds\n",
               texts.size(), static_cast<double>(texts.starts.back()) / 1e6, kRounds);
    fmt::print("floor: a GET of a small static file on the same connection + the least words scan in memory\n");
    fmt::print("{:<28} {:>6} {:>9} {:>9} {:>9} {:>9} {:>8}\n", "word query", "hits", "median", "p95", "GET",
               "scan", "x floor");
    for (const char* query : kQueries) {
      const std::vector<std::string> needles = query_needles(query);
      const nlohmann::json payload{{"search", query}};
      const std::size_t hits = count_ids(page.call("properties_search", payload));
      std::vector<double> search_ms, get_ms, scan_ms;
      std::size_t floor_hits = 0;
      for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        page.get_static();
        get_ms.push_back(ms_since(start));
        start = Clock::now();
        floor_hits = floor_search(texts, needles);
        benchmark::DoNotOptimize(floor_hits);
        scan_ms.push_back(ms_since(start));
        start = Clock::now();
        benchmark::DoNotOptimize(page.call("properties_search", payload));
        search_ms.push_back(ms_since(start));
      }
      std::sort(search_ms.begin(), search_ms.end());
      const double median = bench::median(search_ms);
      const double p95 = search_ms[search_ms.size() * 95 / 100];
      const double get = bench::median(get_ms);
      const double scan = bench::median(scan_ms);
      // The floor holds at least the rows the search found by words (a
      // type word only takes rows away).
      if (floor_hits < hits)
        throw std::runtime_error(fmt::format("the floor found {} rows for {:?}, the search {}", floor_hits, query,
                                             hits));
      fmt::print("{:<28} {:>6} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f} {:>7.2f}x (goal <= 3x)\n",
                 query, hits, median, p95, get, scan, median / (get + scan));
    }

    // The host's resident memory while it answers the same queries again.
    fmt::print("\nhost resident memory (MB), start {:.1f}; after each {} searches:", host.resident_mb(),
               std::size(kQueries) * 20);
    for (int batch = 0; batch < 10; ++batch) {
      for (int i = 0; i < 20; ++i)
        for (const char* query : kQueries) page.call("properties_search", {{"search", query}});
      fmt::print(" {:.1f}", host.resident_mb());
    }
    fmt::print("\n\n");
    std::fflush(stdout);
  }
}

void BM_Report(benchmark::State& state) {
  for (auto _ : state) {
    const std::filesystem::path folder = bench::scratch_folder("hesto-search-bench");
    std::error_code ec;
    try {
      report(folder);
    } catch (const std::exception& failure) {
      std::filesystem::remove_all(folder, ec);
      std::fprintf(stderr, "property_search_bench: %s\n", failure.what());
      std::exit(1);
    }
    std::filesystem::remove_all(folder, ec);
  }
}
BENCHMARK(BM_Report)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hesto
