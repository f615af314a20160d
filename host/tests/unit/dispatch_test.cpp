/*
 * Puts calls through dispatch() and checks the replies that come back. The fixture holds the
 * managed states and the declared command table; a test swaps in its own bodies with table.bind(),
 * and run() builds a call, dispatches it and returns what the reply channel recorded. Since the
 * channel answers by itself when released unanswered, run() lets go of the call before it reads
 * the replies. The tests outside the fixture look at the program's own command table and at the
 * instance id.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "desktop/agent.h"
#include "desktop/app_windows.h"
#include "desktop/vault.h"
#include "app/commands.h"

namespace zemro {
namespace {

// Keeps replies in arrival order, so a second answer to one call shows up as a size of 2 instead
// of overwriting the first.
struct Captured {
  std::vector<shell::CommandReply> replies;
};

shell::CommandCall make_call(std::string name, CallBody body, std::shared_ptr<Captured> sink) {
  shell::CommandCall call;
  call.name = std::move(name);
  call.body = std::move(body);
  call.label = "main";
  // The callback holds its own reference to the sink, so a reply sent late, even from the
  // channel's release, still has somewhere to go.
  call.reply = std::make_shared<shell::ReplyChannel>([sink](shell::CommandReply r) { sink->replies.push_back(r); });
  return call;
}

class DispatchTest : public ::testing::Test {
 protected:
  // VaultState is left out on purpose of this set: MissingStateNamesParameterAndCommand needs it
  // absent, and a test that needs it present manages it itself.
  void SetUp() override {
    states.manage(std::make_shared<Agents>());
    states.manage(std::make_shared<AppWindows>());
    table = CommandTable::declared();
  }

  // Dispatches a call and returns what it answered; async tasks run inline.
  std::vector<shell::CommandReply> run(const std::string& name, CallBody body, bool* handled = nullptr) {
    auto sink = std::make_shared<Captured>();
    {
      // The call lives only in this inner block. Its end drops the call's hold on the channel, so
      // the fallback answer is in the sink before the replies are copied out.
      auto call = make_call(name, std::move(body), sink);
      // The runner calls the task at once on this thread, so an async command has finished its
      // body when dispatch() returns and no test has to wait.
      bool h = dispatch(table, states, nullptr, call, [](std::function<void()> task) { task(); });
      if (handled) *handled = h;
    }
    return sink->replies;
  }

  shell::States states;
  CommandTable table;
};

TEST_F(DispatchTest, TableHoldsEightyFiveCommandsFiftyThreeSynchronous) {
  const auto& all = table.all();
  EXPECT_EQ(all.size(), 85u);
  size_t async = 0;
  std::set<std::string> names;
  for (const auto& spec : all) {
    // 32 async out of 85 leaves the 53 synchronous ones of the test's name. Adding or removing a
    // command, or changing its kind, means changing these numbers.
    async += spec.async ? 1 : 0;
    names.insert(spec.name);
    EXPECT_GE(spec.name.size(), 6u);
    EXPECT_LE(spec.name.size(), 24u);
  }
  EXPECT_EQ(async, 32u);
  // The set drops duplicates, so 85 distinct names for 85 entries means no name is declared twice.
  EXPECT_EQ(names.size(), 85u);
}

TEST_F(DispatchTest, UnknownNamesAreNotHandled) {
  // Names must match exactly: another case, a trailing space, the empty name and a plugin's
  // command are all turned down.
  for (const char* name : {"nope", "Vault_status", "vault_status ", "", "plugin:sql|select"}) {
    bool handled = true;
    auto replies = run(name, Json::object(), &handled);
    EXPECT_FALSE(handled) << name;
    // Released unanswered: the channel's own fallback is the only answer.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].error, "no answer");
  }
}

TEST_F(DispatchTest, EveryCallGetsExactlyOneAnswer) {
  table.bind("agent_claim_chat", [](Invocation& inv) { return shell::CommandReply::ok(inv.arg("chat")); });
  // Were this body reached, the answer would be "ran". The case below expects the text about the
  // missing key instead, which shows that arguments are checked first.
  table.bind("agent_chat_holder", [](Invocation&) -> shell::CommandReply { throw std::runtime_error("ran"); });
  table.bind("agent_stop", [](Invocation& inv) { return shell::CommandReply::ok(inv.arg("run")); });

  struct Case {
    std::string name;
    std::string body;
    bool error;
    Json expect;
  };
  // A missing `chat` and a null one both reach the body of agent_claim_chat as null, while
  // agent_chat_holder requires the key. Unknown keys such as `extra` are ignored. For a u64, 3.0
  // is refused although its value is whole, because it was written as a floating point number.
  std::vector<Case> cases = {
      {"agent_claim_chat", R"({})", false, nullptr},
      {"agent_claim_chat", R"({"chat":null})", false, nullptr},
      {"agent_claim_chat", R"({"chat":"c1","extra":[1]})", false, "c1"},
      {"agent_chat_holder", R"({})", true,
       "invalid args `chat` for command `agent_chat_holder`: command agent_chat_holder missing required key chat"},
      {"agent_stop", R"({"run":3.0})", true,
       "invalid args `run` for command `agent_stop`: invalid type: floating point `3.0`, expected u64"},
      {"agent_stop", R"({"run":-1})", true,
       "invalid args `run` for command `agent_stop`: invalid value: integer `-1`, expected u64"},
      {"agent_stop", R"({"run":7})", false, 7},
      {"focus_app_window", R"({"label":5})", true,
       "invalid args `label` for command `focus_app_window`: invalid type: integer `5`, expected a string"},
      {"web_open", R"({"id":"t","url":"https://a.test","x":1,"y":2,"width":3,"height":4})", true, "unavailable"},
      {"app_window_labels", R"({})", true, "unavailable"},
  };
  for (const auto& c : cases) {
    auto replies = run(c.name, Json::parse(c.body));
    ASSERT_EQ(replies.size(), 1u) << c.name << " " << c.body;
    EXPECT_EQ(replies[0].is_error(), c.error) << c.name << " " << c.body;
    // One field serves both outcomes: `expect` is compared with the error text in an error case
    // and with the returned value otherwise.
    EXPECT_EQ(c.error ? replies[0].error : replies[0].value, c.expect) << c.name << " " << c.body;
  }
}

TEST_F(DispatchTest, BodyDoesNotRunWhenAParameterFails) {
  int ran = 0;
  table.bind("agent_write", [&](Invocation&) {
    ++ran;
    return shell::CommandReply::ok();
  });
  run("agent_write", Json::parse(R"({"run":1})"));                // line missing
  run("agent_write", Json::parse(R"({"run":"1","line":"x"})"));   // run wrong: line never looked at
  run("agent_write", shell::Bytes{1, 2});                          // bytes payload
  EXPECT_EQ(ran, 0);
  // The valid call proves that the counter can move; without it, the zero above would also fit a
  // body that was never bound.
  run("agent_write", Json::parse(R"({"run":1,"line":"x"})"));
  EXPECT_EQ(ran, 1);
}

TEST_F(DispatchTest, BytesPayloadNamesTheFirstArgument) {
  // agent_write takes `run` and `line`; the error names only `run`, as checking stops at the first
  // argument that fails.
  auto replies = run("agent_write", shell::Bytes{1, 2});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].error,
            "invalid args `run` for command `agent_write`: command agent_write expected a value for key run but the "
            "IPC call used a bytes payload");
  // A command without named arguments runs with any body.
  table.bind("app_instance_id", [](Invocation&) { return shell::CommandReply::ok("id"); });
  replies = run("app_instance_id", shell::Bytes{9});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].value, "id");
}

TEST_F(DispatchTest, MissingStateNamesParameterAndCommand) {
  auto replies = run("vault_status", Json::object());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].error, "state not managed for field `state` on command `vault_status`");
}

TEST_F(DispatchTest, RawBodyCommandsReceiveBytesAndHeaders) {
  std::string seen;
  table.bind("save_pasted_image", [&](Invocation& inv) {
    // std::get throws if the body is not Bytes, so a payload turned into JSON on the way would
    // fail the test. The header is expected still escaped: decoding "a%20b.png" is left to the
    // body.
    const auto& bytes = std::get<shell::Bytes>(*inv.body);
    seen = std::string(bytes.begin(), bytes.end()) + "|" + inv.headers->at("x-name");
    return shell::CommandReply::ok("p");
  });
  states.manage(std::make_shared<VaultState>());
  auto sink = std::make_shared<Captured>();
  {
    // Built by hand because run() has no way to set headers; the block releases the call before
    // the replies are counted, as in run().
    auto call = make_call("save_pasted_image", shell::Bytes{'p', 'n', 'g'}, sink);
    call.headers["x-name"] = "a%20b.png";
    dispatch(table, states, nullptr, call, [](std::function<void()> t) { t(); });
  }
  EXPECT_EQ(seen, "png|a%20b.png");
  ASSERT_EQ(sink->replies.size(), 1u);
}

TEST(CommandList, EveryCommandHasABodyAndNoneIsUnbuilt) {
  EXPECT_EQ(unbuilt_commands(), std::vector<std::string>{});
  for (const auto& spec : program_commands().all()) EXPECT_TRUE(spec.body) << spec.name;
}

TEST(InstanceId, FormatsProcessAndTime) {
  // Both parts are lowercase hex without padding: 4660 is 0x1234, giving "i1234-", and a time of 0
  // gives a single "0".
  EXPECT_EQ(format_instance_id(4660, static_cast<unsigned __int128>(1700000000000000000ULL)),
            "i1234-17979cfe362a0000");
  EXPECT_EQ(format_instance_id(1, 0), "i1-0");
  // 2^64 is a 1 followed by sixteen hex zeros. It does not fit in 64 bits, so a formatter that
  // narrowed the time would print "iff-0".
  unsigned __int128 big = static_cast<unsigned __int128>(1) << 64;
  EXPECT_EQ(format_instance_id(255, big), "iff-10000000000000000");
}

TEST(InstanceId, FixedForTheProcessAcrossThreads) {
  std::string first = app_instance_id();
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector sized beforehand, so no lock is needed;
  // the joins come before any element is read.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = app_instance_id(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, first);
  EXPECT_EQ(first.rfind("i" , 0), 0u);
}

TEST_F(DispatchTest, ABodyThatAnswersLaterIsAnsweredOnceFromItsOwnThread) {
  struct Case {
    const char* what;
    std::function<shell::CommandReply(Invocation&)> body;
    Json expect;  // the one answer's value, or its error when a string starting "!"
  };
  std::vector<Case> cases = {
      {"answer sent later from another thread; the returned value is dropped",
       [](Invocation& inv) {
         auto reply = inv.answer_later();
         // Joined before the body returns, so the reply is recorded before "dropped" is returned,
         // and the sink is not touched by two threads at once.
         std::thread([reply] { reply->send(shell::CommandReply::ok("later")); }).join();
         return shell::CommandReply::ok("dropped");
       },
       "later"},
      {"a body that throws after deferring still answers",
       [](Invocation& inv) -> shell::CommandReply {
         inv.answer_later();
         throw std::runtime_error("broke");
       },
       "!broke"},
      {"the kept reply released unanswered answers by itself",
       [](Invocation& inv) {
         inv.answer_later();
         return shell::CommandReply::ok("dropped");
       },
       "!no answer"},
  };
  for (const auto& c : cases) {
    table.bind("agent_providers", c.body);
    auto replies = run("agent_providers", Json::object());
    ASSERT_EQ(replies.size(), 1u) << c.what;
    // The type is checked first because get<std::string>() throws on other JSON types. "!broke"
    // marks an error, and substr(1) leaves "broke" to compare.
    bool is_err = c.expect.is_string() && c.expect.get<std::string>().starts_with("!");
    EXPECT_EQ(replies[0].is_error(), is_err) << c.what;
    if (is_err) {
      EXPECT_EQ(replies[0].error, c.expect.get<std::string>().substr(1)) << c.what;
    } else {
      EXPECT_EQ(replies[0].value, c.expect) << c.what;
    }
  }
}

}  // namespace
}  // namespace zemro
