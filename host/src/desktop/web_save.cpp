// Saving a tab's page into the workspace's "Websites" folder: the PDF a tab shows,
// byte for byte, or an MHTML capture of any other page after the save script has
// loaded and pinned its pictures. Each step that needs the view runs on the main
// thread; the answers, which may be a whole PDF as text, are read on the pool.
#include <webkit2/webkit2.h>

#include <memory>

#include "app/commands.h"
#include "desktop/web.h"
#include "desktop/workspace_entries.h"
#include "platform/devtools.h"

namespace zemro {

namespace {

struct SaveJob {
  shell::App* app = nullptr;
  std::shared_ptr<void> vault_held;  // keeps the state for the job's life
  VaultState* vault = nullptr;
  std::string id;
  std::string title;
  shell::Reply reply;
  bool pdf_tab = false;
};

using Job = std::shared_ptr<SaveJob>;

void fail(const Job& job, const std::string& error) { job->reply->send(shell::CommandReply::fail(error)); }

void store(const Job& job, std::string_view extension, const shell::Bytes& bytes) {
  EntryAnswer saved = save_web_page(*job->vault, job->title, extension, bytes);
  if (!saved.ok()) {
    fail(job, *saved.error);
    return;
  }
  job->reply->send(shell::CommandReply::ok(Json{{"path", saved.path}, {"bytes", uint64_t(bytes.size())}}));
}

bool shows_pdf(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
  return mime && std::string_view(mime) == "application/pdf";
}

void on_capture(const Job& job, const DevtoolsAnswer& answer) {
  if (!answer.ok()) {
    fail(job, answer.error);
    return;
  }
  const Json& data = answer.value->is_object() ? answer.value->value("data", Json()) : Json();
  std::string text = data.is_string() ? data.get<std::string>() : std::string();
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    fail(job, "emptyPage");
    return;
  }
  store(job, "mhtml", shell::Bytes(text.begin(), text.end()));
}

void capture(const Job& job) {
  TabAnswer tab = find_web_tab(*job->app, job->id);
  if (!tab.ok()) {
    fail(job, *tab.error);
    return;
  }
  call_devtools(*job->app, tab.view->view(), "Page.captureSnapshot", R"({"format":"mhtml"})",
                [job](DevtoolsAnswer a) { on_capture(job, a); });
}

void on_script(const Job& job, const DevtoolsAnswer& answer) {
  Json value;
  if (answer.ok()) {
    const Json& v = *answer.value;
    if (v.is_object() && v.contains("result") && v["result"].is_object()) value = v["result"].value("value", Json());
  }
  if (value.is_object() && value.value("kind", Json()) == "pdf") {
    if (value.contains("error") && value["error"].is_string()) {
      fail(job, value["error"].get<std::string>());
      return;
    }
    const Json& data = value.value("data", Json());
    auto bytes = decode_base64(data.is_string() ? data.get<std::string>() : std::string());
    if (!bytes) {
      fail(job, "emptyPage");
      return;
    }
    if (bytes->size() < 4 || std::string_view(reinterpret_cast<const char*>(bytes->data()), 4) != "%PDF") {
      fail(job, "notPdf");
      return;
    }
    store(job, "pdf", *bytes);
    return;
  }
  // A PDF whose script failed is never saved as a capture of the viewer.
  if (!answer.ok() && job->pdf_tab) {
    fail(job, answer.error);
    return;
  }
  job->app->post([job] { capture(job); });
}

void start(const Job& job) {
  TabAnswer tab = find_web_tab(*job->app, job->id);
  if (!tab.ok()) {
    fail(job, *tab.error);
    return;
  }
  job->pdf_tab = shows_pdf(tab.view->view());
  Json params{{"expression", save_script()}, {"awaitPromise", true}, {"returnByValue", true}};
  call_devtools(*job->app, tab.view->view(), "Runtime.evaluate", params.dump(),
                [job](DevtoolsAnswer a) { on_script(job, a); });
}

}  // namespace

void bind_web_save_command(CommandTable& t) {
  t.bind("web_save", [](Invocation& inv) {
    if (!inv.app) return shell::CommandReply::fail("unavailable");
    auto job = std::make_shared<SaveJob>();
    job->app = inv.app;
    job->vault_held = inv.states.at("state");
    job->vault = &inv.state<VaultState>("state");
    job->id = inv.arg("id").get<std::string>();
    job->title = inv.arg("title").get<std::string>();
    job->reply = inv.answer_later();
    job->app->post([job] { start(job); });
    return shell::CommandReply::ok();
  });
}

}  // namespace zemro
