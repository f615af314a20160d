// The sign-in listener: its parsing and pages as tables, then the real listener
// driven over raw loopback sockets with short times.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "app/commands.h"
#include "desktop/media.h"
#include "desktop/oauth.h"
#include "shell/task_pool.h"
#include "workspace_fixture.h"

namespace zemro {
namespace {

using namespace std::chrono_literals;

// The nonce the parser is asked to expect. It has the shape the listener hands out, 32 lowercase
// hex digits, so rows can break it by one character: substr(1) leaves 31 and an added "0" makes
// 33.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

TEST(OAuthPages, LanguageRule) {
  struct Case {
    const char* lang;
    PageLang want;
  };
  // The first two letters decide, in either case, and what follows them is ignored: "DE-at" is
  // German. A single "d" is too short, "xzh" has its letters in the wrong place, and whatever
  // matches neither language falls back to English.
  const Case cases[] = {{"ZH-cn", PageLang::Chinese}, {"zh", PageLang::Chinese}, {"de", PageLang::German},
                        {"DE-at", PageLang::German},  {"d", PageLang::English},  {"z", PageLang::English},
                        {"fr", PageLang::English},    {"", PageLang::English},   {"en-US", PageLang::English},
                        {"xzh", PageLang::English}};
  for (const auto& c : cases) EXPECT_EQ(page_language(c.lang), c.want) << c.lang;
}

TEST(OAuthPages, PercentDecode) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Decoding is a single pass. In "%%41" the first percent sign has no two hex digits after it and
  // stands, then "%41" gives "A". "%2B" must stay a plus, so plus signs become spaces before or
  // during decoding but not after it. Broken escapes are kept as written, while bytes that are not
  // UTF-8, such as "%FF", turn into U+FFFD.
  const Case cases[] = {
      {"a+b", "a b"},   {"%41", "A"},    {"x%4", "x%4"},       {"%zz", "%zz"},     {"%E4%B8%AD", "中"},
      {"%FF", "\uFFFD"}, {"%", "%"},     {"%%41", "%A"},       {"%2B", "+"},       {"%4g1", "%4g1"},
      {"%c3%a9", "é"},  {"", ""},        {"100%", "100%"},     {"a%20b+c", "a b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth::percent_decode(c.in), c.want) << c.in;
}

TEST(OAuthPages, ParseCallback) {
  std::optional<OAuthCallback> none;
  // The flag in OAuthCallback tells the two outcomes apart: false means the string is a code, true
  // means it is an error.
  auto code = [](std::string v) { return std::optional<OAuthCallback>(OAuthCallback{false, std::move(v)}); };
  auto error = [](std::string v) { return std::optional<OAuthCallback>(OAuthCallback{true, std::move(v)}); };
  struct Case {
    std::string line;
    std::optional<OAuthCallback> want;
  };
  const std::string s = "s=" + kNonce;
  // A row matches when the method is exactly GET, the path is exactly /auth/callback and the last
  // "s" equals the nonce. A non-empty error then beats a code, whatever their order, while
  // "error=" counts as absent and leaves "abc" as the code. Several spaces after the method and a
  // missing HTTP version are both accepted. With neither a code nor an error there is no callback.
  const Case cases[] = {
      {"GET /auth/callback?" + s + "&code=abc HTTP/1.1", code("abc")},
      {"GET /auth/callback?code=abc&" + s, code("abc")},
      {"GET   /auth/callback?" + s + "&code=a%2Bb+c", code("a+b c")},
      {"GET /auth/callback?" + s + "&code=abc&error=access_denied HTTP/1.1", error("access_denied")},
      {"GET /auth/callback?" + s + "&code=abc&error= HTTP/1.1", code("abc")},
      {"GET /auth/callback?" + s + "&error=bad%20thing", error("bad thing")},
      {"GET /auth/callback?s=wrong&" + s + "&code=abc", code("abc")},  // the last "s" counts
      {"GET /auth/callback?" + s + "&s=wrong&code=abc", none},
      {"GET /auth/callback?code=x&code=y&" + s, code("y")},
      {"GET /auth/callback?" + s + "&code&error", none},  // keys without values are empty
      {"GET /auth/callback?" + s, none},
      {"GET /auth/callback/?" + s + "&code=abc HTTP/1.1", none},
      {"POST /auth/callback?" + s + "&code=abc HTTP/1.1", none},
      {"get /auth/callback?" + s + "&code=abc HTTP/1.1", none},
      {"GET /auth/callback?s=" + kNonce.substr(1) + "&code=abc", none},
      {"GET /auth/callback?s=" + kNonce + "0&code=abc", none},
      {"GET /auth/callback?code=abc", none},
      {"GET /auth/callbackx?" + s + "&code=abc", none},
      {"GET", none},
      {"", none},
      {"GET /auth/callback?S=" + kNonce + "&code=abc", none},  // keys as they stand
  };
  for (const auto& c : cases) EXPECT_EQ(parse_oauth_callback(c.line, kNonce), c.want) << c.line;
}

const char* kFrameHead = "<!doctype html><html lang=\"";
// This piece closes the title and ends inside an open h1, so the same title text is put in before
// it and again after it.
const char* kFrameStyle =
    "</title><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><style>body{margin:0;min-height:"
    "100vh;display:flex;align-items:center;justify-content:center;background:#f5f7fa;color:#1f2937;font-family:system-"
    "ui,-apple-system,\"Segoe UI\",sans-serif}main{max-width:28rem;padding:2rem;text-align:center}h1{font-size:1.25rem;"
    "margin:0 0 .75rem}p{margin:0;color:#4b5563;line-height:1.5}</style></head><body><main><h1>";

TEST(OAuthPages, PagesByteForByte) {
  struct Case {
    PageLang lang;
    bool ok;
    const char* code;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {PageLang::English, true, "en", "Signed in to Zemro",
       "You are signed in. You can close this tab and go back to Zemro."},
      {PageLang::English, false, "en", "Sign-in did not finish", "Go back to Zemro and try again."},
      {PageLang::Chinese, true, "zh", "已登录 Zemro", "已登录，可以关闭此页，回到 Zemro。"},
      {PageLang::Chinese, false, "zh", "登录没有完成", "请回到 Zemro 重试。"},
      {PageLang::German, true, "de", "Bei Zemro angemeldet",
       "Du bist angemeldet. Du kannst diesen Tab schließen und zu Zemro zurückkehren."},
      {PageLang::German, false, "de", "Anmeldung nicht abgeschlossen",
       "Geh zurück zu Zemro und versuche es noch einmal."},
  };
  for (const auto& c : cases) {
    // The page is put together here apart from result_page, so a change to a single byte of markup
    // or wording fails the comparison.
    std::string want = std::string(kFrameHead) + c.code + "\"><head><meta charset=\"utf-8\"><title>" + c.title +
                       kFrameStyle + c.title + "</h1><p>" + c.message + "</p></main></body></html>";
    EXPECT_EQ(result_page(c.lang, c.ok), want) << c.title;
  }
}

TEST(OAuthPages, ResponseHeaderByteForByte) {
  const std::string common =
      "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; "
      "style-src 'unsafe-inline'\r\nConnection: close\r\n\r\n";
  // An empty body still carries "Content-Length: 0", and the caching, referrer and content policy
  // headers are the same for a 404 as for a 200.
  EXPECT_EQ(html_response("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n" + common);
  std::string page = result_page(PageLang::German, true);  // multi-byte: length in bytes
  EXPECT_EQ(html_response("200 OK", page), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                               std::to_string(page.size()) + "\r\n" + common + page);
}

// --- the real listener ---------------------------------------------------------

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Reads give up after 10 seconds, so a listener that stays silent leads to a failed comparison
  // and not to a test that hangs.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends one request and returns the socket still open. The caller passes it to read_to_end, which
// closes it.
int send_request(int port, const std::string& line) {
  int fd = connect_to(port);
  std::string req = line + "\r\nHost: 127.0.0.1\r\n\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
  // could end the whole test process.
  EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
  return fd;
}

// Everything the peer sends until it closes.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly close, a negative value an error or the receive timeout. Both end the
    // loop, and the text gathered so far is returned.
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// True when nothing arrives and the connection stays open for `span`.
bool still_waiting(int fd, std::chrono::milliseconds span) {
  // The whole span goes into the microsecond field, which holds less than 1'000'000, so `span`
  // must stay below one second: 100ms becomes 100'000.
  timeval tv{0, suseconds_t(std::chrono::duration_cast<std::chrono::microseconds>(span).count())};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  // MSG_PEEK leaves a byte that did arrive in the queue, so a later read_to_end still sees the
  // full answer.
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK);
  // A return of 0 means the peer has closed, which does not count as waiting; running into the
  // timeout does.
  bool waiting = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  // The longer timeout comes back because the same socket is read to its end later.
  timeval back{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &back, sizeof back);
  return waiting;
}

// Turns the two callbacks of a wait into values a test can check: a counter for arrivals and a
// future for the answer. `promise` must be declared before `future`, whose initializer uses it.
// The callbacks keep `this`, so a Waiter has to stay where it is for as long as its wait is open.
struct Waiter {
  std::promise<WaitAnswer> promise;
  std::future<WaitAnswer> future = promise.get_future();
  // Atomic because the callback may count on another thread than the one that reads it.
  std::atomic<int> arrivals{0};
  void start(OAuth& o, uint64_t id) {
    // A promise takes one value, so a second answer to the same wait would throw here.
    o.wait(id, [this] { arrivals++; }, [this](WaitAnswer a) { promise.set_value(std::move(a)); });
  }
  // Good for one call per Waiter, since taking the value out of a std::future leaves it empty.
  WaitAnswer get() {
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }
};

// The first value limits a wait that gets no callback, the third an idle connection and the last
// is the pause; the tests that need other lengths change just these.
OAuthTimes short_times() { return {5'000ms, 400ms, 400ms, 20ms}; }

struct Listening {
  std::shared_ptr<OAuth> oauth;
  ListenResult l;
};

// Starts a session and returns it with the object that serves it. If listen gave an error,
// std::get throws, so the test ends here and does not go on with an empty port and nonce.
Listening listen_on(std::string lang, OAuthTimes t = short_times()) {
  auto o = std::make_shared<OAuth>(t);
  auto r = o->listen(lang);
  EXPECT_TRUE(std::holds_alternative<ListenResult>(r));
  return {o, std::get<ListenResult>(r)};
}

// `rest` brings its own leading "&", because the nonce is already the first parameter.
std::string callback(const ListenResult& l, const std::string& rest) {
  return "GET /auth/callback?s=" + l.nonce + rest + " HTTP/1.1";
}

TEST(OAuthListener, ListenGivesIdPortAndNonce) {
  auto [o, l] = listen_on("en");
  // Ids start at 1 for a new OAuth object and rise by one with each listen, while the nonce is
  // drawn anew. The later tests rely on that when they build a wrong id by adding to a right one.
  EXPECT_EQ(l.id, 1u);
  EXPECT_GT(l.port, 0);
  EXPECT_EQ(l.nonce.size(), 32u);
  EXPECT_EQ(l.nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto again = std::get<ListenResult>(o->listen("en"));
  EXPECT_NE(again.nonce, l.nonce);
  EXPECT_EQ(again.id, 2u);
}

TEST(OAuthListener, CodeIsHeldUntilFinish) {
  struct Case {
    const char* lang;
    PageLang page;
    bool ok;
  };
  // The language given to listen decides the page, not anything in the browser's request, and both
  // outcomes of finish are covered: "zh-TW" with false must give the Chinese failure page.
  const Case cases[] = {{"de", PageLang::German, true}, {"zh-TW", PageLang::Chinese, false}, {"", PageLang::English, true}};
  for (const auto& c : cases) {
    auto [o, l] = listen_on(c.lang);
    // A browser that arrives before the wait queues until the loop accepts it.
    int browser = send_request(l.port, callback(l, "&code=abc"));
    Waiter w;
    w.start(*o, l.id);
    auto a = w.get();
    EXPECT_EQ(a.failure, "");
    EXPECT_EQ(a.code, "abc");
    EXPECT_EQ(a.error, std::nullopt);
    EXPECT_EQ(w.arrivals.load(), 1);
    // The wait has its code by now, yet the browser has received nothing: its page depends on
    // whether the rest of the sign-in works, which finish reports later.
    EXPECT_TRUE(still_waiting(browser, 100ms)) << c.lang;
    o->finish(l.id + 7, true);  // another id: nothing happens
    EXPECT_TRUE(still_waiting(browser, 50ms)) << c.lang;
    o->finish(l.id, c.ok);
    // read_to_end returns once the listener closes the connection, so this checks both the full
    // page and the close after it.
    EXPECT_EQ(read_to_end(browser), html_response("200 OK", result_page(c.page, c.ok))) << c.lang;
  }
}

TEST(OAuthListener, ErrorIsAnsweredAtOnce) {
  auto [o, l] = listen_on("zh");
  Waiter w;
  w.start(*o, l.id);
  // The request has an error and a code. The error wins, so no finish is needed for the page, and
  // the answer below has no code although "x" was sent.
  int browser = send_request(l.port, callback(l, "&error=access_denied&code=x"));
  EXPECT_EQ(read_to_end(browser), html_response("200 OK", result_page(PageLang::Chinese, false)));
  auto a = w.get();
  EXPECT_EQ(a.failure, "");
  EXPECT_EQ(a.code, std::nullopt);
  EXPECT_EQ(a.error, "access_denied");
  EXPECT_EQ(w.arrivals.load(), 1);
}

TEST(OAuthListener, NotACallbackGets404AndTheWaitGoesOn) {
  auto [o, l] = listen_on("en");
  Waiter w;
  w.start(*o, l.id);
  // Each line is off in one way: a slash after the path, the wrong method, a wrong nonce, no
  // nonce, neither code nor error, and another path.
  const std::string lines[] = {
      "GET /auth/callback/?s=" + l.nonce + "&code=abc HTTP/1.1",
      "POST /auth/callback?s=" + l.nonce + "&code=abc HTTP/1.1",
      "GET /auth/callback?s=" + std::string(32, '0') + "&code=abc HTTP/1.1",
      "GET /auth/callback?code=abc HTTP/1.1",
      "GET /auth/callback?s=" + l.nonce + " HTTP/1.1",
      "GET /favicon.ico HTTP/1.1",
  };
  for (const auto& line : lines)
    EXPECT_EQ(read_to_end(send_request(l.port, line)), html_response("404 Not Found", "")) << line;
  // Six refused requests have been fully answered by now, and the wait must still be open. A stray
  // request, such as a browser asking for its icon, may not use up the sign-in.
  EXPECT_EQ(w.future.wait_for(0ms), std::future_status::timeout);
  // "s" twice: the last one counts.
  int browser = send_request(l.port, "GET /auth/callback?s=bad&s=" + l.nonce + "&code=ok1 HTTP/1.1");
  EXPECT_EQ(w.get().code, "ok1");
  EXPECT_EQ(w.arrivals.load(), 1);
  // The code has arrived but its page is still held. Cancelling at this point releases the browser
  // with the failure page.
  o->cancel(l.id);
  EXPECT_EQ(read_to_end(browser), html_response("200 OK", result_page(PageLang::English, false)));
}

TEST(OAuthListener, SecondListenCancelsTheFirst) {
  auto [o, first] = listen_on("en");
  Waiter w1;
  w1.start(*o, first.id);
  // One OAuth object serves one session at a time, so this listen ends the first wait with
  // "cancelled" before any browser came, hence no arrivals.
  auto second = std::get<ListenResult>(o->listen("en"));
  EXPECT_EQ(second.id, first.id + 1);
  EXPECT_EQ(w1.get().failure, "cancelled");
  EXPECT_EQ(w1.arrivals.load(), 0);
  Waiter stale;
  // The old id no longer names a session, so this wait is answered with "noSession" and does not
  // touch the second one.
  stale.start(*o, first.id);
  EXPECT_EQ(stale.get().failure, "noSession");
  Waiter w2, twice;
  w2.start(*o, second.id);
  // A session takes one wait. The order matters: w2 claims it, `twice` is turned away, and w2 goes
  // on until the cancel below.
  twice.start(*o, second.id);
  EXPECT_EQ(twice.get().failure, "noSession");
  o->cancel(second.id);
  EXPECT_EQ(w2.get().failure, "cancelled");
}

TEST(OAuthListener, CancelEndsTheWaitWithinAPause) {
  auto [o, l] = listen_on("en", {});  // the real 100-ms pause
  Waiter w;
  w.start(*o, l.id);
  o->cancel(l.id + 1);  // neither pending nor held: nothing changes
  // 150ms is longer than one pause of 100ms, so a cancel that wrongly took effect would have shown
  // by now.
  EXPECT_EQ(w.future.wait_for(150ms), std::future_status::timeout);
  o->cancel(l.id);
  // Asserted before the value is taken, because get() on a future that is not ready would block.
  ASSERT_EQ(w.future.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(w.future.get().failure, "cancelled");
}

TEST(OAuthListener, NoCallbackInTimeIsATimeout) {
  // Only the first time is cut, to 300ms, so the wait itself runs out while the others keep their
  // usual length.
  auto [o, l] = listen_on("en", {300ms, 400ms, 400ms, 20ms});
  Waiter w;
  w.start(*o, l.id);
  EXPECT_EQ(w.get().failure, "timeout");
  EXPECT_EQ(w.arrivals.load(), 0);
}

TEST(OAuthListener, NinthConnectionIsClosedAtOnceAndIdleOnesAreDropped) {
  // The idle time is 1.5 s, long enough to tell an immediate close from an idle drop. The wait may
  // last 10 s, so it is still open after the idle connections have gone.
  auto [o, l] = listen_on("en", {10'000ms, 400ms, 1'500ms, 20ms});
  Waiter w;
  w.start(*o, l.id);
  std::vector<int> idle;
  // Eight connections that send nothing take up all the slots, which makes the next one the ninth.
  for (int i = 0; i < 8; ++i) idle.push_back(connect_to(l.port));
  int ninth = connect_to(l.port);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(ninth), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1'000ms);  // well before the idle drop
  for (int fd : idle) EXPECT_EQ(read_to_end(fd), "");  // dropped unanswered after the idle time
  // The clock started after the idle connections were made, so their drop can come a little under
  // 1.5 s on this scale. The bound of 1 s leaves room for that and still rules out an immediate
  // close.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1'000ms);
  // The slots are free again: a callback goes through.
  int browser = send_request(l.port, callback(l, "&code=late"));
  EXPECT_EQ(w.get().code, "late");
  o->finish(l.id, true);
  EXPECT_EQ(read_to_end(browser), html_response("200 OK", result_page(PageLang::English, true)));
}

TEST(OAuthListener, HeldPageTurnsIntoTheFailurePage) {
  auto [o, l] = listen_on("de");
  Waiter w;
  w.start(*o, l.id);
  int browser = send_request(l.port, callback(l, "&code=abc"));
  EXPECT_EQ(w.get().code, "abc");
  // No finish has been called, so this read blocks until the hold time of 400ms is over and the
  // listener sends the failure page by itself.
  EXPECT_EQ(read_to_end(browser), html_response("200 OK", result_page(PageLang::German, false)));
  o->finish(l.id, true);  // too late: nothing happens
  // `held` is shared with the listener's own work, so it is read under the mutex. It must be
  // empty, or the late finish would have had a page to answer.
  std::lock_guard lock(o->mutex);
  EXPECT_FALSE(o->held.has_value());
}

TEST(OAuthListener, NextListenFailsTheHeldPage) {
  auto [o, l] = listen_on("en");
  Waiter w;
  w.start(*o, l.id);
  int browser = send_request(l.port, callback(l, "&code=abc"));
  EXPECT_EQ(w.get().code, "abc");
  // A new session replaces the old one even after its code was delivered, and the browser still
  // held from it gets the failure page.
  ASSERT_TRUE(std::holds_alternative<ListenResult>(o->listen("en")));
  EXPECT_EQ(read_to_end(browser), html_response("200 OK", result_page(PageLang::English, false)));
}

// Through the dispatcher: the wait keeps its reply, so other calls are answered
// while it is open, and it answers once when the sign-in ends.
TEST(OAuthListener, WaitsAnswerLaterThroughTheDispatcher) {
  shell::States states;
  states.manage(std::make_shared<OAuth>(short_times()));
  CommandTable table = CommandTable::declared();
  bind_oauth_commands(table);
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, shell::CommandReply> answers;
  auto call = [&](std::string tag, std::string name, Json args) {
    shell::CommandCall c;
    c.name = std::move(name);
    c.body = std::move(args);
    c.label = "main";
    // `tag` is copied because the reply may come after `call` has returned. The rest is captured
    // by reference and belongs to the test body.
    c.reply = std::make_shared<shell::ReplyChannel>([&, tag](shell::CommandReply r) {
      std::lock_guard lock(m);
      answers.emplace(tag, std::move(r));
      cv.notify_all();
    });
    // The spawner runs each task right here on the calling thread. A wait that blocked inside its
    // task would therefore never let this line return, and no later call could be made.
    ASSERT_TRUE(dispatch(table, states, nullptr, c, [](std::function<void()> task) { task(); }));
  };
  auto answer = [&](const std::string& tag) {
    // The predicate is checked before sleeping, so an answer that came earlier is found at once,
    // and the reply is copied while the lock is held.
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return answers.count(tag) > 0; })) << tag;
    return answers.at(tag);
  };
  call("listen1", "oauth_listen", {{"lang", "en"}});
  auto id1 = answer("listen1").value["id"].get<uint64_t>();
  call("wait1", "oauth_wait", {{"id", id1}});
  call("listen2", "oauth_listen", {{"lang", "de"}});
  auto l2 = answer("listen2").value;
  EXPECT_EQ(answer("wait1").error, "cancelled");
  call("wait2", "oauth_wait", {{"id", l2["id"]}});
  call("cancel-other", "oauth_cancel", {{"id", 99u}});
  // Cancelling an id that names no session is a success, not an error.
  EXPECT_FALSE(answer("cancel-other").is_error()) << answer("cancel-other").error;
  {
    std::lock_guard lock(m);
    // The cancel of id 99 must not have ended the open wait.
    EXPECT_EQ(answers.count("wait2"), 0u);
  }
  int browser = send_request(l2["port"].get<int>(), "GET /auth/callback?s=" + l2["nonce"].get<std::string>() +
                                                        "&code=c%2Bd HTTP/1.1");
  auto w2 = answer("wait2");
  EXPECT_EQ(w2.value, (Json{{"code", "c+d"}, {"error", nullptr}}));
  // Comparing parsed values ignores how the text is written. The dump pins down that the missing
  // error is sent as null and is not left out.
  EXPECT_EQ(w2.value.dump(), R"({"code":"c+d","error":null})");
  call("finish", "oauth_finish", {{"id", l2["id"]}, {"ok", true}});
  EXPECT_EQ(read_to_end(browser), html_response("200 OK", result_page(PageLang::German, true)));
}

// Two sign-ins wait at once (the states of two programs over one pool of two
// threads) while media spans and other asynchronous commands run on that pool:
// a wait that held a pool thread would leave them none.
class OAuthWaitsBesideOtherWork : public testing_vault::WorkspaceTest {};

TEST_F(OAuthWaitsBesideOtherWork, TwoOpenWaitsLeaveThePoolToMediaAndCommands) {
  // The range below starts at byte 1000, which leaves 4'999'000 bytes, and the handler is expected
  // to send just one chunk of kMediaChunk bytes.
  write(ws / "clip.mp4", std::string(5'000'000, 'v'));
  write(ws / "a.md", "a");
  shell::TaskPool pool(2);
  auto spawner = [&pool](std::function<void()> task) { pool.spawn(std::move(task)); };
  // This shared_ptr points at the fixture's `state` without owning it, so nothing is deleted when
  // the last copy goes. The fixture outlives the test body and keeps it valid.
  auto vault = std::shared_ptr<VaultState>(std::shared_ptr<void>(), &state);
  Opened opened;
  shell::States programs[2];
  for (auto& p : programs) {
    // Thirty seconds is more than the 10-second deadlines below, so a wait that answers too early
    // cannot be put down to its own time limit.
    p.manage(std::make_shared<OAuth>(OAuthTimes{30'000ms, 5'000ms, 5'000ms, 20ms}));
    p.manage(vault);
  }

  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, shell::CommandReply> answers;
  auto settle = [&](const std::string& tag, shell::CommandReply r) {
    std::lock_guard lock(m);
    // The first reply under a tag stays, so each call in the test needs a tag of its own.
    answers.emplace(tag, std::move(r));
    cv.notify_all();
  };
  auto call = [&](shell::States& states, const std::string& tag, std::string name, Json args) {
    shell::CommandCall c;
    c.name = std::move(name);
    c.body = std::move(args);
    c.label = "main";
    c.reply = std::make_shared<shell::ReplyChannel>([&settle, tag](shell::CommandReply r) { settle(tag, std::move(r)); });
    ASSERT_TRUE(dispatch(program_commands(), states, nullptr, c, spawner));
  };
  // One deadline for a whole batch, so a pool that is stuck fails it in 10 s.
  auto answer = [&](const std::string& tag, std::chrono::steady_clock::time_point by) {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_until(lock, by, [&] { return answers.count(tag) > 0; })) << tag;
    // A missing answer has already been recorded as a failure above. Returning an error reply lets
    // the checks that follow run without at() throwing.
    return answers.count(tag) ? answers.at(tag) : shell::CommandReply::fail("no answer");
  };
  auto soon = [] { return std::chrono::steady_clock::now() + 10s; };

  Json sign_ins[2];
  // Both waits are opened before any other work is queued. If each held a thread, the pool of two
  // would be full at this point.
  for (int i = 0; i < 2; ++i) {
    call(programs[i], "listen" + std::to_string(i), "oauth_listen", {{"lang", "en"}});
    sign_ins[i] = answer("listen" + std::to_string(i), soon()).value;
    call(programs[i], "wait" + std::to_string(i), "oauth_wait", {{"id", sign_ins[i]["id"]}});
  }
  // Three times as many calls and media spans as the pool has threads.
  for (int i = 0; i < 6; ++i) {
    call(programs[i % 2], "list" + std::to_string(i), "list_workspace", {{"dir", ""}});
    // `i` is copied, as the task may run after the loop has moved on. The media result is settled
    // under a tag like a command reply, so one `answer` serves both.
    pool.spawn([&, i] {
      shell::SchemeRequest request{"GET", "workspace-media://localhost/clip.mp4", {{"range", "bytes=1000-"}}, "main"};
      MediaResponse r = workspace_media_handler(state, opened, "main", request);
      settle("media" + std::to_string(i), r.status == 206 && r.body.size() == kMediaChunk
                                              ? shell::CommandReply::ok()
                                              : shell::CommandReply::fail(std::to_string(r.status)));
    });
  }
  auto by = soon();
  for (int i = 0; i < 6; ++i) {
    auto listed = answer("list" + std::to_string(i), by);
    EXPECT_FALSE(listed.is_error()) << listed.error;
    EXPECT_NE(listed.value.dump().find("a.md"), std::string::npos) << listed.value.dump();
    auto media = answer("media" + std::to_string(i), by);
    EXPECT_FALSE(media.is_error()) << media.error;
  }
  {
    std::lock_guard lock(m);
    // All twelve pieces of work are done while both sign-ins are still open, which is what shows
    // that the waits hold no thread.
    EXPECT_EQ(answers.count("wait0") + answers.count("wait1"), 0u);
  }
  // Each browser then reaches its own sign-in, and only its wait answers.
  for (int i = 0; i < 2; ++i) {
    std::string code = "code-" + std::to_string(i);
    int browser = send_request(sign_ins[i]["port"].get<int>(),
                               "GET /auth/callback?s=" + sign_ins[i]["nonce"].get<std::string>() + "&code=" + code + " HTTP/1.1");
    EXPECT_EQ(answer("wait" + std::to_string(i), soon()).value, (Json{{"code", code}, {"error", nullptr}}));
    {
      std::lock_guard lock(m);
      // In the first round this expects 0, because the second program's wait must not react to the
      // first browser. In the second round it expects 1.
      EXPECT_EQ(answers.count("wait1"), size_t(i));
    }
    call(programs[i], "finish" + std::to_string(i), "oauth_finish", {{"id", sign_ins[i]["id"]}, {"ok", true}});
    EXPECT_EQ(read_to_end(browser), html_response("200 OK", result_page(PageLang::English, true)));
  }
}

}  // namespace
}  // namespace zemro
