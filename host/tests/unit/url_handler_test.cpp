/*
 * Checks the zemro: links from both ends: which addresses the program accepts and turns into a
 * route, and the desktop entry that makes the system start the program for them. The entry is
 * tested by reading it back with GLib's own parsers and, for the writer, in a temporary folder.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/url_handler.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;

// Lower case on purpose: the upper-case link in the table must yield this spelling in its route.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(UrlHandlerTest, OpensOnlyTheConsentPageOfOneRequest) {
  struct Case {
    std::string link;
    std::optional<std::string> route;
  };
  const std::string consent = std::string("/oauth/consent?authorization_id=") + kId;
  const std::string base = "zemro://localhost/oauth/consent?authorization_id=";
  // The accepted links consist of scheme, host, path and one UUID, with letter case ignored. The
  // others differ by one thing, such as a second parameter, a fragment, a trailing slash, a user,
  // a port or a missing host, and give no route.
  Case cases[] = {
      {base + kId, consent},
      {"ZEMRO://LOCALHOST/oauth/consent?authorization_id=0F8FAD5B-D9CB-469F-A165-70867728950E", consent},
      {base, std::nullopt},
      {base + "not-a-uuid", std::nullopt},
      {base + kId + "&next=/settings", std::nullopt},
      {base + kId + "#x", std::nullopt},
      {std::string("zemro://localhost/settings?authorization_id=") + kId, std::nullopt},
      {std::string("zemro://localhost/oauth/consent/?authorization_id=") + kId, std::nullopt},
      {std::string("zemro://evil.example/oauth/consent?authorization_id=") + kId, std::nullopt},
      {std::string("zemro://user@localhost/oauth/consent?authorization_id=") + kId, std::nullopt},
      {std::string("zemro://localhost:8080/oauth/consent?authorization_id=") + kId, std::nullopt},
      {std::string("zemro:/oauth/consent?authorization_id=") + kId, std::nullopt},
      {std::string("https://localhost/oauth/consent?authorization_id=") + kId, std::nullopt},
      {base + kId + std::string(4096, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_route(c.link), c.route) << c.link;
  }
  // Only the start of the text counts, in any letter case, and something has to follow the colon.
  EXPECT_TRUE(is_program_link("Zemro:anything"));
  EXPECT_FALSE(is_program_link("zemro:"));
  EXPECT_FALSE(is_program_link("/home/ann/zemro:notes.md"));
  EXPECT_FALSE(is_program_link("notes.md"));
}

// What the desktop runs for an address: the Exec key as the desktop reads it (the
// key file's string, then the quoting, then "%%" as "%").
std::vector<std::string> exec_of(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gchar** mimes = g_key_file_get_string_list(file, "Desktop Entry", "MimeType", nullptr, nullptr);
  EXPECT_STREQ(mimes ? mimes[0] : nullptr, "x-scheme-handler/zemro");
  int argc = 0;
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // Removes one sign of each pair and searches on behind the one it kept, so "%%%%" becomes "%%"
    // and not "%". The single sign in "%u" is left alone.
    for (size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1)) arg.erase(at, 1);
    out.push_back(arg);
  }
  g_strfreev(argv);
  g_strfreev(mimes);
  g_free(exec);
  g_key_file_free(file);
  return out;
}

TEST(UrlHandlerTest, DesktopEntryRunsTheExecutableWithTheAddress) {
  // The last path holds the characters that shell quoting and Exec treat specially; it must come
  // back unchanged as one argument.
  for (std::string path : {"/usr/bin/zemro", "/home/ann/My Apps/zemro", "/opt/a\"b`c$d\\e%f 'g'/zemro"}) {
    auto entry = link_desktop_entry(path);
    ASSERT_TRUE(entry) << path;
    EXPECT_EQ(exec_of(*entry), (std::vector<std::string>{path, "%u"})) << *entry;
  }
  // A line break or bytes that are not UTF-8 yield no entry at all.
  EXPECT_FALSE(link_desktop_entry("/opt/new\nline/zemro"));
  EXPECT_FALSE(link_desktop_entry("/opt/\xff/zemro"));
}

TEST(UrlHandlerTest, WritesTheEntryOnlyWhenItChanged) {
  // An array, since mkdtemp writes the final name into it. The "applications" folder below it does
  // not exist yet, so the first write has to create it.
  char tmpl[] = "/tmp/zemro-links-XXXXXX";
  fs::path applications = fs::path(mkdtemp(tmpl)) / "applications";
  auto file = applications / "com.zemro.test.desktop";
  EXPECT_EQ(write_link_entry(applications, "com.zemro.test", "/opt/zemro"), std::nullopt);
  ASSERT_TRUE(fs::exists(file));
  auto first = fs::last_write_time(file);
  EXPECT_EQ(write_link_entry(applications, "com.zemro.test", "/opt/zemro"), std::nullopt);
  // An unchanged time shows that the second call with the same path left the file alone.
  EXPECT_EQ(fs::last_write_time(file), first);
  EXPECT_EQ(write_link_entry(applications, "com.zemro.test", "/opt/moved/zemro"), std::nullopt);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(exec_of(text), (std::vector<std::string>{"/opt/moved/zemro", "%u"}));
  fs::remove_all(applications.parent_path());
}

}  // namespace
}  // namespace zemro
