#include "desktop/single_instance.h"

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app_config.h"
#include "desktop/opened.h"
#include "desktop/url_handler.h"
#include "app/tray.h"
#include "platform/process.h"
#include "shell/utf8.h"

namespace zemro {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSearchPause = std::chrono::milliseconds(50);
constexpr auto kHandOverBudget = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr auto kShowBudget = std::chrono::seconds(1);
// How long the receiver waits for a connected peer's message; a stalled peer
// must not hold back the launches behind it for long.
constexpr int kPeerReadSeconds = 2;

// The name this process holds and the receiver serving it.
struct Holder {
  std::mutex mutex;
  std::condition_variable closed;
  int fd = -1;
  bool receiving = false;  // the receiver thread owns the descriptor
  bool released = false;
};

Holder& holder() {
  static Holder* h = new Holder();  // lives for the process; never destroyed
  return *h;
}

socklen_t address_of(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Abstract namespace: a leading zero byte, no file on disk, gone with the socket.
  size_t length = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), length);
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

void put_u32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t get_u32(const unsigned char* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(in[i]) << (8 * i);
  return value;
}

bool write_all(int fd, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

int millis_left(Clock::time_point deadline) {
  auto now = Clock::now();
  if (now >= deadline) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  return ms > INT_MAX ? INT_MAX : int(ms);
}

enum class Peer { Ours, Stranger, Absent };

// Connects to the holder of the name; the connection is checked to belong to
// this user before anything is sent over it.
Peer connect_holder(const std::string& name, int timeout_ms, int& out_fd) {
  out_fd = -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Peer::Absent;
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_un addr;
  socklen_t len = address_of(name, addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return Peer::Absent;
  }
  if (!same_user(fd)) {
    close(fd);
    return Peer::Stranger;
  }
  out_fd = fd;
  return Peer::Ours;
}

bool send_record(int fd, uint32_t identifier, std::string_view data) {
  unsigned char header[8];
  put_u32(header, identifier);
  put_u32(header + 4, uint32_t(std::min<size_t>(data.size(), UINT32_MAX)));
  return write_all(fd, header, sizeof header) && write_all(fd, data.data(), data.size());
}

// One connection on the receiver: at most one record, from this user only.
void serve_peer(int fd, const InstanceHandlers& handlers) {
  if (!same_user(fd)) return;
  timeval tv{kPeerReadSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  unsigned char header[8];
  if (!read_all(fd, header, sizeof header)) return;  // a search probe sends nothing
  uint32_t identifier = get_u32(header);
  uint32_t size = get_u32(header + 4);
  unsigned char refused = 0, accepted = 1;

  if (identifier == show_window_message()) {
    std::string token(size <= kShowTokenMaxBytes ? size : 0, '\0');
    if (!read_all(fd, token.data(), token.size())) token.clear();
    if (handlers.activate) handlers.activate(token);
    // The launch ends only on this answer: a holder that is ending never gives it.
    write_all(fd, &accepted, 1);
    return;
  }
  if (identifier != kHandOverId || !handover_size_accepted(size)) {
    write_all(fd, &refused, 1);
    return;
  }
  std::string text(size, '\0');
  if (!read_all(fd, text.data(), text.size())) return;
  if (!handlers.payload) {
    write_all(fd, &refused, 1);
    return;
  }
  handlers.payload(text);
  write_all(fd, &accepted, 1);
}

void receive_loop(int fd, InstanceHandlers handlers) {
  for (;;) {
    {
      std::lock_guard lock(holder().mutex);
      if (holder().released) break;
    }
    int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      break;  // shut down by release_single_instance
    }
    serve_peer(peer, handlers);
    close(peer);
  }
  std::lock_guard lock(holder().mutex);
  close(fd);
  holder().fd = -1;
  holder().receiving = false;
  holder().closed.notify_all();
}

void activate_main_window(shell::App& app, const std::string& token) {
  app.post([&app, token] {
    // The launcher's token stands for the user's action: with it the window
    // manager lets this instance take the focus.
    if (shell::Window* main = app.window("main"); main && !token.empty()) {
      gtk_window_set_startup_id(main->gtk(), token.c_str());
    }
    show_main_window(app);
  });
}

std::string activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value && *value && std::strlen(value) <= kShowTokenMaxBytes) return value;
  }
  return {};
}

void opened_file_delivery(shell::App& app, const std::string& text) {
  auto opened = app.states().get<Opened>();
  if (!opened) return;
  if (push_opened(*opened, text)) app.emit("open-file", nullptr);
}

void on_second_launch_payload(shell::App& app, const std::string& text) {
  if (is_program_link(text)) return hand_program_link(app, text);
  try {
    std::thread([&app, text] { opened_file_delivery(app, text); }).detach();
  } catch (const std::exception&) {
    // Out of threads: the file is lost, the running instance goes on.
  }
}

}  // namespace

uint32_t show_window_message() {
  static const uint32_t id = [] {
    uint32_t hash = 0x811c9dc5u;
    for (unsigned char c : std::string_view("Zemro.ShowWindow")) {
      hash ^= c;
      hash *= 0x01000193u;
    }
    return hash;
  }();
  return id;
}

bool handover_size_accepted(uint64_t byte_count) { return byte_count >= 1 && byte_count <= kHandOverMaxBytes; }

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string own_path_text(std::string_view executable_path) {
  std::string valid = utf8_lossy(executable_path);
  gchar* lower = g_utf8_strdown(valid.data(), gssize(valid.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

std::string instance_name(std::string_view executable_path, uid_t uid, std::string_view data_dir) {
  std::string text = own_path_text(executable_path);
  text.push_back('\0');
  text += std::to_string(uid);
  text.push_back('\0');
  text.append(data_dir);
  text.push_back('\0');
  char name[32];
  std::snprintf(name, sizeof name, "Zemro-%016llx", static_cast<unsigned long long>(fnv1a64(text)));
  return name;
}

bool hand_over(const std::string& name, std::string_view argument, std::chrono::milliseconds budget) {
  auto deadline = Clock::now() + budget;
  for (;;) {
    int left = millis_left(deadline);
    if (left == 0) return false;
    int fd = -1;
    if (connect_holder(name, left, fd) == Peer::Ours) {
      unsigned char answer = 0;
      bool sent = send_record(fd, kHandOverId, argument);
      pollfd pfd{fd, POLLIN, 0};
      left = millis_left(deadline);
      bool answered = sent && left > 0 && poll(&pfd, 1, left) == 1 && recv(fd, &answer, 1, 0) == 1;
      close(fd);
      if (answered && answer == 1) return true;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

bool post_show_request(const std::string& name, std::string_view activation_token) {
  auto deadline = Clock::now() + kShowBudget;
  int fd = -1;
  if (connect_holder(name, millis_left(deadline), fd) != Peer::Ours) return false;
  bool sent = send_record(fd, show_window_message(), activation_token.size() <= kShowTokenMaxBytes ? activation_token : "");
  unsigned char answer = 0;
  pollfd pfd{fd, POLLIN, 0};
  int left = millis_left(deadline);
  bool answered = sent && left > 0 && poll(&pfd, 1, left) == 1 && recv(fd, &answer, 1, 0) == 1 && answer == 1;
  close(fd);
  return answered;
}

namespace {

enum class Claim { Taken, Held, Unavailable };

// Binds the name and listens on it: this process is then the instance.
Claim claim_name(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Claim::Unavailable;
  sockaddr_un addr;
  socklen_t len = address_of(name, addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    if (listen(fd, 16) != 0) {
      close(fd);
      return Claim::Unavailable;
    }
    // Launches that come before the receiver is installed wait in the backlog.
    std::lock_guard lock(holder().mutex);
    holder().fd = fd;
    holder().released = false;
    return Claim::Taken;
  }
  int error = errno;
  close(fd);
  return error == EADDRINUSE ? Claim::Held : Claim::Unavailable;
}

}  // namespace

bool ensure_single_instance_named(const std::string& name, const std::optional<std::string>& launch_argument,
                                  std::chrono::milliseconds budget) {
  auto deadline = Clock::now() + budget;
  bool handed = !launch_argument;
  for (;;) {
    Claim claim = claim_name(name);
    // No lock to be had: run as the only instance.
    if (claim != Claim::Held) return true;
    // Another process holds the name. It may be one that is ending (killed, its
    // socket not closed yet): this launch ends only once a live instance has
    // answered its show request, and takes the name when it comes free meanwhile.
    int probe = -1;
    Peer peer = connect_holder(name, int(std::chrono::milliseconds(kSearchPause).count()), probe);
    // Another user's socket under this name is no instance of ours: run alone.
    if (peer == Peer::Stranger) return true;
    if (peer == Peer::Ours) {
      close(probe);
      if (!handed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        handed = hand_over(name, *launch_argument, std::min<std::chrono::milliseconds>(kHandOverBudget, left));
      }
      // The file goes before the show request, so the window comes up with it.
      if (handed && post_show_request(name, activation_token())) return false;
    }
    if (Clock::now() >= deadline) {
      post_show_request(name, activation_token());
      return false;
    }
    std::this_thread::sleep_for(kSearchPause);
  }
}

bool ensure_single_instance(const std::optional<std::string>& launch_argument) {
  auto path = platform::executable_path();
  if (!path) return true;
  std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / app_config().identifier).string();
  return ensure_single_instance_named(instance_name(*path, getuid(), data_dir), launch_argument);
}

bool start_instance_receiver(InstanceHandlers handlers) {
  std::lock_guard lock(holder().mutex);
  Holder& h = holder();
  if (h.fd < 0 || h.receiving) return false;
  try {
    std::thread(receive_loop, h.fd, std::move(handlers)).detach();
  } catch (const std::exception&) {
    return false;
  }
  h.receiving = true;
  return true;
}

void install_instance_receiver(shell::App& app, shell::Window& window) {
  if (window.label() != "main") return;
  start_instance_receiver({[&app](const std::string& token) { activate_main_window(app, token); },
                           [&app](const std::string& text) { on_second_launch_payload(app, text); }});
}

void release_single_instance() {
  std::unique_lock lock(holder().mutex);
  Holder& h = holder();
  if (h.fd < 0) return;
  h.released = true;
  if (!h.receiving) {
    close(h.fd);
    h.fd = -1;
    return;
  }
  // The receiver thread owns the descriptor: wake it and let it close it, so the
  // number is never reused under its feet. It may be finishing a peer first.
  shutdown(h.fd, SHUT_RDWR);
  h.closed.wait_for(lock, std::chrono::seconds(kPeerReadSeconds + 1), [&h] { return h.fd < 0; });
}

}  // namespace zemro
