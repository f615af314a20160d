/*
 * Answers the web context's requests for the program's own files, for commands and for the schemes
 * registered by handlers. A command passes the origin check first, then its body is read and
 * parsed into a CommandCall, and its ReplyChannel later turns the answer into a response. Custom
 * schemes hand a copied request to a spawned handler instead. Both take a reference on the WebKit
 * request before leaving the callback and post the final step back through the app, where finish
 * sends the response and the reference is dropped.
 */
#include "shell/schemes.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>

#include "shell/ipc.h"
#include "shell/log.h"

namespace shell {

namespace {

// Names are lower-cased because callers look up "origin" and "content-type" in that form; of a
// repeated header the last value stays.
std::map<std::string, std::string> read_headers(SoupMessageHeaders* headers) {
  std::map<std::string, std::string> out;
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    out[key] = value ? value : "";
  }
  return out;
}

// Reads a request body to its end and lets go of it: WebKit hands each body
// over as ours, so one kept would hold every command's arguments for good.
std::string take_body(GInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  g_object_unref(stream);
  return out;
}

// A missing view or a view without a label gives an empty string, which is_program_label refuses.
std::string label_of(WebKitWebView* view) {
  if (!view) return {};
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "zemro-label"));
  return label ? label : "";
}

// A braced list such as {} gives the compiler nothing to deduce Headers from, so the default type
// stands in; a map of CORS headers is deduced as usual.
template <class Headers = std::vector<std::pair<std::string, std::string>>>
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, const Headers& headers,
            std::string body) {
  // The body moves to the heap and the GBytes points into it, so a large answer is not copied
  // again. The string is deleted when the last reference to the bytes goes, which may be after
  // this function returns.
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  // The header list replaces what the response had, so it carries the type too.
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    soup_message_headers_append(out, "Content-Type", content_type.c_str());
  }
  for (const auto& [k, v] : headers) soup_message_headers_append(out, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, out);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response keeps the stream and the stream keeps the bytes, so dropping our references here
  // does not cut off a body still being read.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A command's answer as the scheme sends it.
struct Answer {
  int status;
  const char* type;
  std::string body;
};

Answer encoded(CommandReply reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Value:
      // Text that is not valid UTF-8 is written with replacement characters; the default handling
      // would throw instead.
      return {200, "application/json", reply.value.dump(-1, ' ', false, Json::error_handler_t::replace)};
    case CommandReply::Kind::Encoded:
      return {200, "application/json", std::move(reply.text)};
    case CommandReply::Kind::Bytes:
      return {200, "application/octet-stream", std::string(reply.bytes.begin(), reply.bytes.end())};
    case CommandReply::Kind::Error:
      break;
  }
  // Status 400 makes res.ok false in the page, so invoke throws this JSON value to its caller.
  return {400, "application/json", reply.error.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

}  // namespace

// The web context's scheme callbacks; each answers its request exactly once, on the main thread.
struct SchemeGlue {
  static void app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    // A web tab's page gets nothing of the program, its pages included.
    if (label_of(webkit_uri_scheme_request_get_web_view(request)).rfind("web-", 0) == 0) {
      finish(request, 403, "text/plain; charset=utf-8", {}, "forbidden");
      return;
    }
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto asset = app->context().assets.get(path);
    // Any other path is a route of the single-page app (a page id may hold a dot):
    // serve the boot page. Missing build files stay "not found".
    if (!asset && path.rfind("/assets/", 0) != 0) asset = app->context().assets.get("index.html");
    if (!asset) {
      finish(request, 404, "text/plain; charset=utf-8", {}, "not found");
      return;
    }
    finish(request, 200, asset->mime, {{"Cache-Control", "no-cache"}}, *asset->data);
  }

  static void ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    const char* method_c = webkit_uri_scheme_request_get_http_method(request);
    std::string method = method_c ? method_c : "GET";
    auto headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    std::string label = label_of(view);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    std::string origin = headers.count("origin") ? headers["origin"] : "";
#ifdef ZEMRO_DEV_SERVER
    const char* dev_origin = kDevOrigin;
#else
    const char* dev_origin = "";
#endif
    // Both the label and the address now shown must fit: a program window that has moved on to
    // another page loses its right to call.
    bool program_page = is_program_label(label) && page && app->is_program_page(label, page);
    IpcAccess access = judge_ipc_request(method, origin, program_page, kAppOrigin, dev_origin);
    std::map<std::string, std::string> cors;
    if (access != IpcAccess::Refuse) {
      // The origin is echoed only after it was judged the program's own. A refused request gets no
      // such header, so a foreign page cannot read even the refusal.
      cors = {{"Access-Control-Allow-Origin", origin},
              {"Access-Control-Allow-Methods", "POST, OPTIONS"},
              {"Access-Control-Allow-Headers", "*"},
              {"Access-Control-Expose-Headers", "*"}};
    }
    // Only the program's own pages in the program's windows may call, and only by
    // fetch; anything else (a web tab's site, a frame from elsewhere, a navigation
    // of any frame) is refused before anything runs.
    if (access == IpcAccess::Refuse) {
      log_line("app_lib", "[ipc] refused a " + method + " from " +
                              (label.empty() ? std::string("an unknown view") : label) + " with origin \"" +
                              origin + "\"");
      finish(request, 403, "application/json", cors, Json("forbidden").dump());
      return;
    }
    if (access == IpcAccess::Preflight) {
      finish(request, 204, "text/plain", cors, "");
      return;
    }

    std::string path = webkit_uri_scheme_request_get_path(request);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);

    CommandCall call;
    // A name with a malformed escape is kept as it came, so it still reaches handle_command as
    // text.
    call.name = uri_decoded(path).value_or(path);
    call.headers = headers;
    call.label = label;
    std::string body = take_body(webkit_uri_scheme_request_get_http_body(request));
    std::string type = headers.count("content-type") ? headers["content-type"] : "";
    // Only the start is compared, so parameters after the type do not matter.
    if (type.rfind("application/octet-stream", 0) == 0) {
      call.body = Bytes(body.begin(), body.end());
    } else if (body.empty()) {
      // No body means no arguments, the same empty record that invoke sends when it is called
      // without any.
      call.body = Json::object();
    } else {
      // Too deep a body is refused before anything copies or writes it out recursively.
      Json parsed(Json::value_t::discarded);
      if (is_nested_within(body, kMaxBodyDepth)) parsed = parse_command_body(body, call.repeated);
      if (parsed.is_discarded()) {
        finish(request, 400, "application/json", cors, Json("invalid JSON body").dump());
        return;
      }
      call.body = std::move(parsed);
    }

    // The answer may come long after this callback has returned, so the request is held until the
    // posted step has finished it. The channel lets its sink run once, even if it is dropped
    // unanswered, so this reference is released once.
    g_object_ref(request);
    call.reply = std::make_shared<ReplyChannel>([app, request, cors](CommandReply reply) {
      // Written out where the answer was made: a large one would hold up the main thread.
      auto answer = std::make_shared<Answer>(encoded(std::move(reply)));
      // Sharing the answer lets the closure be copied without copying the body. finish then moves
      // the body out, so the posted step is good for one run.
      app->post([request, cors, answer]() {
        finish(request, answer->status, answer->type, cors, std::move(answer->body));
        g_object_unref(request);
      });
    });
    app->handle_command(std::move(call));
  }

  static void custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
    // The data pointer carries the handler here, so the app has to come from elsewhere.
    auto* app = current_app();
    auto* handler = static_cast<SchemeHandler*>(data);
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    req.headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
    req.label = label_of(webkit_uri_scheme_request_get_web_view(request));
    g_object_ref(request);
    // Each call of the responder finishes the request and drops the one reference taken above, so
    // a handler must call it exactly once: without a call the request stays open, and a second one
    // would release a reference that is not held.
    auto responder = [app, request](SchemeResponse res) {
      app->post([request, res = std::move(res)]() mutable {
        finish(request, res.status, res.content_type, res.headers, std::move(res.body));
        g_object_unref(request);
      });
    };
    app->spawn([app, handler, req = std::move(req), responder]() mutable { (*handler)(*app, std::move(req), responder); });
  }

  static void register_all(App& app) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context_);
    webkit_web_context_register_uri_scheme(app.web_context_, kAppScheme, app_scheme, &app, nullptr);
    webkit_web_context_register_uri_scheme(app.web_context_, kIpcScheme, ipc_scheme, &app, nullptr);
    // Registered as secure, the schemes are not blocked as mixed content. Being CORS-enabled lets
    // a page of the app scheme fetch from the command scheme, which is another origin to it.
    for (const char* scheme : {kAppScheme, kIpcScheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    for (auto& [scheme, handler] : app.schemes_) {
      // WebKit keeps the address of the handler inside app.schemes_, so the entry must neither
      // move nor be destroyed while the context can still call it.
      webkit_web_context_register_uri_scheme(app.web_context_, scheme.c_str(), custom_scheme, &handler, nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
  }
};

// Covers the handlers that app.schemes_ holds at this moment; one added later is not registered by
// this call.
void register_schemes(App& app) { SchemeGlue::register_all(app); }

}  // namespace shell
