// Benchmark of agent runs: how long a start takes (fork, watcher, exec) against a
// plain posix_spawn of the same program, and how fast a run's output reaches its
// events against `wc -l` reading the same output.
//
//   host/bench/agent.sh [build folder]
//
// Starts: 50 runs of /bin/true each way, median wall time from the call to the
// reaped exit; tied runs in namespaces of their own where the system allows, and
// by the tree mark alone. Output: a child printing 1,000,000 lines of 100 bytes of JSON-like
// text, relayed through begin_run with a recorder that counts the agent-line
// payloads, against the same child piped into `wc -l`; medians of three.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <vector>

#include "desktop/agent.h"

extern char** environ;

using namespace zemro;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStarts = 50;
constexpr long kLines = 1000000;
const std::string kProducer =
    "yes '{\"type\":\"stream_event\",\"event\":{\"delta\":{\"text\":\"The quick brown fox jumps.\"}}}....' | head -n " +
    std::to_string(kLines);

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double plain_start() {
  auto start = Clock::now();
  pid_t pid;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
  waitpid(pid, nullptr, 0);
  return ms_since(start);
}

double tied_start() {
  auto start = Clock::now();
  auto child = std::get<std::shared_ptr<platform::ChildProcess>>(spawn_tied(LaunchCommand{"/bin/true", {}, {}}, "/"));
  child->wait();
  return ms_since(start);
}

double relayed(long& lines) {
  auto agents = std::make_shared<Agents>();
  std::mutex mutex;
  std::condition_variable done;
  bool exited = false;
  std::atomic<long> count{0};
  agents->emit = [&](const std::string&, const std::string& event, const std::string&) {
    if (event == "agent-line") {
      ++count;
      return;
    }
    std::lock_guard lock(mutex);
    exited = true;
    done.notify_all();
  };
  auto start = Clock::now();
  auto child = std::get<std::shared_ptr<platform::ChildProcess>>(
      spawn_tied(LaunchCommand{"/bin/sh", {"-c", kProducer}, {}}, "/"));
  begin_run(agents, "main", child);
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return exited; });
  lines = count;
  return ms_since(start);
}

double counted_by_wc() {
  auto start = Clock::now();
  std::string command = kProducer + " | wc -l >/dev/null";
  if (std::system(command.c_str()) != 0) return -1;
  return ms_since(start);
}

}  // namespace

int main() {
  std::vector<double> plain, tied, marked;
  for (int i = 0; i < kStarts; ++i) {
    plain.push_back(plain_start());
    tied.push_back(tied_start());
  }
  platform::allow_process_namespaces(false);
  for (int i = 0; i < kStarts; ++i) marked.push_back(tied_start());
  std::printf(
      "start and reap /bin/true, median of %d: posix_spawn %.2f ms, tied run %.2f ms (without namespaces %.2f ms)\n",
      kStarts, median(plain), median(tied), median(marked));

  std::vector<double> relay, wc;
  long lines = 0;
  for (int i = 0; i < 3; ++i) {
    relay.push_back(relayed(lines));
    wc.push_back(counted_by_wc());
    std::fprintf(stderr, "output round %d of 3 done\n", i + 1);
  }
  if (lines != kLines) std::printf("warning: %ld lines relayed, %ld written\n", lines, kLines);
  double r = median(relay), w = median(wc);
  std::printf("%ld lines of 100 bytes, median of 3: relayed to events %.0f ms (%.0f lines/s), wc -l %.0f ms; ratio %.2f\n",
              kLines, r, kLines / (r / 1000), w, r / w);
  return 0;
}
