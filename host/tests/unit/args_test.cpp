/*
 * Checks how read_arg turns one named key of a command call's body into a value or an error text.
 * Each row of a table pairs an ArgSpec with a JSON body and goes through one parameterised test,
 * which compares the dumped value on success and the whole message on failure. A separate test
 * covers bodies that are raw bytes, where no key can be looked up. The error texts are matched
 * word for word, so a change of wording in read_arg shows up here.
 */
#include <gtest/gtest.h>

#include "app/args.h"

namespace zemro {
namespace {

// One row of the table. The name becomes the suffix of the generated test, so it must be unique
// and hold only letters, digits and underscores. Raw string literals keep the JSON readable
// without escaped quotes.
struct ArgCase {
  const char* name;
  ArgSpec spec;
  std::string body;  // JSON text of the call's body
  bool ok;
  std::string expect;  // the value read (JSON text) or the error text
};

class ReadArgTest : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ReadArgTest, ReadsOrRejects) {
  const auto& c = GetParam();
  // The body has to be well-formed JSON, since it is parsed before read_arg sees it; the rejected
  // rows are about wrong types, lengths and missing keys, not about syntax.
  CallBody body = Json::parse(c.body);
  ArgRead read = read_arg("cmd_x", c.spec, body);
  // An assertion that ends the test here, because the branch below picks value or error by the
  // expected result; the error text is printed to show why a read was refused.
  ASSERT_EQ(read.ok, c.ok) << read.error;
  if (c.ok) {
    // Comparing the dumped text also pins the kind of number: 10 read as Number comes out as
    // `10.0`, while 3 read as Integer stays `3`. Text keeps its JSON quotes.
    EXPECT_EQ(read.value.dump(), c.expect);
  } else {
    EXPECT_EQ(read.error, c.expect);
  }
}

// The optional types turn both a missing key and null into null, while a plain Text refuses both,
// each with its own message. Integer is unsigned 64-bit: 18446744073709551615, which is 2^64 - 1,
// passes, -1 is an invalid value and 3.0 an invalid type although it is whole. A list as the body
// counts as a missing key, and keys nobody asked for are ignored.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadArgTest,
    ::testing::Values(
        ArgCase{"text", {"label", ArgType::Text}, R"({"label":"win-1"})", true, R"("win-1")"},
        ArgCase{"text_number", {"label", ArgType::Text}, R"({"label":5})", false,
                "invalid args `label` for command `cmd_x`: invalid type: integer `5`, expected a string"},
        ArgCase{"text_missing", {"chat", ArgType::Text}, R"({})", false,
                "invalid args `chat` for command `cmd_x`: command cmd_x missing required key chat"},
        ArgCase{"text_null", {"chat", ArgType::Text}, R"({"chat":null})", false,
                "invalid args `chat` for command `cmd_x`: invalid type: null, expected a string"},
        ArgCase{"optional_missing", {"chat", ArgType::OptionalText}, R"({})", true, "null"},
        ArgCase{"optional_null", {"chat", ArgType::OptionalText}, R"({"chat":null})", true, "null"},
        ArgCase{"optional_text", {"chat", ArgType::OptionalText}, R"({"chat":"c1"})", true, R"("c1")"},
        ArgCase{"optional_bool", {"chat", ArgType::OptionalText}, R"({"chat":true})", false,
                "invalid args `chat` for command `cmd_x`: invalid type: boolean `true`, expected a string"},
        ArgCase{"number_whole", {"x", ArgType::Number}, R"({"x":10})", true, "10.0"},
        ArgCase{"number_text", {"x", ArgType::Number}, R"({"x":"10"})", false,
                "invalid args `x` for command `cmd_x`: invalid type: string \"10\", expected f64"},
        ArgCase{"integer", {"run", ArgType::Integer}, R"({"run":3})", true, "3"},
        ArgCase{"integer_max", {"run", ArgType::Integer}, R"({"run":18446744073709551615})", true,
                "18446744073709551615"},
        ArgCase{"integer_fraction", {"run", ArgType::Integer}, R"({"run":3.0})", false,
                "invalid args `run` for command `cmd_x`: invalid type: floating point `3.0`, expected u64"},
        ArgCase{"integer_negative", {"run", ArgType::Integer}, R"({"run":-1})", false,
                "invalid args `run` for command `cmd_x`: invalid value: integer `-1`, expected u64"},
        ArgCase{"optional_integer_missing", {"limit", ArgType::OptionalInteger}, R"({})", true, "null"},
        ArgCase{"optional_integer_null", {"limit", ArgType::OptionalInteger}, R"({"limit":null})", true, "null"},
        ArgCase{"optional_integer", {"limit", ArgType::OptionalInteger}, R"({"limit":100000})", true, "100000"},
        ArgCase{"optional_integer_negative", {"limit", ArgType::OptionalInteger}, R"({"limit":-5})", false,
                "invalid args `limit` for command `cmd_x`: invalid value: integer `-5`, expected u64"},
        ArgCase{"optional_integer_text", {"limit", ArgType::OptionalInteger}, R"({"limit":"5"})", false,
                "invalid args `limit` for command `cmd_x`: invalid type: string \"5\", expected u64"},
        ArgCase{"boolean", {"ok", ArgType::Boolean}, R"({"ok":false})", true, "false"},
        ArgCase{"optional_boolean_missing", {"deflate", ArgType::OptionalBoolean}, R"({})", true, "null"},
        ArgCase{"optional_boolean", {"deflate", ArgType::OptionalBoolean}, R"({"deflate":true})", true, "true"},
        ArgCase{"optional_boolean_text", {"deflate", ArgType::OptionalBoolean}, R"({"deflate":"yes"})", false,
                R"(invalid args `deflate` for command `cmd_x`: invalid type: string "yes", expected a boolean)"},
        ArgCase{"boolean_number", {"ok", ArgType::Boolean}, R"({"ok":1})", false,
                "invalid args `ok` for command `cmd_x`: invalid type: integer `1`, expected a boolean"},
        ArgCase{"list", {"paths", ArgType::TextList}, R"({"paths":["a","b"]})", true, R"(["a","b"])"},
        ArgCase{"list_item", {"paths", ArgType::TextList}, R"({"paths":["a",2]})", false,
                "invalid args `paths` for command `cmd_x`: invalid type: integer `2`, expected a string"},
        ArgCase{"list_map", {"paths", ArgType::TextList}, R"({"paths":{}})", false,
                "invalid args `paths` for command `cmd_x`: invalid type: map, expected a sequence"},
        ArgCase{"pairs", {"pages", ArgType::PagePairs}, R"({"pages":[["t_0001","n_0001_ab12"]]})", true,
                R"([["t_0001","n_0001_ab12"]])"},
        ArgCase{"pairs_short", {"pages", ArgType::PagePairs}, R"({"pages":[["t_0001"]]})", false,
                "invalid args `pages` for command `cmd_x`: invalid length 1, expected a tuple of size 2"},
        ArgCase{"extra_keys", {"label", ArgType::Text}, R"({"label":"a","other":1})", true, R"("a")"},
        ArgCase{"not_a_record", {"label", ArgType::Text}, R"([1,2])", false,
                "invalid args `label` for command `cmd_x`: command cmd_x missing required key label"}),
    [](const auto& info) { return std::string(info.param.name); });

// OptionalText is among the types because a missing key would give it null; a bytes body must be
// an error even there, and the message names the command and the key.
TEST(ReadArg, BytesPayloadIsRefusedForNamedArguments) {
  CallBody body = shell::Bytes{1, 2, 3};
  for (ArgType type : {ArgType::Text, ArgType::OptionalText, ArgType::Integer}) {
    ArgRead read = read_arg("focus_app_window", {"label", type}, body);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error,
              "invalid args `label` for command `focus_app_window`: command focus_app_window expected a value for key "
              "label but the IPC call used a bytes payload");
  }
}

}  // namespace
}  // namespace zemro
