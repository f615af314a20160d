// The loopback listener for media elements: libsoup's server on a thread and main
// context of its own, bound to 127.0.0.1 on a free port. Only requests for
// "127.0.0.1:<port>" whose first path component is the process's token get past
// the door; then the media rules run on the path as the client meant it, without
// the scheme's 4 MiB cap, and the body streams from the file in bounded pieces,
// as WebKitGTK's player takes the end of a 206 for the end of the stream.
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>

#include "desktop/media.h"
#include "shell/random_token.h"

namespace zemro {

namespace {

// One piece of a streamed body; far below the 4 MiB bound, so memory stays small.
constexpr uint64_t kPiece = 262'144;

struct Listener {
  std::string token;
  std::string host;  // "127.0.0.1:<port>"
  MediaStatesLookup states;
};

struct Stream {
  MediaPlan plan;
  uint64_t sent = 0;
};

void refuse(SoupServerMessage* msg, int status) {
  soup_server_message_set_status(msg, guint(status), nullptr);
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg), 0);
}

// Appends the next piece, or completes the body after the last one or on a read
// failure (the headers are gone by then: the client sees a short body).
void write_next(SoupServerMessage* msg, Stream* stream) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (stream->sent >= stream->plan.length) {
    soup_message_body_complete(body);
    return;
  }
  uint64_t want = std::min(kPiece, stream->plan.length - stream->sent);
  auto* buffer = static_cast<char*>(g_malloc(want));
  ssize_t n;
  do {
    n = ::pread(stream->plan.fd, buffer, want, off_t(stream->plan.first + stream->sent));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    g_free(buffer);
    soup_message_body_complete(body);
    return;
  }
  stream->sent += uint64_t(n);
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(buffer), gsize(n));
}

void serve(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(in, "Host");
  // libsoup hands the path decoded (and refuses a malformed escape with 400);
  // it is escaped again for the media rules, which decode what they get, so
  // that a name holding "%" is decoded once, not twice.
  GUri* uri = soup_server_message_get_uri(msg);
  gchar* escaped = g_uri_escape_string(uri && g_uri_get_path(uri) ? g_uri_get_path(uri) : "", "/", TRUE);
  std::string sent(escaped);
  g_free(escaped);
  std::string_view rest = sent;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  auto slash = rest.find('/');
  std::string_view token = rest.substr(0, slash);
  // The door first: nothing of the path is looked at for a stranger.
  if (!host || listener->host != host || slash == std::string_view::npos || !tokens_equal(token, listener->token)) {
    refuse(msg, 403);
    return;
  }
  MediaRequest request;
  request.method = soup_server_message_get_method(msg);
  request.path = std::string(rest.substr(slash));
  const char* range = soup_message_headers_get_one(in, "Range");
  if (range) request.headers["range"] = range;

  auto [state, opened] = listener->states();
  if (!state || !opened) {
    refuse(msg, 404);
    return;
  }
  auto stream = std::make_unique<Stream>();
  stream->plan = plan_media_response(*state, *opened, request, kMediaNoCap);
  MediaPlan& plan = stream->plan;
  soup_server_message_set_status(msg, guint(plan.head.status), nullptr);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  bool sized = false;
  for (const auto& [name, value] : plan.head.headers) {
    if (name == "Content-Length") {
      soup_message_headers_set_content_length(out, goffset(std::stoull(value)));
      sized = true;
    } else {
      soup_message_headers_append(out, name.c_str(), value.c_str());
    }
  }
  if (!sized) soup_message_headers_set_content_length(out, 0);
  if (!plan.has_body() || plan.length == 0) return;

  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  Stream* held = stream.release();
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer s) {
                     write_next(m, static_cast<Stream*>(s));
                   }),
                   held);
  g_signal_connect_data(
      msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer) {}), held,
      [](gpointer s, GClosure*) { delete static_cast<Stream*>(s); }, GConnectFlags(0));
  write_next(msg, held);
}

}  // namespace

MediaStates app_media_states() {
  shell::App* app = shell::current_app();
  if (!app) return {};
  return {app->states().get<VaultState>(), app->states().get<Opened>()};
}

MediaListenerStart start_media_listener(MediaStatesLookup states) {
  auto token = random_hex_token();
  if (!token) return {std::nullopt, "no random token for the media listener"};
  std::promise<MediaListenerStart> started;
  auto result = started.get_future();
  try {
    std::thread([token = *token, states = std::move(states), &started]() mutable {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      auto* listener = new Listener{std::move(token), {}, std::move(states)};
      SoupServer* server = soup_server_new("server-header", nullptr, nullptr);
      GError* error = nullptr;
      GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
      GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
      g_object_unref(loopback);
      bool ok = soup_server_listen(server, address, SoupServerListenOptions(0), &error);
      g_object_unref(address);
      if (!ok) {
        started.set_value({std::nullopt, std::string("media listener: ") + (error ? error->message : "cannot listen")});
        if (error) g_error_free(error);
        return;
      }
      guint port = 0;
      GSList* uris = soup_server_get_uris(server);
      if (uris) port = guint(g_uri_get_port(static_cast<GUri*>(uris->data)));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      listener->host = "127.0.0.1:" + std::to_string(port);
      soup_server_add_handler(server, nullptr, serve, listener, nullptr);
      started.set_value({"http://" + listener->host + "/" + listener->token + "/", {}});
      // Serves until the process ends.
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);
    }).detach();
  } catch (const std::exception&) {
    return {std::nullopt, "cannot start the media listener's thread"};
  }
  return result.get();
}

}  // namespace zemro
