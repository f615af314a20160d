// Entry operations through the real dispatcher over a temporary workspace, a
// destination that appears between the check and the rename, and saved web pages
// filed under their titles, also by many threads at once.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/commands.h"
#include "desktop/workspace.h"
#include "desktop/workspace_entries.h"
#include "workspace_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::WorkspaceTest;

// Commands run through the dispatcher against `vault`, while the web page tests call their
// function directly with the base class's `state`. The two hold separate copies of the config, so
// a test must change the one that its calls read.
class WorkspaceEntriesTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    table = CommandTable::declared();
    bind_workspace_commands(table);
    vault = std::make_shared<VaultState>();
    // The copy is taken after the base SetUp has filled `state`; a later change to `state.config`
    // does not reach the commands.
    vault->config = state.config;
    vault->config.wiki_root = root / "Wiki";
    states.manage(vault);
    states.manage(opened_state);
  }
  void TearDown() override {
    // The hook is a global that outlives the fixture. Left set, it would go on writing files in
    // the way of renames in later tests.
    before_entry_rename = nullptr;
    WorkspaceTest::TearDown();
  }

  // The answer as text: a path, "null", or "!" and the error code.
  std::string call(const std::string& name, Json args) {
    // This value stays if the handler never replies, so a forgotten answer shows up as
    // "!unanswered" in place of passing for a null result.
    shell::CommandReply out = shell::CommandReply::fail("unanswered");
    {
      shell::CommandCall c;
      c.name = name;
      c.body = std::move(args);
      c.reply = std::make_shared<shell::ReplyChannel>([&](shell::CommandReply r) { out = std::move(r); });
      // The last argument runs each task at once on this thread, so the answer is in `out` when
      // dispatch returns, with no waiting.
      dispatch(table, states, nullptr, c, [](std::function<void()> task) { task(); });
    }
    if (out.is_error()) return "!" + out.error.get<std::string>();
    return out.value.is_null() ? "null" : out.value.get<std::string>();
  }

  CommandTable table;
  shell::States states;
  std::shared_ptr<VaultState> vault;
  std::shared_ptr<Opened> opened_state = std::make_shared<Opened>();
};

TEST_F(WorkspaceEntriesTest, CommandsAnswerPathsAndCodesInTheirOrder) {
  fs::create_directories(ws / "a" / "b");
  fs::create_directories(ws / "Conversations" / "old");
  fs::create_directories(ws / "old");
  fs::create_directories(ws / "box");
  fs::create_directories(ws / "d");
  // A folder with a note's name: creating the note "f" must fail, since any kind of entry holds
  // the name f.md.
  fs::create_directories(ws / "f.md");
  // On Linux a backslash is an ordinary character in a name, so this is one folder and not a path
  // of two parts.
  fs::create_directories(ws / "w\\x");
  write(ws / "keep.md", "old bytes");
  write(ws / "notes" / "report.pdf", "%PDF");
  write(ws / "Readme.md", "r");
  write(ws / "other.md", "o");
  write(ws / "t.txt", "t");
  write(ws / "x.md", "top x");
  write(ws / "d" / "x.md", "d x");
  write(ws / "m.md", "m");
  write(ws / "w\\x" / "n.md", "n");
  // The link's target is relative and resolves beside it, to the lower-case folder made below.
  // Both spellings, and a link to either, must count as the reserved folder.
  link("conversations", ws / "chats");
  link(root / "elsewhere" / "ghost.md", ws / "ghost.md");
  // The folder exists but the file in it does not, so a create that followed the dangling link
  // would succeed and leave a file to be found below.
  fs::create_directories(root / "elsewhere");
  fs::create_directories(ws / "conversations");

  struct Case {
    const char* command;
    Json args;
    const char* expect;
  };
  const std::string long_name(101, 'n');
  // The rows run in order and build on each other: report.pdf becomes summary.pdf, and the next
  // row renames that to s.txt. A new note gets .md unless it has it in some case, so Plan.MD stays
  // and plan.txt becomes plan.txt.md. A renamed file keeps its old extension when the new name has
  // none, while a folder takes the name as given. The folder part of the answer is spelled as it
  // was sent, less a trailing slash.
  const Case cases[] = {
      {"create_workspace_note", {{"dir", "a/b/"}, {"name", "  Ideas "}}, "a/b/Ideas.md"},
      {"create_workspace_note", {{"dir", ""}, {"name", "Plan.MD"}}, "Plan.MD"},
      {"create_workspace_note", {{"dir", "./a"}, {"name", "plan.txt"}}, "./a/plan.txt.md"},
      {"create_workspace_drawing", {{"dir", ""}, {"name", "Sketch"}}, "Sketch.excalidraw"},
      {"create_workspace_folder", {{"dir", "a"}, {"name", "New"}}, "a/New"},
      {"create_workspace_note", {{"dir", ""}, {"name", "keep"}}, "!exists"},
      {"create_workspace_note", {{"dir", ""}, {"name", "f"}}, "!exists"},
      {"create_workspace_note", {{"dir", ""}, {"name", long_name}}, "!tooLong"},
      {"create_workspace_note", {{"dir", ""}, {"name", "x."}}, "!invalid"},
      {"create_workspace_note", {{"dir", ""}, {"name", " \t "}}, "!empty"},
      {"create_workspace_note", {{"dir", ".."}, {"name", "n"}}, "!outside"},
      {"create_workspace_note", {{"dir", "nope"}, {"name", "n"}}, "!notFound"},
      {"create_workspace_note", {{"dir", "keep.md"}, {"name", "n"}}, "!notFound"},
      {"create_workspace_folder", {{"dir", "Conversations/old"}, {"name", "n"}}, "!conversations"},
      {"create_workspace_note", {{"dir", "chats"}, {"name", "n"}}, "!conversations"},
      {"create_workspace_folder", {{"dir", ""}, {"name", "conversations"}}, "!exists"},
      // A dangling link bearing the new name: refused, nothing made where it points.
      {"create_workspace_note", {{"dir", ""}, {"name", "ghost"}}, "!exists"},
      {"rename_workspace_entry", {{"path", ""}, {"name", "n"}}, "!outside"},
      {"rename_workspace_entry", {{"path", "./"}, {"name", "n"}}, "!outside"},
      {"rename_workspace_entry", {{"path", "Conversations"}, {"name", "n"}}, "!conversations"},
      {"rename_workspace_entry", {{"path", "box"}, {"name", "conversations"}}, "!conversations"},
      {"rename_workspace_entry", {{"path", "t.txt"}, {"name", "conversations"}}, "conversations.txt"},
      {"rename_workspace_entry", {{"path", "notes/report.pdf"}, {"name", "summary"}}, "notes/summary.pdf"},
      {"rename_workspace_entry", {{"path", "notes/summary.pdf"}, {"name", "s.txt"}}, "notes/s.txt"},
      {"rename_workspace_entry", {{"path", "old/"}, {"name", "plans.notes"}}, "plans.notes"},
      {"rename_workspace_entry", {{"path", "Readme.md"}, {"name", "readme"}}, "readme.md"},
      {"rename_workspace_entry", {{"path", "readme.md"}, {"name", "other"}}, "!exists"},
      {"rename_workspace_entry", {{"path", "readme.md"}, {"name", "a?"}}, "!invalid"},
      {"rename_workspace_entry", {{"path", "w\\x/n.md"}, {"name", "m"}}, "w\\x/m.md"},
      {"rename_workspace_entry", {{"path", "none.md"}, {"name", "m"}}, "!notFound"},
      {"move_workspace_entry", {{"path", "a"}, {"dir", "a/b"}}, "!invalid"},
      {"move_workspace_entry", {{"path", "a"}, {"dir", "a"}}, "!invalid"},
      {"move_workspace_entry", {{"path", "x.md"}, {"dir", ""}}, "x.md"},
      {"move_workspace_entry", {{"path", "x.md"}, {"dir", "d"}}, "!exists"},
      {"move_workspace_entry", {{"path", "x.md"}, {"dir", "chats"}}, "!conversations"},
      {"move_workspace_entry", {{"path", "x.md"}, {"dir", "Conversations"}}, "!conversations"},
      {"move_workspace_entry", {{"path", "x.md"}, {"dir", "m.md"}}, "!notFound"},
      {"move_workspace_entry", {{"path", "box"}, {"dir", ""}}, "box"},
      {"move_workspace_entry", {{"path", "m.md"}, {"dir", "a/"}}, "a/m.md"},
      {"move_workspace_entry", {{"path", "conversations/"}, {"dir", "a"}}, "!conversations"},
      {"delete_workspace_entry", {{"path", ""}}, "!outside"},
      {"delete_workspace_entry", {{"path", "Conversations/old"}}, "!conversations"},
      {"delete_workspace_entry", {{"path", "none"}}, "!notFound"},
      {"reveal_workspace_entry", {{"path", "../x"}}, "!outside"},
      {"reveal_workspace_entry", {{"path", "none"}}, "!notFound"},
      {"add_opened_to_workspace", {{"key", "ext:/never/handed/out.pdf"}}, "!notOpened"},
  };
  // The arguments are printed with a failure because many rows share one command, and one early
  // failure can upset the rows that rely on it.
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.expect) << c.command << " " << c.args.dump();

  // From here the disk is checked as well as the answers: a refused command must have left both
  // the entry and whatever stood in its way untouched.
  EXPECT_EQ(read(ws / "keep.md"), "old bytes");
  // symlink_status looks at the name itself, so even a link left at this place would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "elsewhere" / "ghost.md")));
  EXPECT_EQ(fs::file_size(ws / "a" / "b" / "Ideas.md"), 0u);
  EXPECT_TRUE(fs::is_directory(ws / "a" / "New"));
  EXPECT_EQ(read(ws / "notes" / "s.txt"), "%PDF");
  EXPECT_TRUE(fs::is_directory(ws / "plans.notes"));
  // Readme.md to readme.md changes only the case, which must not be mistaken for a clash with
  // itself.
  EXPECT_EQ(read(ws / "readme.md"), "r");
  EXPECT_EQ(read(ws / "x.md"), "top x");
  EXPECT_EQ(read(ws / "d" / "x.md"), "d x");
  EXPECT_EQ(read(ws / "a" / "m.md"), "m");
  // The content is the "n" first written to n.md, which shows that the rename carried the file
  // over and did not make a new one.
  EXPECT_EQ(read(ws / "w\\x" / "m.md"), "n");
  EXPECT_TRUE(fs::is_directory(ws / "Conversations" / "old"));
  // The drawing is the 101-byte compact document that jq prints unchanged.
  std::string drawing = read(ws / "Sketch.excalidraw");
  EXPECT_EQ(drawing.size(), 101u);
  // jq ends its output with a newline that the file does not have, hence the one added to the
  // expected text.
  EXPECT_EQ(shell_output("jq -c . " + quoted(ws / "Sketch.excalidraw")), drawing + "\n");
}

// The links come in every position that matters: named directly, nested in a deleted tree,
// pointing to a file, to a folder, out of the workspace and to nothing. The targets are checked at
// the end.
TEST_F(WorkspaceEntriesTest, DeletesNeverFollowALink) {
  write(ws / "target" / "kept.md", "kept");
  write(ws / "target" / "deep" / "also.md", "also");
  write(root / "outside" / "far.md", "far");
  link(ws / "target", ws / "folder-link");
  write(ws / "tree" / "a" / "b" / "c.md", "c");
  link(ws / "target", ws / "tree" / "a" / "inner-link");
  link(root / "outside", ws / "tree" / "outer-link");
  link(ws / "target" / "kept.md", ws / "file-link.md");
  write(ws / "plain.md", "p");
  // Links leading out of the workspace, or to nothing: the link goes, never its target.
  link(root / "outside", ws / "out-link");
  write(ws / "sub" / "x.md", "x");
  link(root / "outside" / "far.md", ws / "sub" / "far-link.md");
  link(root / "nowhere", ws / "dangling.md");
  // Here the reserved name is itself a link to an ordinary folder. It is refused by its name,
  // whatever it points to.
  link(ws / "target", ws / "Conversations");

  EXPECT_EQ(call("delete_workspace_entry", {{"path", "Conversations"}}), "!conversations");
  // Deleting out-link is allowed further down, but a path that goes through it reaches a file
  // outside, and that is refused.
  EXPECT_EQ(call("delete_workspace_entry", {{"path", "out-link/far.md"}}), "!outside");
  EXPECT_EQ(call("delete_workspace_entry", {{"path", "../outside"}}), "!outside");
  // This removes the link only, not its target, so that the listing at the end can be compared
  // exactly.
  fs::remove(ws / "Conversations");
  // The link inside "sub" goes before "sub" itself; the other way round its row would answer
  // "!notFound".
  for (const char* path : {"folder-link", "tree", "file-link.md", "plain.md", "out-link", "sub/far-link.md", "./dangling.md", "sub"}) {
    EXPECT_EQ(call("delete_workspace_entry", {{"path", path}}), "null") << path;
    // A plain exists() follows links and would call a dangling link absent before it was deleted,
    // so the status of the name itself is used.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ws / path))) << path;
  }
  // The whole remaining tree is compared, so both a lost target file and a link left behind would
  // fail here.
  EXPECT_EQ(shell_output("cd " + quoted(ws) + " && find . -mindepth 1 | sort"),
            "./target\n./target/deep\n./target/deep/also.md\n./target/kept.md\n");
  EXPECT_EQ(read(root / "outside" / "far.md"), "far");
}

TEST_F(WorkspaceEntriesTest, EveryCommandButTheWikiRevealNeedsAWorkspace) {
  // The commands read the config in `vault`, so the workspace is taken away there and not in
  // `state`.
  vault->config.workspace.reset();
  // The first row also has a folder outside the workspace and an empty name. The missing workspace
  // must be reported ahead of either.
  const std::pair<const char*, Json> calls[] = {
      {"create_workspace_note", {{"dir", ".."}, {"name", ""}}},
      {"create_workspace_drawing", {{"dir", ""}, {"name", "d"}}},
      {"create_workspace_folder", {{"dir", ""}, {"name", "f"}}},
      {"rename_workspace_entry", {{"path", ".."}, {"name", "n"}}},
      {"move_workspace_entry", {{"path", "a"}, {"dir", ""}}},
      {"delete_workspace_entry", {{"path", "a"}}},
      {"reveal_workspace_entry", {{"path", ""}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args), "!noWorkspace") << name;

  write(root / "opened" / "a.pdf", "%PDF");
  ASSERT_TRUE(push_opened(*opened_state, (root / "opened" / "a.pdf").string()));
  // The file goes through the opening calls here rather than straight into the key map, so the key
  // comes from the same path as in use.
  take_opened_entries(*opened_state, {});
  std::string key = opened_key(root / "opened" / "a.pdf");
  // The key is looked up before the workspace: an unknown key gives "!notOpened" even with no
  // workspace, and only a known one gets as far as "!noWorkspace".
  EXPECT_EQ(call("add_opened_to_workspace", {{"key", "ext:other"}}), "!notOpened");
  EXPECT_EQ(call("add_opened_to_workspace", {{"key", key}}), "!noWorkspace");

  // The wiki reveal resolves under the wiki root alone.
  EXPECT_EQ(call("reveal_wiki_entry", {{"path", "t_0001"}}), "!noWorkspace");
  fs::create_directories(root / "Wiki" / "t_0001");
  EXPECT_EQ(call("reveal_wiki_entry", {{"path", "../Sources"}}), "!outside");
  EXPECT_EQ(call("reveal_wiki_entry", {{"path", "t_0001/n_0001_abcd.md"}}), "!notFound");
}

TEST_F(WorkspaceEntriesTest, AddsAnOpenedFileUnderTheNextFreeName) {
  // The body is 9 + 5000 = 5009 bytes, which makes a copy that is cut short or altered show in the
  // comparisons below.
  std::string pdf = "%PDF-1.4\n" + std::string(5000, '\x7f');
  write(root / "opened" / "a.pdf", pdf);
  write(root / "opened" / "tree" / "n.md", "n");
  link(root / "opened" / "a.pdf", root / "opened" / "link.pdf");
  for (const char* name : {"a.pdf", "tree"}) {
    // The keys are put in the map by hand, which lets the test register things in states that
    // opening might not give: a link, a missing file and the workspace.
    opened_state->keys[opened_key(root / "opened" / name)] = root / "opened" / name;
  }
  opened_state->keys["ext:link"] = root / "opened" / "link.pdf";
  opened_state->keys["ext:gone"] = root / "opened" / "gone.pdf";
  // Copying the workspace into itself would have no end, so this key must be refused.
  opened_state->keys["ext:ws"] = ws;

  std::string key = opened_key(root / "opened" / "a.pdf");
  EXPECT_EQ(call("add_opened_to_workspace", {{"key", key}}), "a.pdf");
  // The number goes before the extension, and the first copy stays as it was. Adding the same file
  // twice is not an error.
  EXPECT_EQ(call("add_opened_to_workspace", {{"key", key}}), "a (1).pdf");
  EXPECT_EQ(read(ws / "a.pdf"), pdf);
  EXPECT_EQ(read(ws / "a (1).pdf"), pdf);
  EXPECT_EQ(call("add_opened_to_workspace", {{"key", opened_key(root / "opened" / "tree")}}), "tree");
  EXPECT_EQ(read(ws / "tree" / "n.md"), "n");
  for (const char* k : {"ext:link", "ext:gone", "ext:ws"}) {
    EXPECT_EQ(call("add_opened_to_workspace", {{"key", k}}), "!notCopied") << k;
  }
  // The source must still be there with its bytes: adding copies and does not move.
  EXPECT_EQ(read(root / "opened" / "a.pdf"), pdf);
}

// Another writer makes the destination after the check: the rename refuses it and
// neither file loses a byte.
TEST_F(WorkspaceEntriesTest, ADestinationMadeMeanwhileIsNeverReplaced) {
  write(ws / "src.md", "source bytes");
  write(ws / "moving.md", "moving bytes");
  fs::create_directories(ws / "into");
  // The hook is called with the final destination once the check has found it free. The writer
  // thread is joined before the hook returns, so the file surely exists when the rename starts,
  // and the reference to `destination` stays valid.
  before_entry_rename = [](const fs::path& destination) {
    std::thread([&] { write(destination, "raced in"); }).join();
  };
  // The hook receives dst.md, with the extension already added, which is why the raced file is
  // found under that name below.
  EXPECT_EQ(call("rename_workspace_entry", {{"path", "src.md"}, {"name", "dst"}}), "!exists");
  EXPECT_EQ(call("move_workspace_entry", {{"path", "moving.md"}, {"dir", "into"}}), "!exists");
  EXPECT_EQ(read(ws / "src.md"), "source bytes");
  EXPECT_EQ(read(ws / "dst.md"), "raced in");
  EXPECT_EQ(read(ws / "moving.md"), "moving bytes");
  EXPECT_EQ(read(ws / "into" / "moving.md"), "raced in");
}

TEST_F(WorkspaceEntriesTest, SavedPagesAreFiledUnderTheirTitles) {
  struct Case {
    std::string title;
    const char* extension;
    std::string expect;
  };
  // The 120 letters cycle through the alphabet, so a cut at the wrong place gives a different
  // string and not just a different length.
  const std::string letters = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += char('a' + i % 26);
    return s;
  }();
  // Characters unfit for a name and control characters turn into gaps, runs of gaps become one
  // space, and dots at both ends go. With nothing left, the name is "Web page". The title is cut
  // to 80 characters and trimmed again: 79 letters and " tail" would end in a space, so 79 remain.
  // Order matters for the numbers: "..." takes Web page.pdf, so the blank title gets (1), while
  // the mhtml one has its own free name.
  const Case cases[] = {
      {"A: B/ C?", "pdf", "Websites/A B C.pdf"},
      {"...", "pdf", "Websites/Web page.pdf"},
      {"", "mhtml", "Websites/Web page.mhtml"},
      {"   ", "pdf", "Websites/Web page (1).pdf"},
      {letters, "pdf", "Websites/" + letters.substr(0, 80) + ".pdf"},
      {letters.substr(0, 79) + " tail", "pdf", "Websites/" + letters.substr(0, 79) + ".pdf"},
      {"...Wait... what...", "mhtml", "Websites/Wait... what.mhtml"},
      {"tab\there\nline \x7f end", "pdf", "Websites/tab here line end.pdf"},
      {"\xE6\x95\xB0\xE6\x8D\xAE \"q\" <x>|*", "pdf", "Websites/\xE6\x95\xB0\xE6\x8D\xAE q x.pdf"},
      {"T", "mhtml", "Websites/T.mhtml"},
      {"T", "mhtml", "Websites/T (1).mhtml"},
  };
  for (const auto& c : cases) {
    // The title serves as the content, so each file can be matched to its row, and the empty title
    // also tests saving no bytes.
    shell::Bytes bytes(c.title.begin(), c.title.end());
    EntryAnswer saved = save_web_page(state, c.title, c.extension, bytes);
    // The error is dereferenced only when the assertion fails, which is when it holds a value.
    ASSERT_FALSE(saved.error) << c.title << " " << *saved.error;
    EXPECT_EQ(saved.path, c.expect) << c.title;
    EXPECT_EQ(read(ws / saved.path), c.title);
  }
}

TEST_F(WorkspaceEntriesTest, APageIsNotSavedWhereTheFolderCannotBe) {
  const shell::Bytes bytes{'%', 'P', 'D', 'F'};
  // Each step puts another obstacle at the name Websites: a file, then a link leading out, then a
  // link to nothing. Each must be removed before the next can be made.
  write(ws / "Websites", "a file in the way");
  EXPECT_EQ(save_web_page(state, "T", "pdf", bytes).error, "exists");
  fs::remove(ws / "Websites");
  fs::create_directories(root / "away");
  link(root / "away", ws / "Websites");
  EXPECT_EQ(save_web_page(state, "T", "pdf", bytes).error, "outside");
  fs::remove(ws / "Websites");
  link(root / "missing", ws / "Websites");
  EXPECT_EQ(save_web_page(state, "T", "pdf", bytes).error, "notFound");
  // Saving makes the folder when it is absent, but must not do so through a dangling link.
  EXPECT_FALSE(fs::exists(root / "missing"));
  // A workspace that is named but has no folder is told apart from none being set at all, which
  // the last step tests.
  state.config.workspace = "gone";
  EXPECT_EQ(save_web_page(state, "T", "pdf", bytes).error, "notFound");
  state.config.workspace.reset();
  EXPECT_EQ(save_web_page(state, "T", "pdf", bytes).error, "noWorkspace");
}

TEST_F(WorkspaceEntriesTest, PagesSavedAtOnceUnderOneTitleAllKeepTheirBytes) {
  constexpr int kSaves = 50;
  std::vector<std::string> answers(kSaves);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes t, t + 8, t + 16 and so on. The first two threads make 7 saves and the
      // other six make 6, which is 50 in all. No index is shared, so `answers` needs no lock,
      // while `state` and the title are shared on purpose.
      for (int i = t; i < kSaves; i += 8) {
        std::string body = "page " + std::to_string(i);
        EntryAnswer saved = save_web_page(state, "Same title", "mhtml", shell::Bytes(body.begin(), body.end()));
        answers[i] = saved.error ? "!" + *saved.error : saved.path;
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> paths(answers.begin(), answers.end());
  // Two saves given the same name, or two that failed with the same code, would make the set
  // smaller than 50.
  EXPECT_EQ(paths.size(), size_t(kSaves));
  for (int i = 0; i < kSaves; ++i) EXPECT_EQ(read(ws / answers[i]), "page " + std::to_string(i)) << answers[i];
  // The distinct checksums in the folder are counted without using the answers: 50 different
  // contents mean that no page was overwritten by another.
  std::string sums = shell_output("cd " + quoted(ws / "Websites") + " && sha256sum * | cut -d' ' -f1 | sort -u | wc -l");
  EXPECT_EQ(sums, std::to_string(kSaves) + "\n");
}

}  // namespace
}  // namespace zemro
