#pragma once
// The DevTools calls the web tabs make, on a WebKit web view: the few methods the
// program uses, each mapped to WebKit's own means.
//   "Page.enable"                            -> nothing, answers {}
//   "Page.addScriptToEvaluateOnNewDocument"  -> a document-start user script in
//       every frame, in the script world `worldName` (the page's when absent),
//       answers {"identifier"}
//   "Runtime.evaluate"                       -> the expression run in the page's
//       world, a promise awaited, answers {"result":{"value"}} (no "value" for
//       undefined); a thrown error is the call's error
//   "Page.captureSnapshot"                   -> the page saved as MHTML, {"data"}
// Any other method fails. Every call is answered exactly once: with the value,
// or an error text (WebKit's, the JSON reader's, "timeout" after 120 s, or
// "noPage" as soon as its view is destroyed), so one hung page never holds the
// calls chained behind it.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"

namespace zemro {

using shell::Json;

struct DevtoolsAnswer {
  std::optional<Json> value;
  std::string error;  // when there is no value
  bool ok() const { return value.has_value(); }
};

using DevtoolsDone = std::function<void(DevtoolsAnswer)>;

inline constexpr unsigned kDevtoolsTimeoutSeconds = 120;

// Main thread only. `done` runs on the task pool (a reply may be large: a page
// or a PDF as text is read there, never on the main thread).
void call_devtools(shell::App& app, WebKitWebView* view, const std::string& method, const std::string& params,
                   DevtoolsDone done);

}  // namespace zemro
