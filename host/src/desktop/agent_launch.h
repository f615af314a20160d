#pragma once
// The agents' command lines: where each agent program is found, the exact
// arguments and environment it is started with, and how the program's tools
// (the stdio bridge) are wired into it. Nothing here starts a process or caches
// a search: every call looks again.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/environment.h"
#include "shell/json.h"

namespace zemro {


// What to start: program, ordered arguments, variables added on top of the
// program's own environment (a variable of the same name is replaced).
struct LaunchCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool operator==(const LaunchCommand&) const = default;
};

// The tool bridge as an agent starts it (`agent_mcp_bridge`).
struct BridgeCommand {
  std::string command;
  std::vector<std::string> args;
};

// The options of a run, already checked (see read_start_options in agent.h).
struct StartOptions {
  std::optional<std::string> provider;  // none: "claude"
  std::string permission_mode;
  std::string system_prompt;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> resume;
};

// The launch of a provider, or "claude-not-found", "codex-not-found",
// "opencode-not-found", "dsh-not-found". Only "claude" uses the options and the
// working folder (for its denied tools).
std::variant<LaunchCommand, std::string> build_agent_command(const std::string& provider, const StartOptions& options,
                                                             const BridgeCommand& bridge,
                                                             const std::filesystem::path& working_folder,
                                                             const EnvLookup& env = process_env);

// The executable searches, shared with the status, sign-in and key commands.
std::optional<std::filesystem::path> find_claude(const EnvLookup& env = process_env);
// codex with the given arguments; through npm's layout also with
// CODEX_MANAGED_PACKAGE_ROOT and CODEX_MANAGED_BY_NPM, found on PATH without.
std::optional<LaunchCommand> codex_command(std::vector<std::string> args, const EnvLookup& env = process_env);
std::optional<std::filesystem::path> find_opencode(const EnvLookup& env = process_env);
std::optional<std::filesystem::path> find_node(const EnvLookup& env = process_env);
// The DeepSeek agent's script, looked for beside a `dsh` on PATH, in npm's
// global modules, then beside the given node.
std::optional<std::filesystem::path> find_dsh_script(const std::optional<std::filesystem::path>& node,
                                                     const EnvLookup& env = process_env);

// The PATH folders in order: split at ":", empty and relative entries skipped
// (they would resolve against the program's own working folder).
std::vector<std::filesystem::path> path_folders(const EnvLookup& env);
// npm's global node_modules folder (the prefix's lib/node_modules), or none.
std::optional<std::filesystem::path> npm_global_modules(const EnvLookup& env);

// A JSON value, or none when the file is missing, unreadable, not UTF-8, not JSON.
std::optional<shell::Json> read_json_file(const std::filesystem::path& path);

// Claude's denied tools: "mcp__claude_ai_Zemro", then the prefix of every other
// server the user registered that mentions the product, from the home folder's
// .claude.json (global and this project's servers) and the folder's .mcp.json.
std::vector<std::string> claude_denied_tools(const std::filesystem::path& working_folder, const EnvLookup& env);
// For comparing a project key of .claude.json with the working folder: "\" as
// "/", trailing "/" removed, Unicode lower case.
std::string normalize_project_path(const std::string& path);

}  // namespace zemro
