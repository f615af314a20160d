// Web tabs without a display: tab ids, addresses, the ask address, Base64, the
// ask script's label and the order of an event's keys. The web views themselves
// are driven end to end (e2e/web-tabs.test.mjs).
#include <gtest/gtest.h>

#include "app/commands.h"
#include "desktop/web.h"

namespace zemro {
namespace {

using namespace std::string_literals;

// The limit is 32 characters, with 33 refused. Only ASCII counts as a letter: the accented one
// arrives as the bytes C3 A9 and fails. The case with a zero byte needs the s suffix, because a
// plain literal would end at that byte and pass as "a".
TEST(WebTabLabel, AcceptsOnlyShortAsciiLettersAndDigits) {
  struct Case {
    std::string id;
    std::string want;  // the label or the error
  } cases[] = {
      {"abc123XYZ", "web-abc123XYZ"},
      {std::string(32, 'a'), "web-" + std::string(32, 'a')},
      {std::string(33, 'a'), "badId"},
      {"", "badId"},
      {"a-b", "badId"},
      {"a b", "badId"},
      {"\xc3\xa9", "badId"},
      {"a\0b"s, "badId"},
  };
  for (const auto& c : cases) {
    LabelAnswer got = web_tab_label(c.id);
    EXPECT_EQ(got.ok() ? got.label : *got.error, c.want) << "id \"" << c.id << "\"";
  }
}

TEST(WebUrl, ParsesOnlyHttpAddressesWithAHost) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"https://example.com/a?b#c", true},
      {"HTTP://127.0.0.1:8080/", true},
      {"HtTpS://Example.COM", true},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:example.com", false},
      {"http://", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    UrlAnswer got = parse_web_url(c.text);
    EXPECT_EQ(got.ok(), c.ok) << c.text;
    // An accepted address comes back exactly as it was given: the scheme and host keep their
    // capitals and no slash is added.
    if (got.ok()) EXPECT_EQ(got.url, c.text);
    if (!got.ok()) EXPECT_EQ(*got.error, "badUrl");
  }

  // Here about:blank counts as well, but only as the exact text; with a fragment it is refused.
  struct Reported {
    std::string address;
    bool web;
  } reported[] = {
      {"about:blank", true},   {"http://a/", true},        {"HTTPS://a/", true},   {"about:blank#x", false},
      {"about:srcdoc", false}, {"file:///a.mhtml", false}, {"mailto:a@b", false}, {"data:text/html,x", false},
      {"", false},
  };
  for (const auto& r : reported) EXPECT_EQ(is_web_url(r.address), r.web) << r.address;
}

// When both values are bad the answer is badUrl, as in the first case, so the order of the checks
// can be seen from outside.
TEST(WebOpen, ChecksTheAddressBeforeTheId) {
  // No shell here: a call that passes both checks answers "unavailable".
  struct Case {
    std::string url, id, want;
  } cases[] = {
      {"ftp://example.com/", "bad-id", "badUrl"},
      {"ftp://example.com/", "good", "badUrl"},
      {"https://example.com/", "bad-id", "badId"},
      {"https://example.com/", std::string(33, 'x'), "badId"},
      {"https://example.com/", "good", "unavailable"},
  };
  const CommandSpec* spec = program_commands().find("web_open");
  // The loop calls the body directly, so the test has to stop here if the command or its body is
  // absent.
  ASSERT_TRUE(spec && spec->body);
  for (const auto& c : cases) {
    Invocation inv;
    inv.args = {{"id", c.id}, {"url", c.url}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"ask", nullptr}};
    shell::CommandReply got = spec->body(inv);
    ASSERT_TRUE(got.is_error()) << c.url << " " << c.id;
    EXPECT_EQ(got.error, c.want) << c.url << " " << c.id;
  }
  // Having a body and being listed as unbuilt exclude each other, so both sides are checked for
  // each web command.
  for (const char* name : {"web_open", "web_open_file", "web_place", "web_go", "web_close", "web_save"}) {
    auto& unbuilt = unbuilt_commands();
    EXPECT_EQ(std::find(unbuilt.begin(), unbuilt.end(), name), unbuilt.end()) << name;
    EXPECT_TRUE(program_commands().find(name)->body) << name;
  }
}

// Scheme and host decide whether an address is an ask address; a longer path still counts. An
// escape without two hex digits stays as text, and bytes that do not form UTF-8 become U+FFFD.
TEST(AskAddress, DecodesTheFragmentLikeTheHost) {
  const std::string ask = std::string(kAskAddress);
  // The text is cut at 4000 characters and trimmed after that. These 3998 and two spaces fill the
  // limit, so bbb is cut off and the spaces then go; trimming first would leave them at the end.
  // The last case counts characters, not bytes: 3999 letters and one three-byte character fit.
  const std::string a3998(3998, 'a');
  struct Case {
    const char* name;
    std::string address;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", ask + "#hello", "hello"},
      {"escape of 41", ask + "#%41%62", "Ab"},
      {"bad hex digit kept", ask + "#%4g", "%4g"},
      {"short escape kept", ask + "#x%4", "x%4"},
      {"lone percent", ask + "#%", "%"},
      {"CJK", ask + "#%E4%B8%AD%e6%96%87", "\xe4\xb8\xad\xe6\x96\x87"},
      {"lone ff", ask + "#%ff", "\xef\xbf\xbd"},
      {"trimmed", ask + "#%20%0A x %09", "x"},
      {"only white space", ask + "#%20%E3%80%80%0A", std::nullopt},
      {"empty fragment", ask + "#", std::nullopt},
      {"no fragment", ask, std::nullopt},
      {"another path", ask + "x#y", "y"},
      {"another host", "https://ask.zemro.invalid.example.com/#x", std::nullopt},
      {"another scheme", "http://ask.zemro.invalid/#x", std::nullopt},
      {"short", "https://ask.zemro.invalid", std::nullopt},
      {"cut before trim", ask + "#" + a3998 + "%20%20bbb", a3998},
      {"cut counts characters", ask + "#" + std::string(3999, 'a') + "%E4%B8%AD%E4%B8%AD", std::string(3999, 'a') + "\xe4\xb8\xad"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask_address_text(c.address), c.want) << c.name;
}

// Pads are dropped from the end, however many there are, but refused inside. Bits that do not fill
// a byte are ignored: QQ carries 12 bits, giving one byte and four left over, and the fifth
// character of QUJDR adds only six.
TEST(Base64, DecodesTheStandardAlphabetOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"empty", "", ""},
      {"padded", "QQ==", "A"},
      {"unpadded", "QQ", "A"},
      {"many pads", "QQ=====", "A"},
      {"three bytes", "QUJD", "ABC"},
      {"all of the alphabet's tail", "+/+/", "\xfb\xff\xbf"},
      {"leftover bits ignored", "QUJDR", "ABC"},
      {"only pads", "==", ""},
      {"white space", "QU JD", std::nullopt},
      {"line break", "QUJD\n", std::nullopt},
      {"url alphabet", "-_-_", std::nullopt},
      {"inner pad", "QQ=Q", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.text);
    // A refused text has no bytes to compare, so the case ends here. An empty result is different:
    // it is a valid answer with no bytes.
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.want) << c.name;
  }
}

TEST(AskScript, PutsTheLabelInAsAStringLiteral) {
  // The label holds the characters that could end or alter a string literal, and also the
  // placeholder's own name, which must not be replaced a second time.
  std::string script = ask_script("Say \"hi\" \\ __LABEL__ </script>");
  EXPECT_NE(script.find(R"(const LABEL = "Say \"hi\" \\ __LABEL__ </script>";)"), std::string::npos);
  // The label's own placeholder is text; the script's one is replaced.
  EXPECT_EQ(script.find("__LABEL__"), script.find("__LABEL__ </script>"));
  EXPECT_NE(ask_script("").find("const LABEL = \"\";"), std::string::npos);
  // The script has to build addresses with the same start that ask_address_text accepts, followed
  // by the fragment that carries the text.
  EXPECT_NE(ask_script("x").find(std::string(kAskAddress) + "#"), std::string::npos);
}

// Compared as text, since equal JSON objects may differ in key order. The other keys follow in the
// order given: url stays before loading, which sorting by name would reverse.
TEST(WebPageEvent, KeepsKindAndIdFirst) {
  EXPECT_EQ(web_page_event("load", "t1", {{"url", "https://a/"}, {"loading", true}}),
            R"({"kind":"load","id":"t1","url":"https://a/","loading":true})");
  EXPECT_EQ(web_page_event("ask", "t1", {{"text", "a \"b\""}}), R"({"kind":"ask","id":"t1","text":"a \"b\""})");
}

}  // namespace
}  // namespace zemro
