/*
 * Cleans pasted API keys and hands them to the agent that will use them. For OpenCode it starts a
 * local server on a free port, waits until that server answers and is seen to own the port, sends
 * one or more HTTP requests and then ends the server. For DeepSeek it checks the key when node is
 * found, then rewrites the .env file through a temporary file and a rename. Rewrites share one
 * mutex; whoever receives a server from opencode_server must end it.
 */
#include "desktop/agent_keys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "desktop/agent.h"
#include "desktop/agent_status.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

// Counted in bytes after cleaning, not in characters as pasted.
constexpr size_t kMaxKey = 512;
// With the pause below this gives 99 waits of 200 ms, about 20 seconds, plus the time the requests
// themselves take.
constexpr int kServerAttempts = 100;
constexpr auto kServerPause = std::chrono::milliseconds(200);
// OpenCode takes connections before it answers them and drops what came too early,
// so a readiness request waits briefly and the next attempt asks again.
constexpr auto kReadyRead = std::chrono::seconds(2);

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A local static is created on first use, in a thread-safe way. It orders rewrites within this
// process only; another program editing the file is not held back.
std::mutex& env_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Writes a file created with mode 0600 (an existing one is truncated and narrowed).
std::optional<std::string> write_private(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return platform::os_error_text(errno);
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so the loop goes on from done until all are written.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close can change it. A write of 0 bytes sets no errno, so it is
      // reported as EIO, which also keeps the loop from spinning.
      int error = n < 0 ? errno : EIO;
      ::close(fd);
      return platform::os_error_text(error);
    }
    done += static_cast<size_t>(n);
  }
  // The bytes must be on disk before the caller renames this file over the real one; otherwise a
  // crash could leave the new name with missing content.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return platform::os_error_text(errno);
  return std::nullopt;
}

// Binds to port 0, so the kernel picks a free port, and reads the choice back with getsockname.
// The socket is closed on return, so the port is only known to have been free a moment ago;
// opencode_server checks later who holds it. A result of 0 means failure, with the text in error.
uint16_t free_loopback_port(std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = platform::os_error_text(errno);
    return 0;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Taken before the close below can overwrite errno.
    error = platform::os_error_text(errno);
  } else {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The inodes of the sockets listening on 127.0.0.1 (or any address) at the port.
std::vector<std::string> listening_inodes(uint16_t port) {
  std::vector<std::string> inodes;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(tcp, line);
  char want_local[32], want_any[32];
  std::snprintf(want_local, sizeof want_local, "0100007F:%04X", port);
  std::snprintf(want_any, sizeof want_any, "00000000:%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    // State 0A is LISTEN; connections on the same port, such as our own readiness requests, have
    // other states and are left out.
    if (state == "0A" && (local == want_local || local == want_any)) inodes.push_back(inode);
  }
  return inodes;
}

// Ends the key server with every process it started, and reaps it: nobody
// else waits for it.
void end_server(platform::ChildProcess& child) {
  // The kill comes first because a server does not exit by itself, and wait would then block.
  kill_process_tree(child);
  child.wait();
}

// Whether a process below the started child's watcher holds one of the
// sockets: the port is the server's.
bool tree_holds(pid_t root, const std::vector<std::string>& inodes) {
  if (inodes.empty()) return false;
  for (pid_t pid : platform::process_tree(root)) {
    fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    std::error_code ec;
    for (fs::directory_iterator it(fds, ec), stop; !ec && it != stop; it.increment(ec)) {
      auto target = fs::read_symlink(it->path(), ec);
      if (ec) {
        // A descriptor can close between the listing and the read of its link. Without clearing
        // the error, the loop condition would end the scan of this process early.
        ec.clear();
        continue;
      }
      for (const auto& inode : inodes) {
        // The link of a socket descriptor reads like "socket:[12345]", with the inode number from
        // the table.
        if (target.string() == "socket:[" + inode + "]") return true;
      }
    }
  }
  return false;
}

}  // namespace

// Walks the text one UTF-8 character at a time and copies the bytes of those it keeps, so "
// sk-ab\n12 " becomes "sk-ab12".
std::optional<std::string> clean_key(const std::string& pasted) {
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pasted.data());
  int32_t i = 0, n = static_cast<int32_t>(pasted.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    // Moves i past the character; the bytes from at up to i are the ones to copy or drop.
    U8_NEXT(bytes, i, n, c);
    if (c >= 0 && (u_isUWhiteSpace(c) || is_control(c))) continue;
    out.append(pasted, static_cast<size_t>(at), static_cast<size_t>(i - at));
  }
  if (out.empty() || out.size() > kMaxKey) return std::nullopt;
  return out;
}

// Cleaning runs first, so a stray space or line break is dropped, while a quote or "#" refuses the
// key. What is left can stand unquoted on one line of the .env file.
std::optional<std::string> clean_deepseek_key(const std::string& pasted) {
  auto key = clean_key(pasted);
  if (!key) return std::nullopt;
  for (char c : *key) {
    bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.';
    if (!fine) return std::nullopt;
  }
  return key;
}

// Takes the key lines out, then puts one back at the place of the first. With key "y", the lines
// A=1, DEEPSEEK_API_KEY=x, B=2 leave A=1 and B=2 with first_key 1, and the new line goes in
// between. The last line gets a line end even if it had none.
std::string rewrite_env_text(const std::string& text, const std::optional<std::string>& key) {
  // One CRLF anywhere makes every line of the result end in CRLF.
  const char* eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines;
  std::optional<size_t> first_key;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (dsh_key_line_value(line)) {
      // An index into the kept lines, not the original ones, so it is still right after later key
      // lines are dropped.
      if (!first_key) first_key = lines.size();
    } else {
      lines.push_back(std::move(line));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Without an earlier key line, the new one goes to the end.
  if (key) lines.insert(lines.begin() + static_cast<long>(first_key.value_or(lines.size())), "DEEPSEEK_API_KEY=" + *key);
  std::string out;
  for (const auto& line : lines) out += line + eol;
  return out;
}

std::optional<std::string> store_deepseek_key(const std::optional<std::string>& key, const EnvLookup& env) {
  auto home = dsh_home(env);
  if (!home) return "no home folder";
  // Held from the read to the rename, so a second rewrite starts from the result of the first and
  // loses no change.
  std::lock_guard lock(env_file_mutex());
  fs::path file = *home / ".env";
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream read;
      read << in.rdbuf();
      if (in.bad()) return platform::os_error_text(EIO);
      // A missing file counts as empty text. Any other failure stops here, or the rename would
      // replace an unreadable file with one holding just the key.
      text = read.str();
    } else if (errno != ENOENT) {
      return platform::os_error_text(errno);
    }
  }
  std::error_code ec;
  fs::create_directories(*home, ec);
  if (ec) return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  // In the same folder as the target, so the rename stays within one file system and readers see
  // either the old file or the new one.
  fs::path temp = *home / ".env.zemro-tmp";
  if (auto error = write_private(temp, rewrite_env_text(text, key))) return error;
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    std::string error = platform::os_error_text(errno);
    ::unlink(temp.c_str());
    return error;
  }
  return std::nullopt;
}

// "a/b c" becomes "a%2Fb%20c": "/" is 0x2F, so its high half picks "2" and its low half "F". The
// unsigned char keeps bytes above 127 from giving a negative index.
std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The string alternative means that no answer came, such as a refused connection or a timeout. A
// reply with an error status is still an HttpAnswer, so callers must look at the status.
std::variant<HttpAnswer, std::string> opencode_http_request(uint16_t port, const std::string& method,
                                                            const std::string& path, const std::string& body,
                                                            std::chrono::seconds read_timeout) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(read_timeout);
  client.set_write_timeout(std::chrono::seconds(10));
  client.set_keep_alive(false);
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.body = body;
  request.set_header("Host", "127.0.0.1:" + std::to_string(port));
  request.set_header("Content-Type", "application/json");
  request.set_header("Content-Length", std::to_string(body.size()));
  request.set_header("Connection", "close");
  auto result = client.send(request);
  if (!result) return httplib::to_string(result.error());
  return HttpAnswer{static_cast<uint16_t>(result->status), result->body};
}

// On success the server is left running and the caller must pass its child to end_server. After a
// failure nothing is left to end.
std::variant<OpencodeServer, std::string> opencode_server(const EnvLookup& env) {
  auto opencode = find_opencode(env);
  if (!opencode) return std::string("opencode-not-found");
  std::string error;
  uint16_t port = free_loopback_port(error);
  if (!port) return error;
  platform::LaunchSpec spec;
  spec.program = *opencode;
  spec.args = {"serve", "--hostname", "127.0.0.1", "--port", std::to_string(port)};
  spec.out = platform::Stdio::Null;
  spec.err = platform::Stdio::Null;
  auto started = platform::spawn_process(spec);
  if (auto* failure = std::get_if<std::string>(&started)) return *failure;
  auto child = std::get<std::shared_ptr<platform::ChildProcess>>(started);
  for (int attempt = 0; attempt < kServerAttempts; ++attempt) {
    if (attempt) std::this_thread::sleep_for(kServerPause);
    // Any HTTP answer counts as ready, whatever its status.
    if (!std::holds_alternative<HttpAnswer>(opencode_http_request(port, "GET", "/provider/auth", "", kReadyRead))) continue;
    // Another local program may have taken the released port: only our server gets a key.
    if (!tree_holds(child->pid(), listening_inodes(port))) break;
    return OpencodeServer{child, port};
  }
  // Reached when the attempts run out or the port belongs to a process outside our tree; our child
  // is ended in both cases.
  end_server(*child);
  return std::string("opencode serve did not start");
}

std::variant<bool, std::string> set_opencode_key(const std::string& pasted, const EnvLookup& env) {
  auto key = clean_key(pasted);
  if (!key) return std::string("bad key");
  auto server = opencode_server(env);
  if (auto* error = std::get_if<std::string>(&server)) return *error;
  auto& s = std::get<OpencodeServer>(server);
  // Quotes and backslashes pass clean_key, so the key goes through the JSON writer, which escapes
  // them.
  std::string body = "{\"key\":" + shell::Json(*key).dump() + ",\"type\":\"api\"}";
  auto answer = opencode_http_request(s.port, "PUT", "/auth/opencode", body);
  auto* got = std::get_if<HttpAnswer>(&answer);
  // No answer, another status or another body all give false, not an error text.
  bool ok = got && got->status == 200 && trim_white(got->body) == "true";
  end_server(*s.child);
  return ok;
}

// Index 1 carries an error and index 0 the outcome. The order matters: a key found invalid returns
// before the file is touched, so the key already stored stays.
std::variant<std::string, std::string> set_deepseek_key(const std::string& pasted, const EnvLookup& env) {
  using R = std::variant<std::string, std::string>;
  auto key = clean_deepseek_key(pasted);
  if (!key) return R(std::in_place_index<1>, "key-invalid");
  // Remains so when node is not found; the key is then stored without a check.
  KeyCheck outcome = KeyCheck::Unchecked;
  if (auto node = find_node(env)) outcome = deepseek_balance_check(*node, *key);
  // Only this outcome refuses the key; one without balance is stored and reported as "noBalance".
  if (outcome == KeyCheck::Invalid) return R(std::in_place_index<1>, "key-invalid");
  if (auto error = store_deepseek_key(*key, env)) return R(std::in_place_index<1>, *error);
  const char* answer = outcome == KeyCheck::Ok ? "ok" : outcome == KeyCheck::NoBalance ? "noBalance" : "unchecked";
  return R(std::in_place_index<0>, answer);
}

std::variant<bool, std::string> remove_opencode_credentials(const EnvLookup& env) {
  auto names = read_opencode_auth(env);
  // With nothing stored, the work is done without starting a server.
  if (names.empty()) return true;
  auto server = opencode_server(env);
  if (auto* error = std::get_if<std::string>(&server)) return *error;
  auto& s = std::get<OpencodeServer>(server);
  bool all = true;
  for (const auto& name : names) {
    // Encoding keeps a "/" in a name from splitting the path.
    auto answer = opencode_http_request(s.port, "DELETE", "/auth/" + percent_encode(name), "");
    auto* got = std::get_if<HttpAnswer>(&answer);
    if (!got || got->status != 200 || trim_white(got->body) != "true") {
      // Stops at the first refusal; credentials deleted before it stay deleted.
      all = false;
      break;
    }
  }
  end_server(*s.child);
  return all;
}

}  // namespace zemro
