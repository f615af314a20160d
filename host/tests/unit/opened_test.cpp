/*
 * Checks how files handed to the program are queued, named by a key and matched to a workspace. A
 * path goes in through push_opened, take_opened_entries empties the queue and gives each file a
 * key, and later lookups turn that key back into a path. A key therefore works only after its file
 * has been taken. The first fixture builds a small temp tree and calls these functions directly;
 * the second adds a vault and sends the same steps through the command dispatcher.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "desktop/opened.h"
#include "desktop/vault.h"
#include "app/commands.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;

class OpenedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/zemro-opened-XXXXXX";
    // Made canonical because the queue stores canonical paths. If /tmp were a link, the
    // comparisons below would fail on spelling alone.
    root = fs::canonical(mkdtemp(tmpl));
    fs::create_directories(root / "ws" / "sub dir");
    fs::create_directories(root / "other");
    touch(root / "ws" / "sub dir" / "notes.md");
    touch(root / "other" / "a.pdf");
    touch(root / "loose.txt");
  }
  void TearDown() override { fs::remove_all(root); }

  // The single byte does not matter to the tests; the file just has to exist.
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path root;
  Opened opened;
};

TEST_F(OpenedTest, QueuesExistingFilesOnlyByTheirCanonicalPath) {
  fs::create_symlink(root / "loose.txt", root / "link.txt");
  EXPECT_TRUE(push_opened(opened, (root / "link.txt").string()));
  EXPECT_TRUE(push_opened(opened, (root / "ws" / ".." / "loose.txt").string()));
  EXPECT_FALSE(push_opened(opened, (root / "ws").string()));  // a folder
  EXPECT_FALSE(push_opened(opened, (root / "missing.md").string()));
  EXPECT_FALSE(push_opened(opened, ""));
  // The link and the path with ".." lead to the same file and both are kept. Repeats are not
  // merged when pushed, and the three refused paths left nothing behind.
  ASSERT_EQ(opened.queue.size(), 2u);
  EXPECT_EQ(opened.queue[0], root / "loose.txt");
  EXPECT_EQ(opened.queue[1], root / "loose.txt");

  // A relative path is resolved against the current folder of this process.
  fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so both relative calls are made first and it
  // is restored before anything is checked.
  fs::current_path(root / "other");
  std::string made_absolute = absolute_launch_path("a.pdf");
  EXPECT_TRUE(push_opened(opened, "a.pdf"));
  fs::current_path(before);
  EXPECT_EQ(made_absolute, (root / "other" / "a.pdf").string());
  EXPECT_EQ(opened.queue.back(), root / "other" / "a.pdf");
  EXPECT_EQ(absolute_launch_path("/x/y.md"), "/x/y.md");
}

TEST_F(OpenedTest, KeyTable) {
  struct Case {
    fs::path path;
    std::string key;
  };
  // A key is "ext:" and the path as it stands, with spaces and umlauts unescaped. Keys travel as
  // JSON text, so a byte that is not UTF-8 is replaced: \xff becomes the three bytes of U+FFFD.
  for (const Case& c : {Case{"/home/ann/notes.md", "ext:/home/ann/notes.md"},
                        Case{"/home/ann/Notes Ä.md", "ext:/home/ann/Notes Ä.md"},
                        Case{"/srv/a\\b.md", "ext:/srv/a\\b.md"},  // a backslash is part of a Linux name
                        Case{"/srv/\xff.md", "ext:/srv/\xef\xbf\xbd.md"}}) {
    EXPECT_EQ(opened_key(c.path), c.key) << c.path;
  }
}

TEST_F(OpenedTest, TakesEachFileOnceAndNamesItsWorkspace) {
  fs::path in_ws = root / "ws" / "sub dir" / "notes.md";
  ASSERT_TRUE(push_opened(opened, in_ws.string()));
  ASSERT_TRUE(push_opened(opened, (root / "other" / "a.pdf").string()));
  ASSERT_TRUE(push_opened(opened, (root / "loose.txt").string()));
  ASSERT_TRUE(push_opened(opened, in_ws.string()));

  // The open workspace first; a vanished workspace is skipped; the workspace's path
  // is given as listed, even when spelled with a trailing slash.
  std::vector<fs::path> known = {root / "gone", root / "ws/", root / "other"};
  auto taken = take_opened_entries(opened, known);
  // Four pushes give four entries in the order they were pushed, repeats included.
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0], (shell::Json{{"key", "ext:" + in_ws.string()},
                                   {"workspace", (root / "ws/").string()},
                                   {"rel", "sub dir/notes.md"}}));
  EXPECT_EQ(taken[1]["workspace"], (root / "other").string());
  EXPECT_EQ(taken[1]["rel"], "a.pdf");
  // loose.txt lies in none of the known folders, so its entry has a key and neither a workspace
  // nor a path within one.
  EXPECT_EQ(taken[2], (shell::Json{{"key", "ext:" + (root / "loose.txt").string()}}));
  EXPECT_EQ(taken[3]["key"], taken[0]["key"]);
  // notes.md was pushed twice but has one key, so the four entries leave three keys.
  EXPECT_EQ(opened.keys.size(), 3u);

  // Taking empties the queue but leaves the keys, which the lookups below depend on.
  EXPECT_EQ(take_opened_entries(opened, known), shell::Json::array());

  // Keys lead back to the file's folder and name without looking at the disk.
  auto found = find_opened_path(opened, taken[0]["key"]);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, root / "ws" / "sub dir");
  EXPECT_EQ(found->second, "notes.md");
  fs::remove(in_ws);
  EXPECT_EQ(opened_path_for_key(opened, taken[0]["key"]), in_ws);
  // loose lookups never make up an entry: a key in the right form for a file that was not taken
  // finds nothing.
  EXPECT_EQ(find_opened_path(opened, "ext:" + (root / "never.md").string()), std::nullopt);
  EXPECT_EQ(find_opened_path(opened, in_ws.string()), std::nullopt);  // the key, not the path
}

TEST_F(OpenedTest, RelativePathsBelowAWorkspaceOnly) {
  fs::path file = root / "ws" / "sub dir" / "notes.md";
  EXPECT_EQ(relative_slash_path(root / "ws", file), "sub dir/notes.md");
  // The same file gives a longer result from a higher folder, so the answer depends on which root
  // is asked about.
  EXPECT_EQ(relative_slash_path(root, file), "ws/sub dir/notes.md");
  EXPECT_EQ(relative_slash_path(root / "ws" / "sub dir" / "notes.md", file), std::nullopt);  // nothing remains
  EXPECT_EQ(relative_slash_path(root / "other", file), std::nullopt);
  EXPECT_EQ(relative_slash_path(root / "missing", file), std::nullopt);
  // "ws" is not a prefix of "ws2": components are compared whole.
  fs::create_directories(root / "ws2");
  touch(root / "ws2" / "b.md");
  EXPECT_EQ(relative_slash_path(root / "ws", root / "ws2" / "b.md"), std::nullopt);
  // A workspace reached through a link is resolved before comparing.
  fs::create_directory_symlink(root / "ws", root / "ws-link");
  EXPECT_EQ(relative_slash_path(root / "ws-link", file), "sub dir/notes.md");
}

// The two commands as the dispatcher runs them, with a vault whose open workspace
// is "ws" and whose recent list also holds "other".
class OpenedCommandsTest : public OpenedTest {
 protected:
  void SetUp() override {
    OpenedTest::SetUp();
    fs::create_directories(root / "Wiki" / "vol");
    touch(root / "Wiki" / "vol" / "page.md");
    vault = std::make_shared<VaultState>();
    // Lies in the temp folder, so the vault's settings file is kept apart from a real one and goes
    // away in TearDown.
    vault->config_path = root / "desktop.json";
    vault->config.wiki_root = root / "Wiki";
    vault->config.sources_root = root / "Sources";
    vault->config.workspace = (root / "ws").string();
    vault->config.recent = {(root / "ws").string(), (root / "other").string()};
    states.manage(vault);
    states.manage(opened_state);
  }

  // Runs one command to its end and returns its reply. The spawner calls the task directly, so the
  // reply is there when dispatch returns and `replies` needs no lock.
  shell::CommandReply run(const std::string& name, Json args) {
    std::vector<shell::CommandReply> replies;
    shell::CommandCall call;
    call.name = name;
    call.body = std::move(args);
    call.label = "main";
    call.reply = std::make_shared<shell::ReplyChannel>([&](shell::CommandReply r) { replies.push_back(r); });
    EXPECT_TRUE(dispatch(program_commands(), states, nullptr, call, [](std::function<void()> task) { task(); }));
    // Lets go of the caller's hold on the reply channel before the replies are counted, so the
    // check for exactly one comes after that.
    call.reply.reset();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? shell::CommandReply::fail("no answer") : replies.front();
  }

  shell::States states;
  std::shared_ptr<VaultState> vault;
  std::shared_ptr<Opened> opened_state = std::make_shared<Opened>();
};

TEST_F(OpenedCommandsTest, TakeNamesKnownWorkspacesAndOpenFolderSwitchesToTheFilesFolder) {
  fs::path pdf = root / "other" / "a.pdf";
  fs::path page = root / "Wiki" / "vol" / "page.md";
  ASSERT_TRUE(push_opened(*opened_state, pdf.string()));
  ASSERT_TRUE(push_opened(*opened_state, page.string()));

  // A key is known only once the front end has taken its file.
  EXPECT_EQ(run("open_opened_folder", {{"key", opened_key(pdf)}}).error, "notOpened");

  // Taking is what registers the keys: the same key that was refused as "notOpened" above is
  // accepted further down.
  auto taken = run("take_opened_files", Json::object());
  ASSERT_FALSE(taken.is_error());
  // page.md is in the wiki, which is not in the list of workspaces, so its entry has just a key.
  EXPECT_EQ(taken.value, (Json{{{"key", opened_key(pdf)}, {"workspace", (root / "other").string()}, {"rel", "a.pdf"}},
                               {{"key", opened_key(page)}}}));
  EXPECT_EQ(run("take_opened_files", Json::object()).value, Json::array());

  auto switched = run("open_opened_folder", {{"key", opened_key(pdf)}});
  ASSERT_FALSE(switched.is_error()) << switched.error;
  EXPECT_EQ(switched.value["rel"], "a.pdf");
  EXPECT_TRUE(switched.value["status"].is_object());
  // The vault started on "ws", so this shows a real switch, and "other" has moved from second to
  // first in the recent list.
  EXPECT_EQ(vault->config.workspace, (root / "other").string());
  EXPECT_EQ(vault->config.recent.front(), (root / "other").string());

  // The vault's refusal comes back as it is and changes nothing.
  EXPECT_EQ(run("open_opened_folder", {{"key", opened_key(page)}}).error, "wiki");
  // The refused switch to the wiki leaves the workspace chosen before it in place.
  EXPECT_EQ(vault->config.workspace, (root / "other").string());
  EXPECT_EQ(run("open_opened_folder", {{"key", "ext:/nowhere/x.md"}}).error, "notOpened");
}

}  // namespace
}  // namespace zemro
