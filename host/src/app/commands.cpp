/*
 * Declares the commands that pages can call and carries each call from its name to its reply.
 * CommandTable::declared lists the signatures, and program_commands attaches the bodies once, on
 * first use. dispatch then looks up the name, fill gathers the states and arguments the signature
 * asks for, and run_body runs the body and sends its answer. Async commands do the last two steps
 * in a task given to the runner, so the table and the states must outlive those tasks. The end of
 * the path is the same for both kinds: a failure at any of these steps becomes an error reply,
 * except an unknown name, which is left to the caller.
 */
#include "app/commands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "desktop/agent.h"
#include "desktop/app_windows.h"
#include "desktop/mcp.h"
#include "desktop/oauth.h"
#include "desktop/opened.h"
#include "desktop/vault.h"
#include "desktop/workspace.h"
#include "shell/facilities/facilities.h"

namespace zemro {

namespace {

// The name is both the key under which fill stores the state and the word used in its error text;
// the type alone decides what is looked up. The pointer loses its type here, so a body must cast
// it back to the same T.
template <class T>
HostParam state_param(const char* name) {
  return {name, [](const shell::States& s) { return std::static_pointer_cast<void>(s.get<T>()); }};
}

// A null lookup tells fill to skip the entry, as the window label and the app reach the body by
// fields of their own.
const HostParam kWindow{"window", nullptr};
const HostParam kApp{"app", nullptr};
const HostParam kVault = state_param<VaultState>("state");
// The same state as kVault under another name; a body must ask for the name its command declares.
// Names must also differ within one command: kVault and kOAuth are both "state", so listing both
// would leave only the later one.
const HostParam kVaultAsVault = state_param<VaultState>("vault");
const HostParam kOAuth = state_param<OAuth>("state");
const HostParam kAppWindows = state_param<AppWindows>("state");
const HostParam kOpened = state_param<Opened>("opened");
const HostParam kDrops = state_param<Drops>("drops");
const HostParam kPending = state_param<Pending>("pending");
const HostParam kAgents = state_param<Agents>("agents");
const HostParam kRelay = state_param<McpRelay>("relay");
const HostParam kDialog = state_param<DialogState>("dialog");

// Values for the async flag of cmd. With S the body runs inside dispatch on the calling thread and
// holds it until done; with A it runs wherever the runner puts it.
constexpr bool S = false;
constexpr bool A = true;
constexpr ArgType kText = ArgType::Text;
constexpr ArgType kOptText = ArgType::OptionalText;
constexpr ArgType kNumber = ArgType::Number;
constexpr ArgType kInt = ArgType::Integer;
constexpr ArgType kOptInt = ArgType::OptionalInteger;
constexpr ArgType kBool = ArgType::Boolean;
constexpr ArgType kList = ArgType::TextList;

// The body stays null until bind sets it, and until then a call to the command is answered with
// "unavailable".
CommandSpec cmd(std::string name, bool async, std::vector<HostParam> context, std::vector<ArgSpec> args = {}) {
  return CommandSpec{std::move(name), async, std::move(context), std::move(args), false, nullptr};
}

// Declares no named arguments, so read_arg, which refuses bytes, is never called for it. The body
// reads the payload itself through inv.body.
CommandSpec raw_cmd(std::string name, std::vector<HostParam> context) {
  return CommandSpec{std::move(name), S, std::move(context), {}, true, nullptr};
}

}  // namespace

// In each entry the states come before the arguments, and fill works through both in the order
// written here, so that order decides which error a call with several faults gets. Argument keys
// must match the page's spelling exactly, as in "onConflict".
CommandTable CommandTable::declared() {
  CommandTable t;
  t.specs_ = {
      cmd("add_opened_to_workspace", A, {kVault, kOpened}, {{"key", kText}}),
      cmd("agent_chat_holder", S, {kWindow, kAgents}, {{"chat", kText}}),
      cmd("agent_claim_chat", S, {kWindow, kAgents}, {{"chat", kOptText}}),
      cmd("agent_deepseek_key", A, {}, {{"key", kText}}),
      cmd("agent_login_cancel", S, {kWindow, kAgents}),
      cmd("agent_login_code", S, {kWindow, kAgents}, {{"code", kText}}),
      cmd("agent_login_start", A, {kApp, kWindow, kAgents}, {{"provider", kText}}),
      cmd("agent_logout", A, {}, {{"provider", kText}}),
      cmd("agent_mcp_bridge", S, {kWindow, kRelay}),
      cmd("agent_opencode_key", A, {}, {{"key", kText}}),
      cmd("agent_providers", A, {}),
      cmd("agent_start", A, {kApp, kWindow, kAgents, kVaultAsVault, kRelay}, {{"opts", ArgType::Value}}),
      cmd("agent_stop", S, {kAgents}, {{"run", kInt}}),
      cmd("agent_stop_all", S, {kWindow, kAgents}),
      cmd("agent_write", S, {kAgents}, {{"run", kInt}, {"line", kText}}),
      cmd("app_instance_id", S, {}),
      cmd("app_window_labels", S, {kApp}),
      cmd("attach_clipboard", S, {kVault, kPending}),
      cmd("attach_dropped", S, {kVault, kDrops, kPending}, {{"paths", kList}}),
      cmd("attach_pending", A, {kApp, kVault, kPending}, {{"onConflict", ArgType::Value}}),
      cmd("boot_elapsed", S, {}),
      cmd("boot_shown", S, {kApp}),
      cmd("check_attachments", S, {kVault, kPending}),
      cmd("close_app_window", S, {kWindow}),
      cmd("close_workspace", S, {kVault}),
      cmd("create_workspace", S, {kVault}, {{"name", kText}, {"inPicked", kBool}}),
      cmd("create_workspace_drawing", S, {kVault}, {{"dir", kText}, {"name", kText}}),
      cmd("create_workspace_folder", S, {kVault}, {{"dir", kText}, {"name", kText}}),
      cmd("create_workspace_note", S, {kVault}, {{"dir", kText}, {"name", kText}}),
      cmd("delete_workspace_entry", A, {kVault}, {{"path", kText}}),
      cmd("drop_note_images", A, {kVault, kDrops}, {{"paths", kList}}),
      cmd("find_workspace_notes", A, {kVault}, {{"name", kText}, {"files", kBool}}),
      cmd("focus_app_window", S, {kApp}, {{"label", kText}}),
      cmd("forget_workspace", S, {kVault}, {{"path", kText}}),
      cmd("import_dropped", A, {kVault, kDrops}, {{"dir", kText}, {"paths", kList}}),
      cmd("keep_app_window_open", S, {kWindow, kAppWindows}),
      cmd("list_recent_workspaces", S, {kVault}),
      cmd("list_tree_folder", A, {kVault}, {{"dir", kText}, {"byTime", kBool}}),
      cmd("list_workspace", A, {kVault}, {{"dir", kText}}),
      cmd("list_workspace_files", A, {kVault}, {{"limit", kOptInt}}),
      cmd("list_workspace_notes", A, {kVault}, {{"files", kBool}}),
      cmd("mcp_ready", S, {kApp, kRelay}),
      cmd("mcp_reply", S, {kRelay}, {{"conn", kInt}, {"line", kText}, {"seq", kOptInt}}),
      cmd("move_workspace_entry", S, {kVault}, {{"path", kText}, {"dir", kText}}),
      cmd("oauth_cancel", S, {kOAuth}, {{"id", kInt}}),
      cmd("oauth_finish", S, {kOAuth}, {{"id", kInt}, {"ok", kBool}}),
      cmd("oauth_listen", S, {kOAuth}, {{"lang", kText}}),
      cmd("oauth_wait", A, {kWindow, kOAuth}, {{"id", kInt}}),
      cmd("open_app_window", A, {kApp, kWindow, kAppWindows}, {{"route", kText}}),
      cmd("open_opened_folder", S, {kVaultAsVault, kOpened}, {{"key", kText}}),
      cmd("open_picked_workspace", S, {kVault}),
      cmd("open_vault_folder", S, {kApp, kVault}, {{"which", kText}}),
      cmd("open_workspace", S, {kVault}, {{"path", kText}}),
      cmd("pick_attachments", A, {kApp, kVault, kPending, kDialog}),
      cmd("pick_note_files", A, {kApp, kVault, kDialog}, {{"kind", kText}}),
      cmd("pick_vault_folder", A, {kApp, kVault, kDialog}),
      cmd("pick_workspace_folder", A, {kApp, kVault, kDialog}),
      cmd("pick_workspace_location", A, {kApp, kVault, kDialog}),
      cmd("read_dropped_image", S, {kDrops}, {{"path", kText}}),
      cmd("read_wiki_pages", A, {kVault}, {{"pages", ArgType::PagePairs}, {"deflate", ArgType::OptionalBoolean}}),
      cmd("read_workspace_document", S, {kVault, kOpened}, {{"path", kText}}),
      cmd("read_workspace_file", S, {kVault, kOpened}, {{"path", kText}}),
      cmd("read_workspace_image", S, {kVault, kOpened}, {{"path", kText}}),
      cmd("read_workspace_pdf", S, {kVault, kOpened}, {{"path", kText}}),
      cmd("relocate_vault", S, {kApp, kVault}),
      cmd("rename_workspace_entry", S, {kVault}, {{"path", kText}, {"name", kText}}),
      cmd("reveal_wiki_entry", S, {kApp, kVault}, {{"path", kText}}),
      cmd("reveal_workspace_entry", S, {kApp, kVault}, {{"path", kText}}),
      raw_cmd("save_pasted_image", {kVault}),
      cmd("search_workspace", A, {kVault}, {{"terms", kList}, {"limit", kOptInt}}),
      cmd("set_window_route", S, {kWindow, kAppWindows}, {{"route", kText}}),
      cmd("spell_check", A, {}, {{"text", kText}, {"languages", kList}}),
      cmd("spell_suggest", A, {}, {{"word", kText}, {"languages", kList}}),
      raw_cmd("stage_pasted", {kPending}),
      cmd("stat_wiki_pages", A, {kVault}, {{"pages", ArgType::PagePairs}}),
      cmd("take_opened_files", A, {kVaultAsVault, kOpened}),
      cmd("vault_status", S, {kVault}),
      cmd("web_close", S, {kApp}, {{"id", kText}}),
      cmd("web_go", S, {kApp}, {{"id", kText}, {"to", kText}}),
      cmd("web_open", A, {kApp, kWindow},
          {{"id", kText}, {"url", kText}, {"x", kNumber}, {"y", kNumber}, {"width", kNumber}, {"height", kNumber},
           {"ask", kOptText}}),
      cmd("web_open_file", A, {kApp, kWindow, kVault},
          {{"id", kText}, {"path", kText}, {"x", kNumber}, {"y", kNumber}, {"width", kNumber}, {"height", kNumber},
           {"ask", kOptText}}),
      cmd("web_place", S, {kApp},
          {{"id", kText}, {"x", kNumber}, {"y", kNumber}, {"width", kNumber}, {"height", kNumber},
           {"visible", kBool}}),
      cmd("web_save", A, {kApp, kVault}, {{"id", kText}, {"title", kText}}),
      cmd("workspace_file_stamp", S, {kVault, kOpened}, {{"path", kText}}),
      cmd("write_workspace_text", S, {kVault, kOpened}, {{"path", kText}, {"content", kText}}),
  };
  // find does a binary search and needs this order; an entry added out of place above is still
  // found.
  std::sort(t.specs_.begin(), t.specs_.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return t;
}

// The pointer leads into the table's own list, so it is valid only while the table lives and its
// list is unchanged.
const CommandSpec* CommandTable::find(std::string_view name) const {
  // Byte-for-byte and case-sensitive: "Vault_status" or "vault_status " are unknown.
  auto it = std::lower_bound(specs_.begin(), specs_.end(), name,
                             [](const CommandSpec& s, std::string_view n) { return s.name < n; });
  // The search stops at the first name not less than the one asked for, which can be a different
  // one: "web" lands on "web_close". Only equality makes it a match.
  if (it == specs_.end() || it->name != name) return nullptr;
  return &*it;
}

// Answers false for a name that was not declared, and adds nothing in that case. Binding a name
// again replaces its body. The names stay as they are, so the sorted order holds.
bool CommandTable::bind(std::string_view name, CommandBody body) {
  auto* spec = const_cast<CommandSpec*>(find(name));
  if (!spec) return false;
  spec->body = std::move(body);
  return true;
}

namespace {

// Fills the parameters in declared order; the first that fails answers the call.
bool fill(const CommandSpec& spec, const shell::States& states, shell::App* app, shell::CommandCall& call,
          Invocation& inv) {
  inv.app = app;
  inv.window = call.label;
  // These are pointers into the call, not copies, so the call must stay alive and in place for as
  // long as the body uses them.
  inv.body = &call.body;
  inv.headers = &call.headers;
  inv.repeated = &call.repeated;
  for (const auto& p : spec.context) {
    if (!p.lookup) continue;  // window and app come with the call
    auto state = p.lookup(states);
    // The reply goes out here, so the caller must not run the body after a false; the invocation
    // is only partly filled by then.
    if (!state) {
      call.reply->send(shell::CommandReply::fail("state not managed for field `" + std::string(p.param) +
                                                 "` on command `" + spec.name + "`"));
      return false;
    }
    // Holds a share of the state, which keeps it alive for as long as the invocation does.
    inv.states[p.param] = std::move(state);
  }
  for (const auto& a : spec.args) {
    ArgRead read = read_arg(spec.name, a, call.body);
    if (!read.ok) {
      call.reply->send(shell::CommandReply::fail(read.error));
      return false;
    }
    // An optional argument that was left out is stored as null, so a body finds every declared key
    // in args.
    inv.args[a.key] = std::move(read.value);
  }
  return true;
}

// Called only after fill has succeeded. It sends one reply itself unless the body takes that over.
void run_body(const CommandSpec& spec, Invocation& inv, const shell::Reply& reply) {
  if (!spec.body) {
    reply->send(shell::CommandReply::fail("unavailable"));
    return;
  }
  // Set before the body runs, so that a body can keep the reply, mark the call as deferred and
  // answer later. What it returns is then dropped.
  inv.reply = reply;
  try {
    shell::CommandReply answer = spec.body(inv);
    if (!inv.deferred) reply->send(std::move(answer));
  } catch (const std::exception& e) {
    // An exception is answered even when the body had already set deferred, so a body should hand
    // its reply on only once nothing more can throw.
    reply->send(shell::CommandReply::fail(std::string(e.what())));
  }
}

}  // namespace

// False means the name is unknown: no reply was sent and the call is untouched, so the caller can
// still handle it. True means the call was taken, even if its answer is an error. After an async
// command the caller's object has been moved from.
bool dispatch(const CommandTable& table, const shell::States& states, shell::App* app, shell::CommandCall& call,
              const AsyncRunner& run_async) {
  const CommandSpec* spec = table.find(call.name);
  if (!spec) return false;
  if (!spec->async) {
    Invocation inv;
    if (fill(*spec, states, app, call, inv)) run_body(*spec, inv, call.reply);
    return true;
  }
  // The caller's object may be gone by the time the task runs, so the call moves to the heap. A
  // shared pointer is used because std::function needs a task that can be copied.
  auto owned = std::make_shared<shell::CommandCall>(std::move(call));
  run_async([spec, &states, app, owned] {
    Invocation inv;
    // Arguments are checked inside the task, so even a missing key is reported from there and not
    // before dispatch returns.
    if (fill(*spec, states, app, *owned, inv)) run_body(*spec, inv, owned->reply);
  });
  return true;
}

// Joins both numbers in lower-case hex without leading zeros: pid 4242 and 255 ns give "i1092-ff".
std::string format_instance_id(uint64_t pid, unsigned __int128 nanos) {
  auto hex = [](unsigned __int128 v) {
    // The loop below writes no digit for zero, which would leave that part of the id empty.
    if (v == 0) return std::string("0");
    std::string out;
    while (v) {
      // Takes the lowest four bits first, so the digits come out backwards: 26 gives "a1", and the
      // reverse makes it "1a".
      out.push_back("0123456789abcdef"[unsigned(v & 0xf)]);
      v >>= 4;
    }
    std::reverse(out.begin(), out.end());
    return out;
  };
  return "i" + hex(pid) + "-" + hex(nanos);
}

// Every call in one process gets the same id, also when several threads make the first call
// together. The start time tells apart two processes that were given the same pid.
std::string app_instance_id() {
  static std::once_flag once;
  static std::string id;
  std::call_once(once, [] {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge number as
    // unsigned; zero is used instead.
    unsigned __int128 nanos = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
    id = format_instance_id(static_cast<uint64_t>(getpid()), nanos);
  });
  return id;
}

const std::vector<std::string>& unbuilt_commands() {
  static const std::vector<std::string> names = {
  };
  return names;
}

// The table is built on the first call, and C++ makes other threads wait until it is finished.
// After that it is const and lives until the program exits, so the spec pointers held by running
// tasks stay valid. New bodies must therefore be bound inside this initialiser.
const CommandTable& program_commands() {
  static const CommandTable table = [] {
    CommandTable t = CommandTable::declared();
    t.bind("app_instance_id", [](Invocation&) { return shell::CommandReply::ok(app_instance_id()); });
    bind_app_window_commands(t);
    bind_opened_commands(t);
    bind_boot_commands(t);
    bind_vault_commands(t);
    bind_workspace_commands(t);
    bind_attachment_commands(t);
    bind_web_commands(t);
    bind_spell_commands(t);
    bind_agent_commands(t);
    bind_mcp_commands(t);
    bind_oauth_commands(t);
    return t;
  }();
  return table;
}

// Ties dispatch to the running app: its states fill the parameters and app.spawn takes the async
// tasks. A false result still means that nobody has answered the call.
bool dispatch_command(shell::App& app, shell::CommandCall& call) {
  return dispatch(program_commands(), app.states(), &app, call, [&app](std::function<void()> task) {
    app.spawn(std::move(task));
  });
}

}  // namespace zemro
