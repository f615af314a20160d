// Staging and copying attachments, pasted files in their private folder, dropped
// files imported into the tree and note media, through the real dispatcher over a
// temporary workspace; copies are compared with cmp and diff -r.
#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <chrono>
#include <future>

#include "app/commands.h"
#include "desktop/attachments.h"
#include "desktop/workspace.h"
#include "platform/file_pick.h"
#include "shell/facilities/facilities.h"
#include "workspace_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::WorkspaceTest;

// 2^30 bytes, the largest size staging accepts: a file of exactly this size is staged, one of
// twice the size is listed as too large.
constexpr uint64_t kGiB = 1'073'741'824;

// Runs the attachment commands by name over the base fixture's temporary workspace. The drops and
// pending objects are shared with the managed states, so a test can set up a drop or look at the
// staged paths directly, under their mutexes, while the commands work on the same objects.
class AttachmentsTest : public WorkspaceTest {
 protected:
  // The base class goes first, because the root folder and the config used below come from it. The
  // commands find their state through `states`, so all four objects have to be managed before the
  // first call.
  void SetUp() override {
    WorkspaceTest::SetUp();
    table = CommandTable::declared();
    bind_attachment_commands(table);
    vault = std::make_shared<VaultState>();
    vault->config = state.config;
    vault->config.wiki_root = root / "Wiki";
    states.manage(vault);
    states.manage(drops);
    states.manage(pending);
    states.manage(std::make_shared<DialogState>());
    out = root / "outside";
    fs::create_directories(out);
  }
  // The two hooks are globals that outlive a test, and a test may set one to a lambda that refers
  // to its local variables; left in place, it would be called with dangling references by a later
  // test. The paste folder is dropped before the base class tears down.
  void TearDown() override {
    before_attachment_rename = nullptr;
    pick_files_override = nullptr;
    drop_paste_folder(*pending);
    WorkspaceTest::TearDown();
  }

  // The answer, or {"error": code}; waits for a body that answers later.
  Json call_with(const std::string& name, shell::CommandCall c) {
    // The promise is shared with the reply callback, so it stays alive however late the callback
    // runs.
    auto answer = std::make_shared<std::promise<shell::CommandReply>>();
    auto got = answer->get_future();
    c.name = name;
    c.reply = std::make_shared<shell::ReplyChannel>([answer](shell::CommandReply r) { answer->set_value(r); });
    // The last argument runs a task handed to it at once, on the calling thread, in place of a
    // program loop, which the tests do not have.
    dispatch(table, states, nullptr, c, [](std::function<void()> task) { task(); });
    c.reply.reset();
    // Blocks without a time limit until the command has answered, on whichever thread that
    // happens.
    shell::CommandReply r = got.get();
    if (r.is_error()) return Json{{"error", r.error}};
    return r.value;
  }
  Json call(const std::string& name, Json args = Json::object()) {
    shell::CommandCall c;
    c.body = std::move(args);
    return call_with(name, std::move(c));
  }
  // Sends the raw bytes as the body and the rest as headers. An empty index or name leaves its
  // header out altogether, which is how the tests ask for a missing one. The name goes out as
  // given, so callers write it percent-encoded.
  Json paste(const std::string& index, const std::string& name, const std::string& bytes) {
    shell::CommandCall c;
    c.body = shell::Bytes(bytes.begin(), bytes.end());
    if (!index.empty()) c.headers["x-index"] = index;
    if (!name.empty()) c.headers["x-name"] = name;
    return call_with("stage_pasted", std::move(c));
  }
  // The bytes are a run of the letter i and no real image, so these tests depend on name and size
  // alone. No index header is sent.
  Json paste_image(const std::string& name, size_t size) {
    shell::CommandCall c;
    c.body = shell::Bytes(size, 'i');
    if (!name.empty()) c.headers["x-name"] = name;
    return call_with("save_pasted_image", std::move(c));
  }
  // Records the paths as dropped and then attaches the same list, because attach_dropped refuses
  // paths that are not part of the current drop. The lock ends with the inner block, before the
  // command needs the drop itself.
  Json stage(const std::vector<fs::path>& paths) {
    std::vector<std::string> list;
    for (const auto& p : paths) list.push_back(p.string());
    {
      std::lock_guard lock(drops->mutex);
      drops->paths = list;
    }
    return call("attach_dropped", {{"paths", list}});
  }
  std::vector<std::string> pending_paths() {
    std::lock_guard lock(pending->mutex);
    return pending->paths;
  }
  // Gives a file of the wanted length that reads as zeros; where the file system supports holes it
  // takes up hardly any disk space, which makes sizes of 2 GiB practical here.
  static void sparse(const fs::path& path, uint64_t size) {
    write(path, "");
    fs::resize_file(path, size);
  }
  // Every ".zemro-part" left anywhere in the workspace.
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(ws)) {
      std::string n = e.path().filename().string();
      // The suffix is 11 characters long, so the size check leaves out a file named just
      // `.zemro-part` with nothing before it.
      if (n.size() > 11 && n.ends_with(".zemro-part")) found.push_back(n);
    }
    return found;
  }

  CommandTable table;
  shell::States states;
  std::shared_ptr<VaultState> vault;
  // gtest creates a new fixture object for each test, so drops and staged paths never carry over
  // from one test to the next.
  std::shared_ptr<Drops> drops = std::make_shared<Drops>();
  std::shared_ptr<Pending> pending = std::make_shared<Pending>();
  fs::path out;
};

// The answer expected from staging and from check_attachments: count is the number of files
// staged, and folders and oversized files are listed by name without being counted.
Json summary(size_t count, std::vector<std::string> conflicts, std::vector<std::string> folders,
             std::vector<std::string> too_large) {
  return {{"count", count}, {"conflicts", conflicts}, {"folders", folders}, {"tooLarge", too_large}};
}

// Conflicts are worked out from the disk at the time of each call, not remembered from staging:
// the same two staged files give no conflict at first and one as soon as Attachments holds a
// report.pdf.
TEST_F(AttachmentsTest, StagingClassifiesAgainstTheDisk) {
  fs::create_directories(out / "dir");
  sparse(out / "big.bin", 2 * kGiB);
  sparse(out / "exact.bin", kGiB);
  write(out / "report.pdf", "new");

  EXPECT_EQ(stage({out / "dir", out / "big.bin"}), summary(0, {}, {"dir"}, {"big.bin"}));
  EXPECT_TRUE(pending_paths().empty());
  // No Attachments folder yet: nothing conflicts.
  EXPECT_EQ(stage({out / "exact.bin", out / "report.pdf"}), summary(2, {}, {}, {}));
  EXPECT_EQ(pending_paths(), (std::vector<std::string>{(out / "exact.bin").string(), (out / "report.pdf").string()}));

  write(ws / "Attachments" / "report.pdf", "old");
  EXPECT_EQ(call("check_attachments"), summary(2, {"report.pdf"}, {}, {}));
  // A staged file that became a folder is dropped by the next check.
  fs::remove(out / "exact.bin");
  fs::create_directories(out / "exact.bin");
  // exact.bin is now a folder, so it moves from the count to the folder list and only report.pdf
  // stays staged.
  EXPECT_EQ(call("check_attachments"), summary(1, {"report.pdf"}, {"exact.bin"}, {}));
  EXPECT_EQ(pending_paths().size(), 1u);
}

TEST_F(AttachmentsTest, DroppedPathsServeOneCall) {
  write(out / "a.txt", "a");
  write(out / "b.txt", "b");
  {
    std::lock_guard lock(drops->mutex);
    drops->paths = {(out / "a.txt").string(), (out / "b.txt").string()};
  }
  // c.txt was not dropped, so the call is refused; the next call asks for a path that was dropped
  // and still gets nothing, because the first one used up the drop.
  EXPECT_EQ(call("attach_dropped", {{"paths", {(out / "c.txt").string()}}}), Json({{"error", "nothingDropped"}}));
  // The refused call took the drop too.
  EXPECT_EQ(call("attach_dropped", {{"paths", {(out / "a.txt").string()}}}), Json({{"error", "nothingDropped"}}));
  {
    std::lock_guard lock(drops->mutex);
    drops->paths = {(out / "a.txt").string(), (out / "b.txt").string()};
  }
  // Compared component by component; requested order and repetitions kept.
  EXPECT_EQ(call("attach_dropped", {{"paths", {(out / "b.txt").string(), out.string() + "//a.txt"}}}),
            summary(2, {}, {}, {}));
  EXPECT_EQ(call("attach_dropped", {{"paths", {(out / "b.txt").string()}}}), Json({{"error", "nothingDropped"}}));
}

// One conflict policy against an Attachments folder where the name report.pdf is already taken, by
// a file holding "old" or by a folder. The incoming file holds "new", so the contents tell which
// of the two survived.
struct PolicyCase {
  const char* policy;
  bool folder_in_the_way;
  Json copied;
  const char* report_pdf;  // content of Attachments/report.pdf after, or nullptr for a folder
  bool keeps_copy;         // "report (1).pdf" holds the new bytes
};

class PolicyTest : public AttachmentsTest, public testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyTest, ConflictPolicies) {
  const PolicyCase& c = GetParam();
  if (c.folder_in_the_way) {
    fs::create_directories(ws / "Attachments" / "report.pdf");
  } else {
    write(ws / "Attachments" / "report.pdf", "old");
  }
  write(out / "report.pdf", "new");
  stage({out / "report.pdf"});
  // useExisting also reports a path under copied although no bytes are written: the list tells
  // where each attachment can be found, not what was created.
  EXPECT_EQ(call("attach_pending", {{"onConflict", c.policy}}), Json({{"copied", c.copied}, {"skipped", Json::array()}}));
  if (c.report_pdf) EXPECT_EQ(read(ws / "Attachments" / "report.pdf"), c.report_pdf);
  if (!c.report_pdf) EXPECT_TRUE(fs::is_directory(ws / "Attachments" / "report.pdf"));
  EXPECT_EQ(fs::exists(ws / "Attachments" / "report (1).pdf"), c.keeps_copy);
  if (c.keeps_copy) EXPECT_EQ(read(ws / "Attachments" / "report (1).pdf"), "new");
  // The staged list is used up whatever the policy, cancel included.
  EXPECT_TRUE(pending_paths().empty());
  EXPECT_TRUE(leftovers().empty());
}

// replace overwrites a file but not a folder: in the last row the folder stays and the copy goes
// to `report (1).pdf`, as under keepBoth.
INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyTest,
    testing::Values(PolicyCase{"replace", false, {"Attachments/report.pdf"}, "new", false},
                    PolicyCase{"keepBoth", false, {"Attachments/report (1).pdf"}, "old", true},
                    PolicyCase{"useExisting", false, {"Attachments/report.pdf"}, "old", false},
                    PolicyCase{"cancel", false, Json::array(), "old", false},
                    PolicyCase{"replace", true, {"Attachments/report (1).pdf"}, nullptr, true}));

// A file already inside the workspace is reported under its own path and not duplicated, even by
// keepBoth. A symbolic link is named as skipped, while the hidden file appears in neither list.
TEST_F(AttachmentsTest, WhatIsNeverCopied) {
  write(ws / "Attachments" / "in.pdf", "in");
  write(out / "real.txt", "real");
  link(out / "real.txt", out / "link.txt");
  write(out / ".hidden", "h");
  for (const char* policy : {"replace", "keepBoth", "useExisting"}) {
    // Staged again in each round, because attach_pending empties the staged list.
    stage({ws / "Attachments" / "in.pdf", out / "link.txt", out / ".hidden"});
    EXPECT_EQ(call("attach_pending", {{"onConflict", policy}}),
              Json({{"copied", {"Attachments/in.pdf"}}, {"skipped", {"link.txt"}}}))
        << policy;
  }
  EXPECT_EQ(read(ws / "Attachments" / "in.pdf"), "in");
  EXPECT_FALSE(fs::exists(ws / "Attachments" / "link.txt"));
  EXPECT_FALSE(fs::exists(ws / "Attachments" / ".hidden"));
  EXPECT_FALSE(fs::exists(ws / "Attachments" / "in (1).pdf"));
}

// Attachments is a plain file here, so no folder of that name can be made. An unknown policy is
// refused while the file is still staged; a valid one takes the staged list first and then fails
// with `exists`, leaving nothing staged and the plain file unchanged.
TEST_F(AttachmentsTest, AttachmentsFolderAndArgumentErrors) {
  write(ws / "Attachments", "a file");
  write(out / "a.txt", "a");
  stage({out / "a.txt"});
  Json bad = call("attach_pending", {{"onConflict", "overwrite"}});
  EXPECT_NE(bad["error"].get<std::string>().find("`replace`, `keepBoth`, `useExisting`, `cancel`"), std::string::npos);
  EXPECT_EQ(pending_paths().size(), 1u);  // refused before anything was taken
  EXPECT_EQ(call("attach_pending", {{"onConflict", "keepBoth"}}), Json({{"error", "exists"}}));
  EXPECT_TRUE(pending_paths().empty());
  EXPECT_EQ(read(ws / "Attachments"), "a file");
}

TEST_F(AttachmentsTest, PastedFilesInAPrivateFolder) {
  EXPECT_EQ(paste("0", "a.png", "first"), nullptr);
  // A pasted file lies at folder/index/name, so two steps up from it is the folder of the whole
  // batch.
  fs::path folder = fs::path(pending_paths().at(0)).parent_path().parent_path();
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  // Only the owner may enter the folder, and the check below makes sure its name is not simply the
  // prefix with the process id, which others could work out beforehand.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(folder.filename().string(), "zemro-paste-" + std::to_string(::getpid()));
  // The same name under another index gets a subfolder of its own, so the second paste does not
  // overwrite the first; the two names only meet when they are copied, where keepBoth renames the
  // later one.
  EXPECT_EQ(paste("1", "a.png", "second"), nullptr);
  EXPECT_EQ(call("check_attachments"), summary(2, {}, {}, {}));
  EXPECT_EQ(call("attach_pending", {{"onConflict", "keepBoth"}}),
            Json({{"copied", {"Attachments/a.png", "Attachments/a (1).png"}}, {"skipped", Json::array()}}));
  EXPECT_EQ(read(ws / "Attachments" / "a.png"), "first");
  EXPECT_EQ(read(ws / "Attachments" / "a (1).png"), "second");
  EXPECT_FALSE(fs::exists(folder));  // removed after the copy
}

// A name or index as it arrives in the headers, with the answer and the file name it should lead
// to. A null answer means the paste was accepted.
struct PasteCase {
  const char* index;
  const char* name;
  Json answer;
  const char* staged_name;  // nullptr: nothing staged
};

// A bad name never fails a paste: a missing one, or one with a slash after decoding, becomes
// "Pasted file", and a lone percent sign stays as it is. A bad index does fail it: missing,
// negative, followed by a space, or 18446744073709551616, which is 2^64 and one too many for 64
// bits.
TEST_F(AttachmentsTest, PasteHeaders) {
  const PasteCase cases[] = {
      {"0", "a%2Fb.png", nullptr, "Pasted file"},
      {"0", "", nullptr, "Pasted file"},
      {"0", "my%20photo.png", nullptr, "my photo.png"},
      {"0", "100%", nullptr, "100%"},
      {"0", "caf%C3%A9.png", nullptr, "café.png"},
      {"", "a.png", {{"error", "invalid"}}, nullptr},
      {"-1", "a.png", {{"error", "invalid"}}, nullptr},
      {"18446744073709551616", "a.png", {{"error", "invalid"}}, nullptr},
      {"1 ", "a.png", {{"error", "invalid"}}, nullptr},
  };
  for (const auto& c : cases) {
    // Each row starts without a paste folder or staged paths, otherwise the count of one below
    // would include files of earlier rows.
    drop_paste_folder(*pending);
    {
      std::lock_guard lock(pending->mutex);
      pending->paths.clear();
    }
    EXPECT_EQ(paste(c.index, c.name, "x"), c.answer) << c.index << " " << c.name;
    auto paths = pending_paths();
    if (!c.staged_name) {
      EXPECT_TRUE(paths.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(paths.size(), 1u) << c.name;
    EXPECT_EQ(fs::path(paths[0]).filename().string(), c.staged_name);
    EXPECT_EQ(fs::path(paths[0]).parent_path().filename().string(), "0");
  }
  // A JSON body is no paste.
  EXPECT_EQ(call("stage_pasted", Json::object()), Json({{"error", "invalid"}}));
}

// Index 0 starts a new batch: it removes the earlier folder with both of its files and replaces
// the staged list, while index 1 only adds to the current batch.
TEST_F(AttachmentsTest, NewPasteBatchDropsTheEarlierOne) {
  paste("0", "old.png", "old");
  paste("1", "old2.png", "old");
  fs::path old_folder = fs::path(pending_paths().at(0)).parent_path().parent_path();
  paste("0", "new.png", "new");
  auto paths = pending_paths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(fs::path(paths[0]).filename(), "new.png");
  EXPECT_FALSE(fs::exists(old_folder));
}

TEST_F(AttachmentsTest, PlantedLinkAtTheTemporaryNameIsNeverWrittenThrough) {
  write(out / "victim", "untouched");
  write(out / "report.pdf", "payload");
  fs::create_directories(ws / "Attachments");
  // Occupies the name a temporary copy would use with a link to a file outside. Opening that name
  // and following the link would overwrite the victim. The copy must still arrive under its proper
  // name, and the planted link must be gone at the end.
  link(out / "victim", ws / "Attachments" / ".report.pdf.zemro-part");
  stage({out / "report.pdf"});
  EXPECT_EQ(call("attach_pending", {{"onConflict", "keepBoth"}}),
            Json({{"copied", {"Attachments/report.pdf"}}, {"skipped", Json::array()}}));
  EXPECT_EQ(read(out / "victim"), "untouched");
  EXPECT_EQ(read(ws / "Attachments" / "report.pdf"), "payload");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AttachmentsTest, NameTakenBeforeTheRenameGoesToTheNextFreeName) {
  write(out / "report.pdf", "mine");
  stage({out / "report.pdf"});
  // The hook runs between the copy and its rename and creates the target in that gap. It does so
  // for report.pdf only, so the next try, `report (1).pdf`, finds its name free. Even replace must
  // not overwrite a file that was not there when the conflict was decided.
  before_attachment_rename = [](const fs::path& folder, const std::string& target) {
    if (target == "report.pdf") write(folder / target, "theirs");
  };
  EXPECT_EQ(call("attach_pending", {{"onConflict", "replace"}}),
            Json({{"copied", {"Attachments/report (1).pdf"}}, {"skipped", Json::array()}}));
  EXPECT_EQ(read(ws / "Attachments" / "report.pdf"), "theirs");
  EXPECT_EQ(read(ws / "Attachments" / "report (1).pdf"), "mine");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AttachmentsTest, UnreadableSourceIsSkippedAndLeavesNoPart) {
  // File modes do not stop root from reading, so the file would be copied and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
  write(out / "locked.txt", "x");
  fs::permissions(out / "locked.txt", fs::perms::none);
  stage({out / "locked.txt"});
  EXPECT_EQ(call("attach_pending", {{"onConflict", "keepBoth"}}),
            Json({{"copied", Json::array()}, {"skipped", {"locked.txt"}}}));
  EXPECT_TRUE(leftovers().empty());
}

// Inside one file system the kernel copies; from another (tmpfs here) the bytes
// go through the buffer. Either way the copy is whole, past chunk boundaries.
TEST_F(AttachmentsTest, CopiesWithinAndAcrossFileSystems) {
  struct statfs here {}, shm {};
  const fs::path other = "/dev/shm";
  // 3,145,851 bytes: three full MiB and a remainder of 123, so the last piece is a short one. The
  // content is not all zeros, so a stretch left unwritten shows up in the comparison.
  std::string bytes(3 * 1'048'576 + 123, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) >> 3);
  const struct Case {
    const char* what;
    fs::path folder;
  } cases[] = {{"same file system", out}, {"another file system", other}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Different type numbers prove that the two places are on different file systems. With equal
    // ones this cannot be told, so the second case is skipped.
    if (c.folder == other && (::statfs(ws.c_str(), &here) != 0 || ::statfs(other.c_str(), &shm) != 0 ||
                              here.f_type == shm.f_type)) {
      GTEST_SKIP() << "no second file system type at " << other;
    }
    std::string pattern = (c.folder / "zemro-attach-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path source = fs::path(pattern) / "data.bin";
    write(source, bytes);
    stage({source});
    Json answer = call("attach_pending", {{"onConflict", "keepBoth"}});
    ASSERT_EQ(answer["copied"], Json({"Attachments/data.bin"}));
    fs::path copy = ws / "Attachments" / "data.bin";
    shell_output("cmp " + quoted(source) + " " + quoted(copy));
    fs::remove_all(pattern);
    // With the copy left in place, keepBoth would name the next one `data (1).bin` and the second
    // round would look at the wrong file.
    fs::remove(copy);
  }
  EXPECT_TRUE(leftovers().empty());
}

// Calls the copy function directly, since its callback gives the moment of each report. The small
// file is done before the first report is due, so it gives none.
TEST_F(AttachmentsTest, ProgressAtMostEvery100ms) {
  fs::create_directories(ws / "Attachments");
  write(out / "small.txt", "s");
  std::vector<AttachProgress> events;
  auto copied = copy_pending_attachments(ws, {(out / "small.txt").string()}, OnConflict::KeepBoth,
                                         [&](const AttachProgress& p) { events.push_back(p); });
  EXPECT_TRUE(events.empty());

  const uint64_t size = 96 * 1'048'576;
  sparse(out / "big.bin", size);
  std::vector<std::chrono::steady_clock::time_point> at;
  auto start = std::chrono::steady_clock::now();
  copied = copy_pending_attachments(ws, {(out / "big.bin").string()}, OnConflict::KeepBoth,
                                    [&](const AttachProgress& p) {
                                      events.push_back(p);
                                      at.push_back(std::chrono::steady_clock::now());
                                    });
  EXPECT_EQ(copied.result.copied, std::vector<std::string>{"big.bin"});
  shell_output("cmp " + quoted(out / "big.bin") + " " + quoted(ws / "Attachments" / "big.bin"));
  // Counting from the start of the copy holds the first report to the 100 ms as well. A copy fast
  // enough to give no report passes too, as the loop then has nothing to check. The indexes of
  // `events` and `at` match because the small file added no event.
  auto previous = start;
  uint64_t done = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_GE(at[i] - previous, std::chrono::milliseconds(100));
    previous = at[i];
    EXPECT_EQ(events[i].name, "big.bin");
    EXPECT_EQ(events[i].total, size);
    EXPECT_GT(events[i].done, done);
    EXPECT_LE(events[i].done, size);
    done = events[i].done;
  }
}

// --- dropped files and note media ---------------------------------------------------

TEST_F(AttachmentsTest, ImportDroppedCopiesTheTreeItAccepts) {
  fs::path src = out / "Papers";
  write(src / "paper.pdf", "%PDF");
  write(src / "notes.txt", "text");
  write(src / "tool.exe", "MZ");
  write(src / ".git" / "config", "x");
  fs::create_directories(ws / "inbox");
  write(ws / "file.md", "m");
  struct Case {
    const char* dir;
    Json answer;
  };
  // The reserved folder name is refused in any letter case, and so are a target that is a file and
  // a path that leads out of the workspace. Only the last row copies: tool.exe is named as
  // skipped, while the .git folder is left out without being mentioned.
  const Case cases[] = {
      {"Conversations/x", {{"error", "conversations"}}},
      {"CONVERSATIONS", {{"error", "conversations"}}},
      {"file.md", {{"error", "notFound"}}},
      {"../outside", {{"error", "outside"}}},
      {"inbox", {{"copied", {"Papers"}}, {"skipped", {"tool.exe"}}}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(drops->mutex);
      // Set again for each row, because every call uses up the drop, refused ones included.
      drops->paths = {src.string()};
    }
    EXPECT_EQ(call("import_dropped", {{"dir", c.dir}, {"paths", {src.string()}}}), c.answer) << c.dir;
  }
  EXPECT_EQ(call("import_dropped", {{"dir", "inbox"}, {"paths", {src.string()}}}),
            Json({{"error", "nothingDropped"}}));
  fs::path expected = root / "expected" / "Papers";
  write(expected / "paper.pdf", "%PDF");
  write(expected / "notes.txt", "text");
  // A recursive diff also lists files found on one side only, so a copied tool.exe or .git would
  // show.
  shell_output("diff -r " + quoted(expected) + " " + quoted(ws / "inbox" / "Papers"));
}

// The target is named inbox but leads into the conversations folder, spelled in lower case here.
// The refusal must therefore go by where the link ends, again whatever the letter case.
TEST_F(AttachmentsTest, ImportDroppedRefusesTheReservedFolderThroughALink) {
  fs::create_directories(ws / "conversations" / "chat");
  link(ws / "conversations" / "chat", ws / "inbox");
  write(out / "a.txt", "a");
  {
    std::lock_guard lock(drops->mutex);
    drops->paths = {(out / "a.txt").string()};
  }
  EXPECT_EQ(call("import_dropped", {{"dir", "inbox"}, {"paths", {(out / "a.txt").string()}}}),
            Json({{"error", "conversations"}}));
}

// The limit for a copied image is 52,428,800 bytes, or 50 MiB: edge.png has exactly that and
// passes, big.png has one byte more. huge.png is larger still but already lies in the workspace,
// so nothing is copied and its own path is returned.
TEST_F(AttachmentsTest, NoteMediaLists) {
  write(ws / "pics" / "in.png", std::string(10, 'p'));
  sparse(ws / "pics" / "huge.png", 60'000'000);
  write(out / "photo.jpg", "jpg");
  sparse(out / "big.png", 52'428'801);
  sparse(out / "edge.png", 52'428'800);
  fs::create_directories(out / "folder.png");
  link(out / "photo.jpg", out / "link.png");
  write(out / "notes.txt", "t");
  write(ws / "Attachments" / "photo.jpg", "taken");
  std::vector<std::string> paths = {(ws / "pics" / "in.png").string(), (ws / "pics" / "huge.png").string(),
                                    (out / "photo.jpg").string(),     (out / "big.png").string(),
                                    (out / "edge.png").string(),      (out / "folder.png").string(),
                                    (out / "link.png").string(),      (out / "notes.txt").string()};
  NoteMediaAnswer a = import_note_media(ws, paths);
  ASSERT_FALSE(a.error);
  EXPECT_EQ(a.result.to_json(),
            Json({{"copied", {"pics/in.png", "pics/huge.png", "Attachments/photo (1).jpg", "Attachments/edge.png"}},
                  {"skipped", {"folder.png", "link.png", "notes.txt"}},
                  {"tooLarge", {"big.png"}},
                  {"failed", Json::array()}}));
  EXPECT_EQ(read(ws / "Attachments" / "photo (1).jpg"), "jpg");
  EXPECT_FALSE(fs::exists(ws / "Attachments" / "big.png"));

  // Through the dropped-paths command, once per drop.
  {
    std::lock_guard lock(drops->mutex);
    drops->paths = {(out / "photo.jpg").string()};
  }
  // `photo.jpg` and `photo (1).jpg` are both taken by now, so the next free number is 2.
  EXPECT_EQ(call("drop_note_images", {{"paths", {(out / "photo.jpg").string()}}})["copied"],
            Json({"Attachments/photo (2).jpg"}));
  EXPECT_EQ(call("drop_note_images", {{"paths", {(out / "photo.jpg").string()}}}),
            Json({{"error", "nothingDropped"}}));
}

// Video is not held to the image limit of 50 MiB, nor to the 1 GiB of staging. 2 GiB is
// 2,147,483,648 bytes, one more than a signed 32-bit length can hold, so the comparison also
// covers large offsets.
TEST_F(AttachmentsTest, NoteVideoOfTwoGiB) {
  sparse(out / "clip.mp4", 2 * kGiB);
  NoteMediaAnswer a = import_note_media(ws, {(out / "clip.mp4").string()});
  ASSERT_FALSE(a.error);
  EXPECT_EQ(a.result.copied, std::vector<std::string>{"Attachments/clip.mp4"});
  shell_output("cmp " + quoted(out / "clip.mp4") + " " + quoted(ws / "Attachments" / "clip.mp4"));
}

TEST_F(AttachmentsTest, AttachmentsFileStopsNoteMediaAndPastedImages) {
  write(ws / "Attachments", "file");
  write(out / "a.png", "png");
  EXPECT_EQ(import_note_media(ws, {(out / "a.png").string()}).error, "exists");
  EXPECT_EQ(paste_image("a.png", 3), Json({{"error", "exists"}}));
  // Nothing to copy: the folder is never asked for.
  EXPECT_FALSE(import_note_media(ws, {(out / "nothing.png").string()}).error);
}

// The rows build on each other: the second shot.png finds the first one and gets a number. The
// extension counts in any letter case. Unlike stage_pasted, a missing name or one with a slash is
// refused here rather than replaced.
TEST_F(AttachmentsTest, PastedImages) {
  struct Case {
    const char* name;
    size_t size;
    Json answer;
  };
  const Case cases[] = {
      {"", 3, {{"error", "invalid"}}},
      {"doc.pdf", 3, {{"error", "invalid"}}},
      {"a%2Fb.png", 3, {{"error", "invalid"}}},
      {"big.png", 52'428'801, {{"error", "tooLarge"}}},
      {"shot.png", 3, "Attachments/shot.png"},
      {"shot.png", 3, "Attachments/shot (1).png"},
      {"my%20shot.PNG", 52'428'800, "Attachments/my shot.PNG"},
  };
  for (const auto& c : cases) EXPECT_EQ(paste_image(c.name, c.size), c.answer) << c.name;
  EXPECT_EQ(fs::file_size(ws / "Attachments" / "my shot.PNG"), 52'428'800u);
  EXPECT_FALSE(fs::exists(ws / "Attachments" / "big.png"));
  EXPECT_EQ(call("save_pasted_image", Json::object()), Json({{"error", "invalid"}}));
}

TEST_F(AttachmentsTest, FileDialogs) {
  write(out / "a.mp4", "video");
  fs::create_directories(out / "dir");
  // Empty stands for a cancelled dialog. The override holds it by reference, so setting it further
  // down changes what the next dialog returns.
  std::optional<std::vector<std::string>> answer;
  std::vector<FileFilter> asked;
  pick_files_override = [&](const std::vector<FileFilter>& filters) {
    asked = filters;
    return answer;
  };
  stage({out / "a.mp4"});
  // Cancelled: null, and the earlier staging stands.
  EXPECT_EQ(call("pick_attachments"), nullptr);
  EXPECT_EQ(pending_paths().size(), 1u);
  // Attachments may be files of any kind, so that dialog is opened without a filter.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(call("pick_note_files", {{"kind", "video"}}), nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].name, "Video");
  EXPECT_EQ(asked[0].extensions, (std::vector<std::string>{"mp4", "m4v", "webm", "mov"}));
  // The kind must match exactly; a capital letter already makes it invalid.
  EXPECT_EQ(call("pick_note_files", {{"kind", "Video"}}), Json({{"error", "invalid"}}));

  answer = std::vector<std::string>{(out / "dir").string(), (out / "a.mp4").string()};
  EXPECT_EQ(call("pick_attachments"), summary(1, {}, {"dir"}, {}));
  // The filter only guides the dialog: an mp4 picked under audio is still imported, and the folder
  // is skipped.
  EXPECT_EQ(call("pick_note_files", {{"kind", "audio"}}),
            Json({{"copied", {"Attachments/a.mp4"}}, {"skipped", {"dir"}}, {"tooLarge", Json::array()},
                  {"failed", Json::array()}}));
  EXPECT_EQ(asked[0].name, "Audio");
  vault->config.workspace.reset();
  EXPECT_EQ(call("pick_attachments"), Json({{"error", "noWorkspace"}}));
}

// Covers lists with either line ending, with or without a leading `copy` line. Comments and
// addresses that are not file URIs are passed over, and the paths come back decoded.
TEST(ClipboardFiles, UriListsOfBothKinds) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"file:///tmp/a%20b.txt\r\nfile:///tmp/c.pdf\r\n", {"/tmp/a b.txt", "/tmp/c.pdf"}},
      {"copy\nfile:///home/u/x.png", {"/home/u/x.png"}},
      {"# comment\nhttps://example.com/a\nfile:///a", {"/a"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(file_paths_of_uri_list(c.text), c.paths) << c.text;
}

// Hex digits count in both cases, 4a and 4A both giving J. Broken or cut-off escapes stay as they
// are, and a plus sign is not a space. A byte that is not valid UTF-8, such as FF, becomes the
// replacement character U+FFFD.
TEST(PercentDecode, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"a%20b", "a b"}, {"%41%4a%4A", "AJJ"}, {"100%", "100%"}, {"%zz", "%zz"},
                        {"a+b", "a+b"},   {"%C3%A9", "é"},      {"%FF", "\xEF\xBF\xBD"}, {"%4", "%4"}};
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zemro
