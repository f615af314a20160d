// Reading and writing workspace files: limits on sparse files, encodings made by
// iconv, the check order, writes cut short by a file-size limit, and a read-only
// note refused to an ordinary user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "desktop/workspace.h"
#include "desktop/workspace_paths.h"
#include "as_user.h"
#include "shell/file_replace.h"
#include "workspace_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::WorkspaceTest;
using namespace std::string_literals;

// These tests call the read and write functions directly with the fixture's `state` and `opened`,
// without the dispatcher. The helpers fold a result into one string, so a table can hold error
// codes and sizes side by side.
class WorkspaceFilesTest : public WorkspaceTest {
 protected:
  // A sparse file of `size` zero bytes, as `truncate -s` makes it.
  void sparse(const std::string& rel, uint64_t size) {
    // truncate does not make missing folders. The file it makes takes up almost no disk space, so
    // limits of hundreds of megabytes can be tested cheaply.
    fs::create_directories((ws / rel).parent_path());
    shell_output("truncate -s " + std::to_string(size) + " " + quoted(ws / rel));
  }
  using WorkspaceTest::read;
  // The code, or "ok:" and the number of bytes read.
  std::string read(const std::string& command, const std::string& path) {
    // Text has its own reader and result type. Any command other than "text", "image" and "pdf" is
    // read as a document, so a misspelled one in a table would not be noticed here.
    if (command == "text") {
      FileText t = read_workspace_file(state, opened, path);
      return t.error ? *t.error : "ok:" + std::to_string(t.text.size());
    }
    FileKind kind = command == "image" ? FileKind::Image : command == "pdf" ? FileKind::Pdf : FileKind::Document;
    FileBytes b = read_workspace_kind(state, opened, path, kind);
    return b.error ? *b.error : "ok:" + std::to_string(b.bytes.size());
  }
  // No temporary file is left beside the workspace's files.
  void expect_no_temporary(const fs::path& folder) {
    // Only this folder is looked at, not those below it, so the caller must pass the folder that
    // holds the written file.
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
  }
};

TEST_F(WorkspaceFilesTest, ReadsUpToEachLimitAndRefusesOneByteOver) {
  struct Case {
    const char* command;
    const char* path;
    uint64_t size;
    std::string expect;
  };
  // Sizes are written out in the answers so that a changed constant fails: 2097152 is 2 * 1024 *
  // 1024. The drawing extension raises the text limit, so 2097153 bytes are refused as .md and
  // read as .excalidraw. Extensions count in any case, and a file without one has the plain text
  // limit. Zero bytes are valid UTF-8, so the sparse files pass as text.
  const Case cases[] = {
      {"text", "t/at.md", kTextLimit, "ok:2097152"},
      {"text", "t/over.md", kTextLimit + 1, "tooLarge"},
      {"text", "t/none", kTextLimit + 1, "tooLarge"},
      {"text", "t/over.excalidraw", kTextLimit + 1, "ok:2097153"},
      {"text", "t/at.EXCALIDRAW", kDrawingLimit, "ok:52428800"},
      {"text", "t/over2.excalidraw", kDrawingLimit + 1, "tooLarge"},
      {"image", "i/at.png", kImageLimit, "ok:10485760"},
      {"image", "i/over.JPG", kImageLimit + 1, "tooLarge"},
      {"pdf", "p/at.pdf", kPdfLimit, "ok:314572800"},
      {"pdf", "p/over.PDF", kPdfLimit + 1, "tooLarge"},
      {"document", "d/at.docx", kDocumentLimit, "ok:52428800"},
      {"document", "d/over.odt", kDocumentLimit + 1, "tooLarge"},
  };
  for (const auto& c : cases) sparse(c.path, c.size);
  for (const auto& c : cases) EXPECT_EQ(read(c.command, c.path), c.expect) << c.path;
}

TEST_F(WorkspaceFilesTest, ChecksKindLocationAndEncodingInOrder) {
  // The literal is split because c, a and f are hex digits: written together, \xBF would swallow
  // them into one escape.
  write(ws / "bom.md", "\xEF\xBB\xBF" "caf\xC3\xA9");
  write(ws / "plain.md", "caf\xC3\xA9");
  write(ws / "only-bom.md", "\xEF\xBB\xBF");
  // Two of the mark's three bytes are not a mark, so they stay in the text, where they are invalid
  // UTF-8.
  write(ws / "two.md", "\xEF\xBB");
  // In Latin-1 the accented letter is the single byte E9, which in UTF-8 would need more bytes
  // after it.
  shell_output("printf 'caf\\303\\251' | iconv -f UTF-8 -t LATIN1 > " + quoted(ws / "latin1.txt"));
  shell_output("printf 'caf\\303\\251' | iconv -f UTF-8 -t UTF-16 > " + quoted(ws / "utf16.md"));
  write(ws / "sheet.CSV", "a,b\n");
  write(ws / "deck.pptx", "x");
  fs::create_directories(ws / "folder.png");
  write(root / "outside" / "x.pdf", "%PDF");
  link(root / "outside", ws / "out");
  write(root / "opened" / "o.md", "opened");
  opened.keys["ext:o"] = root / "opened" / "o.md";

  struct Case {
    const char* command;
    std::string path;
    std::string expect;
  };
  // bom.md has 8 bytes and gives 5, as the 3-byte mark is dropped. The kind is judged from the
  // name before the disk is touched, so missing.docx read as a PDF is "notPdf" and not "notFound".
  // The suffix s keeps the NUL inside its string; without it the path would end there and name an
  // existing note. That path ends in .png and so passes the kind check, and is then refused by its
  // location.
  const Case cases[] = {
      {"text", "bom.md", "ok:5"},
      {"text", "plain.md", "ok:5"},
      {"text", "only-bom.md", "ok:0"},
      {"text", "two.md", "notText"},
      {"text", "latin1.txt", "notText"},
      {"text", "utf16.md", "notText"},
      {"text", "ext:o", "ok:6"},
      {"text", "ext:missing", "notOpened"},
      {"text", "folder.png", "notFound"},
      {"pdf", "missing.docx", "notPdf"},
      {"pdf", "missing.pdf", "notFound"},
      {"pdf", "../x.pdf", "outside"},
      {"pdf", "out/x.pdf", "outside"},
      {"document", "sheet.CSV", "ok:4"},
      {"document", "deck.pptx", "notDocument"},
      {"image", "folder.png", "notFound"},
      {"image", "plain.md\0.png"s, "outside"},
      {"image", "ext:missing", "notOpened"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.command, c.path), c.expect) << c.command << " " << c.path;
  EXPECT_EQ(read_workspace_file(state, opened, "bom.md").text, "caf\xC3\xA9");

  // Without a workspace even the wrong kind is not reported, since the workspace is checked first.
  // An opened file lies outside it and must still be readable.
  state.config.workspace.reset();
  EXPECT_EQ(read("text", "plain.md"), "noWorkspace");
  EXPECT_EQ(read("pdf", "missing.docx"), "noWorkspace");
  EXPECT_EQ(read("text", "ext:o"), "ok:6");
}

TEST_F(WorkspaceFilesTest, ReadsOnlyImagesOfTheLastDrop) {
  write(root / "drop" / "p.png", "png!");
  write(root / "drop" / "n.txt", "text");
  write(root / "drop" / "big.gif", "");
  // The size is set without writing the data, one byte over the limit.
  fs::resize_file(root / "drop" / "big.gif", kImageLimit + 1);
  write(root / "drop" / "other.png", "png");
  Drops drops;
  // other.png is on disk but left out of the drop, and gone.png is in the drop but not on disk.
  // The two cases must give different codes.
  for (const char* name : {"p.png", "n.txt", "gone.png", "big.gif"}) drops.paths.push_back((root / "drop" / name).string());
  auto answer = [&](const std::string& path) {
    FileBytes b = read_dropped_image(drops, path);
    return b.error ? *b.error : std::string(b.bytes.begin(), b.bytes.end());
  };
  // A path with an extra "." part still matches the dropped one, so the comparison is not on the
  // raw string. A NUL with more text after it must not match the shorter path.
  const std::pair<std::string, std::string> cases[] = {
      {(root / "drop" / "p.png").string(), "png!"},
      {(root / "drop" / "." / "p.png").string(), "png!"},
      {(root / "drop" / "other.png").string(), "nothingDropped"},
      {(root / "drop" / "p.png").string() + "\0.png"s, "nothingDropped"},
      {(root / "drop" / "n.txt").string(), "notImage"},
      {(root / "drop" / "gone.png").string(), "notFound"},
      {(root / "drop" / "big.gif").string(), "tooLarge"},
  };
  for (const auto& [path, expect] : cases) EXPECT_EQ(answer(path), expect) << path;
  EXPECT_EQ(drops.paths.size(), 4u);  // reading leaves the drop in place
}

TEST_F(WorkspaceFilesTest, WritesOnlyExistingTextFilesWhole) {
  write(ws / "a.md", "old");
  ::chmod((ws / "a.md").c_str(), 0640);
  // The upper-case extension must still count as text when writing.
  write(ws / "caps.TXT", "old");
  write(ws / "x.xml", "<x/>");
  write(ws / "Conversations" / "c.md", "chat");
  write(ws / "d.excalidraw", "{}");
  // The link leads to a.md, which is writable, so a refusal can come only from its being a link.
  link("a.md", ws / "link.md");
  fs::create_directories(ws / "dir.md");
  link("Conversations", ws / "alias");

  struct Case {
    const char* name;
    std::string path;
    std::string content;
    std::optional<std::string> expect;
  };
  // Writing needs an existing plain file: a new name, a link and a folder are all "notFound". The
  // rows run in order, so the oversized write meets a.md after the first row has changed it, and
  // the content checked below must be that of the first row.
  const Case cases[] = {
      {"text", "a.md", "\xEF\xBB\xBFnew", std::nullopt},
      {"caps", "caps.TXT", "new", std::nullopt},
      {"missing", "new.md", "x", "notFound"},
      {"xml", "x.xml", "x", "notText"},
      {"reserved", "Conversations/c.md", "x", "conversations"},
      {"alias", "alias/c.md", "x", "conversations"},
      {"empty", "", "x", "outside"},
      {"link", "link.md", "x", "notFound"},
      {"folder", "dir.md", "x", "notFound"},
      {"parent", "../a.md", "x", "outside"},
      {"nul", "a.md\0.png"s, "x", "outside"},
      {"too_large", "a.md", std::string(kTextLimit + 1, 'x'), "tooLarge"},
      {"drawing", "d.excalidraw", std::string(kTextLimit + 1, 'x'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(write_workspace_text(state, opened, c.path, c.content), c.expect) << c.name;
  EXPECT_EQ(read(ws / "a.md"), "\xEF\xBB\xBFnew");  // the mark is the caller's, kept as sent
  // The odd mode was set before the write, so finding it here shows that new content does not
  // bring default permissions with it.
  EXPECT_EQ(fs::status(ws / "a.md").permissions(), fs::perms(0640));
  EXPECT_EQ(read(ws / "caps.TXT"), "new");
  EXPECT_FALSE(fs::exists(ws / "new.md"));
  EXPECT_EQ(read(ws / "Conversations" / "c.md"), "chat");
  // With a.md checked above, this shows that the link was neither followed nor replaced by a plain
  // file.
  EXPECT_TRUE(fs::is_symlink(ws / "link.md"));
  EXPECT_EQ(fs::file_size(ws / "d.excalidraw"), kTextLimit + 1);
  expect_no_temporary(ws);

  write(root / "opened" / "o.md", "opened");
  opened.keys["ext:o"] = root / "opened" / "o.md";
  // A key reaches a file outside the workspace, where a path would be refused as "outside".
  EXPECT_EQ(write_workspace_text(state, opened, "ext:o", "changed"), std::nullopt);
  EXPECT_EQ(read(root / "opened" / "o.md"), "changed");
}

TEST_F(WorkspaceFilesTest, AWriteCutShortKeepsTheOldFileByteForByte) {
  std::string old = "the old text\n";
  write(ws / "a.md", old);
  // The size limit applies to a whole process and, with its hard value lowered, could not be
  // raised again by an ordinary user. A child keeps it away from the other tests.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Past this size every write fails with EFBIG instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes is far below the 100,000 written, so the write fails partway and not at the
    // start.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    VaultState state_in_child;
    state_in_child.config = state.config;
    // The refused write comes back as "notFound". The child reports through its exit code alone,
    // because a failed expectation in it would not reach the parent's results.
    auto error = write_workspace_text(state_in_child, opened, "a.md", std::string(100'000, 'n'));
    ::_exit(error == "notFound" ? 0 : 1);
  }
  int status = 0;
  // The file may be read only after the child has ended; before that the old text could be there
  // simply because nothing had been written yet.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(ws / "a.md"), old);
  expect_no_temporary(ws);
}

// The ordinary user's side of the test below: a read-only note is refused as a
// write the system refuses, while a writable one beside it is written.
TEST(WorkspaceFilesAsUser, DISABLED_ReadOnlyNote) {
  const char* dir = std::getenv("ZEMRO_AS_USER_ROOT");
  // Without the variable there is no prepared folder, so a run of disabled tests by hand skips
  // this one.
  if (!dir) GTEST_SKIP() << "run by AReadOnlyNoteIsRefusedToAnOrdinaryUser";
  // Root is not held back by permission bits, and the refusal below would not happen.
  ASSERT_NE(::geteuid(), 0u);
  const fs::path root(dir);
  VaultState state;
  state.config.sources_root = root / "Sources";
  state.config.workspace = "ws";
  Opened opened;
  EXPECT_EQ(write_workspace_text(state, opened, "locked.md", "new text"), "notFound");
  // The lower call gives the system's error number, which the call above turns into "notFound".
  // Renaming over a file needs write permission on the folder only, so the note's own mode has to
  // be respected explicitly.
  EXPECT_EQ(replace_file(root / "Sources" / "ws" / "locked.md", std::string("new text")), EACCES);
  // This write succeeds in the same folder, so the refusals above came from the note's mode and
  // not from a folder closed to the user.
  EXPECT_EQ(write_workspace_text(state, opened, "open.md", "new text"), std::nullopt);
}

TEST_F(WorkspaceFilesTest, AReadOnlyNoteIsRefusedToAnOrdinaryUser) {
  write(ws / "locked.md", "the kept text\n");
  ::chmod((ws / "locked.md").c_str(), 0444);
  write(ws / "open.md", "old");
  // The files are handed over once they are all made, and before the other user's run; otherwise
  // that user could fail on ownership and not on the mode.
  testing_user::give_to_user(root);
  // The DISABLED_ prefix keeps the other half out of normal runs. It is started here by its full
  // name, with the folder passed in the environment variable.
  auto run = testing_user::run_test_as_user("WorkspaceFilesAsUser.DISABLED_ReadOnlyNote", "ZEMRO_AS_USER_ROOT",
                                            root.string());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(read(ws / "locked.md"), "the kept text\n");
  // The mode is checked too, since a write could have got through by lifting the protection first.
  EXPECT_EQ(fs::status(ws / "locked.md").permissions(), fs::perms(0444));
  EXPECT_EQ(read(ws / "open.md"), "new text");
  expect_no_temporary(ws);
}

}  // namespace
}  // namespace zemro
