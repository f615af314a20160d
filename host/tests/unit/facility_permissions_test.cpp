/*
 * Holds the program's real permission table and navigation rules to fixed lists of what must pass
 * and what must not. The permission tests take a fresh table from permission_table() and ask it
 * about command keys, caller labels and opener addresses. The navigation tests hand a window label
 * and a URL to the guard and compare the decision and the text meant for the log. No state passes
 * from one test to the next, so a failing row points at the table or the rule itself.
 */
#include <gtest/gtest.h>

#include "app_config.h"
#include "shell/facilities/facilities.h"
#include "app/nav_guard.h"
#include "shell/ipc.h"
#include "shell/window.h"

namespace zemro {
namespace {

// The check a call goes through: the IPC layer lets only the program's own pages
// in the program's windows through, then the permission table decides.
bool reaches_facility(const shell::PermissionTable& table, const std::string& key, const std::string& label,
                      bool local_page) {
  // A refusal here comes before the table is asked, so a false result does not tell which of the
  // two checks refused.
  if (!shell::is_program_label(label) || !local_page) return false;
  return table.allows(key, label, local_page);
}

// Crosses each caller with each key. A key in used must answer just what the caller's granted flag
// says, while a key in refused must fail for every caller, the main window included.
TEST(PermissionTable, LabelOriginAndCommandKey) {
  const auto table = permission_table();
  const std::vector<std::string> used = {
      "plugin:sql|load",          "plugin:sql|execute",          "plugin:sql|select",
      "plugin:sql|close",         "plugin:fs|copy_file",         "plugin:fs|exists",
      "plugin:fs|mkdir",          "plugin:fs|read_text_file",    "plugin:fs|remove",
      "plugin:fs|rename",         "plugin:fs|stat",              "plugin:fs|write_text_file",
      "plugin:event|emit",        "plugin:event|emit_to",        "plugin:event|listen",
      "plugin:event|unlisten",    "plugin:window|minimize",      "plugin:window|toggle_maximize",
      "plugin:window|close",      "plugin:window|start_dragging", "plugin:window|set_min_size",
      "plugin:window|is_maximized", "plugin:webview|set_webview_zoom", "plugin:opener|open_url",
      "plugin:app|version",       "plugin:notification|notify",  "plugin:path|join",
  };
  // The last three entries differ from a granted key only by a trailing space, a capital letter or
  // the missing prefix, so they pin the lookup to the exact text of the key.
  const std::vector<std::string> refused = {
      "plugin:window|hide",        "plugin:window|show",        "plugin:window|set_size",
      "plugin:window|center",      "plugin:window|maximize",    "plugin:window|unmaximize",
      "plugin:window|set_title",   "plugin:window|set_position", "plugin:window|set_decorations",
      "plugin:window|create",      "plugin:window|destroy",     "plugin:opener|open_path",
      "plugin:dialog|message",     "plugin:dialog|confirm",     "plugin:dialog|open",
      "plugin:dialog|save",        "plugin:log|log",            "plugin:webview|create_webview",
      "plugin:webview|webview_close", "plugin:webview|set_webview_size", "plugin:sql|load_extension",
      "plugin:fs|exists ",         "plugin:Fs|exists",          "fs|exists",
  };
  struct Caller {
    std::string label;
    bool local;
    // Expected answer for the keys in used; the refused keys ignore it.
    bool granted;
  };
  // A numbered window needs digits after the dash: win-1 and win-12 pass, win- and win-x do not.
  // The name main must match whole and in lower case, so main2 and Main fail. A right label with a
  // page that is not local fails as well.
  const std::vector<Caller> callers = {
      {"main", true, true},      {"win-1", true, true},    {"win-12", true, true},  {"main", false, false},
      {"win-3", false, false},   {"web-tab1", true, false}, {"web-", true, false},  {"", true, false},
      {"main2", true, false},    {"win-", true, false},    {"win-x", true, false},  {"Main", true, false},
  };
  for (const auto& c : callers) {
    for (const auto& key : used) {
      EXPECT_EQ(reaches_facility(table, key, c.label, c.local), c.granted) << key << " from " << c.label;
    }
    for (const auto& key : refused) {
      EXPECT_FALSE(reaches_facility(table, key, c.label, c.local)) << key << " from " << c.label;
    }
  }
}

// Walks the whole table instead of a sample, so a command added with a different grant fails here
// even if no other test names it.
TEST(PermissionTable, GrantsEveryKeyAlikeAndHoldsTheTwoScopes) {
  const auto table = permission_table();
  std::map<std::string, size_t> per_facility;
  for (const auto& [key, grants] : table.commands) {
    // Must stop the test on failure, because the next lines read grants[0] and an empty list has
    // none.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"main", "win-*"})) << key;
    EXPECT_TRUE(grants[0].local_only) << key;
    // The prefix "plugin:" is 7 characters long, so the facility's name runs from there to the
    // bar. In "plugin:fs|stat" the bar is at position 9, which leaves 9 - 7 = 2 characters, "fs".
    per_facility[key.substr(7, key.find('|') - 7)]++;
  }
  // The maps are compared whole: a facility too many, one too few or a changed count fails. Adding
  // or removing a command therefore means changing its number here.
  EXPECT_EQ(per_facility, (std::map<std::string, size_t>{{"app", 8},
                                                         {"event", 4},
                                                         {"fs", 24},
                                                         {"image", 5},
                                                         {"menu", 22},
                                                         {"notification", 16},
                                                         {"opener", 2},
                                                         {"path", 8},
                                                         {"resources", 1},
                                                         {"sql", 4},
                                                         {"tray", 12},
                                                         {"webview", 6},
                                                         {"window", 35}}));
  // The table grants the fs commands but lists no path of its own for them.
  EXPECT_TRUE(table.fs_allow.empty());
}

// What may be opened is decided by the start of the address: http, https, mailto and tel pass,
// other schemes do not.
TEST(Opener, OpensOnlyMailPhoneAndWebAddresses) {
  const auto table = permission_table();
  struct Case {
    const char* url;
    bool allowed;
  };
  // The address is judged as written, without trimming or folding case. That is why a capital
  // HTTPS and a leading space are refused, though the same address in plain form passes.
  for (const auto& c : std::vector<Case>{
           {"https://example.test/a?b=c#d", true},
           {"http://127.0.0.1:8080/", true},
           {"mailto:someone@example.test", true},
           {"tel:+4912345", true},
           {"file:///etc/passwd", false},
           {"javascript:alert(1)", false},
           {"data:text/html,x", false},
           {"zemro://localhost/index.html", false},
           {"ftp://example.test/", false},
           {"smb://server/share", false},
           {"HTTPS://example.test/", false},
           {" https://example.test/", false},
           {"", false},
       }) {
    EXPECT_EQ(opener_allows(table, c.url), c.allowed) << c.url;
  }
}

// Each row gives a window label and a target, and the guard answers with one of three kinds: load
// in place, hand to the browser, or block. The label counts first, since the same file address is
// blocked in main and left alone in a web tab.
TEST(NavGuard, UrlTable) {
  using Kind = NavDecision::Kind;
  struct Case {
    const char* label;
    const char* url;
    Kind kind;
    const char* log;
  };
  for (const auto& c : std::vector<Case>{
           // The program's own pages, its blobs and the empty page load in place.
           {"main", "zemro://localhost/index.html", Kind::Allow, ""},
           {"win-4", "zemro://localhost/node/abc?x=1#top", Kind::Allow, ""},
           {"main", "blob:zemro://localhost/7d3c2a10-1111-4a4a-9b9b-123456789abc", Kind::Allow, ""},
           {"main", "about:blank", Kind::Allow, ""},
           // Other web addresses go to the browser, logged by host only.
           {"main", "https://example.test/secret/path?token=abc", Kind::Browser, "example.test"},
           {"win-2", "http://example.test/", Kind::Browser, "example.test"},
           {"main", "http://localhost/index.html", Kind::Browser, "localhost"},
           {"main", "https://localhost/index.html", Kind::Browser, "localhost"},
           {"main", "zemro://localhost:8443/index.html", Kind::Block, "localhost"},
           {"main", "zemro://elsewhere/index.html", Kind::Block, "elsewhere"},
           // Everything else is refused.
           {"main", "about:blank#x", Kind::Block, "about"},
           {"main", "about:srcdoc", Kind::Block, "about"},
           {"main", "blob:https://example.test/7d3c2a10", Kind::Block, "blob"},
           {"main", "blob:null/7d3c2a10", Kind::Block, "blob"},
           {"main", "mailto:someone@example.test", Kind::Block, "mailto"},
           {"main", "file:///etc/passwd", Kind::Block, "file"},
           {"main", "file://server/share/x", Kind::Block, "server"},
           {"main", "data:text/html,<p>x</p>", Kind::Block, "data"},
           {"main", "ms-settings:display", Kind::Block, "ms-settings"},
           {"main", "javascript:alert(1)", Kind::Block, "javascript"},
           // Web tabs and any other label are not guarded.
           {"web-tab7", "file:///etc/passwd", Kind::Allow, ""},
           {"web-tab7", "https://example.test/", Kind::Allow, ""},
           {"win-", "https://example.test/", Kind::Allow, ""},
       }) {
    NavDecision d = decide_navigation(c.label, c.url);
    EXPECT_EQ(d.kind, c.kind) << c.label << " " << c.url;
    // The log text is compared only for navigations that were stopped or sent elsewhere; for
    // allowed ones the empty string in the table is just a filler.
    if (c.kind != Kind::Allow) {
      EXPECT_EQ(d.log_arg, c.log) << c.url;
    }
  }
}

TEST(NavGuard, OwnOriginIsSchemeHostAndPort) {
  EXPECT_TRUE(is_app_url("zemro://localhost/"));
  EXPECT_TRUE(is_app_url("zemro://localhost/assets/app.js"));
  EXPECT_FALSE(is_app_url("zemro://localhost:1/"));
  EXPECT_FALSE(is_app_url("zemro://127.0.0.1/"));
  EXPECT_FALSE(is_app_url("ipc://localhost/app_instance_id"));
  EXPECT_FALSE(is_app_url("not a url"));
}

// A link clicked in a program window loads a program page only when it is a
// fragment of the page shown; any other would reload the window.
TEST(NavGuard, ALinkOnlyScrollsWithinTheProgramsPage) {
  // Carries a query, so the rows can show that a different or missing query makes it another page.
  const std::string page = "zemro://localhost/sources?open=a.md";
  struct Row {
    std::string page, to;
    bool fragment;
  };
  // The target needs a fragment, and everything before it must equal the page shown. An empty
  // fragment, a bare "#" at the end, still counts. The same address without one does not, nor does
  // going from page#old back to page.
  for (const auto& r : std::vector<Row>{
           {page, page + "#part", true},
           {page + "#old", page + "#new", true},
           {page, page + "#", true},
           {page, page, false},
           {page + "#old", page, false},
           {page, "zemro://localhost/sources", false},
           {page, "zemro://localhost/sources?open=b.md#part", false},
           {page, "zemro://localhost/", false},
       }) {
    EXPECT_EQ(shell::is_fragment_of(r.page, r.to), r.fragment) << r.page << " -> " << r.to;
  }
}

}  // namespace
}  // namespace zemro
