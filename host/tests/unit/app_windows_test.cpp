#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/app_windows.h"

namespace zemro {
namespace {

TEST(AppWindowLabels, TellProgramWindowsFromOthers) {
  struct Case {
    const char* label;
    bool app;
    bool numbered;
  };
  for (const Case& c : {Case{"main", true, false}, Case{"win-1", true, true}, Case{"win-0042", true, true},
                        Case{"win-", false, false}, Case{"win-1a", false, false}, Case{"win--1", false, false},
                        Case{"web-tab1", false, false}, Case{"Main", false, false}, Case{"main ", false, false},
                        Case{"xwin-1", false, false}, Case{"", false, false}}) {
    EXPECT_EQ(is_app_window_label(c.label), c.app) << c.label;
    EXPECT_EQ(is_numbered_window_label(c.label), c.numbered) << c.label;
  }
}

TEST(AppWindowRoutes, ValidityTable) {
  std::string at_limit = "/" + std::string(4095, 'a');
  ASSERT_EQ(at_limit.size(), 4096u);
  struct Case {
    std::string route;
    bool valid;
  };
  for (const Case& c : {Case{"/", true}, Case{"/node/abc", true}, Case{at_limit, true}, Case{at_limit + "b", false},
                        Case{"", false}, Case{"node/abc", false}, Case{"//evil.example/x", false},
                        Case{"/a\\b", false}, Case{"/a\tb", false}, Case{"/a\x7f", false},
                        Case{"/a\xc2\x85", false}, Case{"/a\xc2\x9f", false}, Case{"/a\xc2\xa0", true},
                        Case{"/sources?open=%2Fhome%2Fann", true}, Case{"/toc?chapter=A%2FB#top", true},
                        Case{"/\xe4\xb8\xad\xe6\x96\x87", true}}) {
    EXPECT_EQ(is_valid_route(c.route), c.valid) << c.route.substr(0, 40) << " (" << c.route.size() << " bytes)";
  }
}

TEST(AppWindowRoutes, PageIdTable) {
  struct Case {
    const char* route;
    std::optional<std::string> id;
  };
  for (const Case& c : {Case{"/node/abc", "abc"}, Case{"/node/abc?edit=1", "abc"}, Case{"/node/abc#q2", "abc"},
                        Case{"/node/a%2Fb", "a%2Fb"}, Case{"/node/", std::nullopt}, Case{"/node/a/b", std::nullopt},
                        Case{"/node", std::nullopt}, Case{"/toc?chapter=node", std::nullopt},
                        Case{"/nodes/abc", std::nullopt}, Case{"/node/?x=/node/abc", std::nullopt}}) {
    EXPECT_EQ(route_page_id(c.route), c.id) << c.route;
  }
}

TEST(AppWindowRoutes, AddressStaysOnTheProgramsOrigin) {
  std::string origin = app_window_url("/");
  EXPECT_EQ(origin, std::string(shell::kAppOrigin) + "/");
  EXPECT_EQ(app_window_url("/node/abc?x=1#f"), origin + "node/abc?x=1#f");
  // A stripped route that looks like an address of its own is still a path here.
  EXPECT_EQ(app_window_url("/http:evil.example"), origin + "http:evil.example");
  EXPECT_EQ(app_window_url("/javascript:alert(1)"), origin + "javascript:alert(1)");
  EXPECT_EQ(app_window_url("/sources?open=https://x.example/"), origin + "sources?open=https://x.example/");
}

TEST(AppWindowCascade, OffsetTable) {
  constexpr auto max = std::numeric_limits<int32_t>::max();
  constexpr auto min = std::numeric_limits<int32_t>::min();
  struct Case {
    double scale;
    int32_t offset;
  };
  for (const Case& c : {Case{1.0, 32}, Case{1.25, 40}, Case{1.5, 48}, Case{2.0, 64}, Case{0.99, 31}, Case{-0.99, -31},
                        Case{1e12, max}, Case{-1e12, min}, Case{std::nan(""), 0},
                        Case{std::numeric_limits<double>::infinity(), max}}) {
    EXPECT_EQ(cascade_offset(c.scale), c.offset) << c.scale;
  }
}

TEST(AppWindowState, PageShownSomewhereIsFoundByTheSmallestLabel) {
  AppWindows state;
  // No window shows the page: the candidate is recorded with its route.
  EXPECT_EQ(window_showing_page(state, "/node/p1", "win-1"), std::nullopt);
  EXPECT_EQ(state.window_routes.at("win-1"), "/node/p1");
  // The same page, with a query: found, nothing recorded for the new candidate.
  EXPECT_EQ(window_showing_page(state, "/node/p1?edit=1", "win-2"), "win-1");
  EXPECT_EQ(state.window_routes.count("win-2"), 0u);

  // win-2 and win-10 show the same page: win-10 comes first in byte order.
  record_window_route(state, "win-2", "/node/p2");
  record_window_route(state, "win-10", "/node/p2#x");
  EXPECT_EQ(window_showing_page(state, "/node/p2", "win-11"), "win-10");
  // The main window's report beats every numbered window.
  record_window_route(state, "main", "/node/p2");
  EXPECT_EQ(window_showing_page(state, "/node/p2", "win-12"), "main");

  // Routes without a page id always open a window.
  EXPECT_EQ(window_showing_page(state, "/toc?chapter=A", "win-13"), std::nullopt);
  EXPECT_EQ(window_showing_page(state, "/toc?chapter=A", "win-14"), std::nullopt);
  EXPECT_EQ(window_showing_page(state, "/node/", "win-15"), std::nullopt);

  // Invalid routes and foreign labels are not recorded.
  record_window_route(state, "web-tab", "/node/p3");
  record_window_route(state, "win-1", "/node/p3\t");
  EXPECT_EQ(state.window_routes.count("web-tab"), 0u);
  EXPECT_EQ(state.window_routes.at("win-1"), "/node/p1");

  // A destroyed window leaves nothing behind: its page opens a new window again.
  forget_app_window(state, "win-1");
  EXPECT_EQ(window_showing_page(state, "/node/p1", "win-16"), std::nullopt);
}

TEST(AppWindowState, OnlyTheLatestCloseRequestMayDestroy) {
  AppWindows state;
  uint64_t first = bump_close_token(state, "win-1");
  uint64_t second = bump_close_token(state, "win-1");
  EXPECT_EQ(first, 1u);
  EXPECT_FALSE(close_token_current(state, "win-1", first));
  EXPECT_TRUE(close_token_current(state, "win-1", second));
  // The page asked to stay: the pending fallback finds another value.
  bump_close_token(state, "win-1");
  EXPECT_FALSE(close_token_current(state, "win-1", second));
  // Tokens are per window, and gone with the window.
  EXPECT_EQ(bump_close_token(state, "win-2"), 1u);
  forget_app_window(state, "win-2");
  EXPECT_FALSE(close_token_current(state, "win-2", 1));
  EXPECT_EQ(bump_close_token(state, "win-2"), 1u);
}

}  // namespace
}  // namespace zemro
