// Page files read and stamped in batches.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "desktop/vault.h"
#include "app/commands.h"
#include "inflated.h"
#include "vault_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::TempFolderTest;

// Builds a wiki whose files each stand for one case of reading: line ends, a byte order mark,
// broken UTF-8, an empty file, the longest file name, a folder with a page's name and a plain file
// where a folder belongs.
class PageFilesTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    wiki = root / "Wiki";
    write(wiki / "t_0001" / "n_1.md", "# One\r\nbody");
    write(wiki / "t_0001" / "bom.md", "\xEF\xBB\xBFtext");
    // The literal is split after \xFF because a hex escape takes in all hex digits that follow,
    // and "b" is one.
    write(wiki / "t_0001" / "bad.md", "a\xFF" "b\xE2\x82");
    write(wiki / "t_0001" / "empty.md", "");
    // 252 letters and ".md" make 255 bytes, the longest name common Linux file systems accept.
    write(wiki / "t_0001" / (std::string(252, 'x') + ".md"), "long");
    fs::create_directories(wiki / "t_0001" / "folder.md");
    write(wiki / "plain", "a file where a volume folder should be");
  }

  // Folds an error into a JSON string, so a test can compare a refusal and a list in the same way.
  Json call(const std::string& name, const Json& pages) {
    shell::CommandReply reply = reply_of(name, Json{{"pages", pages}});
    return reply.is_error() ? reply.error : reply.value;
  }

  shell::CommandReply reply_of(const std::string& name, const Json& body) {
    // Table, state and reply list are built anew for each call, so nothing carries over from one
    // command to the next.
    CommandTable table = CommandTable::declared();
    bind_vault_commands(table);
    shell::States states;
    auto state = std::make_shared<VaultState>();
    state->config.wiki_root = wiki;
    states.manage(state);
    std::vector<shell::CommandReply> replies;
    {
      // The inner scope ends the call, and its hold on the reply channel, before the replies are
      // counted.
      shell::CommandCall c;
      c.name = name;
      c.body = body;
      c.reply = std::make_shared<shell::ReplyChannel>([&](shell::CommandReply r) { replies.push_back(r); });
      dispatch(table, states, nullptr, c, [](std::function<void()> task) { task(); });
    }
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? shell::CommandReply::fail("no reply") : replies[0];
  }

  std::string stamp_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Works out the expected stamp from stat on its own, without format_page_stamp. std::to_string
    // has no form for 128-bit numbers, so the digits are taken off one by one from the right; the
    // do-while gives "0" for a zero time.
    unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u + st.st_mtim.tv_nsec;
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(ns % 10)));
      ns /= 10;
    } while (ns);
    return digits + ":" + std::to_string(st.st_size);
  }

  fs::path wiki;
};

TEST(PageNameRule, LengthDotsAndSeparators) {
  // Lengths count bytes: 255 pass and 256 do not. The name with a NUL is given its length of 3,
  // since the literal would otherwise end at "a". Three dots are an ordinary name, unlike one or
  // two.
  const std::pair<std::string, bool> cases[] = {
      {"n_0001_abcd", true}, {"", false},           {".", false},         {"..", false},
      {"...", true},         {"a b.c", true},       {"a/b", false},       {"a\\b", false},
      {"a:b", false},        {std::string("a\0b", 3), false},            {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},               {"\xE6\x96\x87", true},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_page_name(name), valid) << name;
}

TEST(PageNameRule, StampDigits) {
  EXPECT_EQ(format_page_stamp(1, 0, 2048), "1000000000:2048");
  EXPECT_EQ(format_page_stamp(0, 0, 0), "0:0");
  // A time before 1970 becomes 0 as a whole: the 300 nanoseconds are dropped too, and the size is
  // kept.
  EXPECT_EQ(format_page_stamp(-5, 300, 7), "0:7");
  EXPECT_EQ(format_page_stamp(1700000000, 123456789, 1), "1700000000123456789:1");
}

TEST_F(PageFilesTest, OneEntryPerReferenceInOrder) {
  const std::string long_id(252, 'x');  // with ".md", the longest file name Linux keeps
  struct Case {
    const char* what;
    Json ref;
    Json text;
    bool stamped;  // the stat entry is the file's stamp; otherwise it equals `text`
  };
  // An empty text and null mean different things. A missing page or a name that breaks the rule
  // reads as "", while one that was tried and could not be read is null. A 255-byte id passes the
  // name rule, but ".md" makes it 258 bytes, which the file system refuses.
  const Case cases[] = {
      {"page", {"t_0001", "n_1"}, "# One\r\nbody", true},
      {"marker kept", {"t_0001", "bom"}, "\xEF\xBB\xBFtext", true},
      {"bad bytes replaced", {"t_0001", "bad"}, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", true},
      {"empty file", {"t_0001", "empty"}, "", true},
      {"long name", {"t_0001", long_id}, "long", true},
      {"missing", {"t_0001", "nope"}, "", false},
      {"missing volume", {"t_0009", "n_1"}, "", false},
      {"empty id", {"t_0001", ""}, "", false},
      {"dot-dot id", {"t_0001", ".."}, "", false},
      {"slash in tree", {"t_0001/../t_0001", "n_1"}, "", false},
      {"id of 256 bytes", {"t_0001", std::string(256, 'x')}, "", false},
      {"id of 255 bytes: tried, too long a file name", {"t_0001", std::string(255, 'x')}, nullptr, false},
      {"a folder: unreadable, yet it has a status", {"t_0001", "folder"}, nullptr, true},
      {"volume is a file", {"plain", "n_1"}, nullptr, false},
  };
  Json refs = Json::array();
  for (const auto& c : cases) refs.push_back(c.ref);
  refs.push_back(cases[0].ref);  // the same reference twice is answered twice

  Json texts = call("read_wiki_pages", refs);
  Json stamps = call("stat_wiki_pages", refs);
  ASSERT_EQ(texts.size(), refs.size());
  ASSERT_EQ(stamps.size(), refs.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The answers are matched to the references by position alone, so a skipped or reordered entry
    // would shift all that follow.
    const auto& c = cases[i];
    EXPECT_EQ(texts[i], c.text) << c.what;
    if (c.stamped) {
      EXPECT_EQ(stamps[i], stamp_of(wiki / c.ref[0].get<std::string>() / (c.ref[1].get<std::string>() + ".md")))
          << c.what;
    } else {
      EXPECT_EQ(stamps[i], c.text) << c.what;
    }
  }
  EXPECT_EQ(texts.back(), texts[0]);
  EXPECT_EQ(stamps.back(), stamps[0]);
  EXPECT_EQ(call("read_wiki_pages", Json::array()), Json::array());
}

TEST_F(PageFilesTest, StampFollowsTheFileTimes) {
  fs::path page = wiki / "t_0001" / "n_1.md";
  // The first entry is the access time and the second the modification time, the one the stamp is
  // made from.
  struct timespec times[2] = {{0, 0}, {-86400, 0}};  // modified a day before 1970
  ASSERT_EQ(::utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
  // "# One\r\nbody" is 11 bytes, with the carriage return and line feed counted as two.
  EXPECT_EQ(call("stat_wiki_pages", Json::array({{"t_0001", "n_1"}}))[0], "0:11");
  times[1] = {1, 5};
  ASSERT_EQ(::utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
  // One second and 5 nanoseconds give 1'000'000'000 + 5, so the nanoseconds fill nine places and
  // are not simply appended.
  EXPECT_EQ(call("stat_wiki_pages", Json::array({{"t_0001", "n_1"}}))[0], "1000000005:11");
}

TEST_F(PageFilesTest, MalformedListIsRefusedWhole) {
  // The first reference is valid, yet no text comes back for it: one entry of the wrong length
  // turns the whole answer into an error.
  Json got = call("read_wiki_pages", Json::array({{"t_0001", "n_1"}, {"only one"}}));
  EXPECT_EQ(got, "invalid args `pages` for command `read_wiki_pages`: invalid length 1, expected a tuple of size 2");
}

TEST_F(PageFilesTest, CompressedTextsAreThePlainAnswer) {
  // Larger than the compressor's first guess at its room.
  std::string big;
  // The changing numbers keep the lines from being equal and the text from shrinking to almost
  // nothing. The umlauts bring in characters of more than one byte.
  for (int i = 0; big.size() < 200000; ++i) big += "line " + std::to_string(i * 7919 % 100003) + " Grüße\n";
  write(wiki / "t_0001" / "big.md", big);
  Json refs = Json::array({{"t_0001", "n_1"}, {"t_0001", "big"}, {"t_0001", "bad"}, {"t_0001", "nope"},
                           {"t_0001", ".."}, {"t_0001", "folder"}, {"t_0001", "n_1"}});
  shell::CommandReply plain = reply_of("read_wiki_pages", Json{{"pages", refs}});
  ASSERT_EQ(plain.kind, shell::CommandReply::Kind::Value);
  // Makes sure the long page really is in the plain answer, since the packed one is compared with
  // it below.
  ASSERT_EQ(plain.value[1], big);
  // Not asked for, or asked not to: the plain answer.
  for (const Json& flag : {Json(nullptr), Json(false)}) {
    shell::CommandReply got = reply_of("read_wiki_pages", Json{{"pages", refs}, {"deflate", flag}});
    ASSERT_EQ(got.kind, shell::CommandReply::Kind::Value) << flag;
    EXPECT_EQ(got.value, plain.value) << flag;
  }
  for (const Json& pages : {refs, Json::array()}) {
    shell::CommandReply packed = reply_of("read_wiki_pages", Json{{"pages", pages}, {"deflate", true}});
    // The form of the reply follows the flag and not the size, so an empty list is packed as well
    // and unpacks to [].
    ASSERT_EQ(packed.kind, shell::CommandReply::Kind::Bytes) << pages.size();
    EXPECT_EQ(Json::parse(inflated(packed.bytes)), pages.empty() ? Json::array() : plain.value) << pages.size();
  }
  // The flag has to be a boolean or null. A string is refused with an error that names the
  // argument, and is not read as true.
  EXPECT_EQ(reply_of("read_wiki_pages", Json{{"pages", refs}, {"deflate", "yes"}}).error,
            "invalid args `deflate` for command `read_wiki_pages`: invalid type: string \"yes\", expected a boolean");
}

}  // namespace
}  // namespace zemro
