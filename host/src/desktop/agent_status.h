#pragma once
// What the program can tell about each agent without starting a conversation:
// installed or not, signed in or not, and what stands in the way (Node.js
// missing or too old, a refused key, no balance). Also the routines the sign-in
// and key commands share: the bounded command runner, OpenCode's credentials
// file, the DeepSeek agent's home and key, and the DeepSeek key check.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/agent_launch.h"
#include "shell/json.h"

namespace zemro {

inline constexpr std::chrono::milliseconds kStatusWait{10000};

// The text without Unicode white space at both ends (invalid UTF-8 stays).
std::string trim_white(std::string_view text);

// Runs a command with no input, its error output discarded, and waits at most
// `wait` for it: (exit code 0, standard output decoded lossily), or none when it
// could not start or has not ended in time. A late one is tied to the program
// and runs on; its result is dropped.
std::optional<std::pair<bool, std::string>> run_with_timeout(const LaunchCommand& command,
                                                             std::chrono::milliseconds wait = kStatusWait);

// `loggedIn` of Claude's status JSON when it is a boolean, else none.
std::optional<bool> parse_logged_in(const std::string& text);
// Whether a `node --version` answer is new enough for the DeepSeek agent; none
// when the text holds no major and minor version.
std::optional<bool> node_version_ok(const std::string& text);

// OpenCode's credentials file: $XDG_DATA_HOME/opencode/auth.json, else
// $HOME/.local/share/opencode/auth.json; none without either variable.
std::optional<std::filesystem::path> opencode_auth_path(const EnvLookup& env = process_env);
// The file's top-level member names in byte order; empty when it is missing,
// unreadable or not an object.
std::vector<std::string> read_opencode_auth(const EnvLookup& env = process_env);

// DSH_HOME as it stands, else $HOME/.dsh; none without either.
std::optional<std::filesystem::path> dsh_home(const EnvLookup& env = process_env);
// The DeepSeek key: .credentials.yaml's refs section, then DEEPSEEK_API_KEY in
// the environment, then the home's .env; the first usable one.
std::optional<std::string> read_dsh_credentials(const EnvLookup& env = process_env);
// Whether a line of a .env is a DEEPSEEK_API_KEY line; gives the text after "=".
std::optional<std::string> dsh_key_line_value(const std::string& line);

enum class KeyCheck { Ok, Invalid, NoBalance, Unchecked };
// Reads the check script's answer ("<status> <is_available>").
KeyCheck key_check_outcome(const std::string& output);
// Asks the DeepSeek balance endpoint through node, the key in ZEMRO_DSH_KEY only.
// Ok and Invalid are remembered by the key's hash until the program ends.
KeyCheck deepseek_balance_check(const std::filesystem::path& node, const std::string& key);

// The four entries of agent_providers, in the order claude, codex, deepseek,
// opencode. Never fails.
shell::Json agent_providers(const EnvLookup& env = process_env);

}  // namespace zemro
