/*
 * Checks the tray's language choice, its menu and notice texts, and the test for whether a session
 * bus can be had. All three are tables run against plain functions. The environment, the file
 * system and the program search are passed in as lambdas or values, so results do not depend on
 * the machine.
 */
#include "app/tray.h"
#include "platform/tray_icon.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace zemro {
namespace {

TEST(HostLanguage, FollowsTheLocaleEnvironment) {
  using Env = std::map<std::string, std::string>;
  // The rows fix the precedence. LC_ALL=de_CH beats LANG=fr_FR and gives "de"; LC_ALL=fr_FR with
  // LC_MESSAGES=de_DE gives "en", so an unsupported language in the stronger variable is not
  // skipped for a weaker one. LANGUAGE "de:en" overrides LANG, but an empty LANGUAGE does not.
  const std::pair<Env, const char*> cases[] = {
      {{}, "en"},
      {{{"LANG", "de_DE.UTF-8"}}, "de"},
      {{{"LANG", "de_AT"}}, "de"},
      {{{"LANG", "de"}}, "de"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh"},
      {{{"LANG", "zh_TW.Big5"}}, "zh"},
      {{{"LANG", "fr_FR.UTF-8"}}, "en"},
      {{{"LANG", "C"}}, "en"},
      {{{"LANG", "POSIX"}}, "en"},
      {{{"LANG", "C.UTF-8"}}, "en"},
      {{{"LANG", "ca_ES@valencia"}}, "en"},
      {{{"LANG", "fr_FR"}, {"LC_ALL", "de_CH.UTF-8"}}, "de"},
      {{{"LANG", "de_DE"}, {"LC_MESSAGES", "zh_SG"}}, "zh"},
      {{{"LC_ALL", "fr_FR"}, {"LC_MESSAGES", "de_DE"}}, "en"},
      {{{"LANG", "en_US"}, {"LANGUAGE", "de:en"}}, "de"},
      {{{"LANG", "zh_CN"}, {"LANGUAGE", ""}}, "zh"},
  };
  for (const auto& [env, expected] : cases) {
    // Null stands for an unset variable, as with getenv, which keeps it distinct from an empty
    // one. The pointer stays valid because `env` outlives the call.
    auto lookup = [&env](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
    std::string shown;
    for (const auto& [k, v] : env) shown += k + "=" + v + " ";
    EXPECT_EQ(host_language_from(lookup), expected) << shown;
  }
}

TEST(TrayTexts, MenuAndNoticeInEachLanguage) {
  struct Case {
    const char* language;
    const char* open;
    const char* quit;
    const char* notice;
  };
  // The "fr" row expects the English texts, the fallback for a language without its own.
  const Case cases[] = {
      {"en", "Open Zemro", "Quit Zemro", "Zemro is still running in the tray. To quit, right-click its icon."},
      {"de", "Zemro öffnen", "Zemro beenden",
       "Zemro läuft im Infobereich weiter. Zum Beenden das Symbol mit der rechten Maustaste anklicken."},
      {"zh", "打开 Zemro", "退出 Zemro", "Zemro 仍在托盘里运行。要退出，请右键点击托盘图标。"},
      {"fr", "Open Zemro", "Quit Zemro", "Zemro is still running in the tray. To quit, right-click its icon."},
  };
  for (const auto& c : cases) {
    const TrayTexts& texts = tray_texts(c.language);
    EXPECT_STREQ(texts.open, c.open) << c.language;
    EXPECT_STREQ(texts.quit, c.quit) << c.language;
    EXPECT_STREQ(texts.notice, c.notice) << c.language;
  }
}

TEST(SessionBus, IsPossibleByAddressSocketOrLauncher) {
  struct Case {
    const char* name;
    const char* address;
    std::string runtime;
    std::set<std::string> files;
    bool launcher;
    bool expected;
  };
  // An empty address counts as none. With an empty runtime folder the lookup must not shrink to
  // "/bus", which that row lists as existing.
  const Case cases[] = {
      {"address", "unix:path=/run/user/1000/bus", "/run/user/1000", {}, false, true},
      {"socket in the runtime folder", nullptr, "/run/user/1000", {"/run/user/1000/bus"}, false, true},
      {"empty address, socket", "", "/run/user/1000", {"/run/user/1000/bus"}, false, true},
      {"dbus-launch can start one", nullptr, "/run/user/1000", {}, true, true},
      {"nothing at all", nullptr, "/run/user/1000", {}, false, false},
      {"empty address and nothing else", "", "/run/user/1000", {}, false, false},
      {"no runtime folder", nullptr, "", {"/bus"}, false, false},
      {"a socket elsewhere", nullptr, "/run/user/1000", {"/run/user/1001/bus"}, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    bool got = platform::session_bus_possible(
        c.address, c.runtime, [&](const std::string& path) { return c.files.count(path) > 0; },
        [&](const char* program) {
          asked.emplace_back(program);
          return c.launcher;
        });
    EXPECT_EQ(got, c.expected) << c.name;
    // No search at all passes too; only a search for some other program fails.
    for (const auto& program : asked) EXPECT_EQ(program, "dbus-launch") << c.name;
  }
}

}  // namespace
}  // namespace zemro
