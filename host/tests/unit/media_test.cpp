// The media rules over a temporary workspace: range decisions, the order in which
// the rules refuse, and the exact responses, headers in their order.
#include <gtest/gtest.h>
#include <httplib.h>

#include "desktop/media.h"
#include "workspace_fixture.h"

namespace zemro {
namespace {

using testing_vault::WorkspaceTest;
namespace fs = std::filesystem;
using Kind = MediaRange::Kind;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr uint64_t kBig = 10'000'000;

TEST(MediaRangeTest, DecidesByTheFirstRangeWithinTheCap) {
  struct Case {
    std::optional<std::string> value;
    uint64_t size;
    MediaRange want;
  };
  const Case cases[] = {
      {std::nullopt, kBig, {Kind::Span, 0, 4'194'303}},
      {std::nullopt, 4'194'304, {Kind::Whole, 0, 0}},
      {std::nullopt, 0, {Kind::Whole, 0, 0}},
      {"items=0-5", kBig, {Kind::Span, 0, 4'194'303}},  // not bytes: the no-range rule
      {"Bytes=0-5", 100, {Kind::Whole, 0, 0}},          // "bytes=" in lower case only
      {"  bytes=9000000-  ", kBig, {Kind::Span, 9'000'000, 9'999'999}},
      {"bytes=-5000000", kBig, {Kind::Span, 5'805'696, 9'999'999}},
      {"bytes=-50", 20, {Kind::Span, 0, 19}},
      {"bytes=0-", kBig, {Kind::Span, 0, 4'194'303}},
      {"bytes=10-19, 30-39", 100, {Kind::Span, 10, 19}},
      {"bytes= 5 - 9", 100, {Kind::Unsatisfiable, 0, 0}},  // digits only around the "-"
      {"bytes=5-900", 100, {Kind::Span, 5, 99}},
      {"bytes=99-99", 100, {Kind::Span, 99, 99}},
      {"bytes=10000000-", kBig, {Kind::Unsatisfiable, 0, 0}},
      {"bytes=0-", 0, {Kind::Unsatisfiable, 0, 0}},
      {"bytes=9-5", 100, {Kind::Unsatisfiable, 0, 0}},
      {"bytes=-0", 100, {Kind::Unsatisfiable, 0, 0}},
      {"bytes=-", 100, {Kind::Unsatisfiable, 0, 0}},
      {"bytes=5", 100, {Kind::Unsatisfiable, 0, 0}},
      {"bytes=x-5", 100, {Kind::Unsatisfiable, 0, 0}},
      {"bytes=18446744073709551616-", 100, {Kind::Unsatisfiable, 0, 0}},  // past 64 bits
      {"bytes=18446744073709551615-", 100, {Kind::Unsatisfiable, 0, 0}},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> value;
    if (c.value) value = *c.value;
    EXPECT_EQ(parse_range_header(value, c.size), c.want) << c.value.value_or("(none)") << " / " << c.size;
  }
}

TEST(MediaRangeTest, WithoutCapSpansRunAsFarAsAsked) {
  EXPECT_EQ(parse_range_header(std::nullopt, kBig, kMediaNoCap), (MediaRange{Kind::Whole, 0, 0}));
  EXPECT_EQ(parse_range_header("bytes=0-", kBig, kMediaNoCap), (MediaRange{Kind::Span, 0, kBig - 1}));
  EXPECT_EQ(parse_range_header("bytes=-5000000", kBig, kMediaNoCap), (MediaRange{Kind::Span, 5'000'000, kBig - 1}));
  EXPECT_EQ(parse_range_header("bytes=1-18446744073709551615", kBig, kMediaNoCap),
            (MediaRange{Kind::Span, 1, kBig - 1}));
}

TEST(MediaPathTest, DecodesStrictly) {
  EXPECT_EQ(decode_media_path("a%20b%2Fc+d.mp4"), "a b/c+d.mp4");
  EXPECT_EQ(decode_media_path("%C3%A9t%c3%a9.mp3"), "été.mp3");
  for (const char* bad : {"%zz.mp4", "a%2", "a%", "%C3.mp4", "%FF.mp4"}) {
    EXPECT_EQ(decode_media_path(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(media_address_path("workspace-media://localhost/a%20b.mp4?x=1#t"), "/a%20b.mp4");
  EXPECT_EQ(media_address_path("workspace-media://localhost"), "");
}

class MediaHandlerTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // A sparse 10,000,000-byte video with marks where the spans begin.
    fs::create_directories(ws / "clips");
    int fd = ::open((ws / "clips" / "big.mp4").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(kBig)), 0);
    for (uint64_t at : {uint64_t(0), uint64_t(4'194'303), uint64_t(5'805'696), uint64_t(9'000'000), kBig - 1}) {
      char mark = char('A' + at % 26);
      ASSERT_EQ(::pwrite(fd, &mark, 1, off_t(at)), 1);
    }
    ::close(fd);
    write(ws / "song.MP3", "ID3-song");
    write(ws / "empty.wav", "");
    write(ws / "conversations" / "talk.ogg", "ogg");
    write(ws / "a+b c.flac", "flac");
    fs::create_directories(ws / "folder.mp4");
    write(root / "outside.mp4", "secret");
    write(root / "opened" / "o.webm", "webm!");
    opened.keys["ext:o.webm"] = root / "opened" / "o.webm";
  }

  MediaResponse ask(const std::string& path, const std::string& method = "GET",
                    std::optional<std::string> range = std::nullopt, const std::string& label = "main") {
    shell::SchemeRequest request;
    request.method = method;
    request.uri = "workspace-media://localhost/" + path;
    request.label = label;
    if (range) request.headers["range"] = *range;
    return workspace_media_handler(state, opened, label, request);
  }

  static Headers media_headers(const std::string& type, uint64_t length, std::optional<std::string> range = {}) {
    Headers h{{"Content-Type", type},
              {"Accept-Ranges", "bytes"},
              {"Content-Length", std::to_string(length)},
              {"X-Content-Type-Options", "nosniff"}};
    if (range) h.emplace_back("Content-Range", *range);
    return h;
  }
};

TEST_F(MediaHandlerTest, ServesSpansWithHeadersInOrder) {
  struct Case {
    std::string path, method;
    std::optional<std::string> range;
    int status;
    Headers headers;
    uint64_t body;
  };
  const Case cases[] = {
      {"clips%2Fbig.mp4", "GET", std::nullopt, 206, media_headers("video/mp4", 4'194'304, "bytes 0-4194303/10000000"),
       4'194'304},
      {"clips/big.mp4", "GET", "bytes=9000000-", 206,
       media_headers("video/mp4", 1'000'000, "bytes 9000000-9999999/10000000"), 1'000'000},
      {"clips%2Fbig.mp4", "GET", "bytes=-5000000", 206,
       media_headers("video/mp4", 4'194'304, "bytes 5805696-9999999/10000000"), 4'194'304},
      {"clips%2Fbig.mp4", "GET", "bytes=9000000-9000009, 0-5", 206,
       media_headers("video/mp4", 10, "bytes 9000000-9000009/10000000"), 10},
      {"clips%2Fbig.mp4", "HEAD", std::nullopt, 200, media_headers("video/mp4", kBig), 0},
      {"clips%2Fbig.mp4", "HEAD", "bytes=0-1", 206, media_headers("video/mp4", 2, "bytes 0-1/10000000"), 0},
      {"clips%2Fbig.mp4", "GET", "bytes=0-\x01", 206,  // an unusable value is none
       media_headers("video/mp4", 4'194'304, "bytes 0-4194303/10000000"), 4'194'304},
      {"song.MP3", "GET", std::nullopt, 200, media_headers("audio/mpeg", 8), 8},
      {"empty.wav", "GET", std::nullopt, 200, media_headers("audio/wav", 0), 0},
      {"//conversations%2Ftalk.ogg", "GET", std::nullopt, 200, media_headers("audio/ogg", 3), 3},
      {"a+b%20c.flac", "GET", std::nullopt, 200, media_headers("audio/flac", 4), 4},
      {"ext%3Ao.webm", "GET", std::nullopt, 200, media_headers("video/webm", 5), 5},
  };
  for (const auto& c : cases) {
    MediaResponse r = ask(c.path, c.method, c.range);
    SCOPED_TRACE(c.path + " " + c.method + " " + c.range.value_or("-"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers, c.headers);
    EXPECT_EQ(r.body.size(), c.body);
  }
}

TEST_F(MediaHandlerTest, BodiesHoldTheAskedBytes) {
  MediaResponse head = ask("clips%2Fbig.mp4");
  ASSERT_EQ(head.body.size(), 4'194'304u);
  EXPECT_EQ(head.body.front(), 'A');
  EXPECT_EQ(head.body.back(), char('A' + 4'194'303 % 26));
  MediaResponse tail = ask("clips%2Fbig.mp4", "GET", "bytes=-5000000");
  ASSERT_EQ(tail.body.size(), 4'194'304u);
  EXPECT_EQ(tail.body.front(), char('A' + 5'805'696 % 26));
  EXPECT_EQ(tail.body.back(), char('A' + (kBig - 1) % 26));
  EXPECT_EQ(ask("song.MP3").body, "ID3-song");
  EXPECT_EQ(ask("ext%3Ao.webm", "GET", "bytes=1-3").body, "ebm");
}

TEST_F(MediaHandlerTest, RefusesInRuleOrder) {
  struct Case {
    std::string path, method, label;
    std::optional<std::string> range;
    int status;
    Headers headers;
  };
  const Case cases[] = {
      {"%zz.mp4", "POST", "web-x", std::nullopt, 403, {}},  // a web tab before anything
      {"%zz.mp4", "POST", "main", std::nullopt, 405, {}},   // the method before the path
      {"%zz.mp4", "GET", "main", std::nullopt, 400, {}},
      {"%FF.mp4", "GET", "main", std::nullopt, 400, {}},
      {"missing.pdf", "GET", "main", std::nullopt, 403, {}},  // the kind before existence
      {"README", "GET", "main", std::nullopt, 403, {}},
      {"song.mp3.txt", "GET", "main", std::nullopt, 403, {}},
      {"missing.mp4", "GET", "main", std::nullopt, 404, {}},
      {"..%2Foutside.mp4", "GET", "main", std::nullopt, 404, {}},
      {"%2E%2E/outside.mp4", "GET", "win-2", std::nullopt, 404, {}},
      {"%2Fsong.MP3", "GET", "main", std::nullopt, 404, {}},  // a decoded root
      {"ext%3Amissing.mp4", "GET", "main", std::nullopt, 404, {}},
      {"folder.mp4", "GET", "main", std::nullopt, 404, {}},
      {"clips%2Fbig.mp4", "GET", "main", "bytes=10000000-", 416, {{"Content-Range", "bytes */10000000"}}},
      {"empty.wav", "GET", "main", "bytes=0-", 416, {{"Content-Range", "bytes */0"}}},
      {"empty.wav", "HEAD", "main", "bytes=-1", 416, {{"Content-Range", "bytes */0"}}},
  };
  for (const auto& c : cases) {
    MediaResponse r = ask(c.path, c.method, c.range, c.label);
    SCOPED_TRACE(c.path + " " + c.method + " " + c.label);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers, c.headers);
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(MediaHandlerTest, WithoutWorkspaceNothingResolves) {
  state.config.workspace.reset();
  EXPECT_EQ(ask("song.MP3").status, 404);
  EXPECT_EQ(ask("ext%3Ao.webm").status, 200);  // an opened file needs no workspace
}

// The listener over real HTTP: names that hold "%" reach their own files, the
// path being decoded once from what was sent.
TEST_F(WorkspaceTest, TheListenerDecodesThePathOnce) {
  write(ws / "a%41.mp4", "the file named a%41");
  write(ws / "aA.mp4", "the file named aA");
  write(ws / "100%.mp3", "the file named 100%");
  auto vault = std::make_shared<VaultState>();
  vault->config = state.config;
  auto none = std::make_shared<Opened>();
  auto started = start_media_listener([vault, none] { return MediaStates{vault, none}; });
  ASSERT_TRUE(started.base) << started.error;
  // "http://127.0.0.1:<port>/<token>/"
  const std::string base = *started.base;
  const auto port_at = base.find(':', 7) + 1;
  const int port = std::stoi(base.substr(port_at));
  const std::string token_path = base.substr(base.find('/', port_at));
  httplib::Client client("127.0.0.1", port);
  client.set_url_encode(false);
  struct Case {
    std::string sent;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"a%2541.mp4", 200, "the file named a%41"},
      {"aA.mp4", 200, "the file named aA"},
      {"a%41.mp4", 200, "the file named aA"},
      {"100%25.mp3", 200, "the file named 100%"},
      {"100%.mp3", 400, ""},
  };
  for (const auto& c : cases) {
    auto answer = client.Get((token_path + c.sent).c_str());
    ASSERT_TRUE(answer) << c.sent;
    EXPECT_EQ(answer->status, c.status) << c.sent;
    EXPECT_EQ(answer->body, c.body) << c.sent;
  }
}

TEST(MediaPageScriptTest, HandsTheBaseFrozen) {
  EXPECT_EQ(media_page_script("http://127.0.0.1:1/ab/"),
            "Object.defineProperty(window,'__ZEMRO_MEDIA__',{value:Object.freeze({base:\"http://127.0.0.1:1/ab/\"})});");
}

}  // namespace
}  // namespace zemro
