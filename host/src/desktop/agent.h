#pragma once
// Agent runs: the agent programs started for a window, their output relayed as
// events to that window only, lines written to them, and their stops; which
// window holds which chat; the sign-in process in progress.
//
// Processes come from platform/process.h, so every run, and every process it
// starts, ends with the program. The status, sign-in and key commands build on
// the same pieces: `spawn_tied`, `stop_process_tree` and the `login` slot.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/agent_launch.h"
#include "platform/process.h"
#include "shell/app.h"

namespace zemro {

// One child process of an agent.
struct AgentRun {
  std::string window;  // the label whose command started it; its events go there only
  std::shared_ptr<platform::ChildProcess> child;
  std::shared_ptr<platform::InputWriter> stdin;  // closed when the run leaves `runs`
};

// One per program. Each member stands alone: no operation holds two of the locks.
struct Agents {
  std::mutex runs_mutex;
  std::map<uint64_t, AgentRun> runs;  // started, output not ended, not detached
  std::atomic<uint64_t> next_run{0};
  std::mutex claims_mutex;
  std::map<std::string, std::string> claims;  // chat id → window label
  std::mutex login_mutex;
  std::optional<AgentRun> login;  // the sign-in slot, filled and emptied by the sign-in commands

  // Where events go, the payload as JSON text (its keys in the documented order);
  // set at start-up to the shell's emission to one label, and by tests to a
  // recorder. Failures are the emitter's to ignore.
  std::function<void(const std::string& label, const std::string& event, const std::string& payload)> emit;
};

// How far the error output is kept.
inline constexpr size_t kErrorTail = 2000;
// The longest output line relayed whole (16 MiB). A longer one is read on to its
// end without being kept and relayed as its first KiB, marked cut; nothing of an
// agent's line costs the program or the page more than this.
inline constexpr size_t kLineLimit = size_t{16} << 20;

// A line longer than this goes to the page in pieces of at most this many bytes,
// each cut between two characters, so that no one evaluation in the page holds
// a multi-MiB line (an agent's last line may repeat its whole reply).
inline constexpr size_t kLinePiece = size_t{1} << 20;

// The payloads, keys in this order: {"run","line"} (with "cut":true after them
// for a line over kLineLimit, "more":true for a piece the next one continues)
// and {"run","code","stderr"} (code null when the exit status could not be read).
std::string agent_line_json(uint64_t run, std::string_view line, bool cut = false, bool more = false);
// How many bytes of `line` its first piece takes: all of it up to kLinePiece
// bytes, else at most kLinePiece, never ending inside a character.
size_t first_piece_size(std::string_view line);
std::string agent_exit_json(uint64_t run, std::optional<int> code, const std::string& stderr_text);

// Reads `opts` of agent_start. The error is the argument reader's reason (the
// dispatcher's "invalid args" form is added by the caller): `repeated` names a key
// given twice; a null permissionMode or systemPrompt, or a value of another type,
// is refused. Keys other than the six are ignored.
std::variant<StartOptions, std::string> read_start_options(const shell::Json& opts,
                                                           const std::optional<std::string>& repeated = std::nullopt);

// The Claude option checks in their order; the first failure's text, or none.
// Nothing is checked for the other providers.
std::optional<std::string> check_claude_options(const StartOptions& options);

// Starts a launch in a folder with three pipes, tied to the program from its
// start (the stand-in for starting a child in the kill-on-close job); the
// system's error text.
std::variant<std::shared_ptr<platform::ChildProcess>, std::string> spawn_tied(const LaunchCommand& launch,
                                                                              const std::filesystem::path& folder);
// Ends a child and every process below it; returns once they have ended.
void kill_process_tree(platform::ChildProcess& child);
// The same, for callers that must not wait; the stop never waits for the child's
// exit reader (a child that closed its output but runs on is still ended).
void stop_process_tree(const std::shared_ptr<platform::ChildProcess>& child);

// Enters a started child as a run of `window`, starts its output and error-tail
// readers, and answers the run id. Lines and the exit go to `agents.emit`.
uint64_t begin_run(const std::shared_ptr<Agents>& agents, const std::string& window,
                   std::shared_ptr<platform::ChildProcess> child);

// Queues a line (and "\n") for a run's input; `done` gets none or the error text
// ("not running" for a run not in `runs`).
void write_run(Agents& agents, uint64_t run, const std::string& line, platform::InputWriter::Done done);
// Stops a run's process tree; the run stays until its output ends. Nothing for an
// unknown run.
void stop_run(Agents& agents, uint64_t run);
// Removes every run of a window at once and stops each.
void stop_window_runs(Agents& agents, const std::string& window);

// Drops the window's claims, then claims `chat` unless another window holds it;
// answers that window's label (refused) or none.
std::optional<std::string> claim_chat(Agents& agents, const std::string& window, const std::optional<std::string>& chat);
// The label of another window holding the chat, or none.
std::optional<std::string> chat_holder(Agents& agents, const std::string& window, const std::string& chat);
// The chat the window with this label holds; none while it holds none.
std::optional<std::string> window_chat(Agents& agents, const std::string& label);

// The clean-up of a destroyed window: its claims, its runs, its sign-in.
void release_window_agents(Agents& agents, const std::string& label);
// The window-event hook's entry: acts on a destroyed window only.
void release_window_agents(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// The program's Agents state, with events through the shell.
std::shared_ptr<Agents> make_agents(shell::App& app);

}  // namespace zemro
