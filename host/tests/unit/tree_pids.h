#pragma once
// The processes of a child's tree as a test sees them. A script below a tree
// watcher writes its own process ids, which inside the watcher's process
// namespace are not the test's; and a process is told apart from a later one
// with the same pid by its start time.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace zemro::testing_tree {

struct Seen {
  pid_t pid = 0;
  std::string start;  // clock ticks since boot, from /proc/<pid>/stat
};

// Whether a process has more than one thread listed, as one whose main thread
// ended while another runs on has.
inline bool has_threads(pid_t pid) {
  std::error_code ec;
  auto threads = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
  return !ec && std::distance(threads, std::filesystem::directory_iterator()) > 1;
}

// The start of a live process; empty once it ended (a zombie has ended, but not
// one whose main thread alone ended).
inline std::string start_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string field, state;
  fields >> state;
  if (state == "Z" && !has_threads(pid)) return "";
  for (int i = 4; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

// The first word a process writes to `file`, once it is there (within 10 s).
inline std::string word_in(const std::filesystem::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    std::string word;
    if (in >> word) return word;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

inline std::string link_of(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  return ec ? "" : target.string();
}

// The last of the "NSpid:" ids: the process's id in its own namespace.
inline pid_t inner_pid(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("NSpid:", 0) != 0) continue;
    std::istringstream ids(line.substr(6));
    pid_t last = 0;
    for (pid_t id; ids >> id;) last = id;
    return last;
  }
  return 0;
}

// The process the script below `watcher` calls `inside`, as this test sees it;
// none once it ended.
inline std::optional<Seen> seen_from_here(pid_t watcher, pid_t inside) {
  const std::string ns = link_of("/proc/" + std::to_string(watcher) + "/ns/pid");
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (link_of("/proc/" + name + "/ns/pid") != ns || inner_pid(pid) != inside) continue;
    std::string start = start_of(pid);
    if (start.empty()) return std::nullopt;
    return Seen{pid, start};
  }
  return std::nullopt;
}

inline bool is_alive(const Seen& p) { return !p.start.empty() && start_of(p.pid) == p.start; }

// Whether the process ends within `limit`.
inline bool ends_within(const Seen& p, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (is_alive(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zemro::testing_tree
