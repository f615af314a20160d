/*
 * Checks how the state of the agent programs is worked out: installed or not, signed in or not,
 * and what is wrong with a key. Parsers of short program answers come first, then the readers of
 * credential files, then run_with_timeout, and near the end agent_providers, whose JSON list
 * brings these results together. The Status tests take HOME, PATH and the other variables from the
 * sandbox's vars, so changing an entry between two calls moves where the next call looks. Many
 * results have a third state, nullopt or null, for "could not be determined", which must not be
 * confused with false.
 */
#include "desktop/agent_status.h"

#include "agent_sandbox.h"

namespace zemro {
namespace {

TEST(NodeVersion, AcceptedRefusedAndUndetermined) {
  struct Case {
    const char* text;
    std::optional<bool> ok;
  };
  // The rule is no single minimum: 22.18 and 24.2 pass while 23.11 and 24.1 do not. Leading v's
  // and white space are skipped and the patch number may be missing, but major and minor must both
  // be plain numbers. A major number too large to hold is undetermined, not accepted as new.
  for (const Case& c : std::initializer_list<Case>{
           {"v24.1.0\n", false},
           {"v23.11.0", false},
           {"v22.17.1", false},
           {"v20.0.0", false},
           {"v24.2.0", true},
           {"  v22.18.0\r\n", true},
           {"v25.0.0", true},
           {"vv26.1", true},
           {"v24", std::nullopt},
           {"not a version", std::nullopt},
           {"v24.x.1", std::nullopt},
           {"v-1.2", std::nullopt},
           {"v99999999999.0", std::nullopt},
       }) {
    EXPECT_EQ(node_version_ok(c.text), c.ok) << c.text;
  }
}

TEST(ClaudeStatus, OnlyABooleanLoggedInCounts) {
  struct Case {
    const char* text;
    std::optional<bool> logged_in;
  };
  // The whole output must be one JSON object with a real boolean. A warning line before the
  // object, or "true" as a string, leaves the answer unknown rather than signed out.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"loggedIn":true,"authMethod":"api_key"})", true},
           {R"({"loggedIn":false})", false},
           {R"({"loggedIn":"true"})", std::nullopt},
           {"warning: old config\n{\"loggedIn\":true}", std::nullopt},
           {"", std::nullopt},
           {"[true]", std::nullopt},
           {R"({"signedIn":true})", std::nullopt},
       }) {
    EXPECT_EQ(parse_logged_in(c.text), c.logged_in) << c.text;
  }
}

TEST(KeyCheck, OutcomeOfTheScriptsLine) {
  struct Case {
    const char* output;
    KeyCheck outcome;
  };
  // The first word is the HTTP status and the second the balance flag, which counts only with 200:
  // "500 true" stays unchecked. 401, 403 and 402 decide without it.
  for (const Case& c : std::initializer_list<Case>{
           {"401 -\n", KeyCheck::Invalid},
           {"403 undefined", KeyCheck::Invalid},
           {"200 true\n", KeyCheck::Ok},
           {"200 false", KeyCheck::NoBalance},
           {"402 -", KeyCheck::NoBalance},
           {"200 undefined", KeyCheck::Unchecked},
           {"error -", KeyCheck::Unchecked},
           {"500 true", KeyCheck::Unchecked},
           {"", KeyCheck::Unchecked},
       }) {
    EXPECT_EQ(key_check_outcome(c.output), c.outcome) << c.output;
  }
}

TEST(TrimWhite, UnicodeSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white("\xE3\x80\x80 a b\t\r\n\xC2\xA0"), "a b");
  EXPECT_EQ(trim_white(" \n "), "");
  // An invalid byte is not white space, so it stops the trimming and stays as it is.
  EXPECT_EQ(trim_white("\xFF x"), "\xFF x");
}

using Status = Sandbox;

TEST_F(Status, HomesAndFilesFollowTheEnvironment) {
  EXPECT_EQ(dsh_home(env()), root / "home" / ".dsh");
  // A relative DSH_HOME is used as given and not joined to the home folder.
  vars["DSH_HOME"] = "relative/dsh";
  EXPECT_EQ(dsh_home(env()), fs::path("relative/dsh"));
  EXPECT_EQ(opencode_auth_path(env()), root / "home" / ".local/share/opencode/auth.json");
  vars["XDG_DATA_HOME"] = (root / "data").string();
  EXPECT_EQ(opencode_auth_path(env()), root / "data" / "opencode" / "auth.json");
  // With neither its own variable nor HOME set there is no path at all, and reading the
  // credentials then gives an empty list instead of failing.
  vars.erase("HOME");
  vars.erase("DSH_HOME");
  vars.erase("XDG_DATA_HOME");
  EXPECT_EQ(dsh_home(env()), std::nullopt);
  EXPECT_EQ(opencode_auth_path(env()), std::nullopt);
  EXPECT_TRUE(read_opencode_auth(env()).empty());
}

TEST_F(Status, OpencodeCredentialNamesInByteOrder) {
  fs::path auth = "home/.local/share/opencode/auth.json";
  EXPECT_TRUE(read_opencode_auth(env()).empty());
  file(auth, "{}");
  EXPECT_TRUE(read_opencode_auth(env()).empty());
  // Only the top-level names count; the values may be an empty object or even a number. Byte order
  // puts "Zed" before "anthropic", as capitals have lower codes. In the array below, "opencode" is
  // an element and not a name.
  file(auth, R"({"opencode":{"type":"api","key":"k"},"anthropic":{},"Zed":1})");
  EXPECT_EQ(read_opencode_auth(env()), (std::vector<std::string>{"Zed", "anthropic", "opencode"}));
  file(auth, R"(["opencode"])");
  EXPECT_TRUE(read_opencode_auth(env()).empty());
}

TEST_F(Status, DeepseekKeyFromItsThreeSources) {
  struct Case {
    const char* name;
    const char* yaml;  // null: no file
    const char* variable;
    const char* dotenv;
    std::optional<std::string> key;
  };
  // The yaml file wins over the variable, and the variable over .env. An unusable value such as
  // null, ~ or "" does not end the search: with the variable set to ~, the key comes from .env.
  // Quotes are removed from values in the files, but a variable is only trimmed and keeps its
  // quotes.
  for (const Case& c : std::initializer_list<Case>{
           {"yaml refs", "model: x\nrefs:\n  DEEPSEEK_API_KEY: \"sk-yaml\"\n", "sk-var", "DEEPSEEK_API_KEY=sk-env", "sk-yaml"},
           {"yaml crlf and quoted name", "refs:\r\n\t'DEEPSEEK_API_KEY' : sk-crlf\r\n", nullptr, nullptr, "sk-crlf"},
           {"yaml blank line ends refs", "refs:\n\n  DEEPSEEK_API_KEY: sk-late\n", nullptr, nullptr, std::nullopt},
           {"yaml key outside refs", "other:\n  DEEPSEEK_API_KEY: sk-other\n", nullptr, nullptr, std::nullopt},
           {"yaml null falls to variable", "refs:\n  DEEPSEEK_API_KEY: null\n", "  'sk-var'  ", nullptr, "'sk-var'"},
           {"variable unusable", nullptr, "~", "DEEPSEEK_API_KEY = sk-env", "sk-env"},
           {"env first usable line", nullptr, nullptr,
            "# note\r\nDEEPSEEK_API_KEY=null\r\nDEEPSEEK_API_KEY = 'sk-second'\r\n", "sk-second"},
           {"env longer name", nullptr, nullptr, "DEEPSEEK_API_KEY_OLD=sk-no\nDEEPSEEK_API_KEYX=sk-no", std::nullopt},
           {"env empty value", nullptr, nullptr, "DEEPSEEK_API_KEY=\"\"\n", std::nullopt},
           {"nothing", nullptr, nullptr, nullptr, std::nullopt},
       }) {
    // Every case starts without files or variable, since a source left by the case before could
    // answer in place of the one under test.
    fs::remove_all(root / "home" / ".dsh");
    vars.erase("DEEPSEEK_API_KEY");
    if (c.yaml) file("home/.dsh/.credentials.yaml", c.yaml, false);
    if (c.dotenv) file("home/.dsh/.env", c.dotenv, false);
    if (c.variable) vars["DEEPSEEK_API_KEY"] = c.variable;
    EXPECT_EQ(read_dsh_credentials(env()), c.key) << c.name;
  }
}

TEST(RunWithTimeout, AnswerExitAndLateOrMissingCommands) {
  // A non-zero exit still gives an answer, with first false. Only standard output is returned, and
  // its invalid byte (octal 377) becomes the three-byte replacement character.
  auto done = run_with_timeout(LaunchCommand{"/bin/sh", {"-c", "printf 'a\\377b'; echo err >&2; exit 3"}, {}});
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->first);
  EXPECT_EQ(done->second, "a\xEF\xBF\xBD" "b");
  auto ok = run_with_timeout(LaunchCommand{"/bin/sh", {"-c", "echo \"$PROBE\""}, {{"PROBE", "yes"}}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->first);
  EXPECT_EQ(ok->second, "yes\n");
  // A command that runs past its limit and one that cannot be started give the same empty result.
  EXPECT_FALSE(run_with_timeout(LaunchCommand{"/bin/sleep", {"5"}, {}}, std::chrono::milliseconds(200)));
  EXPECT_FALSE(run_with_timeout(LaunchCommand{"/nonexistent/claude", {}, {}}));
}

TEST_F(Status, ProvidersFromFakeProgramsAndFiles) {
  // Executables on PATH only; node answers a version, the DeepSeek check and nothing else.
  file("bin/claude", "#!/bin/sh\necho '{\"loggedIn\":true}'\n");
  file("bin/codex", "#!/bin/sh\nexit 1\n");
  file("bin/opencode", "#!/bin/sh\n");
  // Called with --version the script gives a version good enough for DeepSeek; otherwise it plays
  // the key check, reading the key from ZEMRO_DSH_KEY.
  file("bin/node",
       "#!/bin/sh\n[ \"$1\" = --version ] && { echo v24.2.0; exit 0; }\n"
       "[ \"$ZEMRO_DSH_KEY\" = sk-bad ] && echo '401 -' || echo '200 false'\n");
  // dsh is not on PATH: it is found as a script below the npm prefix, and need not be executable.
  file("npm/lib/node_modules/@deepseek-ai/dsh/lib/bin.js", "", false);
  vars["NPM_CONFIG_PREFIX"] = (root / "npm").string();
  file("home/.local/share/opencode/auth.json", R"({"opencode":{},"openai":{}})");
  file("home/.dsh/.env", "DEEPSEEK_API_KEY=sk-nobalance\n", false);
  path({(root / "bin").string()});

  auto list = agent_providers(env());
  // The dump has its keys in alphabetical order. A key without balance still counts as signed in,
  // with the trouble told apart in keyProblem.
  EXPECT_EQ(list.dump(),
            R"([{"id":"claude","installed":true,"signedIn":true},)"
            R"({"id":"codex","installed":true,"signedIn":false},)"
            R"({"id":"deepseek","installed":true,"keyProblem":"noBalance","signedIn":true},)"
            R"({"credentials":2,"id":"opencode","installed":true,"signedIn":true}])");

  file("home/.dsh/.env", "DEEPSEEK_API_KEY=sk-bad\n", false);
  // 24.1.9 is below the accepted 24.2, so DeepSeek now counts as not installed, with oldNode
  // giving the reason. Its sign-in becomes null although a key is there.
  file("bin/node", "#!/bin/sh\necho v24.1.9\n");
  file("home/.local/share/opencode/auth.json", "{}");
  fs::remove(root / "bin/claude");
  list = agent_providers(env());
  EXPECT_EQ(list[0].dump(), R"({"id":"claude","installed":false,"signedIn":null})");
  EXPECT_EQ(list[2].dump(), R"({"id":"deepseek","installed":false,"oldNode":true,"signedIn":null})");
  EXPECT_EQ(list[3].dump(), R"({"credentials":0,"id":"opencode","installed":true,"signedIn":false})");
}

TEST_F(Status, RefusedKeyIsRememberedAndNoBalanceAskedAgain) {
  fs::path calls = root / "calls";
  // Each run of this node adds a line to the calls file, so the number of lines tells how often
  // the check really started a process.
  std::string node = file("bin/node", "#!/bin/sh\necho x >> '" + calls.string() +
                                          "'\n[ \"$ZEMRO_DSH_KEY\" = sk-refused ] && echo '401 -' || echo '200 false'\n")
                         .string();
  auto lines = [&] {
    std::ifstream in(calls);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  // A refusal is remembered beyond the call, so the second question starts no process. The key
  // differs from those in the other tests, which might otherwise meet a remembered answer.
  EXPECT_EQ(deepseek_balance_check(node, "sk-refused"), KeyCheck::Invalid);
  EXPECT_EQ(deepseek_balance_check(node, "sk-refused"), KeyCheck::Invalid);
  EXPECT_EQ(lines(), 1);
  EXPECT_EQ(deepseek_balance_check(node, "sk-empty"), KeyCheck::NoBalance);
  EXPECT_EQ(deepseek_balance_check(node, "sk-empty"), KeyCheck::NoBalance);
  // One run for the refused key and two for the empty one, as a missing balance is asked about
  // anew each time.
  EXPECT_EQ(lines(), 3);
}

}  // namespace
}  // namespace zemro
