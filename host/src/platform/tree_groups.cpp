#include "platform/tree_groups.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process_tree.h"

namespace zemro::platform::tree_groups {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrefix = "zemro-tree-";
// A walk of the hierarchy looks at no more folders than this, nor deeper.
constexpr size_t kMostGroups = 20000;
constexpr int kDeepest = 32;
// Processes of one group held by a descriptor at once while they are killed.
constexpr size_t kMostHeld = 1024;

// A field of /proc/self/mountinfo, its octal escapes ("\040" for a blank) undone.
std::string unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

struct Hierarchy {
  fs::path mount;  // where the cgroup v2 hierarchy is mounted; empty: nowhere
  fs::path own;    // the program's own cgroup folder below it
  std::string self_start;
};

// A live process's start in clock ticks since boot; empty once it ended.
std::string start_of(pid_t pid) {
  ProcessRow row{};
  return pid > 0 && read_process_row(pid, row) && !row.ended && row.start != 0 ? std::to_string(row.start) : "";
}

Hierarchy find_hierarchy() {
  Hierarchy h;
  std::string own;
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (line.rfind("0::", 0) == 0) own = line.substr(3);
  }
  if (own.empty() || own.find("/..") != std::string::npos) return h;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // "id parent major:minor root mountpoint options... - type source options"
    size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    root = unescaped(root);
    if (root != "/" && own.rfind(root + "/", 0) != 0 && own != root) continue;
    std::string below = root == "/" ? own : own.substr(root.size());
    h.mount = unescaped(point);
    h.own = fs::path(h.mount.string() + below).lexically_normal();
    break;
  }
  h.self_start = start_of(::getpid());
  return h;
}

const Hierarchy& hierarchy() {
  static const Hierarchy h = find_hierarchy();
  return h;
}

// Writes the whole of `text` to `path` in one call; 0 or errno. Async-signal-safe.
int write_file(const char* path, const char* text, size_t size) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::write(fd, text, size) == static_cast<ssize_t>(size) ? 0 : errno;
  ::close(fd);
  return error;
}

// The processes `cgroup.procs` of `group` lists.
std::set<pid_t> listed_in(const fs::path& group) {
  std::set<pid_t> pids;
  std::ifstream procs(group / "cgroup.procs");
  for (pid_t pid; procs >> pid;) pids.insert(pid);
  return pids;
}

// Kills each process listed in the group and in the groups below it. Writing
// `cgroup.kill` passes over a process whose main thread has ended while another
// runs on (Linux 6.18 still does), which a signal to its pid ends whole. Each is
// held by a pidfd before the list is read again, so a pid that is still listed
// names the process held, or one that ended meanwhile: never a process outside
// the group that took the pid over.
void kill_listed(const fs::path& group, int depth) {
  std::error_code ec;
  if (depth < kDeepest) {
    for (fs::directory_iterator it(group, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) kill_listed(it->path(), depth + 1);
    }
  }
  std::vector<std::pair<pid_t, int>> held;
  for (pid_t pid : listed_in(group)) {
    if (held.size() >= kMostHeld) break;  // the rest in the next round
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) held.emplace_back(pid, pidfd);
  }
  if (held.empty()) return;
  const std::set<pid_t> still = listed_in(group);
  for (auto [pid, pidfd] : held) {
    if (still.count(pid)) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    ::close(pidfd);
  }
}

// Removes the group and every group below it, the deepest first; true once none is left.
bool remove_all(const fs::path& group, int depth) {
  std::error_code ec;
  if (depth < kDeepest) {
    for (fs::directory_iterator it(group, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) remove_all(it->path(), depth + 1);
    }
  }
  return ::rmdir(group.c_str()) == 0 || errno == ENOENT;
}

// The program that made a group of this name, as its pid and start; none for
// another name.
std::optional<std::pair<pid_t, std::string>> maker_of(const std::string& name) {
  if (name.rfind(kPrefix, 0) != 0) return std::nullopt;
  std::vector<std::string> parts;
  std::istringstream rest(name.substr(std::char_traits<char>::length(kPrefix)));
  for (std::string part; std::getline(rest, part, '-');) {
    if (part.empty() || part.size() > 20 || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    parts.push_back(part);
  }
  if (parts.size() != 3 || parts[0].size() > 9) return std::nullopt;
  return std::make_pair(static_cast<pid_t>(std::stol(parts[0])), parts[1]);
}

}  // namespace

std::string make() {
  static std::atomic<unsigned long> made{0};
  const Hierarchy& h = hierarchy();
  if (h.own.empty() || h.self_start.empty()) return "";
  const fs::path group = h.own / (kPrefix + std::to_string(::getpid()) + "-" + h.self_start + "-" + std::to_string(made++));
  if (::mkdir(group.c_str(), 0755) != 0) return "";
  // cgroup.kill came with Linux 5.14: without it a group cannot end its tree.
  if (::access((group / "cgroup.kill").c_str(), W_OK) != 0) {
    ::rmdir(group.c_str());
    return "";
  }
  return group.string();
}

int enter(const char* procs) {
  char digits[16];
  char text[16];
  size_t d = 0;
  for (long v = ::getpid(); v > 0 && d < sizeof digits; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  size_t n = 0;
  while (d) text[n++] = digits[--d];
  return write_file(procs, text, n);
}

bool end(const std::string& group, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string kill = group + "/cgroup.kill";
  for (;;) {
    // Killing a group kills the groups below it too, and what forks meanwhile.
    if (write_file(kill.c_str(), "1", 1) == ENOENT) return true;
    kill_listed(group, 0);
    // A group is removed once no live process is left in it; the dying go in moments.
    if (remove_all(group, 0)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

size_t sweep_left() {
  const Hierarchy& h = hierarchy();
  if (h.mount.empty()) return 0;
  size_t found = 0, looked = 0;
  std::vector<std::pair<fs::path, int>> folders = {{h.mount, 0}};
  while (!folders.empty() && looked < kMostGroups) {
    auto [folder, depth] = folders.back();
    folders.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end_it; !ec && it != end_it && looked < kMostGroups; it.increment(ec)) {
      std::error_code kind;
      if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
      ++looked;
      const fs::path& path = it->path();
      auto maker = maker_of(path.filename().string());
      struct stat st{};
      if (maker && ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && start_of(maker->first) != maker->second) {
        ++found;
        end(path.string());
        continue;
      }
      if (depth + 1 < kDeepest) folders.emplace_back(path, depth + 1);
    }
  }
  return found;
}

}  // namespace zemro::platform::tree_groups
