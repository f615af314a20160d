/*
 * Checks the sign-in relay at two levels. The first tests feed raw program output to
 * strip_escapes, LoginOutput and clean_login_code and look at the text and JSON events that come
 * back. The later ones run whole sign-ins and sign-outs against shell scripts in the sandbox's bin
 * folder, which has to be filled before start_login or logout looks there through env(). Events of
 * a running sign-in reach the fixture through agents->emit, are stored under its mutex, and wake
 * the test thread in wait_for.
 */
#include "desktop/agent_login.h"

#include <algorithm>
#include <condition_variable>
#include <future>

#include "agent_sandbox.h"

namespace zemro {
namespace {

TEST(LoginOutput, EscapesAreRemoved) {
  struct Case {
    std::string in, out;
  };
  // A bracket sequence goes up to its final letter, and a link sequence up to either of its two
  // endings, BEL or ESC with a backslash. After any other ESC just one character is dropped: ESC (
  // B b leaves "Bb", and a two-byte character goes whole. A sequence still open at the end of the
  // text vanishes.
  for (const Case& c : std::initializer_list<Case>{
           {"a\x1b[1;32mb\x1b[0mc", "abc"},
           {"a\x1b]8;;https://x\x07link\x1b]8;;\x1b\\z", "alinkz"},
           {"a\x1b(Bb", "aBb"},
           {"a\x1b\xC3\xA9z", "az"},
           {"end\x1b", "end"},
           {"open\x1b[12", "open"},
       }) {
    EXPECT_EQ(strip_escapes(c.in), c.out) << c.in;
  }
}

TEST(LoginOutput, TheAddressOnceAndACodeEventPerRiseOfPrompts) {
  LoginOutput out;
  // The address is split across two reads, so nothing may be reported until the rest has come and
  // something has ended it.
  EXPECT_TRUE(out.feed("Open this: \x1b[4mhtt").empty());
  EXPECT_EQ(out.feed("ps://claude.ai/oauth?x=1&y=2\x1b[0m in a browser\n"),
            (std::vector<std::string>{R"({"kind":"url","url":"https://claude.ai/oauth?x=1&y=2"})"}));
  EXPECT_TRUE(out.feed("or https://other.example/ later\n").empty());
  // One whole prompt and the start of a second: the count rises to 1. The next read completes the
  // second, which raises it to 2 and gives one more event.
  EXPECT_EQ(out.feed("Paste code here: Paste co"), (std::vector<std::string>{R"({"kind":"code"})"}));
  EXPECT_EQ(out.feed("de again\n"), (std::vector<std::string>{R"({"kind":"code"})"}));
  EXPECT_EQ(out.codes, 2u);
  // Two prompts in one read raise the count from 2 to 4 but give a single event.
  EXPECT_EQ(out.feed("Paste code Paste code\n"), (std::vector<std::string>{R"({"kind":"code"})"}));
  EXPECT_EQ(out.codes, 4u);

  LoginOutput both;
  // The address is ended by an ideographic space, which is three bytes long and must not leak into
  // the url.
  EXPECT_EQ(both.feed("https://a.example/\xE3\x80\x80Paste code"),
            (std::vector<std::string>{R"({"kind":"url","url":"https://a.example/"})", R"({"kind":"code"})"}));
}

TEST(LoginOutput, TheKeptTextIsBoundedAtACharacterBoundary) {
  LoginOutput out;
  std::string chunk;
  for (int i = 0; i < 4096 / 2; ++i) chunk += "\xC3\xA9";  // two-byte characters
  // 16 chunks of 4096 bytes fill the text to exactly 65536, which is still kept whole.
  for (int i = 0; i < 16; ++i) out.feed(chunk);
  EXPECT_EQ(out.text.size(), 65536u);
  // One byte more causes the trim. Keeping the last 32768 of 65537 bytes would start at offset
  // 32769, in the middle of a two-byte character, so the start has to move to a lead byte.
  out.feed("x");
  EXPECT_LE(out.text.size(), 32768u);
  EXPECT_EQ(out.text.back(), 'x');
  EXPECT_EQ(static_cast<unsigned char>(out.text[0]), 0xC3);
  // A character cut by a read boundary is replaced, not joined.
  LoginOutput cut;
  cut.feed("\xC3");
  cut.feed("\xA9");
  EXPECT_EQ(cut.text, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(LoginCode, ControlsGoAndWhiteSpaceIsTrimmed) {
  EXPECT_EQ(clean_login_code(" abc\r\n"), "abc");
  // The literal is split because a hex escape would take the following b as another digit. Only
  // the ESC itself goes here, while strip_escapes would drop the b too.
  EXPECT_EQ(clean_login_code("a\x1b" "b c\t"), "ab c");
}

// Sign-ins of a fake Claude: a shell script standing in for `claude auth login`.
struct Login : Sandbox {
  std::shared_ptr<Agents> agents = std::make_shared<Agents>();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> events;  // window, payload

  void SetUp() override {
    // The base creates root and resets vars, so it has to run before path() stores PATH there.
    Sandbox::SetUp();
    path({(root / "bin").string()});
    agents->emit = [this](const std::string& label, const std::string& event, const std::string& payload) {
      EXPECT_EQ(event, "agent-login");
      std::lock_guard lock(mutex);
      events.emplace_back(label, payload);
      changed.notify_all();
    };
  }
  void claude(const std::string& script) { file("bin/claude", "#!/bin/sh\n" + script); }
  // Counts all events since the test began, not those since the last call. A timeout ends only
  // this helper; the test itself goes on.
  void wait_for(size_t count) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; }))
        << events.size();
  }
};

TEST_F(Login, AddressCodeAndTheCodeWrittenThenDone) {
  // The address goes to standard output and the prompt to the error stream. Exit 0 needs exactly
  // "abc", so a carriage return left on the code would end in exit 4 and "ok":false.
  claude("echo \"$1 $2: visit https://claude.ai/x\"; echo 'Paste code here' >&2; read c; [ \"$c\" = abc ] && exit 0; exit 4\n");
  ASSERT_EQ(start_login(agents, "main", "claude", env()), std::nullopt);
  wait_for(2);
  std::promise<std::optional<std::string>> written;
  send_login_code(*agents, "main", " abc\r\n", [&](auto error) { written.set_value(error); });
  EXPECT_EQ(written.get_future().get(), std::nullopt);
  wait_for(3);
  std::lock_guard lock(mutex);
  using E = std::pair<std::string, std::string>;
  // The two streams race each other: the address and the prompt come in either order.
  std::sort(events.begin(), events.begin() + 2);
  EXPECT_EQ(events, (std::vector<E>{{"main", R"({"kind":"code"})"},
                                    {"main", R"({"kind":"url","url":"https://claude.ai/x"})"},
                                    {"main", R"({"kind":"done","ok":true})"}}));
  // Read straight after the "done" event, so the slot must be empty before that event is sent.
  EXPECT_FALSE(agents->login);
}

TEST_F(Login, AnotherWindowsStartReplacesAndCancelOnlyByTheOwner) {
  claude("read c; exit 0\n");
  ASSERT_EQ(start_login(agents, "a", "claude", env()), std::nullopt);
  ASSERT_EQ(start_login(agents, "a", "claude", env()), std::nullopt);  // same window: no event
  // Window b takes the sign-in over, and a is told by a "done" that is not ok.
  ASSERT_EQ(start_login(agents, "b", "claude", env()), std::nullopt);
  wait_for(1);
  std::promise<std::optional<std::string>> refused;
  send_login_code(*agents, "a", "x", [&](auto error) { refused.set_value(error); });
  EXPECT_EQ(refused.get_future().get(), "not signing in");

  // Window a no longer owns the sign-in, so its cancel changes nothing. The owner's cancel empties
  // the slot at once and sends no event.
  cancel_login(*agents, "a");
  ASSERT_TRUE(agents->login);
  cancel_login(*agents, "b");
  EXPECT_FALSE(agents->login);
  // A later sign-in that ends at once: by its "done" the cancelled ones' watchers
  // have long seen their ends, and none of them spoke.
  claude("exit 3\n");
  ASSERT_EQ(start_login(agents, "c", "claude", env()), std::nullopt);
  wait_for(2);
  std::lock_guard lock(mutex);
  using E = std::pair<std::string, std::string>;
  EXPECT_EQ(events, (std::vector<E>{{"a", R"({"kind":"done","ok":false})"}, {"c", R"({"kind":"done","ok":false})"}}));
}

TEST_F(Login, MissingProgramsAndUnknownProviders) {
  EXPECT_EQ(start_login(agents, "a", "claude", env()), "claude-not-found");
  EXPECT_EQ(start_login(agents, "a", "codex", env()), "codex-not-found");
  // OpenCode can be signed out of but has no sign-in here, so it is refused as a provider before
  // any search.
  EXPECT_EQ(start_login(agents, "a", "opencode", env()), "bad provider");
  EXPECT_EQ(logout("claude", env()), (std::variant<bool, std::string>(std::string("claude-not-found"))));
  EXPECT_EQ(logout("gemini", env()), (std::variant<bool, std::string>(std::string("bad provider"))));
}

TEST_F(Login, SignOuts) {
  // The script's exit status becomes the result: 0 gives true, and codex's 1 below gives false
  // rather than an error text.
  claude("[ \"$1 $2\" = 'auth logout' ]\n");
  file("bin/codex", "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(logout("claude", env()), (std::variant<bool, std::string>(true)));
  EXPECT_EQ(logout("codex", env()), (std::variant<bool, std::string>(false)));
  // No stored OpenCode credentials: true without any server.
  EXPECT_EQ(logout("opencode", env()), (std::variant<bool, std::string>(true)));

  vars["DSH_HOME"] = (root / "dsh").string();
  file("dsh/.env", "A=1\nDEEPSEEK_API_KEY=sk-1\n", false);
  EXPECT_EQ(logout("deepseek", env()), (std::variant<bool, std::string>(true)));
  file("dsh/.env", "DEEPSEEK_API_KEY=sk-1\n", false);
  // Sign-out cannot take a key out of the environment, so the answer is false, yet the key's line
  // is still removed from the file, which stays behind empty.
  vars["DEEPSEEK_API_KEY"] = "sk-env";
  EXPECT_EQ(logout("deepseek", env()), (std::variant<bool, std::string>(false)));
  EXPECT_EQ(fs::file_size(root / "dsh/.env"), 0u);
}

}  // namespace
}  // namespace zemro
