// Listings, walks and stamps over real folders, checked against find, stat and date.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/commands.h"
#include "desktop/workspace.h"
#include "desktop/workspace_paths.h"
#include "workspace_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::WorkspaceTest;

// Each test builds its own small tree under ws or root, calls the walk or listing function on it
// and compares the result with fixed values or with what a shell tool prints for the same tree.
// The folders are real because links, dot names, odd bytes and old times have to come from the
// file system itself.
class WorkspaceListingTest : public WorkspaceTest {
 protected:
  // Keeps the listing's own order, so a comparison with a fixed list checks the sorting as well as
  // the contents.
  std::vector<std::string> names(const FolderListing& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing.entries) out.push_back(e.name);
    return out;
  }
  // Empty files in one folder, made quickly.
  static void many_files(const fs::path& folder, size_t count) {
    // Does nothing when the folder already exists, so files can be added to one that is in use.
    fs::create_directories(folder);
    for (size_t i = 0; i < count; ++i) {
      // Creates the file with one system call and no stream, which matters at 50,003 files.
      // O_CLOEXEC keeps the descriptor out of the shells that other helpers start.
      int fd = ::open((folder / ("f" + std::to_string(i) + ".md")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      // A failed ASSERT returns from this helper only; the calling test goes on and then fails on
      // its counts.
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  // Milliseconds since 1970 as GNU date prints them for a file.
  static uint64_t date_ms(const fs::path& path) {
    // %s prints whole seconds and %3N the first three digits of the nanoseconds, so the joined
    // digits are milliseconds: 1,700,000,000 s and 987,654,321 ns give 1700000000987. A time
    // before 1970 would print a minus sign, which stoull wraps to a huge number, so such a file is
    // checked against 0 instead.
    return std::stoull(shell_output("date -r " + quoted(path) + " +%s%3N"));
  }
};

// Folders lead in both orders: by time, z and Y come before b.md although b.md is the newest of
// all. Dot names and names that are not UTF-8 are expected in neither.
TEST_F(WorkspaceListingTest, SortsFoldersFirstThenByNameOrNewestFirst) {
  write(ws / "d" / "b.md", "");
  write(ws / "d" / "A.md", "");
  fs::create_directories(ws / "d" / "z");
  fs::create_directories(ws / "d" / "Y");
  write(ws / "d" / ".hidden.md", "");
  write(ws / "d" / "\xC3\x89t\xC3\xA9.md", "");  // Été sorts by é, after every ASCII letter
  write(ws / "d" / "bad\xFF.md", "");             // not UTF-8: left out
  // A link to a folder is expected among the files, not with the folders, because a link is listed
  // as itself.
  link(ws / "d" / "z", ws / "d" / "zlink");
  // Times are set once everything exists, since creating an entry inside a folder would move that
  // folder's time again.
  set_mtime(ws / "d" / "b.md", 2'000'000'000);
  set_mtime(ws / "d" / "A.md", 1'000'000'000);
  // The same second as A.md on purpose: by time the two tie, and the name decides.
  set_mtime(ws / "d" / "\xC3\x89t\xC3\xA9.md", 1'000'000'000);
  // Changes the link's own time and leaves z alone, so the two can sort by different times.
  set_mtime(ws / "d" / "zlink", 1'500'000'000);
  set_mtime(ws / "d" / "z", 1'800'000'000);
  set_mtime(ws / "d" / "Y", 1'700'000'000);

  struct Case {
    const char* name;
    bool by_time;
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {"by_name", false, {"Y", "z", "A.md", "b.md", "zlink", "\xC3\x89t\xC3\xA9.md"}},
      {"by_time", true, {"z", "Y", "b.md", "zlink", "A.md", "\xC3\x89t\xC3\xA9.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trailing slash checks that entry paths are joined with one slash, as in d/b.md, and not
    // two.
    FolderListing listing = list_folder_sorted(ws, "d/", std::nullopt, c.by_time);
    ASSERT_FALSE(listing.error);
    EXPECT_EQ(names(listing), c.expect);
    for (const auto& e : listing.entries) EXPECT_EQ(e.path, "d/" + e.name);
  }
}

// find serves as the reference for name, kind and time. It does not follow links here, so both
// links print type l and must not be reported as folders, whether the target exists or not.
TEST_F(WorkspaceListingTest, EntriesEqualWhatFindPrints) {
  write(ws / "mix" / "note.md", "x");
  write(ws / "mix" / "sub" / "deep.txt", "y");
  // The target is relative, so it is looked up from mix and reaches mix/sub.
  link("sub", ws / "mix" / "to-sub");
  link("/nowhere", ws / "mix" / "dangling");
  write(ws / "mix" / "old.md", "");
  set_mtime(ws / "mix" / "old.md", -315'619'200);  // 1960-01-01
  set_mtime(ws / "mix" / "note.md", 1'700'000'000, 123'456'789);

  // The lines are split on white space below, so no name in this folder may contain a space.
  std::istringstream found(shell_output("find " + quoted(ws / "mix") +
                                        " -mindepth 1 -maxdepth 1 -not -name '.*' -printf '%f %y %T@\\n' | sort"));
  std::map<std::string, std::pair<bool, uint64_t>> expect;
  std::string name, type, time;
  while (found >> name >> type >> time) {
    auto dot = time.find('.');
    int64_t seconds = std::stoll(time.substr(0, dot));
    // Takes the first three digits after the dot, padded with zeros in case fewer are printed:
    // 1700000000.1234567890 becomes 1,700,000,000 * 1000 + 123. Times before 1970 count as 0,
    // because the listing's times are unsigned.
    uint64_t ms = seconds < 0 ? 0 : uint64_t(seconds) * 1000 + std::stoull((time.substr(dot + 1) + "000").substr(0, 3));
    expect[name] = {type == "d", ms};
  }
  // note.md, sub, to-sub, dangling and old.md. Without this count, an empty find output would
  // match an empty listing and the test would prove nothing.
  ASSERT_EQ(expect.size(), 5u);
  EXPECT_EQ(expect["old.md"].second, 0u);
  EXPECT_EQ(expect["note.md"].second, 1'700'000'000'123u);

  FolderListing listing = list_folder_sorted(ws, "mix", std::nullopt, false);
  std::map<std::string, std::pair<bool, uint64_t>> got;
  for (const auto& e : listing.entries) got[e.name] = {e.is_dir, e.modified};
  EXPECT_EQ(got, expect);
}

TEST_F(WorkspaceListingTest, CapsATreeFolderAndRefusesWhatIsNoFolder) {
  // Three files over the expected cap of 5,000, so the number left out can be told from zero and
  // from one.
  many_files(ws / "big", 5'003);
  FolderListing tree = list_folder_sorted(ws, "big", kTreeFolderCap, false);
  EXPECT_EQ(tree.entries.size(), 5'000u);
  EXPECT_EQ(tree.more, 3u);
  // With no cap the whole folder comes back and nothing is counted as left out.
  FolderListing all = list_folder_sorted(ws, "big", std::nullopt, false);
  EXPECT_EQ(all.entries.size(), 5'003u);
  EXPECT_EQ(all.more, 0u);

  write(ws / "file.md", "");
  // A path that leaves the workspace is outside whether or not it exists; a file where a folder is
  // wanted is reported like a missing one.
  const std::pair<const char*, const char*> errors[] = {
      {"file.md", "notFound"}, {"missing", "notFound"}, {"../x", "outside"}, {"/", "outside"}};
  for (const auto& [dir, code] : errors) EXPECT_EQ(list_folder_sorted(ws, dir, std::nullopt, false).error, code) << dir;
  // A missing workspace root has its own code, even when the root itself is asked for.
  EXPECT_EQ(list_folder_sorted(root / "gone", "", std::nullopt, false).error, "noWorkspace");
  EXPECT_EQ(list_folder_sorted(ws, "", std::nullopt, false).entries.size(), 2u);  // big/ and file.md
}

// Files of a shallower folder come before those of a deeper one, so a small limit keeps the files
// nearest the root.
TEST_F(WorkspaceListingTest, CollectsFilesBreadthFirstWithinTheLimit) {
  write(ws / "top.md", "");
  write(ws / "a" / "one.md", "");
  write(ws / "a" / "b" / "two.pdf", "");
  write(ws / ".git" / "x", "");
  write(root / "outside" / "far.md", "");
  link(root / "outside", ws / "out");
  link("top.md", ws / "top-link.md");
  // Also checks that no folder slips into the result, since the walk answers files only.
  auto paths = [](const std::vector<WorkspaceEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
      EXPECT_FALSE(e.is_dir);
      out.push_back(e.path);
    }
    return out;
  };
  EXPECT_EQ(paths(collect_workspace_files(ws, std::nullopt)),
            (std::vector<std::string>{"top.md", "a/one.md", "a/b/two.pdf"}));
  // The same set find lists: plain files, no dot names, links neither listed nor entered.
  std::istringstream found(
      shell_output("cd " + quoted(ws) + " && find . -type f -not -path '*/.*' -printf '%P\\n' | sort"));
  // Compared as sets, because find is sorted by name while the walk goes by depth. %P drops the
  // leading ./ so both sides hold paths relative to the workspace.
  std::set<std::string> expect, got;
  for (std::string line; std::getline(found, line);) expect.insert(line);
  for (const auto& p : paths(collect_workspace_files(ws, 100'000))) got.insert(p);
  EXPECT_EQ(got, expect);
  // A limit of 0 is raised to 1, and that one file comes from the root because the root is walked
  // first.
  EXPECT_EQ(paths(collect_workspace_files(ws, 0)), (std::vector<std::string>{"top.md"}));
  EXPECT_TRUE(collect_workspace_files(root / "gone", std::nullopt).empty());

  many_files(ws / "many", 50'003);
  // No limit means 5,000, and 100,000 is lowered to 50,000. The tree holds 50,006 plain files
  // outside dot folders, so each count is set by the limit and not by running out of files.
  const std::pair<std::optional<uint64_t>, size_t> limits[] = {
      {std::nullopt, 5'000}, {0, 1}, {7, 7}, {100'000, 50'000}};
  for (const auto& [limit, count] : limits) EXPECT_EQ(collect_workspace_files(ws, limit).size(), count);
}

TEST_F(WorkspaceListingTest, FindsNotesByStemInEveryCase) {
  write(ws / "plan.md", "");
  write(ws / "sub" / "Plan.MD", "");
  write(ws / "sub" / "deep" / "PLAN.md", "");
  write(ws / "plan.txt", "");
  write(ws / "plan", "");
  write(ws / "a.markdown", "");
  write(ws / ".hidden" / "plan.md", "");
  write(ws / "conversations" / "c.md", "");
  write(root / "outside" / "plan.md", "");
  link(root / "outside", ws / "out");

  struct Case {
    const char* name;
    std::optional<std::string> filter;
    bool files;
    std::vector<std::string> expect;
  };
  // A note matches by its stem, any other file by its whole name, and only when files are asked
  // for. So plan finds the file plan but not plan.txt, and plan.md finds nothing. The filter must
  // be lower-cased before the call. Without a filter each note is listed, including those in
  // conversations.
  const Case cases[] = {
      {"stem", lower_text("Plan"), false, {"plan.md", "sub/Plan.MD", "sub/deep/PLAN.md"}},
      {"stem_and_files", lower_text("Plan"), true, {"plan", "plan.md", "sub/Plan.MD", "sub/deep/PLAN.md"}},
      {"with_extension", lower_text("plan.md"), true, {}},
      {"whole_name", lower_text("plan.txt"), true, {"plan.txt"}},
      {"notes", std::nullopt, false, {"conversations/c.md", "plan.md", "sub/Plan.MD", "sub/deep/PLAN.md"}},
      {"all_files",
       std::nullopt,
       true,
       {"a.markdown", "conversations/c.md", "plan", "plan.md", "plan.txt", "sub/Plan.MD", "sub/deep/PLAN.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoteWalk walk = walk_workspace(ws, 50'000, c.filter, c.files);
    ASSERT_FALSE(walk.error);
    auto got = walk.paths;
    // Breadth first: a deeper path never comes before a shallower one.
    for (size_t i = 1; i < got.size(); ++i) {
      // A path's depth is its number of slashes: plan.md has 0, sub/Plan.MD 1 and sub/deep/PLAN.md
      // 2. Order within one depth is not checked, which is why the paths are sorted before the
      // comparison.
      EXPECT_LE(std::count(got[i - 1].begin(), got[i - 1].end(), '/'), std::count(got[i].begin(), got[i].end(), '/'));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expect);
  }
  EXPECT_EQ(walk_workspace(ws, 2, std::nullopt, true).paths.size(), 2u);
  // A missing root is notFound for this walk, while list_folder_sorted says noWorkspace and
  // collect_workspace_files answers an empty list.
  EXPECT_EQ(walk_workspace(root / "gone", 10, std::nullopt, false).error, "notFound");
}

TEST_F(WorkspaceListingTest, StampsEqualStatAndDate) {
  write(ws / "a.md", "twelve bytes");
  // 987.654 milliseconds past the second, so rounding to the nearest would give 988 where cutting
  // gives 987.
  set_mtime(ws / "a.md", 1'700'000'000, 987'654'321);
  write(ws / "old.md", "");
  set_mtime(ws / "old.md", -315'619'200);
  // A folder named like a note, to show that the kind is checked and not the extension.
  fs::create_directories(ws / "dir.md");
  write(root / "opened" / "o.pdf", "%PDF");
  // An opened key leads to a file outside the workspace, and its stamp is read from there: %PDF is
  // 4 bytes.
  opened.keys["ext:o"] = root / "opened" / "o.pdf";

  FileStamp stamp = workspace_file_stamp(state, opened, "a.md");
  ASSERT_FALSE(stamp.error);
  EXPECT_EQ(stamp.size, std::stoull(shell_output("stat -c %s " + quoted(ws / "a.md"))));
  EXPECT_EQ(stamp.modified, date_ms(ws / "a.md"));
  EXPECT_EQ(workspace_file_stamp(state, opened, "old.md").modified, 0u);
  EXPECT_EQ(workspace_file_stamp(state, opened, "ext:o").size, 4u);
  const std::pair<const char*, const char*> errors[] = {
      {"dir.md", "notFound"}, {"none.md", "notFound"}, {"../a.md", "outside"}, {"ext:none", "notOpened"}};
  for (const auto& [path, code] : errors) EXPECT_EQ(workspace_file_stamp(state, opened, path).error, code) << path;
  state.config.workspace.reset();
  EXPECT_EQ(workspace_file_stamp(state, opened, "a.md").error, "noWorkspace");
}

// Through the dispatcher: the JSON each command answers.
TEST_F(WorkspaceListingTest, CommandsAnswerTheirRecords) {
  // The table first holds the declared commands, and binding attaches the workspace ones. The
  // handlers find the vault and the opened files through states, so both must be managed before
  // the first call.
  CommandTable table = CommandTable::declared();
  bind_workspace_commands(table);
  shell::States states;
  auto vault = std::make_shared<VaultState>();
  vault->config = state.config;
  states.manage(vault);
  states.manage(std::make_shared<Opened>());
  write(ws / "n.md", "x");
  // 1,000 seconds, which the records give as 1,000,000 milliseconds.
  set_mtime(ws / "n.md", 1'000);
  auto call = [&](const std::string& name, Json args) { return run_command(table, states, name, std::move(args)); };
  Json entry = {{"name", "n.md"}, {"path", "n.md"}, {"isDir", false}, {"modified", 1'000'000}};
  EXPECT_EQ(call("list_workspace", {{"dir", ""}}), Json::array({entry}));
  EXPECT_EQ(call("list_tree_folder", {{"dir", ""}, {"byTime", true}}),
            Json({{"entries", Json::array({entry})}, {"more", 0}}));
  // A limit that is absent and one that is null mean the same.
  EXPECT_EQ(call("list_workspace_files", Json::object()), Json::array({entry}));
  EXPECT_EQ(call("list_workspace_files", {{"limit", nullptr}}), Json::array({entry}));
  EXPECT_EQ(call("list_workspace_notes", {{"files", false}}), Json::array({"n.md"}));
  EXPECT_EQ(call("find_workspace_notes", {{"name", "N"}, {"files", false}}), Json::array({"n.md"}));
  EXPECT_EQ(call("workspace_file_stamp", {{"path", "n.md"}}), Json({{"size", 1}, {"modified", 1'000'000}}));
  EXPECT_EQ(call("read_workspace_file", {{"path", "n.md"}}), "x");
  // A successful write answers null, so the file is read back to see that its text was replaced.
  EXPECT_EQ(call("write_workspace_text", {{"path", "n.md"}, {"content", "y"}}), nullptr);
  EXPECT_EQ(read(ws / "n.md"), "y");
  // The vault is shared with states, so this change reaches the commands that follow.
  vault->config.workspace.reset();
  EXPECT_EQ(call("list_workspace_files", Json::object()), "noWorkspace");
  EXPECT_EQ(call("find_workspace_notes", {{"name", "n"}, {"files", true}}), "noWorkspace");
}

}  // namespace
}  // namespace zemro
