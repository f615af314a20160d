// The vault and workspace commands through the real dispatcher, on temporary folders.
#include <gtest/gtest.h>

#include "desktop/vault.h"
#include "app/commands.h"
#include "shell/facilities/facilities.h"
#include "vault_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::TempFolderTest;

// Tests compare `value` directly with an error code such as "exists", as it holds either outcome.
struct Answer {
  bool ok = false;
  Json value;  // the result, or the error text
};

// Gives each test a fresh command table and a VaultState whose folders lie under the temporary
// `root`. The hooks for the folder dialog, the file manager and the restart are replaced by
// lambdas that record their calls. Tests set `next_choice`, send commands through call(), then
// look at the answer, the shared state and the file on disk.
class VaultCommandsTest : public TempFolderTest {
 protected:
  void SetUp() override {
    // Goes first, as the paths below are built on the base class's `root`.
    TempFolderTest::SetUp();
    table = CommandTable::declared();
    bind_vault_commands(table);
    state = std::make_shared<VaultState>();
    state->config_path = root / "data" / "desktop.json";
    state->config.wiki_root = root / "Zemro" / "Wiki";
    state->config.sources_root = root / "Zemro" / "Sources";
    fs::create_directories(state->config.wiki_root);
    fs::create_directories(state->config.sources_root);
    // Answers at once with whatever `next_choice` holds. Its default value acts as a cancelled
    // dialog.
    state->pick_folder = [this](const fs::path& start) {
      starts.push_back(start);
      return next_choice;
    };
    // An empty optional reports success; a text would be the error.
    state->open_folder = [this](const std::string& path) -> std::optional<std::string> {
      opened.push_back(path);
      return std::nullopt;
    };
    state->restart = [this] { ++restarts; };
    // The commands work on the same object the tests hold, so a test can change the configuration
    // between two calls.
    states.manage(state);
    states.manage(std::make_shared<DialogState>());
  }

  // Sends one command the way a window would and returns its answer. Tasks handed to the
  // dispatcher run inline, so the command has finished when dispatch returns.
  Answer call(const std::string& name, Json args = Json::object()) {
    std::vector<shell::CommandReply> replies;
    {
      // The call and its reply channel live in this inner scope, so they are released before the
      // replies are counted. Exactly one reply is required; none or two fails the test.
      shell::CommandCall c;
      c.name = name;
      c.body = std::move(args);
      c.label = "main";
      c.reply = std::make_shared<shell::ReplyChannel>([&](shell::CommandReply r) { replies.push_back(r); });
      dispatch(table, states, nullptr, c, [](std::function<void()> task) { task(); });
    }
    EXPECT_EQ(replies.size(), 1u) << name;
    if (replies.empty()) return {};
    const auto& r = replies[0];
    return r.is_error() ? Answer{false, r.error} : Answer{true, r.value};
  }

  static FolderChoice chosen(const fs::path& p) { return {FolderChoice::Kind::Chosen, p, {}}; }

  // Reads the file anew, so it shows what was stored and not what the state holds in memory.
  std::optional<VaultConfig> saved() const { return read_desktop_json(state->config_path); }

  CommandTable table;
  shell::States states;
  std::shared_ptr<VaultState> state;
  FolderChoice next_choice;
  std::vector<fs::path> starts;
  std::vector<std::string> opened;
  int restarts = 0;
};

TEST(WorkspaceNameRule, TrimsAndRefuses) {
  const std::string han = "\xE6\x96\x87";  // one CJK character, three bytes
  std::string hundred, hundred_one;
  // The limit counts characters, not bytes: 100 of these take 300 bytes and pass, the 101st makes
  // the name too long.
  for (int i = 0; i < 100; ++i) hundred += han;
  hundred_one = hundred + han;
  // The second text is "=" plus the trimmed name when the name is accepted, otherwise the error
  // code. The literals with \x01 and \x85 are split because a following "b" would be read as
  // another hex digit. The name with a NUL needs its length, 3, or the string would end after "a".
  const std::pair<std::string, std::string> cases[] = {
      {"  Notes \t", "=Notes"},
      {"\xE3\x80\x80Notes\xC2\xA0", "=Notes"},  // ideographic and no-break spaces
      {"", "empty"},
      {" \n ", "empty"},
      {hundred, "=" + hundred},
      {hundred_one, "tooLong"},
      {".", "invalid"},
      {"Notes.", "invalid"},
      {".hidden", "invalid"},
      {"a.b", "=a.b"},
      {"a/b", "invalid"},
      {"a\\b", "invalid"},
      {"a:b", "invalid"},
      {"a*b", "invalid"},
      {"a?b", "invalid"},
      {"a\"b", "invalid"},
      {"a<b", "invalid"},
      {"a>b", "invalid"},
      {"a|b", "invalid"},
      {"a\x01" "b", "invalid"},
      {std::string("a\0b", 3), "invalid"},  // the system would stop the path at the NUL
      {"a\xC2\x85" "b", "invalid"},  // U+0085 inside the name
      {"CON", "=CON"},
  };
  for (const auto& [name, expect] : cases) {
    VaultAnswer got = check_workspace_name(name);
    if (expect[0] == '=') {
      ASSERT_TRUE(got.ok()) << name;
      EXPECT_EQ(got.value, expect.substr(1)) << name;
    } else {
      EXPECT_EQ(got.error, expect) << name;
    }
  }
}

TEST_F(VaultCommandsTest, StatusCarriesTheStartNotice) {
  Answer plain = call("vault_status");
  EXPECT_FALSE(plain.value.contains("notice"));
  Json notice = {{"kind", "configUnreadable"}, {"kept", "/data/desktop.json.broken-20240502-080000"}};
  state->notice = notice;
  // Asked twice to show that reading the notice does not use it up.
  for (int i = 0; i < 2; ++i) {
    Answer told = call("vault_status");
    ASSERT_TRUE(told.ok);
    EXPECT_EQ(told.value["notice"], notice);
    // Without the notice the answer must equal the one from before it was set.
    told.value.erase("notice");
    EXPECT_EQ(told.value, plain.value);
  }
}

TEST_F(VaultCommandsTest, CreateOpensAndRemembersTheNewFolder) {
  Answer created = call("create_workspace", {{"name", "  Notes "}, {"inPicked", false}});
  ASSERT_TRUE(created.ok) << created.value;
  fs::path notes = state->config.sources_root / "Notes";
  EXPECT_TRUE(fs::is_directory(notes));
  // The extra parentheses keep the macro from splitting the braces at their commas. `folder` is
  // the common parent of the two roots.
  EXPECT_EQ(created.value, (Json{{"folder", (root / "Zemro").string()},
                                 {"wikiRoot", state->config.wiki_root.string()},
                                 {"sourcesRoot", state->config.sources_root.string()},
                                 {"workspace", "Notes"},
                                 {"workspacePath", notes.string()}}));
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->workspace, notes.string());
  EXPECT_EQ(saved()->recent, std::vector<std::string>{notes.string()});

  EXPECT_EQ(call("create_workspace", {{"name", "Notes"}, {"inPicked", false}}).value, "exists");
  EXPECT_EQ(call("create_workspace", {{"name", "bad."}, {"inPicked", false}}).value, "invalid");
  // The two refused creations left the open workspace as it was.
  EXPECT_EQ(call("vault_status").value, created.value);
}

TEST_F(VaultCommandsTest, PickedLocationServesEveryCreationUntilReplaced) {
  EXPECT_EQ(call("create_workspace", {{"name", "A"}, {"inPicked", true}}).value, "notPicked");
  fs::create_directories(root / "elsewhere");
  next_choice = chosen(root / "elsewhere");
  Answer picked = call("pick_workspace_location");
  ASSERT_TRUE(picked.ok);
  EXPECT_EQ(picked.value, (root / "elsewhere").string());
  // The dialog for a new location starts in the sources folder.
  EXPECT_EQ(starts, std::vector<fs::path>{state->config.sources_root});
  EXPECT_TRUE(call("create_workspace", {{"name", "A"}, {"inPicked", true}}).ok);
  EXPECT_TRUE(call("create_workspace", {{"name", "B"}, {"inPicked", true}}).ok);
  EXPECT_TRUE(fs::is_directory(root / "elsewhere" / "A"));
  EXPECT_TRUE(fs::is_directory(root / "elsewhere" / "B"));
  // Newest first: B was created after A. Both came from a single pick, as creating does not empty
  // the slot.
  EXPECT_EQ(state->config.recent,
            (std::vector<std::string>{(root / "elsewhere" / "B").string(), (root / "elsewhere" / "A").string()}));

  // A cancelled dialog keeps the slot; a location inside the wiki is refused after the folder exists.
  next_choice = {};
  EXPECT_EQ(call("pick_workspace_location").value, nullptr);
  next_choice = chosen(state->config.wiki_root);
  call("pick_workspace_location");
  EXPECT_EQ(call("create_workspace", {{"name", "C"}, {"inPicked", true}}).value, "wiki");
}

TEST_F(VaultCommandsTest, PickedFolderOpensOnce) {
  fs::create_directories(root / "mine");
  next_choice = chosen(root / "mine");
  EXPECT_EQ(call("pick_workspace_folder").value, (root / "mine").string());
  Answer first = call("open_picked_workspace");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value["workspace"], "mine");
  // Opening used up the pick, unlike creating in a picked location.
  EXPECT_EQ(call("open_picked_workspace").value, "notPicked");

  // A dialog that fails hands its text on as the command's error.
  next_choice = {FolderChoice::Kind::Failed, {}, "the chosen folder is not a local path"};
  EXPECT_EQ(call("pick_workspace_folder").value, "the chosen folder is not a local path");
  // A refused folder empties the slot as well.
  next_choice = chosen("/etc");
  call("pick_workspace_folder");
  EXPECT_EQ(call("open_picked_workspace").value, "system");
  EXPECT_EQ(call("open_picked_workspace").value, "notPicked");
}

TEST_F(VaultCommandsTest, OpenForgetCloseAndTheRecentList) {
  fs::path a = root / "a", b = root / "b";
  fs::create_directories(a);
  // `b` is listed but was not created on disk, which sets "missing" apart from "unknown", the
  // answer for the unlisted `c`.
  state->config.recent = {a.string(), b.string()};

  // The added slash still matches the listed path, and the answer gives the path without it.
  Answer opened_a = call("open_workspace", {{"path", a.string() + "/"}});
  ASSERT_TRUE(opened_a.ok) << opened_a.value;
  EXPECT_EQ(opened_a.value["workspacePath"], a.string());
  EXPECT_EQ(call("open_workspace", {{"path", (root / "c").string()}}).value, "unknown");
  EXPECT_EQ(call("open_workspace", {{"path", b.string()}}).value, "missing");
  // A NUL names no listed workspace, however the rest of the text reads.
  EXPECT_EQ(call("open_workspace", {{"path", a.string() + std::string(1, '\0')}}).value, "unknown");
  // The length 4 takes in the NUL, the slash and both dots. Forgetting answers null even when
  // nothing matches, so the size of the list is what shows that `b` was kept.
  EXPECT_EQ(call("forget_workspace", {{"path", b.string() + std::string("\0/..", 4)}}).value, nullptr);
  EXPECT_EQ(state->config.recent.size(), 2u);

  EXPECT_EQ(call("list_recent_workspaces").value,
            Json::parse(R"([{"name":"a","path":")" + a.string() + R"(","exists":true},
                            {"name":"b","path":")" + b.string() + R"(","exists":false}])"));

  // Forgetting matches despite the extra slashes, and it removes only the list entry: the
  // workspace stays open.
  EXPECT_EQ(call("forget_workspace", {{"path", a.string() + "//"}}).value, nullptr);
  EXPECT_EQ(state->config.recent, std::vector<std::string>{b.string()});
  EXPECT_EQ(call("vault_status").value["workspace"], "a");  // still open
  EXPECT_EQ(saved()->recent, std::vector<std::string>{b.string()});

  EXPECT_EQ(call("close_workspace").value, nullptr);
  EXPECT_EQ(call("vault_status").value["workspacePath"], nullptr);
  // Closing is stored as well, as an absent workspace.
  EXPECT_FALSE(saved()->workspace);
}

TEST_F(VaultCommandsTest, ShowsTheVaultFolders) {
  EXPECT_EQ(call("open_vault_folder", {{"which", "workspace"}}).value, "noWorkspace");
  // The name is matched with its case, so "Wiki" is not "wiki".
  EXPECT_EQ(call("open_vault_folder", {{"which", "Wiki"}}).value, "unknown vault folder: Wiki");
  EXPECT_TRUE(call("open_vault_folder", {{"which", "wiki"}}).ok);
  EXPECT_TRUE(call("open_vault_folder", {{"which", "sources"}}).ok);
  // Two entries only: the refused requests did not reach the hook.
  EXPECT_EQ(opened, (std::vector<std::string>{state->config.wiki_root.string(), state->config.sources_root.string()}));
  state->open_folder = [](const std::string&) -> std::optional<std::string> { return "no handler"; };
  EXPECT_EQ(call("open_vault_folder", {{"which", "wiki"}}).value, "no handler");
}

TEST_F(VaultCommandsTest, RelocationChecksSavesAndRestarts) {
  EXPECT_EQ(call("relocate_vault").value, "notPicked");

  // The preview starts at the vault folder and shows the chosen one.
  next_choice = chosen(root / "Zemro");
  Answer preview = call("pick_vault_folder");
  ASSERT_TRUE(preview.ok);
  // The vault folder is the parent of the wiki root, here root/Zemro.
  EXPECT_EQ(starts.back(), root / "Zemro");
  EXPECT_EQ(preview.value["folder"], (root / "Zemro").string());
  EXPECT_EQ(call("relocate_vault").value, "same");

  // A single file under the target's Sources is enough for the move to be refused.
  write(root / "full" / "Sources" / "x.md", "x");
  next_choice = chosen(root / "full");
  call("pick_vault_folder");
  EXPECT_EQ(call("relocate_vault").value, "notEmpty");

  next_choice = chosen(root / "new");
  preview = call("pick_vault_folder");
  EXPECT_EQ(preview.value["wikiRoot"], (root / "new" / "Wiki").string());
  EXPECT_EQ(preview.value["sourcesRoot"], (root / "new" / "Sources").string());
  // Neither the previews nor the refused moves asked for a restart.
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(call("relocate_vault").ok);  // answered only because the restart is a stand-in here
  EXPECT_EQ(restarts, 1);
  auto config = saved();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->wiki_root, root / "new" / "Wiki");
  // The new roots are stored together with the old ones, so the file still says where the content
  // was.
  EXPECT_EQ(config->pending_move_from, (VaultRoots{root / "Zemro" / "Wiki", root / "Zemro" / "Sources"}));
}

TEST_F(VaultCommandsTest, RelocationThatCannotBeSavedKeepsTheOldRoots) {
  next_choice = chosen(root / "new");
  call("pick_vault_folder");
  // A regular file where the configuration's folder should be makes saving fail.
  write(root / "blocker", "x");
  state->config_path = root / "blocker" / "desktop.json";
  Answer moved = call("relocate_vault");
  EXPECT_FALSE(moved.ok);
  EXPECT_EQ(restarts, 0);
  // The failed save must leave no trace in memory either: no pending move, no restart, and the
  // status still reports the old wiki root.
  EXPECT_FALSE(state->config.pending_move_from);
  EXPECT_EQ(call("vault_status").value["wikiRoot"], (root / "Zemro" / "Wiki").string());
}

TEST_F(VaultCommandsTest, PickStartsAboveAMissingVaultFolder) {
  // This makes root/gone/Zemro the vault folder, which is not there. The dialog starts one level
  // above it, in root/gone.
  state->config.wiki_root = root / "gone" / "Zemro" / "Wiki";
  call("pick_vault_folder");  // cancelled
  EXPECT_EQ(starts, std::vector<fs::path>{root / "gone"});
  // A cancelled dialog puts nothing into the slot.
  EXPECT_FALSE(state->picked_vault);
}

}  // namespace
}  // namespace zemro
