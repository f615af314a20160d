/*
 * Answers a few DevTools-style methods against a WebKit view, with JSON in and out. call_devtools
 * puts the request into one shared Call, arms a destroy handler and a timer on it, then picks the
 * work by method name. Callbacks hold the Call through heap copies of its shared pointer, so it
 * outlives whichever of them runs last. Results and errors alike end in finish, where the first to
 * arrive wins, disarms the rest and hands the making and delivery of the answer to the app's pool.
 * The Call's own state belongs to the main thread.
 */
#include "platform/devtools.h"

#include <memory>

namespace zemro {

namespace {

using MakeAnswer = std::function<DevtoolsAnswer()>;

DevtoolsAnswer failed(std::string error) { return {std::nullopt, std::move(error)}; }

// One call in flight: answered once, by WebKit, the time limit or the view's end.
struct Call {
  shell::App* app = nullptr;
  DevtoolsDone done;
  // Borrowed without a reference; the destroy handler ends a pending call before the view goes.
  WebKitWebView* view = nullptr;
  GCancellable* cancel = g_cancellable_new();
  guint timer = 0;
  gulong destroy_handler = 0;
  bool finished = false;
  ~Call() { g_object_unref(cancel); }
};

using CallRef = std::shared_ptr<Call>;

// Main thread. The answer is made on the pool: it may be a page or a PDF as text.
void finish(const CallRef& call, MakeAnswer make) {
  if (call->finished) return;
  // Set first, so that a callback set off by the cancel below finds the call already answered.
  call->finished = true;
  if (call->timer) g_source_remove(call->timer);
  call->timer = 0;
  if (call->destroy_handler) g_signal_handler_disconnect(call->view, call->destroy_handler);
  call->destroy_handler = 0;
  g_cancellable_cancel(call->cancel);
  call->app->spawn([done = std::move(call->done), make = std::move(make)] { done(make()); });
}

void finish_error(const CallRef& call, std::string error) {
  finish(call, [error = std::move(error)] { return failed(error); });
}

void finish_value(const CallRef& call, Json value) {
  finish(call, [value = std::move(value)] { return DevtoolsAnswer{value, {}}; });
}

// Hands a CallRef through a C callback's user data.
gpointer hold(const CallRef& call) { return new CallRef(call); }
// Frees the holder, so it may run just once for each hold; the signal and the timer free theirs
// through destroy notifies instead, as they may never fire.
CallRef take(gpointer data) {
  auto* held = static_cast<CallRef*>(data);
  CallRef call = *held;
  delete held;
  return call;
}

// Takes over the error and frees it; null gives "unknown error".
std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void evaluate(const CallRef& call, const Json& params) {
  if (!params.is_object() || !params.contains("expression") || !params["expression"].is_string()) {
    finish_error(call, "Invalid parameters: expression");
    return;
  }
  // The expression becomes the value a function answers; the call awaits a promise.
  std::string body = "return (\n" + params["expression"].get<std::string>() + "\n);";
  // For "1 + 1" the body is "return (\n1 + 1\n);", where the line breaks keep a trailing line
  // comment from swallowing the bracket. The parentheses admit an expression, not statements.
  webkit_web_view_call_async_javascript_function(
      call->view, body.c_str(), -1, nullptr, nullptr, nullptr, call->cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        CallRef call = take(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          // After a timeout or the view's end the cancelled call still lands here, with nothing
          // left to do but free the error.
          if (!call->finished) finish_error(call, error_text(error));
          else if (error) g_error_free(error);
          return;
        }
        // undefined has no JSON form; the empty text then becomes an empty result object without a
        // value.
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        g_object_unref(value);
        std::string text = json ? json : "";
        g_free(json);
        // Just the plain string crosses to the pool; the JSCValue is already released on the main
        // thread.
        finish(call, [text = std::move(text)]() -> DevtoolsAnswer {
          if (text.empty()) return {Json{{"result", Json::object()}}, {}};
          Json parsed = Json::parse(text, nullptr, false);
          if (parsed.is_discarded()) return failed("the reply is not JSON");
          return {Json{{"result", {{"value", std::move(parsed)}}}}, {}};
        });
      },
      hold(call));
}

void capture(const CallRef& call, const Json& params) {
  if (params.is_object() && params.contains("format") && params["format"] != "mhtml") {
    finish_error(call, "Unsupported format");
    return;
  }
  webkit_web_view_save(
      call->view, WEBKIT_SAVE_MODE_MHTML, call->cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        CallRef call = take(data);
        GError* error = nullptr;
        GInputStream* stream = webkit_web_view_save_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!stream) {
          if (!call->finished) finish_error(call, error_text(error));
          else if (error) g_error_free(error);
          return;
        }
        // Reading may block, so it happens on the pool, where the lambda also releases the stream.
        finish(call, [stream]() -> DevtoolsAnswer {
          std::string text;
          char buffer[65536];
          GError* read_error = nullptr;
          for (;;) {
            gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &read_error);
            // Zero is the end of the stream and a negative count an error, which discards the text
            // read so far.
            if (n <= 0) break;
            text.append(buffer, size_t(n));
          }
          g_object_unref(stream);
          if (read_error) return failed(error_text(read_error));
          return {Json{{"data", std::move(text)}}, {}};
        });
      },
      hold(call));
}

void add_script(const CallRef& call, const Json& params) {
  if (!params.is_object() || !params.contains("source") || !params["source"].is_string()) {
    finish_error(call, "Invalid parameters: source");
    return;
  }
  std::string world = params.contains("worldName") && params["worldName"].is_string()
                          ? params["worldName"].get<std::string>()
                          : std::string();
  std::string source = params["source"].get<std::string>();
  // An empty or missing world name puts the script in the page's own world.
  WebKitUserScript* script =
      world.empty() ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                    : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(),
                                                       nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(call->view), script);
  webkit_user_script_unref(script);
  // Missing data reads as 0, so the first script added to a view gets identifier "1".
  auto count = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(call->view), "zemro-devtools-scripts")) + 1;
  g_object_set_data(G_OBJECT(call->view), "zemro-devtools-scripts", GUINT_TO_POINTER(count));
  finish_value(call, Json{{"identifier", std::to_string(count)}});
}

}  // namespace

void call_devtools(shell::App& app, WebKitWebView* view, const std::string& method, const std::string& params,
                   DevtoolsDone done) {
  auto call = std::make_shared<Call>();
  call->app = &app;
  call->done = std::move(done);
  call->view = view;
  if (!view) {
    finish_error(call, "noPage");
    return;
  }
  // Empty parameters count as {}; JSON that is not an object passes here and is left to the
  // methods.
  Json parsed = Json::parse(params.empty() ? "{}" : params, nullptr, false);
  if (parsed.is_discarded()) {
    finish_error(call, "Invalid parameters: not JSON");
    return;
  }
  // The handler and the timer are armed before the dispatch, so finish can disarm them whichever
  // way the call ends.
  call->destroy_handler = g_signal_connect_data(
      view, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) {
        CallRef call = *static_cast<CallRef*>(data);
        // The view is going: its handler goes with it.
        call->destroy_handler = 0;
        finish_error(call, "noPage");
      }),
      hold(call), [](gpointer data, GClosure*) { delete static_cast<CallRef*>(data); }, GConnectFlags(0));
  call->timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kDevtoolsTimeoutSeconds,
      [](gpointer data) -> gboolean {
        CallRef call = *static_cast<CallRef*>(data);
        // Zeroed so that finish does not remove the source now running; the return value does
        // that.
        call->timer = 0;
        finish_error(call, "timeout");
        return G_SOURCE_REMOVE;
      },
      hold(call), [](gpointer data) { delete static_cast<CallRef*>(data); });

  if (method == "Page.enable") {
    finish_value(call, Json::object());
  } else if (method == "Page.addScriptToEvaluateOnNewDocument") {
    add_script(call, parsed);
  } else if (method == "Runtime.evaluate") {
    evaluate(call, parsed);
  } else if (method == "Page.captureSnapshot") {
    capture(call, parsed);
  } else {
    finish_error(call, "'" + method + "' wasn't found");
  }
}

}  // namespace zemro
