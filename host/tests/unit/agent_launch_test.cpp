/*
 * Checks which program, arguments and extra environment start each agent, and where the programs
 * are looked for. Each sandbox test lays out files under a temporary root, sets the variables that
 * env() passes on, and compares the result with exact paths and argument lists. Since PATH, the
 * home folder and the npm prefix are all replaced, the agents installed on the machine play no
 * part. The later tests cover the list of tools denied to Claude and the path and JSON helpers.
 */
#include "desktop/agent_launch.h"

#include "agent_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace zemro {
namespace {

namespace fs = std::filesystem;

// The command an agent runs to reach the host's own tools. The same program and arguments reappear
// below in each provider's own configuration format.
const BridgeCommand kBridge{"/opt/zemro/zemro", {"--mcp", "/data/mcp-endpoint.json", "--panel", "win-3"}};
// Compared as text, so the order of the keys matters: they are sorted by name at each level.
const std::string kMcpConfig =
    R"({"mcpServers":{"zemro":{"args":["--mcp","/data/mcp-endpoint.json","--panel","win-3"],"command":"/opt/zemro/zemro","type":"stdio"}}})";

// The base for the Claude cases. Effort, model and resume are left alone here, so a case sets only
// what it is about.
StartOptions claude_options() {
  StartOptions o;
  o.permission_mode = "acceptEdits";
  o.system_prompt = "Be brief.";
  return o;
}

using Sandboxed = Sandbox;

// Compares the complete argument list, so a flag that moves, doubles or goes missing fails.
TEST_F(Sandboxed, ClaudeArgumentsInOrderWithTheOptionalFlags) {
  auto claude = file("bin/claude");
  path({(root / "bin").string()});
  struct Case {
    const char* name;
    std::function<void(StartOptions&)> change;
    std::vector<std::string> tail;  // after the system prompt, before --disallowedTools
    std::string prompt = "Be brief.";
  };
  // Only the exact word "default" means no model; "Default" is passed on. The last case sets its
  // options in another order than the flags must appear in, which shows that the order comes from
  // the builder.
  const std::vector<Case> cases = {
      {"no optional flags", [](StartOptions&) {}, {}},
      {"model default is no model", [](StartOptions& o) { o.model = "default"; }, {}},
      {"model Default is passed", [](StartOptions& o) { o.model = "Default"; }, {"--model", "Default"}},
      {"empty prompt still an argument", [](StartOptions& o) { o.system_prompt = ""; }, {}, ""},
      {"all three in order",
       [](StartOptions& o) {
         o.effort = "high";
         o.model = "opus";
         o.resume = "0f3A-9";
       },
       {"--resume", "0f3A-9", "--model", "opus", "--effort", "high"}},
  };
  for (const auto& c : cases) {
    StartOptions o = claude_options();
    c.change(o);
    auto built = build_agent_command("claude", o, kBridge, root / "work", env());
    // The result holds either a LaunchCommand or an error text; asserting first keeps the std::get
    // below from throwing.
    ASSERT_TRUE(std::holds_alternative<LaunchCommand>(built)) << c.name;
    const auto& launch = std::get<LaunchCommand>(built);
    std::vector<std::string> want = {"-p",
                                     "--input-format", "stream-json",
                                     "--output-format", "stream-json",
                                     "--verbose",
                                     "--include-partial-messages",
                                     "--permission-prompts", "host",
                                     "--permission-prompt-tool", "stdio",
                                     "--permission-mode", "acceptEdits",
                                     "--mcp-config", kMcpConfig,
                                     "--allowedTools", "mcp__zemro",
                                     "--append-system-prompt", c.prompt};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    // Denied even without any configuration file in the sandbox.
    want.insert(want.end(), {"--disallowedTools", "mcp__claude_ai_Zemro"});
    EXPECT_EQ(launch.program, claude) << c.name;
    EXPECT_EQ(launch.args, want) << c.name;
    EXPECT_EQ(launch.env, (std::vector<std::pair<std::string, std::string>>{{"MCP_TIMEOUT", "8000"}})) << c.name;
  }
}

TEST_F(Sandboxed, ClaudeKeepsAnMcpTimeoutAlreadySetEvenEmpty) {
  file("bin/claude");
  path({(root / "bin").string()});
  // Set but empty still counts as set, so the 8000 of the test above must not be added over it.
  vars["MCP_TIMEOUT"] = "";
  auto built = build_agent_command("claude", claude_options(), kBridge, root / "work", env());
  EXPECT_TRUE(std::get<LaunchCommand>(built).env.empty());
}

// The three agents take the bridge in different ways: codex as -c settings on the command line,
// opencode as JSON in an environment variable, and deepseek not at all in its launch command.
TEST_F(Sandboxed, OtherProvidersCommandLines) {
  auto codex = file("bin/codex");
  auto opencode = file("bin/opencode");
  auto node = file("bin/node");
  // Marks bin as belonging to a dsh installation. What gets started is node with the script, so
  // this file's own path is not in the result.
  file("bin/dsh");
  auto script = file("lib/node_modules/@deepseek-ai/dsh/lib/bin.js", "", false);
  path({(root / "bin").string()});

  // Throws if the builder returned an error text, which fails the test as well.
  auto c = std::get<LaunchCommand>(build_agent_command("codex", {}, kBridge, root / "work", env()));
  EXPECT_EQ(c.program, codex);
  EXPECT_EQ(c.args, (std::vector<std::string>{
                        "app-server", "-c", R"(mcp_servers.zemro.command="/opt/zemro/zemro")", "-c",
                        R"(mcp_servers.zemro.args=["--mcp","/data/mcp-endpoint.json","--panel","win-3"])"}));
  EXPECT_TRUE(c.env.empty());

  auto o = std::get<LaunchCommand>(build_agent_command("opencode", {}, kBridge, root / "work", env()));
  EXPECT_EQ(o.program, opencode);
  EXPECT_EQ(o.args, std::vector<std::string>{"acp"});
  ASSERT_EQ(o.env.size(), 1u);
  EXPECT_EQ(o.env[0].first, "OPENCODE_CONFIG_CONTENT");
  EXPECT_EQ(o.env[0].second,
            R"({"mcp":{"zemro":{"command":["/opt/zemro/zemro","--mcp","/data/mcp-endpoint.json","--panel","win-3"],"enabled":true,"type":"local"}},"permission":{"bash":"ask","edit":"ask"}})");

  auto d = std::get<LaunchCommand>(build_agent_command("deepseek", {}, kBridge, root / "work", env()));
  EXPECT_EQ(d.program, node);
  EXPECT_EQ(d.args, (std::vector<std::string>{script.string(), "--profile", "acp"}));
  EXPECT_TRUE(d.env.empty());
}

TEST_F(Sandboxed, MissingProgramsGiveTheirErrorTexts) {
  // No agent has been put into the sandbox yet, so each provider has to report its own text.
  for (const auto& [provider, error] : std::vector<std::pair<std::string, std::string>>{
           {"claude", "claude-not-found"},
           {"codex", "codex-not-found"},
           {"opencode", "opencode-not-found"},
           {"deepseek", "dsh-not-found"}}) {
    auto built = build_agent_command(provider, claude_options(), kBridge, root / "work", env());
    ASSERT_TRUE(std::holds_alternative<std::string>(built)) << provider;
    EXPECT_EQ(std::get<std::string>(built), error);
  }
  // node alone is not the DeepSeek agent.
  file("bin/node");
  path({(root / "bin").string()});
  EXPECT_EQ(std::get<std::string>(build_agent_command("deepseek", {}, kBridge, root / "work", env())),
            "dsh-not-found");
}

TEST_F(Sandboxed, SearchOrder) {
  auto first = file("first/claude");
  file("second/claude");
  fs::create_directories(root / "folder/claude");  // a folder named like the program does not count
  file("plain/claude", "", false);                  // nor does a file that cannot be run
  // The two unusable absolute entries stand before the good ones, so the search has to move on
  // past a bad match and not stop at it. After that, the first usable entry wins over the second.
  path({"", "relative/bin", (root / "folder").string(), (root / "plain").string(), (root / "first").string(),
        (root / "second").string()});
  EXPECT_EQ(find_claude(env()), first);

  // A relative entry is skipped even when it names a real folder from here.
  std::error_code ec;
  fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is put back below for the tests that
  // follow.
  fs::current_path(root);
  path({"second"});
  EXPECT_EQ(find_claude(env()), std::nullopt);
  fs::current_path(before, ec);

  // With nothing on PATH, the folder .local/bin in the home folder is the fallback.
  path({});
  auto in_home = file("home/.local/bin/claude");
  EXPECT_EQ(find_claude(env()), in_home);
}

// Through npm the native program inside the package is started directly, and the two variables
// tell codex that npm manages it.
TEST_F(Sandboxed, CodexThroughNpmLayoutGetsManagedVariablesButNotOnPath) {
  vars["npm_config_prefix"] = (root / "npm").string();
  fs::path package = root / "npm/lib/node_modules/@openai/codex";
  auto vendored =
      file("npm/lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");
  auto through_npm = codex_command({"login", "status"}, env());
  ASSERT_TRUE(through_npm);
  EXPECT_EQ(through_npm->program, vendored);
  EXPECT_EQ(through_npm->args, (std::vector<std::string>{"login", "status"}));
  EXPECT_EQ(through_npm->env, (std::vector<std::pair<std::string, std::string>>{
                                  {"CODEX_MANAGED_PACKAGE_ROOT", package.string()}, {"CODEX_MANAGED_BY_NPM", "1"}}));

  // The npm package is still in place, so this shows that PATH is preferred over it, and that the
  // variables then stay away.
  auto on_path = file("bin/codex");
  path({(root / "bin").string()});
  auto direct = codex_command({"login"}, env());
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->program, on_path);
  EXPECT_TRUE(direct->env.empty());
}

// Adds the sources from weakest to strongest and leaves the earlier ones in place, so each step
// also proves the order: the place of node, then the prefix in .npmrc, then npm_config_prefix.
TEST_F(Sandboxed, NpmGlobalFolderFromSettingRcOrNode) {
  EXPECT_EQ(npm_global_modules(env()), std::nullopt);
  file("usr/bin/node");
  path({(root / "usr/bin").string()});
  // The prefix is the folder above node's bin: usr/bin/node gives usr, and from there
  // usr/lib/node_modules.
  EXPECT_EQ(npm_global_modules(env()), root / "usr/lib/node_modules");
  // The ~ has to be replaced by the home folder, and the registry line before the prefix passed
  // over.
  file("home/.npmrc", "registry=https://example.invalid/\nprefix = ~/.npm-global\n", false);
  EXPECT_EQ(npm_global_modules(env()), root / "home/.npm-global/lib/node_modules");
  vars["npm_config_prefix"] = "/opt/npm";
  EXPECT_EQ(npm_global_modules(env()), fs::path("/opt/npm/lib/node_modules"));
}

TEST_F(Sandboxed, OpencodeAndDshFallbacks) {
  vars["npm_config_prefix"] = (root / "npm").string();
  auto opencode = file("npm/lib/node_modules/opencode-ai/bin/opencode");
  EXPECT_EQ(find_opencode(env()), opencode);

  const std::string s = "lib/node_modules/@deepseek-ai/dsh/lib/bin.js";
  auto in_npm = file("npm/" + s, "", false);
  auto beside_marker = file("marked/" + s, "", false);
  file("unmarked/" + s, "", false);
  file("marked/bin/dsh");
  fs::create_directories(root / "unmarked/bin");
  // The unmarked folder comes first and does hold the script, but without a dsh in its bin it does
  // not count, so the marked one wins.
  path({(root / "unmarked/bin").string(), (root / "marked/bin").string()});
  EXPECT_EQ(find_dsh_script(std::nullopt, env()), beside_marker);
  path({(root / "unmarked/bin").string()});
  EXPECT_EQ(find_dsh_script(std::nullopt, env()), in_npm);
  // With the npm prefix gone as well, the script is found relative to the node program passed in,
  // two levels up and then under lib.
  vars.erase("npm_config_prefix");
  auto node = file("nodejs/bin/node");
  auto beside_node = file("nodejs/" + s, "", false);
  EXPECT_EQ(find_dsh_script(node, env()), beside_node);
}

// The denied tools: fixtures of .claude.json and .mcp.json against the working folder.
TEST_F(Sandboxed, ClaudeDeniedTools) {
  const std::string work = (root / "work").string();
  struct Case {
    const char* name;
    std::string claude_json;  // empty: no file
    std::string mcp_json;
    std::vector<std::string> want;
  };
  std::string upper_work = work;
  // The cast matters because toupper is undefined for negative char values, which bytes above 127
  // can be.
  for (auto& c : upper_work) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A server is denied when its name, command or address points to the product, except for the
  // exact name "zemro", which is the entry the launch itself adds. Characters a tool name cannot
  // hold become one underscore each: "my wiki" gives my_wiki, and the two bytes of "ï" give a
  // single one.
  const std::vector<Case> cases = {
      {"no files", "", "", {"mcp__claude_ai_Zemro"}},
      {"unreadable files count as absent", "{not json", "\xff\xfe", {"mcp__claude_ai_Zemro"}},
      {"zemro exactly is ours, Zemro pointing at the bridge is denied",
       R"({"mcpServers":{"zemro":{"command":"/opt/zemro/zemro"},"Zemro":{"command":"/opt/zemro/zemro"},"other":{"command":"x"}}})",
       "",
       {"mcp__claude_ai_Zemro", "mcp__Zemro"}},
      {"the product's domain in capitals, a space in the name",
       R"({"mcpServers":{"my wiki":{"url":"https://ZEMRO.APP/mcp"}}})", "", {"mcp__claude_ai_Zemro", "mcp__my_wiki"}},
      {"same name in both files gives one entry, non-ASCII one underscore",
       R"({"mcpServers":{"zemro-old":{},"wikï":{"url":"https://zemro.app"}}})",
       R"({"mcpServers":{"zemro-old":{"command":"y"}}})",
       {"mcp__claude_ai_Zemro", "mcp__wik_", "mcp__zemro-old"}},
      {"this project's servers match despite case, separators and trailing slash",
       R"({"projects":{")" + upper_work + R"(/":{"mcpServers":{"ZemroLocal":{}}},"/elsewhere":{"mcpServers":{"zemro2":{}}}}})",
       "",
       {"mcp__claude_ai_Zemro", "mcp__ZemroLocal"}},
      {"order: global, project, then .mcp.json; names in byte order",
       R"({"mcpServers":{"b-zemro":{},"a-zemro":{}},"projects":{")" + work + R"(":{"mcpServers":{"c-zemro":{}}}}})",
       R"({"mcpServers":{"Zemro-2":{},"zemro":{}}})",
       {"mcp__claude_ai_Zemro", "mcp__a-zemro", "mcp__b-zemro", "mcp__c-zemro", "mcp__Zemro-2"}},
  };
  for (const auto& c : cases) {
    // Clears the files of the case before; remove does nothing when there is no such file.
    fs::remove(root / "home/.claude.json");
    fs::remove(root / "work/.mcp.json");
    if (!c.claude_json.empty()) file("home/.claude.json", c.claude_json, false);
    if (!c.mcp_json.empty()) file("work/.mcp.json", c.mcp_json, false);
    // The order counts here too: the fixed entry first, then the names in the order of their
    // sources.
    EXPECT_EQ(claude_denied_tools(root / "work", env()), c.want) << c.name;
  }
}

TEST(NormalizeProjectPath, SeparatorsTrailingAndCase) {
  EXPECT_EQ(normalize_project_path("C:\\Users\\Ann\\Wiki\\"), "c:/users/ann/wiki");
  // Lowercasing covers letters beyond ASCII, and all trailing slashes go, not just one.
  EXPECT_EQ(normalize_project_path("/Home/ÄNN//"), "/home/änn");
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD, which is EF BF BD in
  // UTF-8.
  EXPECT_EQ(normalize_project_path("/x/\xff"), "/x/\xef\xbf\xbd");
}

TEST(ReadJsonFile, MissingInvalidAndValid) {
  std::string tmpl = (fs::temp_directory_path() / "zemro-json-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters, so it needs the string's own buffer.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  // Each temporary stream closes at the end of its statement, so the content is written before the
  // file is read.
  std::ofstream(dir / "bad") << "{\"a\":";
  // E9 is "é" in Latin-1, but here it is an incomplete UTF-8 sequence, so the file is refused
  // although its JSON structure is complete.
  std::ofstream(dir / "latin1") << "{\"a\":\"\xe9\"}";
  std::ofstream(dir / "good") << "{\"a\":[1]}";
  EXPECT_EQ(read_json_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_json_file(dir / "bad"), std::nullopt);
  EXPECT_EQ(read_json_file(dir / "latin1"), std::nullopt);
  EXPECT_EQ(read_json_file(dir), std::nullopt);  // a folder
  EXPECT_EQ(read_json_file(dir / "good"), shell::Json::parse(R"({"a":[1]})"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zemro
