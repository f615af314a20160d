/*
 * Checks the rules for what passes between the page and the program: which requests count as
 * calls, how deep a body may nest, how escapes decode, which repeated keys are reported, and how
 * events are gathered into scripts. The request, body and decoding tests are mostly tables, each
 * row run through one function with its name printed on failure, so a new rule is usually a new
 * row. The EventBatch tests instead drive one object through a sequence, where what add and take
 * answer depends on the steps before, so those steps cannot be reordered.
 */
#include "shell/ipc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace shell {
namespace {

TEST(IpcAccess, OnlyAFetchFromTheProgramsOwnOriginIsCalled) {
  const char* own = "zemro://localhost";
  const char* dev = "http://127.0.0.1:1420";
  struct Case {
    const char* name;
    const char* method;
    // Compared whole and case-sensitively: a trailing slash, upper case or a longer host name is
    // enough to be refused.
    const char* origin;
    // When false, even a POST with the own origin is refused.
    bool program_page;
    // Empty means there is no development origin. An empty request origin must not match it: the
    // POST without an origin has both empty and is still refused.
    const char* dev_origin;
    IpcAccess expected;
  } cases[] = {
      {"the program's call", "POST", own, true, "", IpcAccess::Call},
      {"its preflight", "OPTIONS", own, true, "", IpcAccess::Preflight},
      {"a navigation: GET without an origin", "GET", "", true, "", IpcAccess::Refuse},
      {"a GET with the own origin", "GET", own, true, "", IpcAccess::Refuse},
      {"a POST without an origin", "POST", "", true, "", IpcAccess::Refuse},
      {"a sandboxed or data: frame", "POST", "null", true, "", IpcAccess::Refuse},
      {"a loopback site", "POST", "http://127.0.0.1:8080", true, "", IpcAccess::Refuse},
      {"the development origin in a release build", "POST", dev, true, "", IpcAccess::Refuse},
      {"the development origin in a development build", "POST", dev, true, dev, IpcAccess::Call},
      {"the own origin with a path", "POST", "zemro://localhost/", true, "", IpcAccess::Refuse},
      {"the own origin in other case", "POST", "ZEMRO://localhost", true, "", IpcAccess::Refuse},
      {"another host", "POST", "zemro://localhost.evil", true, "", IpcAccess::Refuse},
      {"a web view showing another page", "POST", own, false, "", IpcAccess::Refuse},
      {"a lower-case method", "post", own, true, "", IpcAccess::Refuse},
      {"PUT", "PUT", own, true, "", IpcAccess::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_ipc_request(c.method, c.origin, c.program_page, own, c.dev_origin), c.expected) << c.name;
  }
}

TEST(IpcBody, NestingIsCountedOutsideStringsOnly) {
  // nested(2) gives "[[]]". With the record pieces the innermost key has no value, so the depth
  // check has to work on text that is not valid JSON.
  auto nested = [](int depth, const char* open = "[", const char* close = "]") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    // The limit itself still passes. Siblings: one outer bracket plus kMaxBodyDepth - 1 makes
    // exactly the limit. After the escaped backslash the string has closed, so the outer bracket
    // plus kMaxBodyDepth is one too many.
    bool within;
  } cases[] = {
      {"empty", "", true},
      {"flat record", R"({"a":1,"b":[1,2,{"c":null}]})", true},
      {"at the limit", nested(kMaxBodyDepth), true},
      {"one past the limit", nested(kMaxBodyDepth + 1), false},
      {"records past the limit", nested(kMaxBodyDepth + 1, "{\"a\":", "}"), false},
      {"100000 deep", nested(100000), false},
      {"deep but unclosed", std::string(100000, '['), false},
      {"brackets inside a string", "{\"a\":\"" + std::string(100000, '[') + "\"}", true},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
      {"an escaped backslash ends before the quote", "[\"\\\\\"," + nested(kMaxBodyDepth) + "]", false},
      {"siblings do not add up", "[" + nested(kMaxBodyDepth - 1) + "," + nested(kMaxBodyDepth - 1) + "]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_nested_within(c.text, kMaxBodyDepth), c.within) << c.name;
}

TEST(UriDecoded, DecodesEscapesAndRefusesMalformedOnes) {
  struct Case {
    const char* name;
    std::string text;
    // One bad escape refuses the whole text, with no partial result. %00 is refused although its
    // digits are valid hex.
    std::optional<std::string> decoded;
  } cases[] = {
      {"plain", "vault_status", "vault_status"},
      {"escaped bytes", "a%20b%2Fc%E2%82%AC", "a b/c\xE2\x82\xAC"},
      {"plus stays", "a+b", "a+b"},
      {"short escape", "a%2", std::nullopt},
      {"not hex", "%zz", std::nullopt},
      {"escaped NUL", "a%00b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_decoded(c.text), c.decoded) << c.name;
}

TEST(ParseCommandBody, NamesAKeyGivenTwiceInsideAMember) {
  struct Case {
    const char* name;
    std::string text;
    // Member name to the first key seen again directly in its record: in a, b, a, b that is "a",
    // and the later "b" goes unreported.
    std::map<std::string, std::string> repeated;
  } cases[] = {
      {"none", R"({"opts":{"a":1,"b":2},"run":3})", {}},
      {"inside a member, the first repeat", R"({"opts":{"a":1,"b":2,"a":3,"b":4},"x":{"c":1,"c":2}})",
       {{"opts", "a"}, {"x", "c"}}},
      {"records of different members do not clash", R"({"p":{"a":1},"q":{"a":2}})", {}},
      {"deeper records are their members' own business", R"({"p":{"a":{"b":1,"b":2}}})", {}},
      {"records in a list are separate", R"({"p":[{"a":1},{"a":2}]})", {}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> repeated;
    Json parsed = parse_command_body(c.text, repeated);
    // A repeated key does not fail the parse, so a caller learns of it from the map alone.
    EXPECT_FALSE(parsed.is_discarded()) << c.name;
    EXPECT_EQ(repeated, c.repeated) << c.name;
  }
  std::map<std::string, std::string> repeated;
  // Truncated text comes back as a discarded value, not as an exception.
  EXPECT_TRUE(parse_command_body("{\"a\":", repeated).is_discarded());
}

TEST(EventBatch, GathersTheEventsThatComeWhileADeliveryIsPendingInOrder) {
  EventBatch batch;
  // True tells the caller to schedule a delivery; false means one is already pending.
  EXPECT_TRUE(batch.add(event_script("agent-line", R"({"line":"a"})")));
  // Later events join the delivery already scheduled.
  EXPECT_FALSE(batch.add(event_script("agent-line", R"({"line":"b"})")));
  EXPECT_FALSE(batch.add(event_script("agent-exit", R"({"code":0})")));
  EXPECT_EQ(batch.take(), event_script("agent-line", R"({"line":"a"})") + event_script("agent-line", R"({"line":"b"})") +
                              event_script("agent-exit", R"({"code":0})"));
  // Taken, the batch starts over: the next event schedules a delivery of its own.
  EXPECT_EQ(batch.take(), "");
  EXPECT_TRUE(batch.add(event_script("agent-line", R"({"line":"c"})")));
}

TEST(EventBatch, AnEvaluationTakesScriptsAsFarAsItsBudgetHoldsThem) {
  EventBatch batch;
  const std::string a(300, 'a'), b(500, 'b'), c(400, 'c'), big(1500, 'd'), e(100, 'e');
  for (const auto& script : {a, b, c, big, e}) batch.add(script);
  // 300 + 500 = 800 fits, and c would make it 1200, so the take stops there. Scripts are neither
  // split nor overtaken by a smaller one further back.
  EXPECT_EQ(batch.take(1000), a + b);
  // After a partial take the rest still counts as pending, so whoever delivers has to go on taking
  // until the batch is empty.
  EXPECT_FALSE(batch.empty());
  EXPECT_FALSE(batch.add("later"));  // waits behind the rest, with no delivery of its own
  EXPECT_EQ(batch.take(1000), c);
  EXPECT_EQ(batch.take(1000), big);  // alone, though over the budget
  EXPECT_EQ(batch.take(1000), e + "later");
  EXPECT_TRUE(batch.empty());
}

// A sender that asked to hear when the page ran its event hears it with the evaluation that carries it.
TEST(EventBatch, TheCallbacksOfTheScriptsTakenGoWithThem) {
  EventBatch batch;
  std::vector<std::string> heard;
  // Copies the name but refers to heard, which therefore has to outlive the callbacks.
  auto note = [&](std::string what) { return [&heard, what] { heard.push_back(what); }; };
  batch.add(std::string(300, 'a'), note("a"));
  batch.add(std::string(500, 'b'));
  batch.add(std::string(400, 'c'), note("c"));
  std::vector<std::function<void()>> ran;
  EXPECT_EQ(batch.take(1000, &ran).size(), 800u);
  // Taking hands the callbacks over without running them. The second script came without one, and
  // calling an empty std::function would throw, so none may be handed over for it.
  for (auto& r : ran) r();
  EXPECT_EQ(heard, std::vector<std::string>{"a"});
  // Cleared so the first callback cannot run a second time if take appends to the list.
  ran.clear();
  EXPECT_EQ(batch.take(1000, &ran).size(), 400u);
  for (auto& r : ran) r();
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace shell
