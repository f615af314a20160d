/*
 * Finds the agent programs on this machine and builds the command line and environment that start
 * each one with the zemro MCP server attached. Lookups go through an EnvLookup, try PATH first and
 * then fall back to known install places, mostly under npm's global modules folder.
 * build_agent_command picks the lookup for the provider and writes the bridge into the form that
 * agent reads: flags, -c settings or an environment variable. The deepseek command carries no
 * bridge. For claude it also reads the user's and the project's configuration to deny other
 * servers that lead to the same product.
 */
#include "desktop/agent_launch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "app_config.h"
#include "shell/file_read.h"
#include "shell/utf8.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

// Where the agents live. The Windows installs the agents know, and their form
// here: program names lose ".exe"; PATH splits at ":"; USERPROFILE is HOME;
// APPDATA\npm\node_modules is npm's global modules folder (npm_global_modules);
// a `dsh` on PATH marks the DeepSeek agent as "dsh.cmd" does there.
struct AgentPaths {
  const char* claude;           // claude.exe on PATH
  const char* claude_in_home;   // USERPROFILE\.local\bin\claude.exe
  const char* codex;            // codex.exe on PATH
  const char* codex_package;    // <npm modules>\@openai\codex
  const char* codex_in_package; // node_modules\@openai\codex-win32-x64\vendor\x86_64-pc-windows-msvc\bin\codex.exe
  const char* opencode;         // opencode.exe on PATH
  const char* opencode_in_npm;  // <npm modules>\opencode-ai\bin\opencode.exe
  const char* node;             // node.exe on PATH
  const char* node_installed;   // ProgramFiles\nodejs\node.exe: Debian's nodejs
  const char* dsh_marker;       // dsh.cmd on PATH
  const char* dsh_script;       // @deepseek-ai\dsh\lib\bin.js under node_modules
};

// Only node_installed is absolute. The rest are names looked for in PATH folders, or pieces joined
// to the home, package or modules folder.
constexpr AgentPaths kPaths{
    .claude = "claude",
    .claude_in_home = ".local/bin/claude",
    .codex = "codex",
    .codex_package = "@openai/codex",
    .codex_in_package = "node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex",
    .opencode = "opencode",
    .opencode_in_npm = "opencode-ai/bin/opencode",
    .node = "node",
    .node_installed = "/usr/bin/node",
    .dsh_marker = "dsh",
    .dsh_script = "@deepseek-ai/dsh/lib/bin.js",
};

// A candidate counts when it is a file (links followed); a program must also be
// executable, which ".exe" says on Windows.
bool is_file(const fs::path& p) {
  // With an error code, a missing file or a closed folder gives false instead of an exception.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_program(const fs::path& p) { return is_file(p) && ::access(p.c_str(), X_OK) == 0; }

// The first match in PATH order wins; a file of that name without execute permission is passed
// over and the search goes on.
std::optional<fs::path> on_path(const char* name, const EnvLookup& env) {
  for (const auto& folder : path_folders(env)) {
    fs::path candidate = folder / name;
    if (is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> home(const EnvLookup& env) {
  const char* h = env("HOME");
  if (!h) return std::nullopt;
  return fs::path(h);
}

// One line without indentation. Ill-formed UTF-8 is replaced rather than making dump throw.
std::string compact(const shell::Json& value) { return value.dump(-1, ' ', false, shell::Json::error_handler_t::replace); }

// The root locale keeps the result the same on every machine; under a Turkish locale, for example,
// "I" would not become "i".
std::string unicode_lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(utf8_lossy(text)).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// "mcp__" and the name, each character outside [A-Za-z0-9_-] as one "_".
std::string tool_prefix(const std::string& name) {
  // A server called "My Server.é" gives "mcp__My_Server__": the space, the dot and the two-byte
  // "é" each become one "_".
  std::string out = "mcp__";
  std::string text = utf8_lossy(name);
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, n, c);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

}  // namespace

// Keeps absolute entries only, in order: "/usr/bin::bin:/opt/x" gives /usr/bin and /opt/x. Empty
// and relative entries would depend on the current folder.
std::vector<fs::path> path_folders(const EnvLookup& env) {
  std::vector<fs::path> out;
  const char* path = env("PATH");
  if (!path) return out;
  std::stringstream parts(path);
  std::string entry;
  while (std::getline(parts, entry, ':')) {
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
  }
  return out;
}

std::optional<fs::path> npm_global_modules(const EnvLookup& env) {
  // npm's own order: its environment setting, the user's .npmrc, then the prefix
  // of the node that runs it.
  for (const char* name : {"npm_config_prefix", "NPM_CONFIG_PREFIX"}) {
    // A prefix that is not absolute is ignored and the search goes on to the next source.
    if (const char* prefix = env(name); prefix && prefix[0] == '/') return fs::path(prefix) / "lib" / "node_modules";
  }
  if (auto h = home(env)) {
    std::ifstream rc(*h / ".npmrc");
    std::string line;
    while (std::getline(rc, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      // For a blank text both searches find nothing: the first erase empties it, and the second
      // starts at npos + 1, which is 0, and does no harm.
      auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t\r"));
        s.erase(s.find_last_not_of(" \t\r") + 1);
        return s;
      };
      if (trim(line.substr(0, eq)) != "prefix") continue;
      std::string value = trim(line.substr(eq + 1));
      // With HOME as /home/u, the line "prefix = ~/.npm-global" leads to
      // /home/u/.npm-global/lib/node_modules. The first line with a usable prefix wins.
      if (value.rfind("~/", 0) == 0) value = (*h / value.substr(2)).string();
      if (!value.empty() && value.front() == '/') return fs::path(value) / "lib" / "node_modules";
    }
  }
  // Goes up from the program to its prefix: /usr/bin/node gives /usr/lib/node_modules. Links are
  // not resolved, so the folder on PATH decides.
  if (auto node = on_path(kPaths.node, env)) return node->parent_path().parent_path() / "lib" / "node_modules";
  return std::nullopt;
}

std::optional<fs::path> find_claude(const EnvLookup& env) {
  if (auto found = on_path(kPaths.claude, env)) return found;
  if (auto h = home(env); h && is_program(*h / kPaths.claude_in_home)) return *h / kPaths.claude_in_home;
  return std::nullopt;
}

// A codex on PATH is started without extra environment. One found inside the npm package gets the
// two variables, with the package's own folder as root. The arguments are moved only in the branch
// that returns, so they are still whole for the second one.
std::optional<LaunchCommand> codex_command(std::vector<std::string> args, const EnvLookup& env) {
  if (auto found = on_path(kPaths.codex, env)) return LaunchCommand{*found, std::move(args), {}};
  if (auto modules = npm_global_modules(env)) {
    fs::path root = *modules / kPaths.codex_package;
    fs::path program = root / kPaths.codex_in_package;
    if (is_program(program)) {
      return LaunchCommand{program,
                           std::move(args),
                           {{"CODEX_MANAGED_PACKAGE_ROOT", root.string()}, {"CODEX_MANAGED_BY_NPM", "1"}}};
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_opencode(const EnvLookup& env) {
  if (auto found = on_path(kPaths.opencode, env)) return found;
  if (auto modules = npm_global_modules(env); modules && is_program(*modules / kPaths.opencode_in_npm)) {
    return *modules / kPaths.opencode_in_npm;
  }
  return std::nullopt;
}

std::optional<fs::path> find_node(const EnvLookup& env) {
  if (auto found = on_path(kPaths.node, env)) return found;
  // Covers a PATH that leaves out /usr/bin.
  if (is_program(kPaths.node_installed)) return fs::path(kPaths.node_installed);
  return std::nullopt;
}

// The script needs to be a file but not executable, since node runs it. The places are tried in
// order: beside a dsh on PATH, npm's global folder, then the prefix of the given node.
std::optional<fs::path> find_dsh_script(const std::optional<fs::path>& node, const EnvLookup& env) {
  // npm puts a global package's command in <prefix>/bin and the package in
  // <prefix>/lib/node_modules.
  for (const auto& folder : path_folders(env)) {
    if (!is_file(folder / kPaths.dsh_marker)) continue;
    // For a dsh in /usr/local/bin this looks below /usr/local/lib/node_modules. If the script is
    // not there, the next PATH folder is tried.
    fs::path script = folder.parent_path() / "lib" / "node_modules" / kPaths.dsh_script;
    if (is_file(script)) return script;
  }
  if (auto modules = npm_global_modules(env); modules && is_file(*modules / kPaths.dsh_script)) {
    return *modules / kPaths.dsh_script;
  }
  if (node) {
    fs::path script = node->parent_path().parent_path() / "lib" / "node_modules" / kPaths.dsh_script;
    if (is_file(script)) return script;
  }
  return std::nullopt;
}

// A missing file, invalid UTF-8 and malformed JSON all give none. A valid file may still hold a
// list or a number, so callers must check the type before looking up members.
std::optional<shell::Json> read_json_file(const fs::path& path) {
  std::string bytes;
  if (!read_whole_file(path, bytes) || !is_valid_utf8(bytes)) return std::nullopt;
  // The false turns off exceptions; a parse error gives a discarded value instead.
  shell::Json value = shell::Json::parse(bytes, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Makes differently written paths comparable: "C:\Work\App\" becomes "c:/work/app". Folders that
// differ only in case therefore count as the same. The result is for comparing, not for opening
// files.
std::string normalize_project_path(const std::string& path) {
  std::string text = utf8_lossy(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
  return unicode_lower(text);
}

// Gathers the server tables from three places: the top of .claude.json, its entries for this
// working folder, and the folder's .mcp.json. A server is denied when its name contains "zemro" or
// its settings mention the product domain.
std::vector<std::string> claude_denied_tools(const fs::path& working_folder, const EnvLookup& env) {
  // Present from the start, so the list is never empty and --disallowedTools always gets a value.
  std::vector<std::string> denied = {"mcp__claude_ai_Zemro"};
  std::optional<shell::Json> claude_json;
  if (auto h = home(env)) claude_json = read_json_file(*h / ".claude.json");
  auto project_json = read_json_file(working_folder / ".mcp.json");

  // These point into claude_json and project_json, which must stay alive and unchanged until the
  // loop below is done.
  std::vector<const shell::Json*> tables;
  auto servers_of = [&](const shell::Json& holder) {
    if (!holder.is_object()) return;
    auto it = holder.find("mcpServers");
    if (it != holder.end() && it->is_object()) tables.push_back(&*it);
  };
  if (claude_json) {
    servers_of(*claude_json);
    auto projects = claude_json->is_object() ? claude_json->find("projects") : claude_json->end();
    if (claude_json->is_object() && projects != claude_json->end() && projects->is_object()) {
      std::string folder = normalize_project_path(working_folder.string());
      for (const auto& [name, project] : projects->items()) {
        // Several entries can normalize to the same folder; the servers of each are taken.
        if (normalize_project_path(name) == folder) servers_of(project);
      }
    }
  }
  if (project_json) servers_of(*project_json);

  // The settings are lowered before the search but this text is not, so the constant must be in
  // lower case to match.
  const std::string domain = kProductDomain;
  for (const auto* table : tables) {
    for (const auto& [name, value] : table->items()) {
      bool mentions = unicode_lower(name).find("zemro") != std::string::npos ||
                      unicode_lower(compact(value)).find(domain) != std::string::npos;
      std::string prefix = tool_prefix(name);
      // The exact name "zemro" is the server that build_agent_command adds and allows itself, so
      // it is spared, while "Zemro" is denied as "mcp__Zemro". Names such as "my.zemro" and "my
      // zemro" share one prefix, which is listed once.
      if (name != "zemro" && mentions && std::find(denied.begin(), denied.end(), prefix) == denied.end()) {
        denied.push_back(prefix);
      }
    }
  }
  return denied;
}

// Returns the command to start, or an error text when the program is not found. Nothing is started
// or written to disk here.
std::variant<LaunchCommand, std::string> build_agent_command(const std::string& provider, const StartOptions& options,
                                                             const BridgeCommand& bridge,
                                                             const fs::path& working_folder, const EnvLookup& env) {
  shell::Json args_json = bridge.args;
  if (provider == "claude") {
    auto program = find_claude(env);
    if (!program) return std::string("claude-not-found");
    shell::Json config = {
        {"mcpServers", {{"zemro", {{"args", args_json}, {"command", bridge.command}, {"type", "stdio"}}}}}};
    std::string denied;
    // Joined into one argument with commas and no spaces, as in "mcp__claude_ai_Zemro,mcp__Zemro".
    for (const auto& tool : claude_denied_tools(working_folder, env)) denied += (denied.empty() ? "" : ",") + tool;
    std::vector<std::string> args = {"-p",
                                     "--input-format", "stream-json",
                                     "--output-format", "stream-json",
                                     "--verbose",
                                     "--include-partial-messages",
                                     "--permission-prompts", "host",
                                     "--permission-prompt-tool", "stdio",
                                     "--permission-mode", options.permission_mode,
                                     "--mcp-config", compact(config),
                                     "--allowedTools", "mcp__zemro",
                                     "--append-system-prompt", options.system_prompt};
    if (options.resume) args.insert(args.end(), {"--resume", *options.resume});
    // "default" is treated like no choice: the flag is left out and claude picks its own model.
    if (options.model && *options.model != "default") args.insert(args.end(), {"--model", *options.model});
    if (options.effort) args.insert(args.end(), {"--effort", *options.effort});
    args.insert(args.end(), {"--disallowedTools", denied});
    LaunchCommand launch{*program, std::move(args), {}};
    // A value the user has set is left alone.
    if (!env("MCP_TIMEOUT")) launch.env.emplace_back("MCP_TIMEOUT", "8000");
    return launch;
  }
  if (provider == "codex") {
    // Codex reads the value after "=" as TOML, where JSON strings and lists of strings are valid
    // too. The quotes that compact adds are thus part of the setting, as in command="/opt/z".
    auto launch = codex_command({"app-server", "-c", "mcp_servers.zemro.command=" + compact(bridge.command), "-c",
                                 "mcp_servers.zemro.args=" + compact(args_json)},
                                env);
    if (!launch) return std::string("codex-not-found");
    return *launch;
  }
  if (provider == "opencode") {
    auto program = find_opencode(env);
    if (!program) return std::string("opencode-not-found");
    // OpenCode wants one list with the program first: command "z" with the argument "a" becomes
    // ["z","a"].
    shell::Json command = shell::Json::array({bridge.command});
    for (const auto& a : bridge.args) command.push_back(a);
    shell::Json config = {{"mcp", {{"zemro", {{"command", command}, {"enabled", true}, {"type", "local"}}}}},
                          {"permission", {{"bash", "ask"}, {"edit", "ask"}}}};
    // The configuration travels in the environment, so none of the user's files change.
    return LaunchCommand{*program, {"acp"}, {{"OPENCODE_CONFIG_CONTENT", compact(config)}}};
  }
  if (provider == "deepseek") {
    auto node = find_node(env);
    auto script = find_dsh_script(node, env);
    // One error covers both: without node the script cannot run, even if it was found.
    if (!node || !script) return std::string("dsh-not-found");
    return LaunchCommand{*node, {script->string(), "--profile", "acp"}, {}};
  }
  // agent_start refuses unknown names earlier; this answers other callers.
  return std::string("bad provider");
}

}  // namespace zemro
