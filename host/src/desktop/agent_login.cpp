/*
 * Signs agents in and out through their own commands or their stored credentials. start_login puts
 * the child into the single slot `agents->login`, guarded by login_mutex, and leaves three
 * detached threads behind: two readers feed one shared LoginOutput, which turns text into url and
 * code events, and a watcher sends the done event once both streams have ended. Replacing or
 * cancelling a sign-in changes the slot, so the old watcher no longer finds its child there and
 * stays silent. send_login_code writes only to a sign-in that the calling window owns.
 */
#include "desktop/agent_login.h"

#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "desktop/agent_keys.h"
#include "desktop/agent_status.h"
#include "shell/utf8.h"

namespace zemro {

namespace {

// Cutting to half the limit means the next cut comes only after another 32 KiB have arrived, not
// at every read.
constexpr size_t kKeepMax = 65536;
constexpr size_t kKeepAfterCut = 32768;

std::string done_json(bool ok) { return std::string("{\"kind\":\"done\",\"ok\":") + (ok ? "true" : "false") + "}"; }

void send(Agents& agents, const std::string& window, const std::string& payload) {
  if (agents.emit) agents.emit(window, "agent-login", payload);
}

size_t count_of(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct LoginShared {
  std::mutex mutex;
  LoginOutput output;
};

// Runs once for stdout and once for stderr and owns fd: it reads until end of stream or an error,
// then closes it. The lock covers the sending too, so the events of both streams leave in the
// order feed raised them.
void read_login_stream(std::shared_ptr<Agents> agents, std::string window, int fd, std::shared_ptr<LoginShared> shared) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(shared->mutex);
    for (const auto& payload : shared->output.feed(std::string_view(buf, static_cast<size_t>(n)))) {
      send(*agents, window, payload);
    }
  }
  ::close(fd);
}

void watch_login(std::shared_ptr<Agents> agents, std::string window, std::shared_ptr<platform::ChildProcess> child,
                 std::future<void> out_done, std::future<void> err_done) {
  // Both readers must be through first, so that the done event comes after every url and code
  // event.
  out_done.wait();
  err_done.wait();
  auto code = child->wait();
  // Declared ahead of the lock, so this reference is let go only after the mutex is released.
  std::shared_ptr<platform::InputWriter> input;
  std::lock_guard lock(agents->login_mutex);
  // An empty slot or another child means this sign-in was cancelled or replaced, and no done event
  // is due from here.
  if (!agents->login || agents->login->child != child) return;
  input = agents->login->stdin;
  agents->login.reset();
  if (input) input->close();
  send(*agents, window, done_json(code && *code == 0));
}

// Only a program that was not found gives an error text. One that fails to start, runs out of time
// or exits with a nonzero code answers false.
std::variant<bool, std::string> run_logout(const std::optional<LaunchCommand>& command, const char* missing) {
  if (!command) return std::string(missing);
  auto answer = run_with_timeout(*command);
  return answer && answer->first;
}

}  // namespace

std::vector<std::string> LoginOutput::feed(std::string_view bytes) {
  std::vector<std::string> events;
  text += utf8_lossy(bytes);
  if (text.size() > kKeepMax) {
    // With 70000 bytes held, cut starts at 70000 - 32768 = 37232, then moves past continuation
    // bytes (10xxxxxx) so that the kept text begins at a whole character.
    size_t cut = text.size() - kKeepAfterCut;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    text.erase(0, cut);
  }
  // The whole kept text is stripped again each time, because an escape sequence or a prompt may be
  // split between two reads.
  std::string clean = strip_escapes(text);
  if (!url_sent) {
    if (auto url = find_login_url(clean)) {
      url_sent = true;
      events.push_back(R"({"kind":"url","url":)" + shell::Json(*url).dump() + "}");
    }
  }
  // The count covers all the kept text, so `codes` remembers what was already reported: a rise
  // from 1 to 3 raises one event, an unchanged count none.
  size_t seen = count_of(clean, "Paste code");
  if (seen > codes) {
    codes = seen;
    events.push_back(R"({"kind":"code"})");
  }
  return events;
}

// Copies everything except sequences that start with ESC, so ESC followed by "[1;32mHi" becomes
// "Hi". A sequence left unfinished at the end is dropped too.
std::string strip_escapes(const std::string& text) {
  std::string out;
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i];
    if (c != '\x1b') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= n) break;
    char kind = text[i + 1];
    i += 2;
    if (kind == '[') {
      while (i < n && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      if (i < n) ++i;
    } else if (kind == ']') {
      while (i < n && text[i] != '\x07' && text[i] != '\x1b') ++i;
      // The sequence ends with BEL, one character, or with ESC and a backslash, two. If ESC is the
      // last character, the step of 2 lands past the end, hence the clamp below.
      if (i < n) i += text[i] == '\x1b' ? 2 : 1;
      if (i > n) i = n;
    }
    // Any other kind: the two characters are dropped. A following multi-byte
    // character is never split, as ESC and "[" / "]" are single bytes and other
    // kinds drop one whole character.
    else if (static_cast<unsigned char>(kind) >= 0x80) {
      while (i < n && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// With no white space after it, the address runs to the end of the text. Malformed bytes decode to
// a negative value and do not end it.
std::optional<std::string> find_login_url(const std::string& text) {
  size_t at = text.find("https://");
  if (at == std::string::npos) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(at), n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t before = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // U8_NEXT has already moved past the white space, so go back to leave it out.
      i = before;
      break;
    }
  }
  return text.substr(at, static_cast<size_t>(i) - at);
}

std::string clean_login_code(const std::string& code) {
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(code.data());
  int32_t i = 0, n = static_cast<int32_t>(code.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    // Line breaks are among the dropped characters: "ab\r\ncd" becomes "abcd", and the newline
    // added by send_login_code is the only one written.
    if (c >= 0 && (c <= 0x1F || (c >= 0x7F && c <= 0x9F))) continue;
    out.append(code, static_cast<size_t>(at), static_cast<size_t>(i - at));
  }
  return trim_white(out);
}

// A bad provider or a missing program returns before the running sign-in is touched. After that
// the old one is ended first, so it is gone even if the new program then fails to start.
std::optional<std::string> start_login(const std::shared_ptr<Agents>& agents, const std::string& window,
                                       const std::string& provider, const EnvLookup& env) {
  LaunchCommand command;
  if (provider == "codex") {
    auto codex = codex_command({"login"}, env);
    if (!codex) return "codex-not-found";
    command = *codex;
  } else if (provider == "claude") {
    auto claude = find_claude(env);
    if (!claude) return "claude-not-found";
    command = LaunchCommand{*claude, {"auth", "login"}, {}};
  } else {
    return "bad provider";
  }

  {
    std::lock_guard lock(agents->login_mutex);
    if (agents->login) {
      // Signals only: the replaced sign-in's watcher may be waiting on its child.
      stop_process_tree(agents->login->child);
      // The payload does not say which sign-in it belongs to, so a done event to the same window
      // would look like the end of the new one.
      if (agents->login->window != window) send(*agents, agents->login->window, done_json(false));
      if (agents->login->stdin) agents->login->stdin->close();
      agents->login.reset();
    }
  }

  // Started outside the lock, so another start may fill the slot before it is looked at again
  // below.
  auto started = spawn_tied(command, {});
  if (auto* error = std::get_if<std::string>(&started)) return *error;
  auto child = std::get<std::shared_ptr<platform::ChildProcess>>(started);
  int out = child->take_stdout();
  int err = child->take_stderr();
  auto input = platform::InputWriter::start(child->take_stdin());
  auto shared = std::make_shared<LoginShared>();
  {
    std::lock_guard lock(agents->login_mutex);
    if (agents->login) {
      // Another start came in meanwhile: the newest one stays, this one yields.
      stop_process_tree(agents->login->child);
      if (agents->login->window != window) send(*agents, agents->login->window, done_json(false));
      if (agents->login->stdin) agents->login->stdin->close();
    }
    agents->login = AgentRun{window, child, input};
  }
  // The threads are detached, so these promises are how the watcher learns that both readers have
  // finished.
  std::promise<void> out_end, err_end;
  auto out_done = out_end.get_future();
  auto err_done = err_end.get_future();
  std::thread([agents, window, out, shared, end = std::move(out_end)]() mutable {
    read_login_stream(agents, window, out, shared);
    end.set_value();
  }).detach();
  std::thread([agents, window, err, shared, end = std::move(err_end)]() mutable {
    read_login_stream(agents, window, err, shared);
    end.set_value();
  }).detach();
  std::thread(watch_login, agents, window, child, std::move(out_done), std::move(err_done)).detach();
  return std::nullopt;
}

void send_login_code(Agents& agents, const std::string& window, const std::string& code,
                     platform::InputWriter::Done done) {
  std::string clean = clean_login_code(code);
  std::shared_ptr<platform::InputWriter> input;
  {
    std::lock_guard lock(agents.login_mutex);
    // The writer is copied under the lock and used after it, so neither `write` nor the direct
    // `done` call runs with login_mutex held.
    if (agents.login && agents.login->window == window) input = agents.login->stdin;
  }
  if (!input) {
    done("not signing in");
    return;
  }
  input->write(clean + "\n", std::move(done));
}

void cancel_login(Agents& agents, const std::string& window) {
  std::optional<AgentRun> taken;
  {
    std::lock_guard lock(agents.login_mutex);
    if (!agents.login || agents.login->window != window) return;
    // The slot is emptied before the child is stopped, so the watcher finds no sign-in and sends
    // nothing. Moving from an optional leaves it engaged, hence the reset.
    taken = std::move(agents.login);
    agents.login.reset();
  }
  stop_process_tree(taken->child);
  if (taken->stdin) taken->stdin->close();
}

std::variant<bool, std::string> logout(const std::string& provider, const EnvLookup& env) {
  if (provider == "claude") {
    auto claude = find_claude(env);
    std::optional<LaunchCommand> command;
    if (claude) command = LaunchCommand{*claude, {"auth", "logout"}, {}};
    return run_logout(command, "claude-not-found");
  }
  if (provider == "codex") return run_logout(codex_command({"logout"}, env), "codex-not-found");
  if (provider == "opencode") return remove_opencode_credentials(env);
  if (provider == "deepseek") {
    if (auto error = store_deepseek_key(std::nullopt, env)) return *error;
    // The key is looked up again after removal: one that is still set in DEEPSEEK_API_KEY or in
    // the .env file makes the answer false.
    return !read_dsh_credentials(env).has_value();
  }
  return std::string("bad provider");
}

}  // namespace zemro
