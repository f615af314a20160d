/*
 * Pins how one line of JSON-RPC input is classified, which id is taken from it and which error
 * reply, if any, goes back. Whole lines go through read_mcp_message, whose McpMessage is handed to
 * mcp_refusal. mcp_error_reply and mcp_error_reply_to_head start from raw text instead, a whole
 * line or just its beginning, and McpIdSkimmer takes a line in pieces. Two rules run through the
 * tables: a message with a result or error and no method gets no reply, and a number id goes back
 * with the bytes it came with. Replies are compared byte for byte, so their key order and spacing
 * are part of what is checked. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "desktop/mcp.h"

namespace zemro {
namespace {

// Wraps inner in the given number of array levels: nested(2, "7") is [[7]]. Callers put the result
// inside an object, which is a level of its own, so nested(kMcpDepthLimit - 1) lands exactly on
// the limit and nested(kMcpDepthLimit) is one past it. levels must not be negative, since the cast
// to size_t would turn it into a huge length.
std::string nested(int levels, const std::string& inner = "") {
  return std::string(size_t(levels), '[') + inner + std::string(size_t(levels), ']');
}

// Runs each line through read_mcp_message and compares every field of interest. A line that breaks
// midway still reports what was learned before the break: after an opening brace the kind stays
// Object, and an id already complete is kept, although json is false and the line does not count
// as a request.
TEST(McpMessage, WhatIsReadOfALine) {
  using Kind = McpMessage::Kind;
  // The two trailing defaults let ordinary rows leave them out, so a row that sets too_deep must
  // also spell out call.
  struct Case {
    const char* name;
    std::string line;
    bool json;
    Kind kind;
    bool request;
    // Empty means no id was kept, while the text "null" means the message carried an id whose
    // value is null. The two differ: {"id":null} is a request.
    std::optional<std::string> id;  // as JSON
    bool call = false;
    bool too_deep = false;
  };
  // One byte over the limit even before its quotes are counted. Such an id is dropped, yet the
  // message still has to count as a request.
  const std::string big_id(kMcpIdBytes + 1, 'i');
  // For a single message the last of two ids or methods wins. Object ids come back with sorted
  // keys, so {"b":..,"a":1} is expected as {"a":1,"b":..}. The two ids near the top of the double
  // range sit on either side of it: 0.17976931348623157e309 is 1.7976931348623157e308, the largest
  // double, while 179769313486231590000e288 is 1.7976931348623159e308, which rounds to infinity
  // and so dumps as null. Both rows put a lone surrogate first, to take the path that reads the
  // line a second time.
  const std::vector<Case> cases = {
      {"a request", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true, Kind::Object, true, "1"},
      {"a tool call", R"({"method":"tools/call","params":{"method":"x","id":9},"id":"c"})", true, Kind::Object, true,
       R"("c")", true},
      {"a call named by a later method", R"({"id":1,"method":"ping","method":"tools/call"})", true, Kind::Object, true,
       "1", true},
      {"an id and nothing else", R"({"id":null})", true, Kind::Object, true, "null"},
      {"an object id", R"({"id":{"b":[1,{"c":2}],"a":1},"method":"x"})", true, Kind::Object, true,
       R"({"a":1,"b":[1,{"c":2}]})"},
      {"the last of two ids, as the page reads it", R"({"id":1,"id":2,"method":"x"})", true, Kind::Object, true, "2"},
      {"an id too large to keep", R"({"id":")" + big_id + R"(","method":"x"})", true, Kind::Object, true, std::nullopt},
      {"an object id of many parts", R"({"id":)" + nested(100) + R"(,"method":"x"})", true, Kind::Object, true,
       std::nullopt},
      {"a notification", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"id":3}})", true,
       Kind::Object, false, std::nullopt},
      {"a response", R"({"jsonrpc":"2.0","id":3,"result":{}})", true, Kind::Object, false, "3"},
      {"an error response", R"({"id":3,"error":{"code":1}})", true, Kind::Object, false, "3"},
      {"a plain value", "42", true, Kind::Other, false, std::nullopt},
      {"a batch", R"([{"id":1}])", true, Kind::Array, false, std::nullopt},
      {"no JSON", "not json", false, Kind::Other, false, std::nullopt},
      {"no JSON after the id", R"({"id":"x","method":"ping",)", false, Kind::Object, false, R"("x")"},
      {"a number cut by bad bytes", "{\"id\":12\xff}", false, Kind::Object, false, std::nullopt},
      // JSON.parse takes escaped lone surrogates and numbers past a double, so the page answers them.
      {"a lone surrogate", R"({"id":8,"method":"ping","params":"\ud800"})", true, Kind::Object, true, "8"},
      {"a lone surrogate before the id", R"({"method":"ping","params":{"a\udc00":"x\ud83d"},"id":9})", true,
       Kind::Object, true, "9"},
      {"a pair and an escaped backslash before u", R"({"params":"\ud83d\ude00\\ud800","id":9})", true, Kind::Object,
       true, "9"},
      {"a high surrogate at the end", R"({"params":"\ud800)", false, Kind::Object, false, std::nullopt},
      {"numbers past a double before the id",
       R"({"params":[1e400,-2.5E+999,0.1e310,1)" + std::string(400, '7') + R"(,1.79e308,0e99999],"id":10})", true,
       Kind::Object, true, "10"},
      {"a number past a double as the id", R"({"id":-1e400,"method":"x"})", true, Kind::Object, true, "null"},
      {"the largest double as the id, read again", R"({"params":"\ud800","id":0.17976931348623157e309})", true,
       Kind::Object, true, "1.7976931348623157e+308"},
      {"just past it as the id, read again", R"({"params":"\ud800","id":179769313486231590000e288})", true,
       Kind::Object, true, "null"},
      {"a malformed number after one past a double", R"({"params":[1e400,01],"id":11})", false, Kind::Object, false,
       std::nullopt},
      {"a bad escape after a lone surrogate", R"({"params":"\ud800\x","id":12})", false, Kind::Object, false,
       std::nullopt},
      {"two values", R"({"id":1} {"id":2})", false, Kind::Object, false, "1"},
      {"at the depth limit", R"({"id":5,"method":"x","params":)" + nested(kMcpDepthLimit - 1) + "}", true,
       Kind::Object, true, "5"},
      {"past the depth limit", R"({"id":5,"method":"x","params":)" + nested(kMcpDepthLimit) + "}", false,
       Kind::Object, false, "5", false, true},
      {"past the depth limit, its id after", R"({"method":"x","params":)" + nested(kMcpDepthLimit) + R"(,"id":6})",
       false, Kind::Object, false, "6", false, true},
      {"an id only inside the part past the limit", R"({"method":"x","params":)" + nested(kMcpDepthLimit, R"({"id":7})") + "}",
       false, Kind::Object, false, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpMessage m = read_mcp_message(c.line);
    EXPECT_EQ(m.json, c.json);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.is_request(), c.request);
    // Compares the parsed id as dumped text, so 1e400 shows up as null here. The bytes as sent are
    // checked through the replies in the later tests.
    EXPECT_EQ(m.id ? std::optional<std::string>(m.id->dump()) : std::nullopt, c.id);
    EXPECT_EQ(m.call, c.call);
    EXPECT_EQ(m.too_deep, c.too_deep);
  }
}

// What the page builds of a line is counted: objects and arrays, and the other values and keys.
TEST(McpMessage, CountsWhatThePageBuilds) {
  McpMessage m = read_mcp_message(R"({"id":1,"params":[[],{},"a",{"k":null}]})");
  // The outer object, the params array, and the [], {} and {"k":null} inside it make five.
  EXPECT_EQ(m.containers, 5u);
  // Three keys (id, params, k) and three plain values (1, "a", null) make six. Containers are not
  // counted here again.
  EXPECT_EQ(m.values, 6u);
}

// A line of 16 MiB nested as deep as it goes is refused, and read on for an id after it.
TEST(McpMessage, ADeepLineIsRefusedWithTheIdAfterIt) {
  // 8 MiB of opening brackets and as many closing ones give the 16 MiB. Reading on to the id must
  // therefore cope with millions of levels, not just one past the limit.
  const size_t half = size_t{8} << 20;
  std::string line = R"({"params":)" + std::string(half, '[') + std::string(half, ']') + R"(,"id":1})";
  McpMessage m = read_mcp_message(line);
  EXPECT_TRUE(m.too_deep);
  EXPECT_FALSE(m.json);
  EXPECT_EQ(m.id, shell::Json(1));
  // The expected text has its keys in alphabetical order: error, id, jsonrpc. The id 1 proves that
  // the refusal uses what was found after the deep part.
  EXPECT_EQ(*mcp_refusal(m), std::string(R"({"error":{"code":-32600,"message":")") + kMcpTooDeep +
                                 R"("},"id":1,"jsonrpc":"2.0"})");
}

// Checks which member ids are collected from a batch, when the collection is given up as cut, and
// that a cut or id-less batch gets a single error with a null id.
TEST(McpMessage, BatchesAndTheirMembersIds) {
  std::string many = "[";
  // The <= is deliberate: ids 0 through kMcpBatchAnswers are one more than may be answered one by
  // one, the smallest batch that must be cut.
  for (size_t i = 0; i <= kMcpBatchAnswers; ++i) many += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + "}";
  many += "]";
  struct Case {
    const char* name;
    std::string line;
    // Compared only in rows where cut is false.
    std::vector<std::string> ids;
    bool cut;
  };
  // Only an id at a member's own top level counts. In the first row the id 2 inside "x" and the id
  // 4 inside a nested array are passed over, as are the notification and the bare 3, which leaves
  // 1 and "b".
  const std::vector<Case> cases = {
      {"members with and without ids", R"([{"id":1,"method":"a"},{"method":"n"},{"id":"b","x":{"id":2}},3,[{"id":4}]])",
       {"1", R"("b")"}, false},
      {"an empty batch", "[]", {}, false},
      {"more ids than are answered one by one", many, {}, true},
      {"an id too large to keep", R"([{"id":1},{"id":")" + std::string(kMcpIdBytes + 1, 'i') + R"("}])", {"1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpMessage m = read_mcp_message(c.line);
    EXPECT_TRUE(m.json);
    EXPECT_EQ(m.kind, McpMessage::Kind::Array);
    std::vector<std::string> ids;
    // text, where set, holds the id as it was sent and takes precedence over the dumped value,
    // which could have lost digits or form.
    for (const auto& b : m.member_ids) ids.push_back(b.text ? *b.text : b.id.dump());
    if (!c.cut) {
      EXPECT_EQ(ids, c.ids);
    }
    EXPECT_EQ(m.ids_cut, c.cut);
    // A cut batch is not answered in part: even the one whose first member has the small id 1 gets
    // one error for the whole, with a null id, just as an empty batch does.
    if (c.cut || c.ids.empty()) {
      EXPECT_EQ(mcp_refusal(m), mcp_error_json(-32600, kMcpNoBatches, nullptr));
    }
  }
}

// A refused batch repeats each member's number id as sent, as a single request's
// refusal does, and answers no member that is a response.
TEST(McpMessage, BatchRefusalsKeepMemberIdsAndPassOverResponses) {
  // id is pasted in as raw JSON, so a string id must bring its own quotes.
  auto error = [](const std::string& id) {
    return R"({"error":{"code":-32600,"message":")" + std::string(kMcpNoBatches) + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})";
  };
  // Most of these would change if read as a number and printed again: 1.50 would become 1.5, 1e400
  // has no finite double, 18446744073709551616 is one past the largest unsigned 64-bit value, and
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. The last three check that ordinary
  // number, string and null ids pass through the same path unharmed.
  for (const char* id : {"-0", "1.50", "1e0", "1E+2", "1e400", "-1e400", "18446744073709551616", "9007199254740993",
                         "-9007199254740993", "0.1000000000000000000001", "7", "\"7\"", "null"}) {
    SCOPED_TRACE(id);
    // The blanks around the id must not end up in the reply.
    const std::string request = std::string(R"({"jsonrpc":"2.0","id": )") + id + R"( ,"method":"ping"})";
    EXPECT_EQ(mcp_refusal(read_mcp_message("[" + request + "]")), "[" + error(id) + "]");
    // Beside other members, one with the same id given twice (the first counts), and deep ones.
    const std::string line = std::string(R"([ {"id":[1,{"a":"]"}]} , )") + request + R"(, [{"id":2}], {"id":)" + id +
                             R"(,"params":{"x":[",",{}]},"id":3} ])";
    // Three answers from four members. The first has an array id whose "]" inside a string must
    // not end it early, the second is the request, the third is an array and has no id of its own,
    // and the last gives the tested id before 3. In a batch the first id counts, unlike in a
    // single message.
    EXPECT_EQ(mcp_refusal(read_mcp_message(line)),
              "[" + error(R"([1,{"a":"]"}])") + "," + error(id) + "," + error(id) + "]");
  }
  struct Case {
    const char* name;
    std::string line;
    // Empty means nothing at all is sent back.
    std::optional<std::string> reply;
  };
  // A batch made up of responses alone gets silence, even if an id was too large to keep. As soon
  // as another kind of member stands beside them, something is owed: an answer per request id, or
  // one error with a null id when there is none. A member with both a result and a method counts
  // as a request.
  const std::vector<Case> cases = {
      {"a response", R"([{"jsonrpc":"2.0","id":7,"result":{}}])", std::nullopt},
      {"responses only", R"([{"id":7,"error":{"code":1,"message":"x"}},{"result":1,"id":"8"}])", std::nullopt},
      {"a response too large to keep", R"([{"id":")" + std::string(kMcpIdBytes + 1, 'i') + R"(","result":1}])",
       std::nullopt},
      {"a response beside a request", R"([{"id":7,"result":{}},{"id":8,"method":"ping"}])", "[" + error("8") + "]"},
      {"a request with a result", R"([{"id":7,"result":{},"method":"ping"}])", "[" + error("7") + "]"},
      {"a response and a notification", R"([{"id":7,"result":{}},{"method":"n"}])", error("null")},
      {"a response beside a member that is no object", R"([{"id":7,"result":{}},1])", error("null")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcp_refusal(read_mcp_message(c.line)), c.reply);
  }
  // The page's -32000 answer to a batch keeps the same rules.
  EXPECT_EQ(mcp_error_reply(R"([{"id":-0,"method":"x"},{"id":1,"result":1}])", "msg"),
            R"([{"error":{"code":-32000,"message":"msg"},"id":-0,"jsonrpc":"2.0"}])");
  EXPECT_EQ(mcp_error_reply(R"([{"id":1,"result":1}])", "msg"), std::nullopt);
}

// Covers which lines are refused outright and with which code: -32700 for text that does not parse
// or is not UTF-8, -32600 for valid but too deep nesting and for batches. An empty result means
// there is no refusal.
TEST(McpMessage, RefusalsOfLinesThePageNeverSees) {
  auto error = [](int code, const char* message, const std::string& id) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})";
  };
  struct Case {
    std::string line;
    std::optional<std::string> reply;
  };
  // A broken line is answered under its id if that was complete before the break, here "x", and
  // otherwise under null. The last three rows are fine as they stand, so they get no refusal, not
  // even the bare 7.
  const std::vector<Case> cases = {
      {"not json", error(-32700, kMcpParseError, "null")},
      {R"({"id":"x","method":)", error(-32700, kMcpParseError, R"("x")")},
      {R"({"method":"x","params":)" + nested(kMcpDepthLimit) + R"(,"id":3})", error(-32600, kMcpTooDeep, "3")},
      {R"([{"id":1},{"id":2}])",
       "[" + error(-32600, kMcpNoBatches, "1") + "," + error(-32600, kMcpNoBatches, "2") + "]"},
      {R"({"id":1,"method":"ping"})", std::nullopt},
      {R"({"method":"notifications/progress"})", std::nullopt},
      {"7", std::nullopt},
  };
  for (const auto& c : cases) {
    // Shortened because the deep row would otherwise flood a failure message with brackets.
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(mcp_refusal(read_mcp_message(c.line)), c.reply);
  }
  // The id is still found although a bad byte follows it. In the next check the bad byte comes
  // before the object, so nothing after it is read as a message and the id is null.
  EXPECT_EQ(mcp_not_utf8_reply("{\"id\":5,\"t\":\"\xff\"}"), error(-32700, kMcpNotUtf8, "5"));
  EXPECT_EQ(mcp_not_utf8_reply("\xff{\"id\":5}"), error(-32700, kMcpNotUtf8, "null"));
  EXPECT_EQ(mcp_not_utf8_reply("{\"id\":5,\"result\":\"\xff\"}"), std::nullopt);
  // Responses get no refusal either.
  EXPECT_EQ(mcp_refusal(read_mcp_message(R"({"id":1,"result":)")), std::nullopt);
  // The array alone reaches the limit and the enclosing object adds the level that goes past it,
  // so this would be refused as too deep if it were not a response.
  EXPECT_EQ(mcp_refusal(read_mcp_message(R"({"id":1,"error":)" + nested(kMcpDepthLimit) + "}")), std::nullopt);
  // The id's own bytes survive even when the line breaks after it and the number is past 64 bits.
  EXPECT_EQ(mcp_refusal(read_mcp_message(R"({"id":18446744073709551616,"method":)")),
            error(-32700, kMcpParseError, "18446744073709551616"));
}

// Covers the -32000 replies to whole lines. Unlike a refusal, this stays silent on text that does
// not parse: {"id":1 without its closing brace gets no reply, although the id is readable.
TEST(McpErrorReply, Table) {
  const std::string m = "msg";
  struct Case {
    std::string line;
    std::optional<std::string> reply;
  };
  // With two ids a single message is answered under the last, so the string "9007199254740993"
  // gives way to the number after it, while a batch member is answered under its first, "b" and
  // not "c". Object ids are written with sorted keys.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
       R"({"error":{"code":-32000,"message":"msg"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":"a b","method":"x"})", R"({"error":{"code":-32000,"message":"msg"},"id":"a b","jsonrpc":"2.0"})"},
      {R"({"id":null})", R"({"error":{"code":-32000,"message":"msg"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":{"z":1,"a":[2]}})", R"({"error":{"code":-32000,"message":"msg"},"id":{"a":[2],"z":1},"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      // A response is answered by nobody; with a method it is a request.
      {R"({"id":3,"result":{}})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"x"}})", std::nullopt},
      {R"({"result":{},"id":3,"method":"x"})", R"({"error":{"code":-32000,"message":"msg"},"id":3,"jsonrpc":"2.0"})"},
      // A number id exactly as sent, where a double would change it.
      {R"({"id":9007199254740993,"method":"x"})",
       R"({"error":{"code":-32000,"message":"msg"},"id":9007199254740993,"jsonrpc":"2.0"})"},
      {R"({"id":-9007199254740993,"method":"x"})",
       R"({"error":{"code":-32000,"message":"msg"},"id":-9007199254740993,"jsonrpc":"2.0"})"},
      {R"({"id": 123456789012345678901234567890 ,"method":"x"})",
       R"({"error":{"code":-32000,"message":"msg"},"id":123456789012345678901234567890,"jsonrpc":"2.0"})"},
      {R"({"id":1.50,"method":"x"})", R"({"error":{"code":-32000,"message":"msg"},"id":1.50,"jsonrpc":"2.0"})"},
      {R"({"id":-0,"method":"x"})", R"({"error":{"code":-32000,"message":"msg"},"id":-0,"jsonrpc":"2.0"})"},
      {R"({"id":1e400,"method":"x"})", R"({"error":{"code":-32000,"message":"msg"},"id":1e400,"jsonrpc":"2.0"})"},
      {R"({"id":"9007199254740993","id":9007199254740993})",
       R"({"error":{"code":-32000,"message":"msg"},"id":9007199254740993,"jsonrpc":"2.0"})"},
      // A batch: each member with an id is answered, or the batch once.
      {R"([{"id":1},{"method":"n"},{"id":"b","id":"c"}])",
       R"([{"error":{"code":-32000,"message":"msg"},"id":1,"jsonrpc":"2.0"},)"
       R"({"error":{"code":-32000,"message":"msg"},"id":"b","jsonrpc":"2.0"}])"},
      {R"([{"method":"n"}])", R"({"error":{"code":-32000,"message":"msg"},"id":null,"jsonrpc":"2.0"})"},
      {"[]", R"({"error":{"code":-32000,"message":"msg"},"id":null,"jsonrpc":"2.0"})"},
      {R"(["id"])", R"({"error":{"code":-32000,"message":"msg"},"id":null,"jsonrpc":"2.0"})"},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {R"({"id":1)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(mcp_error_reply(c.line, m), c.reply);
  }
  EXPECT_EQ(*mcp_error_reply(R"({"id":2})", kMcpNotRunning),
            std::string(R"({"error":{"code":-32000,"message":")") + kMcpNotRunning + R"("},"id":2,"jsonrpc":"2.0"})");
}

// Only the start of the line is available here, so an id is used only if it is certain to be
// complete and to belong to the message itself. When in doubt there is no reply.
TEST(McpErrorReply, FromTheHeadOfALineCutAtTheLimit) {
  // Filler that leaves the head ending inside an open string, as a cut in the middle of a long
  // text would.
  const std::string rest(64, 'x');
  struct Case {
    std::string head;
    std::optional<std::string> id;  // the id the reply carries, as JSON
  };
  // A number needs a whole token after it: with "id":7,"method" the key proves that 7 ended, while
  // 12 followed by an unfinished string is not accepted. Literals, strings and objects show their
  // own end, so true is taken in the same position. Of two ids the first is used here, unlike for
  // a whole line, where the last one wins.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"text":")" + rest, "7"},
      {R"({"id":"a \"b\"","params":[")" + rest, R"("a \"b\"")"},
      {R"({ "id" : null , "params":")" + rest, "null"},
      {R"({"id":-1.5e3,"method":"x","params":")" + rest, "-1.5e3"},
      {R"({"id":18446744073709551617,"id":2,"method":"x","params":")" + rest, "18446744073709551617"},
      // A response is answered by nobody, however it was cut.
      {R"({"jsonrpc":"2.0","id":7,"result":{"text":")" + rest, std::nullopt},
      {R"({"id":7,"error":{"message":")" + rest, std::nullopt},
      {R"({"id":12,")" + rest, std::nullopt},                         // nothing whole follows the number
      {R"({"id":true,")" + rest, "true"},
      {R"({"method":"x","params":{"id":3,"t":")" + rest, std::nullopt},  // nested: not the message's
      {R"({"params":")" + rest, std::nullopt},                          // the id, if any, was cut off
      {R"({"id":"abc)" + rest, std::nullopt},                           // cut inside the id
      {R"({"id":12)", std::nullopt},                                    // a number may go on
      {R"({"id":{"a":1},")" + rest, R"({"a":1})"},
      {R"({"id":{"a":")" + rest, std::nullopt},
      {R"([{"id":1},")" + rest, std::nullopt},
      {R"({"id":1,"id":2,")" + rest, "1"},
      {"\x01" + rest, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 40));
    auto reply = mcp_error_reply_to_head(c.head, "msg");
    // Rows without an id must stop here, because the comparison below dereferences c.id.
    if (!c.id) {
      EXPECT_EQ(reply, std::nullopt);
      continue;
    }
    EXPECT_EQ(reply, R"({"error":{"code":-32000,"message":"msg"},"id":)" + *c.id + R"(,"jsonrpc":"2.0"})");
  }
}

// A line passed over unkept is read for its top-level id alone, wherever it
// stands and however its pieces come.
TEST(McpIdSkimmer, TheTopLevelIdOfALineInPieces) {
  // Long enough that even pieces of 8192 bytes split each line that holds it into more than a
  // dozen parts.
  const std::string text(100000, 't');
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> id;  // as JSON
    // Tells two empty results apart: an id was given but could not be kept (too large, cut off or
    // malformed), or there was none at the message's top level. Ids of batch members and of a
    // second value do not count as given.
    bool named = true;              // an id was given at all
  };
  const std::vector<Case> cases = {
      {"the id last, as the SDK writes it", R"({"method":"tools/call","params":{"t":")" + text + R"("},"jsonrpc":"2.0","id":7})", "7"},
      {"the id first", R"({"id":"a,}\"b","params":")" + text + R"("})", R"("a,}\"b")"},
      {"ids nested and in strings are not the message's",
       R"({"params":{"id":1,"x":[{"id":2}]},"t":"\"id\":3,)" + text + R"(","id" : {"k":[1,"}"]} })", R"({"k":[1,"}"]})"},
      {"the last of two", R"({"id":1,"t":")" + text + R"(","id":null})", "null"},
      {"an escaped key", R"({"t":")" + text + R"(","\u0069d":-2.5})", "-2.5"},
      {"a lone surrogate", R"({"t":"\ud800)" + text + R"(","id":"\udc00"})", R"("�")"},
      {"an id too large", R"({"t":")" + text + R"(","id":")" + std::string(kMcpIdBytes, 'i') + R"("})", std::nullopt},
      {"no id", R"({"t":")" + text + R"("})", std::nullopt, false},
      {"a batch", R"([{"id":1},")" + text + R"("])", std::nullopt, false},
      {"two values", R"({"t":")" + text + R"("} {"id":1})", std::nullopt, false},
      {"cut before the id ends", R"({"t":")" + text + R"(","id":12)", std::nullopt},
      {"an id that is no JSON", R"({"t":")" + text + R"(","id":tru})", std::nullopt},
  };
  // What kind of line it is, and a number id's bytes.
  struct Kind {
    std::string line;
    bool response;
    bool batch;
    // Set only for number ids, without the blanks around them; the string "7" leaves it empty.
    std::optional<std::string> number;
  };
  // A method outweighs an error, so the second line is no response. The last line opens with an
  // object, so the array after it does not make it a batch, and the stray second value also
  // discards the number 1.
  const std::vector<Kind> kinds = {
      {R"({"jsonrpc":"2.0","result":{"t":")" + text + R"("},"id":7})", true, false, "7"},
      {R"({"error":{},"method":"x","id":7})", false, false, "7"},
      {R"({"t":")" + text + R"(","id": 9007199254740993 })", false, false, "9007199254740993"},
      {R"({"id":"7"})", false, false, std::nullopt},
      {R"( [{"id":1},")" + text + R"("])", false, true, std::nullopt},
      {R"({"id":1} [{"id":2}])", false, false, std::nullopt},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.line.substr(0, 40));
    // A skimmer carries its state from one feed to the next, so each line needs a fresh one.
    McpIdSkimmer skim;
    skim.feed(k.line);
    EXPECT_EQ(skim.response(), k.response);
    EXPECT_EQ(skim.batch(), k.batch);
    EXPECT_EQ(skim.number_text(), k.number);
  }
  for (const auto& c : cases) {
    // Pieces of one byte put a boundary inside every escape, key and number; seven bytes place
    // boundaries at shifting offsets; the last size feeds the line whole. All must give the same
    // result.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{8192}, c.line.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      McpIdSkimmer skim;
      // substr clips the last piece to what is left, so the line's length need not be a multiple
      // of piece.
      for (size_t at = 0; at < c.line.size(); at += piece) skim.feed(std::string_view(c.line).substr(at, piece));
      // Asked only after the last piece, since a later id replaces an earlier one and an
      // unfinished line yields none.
      auto id = skim.id();
      EXPECT_EQ(id ? std::optional<std::string>(id->dump()) : std::nullopt, c.id);
      EXPECT_EQ(skim.named(), c.named);
    }
  }
}

}  // namespace
}  // namespace zemro
