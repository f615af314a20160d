// Workspace search over real folders: one table of workspaces, terms and the hits
// they must give; the walk's cap checked against the order find lists folders in;
// the per-character lower-casing against ICU's full mappings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <functional>
#include <sstream>

#include "app/commands.h"
#include "desktop/workspace_search.h"
#include "shell/utf8.h"
#include "workspace_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::WorkspaceTest;

// One character but three bytes in UTF-8; the expected snippets are compared byte for byte.
const std::string kEllipsis = "\xE2\x80\xA6";

// The piece may be longer than one byte: 71 times é is 71 characters and 142 bytes, which the
// position tests rely on.
std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The fields of a hit that a case fixes in advance. Its size is left out because it can be read
// from the file on disk.
struct Expect {
  std::string path;
  uint32_t score;
  std::vector<std::string> matched;
  std::string title;
  std::string snippet;
};

// One row of the search table: make fills an empty workspace, then the terms are searched. leading
// may be shorter than count, and is empty where the order of equal hits depends on the file
// system.
struct Case {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::vector<std::string> terms;
  std::optional<uint64_t> limit;
  size_t count;                // hits answered
  std::vector<Expect> leading; // the first hits, in order
};

class WorkspaceSearchTest : public WorkspaceTest {
 protected:
  // Empty files in one folder, made quickly.
  static void files(const fs::path& folder, const std::string& prefix, size_t count, const std::string& text = "") {
    fs::create_directories(folder);
    for (size_t i = 0; i < count; ++i) {
      int fd = ::open((folder / (prefix + std::to_string(i) + ".txt")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      // The :: picks the system call and not the fixture's helper of the same name. The text is a
      // few bytes, so a single call is expected to write all of it.
      if (!text.empty()) ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
      ::close(fd);
    }
  }
  // The folders find lists directly in `folder`, in the order the file system gives.
  static std::vector<std::string> find_lines(const fs::path& folder, const char* type) {
    // Not sorted on purpose: the cap test needs the folder's own order, which the walk meets too.
    std::istringstream lines(
        shell_output("find " + quoted(folder) + " -mindepth 1 -maxdepth 1 -type " + type + " -printf '%f\\n'"));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
};

// The expected scores add up as 10 for a term in the file name, 6 for one in a heading and 1 for
// each occurrence in the text, up to 5. A file whose text is not read can score by its name only
// and has no title or snippet.
TEST_F(WorkspaceSearchTest, AnswersTheHitsOfEachWorkspace) {
  const std::string dots = repeat(".", 120);
  // bravo starts at character 0, alpha at 125 and charlie at 250. A snippet reaches 70 characters
  // before its anchor and 90 past the term's end, so around alpha it is cut on both sides, while
  // around charlie it runs to the end of the text.
  const std::string anchors = "bravo" + dots + "alpha" + dots + "charlie";
  // In the second row ab, AB and ac to ak use up eleven places and zz12 the twelfth, so yy13 is
  // not searched although the file contains it.
  const Case cases[] = {
      {"terms trimmed, lower-cased and de-duplicated",
       [](const fs::path& ws) { write(ws / "a.md", "alpha"); },
       {" Alpha ", "alpha", "", "ALPHA"}, std::nullopt, 1,
       {{"a.md", 1, {"alpha"}, "alpha", "alpha"}}},
      {"only the first 12 non-empty terms, duplicates counted",
       [](const fs::path& ws) { write(ws / "f.txt", "zz12 yy13 xx14"); },
       {"ab", "AB", "", "ac", "ad", "ae", "af", "ag", "ah", "ai", "aj", "ak", "zz12", "yy13", "xx14"}, std::nullopt, 1,
       {{"f.txt", 1, {"zz12"}, "zz12 yy13 xx14", "zz12 yy13 xx14"}}},
      {"a term of 70 characters searched by its first 64",
       [](const fs::path& ws) { write(ws / "long.md", repeat("q", 64) + "x"); },
       {repeat("Q", 64) + "ZZZZZZ"}, std::nullopt, 1,
       {{"long.md", 1, {repeat("q", 64)}, repeat("q", 64) + "x", repeat("q", 64) + "x"}}},
      {"limit absent: 10", [this](const fs::path& ws) { files(ws, "h", 40, "hit"); }, {"hit"}, std::nullopt, 10, {}},
      {"limit 0: 1", [this](const fs::path& ws) { files(ws, "h", 40, "hit"); }, {"hit"}, 0, 1, {}},
      {"limit 100: 30", [this](const fs::path& ws) { files(ws, "h", 40, "hit"); }, {"hit"}, 100, 30, {}},
      {"an office file and a name without extension match by name only",
       [](const fs::path& ws) {
         // The text holds the term twice, yet the score stays at 10 because the text is not read.
         write(ws / "Budget.xlsx", "budget budget");
         write(ws / "README", "readme budget");
         // Both files score 10, so the times decide which one comes first.
         set_mtime(ws / "Budget.xlsx", 2'000);
         set_mtime(ws / "README", 1'000);
       },
       {"budget", "readme"}, std::nullopt, 2,
       {{"Budget.xlsx", 10, {"budget"}, "", ""}, {"README", 10, {"readme"}, "", ""}}},
      {"an upper-case listed extension is read; name, heading and text add up",
       [](const fs::path& ws) {
         // 10 for the name, 6 for the heading and 1 for the single occurrence make 17; alpha.md
         // below has three occurrences and gets 19.
         write(ws / "notes.MD", "# Notes\nbudget");
         write(ws / "alpha.md", "# Alpha plan\nThe alpha team.\r\nMore alpha.\n");
       },
       {"notes", "alpha"}, std::nullopt, 2,
       {{"alpha.md", 19, {"alpha"}, "Alpha plan", "# Alpha plan The alpha team. More alpha."},
        {"notes.MD", 17, {"notes"}, "Notes", "# Notes budget"}}},
      {"occurrences without overlap, at most five",
       [](const fs::path& ws) {
         // aa fits twice without overlap, where counting overlaps would give 3. The nine
         // occurrences in y.txt count as 5.
         write(ws / "x.txt", "aaaa");
         write(ws / "y.txt", "zq zq zq zq zq zq zq zq zq");
       },
       {"aa", "zq"}, std::nullopt, 2,
       {{"y.txt", 5, {"zq"}, "zq zq zq zq zq zq zq zq zq", "zq zq zq zq zq zq zq zq zq"},
        {"x.txt", 2, {"aa"}, "aaaa", "aaaa"}}},
      {"1 MiB is read, one byte more is matched by name only",
       [](const fs::path& ws) {
         // The term takes 6 bytes, so this file is exactly 1 MiB and scores 10 + 1. Its title is
         // cut at 80 characters: needle and 74 more.
         write(ws / "needle1.txt", "needle" + std::string(1'048'576 - 6, 'x'));
         write(ws / "needle2.txt", "needle" + std::string(1'048'577 - 6, 'x'));
       },
       {"needle"}, std::nullopt, 2,
       {{"needle1.txt", 11, {"needle"}, "needle" + std::string(74, 'x'), "needle" + std::string(90, 'x') + kEllipsis},
        {"needle2.txt", 10, {"needle"}, "", ""}}},
      {"titles: front matter skipped, unclosed, after a byte-order mark, only marks",
       [&](const fs::path& ws) {
         // Front matter is skipped only when it opens on the first line and is closed. In open.md
         // it never closes, and in bom.md the byte-order mark keeps the first line from being a
         // plain ---, so in both that first line becomes the title. In hash.md the first line with
         // text has only marks, which leaves the title empty; the line after it is not used
         // instead.
         write(ws / "fm.md", "---\ntitle: Key words\n---\n\n## Real title here\nbody\n");
         write(ws / "open.md", "---\nkey: value\nno close\n");
         write(ws / "bom.md", "\xEF\xBB\xBF---\nkey: 1\n---\nbody line\n");
         write(ws / "hash.md", "\n  ###  \nLater key words\n");
         // All four score 1, so falling times fix their order.
         set_mtime(ws / "fm.md", 4'000);
         set_mtime(ws / "open.md", 3'000);
         set_mtime(ws / "bom.md", 2'000);
         set_mtime(ws / "hash.md", 1'000);
       },
       {"key"}, std::nullopt, 4,
       {{"fm.md", 1, {"key"}, "Real title here", "--- title: Key words --- ## Real title here body"},
        {"open.md", 1, {"key"}, "---", "--- key: value no close"},
        {"bom.md", 1, {"key"}, "\xEF\xBB\xBF---", "\xEF\xBB\xBF--- key: 1 --- body line"},
        {"hash.md", 1, {"key"}, "", "### Later key words"}}},
      {"the anchor at character 70 has no leading ellipsis, at 71 it has",
       [&](const fs::path& ws) {
         write(ws / "at70.txt", repeat("b", 70) + "mark" + repeat("c", 200));
         // The term starts at byte 142 but at character 71, so a window measured in bytes would
         // begin in the wrong place. One character is cut in front, which brings the ellipsis;
         // exactly 90 follow the term, so none is added at the end.
         write(ws / "at71.txt", repeat("\xC3\xA9", 71) + "mark" + repeat("c", 90));
         set_mtime(ws / "at70.txt", 2'000);
         set_mtime(ws / "at71.txt", 1'000);
       },
       {"mark"}, std::nullopt, 2,
       {{"at70.txt", 1, {"mark"}, repeat("b", 70) + "mark" + repeat("c", 6),
         repeat("b", 70) + "mark" + repeat("c", 90) + kEllipsis},
        {"at71.txt", 1, {"mark"}, repeat("\xC3\xA9", 71) + "mark" + repeat("c", 5),
         kEllipsis + repeat("\xC3\xA9", 70) + "mark" + repeat("c", 90)}}},
      {"between equally long terms the first wins the anchor",
       [&](const fs::path& ws) { write(ws / "anchor.txt", anchors); },
       {"alpha", "bravo"}, std::nullopt, 1,
       {{"anchor.txt", 2, {"alpha", "bravo"}, anchors.substr(0, 80),
         kEllipsis + repeat(".", 70) + "alpha" + repeat(".", 90) + kEllipsis}}},
      {"a longer term takes the anchor",
       [&](const fs::path& ws) { write(ws / "anchor.txt", anchors); },
       {"alpha", "bravo", "charlie"}, std::nullopt, 1,
       {{"anchor.txt", 3, {"alpha", "bravo", "charlie"}, anchors.substr(0, 80),
         kEllipsis + repeat(".", 70) + "charlie"}}},
      {"Unicode case and white space: positions kept, runs collapsed",
       [](const fs::path& ws) { write(ws / "trip.txt", "Visit\xC2\xA0\xE2\x80\x83 \xC4\xB0stanbul\t\n now"); },
       {"\xC4\xB0STANBUL"}, std::nullopt, 1,
       {{"trip.txt", 1, {"istanbul"}, "Visit\xC2\xA0\xE2\x80\x83 \xC4\xB0stanbul", "Visit \xC4\xB0stanbul now"}}},
      {"the top conversations folder is left out, a deeper one searched",
       [](const fs::path& ws) {
         write(ws / "Conversations" / "chat.md", "secret word");
         write(ws / "a" / "conversations" / "chat.md", "secret word");
       },
       {"secret"}, std::nullopt, 1,
       {{"a/conversations/chat.md", 1, {"secret"}, "secret word", "secret word"}}},
      {"dot folders and links to files or folders are never searched",
       [this](const fs::path& ws) {
         // The dot file and each link carry the term in their own names, so any of them that was
         // considered at all would show up as a hit by name.
         write(ws / ".hidden" / "x.md", "secret");
         write(ws / ".secret.md", "secret");
         write(root / "outside.md", "secret");
         write(root / "outdir" / "in.md", "secret");
         write(ws / "inside" / "plain.md", "secret");
         link(root / "outside.md", ws / "secret-file.md");
         link(root / "outdir", ws / "secret-dir");
         link("plain.md", ws / "inside" / "secret-alias.md");
         link("inside", ws / "secret-inside");
       },
       {"secret"}, std::nullopt, 1,
       {{"inside/plain.md", 1, {"secret"}, "secret", "secret"}}},
      {"ties by newest first, then the walk's order",
       [](const fs::path& ws) {
         // Written before root.txt yet expected after it: the walk answers a folder's own files
         // before it enters the folders below.
         write(ws / "s" / "one.txt", "tie");
         write(ws / "root.txt", "tie");
         write(ws / "new.txt", "tie");
         // The same time as root.txt down to the nanosecond, so only the walk's order can separate
         // the two.
         set_mtime(ws / "s" / "one.txt", 1'000, 123'456'789);
         set_mtime(ws / "root.txt", 1'000, 123'456'789);
         set_mtime(ws / "new.txt", 5'000);
       },
       {"tie"}, std::nullopt, 3,
       {{"new.txt", 1, {"tie"}, "tie", "tie"},
        {"root.txt", 1, {"tie"}, "tie", "tie"},
        {"s/one.txt", 1, {"tie"}, "tie", "tie"}}},
      {"no term left: nothing",
       [](const fs::path& ws) { write(ws / "a.md", " "); },
       {" ", "", "\t\xE2\x80\x83"}, std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary folder, so the workspace and the two outside targets are
    // removed before each of them; a leftover file could add a hit.
    fs::remove_all(ws);
    fs::remove_all(root / "outside.md");
    fs::remove_all(root / "outdir");
    fs::create_directories(ws);
    c.make(ws);
    SearchAnswer answer = search_text_files(state, c.terms, c.limit);
    ASSERT_FALSE(answer.error);
    // Stops the test on a wrong count, so the loop below never reads past the last hit.
    ASSERT_EQ(answer.hits.size(), c.count);
    for (size_t i = 0; i < c.leading.size(); ++i) {
      const SearchHit& got = answer.hits[i];
      const Expect& want = c.leading[i];
      EXPECT_EQ(got.path, want.path) << i;
      EXPECT_EQ(got.score, want.score) << got.path;
      EXPECT_EQ(got.matched, want.matched) << got.path;
      EXPECT_EQ(got.title, want.title) << got.path;
      EXPECT_EQ(got.snippet, want.snippet) << got.path;
      // Holds for files matched by name only as well: the size comes from the file and not from
      // the text read.
      EXPECT_EQ(got.size, fs::file_size(ws / got.path)) << got.path;
    }
  }
}

TEST_F(WorkspaceSearchTest, ExaminesOnlyTheFirst5000FilesOfTheDepthFirstWalk) {
  // 4,998 files of the root come first, then the folder find lists last: only its
  // first two files fit under the cap; the other folder is never visited.
  files(ws, "n", 4'998);
  files(ws / "a", "hit", 501, "hit");
  files(ws / "b", "hit", 501, "hit");
  auto folders = find_lines(ws, "d");
  ASSERT_EQ(folders.size(), 2u);
  // Read before the search, to know which two files the walk meets first in the folder it enters.
  auto met = find_lines(ws / folders.back(), "f");
  for (const char* sub : {"a", "b"}) {
    // With equal scores and equal times, the hits must come in the walk's order, which is what the
    // checks below compare.
    for (const auto& e : fs::directory_iterator(ws / sub)) set_mtime(e.path(), 7'000);
  }
  // 30 is the most a search answers, far above 2, so the number of hits is set by the cap on files
  // and not by this limit.
  SearchAnswer answer = search_text_files(state, {"hit"}, 30);
  ASSERT_EQ(answer.hits.size(), 2u);
  EXPECT_EQ(answer.hits[0].path, folders.back() + "/" + met[0]);
  EXPECT_EQ(answer.hits[1].path, folders.back() + "/" + met[1]);
  EXPECT_EQ(answer.hits[0].modified, 7'000'000u);
}

// Goes through the whole of Unicode one character at a time. One character in must give one
// character out, so that a position found in the lower-cased text is also valid in the original.
TEST(WorkspaceSearchText, LowerCasingTakesTheFirstCharacterOfEachFullMapping) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    icu::UnicodeString full(c);
    full.toLower(icu::Locale::getRoot());
    std::string one;
    append_utf8(one, static_cast<uint32_t>(c));
    std::string want;
    // The full mapping of İ is i and a combining dot; only the i is kept. That is how istanbul is
    // found in İstanbul in the table above.
    append_utf8(want, static_cast<uint32_t>(full.char32At(0)));
    std::string got;
    ASSERT_TRUE(lower_case_chars(one, got));
    ASSERT_EQ(got, want) << std::hex << c;
  }
  std::string out;
  // Two bytes for a character that fits in one, which UTF-8 forbids; the call has to report it and
  // not skip it.
  EXPECT_FALSE(lower_case_chars("ok\xC0\xAF", out));
  EXPECT_FALSE(lower_case_chars("\xED\xA0\x80", out));  // a surrogate
}

TEST_F(WorkspaceSearchTest, CommandAnswersHitsNoWorkspaceAndRefusesMalformedArguments) {
  CommandTable table = CommandTable::declared();
  bind_workspace_commands(table);
  shell::States states;
  auto vault = std::make_shared<VaultState>();
  vault->config = state.config;
  states.manage(vault);
  states.manage(std::make_shared<Opened>());
  for (int i = 0; i < 12; ++i) write(ws / ("n" + std::to_string(i) + ".md"), "# Word\nword");
  // All twelve files score the same, so the oldest one is the last hit.
  set_mtime(ws / "n0.md", 1'000);
  auto call = [&](Json args) { return run_command(table, states, "search_workspace", std::move(args)); };
  EXPECT_EQ(call({{"terms", {"word"}}}).size(), 10u);
  EXPECT_EQ(call({{"terms", {"word"}}, {"limit", nullptr}}).size(), 10u);
  EXPECT_EQ(call({{"terms", {"word"}}, {"limit", 2u}}).size(), 2u);
  // 30 lets all twelve through, so the last hit is n0.md. Its score of 8 is 6 for the heading plus
  // the two occurrences of the word, and its 11 bytes include the line break.
  Json last = call({{"terms", {"WORD"}}, {"limit", 30u}}).back();
  EXPECT_EQ(last, Json({{"path", "n0.md"},
                        {"title", "Word"},
                        {"modified", 1'000'000},
                        {"size", 11},
                        {"score", 8},
                        {"matched", {"word"}},
                        {"snippet", "# Word word"}}));
  // A good answer is an array, so a string can only be the error: the terms are missing here, are
  // no list in the next call, and the limit is negative in the last.
  EXPECT_TRUE(call({{"limit", 1u}}).is_string());
  EXPECT_TRUE(call({{"terms", "word"}}).is_string());
  EXPECT_TRUE(call({{"terms", {"word"}}, {"limit", -1}}).is_string());
  EXPECT_EQ(call({{"terms", Json::array()}}), Json::array());
  // The workspace is still configured but its folder is gone: the search answers no hits and no
  // error.
  fs::remove_all(ws);
  EXPECT_EQ(call({{"terms", {"word"}}}), Json::array());
  vault->config.workspace.reset();
  EXPECT_EQ(call({{"terms", {"word"}}}), "noWorkspace");
  // The missing workspace is reported even without terms, so that check comes before the one for
  // an empty search.
  EXPECT_EQ(call({{"terms", Json::array()}}), "noWorkspace");
}

}  // namespace
}  // namespace zemro
