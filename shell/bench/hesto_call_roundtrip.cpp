// Benchmark: the round trip of one hesto_call through the test host, as the
// page makes it (POST /ipc/hesto_call on a kept-alive loopback connection).
//
//   hesto_call_roundtrip <path of hesto-testhost> [operation] [calls]
//
// Starts the test host on a fresh data folder, makes `calls` calls (default
// 1000, after 50 unmeasured ones) of `operation` (default "bootstrap") with an
// empty payload, and prints the median and the 95th percentile.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <httplib.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hesto_call_roundtrip <hesto-testhost> [operation] [calls]\n");
    return 2;
  }
  const std::string operation = argc > 2 ? argv[2] : "bootstrap";
  const int calls = argc > 3 ? std::atoi(argv[3]) : 1000;

  char folder[] = "/tmp/hesto-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t host = fork();
  if (host == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(argv[1], argv[1], "--data-dir", folder, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* host_out = fdopen(out[0], "r");
  char line[256] = {};
  if (std::fgets(line, sizeof line, host_out) == nullptr) {
    std::fprintf(stderr, "the test host did not start\n");
    return 1;
  }
  const int port = std::atoi(std::strrchr(line, ':') + 1);

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const std::string body = R"({"command":")" + operation + R"(","payload":{}})";
  std::vector<double> micros;
  micros.reserve(calls);
  size_t failed = 0;
  std::string sample;
  for (int i = -50; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Post("/ipc/hesto_call", body, "application/json");
    const auto end = std::chrono::steady_clock::now();
    if (!res) {
      std::fprintf(stderr, "the call got no answer\n");
      kill(host, SIGTERM);
      return 1;
    }
    if (i < 0) continue;
    if (res->status != 200 || res->body.rfind(R"({"code":)", 0) == 0) ++failed;
    if (sample.empty()) sample = res->body.substr(0, 120);
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  kill(host, SIGTERM);
  waitpid(host, nullptr, 0);
  std::filesystem::remove_all(folder);

  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  std::printf("hesto_call %s through the test host, %d calls: median %.0f us, p95 %.0f us, max %.0f us\n",
              operation.c_str(), calls, at(0.5), at(0.95), micros.back());
  std::printf("refusals or error answers: %zu; first answer: %s\n", failed, sample.c_str());
  return 0;
}
