/*
 * Runs agent programs as child processes and turns their output into events for the window that
 * started them. begin_run enters a child in the run table and starts two detached threads: one
 * relays output lines as they come, the other keeps only the tail of the error output. When the
 * output ends, the first waits for the second, collects the exit status, takes the run out of the
 * table and sends the exit event last. Stopping only signals the process tree, so the same path
 * still reports the end. The table locks are released before writing, stopping or emitting.
 */
#include "desktop/agent.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/args.h"
#include "shell/line_reader.h"
#include "shell/utf8.h"

namespace zemro {

namespace {

constexpr size_t kErrorPiece = 4096;
// What an over-long line keeps, for the page's log.
constexpr size_t kCutHead = 1024;

// The error output's last bytes, written by the error-tail thread and read once
// by the output reader after that thread has ended.
struct ErrorTail {
  std::mutex mutex;
  std::string bytes;
  std::promise<void> finished;  // set by the error-tail thread as it ends
};

// Empty text counts as blank, and so does Unicode white space such as U+3000; a byte that does not
// decode counts as content.
bool is_blank(std::string_view line) {
  int32_t i = 0, n = static_cast<int32_t>(line.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(line.data()), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

void read_error_tail(int fd, std::shared_ptr<ErrorTail> tail) {
  char piece[kErrorPiece];
  for (;;) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(tail->mutex);
    tail->bytes.append(piece, static_cast<size_t>(n));
    // Reading goes on to the end though only the tail is kept, since a child whose pipe fills up
    // would block. With 1990 bytes held and 100 added, the first 90 go; the cut may split a
    // character, which read_output's lossy conversion then replaces.
    if (tail->bytes.size() > kErrorTail) tail->bytes.erase(0, tail->bytes.size() - kErrorTail);
  }
  ::close(fd);
  tail->finished.set_value();
}

// Emits each non-blank line, invalid UTF-8 replaced by U+FFFD as in the error
// tail, so one odd byte never ends the relay. A line longer than kLineLimit is
// held only up to its head and emitted cut. Answers at the end of the output.
void relay_lines(int fd, const std::function<void(std::string, bool cut)>& emit_line) {
  LineReader reader(fd);
  std::string line;
  for (;;) {
    auto read = reader.next(line, kLineLimit);
    if (read == LineReader::Read::End) return;
    if (read == LineReader::Read::TooLong) {
      line.resize(kCutHead);
      emit_line(utf8_lossy(line), true);
      if (!reader.skip_line()) return;
      continue;
    }
    // The last line needs no line end; its "\r" stays, as nothing ended it.
    if (read == LineReader::Read::Line && !line.empty() && line.back() == '\r') line.pop_back();
    std::string text = is_valid_utf8(line) ? std::move(line) : utf8_lossy(line);
    if (!is_blank(text)) emit_line(std::move(text), false);
    if (read == LineReader::Read::Last) return;
  }
}

void send(Agents& agents, const std::string& label, const char* event, const std::string& payload) {
  if (agents.emit) agents.emit(label, event, payload);
}

// Invalid UTF-8 is replaced because dump throws on it by default, and an exception leaving a
// reader thread would end the program.
std::string json_text(const shell::Json& value) { return value.dump(-1, ' ', false, shell::Json::error_handler_t::replace); }

void read_output(std::shared_ptr<Agents> agents, uint64_t run, std::string window,
                 std::shared_ptr<platform::ChildProcess> child, int out_fd, std::shared_ptr<ErrorTail> tail,
                 std::shared_future<void> tail_done) {
  relay_lines(out_fd, [&](std::string line, bool cut) {
    std::string_view rest = line;
    for (;;) {
      // A line of 2.5 MiB in ASCII goes out as pieces of 1, 1 and 0.5 MiB, the first two marked
      // `more`. `rest` only views `line`, which this call owns until the loop ends.
      size_t end = first_piece_size(rest);
      bool more = end < rest.size();
      send(*agents, window, "agent-line", agent_line_json(run, rest.substr(0, end), cut, more));
      if (!more) break;
      rest.remove_prefix(end);
    }
  });
  ::close(out_fd);
  // The error output may end after the standard output, so without this wait the exit event could
  // carry half a tail.
  tail_done.wait();
  std::optional<int> code = child->wait();
  std::shared_ptr<platform::InputWriter> input;
  {
    std::lock_guard lock(agents->runs_mutex);
    auto it = agents->runs.find(run);
    // A window's clean-up may have taken the run already; then it closes the input itself, and
    // only the exit event is left to send.
    if (it != agents->runs.end()) {
      input = it->second.stdin;
      agents->runs.erase(it);
    }
  }
  if (input) input->close();
  std::string stderr_text;
  {
    std::lock_guard lock(tail->mutex);
    stderr_text = utf8_lossy(tail->bytes);
  }
  send(*agents, window, "agent-exit", agent_exit_json(run, code, stderr_text));
}

bool is_hex_or_dash(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool is_model_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("._-[]:").find(c) != std::string_view::npos;
}

}  // namespace

// Put together by hand to keep the keys in order; only the text needs escaping. Run 3 with the
// line hi and `more` set gives {"run":3,"line":"hi","more":true}.
std::string agent_line_json(uint64_t run, std::string_view line, bool cut, bool more) {
  return "{\"run\":" + std::to_string(run) + ",\"line\":" + json_text(std::string(line)) + (cut ? ",\"cut\":true" : "") +
         (more ? ",\"more\":true}" : "}");
}

size_t first_piece_size(std::string_view line) {
  if (line.size() <= kLinePiece) return line.size();
  // line[end] is the first byte left out, and it exists since the line is longer than kLinePiece.
  // The step back below stops at 1, as an empty piece would keep read_output looping forever.
  size_t end = kLinePiece;
  // Back over continuation bytes to the start of the character the cut falls in.
  while (end > 1 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string agent_exit_json(uint64_t run, std::optional<int> code, const std::string& stderr_text) {
  return "{\"run\":" + std::to_string(run) + ",\"code\":" + (code ? std::to_string(*code) : "null") +
         ",\"stderr\":" + json_text(stderr_text) + "}";
}

std::variant<StartOptions, std::string> read_start_options(const shell::Json& opts,
                                                           const std::optional<std::string>& repeated) {
  if (!opts.is_object()) return invalid_type(opts, "struct StartOptions");
  if (repeated) return "duplicate field `" + *repeated + "`";
  StartOptions out;
  // Text that may be absent; `nullable` also takes null as absent.
  auto text = [&](const char* key, bool nullable, std::optional<std::string>& into) -> std::optional<std::string> {
    auto it = opts.find(key);
    if (it == opts.end() || (nullable && it->is_null())) return std::nullopt;
    if (!it->is_string()) return invalid_type(*it, "a string");
    into = it->get<std::string>();
    return std::nullopt;
  };
  // Held apart from `out` because its two fields are plain strings: absent becomes empty, while
  // null is refused, unlike for the four nullable keys.
  std::optional<std::string> permission, prompt;
  for (auto [key, nullable, into] : {std::tuple{"provider", true, &out.provider},
                                     std::tuple{"permissionMode", false, &permission},
                                     std::tuple{"systemPrompt", false, &prompt}, std::tuple{"model", true, &out.model},
                                     std::tuple{"effort", true, &out.effort}, std::tuple{"resume", true, &out.resume}}) {
    if (auto error = text(key, nullable, *into)) return *error;
  }
  out.permission_mode = permission.value_or("");
  out.system_prompt = prompt.value_or("");
  return out;
}

std::optional<std::string> check_claude_options(const StartOptions& o) {
  const auto& mode = o.permission_mode;
  // An absent mode arrives from read_start_options as empty text and is refused here too.
  if (mode != "acceptEdits" && mode != "manual" && mode != "auto") return "bad permission mode";
  if (o.resume) {
    const auto& r = *o.resume;
    if (r.empty() || r.size() > 64 || !std::all_of(r.begin(), r.end(), is_hex_or_dash)) return "bad session id";
  }
  if (o.model) {
    const auto& m = *o.model;
    if (m.empty() || m.size() > 80 || m.front() == '-' || !std::all_of(m.begin(), m.end(), is_model_char)) {
      return "bad model";
    }
  }
  if (o.effort) {
    const auto& e = *o.effort;
    if (e != "low" && e != "medium" && e != "high" && e != "xhigh" && e != "max") return "bad effort";
  }
  return std::nullopt;
}

std::variant<std::shared_ptr<platform::ChildProcess>, std::string> spawn_tied(const LaunchCommand& launch,
                                                                              const std::filesystem::path& folder) {
  platform::LaunchSpec spec;
  spec.program = launch.program;
  spec.args = launch.args;
  spec.env = launch.env;
  spec.cwd = folder;
  return platform::spawn_process(spec);
}

void kill_process_tree(platform::ChildProcess& child) {
  child.kill_tree();
  child.wait_ended();
}

void stop_process_tree(const std::shared_ptr<platform::ChildProcess>& child) {
  // The signal never blocks, so no thread of its own is needed here; the tree's
  // end shows as the end of the child's output.
  if (child) child->kill_tree();
}

uint64_t begin_run(const std::shared_ptr<Agents>& agents, const std::string& window,
                   std::shared_ptr<platform::ChildProcess> child) {
  int in = child->take_stdin();
  int out = child->take_stdout();
  int err = child->take_stderr();
  uint64_t run = agents->next_run.fetch_add(1);
  std::shared_ptr<platform::InputWriter> input;
  auto tail = std::make_shared<ErrorTail>();
  try {
    input = platform::InputWriter::start(in);
    {
      std::lock_guard lock(agents->runs_mutex);
      // Entered before the readers start: with a child that ends at once, read_output could
      // otherwise look for the run before it was there, and the entry would stay for good.
      agents->runs[run] = AgentRun{window, child, input};
    }
    std::shared_future<void> tail_done = tail->finished.get_future().share();
    std::thread(read_output, agents, run, window, child, out, tail, tail_done).detach();
    // The thread now owns this descriptor and closes it; -1 keeps the clean-up below from closing
    // it a second time.
    out = -1;
    std::thread(read_error_tail, err, tail).detach();
    err = -1;
  } catch (...) {
    // Without its writer or readers the run could never end: take it back and stop it.
    {
      std::lock_guard lock(agents->runs_mutex);
      agents->runs.erase(run);
    }
    if (input) input->close();
    stop_process_tree(child);
    // A started writer has taken over `in`, so it is closed here only when there is none.
    for (int fd : {input ? -1 : in, out, err}) {
      if (fd >= 0) ::close(fd);
    }
    if (err >= 0) tail->finished.set_value();  // an output reader already started must not wait for it
    throw;
  }
  return run;
}

void write_run(Agents& agents, uint64_t run, const std::string& line, platform::InputWriter::Done done) {
  std::shared_ptr<platform::InputWriter> input;
  {
    std::lock_guard lock(agents.runs_mutex);
    auto it = agents.runs.find(run);
    // The copied pointer keeps the writer alive after the lock is released, even if the run ends
    // meanwhile. The write happens unlocked, so it does not hold up other runs.
    if (it != agents.runs.end()) input = it->second.stdin;
  }
  if (!input) {
    done("not running");
    return;
  }
  input->write(line + "\n", std::move(done));
}

void stop_run(Agents& agents, uint64_t run) {
  std::shared_ptr<platform::ChildProcess> child;
  {
    std::lock_guard lock(agents.runs_mutex);
    auto it = agents.runs.find(run);
    if (it != agents.runs.end()) child = it->second.child;
  }
  stop_process_tree(child);
}

namespace {

void stop_all(std::vector<AgentRun>& removed) {
  for (auto& run : removed) {
    stop_process_tree(run.child);
    if (run.stdin) run.stdin->close();
  }
}

// Takes the runs out under the lock and leaves the stopping to the caller. Their readers still
// run, find no entry and send agent-exit to the label all the same.
std::vector<AgentRun> take_window_runs(Agents& agents, const std::string& window) {
  std::vector<AgentRun> removed;
  std::lock_guard lock(agents.runs_mutex);
  for (auto it = agents.runs.begin(); it != agents.runs.end();) {
    if (it->second.window == window) {
      removed.push_back(std::move(it->second));
      it = agents.runs.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

// The caller must hold claims_mutex.
void drop_claims(Agents& agents, const std::string& window) {
  std::erase_if(agents.claims, [&](const auto& claim) { return claim.second == window; });
}

}  // namespace

void stop_window_runs(Agents& agents, const std::string& window) {
  auto removed = take_window_runs(agents, window);
  stop_all(removed);
}

// One lock spans the check and the claim, so two windows cannot both take a chat. If A holds c1
// and B holds c2, A asking for c2 is answered B and has lost c1 as well; asking with no chat only
// drops.
std::optional<std::string> claim_chat(Agents& agents, const std::string& window,
                                      const std::optional<std::string>& chat) {
  std::lock_guard lock(agents.claims_mutex);
  std::optional<std::string> other;
  if (chat) {
    auto it = agents.claims.find(*chat);
    if (it != agents.claims.end() && it->second != window) other = it->second;
  }
  drop_claims(agents, window);
  if (chat && !other) agents.claims[*chat] = window;
  return other;
}

std::optional<std::string> chat_holder(Agents& agents, const std::string& window, const std::string& chat) {
  std::lock_guard lock(agents.claims_mutex);
  auto it = agents.claims.find(chat);
  // The answer may be out of date once the lock is released; claim_chat is what settles who holds
  // a chat.
  if (it == agents.claims.end() || it->second == window) return std::nullopt;
  return it->second;
}

std::optional<std::string> window_chat(Agents& agents, const std::string& label) {
  std::lock_guard lock(agents.claims_mutex);
  for (const auto& [chat, holder] : agents.claims) {
    // claim_chat leaves a window at most one claim, so the first match is enough.
    if (holder == label) return chat;
  }
  return std::nullopt;
}

void release_window_agents(Agents& agents, const std::string& label) {
  {
    std::lock_guard lock(agents.claims_mutex);
    drop_claims(agents, label);
  }
  auto removed = take_window_runs(agents, label);
  {
    std::lock_guard lock(agents.login_mutex);
    if (agents.login && agents.login->window == label) {
      removed.push_back(std::move(*agents.login));
      // Moving from the optional leaves it filled with an emptied run, so the slot has to be
      // cleared as well.
      agents.login.reset();
    }
  }
  stop_all(removed);
}

void release_window_agents(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::Destroyed) return;
  if (auto agents = app.states().get<Agents>()) release_window_agents(*agents, window.label());
}

std::shared_ptr<Agents> make_agents(shell::App& app) {
  auto agents = std::make_shared<Agents>();
  // Called from the reader threads, which are detached and share this state; `app` is held by
  // reference and must outlive them.
  agents->emit = [&app](const std::string& label, const std::string& event, const std::string& payload) {
    app.emit_text_to(label, event, payload);
  };
  return agents;
}

}  // namespace zemro
