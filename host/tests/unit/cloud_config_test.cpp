// Where the program finds its cloud service, and which addresses it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "desktop/cloud_config.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;

TEST(CloudConfig, AddressRule) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://cloud.example.com", true},    {"https://cloud.example.com:8443/base", true},
      {"http://127.0.0.1:54321", true},        {"http://localhost:54321", true},
      {"HTTP://LOCALHOST", true},              {"http://127.8.9.10", true},
      {"http://[::1]:54321", true},            {"http://cloud.example.com", false},
      {"http://10.0.0.2:54321", false},        {"http://127.0.0.1.evil.com", false},
      {"http://localhost.evil.com", false},    {"http://127.0.0.1@evil.com", false},
      {"http://128.0.0.1", false},             {"http://127.0.0.256", false},
      {"ftp://127.0.0.1", false},              {"127.0.0.1:54321", false},
      {"https://", false},                     {"http://127.0.0.1:", false},
      {"javascript:alert(1)", false},          {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_url_allowed(c.url), c.allowed) << c.url;
}

class CloudConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("zemro-cloud-config-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next read, and each call replaces the earlier contents.
  void write(const std::string& text) { std::ofstream(dir / "cloud.json") << text; }
  // Taking vars by value keeps the strings behind the returned c_str() pointers alive for the
  // whole call. An absent name gives null, as getenv does, which differs from a variable set to
  // "".
  std::optional<CloudConfig> read(std::map<std::string, std::string> vars, std::string* why = nullptr) {
    return read_cloud_config(
        [&](const char* name) -> const char* {
          auto it = vars.find(name);
          return it == vars.end() ? nullptr : it->second.c_str();
        },
        dir, why);
  }
  fs::path dir;
};

// The steps depend on their order, since each read sees the file left by the last write.
TEST_F(CloudConfigFiles, EnvironmentThenFile) {
  std::string why;
  EXPECT_EQ(read({}, &why), std::nullopt);
  EXPECT_EQ(why, "no cloud service configured");
  write(R"({"url": "http://127.0.0.1:54321/", "anonKey": "key-from-file"})");
  // The trailing slash of the file's address is dropped.
  EXPECT_EQ(read({}), (CloudConfig{"http://127.0.0.1:54321", "key-from-file"}));
  EXPECT_EQ(read({{"ZEMRO_CLOUD_URL", "https://cloud.example.com"}, {"ZEMRO_CLOUD_ANON_KEY", "env-key"}}),
            (CloudConfig{"https://cloud.example.com", "env-key"}));
  // An empty variable counts as unset, so the file's address is used.
  EXPECT_EQ(read({{"ZEMRO_CLOUD_URL", ""}}), (CloudConfig{"http://127.0.0.1:54321", "key-from-file"}));
  // A refused address in the environment ends the read, even though the file still holds an
  // acceptable one.
  EXPECT_EQ(read({{"ZEMRO_CLOUD_URL", "http://cloud.example.com"}}, &why), std::nullopt);
  EXPECT_EQ(why, "the cloud address must use https (http only for loopback hosts)");
  write(R"({"url": "http://127.0.0.1:54321"})");
  EXPECT_EQ(read({}), std::nullopt);
  write("not json");
  EXPECT_EQ(read({}, &why), std::nullopt);
  EXPECT_EQ(why, "cloud.json is not a JSON object");
  // With both variables set, the malformed file still on disk does no harm.
  EXPECT_EQ(read({{"ZEMRO_CLOUD_URL", "http://localhost:1"}, {"ZEMRO_CLOUD_ANON_KEY", "k"}}),
            (CloudConfig{"http://localhost:1", "k"}));
}

// defineProperty leaves the window property read-only by default, and freeze does the same for its
// fields.
TEST(CloudConfig, PageScriptFreezesTheValue) {
  EXPECT_EQ(cloud_page_script({"https://c.example", "a\"b</script>"}),
            "Object.defineProperty(window,'__ZEMRO_CLOUD__',{value:Object.freeze({url:\"https://c.example\","
            "anonKey:\"a\\\"b</script>\"})});");
}

}  // namespace
}  // namespace zemro
