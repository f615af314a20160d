// Workspace paths over a real temporary workspace with links in and out of it.
#include <gtest/gtest.h>

#include "desktop/workspace_paths.h"
#include "workspace_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::WorkspaceTest;

using namespace std::string_literals;

// Builds one workspace with links that stay inside, links that lead out and an alias of the
// reserved folder, plus opened keys for files elsewhere. readable() and change() turn an answer
// into one string, either a relative path or an error code, so that each case fits in a table row.
class WorkspacePathsTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    // Must run first: it sets ws and creates the folder the rest is written into.
    WorkspaceTest::SetUp();
    write(ws / "a" / "file.md", "a");
    fs::create_directories(ws / "b");
    // One file name on this system, not a drive and a folder.
    write(ws / "C:\\x", "named with a colon and a backslash");
    write(ws / "Conversations" / "x.md", "chat");
    // Only the folder at the top of the workspace is reserved; this one can be changed freely.
    write(ws / "a" / "conversations" / "x.md", "not reserved");
    write(root / "outside" / "secret.md", "secret");
    link(root / "outside", ws / "out");
    link("Conversations", ws / "notes");  // an alias of the reserved folder
    write(root / "elsewhere" / "real.md", "real");
    write(root / "opened" / "kept.md", "kept");
    // The link lies in the opened folder but its target does not, so its key must be refused when
    // it is resolved.
    link(root / "elsewhere" / "real.md", root / "opened" / "linked.md");
    write(root / "doomed" / "gone.md", "gone");
    for (const char* name : {"kept.md", "linked.md"}) {
      opened.keys["ext:"s + (root / "opened" / name).string()] = root / "opened" / name;
    }
    // The folder is there and the file is not, which gives notFound; the next key has lost its
    // folder too and gives noWorkspace.
    opened.keys["ext:deleted-file"] = root / "opened" / "deleted.md";
    opened.keys["ext:deleted-folder"] = root / "doomed" / "gone.md";
    fs::remove_all(root / "doomed");
  }

  // What a readable path resolves to: the canonical target relative to the root
  // it resolved in ("." for the root itself), or the code.
  std::string readable(const std::string& path) {
    // Two steps: the first picks the folder a path belongs to, the workspace or an opened file's
    // own folder, and the second follows links and checks that the target stays inside it. For the
    // key of kept.md the folder is root/opened and the result kept.md.
    Readable r = resolve_readable_path(state, opened, path);
    if (!r.ok()) return *r.error;
    Resolved resolved = resolve_under_root(r.folder, r.rel);
    if (!resolved.ok()) return *resolved.error;
    return resolved.target.lexically_relative(resolved.root).string();
  }
  std::string change(const std::string& path) {
    // Takes the workspace folder directly and does not look at the state, so a test can change the
    // configured workspace without changing this result.
    PathAnswer a = resolve_for_change(ws, path);
    return a.ok() ? a.path.lexically_relative(ws).string() : *a.error;
  }
};

struct PathCase {
  const char* name;
  std::string path;
  std::string read;    // readable then resolve_under_root
  std::string change;  // resolve_for_change
};

TEST_F(WorkspacePathsTest, ResolvesEachFormToItsTargetOrFirstCode) {
  // The s suffix keeps the bytes after a NUL; a plain literal would end there and test another
  // path. The root itself can be read but not changed. Any .. is refused, even in a/../b, which
  // would stay inside. The reserved folder is recognised after links are followed, so notes/x.md
  // is refused too, but a missing file in it is notFound first.
  const PathCase cases[] = {
      {"nul_before_extension", "a/file.md\0.png"s, "outside", "outside"},
      {"nul_in_ext_key", "ext:"s + (root / "opened" / "kept.md").string() + "\0x"s, "outside", "outside"},
      {"empty", "", ".", "outside"},
      {"dot", ".", ".", "outside"},
      {"dot_slash", "./", ".", "outside"},
      {"plain", "a/file.md", "a/file.md", "a/file.md"},
      {"leading_dot", "./a/file.md", "a/file.md", "a/file.md"},
      {"doubled_slashes", "a//file.md/", "a/file.md", "a/file.md"},
      {"parent_inside", "a/../b", "outside", "outside"},
      {"parent_first", "../ws/a/file.md", "outside", "outside"},
      {"root", "/x", "outside", "outside"},
      {"root_of_workspace", (ws / "a" / "file.md").string(), "outside", "outside"},
      {"drive_is_a_name", "C:\\x", "C:\\x", "C:\\x"},
      {"missing", "a/none.md", "notFound", "notFound"},
      {"link_out", "out/secret.md", "outside", "outside"},
      {"link_out_itself", "out", "outside", "outside"},
      {"reserved_any_case", "Conversations/x.md", "Conversations/x.md", "conversations"},
      {"reserved_lower_missing", "conversations/x.md", "notFound", "notFound"},
      {"reserved_missing", "Conversations/none.md", "notFound", "notFound"},
      {"reserved_folder", "Conversations", "Conversations", "conversations"},
      {"reserved_below_other", "a/conversations/x.md", "a/conversations/x.md", "a/conversations/x.md"},
      {"alias_of_reserved", "notes/x.md", "Conversations/x.md", "conversations"},
      {"alias_itself", "notes", "Conversations", "conversations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both columns run over the same path, so a form that one function accepts and the other
    // refuses shows up as a difference within one row.
    EXPECT_EQ(readable(c.path), c.read);
    EXPECT_EQ(change(c.path), c.change);
  }
}

TEST_F(WorkspacePathsTest, OpenedKeysResolveInTheirOwnFolder) {
  // A key has to be in the table of opened files; a well-formed path behind ext: is not enough.
  const std::pair<std::string, std::string> cases[] = {
      {"ext:"s + (root / "opened" / "kept.md").string(), "kept.md"},
      {"ext:"s + (root / "opened" / "linked.md").string(), "outside"},  // its target leaves the folder
      {"ext:", "notOpened"},
      {"ext:/nowhere/x.md", "notOpened"},
      {"ext:deleted-file", "notFound"},
      {"ext:deleted-folder", "noWorkspace"},
  };
  for (const auto& [key, expect] : cases) EXPECT_EQ(readable(key), expect) << key;
  state.config.workspace.reset();  // no workspace: the keys still read
  EXPECT_EQ(readable(cases[0].first), "kept.md");
  EXPECT_EQ(readable("a/file.md"), "noWorkspace");
}

// The order of the checks decides which code is given when several apply: the form of the path
// first, then the workspace folder, then the file.
TEST_F(WorkspacePathsTest, AMissingWorkspaceIsNoWorkspaceBeforeNotFoundButAfterOutside) {
  state.config.workspace = "deleted";
  EXPECT_EQ(readable("a/none.md"), "noWorkspace");
  EXPECT_EQ(change("a/none.md"), "notFound");  // `ws` still exists for the direct call
  EXPECT_EQ(resolve_for_change(root / "Sources" / "deleted", "a/none.md").error, "noWorkspace");
  // The workspace is still missing here, and the path is refused before that is noticed.
  EXPECT_EQ(readable("../x"), "outside");
  auto file = resolve_workspace_file(state, "a/file.md");
  EXPECT_EQ(file.error, "noWorkspace");
  state.config.workspace = (ws).string();  // an absolute workspace is used unchanged
  EXPECT_EQ(resolve_workspace_file(state, "a/file.md").path, ws / "a" / "file.md");
}

// The path is resolved while a is a real folder and opened after a has become a link. Opening must
// check the folders again and not rely on the earlier answer.
TEST_F(WorkspacePathsTest, AFolderSwappedForALinkAfterResolvingReachesNothing) {
  Resolved resolved = resolve_under_root(ws, "a/file.md");
  ASSERT_TRUE(resolved.ok());
  fs::rename(ws / "a", ws / "a-old");
  // Has the same name as the resolved file, so following the link would find something to open;
  // the failure cannot come from a missing file.
  write(root / "outside" / "file.md", "secret");
  link(root / "outside", ws / "a");
  std::string error;
  EXPECT_EQ(open_under_root(resolved.root, resolved.target, 0, error), -1);
  EXPECT_EQ(error, "outside");
  // Removes the link only; the folder it points to stays.
  fs::remove(ws / "a");
  fs::rename(ws / "a-old", ws / "a");
  // The same resolved pair opens once the real folder is back, so the refusal came from the link
  // and not from a stale result.
  int fd = open_under_root(resolved.root, resolved.target, 0, error);
  EXPECT_GE(fd, 0);
  ::close(fd);
}

TEST_F(WorkspacePathsTest, UniqueNameTakesTheFirstFreeNumber) {
  // report (1).pdf is taken as well, so the search has to go on to 2.
  for (const char* taken : {"report.pdf", "report (1).pdf", ".gitignore", "archive.tar.gz", "README", "end."}) {
    write(ws / taken, "");
  }
  fs::create_directories(ws / "Folder");
  // The number goes before the last dot: archive.tar.gz becomes archive.tar (1).gz and end.
  // becomes end (1). with its dot kept. A dot at the very start begins no extension, so .gitignore
  // gets its number at the end. Folders take up names just as files do.
  const std::pair<const char*, const char*> cases[] = {
      {"free.md", "free.md"},          {"report.pdf", "report (2).pdf"}, {".gitignore", ".gitignore (1)"},
      {"archive.tar.gz", "archive.tar (1).gz"}, {"README", "README (1)"},  {"end.", "end (1)."},
      {"Folder", "Folder (1)"},
  };
  for (const auto& [name, expect] : cases) EXPECT_EQ(unique_name(ws, name), expect) << name;
  // None of these can be the name of an entry in the folder, so there is no name to number and the
  // answer is empty.
  for (std::string bad : {"a\0b"s, ""s, "."s, "a/b"s}) EXPECT_EQ(unique_name(ws, bad), std::nullopt) << bad;
}

TEST(WorkspaceNames, JoinsExtensionsLimitsAndTruncation) {
  // An empty folder adds no slash, which would otherwise make the path absolute; several trailing
  // slashes shrink to one.
  EXPECT_EQ(join_rel("", "n.md"), "n.md");
  EXPECT_EQ(join_rel("a/b//", "n.md"), "a/b/n.md");
  EXPECT_EQ(join_rel("a", "n.md"), "a/n.md");

  struct Case {
    const char* path;
    bool listed;
    bool image;
    uint64_t limit;
  };
  // Only the part after the last dot counts, in any case: notes.md.bak is not listed, and
  // d.excalidraw.json gets the text limit and not the drawing one. A name that is only a dot and
  // an extension has none, and an extension that is not UTF-8 matches nothing.
  const Case cases[] = {
      {"x.PNG", true, true, kTextLimit},
      {"dir/x.Md", true, false, kTextLimit},
      {"x", false, false, kTextLimit},
      {".md", false, false, kTextLimit},
      {"notes.md.bak", false, false, kTextLimit},
      {"d.ExcaliDraw", true, false, kDrawingLimit},
      {"d.excalidraw.json", true, false, kTextLimit},
      {"x.svg", true, true, kTextLimit},
      {"x.tiff", false, false, kTextLimit},
      {"x.\xC3\x84.md", true, false, kTextLimit},
      {"x.p\xFFg", false, false, kTextLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(listing_extensions(c.path), c.listed);
    EXPECT_EQ(is_image_extension(c.path), c.image);
    EXPECT_EQ(text_size_limit(c.path), c.limit);
  }
  // Full lower-casing reaches beyond ASCII; the image test stays ASCII-only.
  EXPECT_TRUE(has_extension("x.\xC3\x84", {"\xC3\xA4"}));
  // The lower case of a sigma depends on its place: the last one in a word takes its own form. A
  // character-by-character mapping would fail here.
  EXPECT_EQ(lower_text("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ → σας
  // One character becomes two, so lower-cased text can have other lengths and positions than its
  // source.
  EXPECT_EQ(lower_text("\xC4\xB0"), "i\xCC\x87");                                  // İ → i̇
  EXPECT_EQ(lower_text("PLAN"), "plan");

  // The limit counts characters and not bytes: two characters here are three bytes, and the emoji
  // below is one character of four bytes.
  EXPECT_EQ(truncate_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(truncate_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(truncate_chars("short", 80), "short");
  EXPECT_EQ(truncate_chars("abc", 0), "");
}

// Dot names are neither copied nor reported, while links and unwanted kinds are reported by their
// bare names. The result on disk is compared with a tree written by hand.
TEST_F(WorkspacePathsTest, AnImportCopiesListedKindsAndSkipsLinksAndItself) {
  fs::path top = root / "drop" / "top";
  write(top / "a.md", "a");
  write(top / "b.bin", "b");
  write(top / ".hidden" / "x.md", "hidden");
  write(top / "sub" / "c.txt", "c");
  write(top / "sub" / "d.exe", "d");
  write(top / ".dot.md", "dot");
  link("/etc", top / "sub" / "etc-link");
  write(root / "drop" / "loose.pdf", "pdf");
  fs::create_directories(ws / "in");
  write(ws / "in" / "loose.pdf", "taken");

  // false copies only the listed kinds. A source folder is reported once by its own name and not
  // file by file, while loose.pdf is taken in the target and gets the number 1.
  ImportLists lists = collect_import_files(fs::canonical(ws / "in"), {top, root / "drop" / "loose.pdf"}, false);
  EXPECT_EQ(lists.copied, (std::vector<std::string>{"top", "loose (1).pdf"}));
  // The order depends on how the file system lists the folders, so it is sorted before the
  // comparison.
  std::sort(lists.skipped.begin(), lists.skipped.end());
  EXPECT_EQ(lists.skipped, (std::vector<std::string>{"b.bin", "d.exe", "etc-link"}));
  write(root / "expected" / "top" / "a.md", "a");
  write(root / "expected" / "top" / "sub" / "c.txt", "c");
  // diff exits with 1 when the trees differ, and shell_output fails the test on that; its text is
  // not needed.
  shell_output("diff -r " + quoted(root / "expected" / "top") + " " + quoted(ws / "in" / "top"));

  // A second import of the same folder gets a numbered copy reported by its own name.
  lists = collect_import_files(fs::canonical(ws / "in"), {top}, true);
  EXPECT_EQ(lists.copied, (std::vector<std::string>{"top"}));
  // With true, b.bin and d.exe are copied as well, and only the link is left out.
  EXPECT_EQ(lists.skipped, (std::vector<std::string>{"etc-link"}));
  write(root / "expected" / "top" / "b.bin", "b");
  write(root / "expected" / "top" / "sub" / "d.exe", "d");
  shell_output("diff -r " + quoted(root / "expected" / "top") + " " + quoted(ws / "in" / "top (1)"));

  // Into itself or one of its own folders: nothing is copied.
  lists = collect_import_files(fs::canonical(top / "sub"), {top, top / "sub"}, true);
  EXPECT_TRUE(lists.copied.empty());
  // The target is top/sub, which lies inside the first source and is the second one.
  EXPECT_EQ(lists.skipped, (std::vector<std::string>{"top", "sub"}));
  // The folder itself, c.txt, d.exe and etc-link: the same four lines as before the call.
  EXPECT_EQ(shell_output("find " + quoted(top / "sub") + " | wc -l"), "4\n");
}

}  // namespace
}  // namespace zemro
