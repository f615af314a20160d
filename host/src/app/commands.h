#pragma once
// The program's commands: the table of names, the reading of their parameters and
// the dispatcher that runs each one and sends its one answer.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "shell/app.h"

namespace zemro {

// A host-context parameter: the calling window, the application handle or a state.
struct HostParam {
  const char* param;  // "window", "app", or the state's parameter name
  std::function<std::shared_ptr<void>(const shell::States&)> lookup;  // null for window/app
};

// What a command body receives.
struct Invocation {
  shell::App* app = nullptr;  // null only in tests that run without a shell
  std::string window;         // label of the calling window
  Json args = Json::object(); // named arguments as read; absent optionals are null
  const CallBody* body = nullptr;
  const std::map<std::string, std::string>* headers = nullptr;
  const std::map<std::string, std::string>* repeated = nullptr;  // see shell::CommandCall
  std::map<std::string, std::shared_ptr<void>, std::less<>> states;
  shell::Reply reply;     // the call's one answer, for a body that answers later
  bool deferred = false;  // set by answer_later(): the body's return value is not sent

  // For a body that hands its work on and answers from another thread, so no
  // pool thread sits waiting; whatever the body then returns is dropped.
  shell::Reply answer_later() {
    deferred = true;
    return reply;
  }

  template <class T>
  T& state(std::string_view param) const {
    return *static_cast<T*>(states.at(std::string(param)).get());
  }
  const Json& arg(const char* key) const { return args.at(key); }
};

using CommandBody = std::function<shell::CommandReply(Invocation&)>;

struct CommandSpec {
  std::string name;
  bool async = false;
  std::vector<HostParam> context;
  std::vector<ArgSpec> args;
  bool raw_body = false;  // takes the call's body and headers as sent
  CommandBody body;       // empty: not built yet, answers "unavailable"
};

class CommandTable {
 public:
  // The complete table with no bodies bound.
  static CommandTable declared();

  const CommandSpec* find(std::string_view name) const;
  // Binds a body to a declared name; false for a name not in the table.
  bool bind(std::string_view name, CommandBody body);
  const std::vector<CommandSpec>& all() const { return specs_; }

 private:
  std::vector<CommandSpec> specs_;
};

// Runs a task off the main thread (the shell's pool; tests pass their own).
using AsyncRunner = std::function<void(std::function<void()>)>;

// Answers false only for a name not in the table; the caller then rejects the call
// with the not-found text. Every other call is answered exactly once.
bool dispatch(const CommandTable& table, const shell::States& states, shell::App* app, shell::CommandCall& call,
              const AsyncRunner& run_async);

// Each module binds the bodies of the commands it owns.
void bind_app_window_commands(CommandTable& table);
void bind_opened_commands(CommandTable& table);
void bind_boot_commands(CommandTable& table);
void bind_vault_commands(CommandTable& table);
void bind_workspace_commands(CommandTable& table);
void bind_attachment_commands(CommandTable& table);
void bind_web_commands(CommandTable& table);
void bind_spell_commands(CommandTable& table);
void bind_agent_commands(CommandTable& table);
void bind_mcp_commands(CommandTable& table);
void bind_oauth_commands(CommandTable& table);

// The program's table with every built body bound.
const CommandTable& program_commands();
// The dispatcher installed on the shell.
bool dispatch_command(shell::App& app, shell::CommandCall& call);

// Commands whose bodies are not built yet: each answers "unavailable".
// This list only shrinks: a module that builds a command removes it here.
const std::vector<std::string>& unbuilt_commands();

// "i" + process id in hex + "-" + nanoseconds since 1970 in hex.
std::string format_instance_id(uint64_t pid, unsigned __int128 nanos);
std::string app_instance_id();

}  // namespace zemro
