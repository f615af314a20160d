/*
 * Runs a browser sign-in that comes back to a listener on the loopback address. listen opens the
 * port and makes a nonce, wait takes the listener over on a thread of its own, and finish or
 * cancel answers the browser, whose connection is held open after a good callback. Short-lived
 * threads read the connections and pass parsed callbacks to the accept loop through a
 * CallbackChannel. The mutex of OAuth guards sign_in and held, and ids tie later calls to their
 * sign-in, so a late call with an old id changes nothing. Each socket has one owner at a time, who
 * closes it or hands it on.
 */
#include "desktop/oauth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

#include "app/commands.h"
#include "shell/log.h"
#include "shell/random_token.h"
#include "shell/utf8.h"

namespace zemro {

using Clock = std::chrono::steady_clock;

// Matches by prefix after lowering ASCII letters, so "DE-at" is German and "zh-Hant" is Chinese; a
// tag that matches neither falls back to English.
PageLang page_language(std::string_view lang) {
  std::string low(lang);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (low.size() == 1) return PageLang::English;
  if (low.rfind("zh", 0) == 0) return PageLang::Chinese;
  if (low.rfind("de", 0) == 0) return PageLang::German;
  return PageLang::English;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The texts go into the page unescaped, so they must stay free of markup characters. code fills
// the page's lang attribute.
struct PageTexts {
  const char* code;
  const char* ok_title;
  const char* ok_message;
  const char* fail_title;
  const char* fail_message;
};

const PageTexts& texts_of(PageLang lang) {
  static const PageTexts en{"en", "Signed in to Zemro", "You are signed in. You can close this tab and go back to Zemro.",
                            "Sign-in did not finish", "Go back to Zemro and try again."};
  static const PageTexts zh{"zh", "已登录 Zemro", "已登录，可以关闭此页，回到 Zemro。", "登录没有完成",
                            "请回到 Zemro 重试。"};
  static const PageTexts de{"de", "Bei Zemro angemeldet",
                            "Du bist angemeldet. Du kannst diesen Tab schließen und zu Zemro zurückkehren.",
                            "Anmeldung nicht abgeschlossen", "Geh zurück zu Zemro und versuche es noch einmal."};
  switch (lang) {
    case PageLang::Chinese: return zh;
    case PageLang::German: return de;
    default: return en;
  }
}

void log(const std::string& line) { shell::log_line("oauth", "[oauth] " + line); }

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Writes everything or gives up on the first failure; a browser that left is no error.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the process. send may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

void write_html_response(int fd, std::string_view status, std::string_view body) {
  std::string whole = html_response(status, body);
  // html_response ends with the body, so cutting body.size() bytes off the end leaves the head,
  // which is sent first.
  write_all(fd, std::string_view(whole).substr(0, whole.size() - body.size()));
  write_all(fd, body);
}

// Takes ownership of fd and closes it after the page is written.
void answer_page(int fd, PageLang lang, bool ok) {
  write_html_response(fd, "200 OK", result_page(lang, ok));
  close_fd(fd);
}

// A page thread of its own, so a slow browser holds nobody's lock or loop.
void spawn_result_page(int fd, PageLang lang, bool ok) {
  std::thread([fd, lang, ok] {
    // Each send waits at most five seconds; when that runs out, write_all gives up and the socket
    // is closed.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    answer_page(fd, lang, ok);
  }).detach();
}

// Parsed callbacks on their way from connection threads to the waiting loop.
struct CallbackChannel {
  // Guards queue and closed together: a callback is either queued before close() and returned by
  // it, or refused by push. No socket can be stranded between the two.
  std::mutex mutex;
  std::deque<std::pair<OAuthCallback, int>> queue;
  bool closed = false;
  // Connection threads now running; the accept loop uses it to limit them.
  std::atomic<int> active{0};

  // On true the queue owns fd; on false it stays with the caller, who must close it.
  bool push(OAuthCallback cb, int fd) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    queue.emplace_back(std::move(cb), fd);
    return true;
  }
  std::optional<std::pair<OAuthCallback, int>> take() {
    std::lock_guard lock(mutex);
    if (queue.empty()) return std::nullopt;
    auto front = std::move(queue.front());
    queue.pop_front();
    return front;
  }
  // Ends the channel; what is still queued is returned to the loop to answer.
  std::deque<std::pair<OAuthCallback, int>> close() {
    std::lock_guard lock(mutex);
    closed = true;
    return std::move(queue);
  }
};

// Each connection thread gets its own copy, since it may outlive the loop; the stop flag inside is
// shared, so one store reaches them all.
struct LoopContext {
  std::string nonce;
  PageLang lang;
  std::shared_ptr<std::atomic<bool>> stop;
  Clock::time_point deadline;
  OAuthTimes times;
};

// Returns the first line without its CR LF, or nothing on stop, deadline, idle limit, a closed
// connection or too much data. The caller keeps fd.
std::optional<std::string> read_request_line(int fd, const LoopContext& ctx) {
  int flags = fcntl(fd, F_GETFL);
  // The receive timeout below only matters on a blocking socket.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // recv wakes after each poll interval so that the loop can look at stop and the clocks again.
  // The interval must come out above zero microseconds, since a zero SO_RCVTIMEO means waiting
  // without limit.
  auto poll_us = std::chrono::duration_cast<std::chrono::microseconds>(ctx.times.poll).count();
  timeval tv{time_t(poll_us / 1'000'000), suseconds_t(poll_us % 1'000'000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Set once and not renewed by arriving bytes, so idle limits the whole time for the line and a
  // client sending byte by byte cannot stretch it.
  const auto taken = Clock::now();
  std::string buf;
  char piece[1024];
  for (;;) {
    if (ctx.stop->load() || Clock::now() >= ctx.deadline || Clock::now() - taken >= ctx.times.idle) return std::nullopt;
    ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return std::nullopt;
    buf.append(piece, size_t(n));
    if (auto end = buf.find("\r\n"); end != std::string::npos) return utf8_lossy(std::string_view(buf).substr(0, end));
    // Checked only while no line end has been found: eight full pieces make exactly 8192 bytes and
    // pass, a ninth goes over.
    if (buf.size() > 8192) return std::nullopt;
  }
}

void serve_oauth_connection(int fd, LoopContext ctx, std::shared_ptr<CallbackChannel> channel) {
  if (auto line = read_request_line(fd, ctx)) {
    if (auto cb = parse_oauth_callback(*line, ctx.nonce)) {
      // After a successful push the connection stays open for the loop to answer; a refused one
      // means the loop has already ended.
      if (!channel->push(std::move(*cb), fd)) close_fd(fd);
    } else {
      // A wrong path or nonce gets a 404 and does not end the wait, so a stray request cannot use
      // up the sign-in.
      write_html_response(fd, "404 Not Found", "");
      close_fd(fd);
    }
  } else {
    close_fd(fd);
  }
  // Comes last, once this thread is done with the socket, and balances the fetch_add in the accept
  // loop.
  channel->active.fetch_sub(1);
}

// fd is set only for Code, where the receiver must answer and close it; the other kinds leave -1.
struct LoopOutcome {
  enum Kind { Code, Error, TimedOut, Stopped } kind = Stopped;
  std::string value;
  int fd = -1;
};

// Loops until a stop, the deadline or the first valid callback. The listener stays the caller's to
// close.
LoopOutcome accept_oauth_callbacks(int listener, const LoopContext& ctx) {
  int flags = fcntl(listener, F_GETFL);
  // accept must not block, or stop, deadline and queue would go unseen until the next connection.
  // If the mode cannot be set, the default outcome is Stopped.
  if (flags < 0 || fcntl(listener, F_SETFL, flags | O_NONBLOCK) < 0) return {};
  auto channel = std::make_shared<CallbackChannel>();
  LoopOutcome out;
  for (;;) {
    if (ctx.stop->load()) {
      out.kind = LoopOutcome::Stopped;
      break;
    }
    if (Clock::now() >= ctx.deadline) {
      out.kind = LoopOutcome::TimedOut;
      break;
    }
    // Looked at before accepting more, so a callback already parsed ends the wait first.
    if (auto got = channel->take()) {
      auto& [cb, fd] = *got;
      if (!cb.is_error) {
        // The browser gets no page yet: its connection travels with the code until finish says how
        // the sign-in went.
        out = {LoopOutcome::Code, std::move(cb.value), fd};
      } else {
        answer_page(fd, ctx.lang, false);
        out = {LoopOutcome::Error, std::move(cb.value), -1};
      }
      break;
    }
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::this_thread::sleep_for(ctx.times.poll);
      continue;
    }
    // fetch_add returns the count before adding, so eight connections may run at once and a ninth
    // sees 8, takes its count back and is closed.
    if (channel->active.fetch_add(1) >= 8) {
      channel->active.fetch_sub(1);
      close_fd(fd);
      continue;
    }
    std::thread(serve_oauth_connection, fd, ctx, channel).detach();
  }
  // Callbacks that lost the race still hold open sockets. After a result they are just closed;
  // after a timeout or stop their browsers get the failure page.
  for (auto& [cb, fd] : channel->close()) {
    if (out.kind == LoopOutcome::Code || out.kind == LoopOutcome::Error)
      close_fd(fd);
    else
      answer_page(fd, ctx.lang, false);
  }
  return out;
}

void expire_held_connection(std::weak_ptr<OAuth> weak, uint64_t id, std::chrono::milliseconds after) {
  std::this_thread::sleep_for(after);
  // The weak pointer lets the OAuth object go while this thread sleeps. self is declared before
  // the lock, so the mutex is released before this reference is dropped.
  auto self = weak.lock();
  if (!self) return;
  std::lock_guard lock(self->mutex);
  // The id check spares a newer sign-in's connection when this one was already finished or
  // cancelled.
  if (self->held && self->held->id == id) {
    spawn_result_page(self->held->socket, self->held->lang, false);
    self->held.reset();
  }
}

}  // namespace

std::string oauth::percent_decode(std::string_view value) {
  std::string bytes;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // In query values "+" stands for a space, so a real plus must arrive as "%2B". A "%" without
    // two hexadecimal digits after it is kept as it is.
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
      bytes += char(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Converted only after all bytes are gathered, since "%C3%A9" is two escapes but one character.
  return utf8_lossy(bytes);
}

std::optional<OAuthCallback> parse_oauth_callback(std::string_view line, std::string_view nonce) {
  std::vector<std::string_view> words;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < line.size() && words.size() < 2) {
    while (i < line.size() && space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  // Only the method and target are needed, so the HTTP version is neither required nor checked.
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  std::string_view target = words[1];
  size_t q = target.find('?');
  if (target.substr(0, q) != "/auth/callback") return std::nullopt;
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  std::optional<std::string> s, code, error;
  // The body runs at least once, harmlessly, for an empty query. When a key is repeated, the last
  // one wins.
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (key == "s") s = oauth::percent_decode(raw);
    else if (key == "code") code = oauth::percent_decode(raw);
    else if (key == "error") error = oauth::percent_decode(raw);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // The nonce is compared before code or error is used, so a request that does not know it has no
  // effect on the sign-in.
  if (!s || !tokens_equal(*s, nonce)) return std::nullopt;
  // An error wins over a code in the same request, and an empty value counts as absent.
  // "s=<nonce>&code=a%2Bb" gives the code "a+b".
  if (error && !error->empty()) return OAuthCallback{true, *error};
  if (code && !code->empty()) return OAuthCallback{false, *code};
  return std::nullopt;
}

// Built from the fixed texts alone; nothing from the request reaches the page.
std::string result_page(PageLang lang, bool ok) {
  const PageTexts& t = texts_of(lang);
  const char* title = ok ? t.ok_title : t.fail_title;
  const char* message = ok ? t.ok_message : t.fail_message;
  std::string page = "<!doctype html><html lang=\"";
  page += t.code;
  page += "\"><head><meta charset=\"utf-8\"><title>";
  page += title;
  page +=
      "</title><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><style>body{margin:0;min-height:"
      "100vh;display:flex;align-items:center;justify-content:center;background:#f5f7fa;color:#1f2937;font-family:"
      "system-ui,-apple-system,\"Segoe UI\",sans-serif}main{max-width:28rem;padding:2rem;text-align:center}h1{font-"
      "size:1.25rem;margin:0 0 .75rem}p{margin:0;color:#4b5563;line-height:1.5}</style></head><body><main><h1>";
  page += title;
  page += "</h1><p>";
  page += message;
  page += "</p></main></body></html>";
  return page;
}

std::string html_response(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // Content-Length counts bytes, as size() does, which matters for the Chinese and German texts.
  out += std::to_string(body.size());
  // The policy blocks every load and script but allows inline styles, which the page's own style
  // element needs.
  out +=
      "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; "
      "style-src 'unsafe-inline'\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

OAuth::~OAuth() {
  if (sign_in) {
    sign_in->stop->store(true);
    // Once wait has taken the listener this field is -1, and close_fd leaves it alone.
    close_fd(sign_in->listener);
  }
  if (held) close_fd(held->socket);
}

std::variant<ListenResult, std::string> OAuth::listen(std::string_view lang) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system pick a free port; getsockname then writes the real one into addr.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, SOMAXCONN) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
    // The text is taken before close, which may change errno.
    std::string err = std::strerror(errno);
    close_fd(fd);
    return err;
  }
  auto nonce = random_hex_token();
  if (!nonce) {
    close_fd(fd);
    return std::string("the system's random source failed");
  }
  ListenResult result;
  {
    std::lock_guard lock(mutex);
    // A new sign-in replaces the old one. If a loop already owns the old listener, the stop flag
    // makes that loop end and its thread closes the socket.
    if (sign_in) {
      sign_in->stop->store(true);
      close_fd(sign_in->listener);
      sign_in.reset();
    }
    if (held) {
      spawn_result_page(held->socket, held->lang, false);
      held.reset();
    }
    // addr holds the port in network byte order, so it is turned round for the caller.
    result = {++last_id, ntohs(addr.sin_port), *nonce};
    sign_in = PendingSignIn{*nonce, std::make_shared<std::atomic<bool>>(false), result.id, fd, page_language(lang)};
  }
  log("listening");
  return result;
}

void OAuth::wait(uint64_t id, std::function<void()> arrived, std::function<void(WaitAnswer)> done) {
  LoopContext ctx;
  int listener = -1;
  {
    std::lock_guard lock(mutex);
    // A listener of -1 means an earlier wait has taken it, so each sign-in can be waited for once.
    if (!sign_in || sign_in->id != id || sign_in->listener < 0) {
      done({"noSession", std::nullopt, std::nullopt});
      return;
    }
    listener = sign_in->listener;
    // Ownership moves to the thread below, so that cancel or a new listen does not close a socket
    // the loop is using.
    sign_in->listener = -1;
    // The time limit starts with this call, not with listen.
    ctx = {sign_in->nonce, sign_in->lang, sign_in->stop, Clock::now() + times.wait, times};
  }
  // Its own thread rather than a pool one: a sign-in may sit here for minutes.
  std::thread([self = shared_from_this(), id, listener, ctx, arrived = std::move(arrived), done = std::move(done)] {
    LoopOutcome out = accept_oauth_callbacks(listener, ctx);
    close_fd(listener);
    std::unique_lock lock(self->mutex);
    // A cancel or a new listen may come between the loop's end and this lock; a code that arrived
    // is then no longer wanted.
    bool valid = self->sign_in && self->sign_in->id == id && !self->sign_in->stop->load();
    if (self->sign_in && self->sign_in->id == id) self->sign_in.reset();
    if (out.kind == LoopOutcome::TimedOut) {
      lock.unlock();
      log("timeout");
      return done({"timeout", std::nullopt, std::nullopt});
    }
    if (out.kind == LoopOutcome::Stopped) {
      lock.unlock();
      log("cancelled");
      return done({"cancelled", std::nullopt, std::nullopt});
    }
    // Runs with the mutex held, so it must be quick and must not wait for anything that needs the
    // lock.
    if (arrived) arrived();
    if (out.kind == LoopOutcome::Error) {
      lock.unlock();
      // Only a known word is logged, not the text that came in with the request.
      log(std::string("callback error (") + (out.value == "access_denied" ? "access_denied" : "other") + ")");
      return done({"", std::nullopt, out.value});
    }
    if (!valid) {
      lock.unlock();
      answer_page(out.fd, ctx.lang, false);
      return done({"cancelled", std::nullopt, std::nullopt});
    }
    log("callback ok");
    if (self->held) close_fd(self->held->socket);
    // Stored before done reports the code, so a finish called in response finds the connection.
    self->held = HeldBrowserConnection{out.fd, id, ctx.lang};
    std::thread(expire_held_connection, std::weak_ptr<OAuth>(self), id, self->times.held).detach();
    // Released before done, which may lead straight to finish or cancel, and both take this mutex.
    lock.unlock();
    done({"", out.value, std::nullopt});
  }).detach();
}

// Does nothing when the connection has already expired, been cancelled or been answered, so a late
// or repeated call is harmless.
void OAuth::finish(uint64_t id, bool ok) {
  std::lock_guard lock(mutex);
  if (held && held->id == id) {
    spawn_result_page(held->socket, held->lang, ok);
    held.reset();
  }
}

void OAuth::cancel(uint64_t id) {
  std::lock_guard lock(mutex);
  // A sign-in is in this slot until its callback arrives and in held afterwards, so both are
  // checked for the id. A running loop notices the flag on its next turn.
  if (sign_in && sign_in->id == id) {
    sign_in->stop->store(true);
    close_fd(sign_in->listener);
    sign_in.reset();
  }
  if (held && held->id == id) {
    spawn_result_page(held->socket, held->lang, false);
    held.reset();
  }
}

void bind_oauth_commands(CommandTable& t) {
  auto oauth_of = [](Invocation& inv) {
    return std::static_pointer_cast<OAuth>(inv.states.at("state"));
  };
  t.bind("oauth_listen", [oauth_of](Invocation& inv) {
    auto r = oauth_of(inv)->listen(inv.arg("lang").get<std::string>());
    if (auto* err = std::get_if<std::string>(&r)) return shell::CommandReply::fail(*err);
    const auto& l = std::get<ListenResult>(r);
    shell::Json out = shell::Json::object();
    out["id"] = l.id;
    out["port"] = l.port;
    out["nonce"] = l.nonce;
    return shell::CommandReply::ok(std::move(out));
  });
  t.bind("oauth_wait", [oauth_of](Invocation& inv) {
    // The real answer goes out through reply when the wait ends, which can be minutes after this
    // handler returned.
    auto reply = inv.answer_later();
    shell::App* app = inv.app;
    std::string label = inv.window;
    auto arrived = [app, label] {
      if (!app) return;
      // arrived is called on the sign-in thread, while GTK may only be used from the main one. The
      // window is looked up by label when the posted work runs, as it may have closed meanwhile.
      app->post([app, label] {
        if (auto* w = app->window(label)) {
          gtk_window_deiconify(w->gtk());
          w->focus();
        }
      });
    };
    oauth_of(inv)->wait(inv.arg("id").get<uint64_t>(), arrived, [reply](WaitAnswer a) {
      // An empty failure means the browser came back: either code or error is then set, and the
      // other is sent as null.
      if (!a.failure.empty()) {
        reply->send(shell::CommandReply::fail(a.failure));
        return;
      }
      shell::Json out = shell::Json::object();
      out["code"] = a.code ? shell::Json(*a.code) : shell::Json(nullptr);
      out["error"] = a.error ? shell::Json(*a.error) : shell::Json(nullptr);
      reply->send(shell::CommandReply::ok(std::move(out)));
    });
    return shell::CommandReply::ok();
  });
  t.bind("oauth_finish", [oauth_of](Invocation& inv) {
    oauth_of(inv)->finish(inv.arg("id").get<uint64_t>(), inv.arg("ok").get<bool>());
    return shell::CommandReply::ok();
  });
  t.bind("oauth_cancel", [oauth_of](Invocation& inv) {
    oauth_of(inv)->cancel(inv.arg("id").get<uint64_t>());
    return shell::CommandReply::ok();
  });
}

}  // namespace zemro
