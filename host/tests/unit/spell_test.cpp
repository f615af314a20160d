/*
 * Tests spell checking from the word splitter up to the dispatched command. The splitter, the tag
 * list and the suggestion merge run against tables of input and expected output. SpellService is
 * then driven through a fake factory whose checkers share one Counts object with the test, so the
 * calls it makes can be counted as well as its answers. Its answers arrive by callback, and small
 * helpers block on a future to turn them into return values. The last tests use Enchant and
 * compare the whole command with the hunspell program.
 */
#include "desktop/spell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "app/commands.h"

namespace zemro {
namespace {

using platform::SpellRange;

// Widens UTF-8 so the tests can cut text by the UTF-16 ranges the speller reports. The input must
// be well formed: the lead byte alone decides how many bytes are read.
std::u16string u16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    // Unsigned, because a plain char may be signed and bytes from 0x80 up would then pass the
    // ASCII test below.
    unsigned char c = s[i];
    uint32_t cp;
    int n;
    if (c < 0x80) cp = c, n = 1;
    else if (c < 0xE0) cp = c & 0x1F, n = 2;
    else if (c < 0xF0) cp = c & 0x0F, n = 3;
    else cp = c & 0x07, n = 4;
    // Each further byte adds its low six bits: C3 A7 gives 3 << 6 | 0x27 = 0xE7, which is ç.
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    // Code points beyond 16 bits become a surrogate pair. For U+1F600 the remainder 0xF600 splits
    // into 0x3D and 0x200, giving D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Runs the splitter and returns its words in readable form. Every unit outside ASCII turns into
// one '?', so the expected text also shows how many units a word covers.
std::vector<std::string> words_of(const std::string& text) {
  std::u16string wide = u16(text);
  std::vector<std::string> out;
  for (auto r : platform::spell_words(wide)) {
    std::u16string w = wide.substr(r.start, r.length);
    std::string narrow;
    for (char16_t c : w) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    out.push_back(narrow);
  }
  return out;
}

TEST(SpellWords, SplitsLettersAndSkipsAddresses) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  std::vector<Case> cases = {
      {"The cat sat.", {"The", "cat", "sat"}},
      {"don't rock'n'roll dogs' 'quoted'", {"don't", "rock'n'roll", "dogs", "quoted"}},
      {"it\xE2\x80\x99s a''b", {"it?s", "a", "b"}},
      {"abc1 2abc ab_cd x_ ok", {"ok"}},
      {"so-called (word), \"quoted\"", {"so", "called", "word", "quoted"}},
      {"see https://a.test/path and me@x.org, www.site.test or WWW.up here", {"see", "and", "or", "WWW", "up", "here"}},
      {"na\xC3\xAFve cafe\xCC\x81", {"na?ve", "cafe?"}},  // a mark joins its letter
      {"\xE6\xBC\xA2\xE5\xAD\x97 kanji", {"??", "kanji"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(c.text), c.words) << c.text;
}

TEST(SpellWords, RangesAreUtf16Units) {
  struct Case {
    std::string text;
    SpellRange last;
  };
  // The last word is compared because its start reveals how the characters before it were counted:
  // two astral letters take four units and the space one, so "word" starts at 5.
  std::vector<Case> cases = {
      {"\xC3\xA7x word", {3, 4}},           // ç is one unit though two bytes
      {"\xF0\x9F\x98\x80 word", {3, 4}},   // an emoji is two units
      {"\xF0\x9D\x90\x80\xF0\x9D\x90\x81 word", {5, 4}},  // astral letters: one word of four units
  };
  for (const auto& c : cases) {
    auto ranges = platform::spell_words(u16(c.text));
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(ranges.empty()) << c.text;
    EXPECT_EQ(ranges.back(), c.last) << c.text;
  }
}

TEST(SpellLanguages, WidensBareTagsAndDropsDuplicates) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // A bare tag is followed by its widened form: the tag itself as region, except that "en" becomes
  // "en-US". Duplicates are found regardless of case and the first spelling stays. So in the sixth
  // case "DE" is kept, its widened "de-DE" is already present, and "de" repeats "DE".
  std::vector<Case> cases = {
      {{"en-US", "en"}, {"en-US", "en"}},
      {{"de"}, {"de", "de-DE"}},
      {{"FR"}, {"FR", "fr-FR"}},
      {{"en"}, {"en", "en-US"}},
      {{"ja", "JA-ja"}, {"ja", "ja-JA"}},
      {{"de-DE", "DE", "de"}, {"de-DE", "DE"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(language_list(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(SpellSuggestions, MergeInterleavesWithoutRepeats) {
  struct Case {
    std::vector<std::vector<std::string>> lists;
    size_t limit;
    std::vector<std::string> out;
  };
  // One word is taken from each list per round. In the first case round one gives a and b, round
  // two skips the repeated b and gives d, and round three gives c. The second case has eight
  // distinct words and stops at the limit of six.
  std::vector<Case> cases = {
      {{{"a", "b", "c"}, {"b", "d"}}, 6, {"a", "b", "d", "c"}},
      {{{"a", "b", "c", "d"}, {"e", "f", "g", "h"}}, 6, {"a", "e", "b", "f", "c", "g"}},
      {{{}, {"x"}}, 6, {"x"}},
      {{}, 6, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_suggestions(c.lists, c.limit), c.out);
}

// A checker that rejects the words of its list, counting its calls.
struct Counts {
  // Keyed by the tag the service asks for, as is created. "en" and "en-US" are therefore separate
  // keys here, although both open a checker that calls itself "en-US".
  std::map<std::string, int> supported_asked;
  std::map<std::string, int> created;
  std::map<std::string, int> checked;  // by the checker's language tag
  std::map<std::string, int> suggested;
};

// Stands in for one dictionary. The service owns the checkers, so the counts are shared by pointer
// and the test can still read them.
class FakeChecker : public platform::SpellChecker {
 public:
  FakeChecker(std::string tag, std::set<std::string> wrong, std::vector<std::string> offers,
              std::shared_ptr<Counts> counts)
      : tag_(std::move(tag)), wrong_(std::move(wrong)), offers_(std::move(offers)), counts_(std::move(counts)) {}
  std::string language_tag() const override { return tag_; }
  std::optional<std::vector<SpellRange>> check(std::u16string_view text) override {
    ++counts_->checked[tag_];
    std::vector<SpellRange> out;
    for (auto r : platform::spell_words(text)) {
      std::string w(text.begin() + r.start, text.begin() + r.start + r.length);  // ASCII in these tests
      // The match is exact, including letter case.
      if (wrong_.count(w)) out.push_back(r);
    }
    return out;
  }
  // Offers the same list for any word, even one it accepts. Leaving out the offers of a language
  // that knows the word is thus up to the service.
  std::optional<std::vector<std::string>> suggest(std::string_view) override {
    ++counts_->suggested[tag_];
    return offers_;
  }

 private:
  std::string tag_;
  std::set<std::string> wrong_;
  std::vector<std::string> offers_;
  std::shared_ptr<Counts> counts_;
};

struct FakeLanguage {
  std::string tag;  // what the checker calls itself
  std::set<std::string> wrong;
  std::vector<std::string> offers;
};

class FakeFactory : public platform::SpellCheckerFactory {
 public:
  FakeFactory(std::map<std::string, FakeLanguage> langs, std::shared_ptr<Counts> counts)
      : langs_(std::move(langs)), counts_(std::move(counts)) {}
  std::optional<bool> is_supported(const std::string& tag) override {
    ++counts_->supported_asked[tag];
    return langs_.count(tag) > 0;
  }
  std::unique_ptr<platform::SpellChecker> create(const std::string& tag) override {
    ++counts_->created[tag];
    // at() throws for an unknown tag, so the service has to create checkers only for tags reported
    // as supported.
    const auto& l = langs_.at(tag);
    return std::make_unique<FakeChecker>(l.tag, l.wrong, l.offers, counts_);
  }

 private:
  std::map<std::string, FakeLanguage> langs_;
  std::shared_ptr<Counts> counts_;
};

// Makes the asynchronous request blocking. The callback refers to the local promise, so it must
// run before this function returns, which get() waits for. It has to be called exactly once: a
// second set_value would throw, and without any call the test would hang.
SpellCheckAnswer check_now(SpellService& service, std::string text, std::vector<std::string> languages) {
  std::promise<SpellCheckAnswer> done;
  auto answer = done.get_future();
  service.spell_check_request(std::move(text), std::move(languages),
                              [&done](SpellCheckAnswer a) { done.set_value(std::move(a)); });
  return answer.get();
}

SpellSuggestAnswer suggest_now(SpellService& service, std::string word, std::vector<std::string> languages) {
  std::promise<SpellSuggestAnswer> done;
  auto answer = done.get_future();
  service.spell_suggest_request(std::move(word), std::move(languages),
                                [&done](SpellSuggestAnswer a) { done.set_value(std::move(a)); });
  return answer.get();
}

class SpellServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
  // "zzq" is wrong in every language, "colour" in English and German, "Haus" only in English and
  // "house" only in German. The overlaps decide which words survive when languages are combined.
  std::map<std::string, FakeLanguage> langs = {
      {"en", {"en-US", {"colour", "zzq", "Haus"}, {"color", "cooler"}}},
      {"en-US", {"en-US", {"colour", "zzq", "Haus"}, {"color", "cooler"}}},
      {"de-DE", {"de-DE", {"house", "zzq", "colour"}, {"Kolor", "color", "Farbe"}}},
      {"fr-FR", {"fr-FR", {"zzq"}, {}}},
      {"es-ES", {"es-ES", {"zzq"}, {}}},
  };
  // Declared last so that it is destroyed first, while langs and counts, which the factory
  // function reaches through this, still exist.
  std::unique_ptr<SpellService> service = std::make_unique<SpellService>(
      [this] { return std::make_unique<FakeFactory>(langs, counts); });
};

TEST_F(SpellServiceTest, AWordCountsOnlyWhenEveryLanguageRejectsIt) {
  struct Case {
    std::vector<std::string> languages;
    std::string text;
    std::vector<SpellRange> found;
  };
  // With German added, "Haus" and "house" are each accepted by one language and drop out. An
  // unsupported tag is left out instead of counting as a language that accepts the word, so "xx"
  // with "en" still finds "zzq". With no usable language the answer is empty but not an error.
  std::vector<Case> cases = {
      {{"en-US"}, "a colour zzq Haus", {{2, 6}, {9, 3}, {13, 4}}},
      {{"en-US", "de-DE"}, "a colour zzq Haus house", {{2, 6}, {9, 3}}},
      {{"xx", "en"}, "zzq", {{0, 3}}},
      {{"xx"}, "zzq", {}},
      {{}, "zzq", {}},
  };
  for (const auto& c : cases) {
    auto a = check_now(*service, c.text, c.languages);
    EXPECT_FALSE(a.error);
    EXPECT_EQ(a.ranges, c.found) << c.text;
  }
}

TEST_F(SpellServiceTest, AtMostThreeDistinctCheckersAndEachTagAskedOnce) {
  check_now(*service, "zzq", {"en", "en-US", "de-DE", "fr-FR", "es-ES"});
  // "en" and "en-US" lead to one dictionary; the fourth distinct language is never consulted.
  EXPECT_EQ(counts->checked, (std::map<std::string, int>{{"en-US", 1}, {"de-DE", 1}, {"fr-FR", 1}}));
  EXPECT_EQ(counts->supported_asked.count("es-ES"), 0u);

  // "yy" is widened to "yy-YY", and both turn out unsupported. The next request finds these
  // results again under "YY", so answers are remembered across requests without regard to letter
  // case, and the "en" checker is reused too.
  check_now(*service, "zzq", {"yy", "en"});
  check_now(*service, "zzq", {"YY", "yy-YY", "en"});
  EXPECT_EQ(counts->supported_asked["yy"], 1);
  EXPECT_EQ(counts->supported_asked["yy-YY"], 1);
  EXPECT_EQ(counts->supported_asked.count("YY"), 0u);
  EXPECT_EQ(counts->created["en"], 1);
}

TEST_F(SpellServiceTest, LongTextsAreNotChecked) {
  // One unit below the limit is still checked. The spaces keep the words short, and the leading
  // "zzq " proves that the text really reached the checker.
  std::string at_limit(kSpellTextLimit - 1, 'a');
  for (size_t i = 100; i < at_limit.size(); i += 100) at_limit[i] = ' ';
  at_limit.replace(0, 4, "zzq ");
  EXPECT_EQ(check_now(*service, at_limit, {"en-US"}).ranges, (std::vector<SpellRange>{{0, 3}}));
  EXPECT_EQ(counts->checked["en-US"], 1);
  // One more space brings the text to exactly kSpellTextLimit, which is already too long. It gets
  // an empty answer without an error, and no checker is called.
  auto over = check_now(*service, at_limit + " ", {"en-US"});
  EXPECT_FALSE(over.error);
  EXPECT_TRUE(over.ranges.empty());
  EXPECT_EQ(counts->checked["en-US"], 1);
}

TEST_F(SpellServiceTest, SuggestionsComeFromTheLanguagesThatRejectTheWord) {
  struct Case {
    std::vector<std::string> languages;
    std::string word;
    std::vector<std::string> out;
  };
  // For "colour" both languages offer: color and Kolor, then cooler while the German "color" is
  // skipped as a repeat, then Farbe. "fine" is rejected by neither, so nothing is offered.
  std::vector<Case> cases = {
      {{"en-US", "de-DE"}, "colour", {"color", "Kolor", "cooler", "Farbe"}},
      {{"en-US", "de-DE"}, "Haus", {"color", "cooler"}},  // German knows it: only English offers
      {{"en-US", "de-DE"}, "fine", {}},
      {{"xx"}, "colour", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest_now(*service, c.word, c.languages).words, c.out) << c.word;
}

TEST(SpellServiceNoSpeller, EveryJobIsUnavailable) {
  int made = 0;
  SpellService service([&made]() -> std::unique_ptr<platform::SpellCheckerFactory> {
    ++made;
    return nullptr;
  });
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(check_now(service, "zzq", {"en"}).error, "unavailable");
    EXPECT_EQ(suggest_now(service, "zzq", {"en"}).error, "unavailable");
  }
  // The missing speller is remembered: four jobs ran, but the factory function was called once.
  EXPECT_EQ(made, 1);
}

// The real speller: Enchant with Debian's hunspell-en-us and hunspell-de-de.
TEST(SpellEnchant, EnglishAndGermanTogether) {
  SpellService service([] { return platform::make_enchant_factory(); });
  struct Case {
    std::vector<std::string> languages;
    std::string text;
    std::vector<SpellRange> found;
  };
  // In "çx hte" the last word starts at unit 3, although it is byte 4 of the UTF-8 text.
  // Dictionary tags also work bare, and a tag without a dictionary yields no findings.
  std::vector<Case> cases = {
      {{"en-US", "de-DE"}, "Haus house xqzzyvw", {{11, 7}}},
      {{"en"}, "Haus house xqzzyvw", {{0, 4}, {11, 7}}},
      {{"de"}, "Haus house xqzzyvw", {{5, 5}, {11, 7}}},
      {{"en"}, "\xC3\xA7x hte", {{0, 2}, {3, 3}}},
      {{"xx-YY"}, "hte", {}},
  };
  for (const auto& c : cases) {
    auto a = check_now(service, c.text, c.languages);
    // The message is evaluated only when the expectation fails, which is when error holds a value
    // to dereference.
    EXPECT_FALSE(a.error) << *a.error;
    EXPECT_EQ(a.ranges, c.found) << c.text << " " << ::testing::PrintToString(c.languages);
  }
  auto offered = suggest_now(service, "hte", {"en-US"}).words;
  EXPECT_LE(offered.size(), kMaxSuggestions);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "the"), offered.end());
}

// Returns an empty string when the file can't be opened, so callers check the size.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lists the words hunspell rejects, one per line in text order and with repeats. The path goes
// into single quotes and must not contain one. The result is also empty when the program can't be
// started.
std::vector<std::string> hunspell_l(const std::string& dicts, const std::string& path) {
  std::string cmd = "hunspell -i UTF-8 -l -d " + dicts + " < '" + path + "'";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  pclose(p);
  return out;
}

// The command through the dispatcher against Debian's hunspell on real prose
// (the GPL's text ships with every Debian system).
TEST(SpellEnchant, CommandFlagsWhatHunspellFlags) {
  const std::string prose = "/usr/share/common-licenses/GPL-3";
  std::string text = read_file(prose);
  ASSERT_GT(text.size(), 30000u);
  CommandTable table = CommandTable::declared();
  bind_spell_commands(table);
  shell::States states;
  // Given two dictionaries, hunspell accepts a word that either one knows, the same rule the
  // service follows for several languages.
  for (std::string dicts : {"en_US", "en_US,de_DE"}) {
    Json languages = dicts == "en_US" ? Json{"en-US"} : Json{"en-US", "de-DE"};
    // Made anew in each round, since a promise can be fulfilled only once.
    std::promise<shell::CommandReply> done;
    auto answer = done.get_future();
    shell::CommandCall call;
    call.name = "spell_check";
    call.label = "main";
    call.body = Json{{"text", text}, {"languages", languages}};
    call.reply = std::make_shared<shell::ReplyChannel>([&done](shell::CommandReply r) { done.set_value(r); });
    // The last argument runs tasks at once on this thread. A call that is not dispatched ends the
    // test here, before get() could wait for a reply that never comes.
    ASSERT_TRUE(dispatch(table, states, nullptr, call, [](std::function<void()> task) { task(); }));
    shell::CommandReply reply = answer.get();
    ASSERT_FALSE(reply.is_error()) << reply.error;

    // The reply counts in UTF-16 units, so the words are cut from the widened text.
    std::u16string wide = u16(text);
    std::vector<std::string> ours;
    for (const auto& r : reply.value) {
      std::u16string w = wide.substr(r["start"].get<size_t>(), r["length"].get<size_t>());
      std::string narrow(w.begin(), w.end());  // the licence is ASCII
      ours.push_back(narrow);
    }
    // Tokens with digits ("6b") are words to hunspell; our splitter skips them by design.
    auto theirs = hunspell_l(dicts, prose);
    std::erase_if(theirs, [](const std::string& w) { return w.find_first_of("0123456789") != std::string::npos; });
    // Without this check, two empty lists would compare equal and the test would prove nothing.
    ASSERT_FALSE(theirs.empty()) << "hunspell with " << dicts << " is needed";
    EXPECT_EQ(ours, theirs) << dicts;
  }
}

}  // namespace
}  // namespace zemro
