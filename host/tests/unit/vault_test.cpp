// desktop.json, the path rules and the vault start-up, on temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "desktop/vault.h"
#include "vault_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::TempFolderTest;

// Adds the quotes but escapes nothing, so the result equals the JSON form only while the path
// holds no quote, backslash or control character.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// --- desktop.json -----------------------------------------------------------------

class DesktopJsonTest : public TempFolderTest {};

// Neither the data folder nor the configuration exists yet, so this start has to create both and
// derive the roots from the documents folder it is given.
TEST_F(DesktopJsonTest, FreshStartWritesExactlyTheTwoRoots) {
  fs::path config = root / "data" / "desktop.json";
  SettledVault settled = settle_vault_config(config, root / "Docs");
  ASSERT_FALSE(settled.error) << *settled.error;
  fs::path wiki = root / "Docs" / "Zemro" / "Wiki";
  fs::path sources = root / "Docs" / "Zemro" / "Sources";
  // The comparison is on bytes: two spaces of indent, no line break at the end, and no keys at all
  // for the workspace, the recent list and the pending move while they are unset.
  EXPECT_EQ(read(config), "{\n  \"wikiRoot\": " + quoted(wiki) + ",\n  \"sourcesRoot\": " + quoted(sources) + "\n}");
  EXPECT_EQ(settled.config.wiki_root, wiki);
  EXPECT_EQ(settled.config.sources_root, sources);
  EXPECT_FALSE(fs::exists(root / "data" / "desktop.json.tmp"));

  // Without a Documents folder both roots are relative.
  VaultConfig bare = default_vault_config(std::nullopt);
  EXPECT_EQ(bare.wiki_root, fs::path("Wiki"));
  EXPECT_EQ(bare.sources_root, fs::path("Sources"));
}

TEST_F(DesktopJsonTest, AnUnchangedFileIsLeftAsItIsAndAChangedOneWritten) {
  fs::path config = root / "data" / "desktop.json";
  ASSERT_FALSE(settle_vault_config(config, root / "Docs").error);
  // Equal contents could not tell a skipped write from a rewrite of the same bytes, so the test
  // compares inode numbers. Two files that exist at the same time on one file system have
  // different numbers, which makes a replacement visible.
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(config.c_str(), &st), 0);
    return st.st_ino;
  };
  // A write replaces the file with a new one; a start that changes nothing keeps the old.
  auto first = inode();
  ASSERT_FALSE(settle_vault_config(config, root / "Docs").error);
  EXPECT_EQ(inode(), first);

  // The dereference relies on the settle calls above having left a readable file.
  VaultConfig changed = *read_desktop_json(config);
  changed.recent = {"/v/Sources/Notes"};
  ASSERT_FALSE(write_desktop_json(config, changed));
  EXPECT_NE(inode(), first);
  EXPECT_EQ(read_desktop_json(config), changed);
}

TEST_F(DesktopJsonTest, WritesEveryKeyInOrderAndReadsItBack) {
  VaultConfig config;
  config.wiki_root = "/v/Wiki";
  config.sources_root = "/v/Sources";
  config.workspace = "/v/Sources/Notes";
  // The second path needs escaping: its one backslash is written as two, and each of its quotes
  // gets a backslash in front.
  config.recent = {"/v/Sources/Notes", "/home/u/back\\slash \"q\""};
  config.pending_move_from = VaultRoots{"/old/Wiki", "/old/Sources"};
  VaultAnswer bytes = serialize_desktop_json(config);
  ASSERT_TRUE(bytes.ok());
  // Compared as text, because key order and indentation are part of what is checked; two parsed
  // objects could be equal and still hide a change in either.
  EXPECT_EQ(bytes.value.get<std::string>(),
            "{\n"
            "  \"wikiRoot\": \"/v/Wiki\",\n"
            "  \"sourcesRoot\": \"/v/Sources\",\n"
            "  \"workspace\": \"/v/Sources/Notes\",\n"
            "  \"recent\": [\n"
            "    \"/v/Sources/Notes\",\n"
            "    \"/home/u/back\\\\slash \\\"q\\\"\"\n"
            "  ],\n"
            "  \"pendingMoveFrom\": {\n"
            "    \"wikiRoot\": \"/old/Wiki\",\n"
            "    \"sourcesRoot\": \"/old/Sources\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(parse_desktop_json(bytes.value.get<std::string>()), config);

  fs::path path = root / "desktop.json";
  ASSERT_FALSE(write_desktop_json(path, config));
  EXPECT_EQ(read_desktop_json(path), config);
}

// A refused write must not touch the file that is already there. Both a root and an entry of the
// recent list are tried, since one bad path anywhere is enough to refuse the whole configuration.
TEST_F(DesktopJsonTest, RefusesWhatItCannotWriteAndLeavesTheOldFile) {
  VaultConfig config;
  config.wiki_root = "/v/Wiki";
  // The byte FF cannot occur in UTF-8 at any position. The later case, C3 at the end of the text,
  // is a two-byte sequence cut after its first byte.
  config.sources_root = "/v/\xff";
  fs::path path = root / "desktop.json";
  write(path, "old");
  EXPECT_EQ(write_desktop_json(path, config), "path contains invalid UTF-8 characters");
  config.sources_root = "/v/Sources";
  config.recent = {"/bad\xc3"};
  EXPECT_EQ(write_desktop_json(path, config), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read(path), "old");

  // A folder that cannot be made: the operating system's text, nothing left behind.
  write(root / "file", "x");
  // The parent of this path is a regular file, so no folder can be made there. The message depends
  // on the operating system, hence the check only for some text.
  auto error = write_desktop_json(root / "file" / "desktop.json", config);
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
}

// Puts the marker FF FE first, then each code unit with its low byte first: U+6587 becomes 87 65.
// Units are copied without checking pairs, so an unpaired surrogate reaches the parser as it is.
std::string utf16le(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// One unusable part makes the whole file unusable; nothing is salvaged from it. Null counts as
// absent for workspace and pendingMoveFrom but not for recent, unknown keys are passed over, and a
// repeated key is refused at either level.
TEST_F(DesktopJsonTest, ReaderTakesOnlyAWholeUsableFile) {
  const std::string base = R"("wikiRoot":"/v/Wiki","sourcesRoot":"/v/Sources")";
  struct Case {
    const char* what;
    std::string bytes;
    bool usable;
  };
  // The order matters at one place: the entry at index 4, the UTF-16 text with its marker, is
  // parsed again after the loop. A case added before it shifts that index.
  const Case cases[] = {
      {"plain", "{" + base + "}", true},
      {"white space around", " \n{" + base + "}\n\t", true},
      {"utf-8 marker", "\xEF\xBB\xBF{" + base + "}", true},
      {"two utf-8 markers", "\xEF\xBB\xBF\xEF\xBB\xBF{" + base + "}", false},
      {"utf-16 with marker", utf16le(u"{\"wikiRoot\":\"/v/\u6587\",\"sourcesRoot\":\"/v/\U0001F600\"}"), true},
      {"utf-16 odd trailing byte", utf16le(u"{\"wikiRoot\":\"/a\",\"sourcesRoot\":\"/b\"}") + "x", true},
      {"utf-16 unpaired surrogate", utf16le(u"{\"wikiRoot\":\"/a\",\"sourcesRoot\":\"/b\"}\xD800"), false},
      {"workspace null", "{" + base + R"(,"workspace":null})", true},
      {"pending null", "{" + base + R"(,"pendingMoveFrom":null})", true},
      {"unknown keys", "{" + base + R"(,"zoom":[1,{"a":2}]})", true},
      {"no sourcesRoot", R"({"wikiRoot":"/v/Wiki"})", false},
      {"recent null", "{" + base + R"(,"recent":null})", false},
      {"recent holds a number", "{" + base + R"(,"recent":["/a",1]})", false},
      {"root not a string", R"({"wikiRoot":1,"sourcesRoot":"/v/Sources"})", false},
      {"workspace not a string", "{" + base + R"(,"workspace":true})", false},
      {"pending half", "{" + base + R"(,"pendingMoveFrom":{"wikiRoot":"/o"}})", false},
      {"key twice", "{" + base + R"(,"wikiRoot":"/other"})", false},
      {"key twice inside pending", "{" + base + R"(,"pendingMoveFrom":{"wikiRoot":"/a","wikiRoot":"/b","sourcesRoot":"/c"}})", false},
      {"trailing text", "{" + base + "} x", false},
      {"not an object", "[1]", false},
      {"empty", "", false},
      {"invalid utf-8", "{\"wikiRoot\":\"/v/\xff\",\"sourcesRoot\":\"/s\"}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_desktop_json(c.bytes).has_value(), c.usable) << c.what;
  }
  auto wide = parse_desktop_json(cases[4].bytes);
  ASSERT_TRUE(wide);
  // The UTF-16 unit 6587 must come out as the three UTF-8 bytes E6 96 87.
  EXPECT_EQ(wide->wiki_root, fs::path("/v/\xE6\x96\x87"));
  // U+1F600 is two units in UTF-16, D83D and DE00. They have to be joined before the conversion to
  // give the four bytes F0 9F 98 80; converting each half alone would not give valid UTF-8.
  EXPECT_EQ(wide->sources_root, fs::path("/v/\xF0\x9F\x98\x80"));
  EXPECT_FALSE(read_desktop_json(root / "missing.json"));
}

TEST_F(DesktopJsonTest, BrokenFileIsReplacedWithTheDefaults) {
  fs::path config = root / "desktop.json";
  // The wikiRoot here is well formed, yet it is not carried over: the missing sourcesRoot and the
  // null list each make the file unusable, and the defaults take the place of all of it.
  write(config, R"({"wikiRoot":"/elsewhere/Wiki","recent":null})");
  SettledVault settled = settle_vault_config(config, root / "Docs");
  ASSERT_FALSE(settled.error);
  EXPECT_EQ(read_desktop_json(config)->wiki_root, root / "Docs" / "Zemro" / "Wiki");
}

// Start-up goes on with the defaults in each of these cases and reports a notice, not an error.
// What differs is the disk: a regular file is set aside under a new name and replaced, while a
// folder or a dangling link is left where it stands.
TEST_F(DesktopJsonTest, AnUnusableFileIsKeptAndTheUserTold) {
  // 2024-05-02 08:00:00 UTC
  const auto now = std::chrono::system_clock::from_time_t(1714636800);
  // The suffix is the fixed time below the test's control, written in UTC as day and time of day,
  // so the expected name does not depend on the clock or the time zone.
  const std::string kept_name = "desktop.json.broken-20240502-080000";
  struct Case {
    const char* name;
    // A std::function, because some of the lambdas capture the fixture to reach root and others
    // capture nothing, so their types differ.
    std::function<void(const fs::path&)> make;  // what stands at the path
    bool kept;                                  // a copy beside it, and the defaults written
  } cases[] = {
      {"torn JSON", [&](const fs::path& p) { write(p, R"({"wikiRoot":"/moved/Wiki","sourc)"); }, true},
      {"empty file", [&](const fs::path& p) { write(p, ""); }, true},
      {"wrong shape", [&](const fs::path& p) { write(p, R"({"wikiRoot":5})"); }, true},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(root / "nowhere.json", p); }, false},
  };
  for (const auto& c : cases) {
    fs::path data = root / c.name;
    fs::create_directories(data);
    fs::path config = data / "desktop.json";
    c.make(config);
    // is_regular_file follows links, so the folder and the dangling link both give the empty text
    // here. The value is used only for the cases that keep a copy.
    std::string before = fs::is_regular_file(config) ? read(config) : "";
    SettledVault settled = settle_vault_config(config, root / "Docs", FolderOps::system(), now);
    ASSERT_FALSE(settled.error) << c.name << ": " << *settled.error;
    ASSERT_TRUE(settled.notice) << c.name;
    EXPECT_EQ(settled.config.wiki_root, root / "Docs" / "Zemro" / "Wiki") << c.name;
    if (c.kept) {
      EXPECT_EQ(settled.notice->kept, data / kept_name) << c.name;
      EXPECT_EQ(read(data / kept_name), before) << c.name;
      EXPECT_EQ(read_desktop_json(config)->wiki_root, root / "Docs" / "Zemro" / "Wiki") << c.name;
      EXPECT_EQ(settled.notice->to_json(), (Json{{"kind", "configUnreadable"}, {"kept", (data / kept_name).string()}}));
    } else {
      // Nothing there is replaced: the defaults live in memory for this run.
      EXPECT_TRUE(settled.notice->kept.empty()) << c.name;
      // symlink_status looks at the link itself and not at its target. A regular file at this
      // point would mean that the folder or the link had been replaced by a written configuration.
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(config))) << c.name;
      EXPECT_EQ(settled.notice->to_json(), (Json{{"kind", "configUnreadable"}, {"kept", nullptr}}));
    }
  }

  // A second broken file in the same second keeps the first copy.
  fs::path config = root / "torn JSON" / "desktop.json";
  write(config, "{");
  // The same fixed time leads to the same name, which the first case already used in this folder.
  // The new copy therefore gets the suffix -2, and the earlier copy keeps its contents.
  SettledVault again = settle_vault_config(config, root / "Docs", FolderOps::system(), now);
  ASSERT_TRUE(again.notice);
  EXPECT_EQ(again.notice->kept, root / "torn JSON" / (kept_name + "-2"));
  EXPECT_EQ(read(again.notice->kept), "{");
  EXPECT_EQ(read(root / "torn JSON" / kept_name), R"({"wikiRoot":"/moved/Wiki","sourc)");

  // A usable file and a missing one tell nothing.
  EXPECT_FALSE(settle_vault_config(config, root / "Docs", FolderOps::system(), now).notice);
  // The fresh folder does not exist, so this is a first start. It falls back to the defaults as a
  // broken file does, but there is nothing to tell the user about.
  EXPECT_FALSE(settle_vault_config(root / "fresh" / "desktop.json", root / "Docs", FolderOps::system(), now).notice);
}

// --- path rules -------------------------------------------------------------------

TEST(VaultPathRules, KeysRebasesAndNames) {
  // Only slashes at the end are taken off, so the root folder gives an empty key. Double slashes
  // inside, letter case and a backslash at the end stay, as each may be part of a distinct text.
  const std::pair<std::string, std::string> keys[] = {
      {"/a/b/", "/a/b"}, {"/a/b///", "/a/b"}, {"/", ""},         {"/A/b", "/A/b"},
      {"/a//b", "/a//b"}, {"a\\", "a\\"},     {"Notes", "Notes"},
  };
  for (const auto& [text, key] : keys) EXPECT_EQ(path_key(text), key) << text;

  // The old root has to match whole path components: /old/Sx/y begins with the same letters as
  // /old/S but is not inside it and comes back unchanged. A path that is moved also loses its dot
  // and empty components, as /old/S/./a//b shows.
  const std::pair<std::string, std::string> rebases[] = {
      {"/old/S/x", "/new/S/x"}, {"/old/S", "/new/S"},           {"/old/S/./a//b", "/new/S/a/b"},
      {"/old/Sx/y", "/old/Sx/y"}, {"rel/x", "rel/x"},           {"/elsewhere/x", "/elsewhere/x"},
  };
  for (const auto& [text, out] : rebases) EXPECT_EQ(rebase_path("/old/S", "/new/S", text), out) << text;

  EXPECT_EQ(folder_display_name("/a/Notes"), "Notes");
  EXPECT_EQ(folder_display_name("/a/Notes/"), "Notes");
  // The root folder has no last component to show, so the whole path serves as the name.
  EXPECT_EQ(folder_display_name("/"), "/");
  // A byte that is not valid UTF-8 is shown as the replacement character U+FFFD, whose bytes are
  // EF BF BD.
  EXPECT_EQ(folder_display_name("/a/\xff"), "\xEF\xBF\xBD");
  // A relative workspace lies below the sources root; an absolute one, as in the next check,
  // ignores that root.
  EXPECT_EQ(resolve_workspace_path("/s", "Notes"), fs::path("/s/Notes"));
  EXPECT_EQ(resolve_workspace_path("/s", "/x/Notes"), fs::path("/x/Notes"));
  // E2 82 is the start of a three-byte sequence cut short by z, and both bytes together give one
  // replacement character. The z survives, the complete four-byte character passes, and C0, which
  // is never valid, gives a replacement of its own.
  EXPECT_EQ(utf8_lossy("a\xE2\x82z\xF0\x9F\x98\x80\xC0"), "a\xEF\xBF\xBDz\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(VaultPathRules, RecentListKeepsTwelveAndOneEntryPerFolder) {
  std::vector<std::string> recent;
  // New entries go to the front and the list is cut at twelve, so the thirteenth addition pushes
  // out /w/1 and leaves /w/2 at the end.
  for (int i = 1; i <= 13; ++i) add_recent(recent, "/w/" + std::to_string(i));
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent.front(), "/w/13");
  EXPECT_EQ(recent.back(), "/w/2");

  // Entries are compared by key, so this is the folder already listed as /w/5. The old entry goes,
  // the new spelling with its slash is stored at the front, and the size stays at twelve.
  add_recent(recent, "/w/5/");
  EXPECT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent.front(), "/w/5/");
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "/w/5"), 0);
  // Letter case counts on Linux: another folder.
  add_recent(recent, "/W/5");
  // The new entry took index 0 and moved this one to index 1. Had the comparison ignored letter
  // case, /w/5/ would have been dropped as a duplicate.
  EXPECT_EQ(recent[1], "/w/5/");

  // The key has no slash at its end but removes the entry stored with one, since the stored text
  // is reduced to its key as well.
  remove_recent_by_key(recent, "/w/5");
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "/w/5/"), 0);
}

TEST(VaultPathRules, StatusAndKnownWorkspaces) {
  VaultState state;
  state.config.wiki_root = "/v/Wiki";
  state.config.sources_root = "/v/Sources";
  // With no workspace open, both workspace keys are still present and hold null, so a reader of
  // the status need not test for missing keys.
  Json closed = build_vault_status(state);
  EXPECT_EQ(closed, Json::parse(R"({"folder":"/v","wikiRoot":"/v/Wiki","sourcesRoot":"/v/Sources",
                                  "workspace":null,"workspacePath":null})"));
  EXPECT_TRUE(known_workspace_paths(state).empty());

  state.config.workspace = "Notes";
  // The open workspace and these four entries make five candidates, and three remain. The first
  // entry is the open folder again once its slash is ignored, /x/ repeats /x, and Other is
  // resolved below the sources root. The open workspace comes first, the rest keep their order.
  state.config.recent = {"/v/Sources/Notes/", "/x", "/x/", "Other"};
  Json open = build_vault_status(state);
  EXPECT_EQ(open["workspace"], "Notes");
  EXPECT_EQ(open["workspacePath"], "/v/Sources/Notes");
  EXPECT_EQ(known_workspace_paths(state),
            (std::vector<fs::path>{"/v/Sources/Notes", "/x", "/v/Sources/Other"}));
}

// --- folder checks ------------------------------------------------------------------

class VaultChecksTest : public TempFolderTest {};

// An empty answer means that the folder may be used; otherwise the answer is a short code for the
// reason.
TEST_F(VaultChecksTest, SingleFolder) {
  fs::path wiki = root / "Zemro" / "Wiki";
  fs::create_directories(wiki / "t_0001");
  fs::create_directories(root / "mine");
  write(root / "file", "x");
  // The link's target is never created. A dangling link counts as missing, and so does a regular
  // file, because only an existing folder can be chosen.
  fs::create_symlink(root / "gone", root / "broken");
  // The wiki code covers three relations: the wiki folder itself, a folder inside it and a folder
  // that contains it. The entry with two dots must be normalised first, or its text would not
  // match the wiki path.
  const std::pair<fs::path, std::optional<std::string>> cases[] = {
      {root / "nope", "missing"},
      {root / "file", "missing"},
      {root / "broken", "missing"},
      {"/", "drive"},
      {wiki, "wiki"},
      {wiki / "t_0001", "wiki"},
      {root / "Zemro", "wiki"},
      {root / "Zemro" / ".." / "Zemro" / "Wiki", "wiki"},
      {"/etc", "system"},
      {"/usr/share", "system"},
      {root / "mine", std::nullopt},
  };
  for (const auto& [candidate, code] : cases) {
    EXPECT_EQ(check_vault_folder(candidate, wiki), code) << candidate;
  }
}

TEST_F(VaultChecksTest, NewPairOfRoots) {
  // These folders are never created, so the same and nested answers below come from comparing
  // paths and not from what is on disk.
  const VaultRoots current{root / "v" / "Wiki", root / "v" / "Sources"};
  fs::create_directories(root / "empty" / "Wiki");
  // A hidden file is content too: a folder that looks empty in a plain listing still gives
  // notEmpty.
  write(root / "hidden" / "Wiki" / ".keep", "");
  // Here a regular file stands where the new sources folder would go, which is also reported as
  // notEmpty.
  write(root / "file" / "Sources", "x");
  // Each new root is compared with the current root of its own kind. Nesting counts in both
  // directions: a new wiki inside the current wiki is refused, and so is a new sources root that
  // contains the current one. A target that is empty or does not exist is accepted.
  const std::pair<VaultRoots, std::optional<std::string>> cases[] = {
      {current, "same"},
      {{root / "v" / "Wiki/", root / "v" / "Sources"}, "same"},
      {{root / "v" / "Wiki" / "In", root / "n" / "Sources"}, "nested"},
      {{root / "n" / "Wiki", root / "v"}, "nested"},
      {{root / "hidden" / "Wiki", root / "hidden" / "Sources"}, "notEmpty"},
      {{root / "file" / "Wiki", root / "file" / "Sources"}, "notEmpty"},
      {{root / "empty" / "Wiki", root / "empty" / "Sources"}, std::nullopt},
      {{root / "v" / "Sources" / "Wiki", root / "n" / "Sources"}, std::nullopt},  // kinds are not crossed
  };
  for (const auto& [next, code] : cases) {
    EXPECT_EQ(check_vault_pair(current, next), code) << next.wiki_root << " " << next.sources_root;
  }
}

// --- start-up -----------------------------------------------------------------------

class VaultStartTest : public TempFolderTest {
 protected:
  // The base class has to run first, because every path below is built on the root it sets. Files
  // are put only under the old roots; the new ones are just named, so a test can leave them free
  // or block them.
  void SetUp() override {
    TempFolderTest::SetUp();
    config_path = root / "data" / "desktop.json";
    from = {root / "old" / "Wiki", root / "old" / "Sources"};
    to = {root / "new" / "Wiki", root / "new" / "Sources"};
    write(from.wiki_root / "t_0001" / "n_0001_abcd.md", "page");
    write(from.wiki_root / ".hidden", "h");
    write(from.sources_root / "Notes" / "a.md", "note");
    // Other and elsewhere must exist as folders, because start-up drops recent entries whose
    // folder is missing and the move tests expect to find both again.
    fs::create_directories(from.sources_root / "Other");
    fs::create_directories(root / "elsewhere");
  }

  // Writes a configuration that asks to move from `from` to `to`.
  void ask_move() {
    // The roots already name the new place while the workspace and the recent list still point to
    // the old one; the pending entry is what tells the next start that the files have yet to
    // follow. The current value of to is written, so a test that changes it must do so before the
    // call.
    VaultConfig config;
    config.wiki_root = to.wiki_root;
    config.sources_root = to.sources_root;
    config.pending_move_from = from;
    config.workspace = (from.sources_root / "Notes").string();
    config.recent = {(from.sources_root / "Notes").string(), (from.sources_root / "Other").string(),
                     (root / "elsewhere").string()};
    // Inside a helper a failed ASSERT ends only the helper, not the test that called it.
    ASSERT_FALSE(write_desktop_json(config_path, config));
  }

  // Builds the expected diagnostic from the current values of from and to, so it follows a target
  // that a test has changed.
  std::string refused() const {
    auto roots = [](const VaultRoots& r) {
      return "VaultRoots { wiki_root: " + quoted(r.wiki_root) + ", sources_root: " + quoted(r.sources_root) + " }";
    };
    return "vault move from " + roots(from) + " to " + roots(to) + " failed; staying at the old location";
  }

  fs::path config_path;
  VaultRoots from, to;
};

TEST_F(VaultStartTest, MoveIntoANonEmptyFolderIsRefusedAndForgotten) {
  write(to.wiki_root / "stray.txt", "x");
  ask_move();
  // No documents folder is needed, since the configuration on disk already names its roots.
  SettledVault settled = settle_vault_config(config_path, std::nullopt);
  ASSERT_FALSE(settled.error);
  EXPECT_EQ(settled.diagnostics, std::vector<std::string>{refused()});
  auto saved = read_desktop_json(config_path);
  ASSERT_TRUE(saved);
  // The request is cleared even though the move was refused, and the old roots are saved again.
  // The next start therefore finds a plain configuration and does not try the move once more.
  EXPECT_FALSE(saved->pending_move_from);
  EXPECT_EQ(saved->wiki_root, from.wiki_root);
  EXPECT_EQ(saved->sources_root, from.sources_root);
  EXPECT_EQ(saved->workspace, (from.sources_root / "Notes").string());
  EXPECT_EQ(read(from.wiki_root / "t_0001" / "n_0001_abcd.md"), "page");
}

TEST_F(VaultStartTest, MoveAcrossDevicesCopiesRemovesAndRebases) {
  ask_move();
  FolderOps ops = FolderOps::system();
  // A real rename between two file systems fails with this error. Returning it from the replaced
  // operation forces the way by copying, without a second device.
  ops.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::cross_device_link); };
  SettledVault settled = settle_vault_config(config_path, std::nullopt, ops);
  ASSERT_FALSE(settled.error);
  EXPECT_TRUE(settled.diagnostics.empty());
  EXPECT_EQ(read(to.wiki_root / "t_0001" / "n_0001_abcd.md"), "page");
  EXPECT_EQ(read(to.wiki_root / ".hidden"), "h");
  EXPECT_EQ(read(to.sources_root / "Notes" / "a.md"), "note");
  EXPECT_FALSE(fs::exists(from.wiki_root));
  EXPECT_FALSE(fs::exists(from.sources_root));

  auto saved = read_desktop_json(config_path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->wiki_root, to.wiki_root);
  EXPECT_EQ(saved->sources_root, to.sources_root);
  EXPECT_FALSE(saved->pending_move_from);
  EXPECT_EQ(saved->workspace, (to.sources_root / "Notes").string());
  // The two entries below the old sources root are rebased and the one outside it stays as it was;
  // the order does not change.
  EXPECT_EQ(saved->recent, (std::vector<std::string>{(to.sources_root / "Notes").string(),
                                                     (to.sources_root / "Other").string(),
                                                     (root / "elsewhere").string()}));
}

TEST_F(VaultStartTest, MoveThatCannotRemoveTheOldFolderKeepsTheNewRoots) {
  ask_move();
  FolderOps ops = FolderOps::system();
  ops.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::cross_device_link); };
  // The replaced removal deletes nothing and reports a busy folder, so both old trees stay on disk
  // after their copies are made.
  ops.remove_all = [](const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); };
  SettledVault settled = settle_vault_config(config_path, std::nullopt, ops);
  ASSERT_FALSE(settled.error);
  // The copies are complete at this point, so the new roots stand. The failed clean-up is not an
  // error, only one diagnostic for each old root, the wiki first.
  EXPECT_EQ(settled.config.wiki_root, to.wiki_root);
  EXPECT_EQ(settled.config.sources_root, to.sources_root);
  EXPECT_EQ(read(to.wiki_root / "t_0001" / "n_0001_abcd.md"), "page");
  const std::string lead = "vault move: the old folder could not be removed completely; what is left stays at ";
  EXPECT_EQ(settled.diagnostics,
            (std::vector<std::string>{lead + from.wiki_root.string(), lead + from.sources_root.string()}));
}

TEST_F(VaultStartTest, FailedSourcesMoveTakesTheWikiBack) {
  // A regular file stands where the parent of the new sources folder should be. The wiki can move
  // and the sources cannot, so the first half has to be undone.
  write(root / "blocked", "a file where a folder should be");
  to.sources_root = root / "blocked" / "Sources";
  ask_move();
  SettledVault settled = settle_vault_config(config_path, std::nullopt);
  ASSERT_FALSE(settled.error);
  EXPECT_EQ(settled.diagnostics, std::vector<std::string>{refused()});
  EXPECT_EQ(settled.config.wiki_root, from.wiki_root);
  EXPECT_EQ(settled.config.sources_root, from.sources_root);
  EXPECT_EQ(read(from.wiki_root / "t_0001" / "n_0001_abcd.md"), "page");
  // The wiki was moved back and not copied back, so nothing may remain at the new place.
  EXPECT_FALSE(fs::exists(to.wiki_root));
}

TEST_F(VaultStartTest, WikiThatCannotComeBackSplitsTheRoots) {
  write(root / "blocked", "x");
  to.sources_root = root / "blocked" / "Sources";
  ask_move();
  FolderOps ops = FolderOps::system();
  // Keeps the real operation before the member is replaced; the new lambda passes on to it each
  // call that does not start from the new wiki root.
  auto real = ops.rename;
  ops.rename = [&](const fs::path& a, const fs::path& b) {
    // Only the way back has the new wiki root as its source. The first move of the wiki and the
    // attempt on the sources therefore behave as on a real system.
    if (a != to.wiki_root) return real(a, b);
    write(b, "taken");  // something else took the old place meanwhile
    return std::make_error_code(std::errc::io_error);
  };
  SettledVault settled = settle_vault_config(config_path, std::nullopt, ops);
  ASSERT_FALSE(settled.error);
  EXPECT_EQ(settled.diagnostics,
            std::vector<std::string>{"vault move: Sources failed and the wiki could not be moved back; it stays at " +
                                     to.wiki_root.string()});
  // The saved roots follow the files, even if that splits the pair: the wiki is named at the new
  // place and the sources at the old one. Naming the old wiki would point to the file that took
  // its place.
  EXPECT_EQ(settled.config.wiki_root, to.wiki_root);
  EXPECT_EQ(settled.config.sources_root, from.sources_root);
  // The sources did not move, so the workspace path below them must not be rebased.
  EXPECT_EQ(settled.config.workspace, (from.sources_root / "Notes").string());
  EXPECT_EQ(read(to.wiki_root / "t_0001" / "n_0001_abcd.md"), "page");
}

TEST_F(VaultStartTest, EmptyRecentListIsSeededFromTheSourcesFolder) {
  fs::path sources = root / "s";
  // Made out of order on purpose of the check: the list is expected sorted, with Alpha before
  // beta, and without the hidden folder. The plain file and the link made next are left out too,
  // although the link leads to a folder.
  for (const char* name : {"beta", "Alpha", ".git"}) fs::create_directories(sources / name);
  write(sources / "file.md", "x");
  fs::create_symlink(sources / "Alpha", sources / "link");
  EXPECT_EQ(seed_recent_from_sources(sources, std::nullopt),
            (std::vector<std::string>{(sources / "Alpha").string(), (sources / "beta").string()}));
  // A workspace that is passed in goes to the front, even when it lies outside the sources folder.
  EXPECT_EQ(seed_recent_from_sources(sources, (root / "elsewhere").string()),
            (std::vector<std::string>{(root / "elsewhere").string(), (sources / "Alpha").string(),
                                      (sources / "beta").string()}));
  EXPECT_TRUE(seed_recent_from_sources(root / "none", std::nullopt).empty());
  // Adds w10 to w23, which with Alpha and beta makes sixteen folders to list. The seeded list
  // keeps to the same limit of twelve as the recent list.
  for (int i = 0; i < 14; ++i) fs::create_directories(sources / ("w" + std::to_string(i + 10)));
  EXPECT_EQ(seed_recent_from_sources(sources, std::nullopt).size(), 12u);
}

TEST_F(VaultStartTest, TidiesTheOpenAndRecentWorkspaces) {
  struct Case {
    const char* what;
    std::string workspace;
    // An empty value means that the workspace is closed by the start.
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"relative, made absolute", "Notes", (from.sources_root / "Notes").string()},
      {"deleted folder", (root / "gone").string(), std::nullopt},
      {"the wiki root", from.wiki_root.string(), std::nullopt},
      {"a system folder", "/usr/share", std::nullopt},
  };
  for (const auto& c : cases) {
    VaultConfig config;
    config.wiki_root = from.wiki_root;
    config.sources_root = from.sources_root;
    config.workspace = c.workspace;
    // The missing folder is listed twice, and both entries have to go. Other exists below the
    // sources root and stays relative, unlike the workspace, which is made absolute. The wiki root
    // stays in the list although it cannot be opened as a workspace.
    config.recent = {(root / "gone").string(), "Other", from.wiki_root.string(), (root / "gone").string()};
    ASSERT_FALSE(write_desktop_json(config_path, config));
    SettledVault settled = settle_vault_config(config_path, std::nullopt);
    ASSERT_FALSE(settled.error) << c.what;
    EXPECT_EQ(settled.config.workspace, c.kept) << c.what;
    // Missing folders leave the list; a closed workspace keeps its entry.
    EXPECT_EQ(settled.config.recent, (std::vector<std::string>{"Other", from.wiki_root.string()})) << c.what;
    // What was tidied in memory must also be on disk, or the next start would read the old entries
    // again.
    EXPECT_EQ(read_desktop_json(config_path), settled.config) << c.what;
  }
}

}  // namespace
}  // namespace zemro
