/*
 * Checks the agent runs from their start options to the end of their processes. The first tests
 * cover plain functions: reading and checking options, building event payloads, cutting long
 * lines, and the claims that keep one chat in one window. The Runs tests then start real shell
 * scripts with spawn_tied and hand them to begin_run, whose run id is the key for writing,
 * stopping and finding events. Output and exit come back through agents->emit into a list guarded
 * by the fixture's mutex, so a test waits for the exit event before it compares lines.
 */
#include "desktop/agent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "tree_pids.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// --- options ------------------------------------------------------------------

TEST(StartOptions, ReadingRefusesWhatTheArgumentReaderWould) {
  struct Case {
    const char* opts;
    // A parsed object no longer shows that a key was given twice, so the name of such a field is
    // handed in separately.
    std::optional<std::string> repeated;
    std::string error;  // empty: read
  };
  // Null stands for "not given" in provider, model, effort and resume, but is an error in
  // permissionMode and systemPrompt, which may only be left out. Unknown fields are ignored. A
  // repeated field is refused even when its value is fine.
  const std::vector<Case> cases = {
      {R"({})", {}, ""},
      {R"({"provider":null,"model":null,"effort":null,"resume":null,"other":5})", {}, ""},
      {R"({"provider":"codex","permissionMode":"auto","systemPrompt":""})", {}, ""},
      {R"({"permissionMode":null})", {}, "invalid type: null, expected a string"},
      {R"({"systemPrompt":null})", {}, "invalid type: null, expected a string"},
      {R"({"provider":5})", {}, "invalid type: integer `5`, expected a string"},
      {R"({"model":true})", {}, "invalid type: boolean `true`, expected a string"},
      {R"({"resume":["a"]})", {}, "invalid type: sequence, expected a string"},
      {R"({"provider":"claude"})", std::string("provider"), "duplicate field `provider`"},
      {R"("claude")", {}, "invalid type: string \"claude\", expected struct StartOptions"},
      {R"(null)", {}, "invalid type: null, expected struct StartOptions"},
  };
  for (const auto& c : cases) {
    auto read = read_start_options(Json::parse(c.opts), c.repeated);
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<StartOptions>(read)) << c.opts;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.opts;
      EXPECT_EQ(std::get<std::string>(read), c.error) << c.opts;
    }
  }
  // Fields left out stay nullopt where they are optional and become empty strings otherwise. An
  // empty permission mode thus passes the reader and is refused only by check_claude_options.
  auto read = std::get<StartOptions>(read_start_options(Json::parse(R"({"model":"opus"})")));
  EXPECT_EQ(read.provider, std::nullopt);
  EXPECT_EQ(read.permission_mode, "");
  EXPECT_EQ(read.system_prompt, "");
  EXPECT_EQ(read.model, "opus");
}

TEST(StartOptions, ClaudeChecksInTheirOrder) {
  struct Case {
    const char* opts;
    std::optional<std::string> error;
  };
  const std::string hex64(64, 'a'), hex65(65, 'a'), model80(80, 'm'), model81(81, 'm');
  // A session id is made of hex digits and hyphens, and a model name may not be empty, hold a
  // space or begin with a hyphen. Modes and efforts must match exactly, including case.
  const std::vector<Case> cases = {
      {R"({"permissionMode":"acceptEdits"})", {}},
      {R"({"permissionMode":"manual","resume":"0f3A-9","model":"claude-3.5_[1m]:x","effort":"max"})", {}},
      {R"({})", "bad permission mode"},
      {R"({"permissionMode":"AcceptEdits"})", "bad permission mode"},
      {R"({"permissionMode":"auto","resume":""})", "bad session id"},
      {R"({"permissionMode":"auto","resume":"g1"})", "bad session id"},
      {R"({"permissionMode":"auto","model":"-x"})", "bad model"},
      {R"({"permissionMode":"auto","model":""})", "bad model"},
      {R"({"permissionMode":"auto","model":"a b"})", "bad model"},
      {R"({"permissionMode":"auto","effort":"Max"})", "bad effort"},
      {R"({"permissionMode":"auto","effort":"minimal"})", "bad effort"},
      // The first failing check wins.
      {R"({"permissionMode":"x","resume":"","model":"-","effort":"no"})", "bad permission mode"},
      {R"({"permissionMode":"auto","resume":"","model":"-","effort":"no"})", "bad session id"},
      {R"({"permissionMode":"auto","model":"-","effort":"no"})", "bad model"},
  };
  for (const auto& c : cases) {
    auto o = std::get<StartOptions>(read_start_options(Json::parse(c.opts)));
    EXPECT_EQ(check_claude_options(o), c.error) << c.opts;
  }
  // The limits are inclusive: 64 characters pass and 65 do not. The mode is set to a good value so
  // that only the length can cause an error.
  for (const auto& [resume, ok] : std::vector<std::pair<std::string, bool>>{{hex64, true}, {hex65, false}}) {
    StartOptions o;
    o.permission_mode = "auto";
    o.resume = resume;
    EXPECT_EQ(check_claude_options(o).has_value(), !ok) << resume.size();
  }
  // The same for the model name, where 80 characters pass and 81 do not.
  for (const auto& [model, ok] : std::vector<std::pair<std::string, bool>>{{model80, true}, {model81, false}}) {
    StartOptions o;
    o.permission_mode = "auto";
    o.model = model;
    EXPECT_EQ(check_claude_options(o).has_value(), !ok) << model.size();
  }
}

TEST(AgentEvents, PayloadKeysInTheirOrder) {
  // Compared as text, because parsing would hide the order of the keys. The line is itself JSON
  // and is carried as a string, so its quotes are escaped while the é stays as it is. "cut" and
  // "more" appear only when set.
  EXPECT_EQ(agent_line_json(3, "{\"a\":\"é\"}"), R"({"run":3,"line":"{\"a\":\"é\"}"})");
  EXPECT_EQ(agent_line_json(4, "{\"a", true), R"({"run":4,"line":"{\"a","cut":true})");
  EXPECT_EQ(agent_line_json(5, "{\"a", false, true), R"({"run":5,"line":"{\"a","more":true})");
  // The largest 64-bit run id must come out as a whole unsigned number, neither negative nor
  // rounded. A missing exit code is written as null.
  EXPECT_EQ(agent_exit_json(18446744073709551615u, -1073741819, "tail\n"),
            R"({"run":18446744073709551615,"code":-1073741819,"stderr":"tail\n"})");
  EXPECT_EQ(agent_exit_json(0, std::nullopt, ""), R"({"run":0,"code":null,"stderr":""})");
}

TEST(AgentEvents, ALongLinesPiecesEndBetweenCharacters) {
  const std::string e_acute = "\xC3\xA9", han = "\xE6\xBC\xA2", emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string line;
    size_t first;
  };
  // A piece holds at most kLinePiece bytes. With two bytes left, the three-byte character would
  // end one byte past the limit, so the piece stops before it; an emoji that starts four bytes
  // before the limit just fits. A line of exactly kLinePiece bytes is not divided.
  const std::vector<Case> cases = {
      {"", 0},
      {std::string(kLinePiece, 'a'), kLinePiece},
      {std::string(kLinePiece + 1, 'a'), kLinePiece},
      // A character across the limit goes whole to the next piece.
      {std::string(kLinePiece - 1, 'a') + e_acute, kLinePiece - 1},
      {std::string(kLinePiece - 2, 'a') + han + "b", kLinePiece - 2},
      {std::string(kLinePiece - 1, 'a') + emoji, kLinePiece - 1},
      {std::string(kLinePiece - 4, 'a') + emoji + "b", kLinePiece},
      {std::string(kLinePiece - 2, 'a') + e_acute + "b", kLinePiece},
  };
  for (const auto& c : cases) EXPECT_EQ(first_piece_size(c.line), c.first) << c.line.size();
}

// --- claims -------------------------------------------------------------------

TEST(ChatClaims, TheSequenceOfTwoWindows) {
  Agents agents;
  // An empty answer means the claim was granted; otherwise it is the label of the window that
  // holds the chat.
  EXPECT_EQ(claim_chat(agents, "main", "one"), std::nullopt);
  EXPECT_EQ(window_chat(agents, "main"), "one");
  EXPECT_EQ(claim_chat(agents, "win-1", "one"), "main");  // refused
  EXPECT_EQ(window_chat(agents, "win-1"), std::nullopt);    // and holds nothing
  // A window holds one chat at a time, so claiming "two" lets go of "one".
  EXPECT_EQ(claim_chat(agents, "main", "two"), std::nullopt);
  EXPECT_EQ(chat_holder(agents, "win-1", "one"), std::nullopt);  // one is free
  // A window's own claim does not count as a holder; only another window's is named.
  EXPECT_EQ(chat_holder(agents, "main", "two"), std::nullopt);
  EXPECT_EQ(chat_holder(agents, "win-1", "two"), "main");
  EXPECT_EQ(claim_chat(agents, "win-1", "one"), std::nullopt);
  // A refused claim still drops the caller's earlier claim.
  EXPECT_EQ(claim_chat(agents, "win-1", "two"), "main");
  EXPECT_EQ(window_chat(agents, "win-1"), std::nullopt);
  // Claiming nothing is how a window gives its chat up.
  EXPECT_EQ(claim_chat(agents, "main", std::nullopt), std::nullopt);
  EXPECT_EQ(window_chat(agents, "main"), std::nullopt);
  EXPECT_EQ(claim_chat(agents, "win-1", "two"), std::nullopt);
  // Claiming again what one holds keeps it.
  EXPECT_EQ(claim_chat(agents, "win-1", "two"), std::nullopt);
  EXPECT_EQ(window_chat(agents, "win-1"), "two");
  // Releasing a window drops its claim too, which frees "two" for the others.
  release_window_agents(agents, "win-1");
  EXPECT_EQ(window_chat(agents, "win-1"), std::nullopt);
  EXPECT_EQ(chat_holder(agents, "main", "two"), std::nullopt);
}

// --- runs with real processes ----------------------------------------------------

struct Event {
  std::string label, name;
  Json payload;
};

// Agents whose events are recorded, and runs of /bin/sh scripts.
struct Runs : ::testing::Test {
  std::shared_ptr<Agents> agents = std::make_shared<Agents>();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
  fs::path dir;

  void SetUp() override {
    agents->emit = [this](const std::string& label, const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex);
      // The payload is parsed here, so tests compare fields; the exact text is covered by the
      // payload test above.
      events.push_back({label, name, Json::parse(payload)});
      changed.notify_all();
    };
    std::string tmpl = (fs::temp_directory_path() / "zemro-agent-runs-XXXXXX").string();
    // mkdtemp writes the real folder name over the X's in the string, which is why dir is set only
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the script with /bin/sh in dir and returns the run's id. The extra variable lets a test
  // see that the environment reaches the child.
  uint64_t start(const std::string& window, const std::string& script) {
    auto started = spawn_tied(LaunchCommand{"/bin/sh", {"-c", script}, {{"AGENT_TEST", "yes"}}}, dir);
    // This only records a failure; the std::get after it throws if the spawn gave an error text.
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<platform::ChildProcess>>(started));
    return begin_run(agents, window, std::get<std::shared_ptr<platform::ChildProcess>>(started));
  }

  // The exit event of a run, waited for.
  Json exit_of(uint64_t run) {
    std::unique_lock lock(mutex);
    // Stays null if the wait times out, so a comparison of its "code" fails instead of the test
    // hanging.
    Json found;
    // The search goes over the whole record, so an exit that came before this call is found as
    // well. The condition runs with the mutex held and must not lock it again.
    changed.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& e : events) {
        if (e.name == "agent-exit" && e.payload["run"] == run) {
          found = e.payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Gives the text of the line events in order of arrival. A long line sent in pieces appears as
  // several entries, and the "cut" and "more" marks are not shown.
  std::vector<std::string> lines_of(uint64_t run) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.name == "agent-line" && e.payload["run"] == run) out.push_back(e.payload["line"]);
    }
    return out;
  }

  // Turns the callback into a plain answer by waiting for it: nullopt once the line is written,
  // else the error. There is no time limit, so a child that never reads must not be sent more than
  // its pipe can hold.
  std::optional<std::string> write(uint64_t run, const std::string& line) {
    std::promise<std::optional<std::string>> answer;
    write_run(*agents, run, line, [&](std::optional<std::string> e) { answer.set_value(e); });
    return answer.get_future().get();
  }

  // The id of the process that spawn_tied started, or 0 when the run is no longer listed. Runs are
  // looked up under runs_mutex, because they can end while the test is reading.
  pid_t watcher_of(uint64_t run) {
    std::lock_guard lock(agents->runs_mutex);
    auto it = agents->runs.find(run);
    return it == agents->runs.end() ? 0 : it->second.child->pid();
  }
  // Tries for about five seconds, 500 times 10 ms. The shell creates the file before it writes the
  // number, so an existing but empty file means trying again.
  static pid_t read_pid(const fs::path& file) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(file);
      pid_t pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
};

TEST_F(Runs, LinesExitCodeErrorTailAndEventsToTheRunsWindow) {
  // Shows what counts as a line: a carriage return at the end is dropped, lines that are empty or
  // only blanks are skipped, inner and outer spaces stay, and the last line needs no newline. The
  // error stream gets 5000 zeros and END, 5003 bytes, of which only the last kErrorTail are kept.
  uint64_t first = start("win-2", R"(printf 'a\r\n\r\n   \n  spaced  \nb'; printf '%05000d' 0 >&2; printf END >&2; exit 7)");
  Json exit = exit_of(first);
  EXPECT_EQ(lines_of(first), (std::vector<std::string>{"a", "  spaced  ", "b"}));
  EXPECT_EQ(exit["code"], 7);
  std::string tail = exit["stderr"];
  EXPECT_EQ(tail.size(), kErrorTail);
  EXPECT_EQ(tail.substr(tail.size() - 3), "END");
  {
    std::lock_guard lock(mutex);
    for (const auto& e : events) EXPECT_EQ(e.label, "win-2");
    EXPECT_EQ(events.back().name, "agent-exit");  // after the last line
  }
  // Ids count up; a run that ended answers "not running".
  uint64_t second = start("main", "exit 0");
  EXPECT_EQ(second, first + 1);
  exit_of(second);
  EXPECT_EQ(write(first, "x"), "not running");
  // An id that was never given out gets the same answer as one whose run has ended.
  EXPECT_EQ(write(99, "x"), "not running");
}

TEST_F(Runs, ExitCodes) {
  struct Case {
    const char* script;
    Json code;
  };
  // A child ended by a signal reports 128 plus the signal's number, as a shell would: 143 for TERM
  // and 139 for SEGV.
  for (const auto& c : std::vector<Case>{{"exit 0", 0}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM},
                                          {"kill -SEGV $$", 128 + SIGSEGV}}) {
    EXPECT_EQ(exit_of(start("main", c.script))["code"], c.code) << c.script;
  }
}

TEST_F(Runs, OddBytesAndOverLongLinesNeitherEndNorFloodTheRelay) {
  // An invalid byte is replaced and the relay goes on; a line past the limit is
  // relayed as its head, marked cut, and the next line comes whole.
  std::string big = std::to_string(kLineLimit + 5000);
  // Four lines: one with an invalid byte, one 5000 bytes past the limit, a short one, and one of
  // exactly kLineLimit bytes, which must not be marked cut.
  uint64_t run = start("main", "printf 'caf\\351 ok\\n'; head -c " + big +
                                   " /dev/zero | tr '\\0' x; printf '\\nafter\\n'; head -c " +
                                   std::to_string(kLineLimit) + " /dev/zero | tr '\\0' y; printf '\\n'; exit 3");
  EXPECT_EQ(exit_of(run)["code"], 3);
  std::vector<Json> lines;
  {
    std::lock_guard lock(mutex);
    for (const auto& e : events) {
      if (e.name == "agent-line") lines.push_back(e.payload);
    }
  }
  // The line at the limit comes whole, in pieces of kLinePiece each but the last marked "more".
  const size_t pieces = kLineLimit / kLinePiece;
  // Three single events, then the pieces of the last line. The count relies on kLineLimit being a
  // multiple of kLinePiece.
  ASSERT_EQ(lines.size(), 3 + pieces);
  EXPECT_EQ(lines[0]["line"], "caf\xEF\xBF\xBD ok");
  EXPECT_FALSE(lines[0].contains("cut"));
  // Of the line that is too long only the first 1024 characters are relayed.
  EXPECT_EQ(lines[1]["line"], std::string(1024, 'x'));
  EXPECT_EQ(lines[1]["cut"], true);
  EXPECT_FALSE(lines[1].contains("more"));
  EXPECT_EQ(lines[2]["line"], "after");
  EXPECT_FALSE(lines[2].contains("cut"));
  for (size_t k = 0; k < pieces; ++k) {
    const Json& piece = lines[3 + k];
    EXPECT_EQ(piece["line"], std::string(kLinePiece, 'y')) << k;
    EXPECT_FALSE(piece.contains("cut"));
    EXPECT_EQ(piece.contains("more"), k + 1 < pieces) << k;
  }
}

TEST_F(Runs, WritesReachTheChildInOrderAndGetEnvironmentAndFolder) {
  // The raw string needs the delimiter sh, because the script contains a parenthesis followed by a
  // quote, which would end a plain one. The texts are sent without newlines, yet each satisfies
  // one read, so write_run has to end them itself.
  uint64_t run = start("main", R"sh(echo "$AGENT_TEST $(pwd)"; read a; read b; echo "got $a $b")sh");
  EXPECT_EQ(write(run, "first"), std::nullopt);
  EXPECT_EQ(write(run, "second"), std::nullopt);
  // The exit event comes after the last line, so once it is here the list of lines is complete.
  exit_of(run);
  // The folder is made canonical since the temporary folder may be reached through a link, while
  // the child may print the real path.
  EXPECT_EQ(lines_of(run), (std::vector<std::string>{"yes " + fs::canonical(dir).string(), "got first second"}));
}

TEST_F(Runs, EveryProcessBelowTheChildEndsWithAStopAndWithTheChild) {
  struct Case {
    const char* name;
    std::string then;  // after the tree is in place
    bool stop;
    Json code;
  };
  // A grandchild in the child's group, and one that leaves for a session of its
  // own and is orphaned at once; both keep the output open.
  const std::string tree = "sleep 301 & echo $! > grandchild; (setsid sleep 302 & echo $! > escaped); ";
  // A stopped run reports 1, while a child that ends by itself keeps its own code. In the first
  // case the script no longer holds its output open, so its end cannot be told from the output
  // alone.
  const std::vector<Case> cases = {
      {"a stop, the child having closed its output", "exec >/dev/null 2>&1; sleep 300", true, 1},
      {"the child's own end", "read go; exit 5", false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Id files of the case before would otherwise be read at once, and the test would watch
    // processes that are already gone.
    fs::remove(dir / "grandchild");
    fs::remove(dir / "escaped");
    uint64_t run = start("main", tree + c.then);
    // Has to be asked while the run is still listed, before the stop or the "go" below.
    pid_t watcher = watcher_of(run);
    // The script's ids are those of the watcher's namespace.
    auto grandchild = testing_tree::seen_from_here(watcher, read_pid(dir / "grandchild"));
    // In the background setsid leads no group, so it turns into the sleep without forking and the
    // id in the file is the sleep's own.
    auto escaped = testing_tree::seen_from_here(watcher, read_pid(dir / "escaped"));
    ASSERT_TRUE(grandchild);
    ASSERT_TRUE(escaped);
    if (c.stop) {
      stop_run(*agents, run);
    } else {
      // Ends the script's read, after which it exits with 5 and leaves both sleeps behind.
      EXPECT_EQ(write(run, "go"), std::nullopt);
    }
    EXPECT_EQ(exit_of(run)["code"], c.code);
    // The exit event alone does not prove that the rest of the tree is gone, so both processes are
    // watched by their ids as seen from outside the namespace.
    EXPECT_TRUE(testing_tree::ends_within(*grandchild, std::chrono::seconds(5)));
    EXPECT_TRUE(testing_tree::ends_within(*escaped, std::chrono::seconds(5)));
  }
  stop_run(*agents, 12345);  // an unknown run: nothing
}

TEST_F(Runs, AWriterStuckOnAFullPipeDoesNotStopTheStop) {
  uint64_t run = start("main", "sleep 300");
  std::promise<std::optional<std::string>> stuck;
  // More than a pipe holds; the child never reads.
  write_run(*agents, run, std::string(1 << 20, 'x'), [&](std::optional<std::string> e) { stuck.set_value(e); });
  auto answer = stuck.get_future();
  // The timeout is the expected result: write_run has returned, but its callback is still waiting
  // for room in the pipe.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The stop has to work while that write is pending; if it waited for the writer, neither would
  // ever finish.
  stop_run(*agents, run);
  EXPECT_EQ(exit_of(run)["code"], 1);
  // Checked before get(), which would otherwise block for good if the callback never came.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(answer.get().has_value());  // the write failed once the child was gone
}

TEST_F(Runs, StopAllTakesOneWindowsRunsAtOnce) {
  uint64_t a1 = start("win-1", "sleep 300");
  uint64_t a2 = start("win-1", "sleep 300");
  uint64_t b = start("win-2", "read line; echo \"$line\"; sleep 300");
  stop_window_runs(*agents, "win-1");
  // Stopped runs are refused right after the call, without waiting for their processes to end.
  // Their exit events still follow, with code 1.
  EXPECT_EQ(write(a1, "x"), "not running");
  EXPECT_EQ(write(a2, "x"), "not running");
  EXPECT_EQ(exit_of(a1)["code"], 1);
  EXPECT_EQ(exit_of(a2)["code"], 1);
  EXPECT_EQ(write(b, "still here"), std::nullopt);
  // This run goes on sleeping after its line, so there is no exit event to wait for and the line
  // is polled for up to about five seconds.
  for (int i = 0; i < 500 && lines_of(b).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(lines_of(b), std::vector<std::string>{"still here"});
  // Destroying the window ends the rest, with its sign-in.
  auto login = spawn_tied(LaunchCommand{"/bin/sleep", {"300"}, {}}, dir);
  auto login_child = std::get<std::shared_ptr<platform::ChildProcess>>(login);
  // Puts a plain child straight into the login slot, owned by win-2, so no real sign-in program is
  // needed.
  agents->login = AgentRun{"win-2", login_child, nullptr};
  release_window_agents(*agents, "win-2");
  EXPECT_EQ(exit_of(b)["code"], 1);
  EXPECT_FALSE(agents->login);
  // The slot being empty does not show that the process ended; wait() does, and gives the same
  // code 1 as a stopped run.
  EXPECT_EQ(login_child->wait(), 1);
}

TEST(Spawn, ErrorsAreTheSystemsText) {
  // A missing program and a missing working folder both give error 2, so the text does not tell
  // which of them was absent.
  auto missing = spawn_tied(LaunchCommand{"/nonexistent/agent", {}, {}}, "/");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing), "No such file or directory (os error 2)");
  auto folder = spawn_tied(LaunchCommand{"/bin/true", {}, {}}, "/nonexistent-folder");
  EXPECT_EQ(std::get<std::string>(folder), "No such file or directory (os error 2)");
  std::string tmpl = (fs::temp_directory_path() / "zemro-not-a-program-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  ASSERT_GE(fd, 0);
  // These bytes are neither an ELF header nor a #! line, so the system cannot run the file. It is
  // made executable first, as otherwise the error would be about permission.
  ASSERT_EQ(::write(fd, "\x7f\x01\x02", 3), 3);
  ::fchmod(fd, 0755);
  ::close(fd);
  // The file is closed by now: running one that is still open for writing fails with "Text file
  // busy" instead.
  auto not_program = spawn_tied(LaunchCommand{tmpl, {}, {}}, "/");
  EXPECT_EQ(std::get<std::string>(not_program), "Exec format error (os error 8)");
  fs::remove(tmpl);
}

}  // namespace
}  // namespace zemro
