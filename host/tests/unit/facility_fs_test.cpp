/*
 * Runs the file commands against real files in a temp folder and checks both the answers and what
 * happened on disk. Two folders are granted in an FsScope and a third beside them is not;
 * fs_command() gets the scope as a callback that takes a path and whether its last link is to be
 * followed. Most of the tests try to reach the third folder through dots, links, NUL bytes or
 * trailing separators. The last pair runs partly as an ordinary user, in a second process, because
 * file permissions do not hold root back.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "as_user.h"
#include "shell/facilities/fs.h"
#include "shell/file_read.h"
#include "shell/fs_scope.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using shell::CommandReply;

std::string slurp(const fs::path& p) {
  std::string out;
  read_whole_file(p, out);
  return out;
}

// Replaces what the file held. The stream is a temporary, so the text is flushed and the file
// closed by the end of the statement. A missing parent folder goes unreported.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A temp folder with the two vault roots granted and a folder beside them that is not.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running side by side apart; the remove_all()
    // below clears what an ended run with the same id may have left.
    base = fs::temp_directory_path() / ("zemro-fs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    wiki = base / "Zemro" / "Wiki";
    sources = base / "Zemro" / "Sources";
    outside = base / "Elsewhere";
    for (const auto& d : {wiki, sources, outside}) fs::create_directories(d);
    scope.allow(wiki);
    scope.allow(sources);
    spit(outside / "secret.txt", "secret");
  }
  // remove_all() deletes links without following them, so the links that the tests leave in the
  // wiki do no harm here.
  void TearDown() override { fs::remove_all(base); }

  // Sends no raw bytes and no headers, so the arguments come from the JSON alone; write_file,
  // which takes both, calls fs_command() directly.
  CommandReply run(const std::string& command, Json args) {
    return fs_command(command, args, nullptr, {},
                      [this](const fs::path& p, bool follow) { return scope.allows(p, follow); });
  }
  // Checks by itself that the command failed, so a bare call whose result is dropped is still an
  // assertion. An error that is not a string is returned as its JSON text.
  std::string error(const std::string& command, Json args) {
    CommandReply r = run(command, std::move(args));
    EXPECT_TRUE(r.is_error()) << command;
    return r.error.is_string() ? r.error.get<std::string>() : r.error.dump();
  }

  fs::path base, wiki, sources, outside;
  shell::FsScope scope;
};

TEST_F(FsTest, ScopeResolvesDotsAndLinksBeforeComparing) {
  fs::create_symlink(outside, wiki / "escape");
  fs::create_symlink(outside / "secret.txt", wiki / "secret-link");
  // note.md does not exist: a link's target is judged by where it lies, whether or not there is a
  // file.
  fs::create_symlink(wiki / "note.md", outside / "into-wiki");
  fs::create_symlink(outside / "new.txt", wiki / "dangling");
  // The two links point at each other, so following them never ends at a file; the scope has to
  // answer no instead of looping.
  fs::create_symlink(wiki / "loop-b", wiki / "loop-a");
  fs::create_symlink(wiki / "loop-a", wiki / "loop-b");
  // "WikiX" begins with the text "Wiki". Comparing plain string prefixes would let it in, so the
  // comparison has to go by whole path components.
  fs::create_directories(base / "Zemro" / "WikiX");
  struct Case {
    fs::path path;
    // `follow` false asks about the entry itself: only the last component stays unresolved. Links
    // among its parents are still followed, which is why escape/secret.txt is refused both ways.
    bool follow, allowed;
  };
  for (const auto& c : std::vector<Case>{
           {wiki, true, true},
           {wiki / "t_0001" / "a.md", true, true},
           {sources / "ws" / "deep" / "x.txt", true, true},
           {wiki / ".." / "Sources" / "x", true, true},
           {wiki / ".." / ".." / "Elsewhere" / "secret.txt", true, false},
           {wiki / "new" / ".." / ".." / ".." / "Elsewhere", true, false},
           {base / "Zemro" / "WikiX" / "a", true, false},
           {base / "Zemro", true, false},
           {outside / "secret.txt", true, false},
           {wiki / "escape" / "secret.txt", true, false},
           {wiki / "escape" / "secret.txt", false, false},
           {wiki / "secret-link", true, false},
           // The link itself lies in the wiki (removing it touches nothing outside).
           {wiki / "secret-link", false, true},
           // A link outside that points in: following it lands inside, the link itself does not.
           {outside / "into-wiki", true, true},
           {outside / "into-wiki", false, false},
           // A dangling link is followed too: writing through it would create its target.
           {wiki / "dangling", true, false},
           {wiki / "dangling", false, true},
           {wiki / "loop-a", true, false},
           {fs::path("Zemro/Wiki/a.md"), true, false},
       }) {
    EXPECT_EQ(scope.allows(c.path, c.follow), c.allowed) << c.path << (c.follow ? " (following)" : " (the entry)");
  }
  // With nothing granted, nothing is allowed: the default is refusal.
  shell::FsScope empty;
  EXPECT_FALSE(empty.allows(wiki / "a.md"));
}

TEST_F(FsTest, RoundTripsInsideTheRoots) {
  const fs::path page = wiki / "t_0001" / "a.md";
  ASSERT_FALSE(run("mkdir", {{"path", page.parent_path().string()}, {"options", {{"recursive", true}}}}).is_error());
  EXPECT_EQ(run("exists", {{"path", page.string()}}).value, false);
  ASSERT_FALSE(run("write_text_file", {{"path", page.string()}, {"data", "# Grüße\n"}}).is_error());
  ASSERT_FALSE(run("write_text_file", {{"path", page.string()}, {"data", "more\n"}, {"options", {{"append", true}}}})
                   .is_error());
  CommandReply read = run("read_text_file", {{"path", page.string()}});
  // File contents come back as raw bytes, not as a JSON string, so they are read from `bytes` and
  // not from `value`.
  ASSERT_EQ(read.kind, CommandReply::Kind::Bytes);
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), "# Grüße\nmore\n");

  Json info = run("stat", {{"path", page.string()}}).value;
  // Bytes, not characters: "# Grüße\n" takes 10, as ü and ß need two each in UTF-8, and "more\n"
  // takes 5.
  EXPECT_EQ(info["size"], 15);
  EXPECT_EQ(info["isFile"], true);
  // The file clock may count from another epoch, so the time is converted to the system clock
  // first; `mtime` is in whole milliseconds since 1970.
  auto sys = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(page)).time_since_epoch());
  EXPECT_EQ(info["mtime"], sys.count());

  const fs::path copy = sources / "copy.md";
  ASSERT_FALSE(run("copy_file", {{"fromPath", page.string()}, {"toPath", copy.string()}}).is_error());
  spit(wiki / "b.md", "old");
  // rename replaces a file at the new path
  ASSERT_FALSE(run("rename", {{"oldPath", copy.string()}, {"newPath", (wiki / "b.md").string()}}).is_error());
  EXPECT_EQ(slurp(wiki / "b.md"), "# Grüße\nmore\n");
  EXPECT_FALSE(fs::exists(copy));

  Json entries = run("read_dir", {{"path", wiki.string()}}).value;
  // The folder t_0001 and b.md; copy.md lay in Sources and was renamed onto b.md.
  EXPECT_EQ(entries.size(), 2u);

  // remove: a file, a folder only when empty unless recursive
  EXPECT_NE(error("remove", {{"path", (wiki / "t_0001").string()}}).find("Directory not empty"), std::string::npos);
  ASSERT_FALSE(run("remove", {{"path", page.string()}}).is_error());
  ASSERT_FALSE(run("remove", {{"path", (wiki / "t_0001").string()}}).is_error());
  EXPECT_FALSE(fs::exists(wiki / "t_0001"));
}

TEST_F(FsTest, RefusesEverythingOutsideTheRoots) {
  const std::string secret = (outside / "secret.txt").string();
  const std::string via_dots = (wiki / ".." / ".." / "Elsewhere" / "secret.txt").string();
  fs::create_symlink(outside, wiki / "escape");
  const std::string via_link = (wiki / "escape" / "secret.txt").string();
  // One file named three ways: directly, by climbing out with "..", and through a link in the
  // wiki. The refusal repeats the path as the caller wrote it, not the resolved one.
  for (const auto& path : {secret, via_dots, via_link}) {
    EXPECT_EQ(error("read_text_file", {{"path", path}}), "forbidden path: " + path);
    EXPECT_EQ(error("exists", {{"path", path}}), "forbidden path: " + path);
    error("stat", {{"path", path}});
    error("write_text_file", {{"path", path}, {"data", "x"}});
    error("remove", {{"path", path}});
    // Commands with two paths are tried with the forbidden one on either side: as a source it
    // would leak the file, as a target it would overwrite it.
    error("copy_file", {{"fromPath", path}, {"toPath", (wiki / "stolen").string()}});
    error("copy_file", {{"fromPath", (wiki / "x").string()}, {"toPath", path}});
    error("rename", {{"oldPath", path}, {"newPath", (wiki / "moved").string()}});
  }
  error("mkdir", {{"path", (outside / "new").string()}});
  error("read_dir", {{"path", outside.string()}});
  EXPECT_EQ(error("read_text_file", {{"path", "Zemro/Wiki/a.md"}}), "not an absolute path: Zemro/Wiki/a.md");
  // A path that is not a string has to be answered with an error as well.
  error("read_text_file", {{"path", 5}});
  // Writing through a link inside the wiki that points outside is refused.
  fs::create_symlink(outside / "secret.txt", wiki / "secret-link");
  error("write_text_file", {{"path", (wiki / "secret-link").string()}, {"data", "overwritten"}});
  // Read straight from disk: an error reply alone would not prove that nothing was written before
  // the refusal.
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
  // Removing that link removes only the link.
  ASSERT_FALSE(run("remove", {{"path", (wiki / "secret-link").string()}}).is_error());
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(wiki / "escape" / "x"));
  // A recursive remove of a link to a folder outside removes the link, not the folder.
  ASSERT_FALSE(run("remove", {{"path", (wiki / "escape").string()}, {"options", {{"recursive", true}}}}).is_error());
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
}

// Every entry below a folder with its kind, size, mode and bytes: equal prints mean
// nothing there was read into a new place, written, moved or removed.
std::string fingerprint(const fs::path& folder) {
  std::string out;
  std::vector<fs::path> entries;
  // By default the iterator does not descend into linked folders, so the print stays within
  // `folder` and cannot run in circles.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    entries.push_back(it->path());
  }
  // Directory order is unspecified; without sorting, two prints of the same tree could differ.
  std::sort(entries.begin(), entries.end());
  for (const auto& p : entries) {
    // symlink_status() describes a link itself, so a link put in place of a file changes the print
    // even if it leads to equal contents.
    auto st = fs::symlink_status(p);
    out += p.string() + " " + std::to_string(int(st.type())) + " " + std::to_string(int(st.permissions()));
    if (fs::is_regular_file(st)) out += " " + slurp(p);
    out += "\n";
  }
  return out;
}

TEST_F(FsTest, NoPathReachesOutsideThroughANulOrATrailingSeparator) {
  fs::create_directories(outside / "folder" / "inner");
  spit(outside / "folder" / "inner" / "keep.txt", "keep");
  fs::create_symlink(outside / "folder", wiki / "linked");
  fs::create_symlink(outside / "secret.txt", wiki / "linked-file");
  spit(wiki / "x.md", "inside");
  // Taken after all of the setup; every later comparison is against this print, so nothing below
  // may change `outside` on purpose.
  const std::string before = fingerprint(outside);

  // The scope sees the whole text; the system would stop at the NUL.
  auto nul = [&](const fs::path& head, const fs::path& tail) {
    // Builds "<head>\0/../../…<tail>". Resolved as text, the twelve ".." climb to the root, where
    // further ones have no effect, and the tail then leads into the wiki. With /tmp as the temp
    // folder, Elsewhere/secret.txt is four components deep, so four would do. A system call takes
    // the same bytes as a C string and ends at the NUL, which leaves just the head, outside the
    // roots.
    std::string text = head.string() + std::string(1, '\0');
    for (int i = 0; i < 12; ++i) text += "/..";
    return text + tail.string();
  };
  const std::string nul_secret = nul(outside / "secret.txt", wiki / "x.md");
  const std::string nul_folder = nul(outside / "folder", wiki);
  const std::string nul_new = nul(outside / "made", wiki / "made");
  // Both readings of this one lie inside the wiki, and it is still expected to fail: a NUL is
  // refused for itself, not for where the path leads.
  const std::string nul_inside = nul(wiki / "x.md", wiki / "x.md");
  const std::string in_wiki = (wiki / "x.md").string();
  // The target of the copies and renames that must fail; it must still be missing once all cases
  // have run.
  const std::string in_new = (wiki / "new.md").string();

  struct Case {
    const char* name;
    std::string command;
    Json args;
  };
  std::vector<Case> cases = {
      {"read a NUL path", "read_text_file", {{"path", nul_secret}}},
      {"read bytes of a NUL path", "read_file", {{"path", nul_secret}}},
      {"write a NUL path", "write_text_file", {{"path", nul_secret}, {"data", "gone"}}},
      {"append to a NUL path", "write_text_file", {{"path", nul_secret}, {"data", "x"}, {"options", {{"append", true}}}}},
      {"stat a NUL path", "stat", {{"path", nul_secret}}},
      {"lstat a NUL path", "lstat", {{"path", nul_secret}}},
      {"exists of a NUL path", "exists", {{"path", nul_secret}}},
      {"truncate a NUL path", "truncate", {{"path", nul_secret}}},
      {"remove a NUL path", "remove", {{"path", nul_folder}, {"options", {{"recursive", true}}}}},
      {"rename from a NUL path", "rename", {{"oldPath", nul_secret}, {"newPath", in_new}}},
      {"rename onto a NUL path", "rename", {{"oldPath", in_wiki}, {"newPath", nul_secret}}},
      {"copy from a NUL path", "copy_file", {{"fromPath", nul_secret}, {"toPath", in_new}}},
      {"copy onto a NUL path", "copy_file", {{"fromPath", in_wiki}, {"toPath", nul_secret}}},
      {"mkdir a NUL path", "mkdir", {{"path", nul_new}, {"options", {{"recursive", true}}}}},
      {"read_dir a NUL path", "read_dir", {{"path", nul_folder}}},
      {"a NUL inside the wiki too", "read_text_file", {{"path", nul_inside}}},
  };
  // A link to a folder and one to a file, each named with "/" or "/." after it.
  for (const char* link : {"linked", "linked-file"}) {
    // A separator after a link's name makes the system follow the link, even in calls that
    // otherwise act on the link itself. "linked/" therefore means the folder outside, and the
    // scope must not judge it as the entry in the wiki.
    for (const char* tail : {"/", "//", "/.", "/./"}) {
      const std::string path = (wiki / link).string() + tail;
      cases.push_back({"read_dir", "read_dir", {{"path", path}}});
      cases.push_back({"read", "read_text_file", {{"path", path}}});
      cases.push_back({"write", "write_text_file", {{"path", path}, {"data", "gone"}}});
      cases.push_back({"stat", "stat", {{"path", path}}});
      cases.push_back({"copy from", "copy_file", {{"fromPath", path}, {"toPath", in_new}}});
      cases.push_back({"copy onto", "copy_file", {{"fromPath", in_wiki}, {"toPath", path}}});
      // The name is appended to the tail as it stands, so "/." gives linked/.made and "/./" gives
      // linked/./made; each lies below the link.
      cases.push_back({"mkdir below", "mkdir", {{"path", path + "made"}, {"options", {{"recursive", true}}}}});
    }
  }
  for (const auto& c : cases) {
    CommandReply r = run(c.command, c.args);
    EXPECT_TRUE(r.is_error()) << c.name << ": " << c.args.dump();
    // Compared after each case and not once at the end, so that a failure names the command that
    // changed something.
    EXPECT_EQ(fingerprint(outside), before) << c.name << ": " << c.args.dump();
  }
  EXPECT_FALSE(fs::exists(wiki / "new.md"));
  EXPECT_EQ(slurp(wiki / "x.md"), "inside");

  // On the link itself, the entry with a trailing separator is the link: lstat
  // reports a link, and removing it (recursively too) or renaming it moves only
  // the link, never what it points to.
  for (const char* link : {"linked", "linked-file"}) {
    for (const char* tail : {"/", "/."}) {
      // Each round renames the link to "moved" and back again, so the next tail, and the removal
      // after the loop, find it under its old name.
      const std::string path = (wiki / link).string() + tail;
      CommandReply info = run("lstat", {{"path", path}});
      ASSERT_FALSE(info.is_error()) << path << ": " << info.error;
      EXPECT_EQ(info.value["isSymlink"], true) << path;
      ASSERT_FALSE(run("rename", {{"oldPath", path}, {"newPath", (wiki / "moved").string()}}).is_error()) << path;
      EXPECT_TRUE(fs::is_symlink(wiki / "moved")) << path;
      // The way back puts the tail on the source too, so the link is again named with a separator
      // after it.
      ASSERT_FALSE(run("rename", {{"oldPath", (wiki / "moved").string() + tail}, {"newPath", (wiki / link).string()}})
                       .is_error())
          << path;
      EXPECT_EQ(fingerprint(outside), before) << path;
    }
    CommandReply removed = run("remove", {{"path", (wiki / link).string() + "/"}, {"options", {{"recursive", true}}}});
    EXPECT_FALSE(removed.is_error()) << link << ": " << removed.error;
    // Asks about the entry itself; exists() on the path alone would follow the link and answer for
    // its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(wiki / link))) << link;
    EXPECT_EQ(fingerprint(outside), before) << link;
  }
}

TEST_F(FsTest, MissingPathsFailWithTheSystemsText) {
  const std::string missing = (wiki / "missing.md").string();
  // The full text is fixed only for reading; the checks below look just for the system's own
  // message within the error.
  EXPECT_EQ(error("read_text_file", {{"path", missing}}), "failed to open " + missing + ": No such file or directory");
  EXPECT_NE(error("stat", {{"path", missing}}).find("No such file or directory"), std::string::npos);
  EXPECT_NE(error("remove", {{"path", missing}}).find("No such file or directory"), std::string::npos);
  EXPECT_NE(error("rename", {{"oldPath", missing}, {"newPath", (wiki / "b").string()}}).find("No such file"),
            std::string::npos);
  // Here it is the parent folder "no" that is missing: a write creates the file but not the
  // folders above it.
  EXPECT_NE(error("write_text_file", {{"path", (wiki / "no" / "dir.md").string()}, {"data", ""}}).find("No such file"),
            std::string::npos);
  // The name is reported with its "plugin:fs|" prefix, as a caller would have used it.
  EXPECT_EQ(error("unknown", {{"path", missing}}), "Command plugin:fs|unknown not found");
}

TEST_F(FsTest, WritesRawBytesWithThePathInAHeader) {
  const fs::path target = sources / "a b.bin";
  shell::Bytes bytes = {0, 1, 2, 255};
  // With no reserved characters allowed, "/" becomes %2F and the space %20. The file must then
  // appear as "a b.bin", so the command has to decode the header. GLib allocates the string; the
  // map makes its own copy, so it can be freed right after.
  gchar* escaped = g_uri_escape_string(target.c_str(), nullptr, false);  // as encodeURIComponent
  // "%7B%7D" is an escaped "{}", that is, no options set.
  std::map<std::string, std::string> headers = {{"path", escaped}, {"options", "%7B%7D"}};
  g_free(escaped);
  auto allowed = [this](const fs::path& p, bool follow) { return scope.allows(p, follow); };
  CommandReply r = fs_command("write_file", Json(nullptr), &bytes, headers, allowed);
  ASSERT_FALSE(r.is_error()) << r.error;
  // The length is given because the data starts with a NUL, at which a string built from the
  // literal alone would end, empty.
  EXPECT_EQ(slurp(target), std::string("\0\1\2\xff", 4));
  headers["path"] = (outside / "x.bin").string();
  EXPECT_TRUE(fs_command("write_file", Json(nullptr), &bytes, headers, allowed).is_error());
  EXPECT_FALSE(fs::exists(outside / "x.bin"));
}

// The ordinary user's side of the test below: a rename never replaces a file
// that user may not write, as a write would not; `stat` says which one that is.
TEST(FsAsUser, DISABLED_RenameOntoReadOnly) {
  // The variable is set by the test that starts this one in a process of its own; in an ordinary
  // run with disabled tests included, it skips.
  const char* dir = std::getenv("ZEMRO_AS_USER_ROOT");
  if (!dir) GTEST_SKIP() << "run by ARenameNeverReplacesAFileTheUserMayNotWrite";
  // Root may write to a file of mode 0444, so as root the refusal expected below would not come.
  ASSERT_NE(::geteuid(), 0u);
  const fs::path wiki(dir);
  shell::FsScope scope;
  scope.allow(wiki);
  auto run = [&scope](const std::string& command, Json args) {
    return fs_command(command, args, nullptr, {}, [&scope](const fs::path& p, bool follow) { return scope.allows(p, follow); });
  };
  auto rename = [&run, &wiki](const char* from, const char* to) {
    return run("rename", {{"oldPath", (wiki / from).string()}, {"newPath", (wiki / to).string()}});
  };
  const std::string locked = (wiki / "locked.md").string();
  EXPECT_EQ(run("stat", {{"path", locked}}).value["readonly"], true);
  EXPECT_EQ(run("stat", {{"path", (wiki / "open.md").string()}}).value["readonly"], false);

  // The system's rename asks for write permission on the folder, not on the file being replaced,
  // so it would succeed here. The refusal has to come from the command's own check. The error
  // names the target, and the source must stay where it was.
  CommandReply refused = rename(".locked.md.r1.restore-tmp", "locked.md");
  ASSERT_TRUE(refused.is_error());
  EXPECT_EQ(refused.error, "failed to replace " + locked + ": Permission denied");
  EXPECT_TRUE(fs::exists(wiki / ".locked.md.r1.restore-tmp"));
  // A writable file is replaced; a link is replaced itself, whatever it points to.
  EXPECT_FALSE(rename(".open.md.r1.restore-tmp", "open.md").is_error());
  EXPECT_FALSE(rename(".link.md.r1.restore-tmp", "link.md").is_error());
}

TEST_F(FsTest, ARenameNeverReplacesAFileTheUserMayNotWrite) {
  for (const char* name : {"locked.md", "open.md"}) {
    spit(wiki / name, std::string("the kept text of ") + name);
    // For each file, a hidden one beside it holds the new text; the other process renames it onto
    // the visible name.
    spit(wiki / (std::string(".") + name + ".r1.restore-tmp"), "the restored text");
  }
  spit(wiki / ".link.md.r1.restore-tmp", "the restored text");
  // The target is relative, so it resolves beside the link, to the read-only file. Following the
  // link would hit locked.md; replacing the link itself must leave that file alone.
  fs::create_symlink("locked.md", wiki / "link.md");
  ::chmod((wiki / "locked.md").c_str(), 0444);
  // Comes after all files, the link and the mode are in place, since from here on the other user
  // works with them.
  testing_user::give_to_user(wiki);
  auto run = testing_user::run_test_as_user("FsAsUser.DISABLED_RenameOntoReadOnly", "ZEMRO_AS_USER_ROOT", wiki.string());
  // A skipped test also ends with status 0, so this alone does not prove that the renames ran; the
  // checks of open.md and link.md below do.
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(slurp(wiki / "locked.md"), "the kept text of locked.md");
  EXPECT_EQ(fs::status(wiki / "locked.md").permissions(), fs::perms(0444));
  EXPECT_EQ(slurp(wiki / "open.md"), "the restored text");
  // link.md must now be a plain file with the new text: the rename took the link's place and did
  // not write through it.
  EXPECT_FALSE(fs::is_symlink(wiki / "link.md"));
  EXPECT_EQ(slurp(wiki / "link.md"), "the restored text");
}

}  // namespace
}  // namespace zemro
