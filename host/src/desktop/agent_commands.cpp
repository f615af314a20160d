// The agent run commands: agent_start with its checks in their order, writes and
// stops, the chat claims, and the status, sign-in and key commands. agent_start runs on the task pool; the others are
// quick on the main thread (agent_write only queues: the write itself happens on
// the run's writer thread, so an agent that stops reading freezes no window).
#include "app/commands.h"
#include "desktop/agent.h"
#include "desktop/agent_keys.h"
#include "desktop/agent_login.h"
#include "desktop/agent_status.h"
#include "desktop/mcp.h"
#include "desktop/vault.h"

namespace zemro {

namespace {

using shell::CommandReply;

// Each check returns its own failure at once, so the order decides which error a caller sees when
// several things are wrong. No process exists before spawn_tied succeeds, so the returns above it
// have nothing to clean up. The answer on success is the run number that agent_write and
// agent_stop take as "run".
CommandReply start(Invocation& inv) {
  // A malformed record is the argument reader's error, before anything else.
  std::optional<std::string> repeated;
  // Stays empty when the call has no such map or the map has no "opts" entry; the reader gets it
  // beside the parsed argument.
  if (inv.repeated) {
    auto it = inv.repeated->find("opts");
    if (it != inv.repeated->end()) repeated = it->second;
  }
  auto read = read_start_options(inv.arg("opts"), repeated);
  if (auto* why = std::get_if<std::string>(&read)) {
    return CommandReply::fail("invalid args `opts` for command `agent_start`: " + *why);
  }
  const auto& options = std::get<StartOptions>(read);

  std::filesystem::path folder;
  {
    // The lock is held just for this block: the configuration is read and turned into a folder of
    // our own, and the mutex is free again before the slower bridge and spawn steps.
    auto& vault = inv.state<VaultState>("vault");
    std::lock_guard lock(vault.mutex);
    if (!vault.config.workspace) return CommandReply::fail("no workspace");
    folder = resolve_workspace_path(vault.config.sources_root, *vault.config.workspace);
  }

  auto bridge = agent_mcp_bridge(inv.state<McpRelay>("relay"), inv.window);
  if (auto* error = std::get_if<std::string>(&bridge)) return CommandReply::fail(*error);

  // A call without a provider means "claude". Names are compared exactly, so "Claude" is refused
  // here, before a command is built.
  std::string provider = options.provider.value_or("claude");
  if (provider != "claude" && provider != "codex" && provider != "opencode" && provider != "deepseek") {
    return CommandReply::fail("bad provider");
  }
  // build_agent_command puts the start options on the command line for claude alone, so the other
  // providers have none to check.
  if (provider == "claude") {
    if (auto error = check_claude_options(options)) return CommandReply::fail(*error);
  }
  auto launch = build_agent_command(provider, options, std::get<BridgeCommand>(bridge), folder);
  if (auto* error = std::get_if<std::string>(&launch)) return CommandReply::fail(*error);

  auto started = spawn_tied(std::get<LaunchCommand>(launch), folder);
  if (auto* error = std::get_if<std::string>(&started)) return CommandReply::fail(*error);
  // begin_run takes shared ownership, not a reference as the quick commands use. The cast is
  // unchecked: the entry named "agents" must hold an Agents, and at() throws when there is no
  // entry.
  auto agents = std::static_pointer_cast<Agents>(inv.states.at("agents"));
  uint64_t run = begin_run(agents, inv.window, std::get<std::shared_ptr<platform::ChildProcess>>(started));
  return CommandReply::ok(run);
}

}  // namespace

void bind_agent_commands(CommandTable& table) {
  table.bind("agent_start", start);
  // The reply handle is taken before write_run, so it exists however early the callback runs. The
  // callback keeps its own copy, because it may run after this function has returned and inv is
  // gone.
  table.bind("agent_write", [](Invocation& inv) {
    auto reply = inv.answer_later();
    write_run(inv.state<Agents>("agents"), inv.arg("run").get<uint64_t>(), inv.arg("line").get<std::string>(),
              [reply](std::optional<std::string> error) {
                reply->send(error ? CommandReply::fail(*error) : CommandReply::ok());
              });
    return CommandReply::ok();
  });
  table.bind("agent_stop", [](Invocation& inv) {
    stop_run(inv.state<Agents>("agents"), inv.arg("run").get<uint64_t>());
    return CommandReply::ok();
  });
  table.bind("agent_stop_all", [](Invocation& inv) {
    stop_window_runs(inv.state<Agents>("agents"), inv.window);
    return CommandReply::ok();
  });
  table.bind("agent_claim_chat", [](Invocation& inv) {
    const auto& chat = inv.arg("chat");
    std::optional<std::string> wanted;
    // Anything but a string, null included, leaves wanted empty instead of throwing as get would.
    if (chat.is_string()) wanted = chat.get<std::string>();
    auto holder = claim_chat(inv.state<Agents>("agents"), inv.window, wanted);
    return CommandReply::ok(holder ? shell::Json(*holder) : shell::Json(nullptr));
  });
  // Unlike agent_claim_chat, this one needs a string: get throws on null.
  table.bind("agent_chat_holder", [](Invocation& inv) {
    auto holder = chat_holder(inv.state<Agents>("agents"), inv.window, inv.arg("chat").get<std::string>());
    return CommandReply::ok(holder ? shell::Json(*holder) : shell::Json(nullptr));
  });

  // Status, sign-in and keys. The asynchronous ones block their worker, never a window.
  table.bind("agent_providers", [](Invocation&) { return CommandReply::ok(agent_providers()); });
  table.bind("agent_login_start", [](Invocation& inv) {
    auto agents = std::static_pointer_cast<Agents>(inv.states.at("agents"));
    auto error = start_login(agents, inv.window, inv.arg("provider").get<std::string>());
    return error ? CommandReply::fail(*error) : CommandReply::ok();
  });
  table.bind("agent_login_code", [](Invocation& inv) {
    auto reply = inv.answer_later();
    send_login_code(inv.state<Agents>("agents"), inv.window, inv.arg("code").get<std::string>(),
                    [reply](std::optional<std::string> error) {
                      reply->send(error ? CommandReply::fail(*error) : CommandReply::ok());
                    });
    return CommandReply::ok();
  });
  table.bind("agent_login_cancel", [](Invocation& inv) {
    cancel_login(inv.state<Agents>("agents"), inv.window);
    return CommandReply::ok();
  });
  // Two kinds of "no" reach the caller: an error text becomes a failed reply, while false is a
  // successful reply that carries false.
  table.bind("agent_logout", [](Invocation& inv) {
    auto done = logout(inv.arg("provider").get<std::string>());
    if (auto* error = std::get_if<std::string>(&done)) return CommandReply::fail(*error);
    return CommandReply::ok(std::get<bool>(done));
  });
  // As with agent_logout, false still travels in a successful reply; set_opencode_key returns it
  // when the server did not confirm the key.
  table.bind("agent_opencode_key", [](Invocation& inv) {
    auto done = set_opencode_key(inv.arg("key").get<std::string>());
    if (auto* error = std::get_if<std::string>(&done)) return CommandReply::fail(*error);
    return CommandReply::ok(std::get<bool>(done));
  });
  table.bind("agent_deepseek_key", [](Invocation& inv) {
    auto done = set_deepseek_key(inv.arg("key").get<std::string>());
    // Both alternatives are std::string, so they can be told apart by index only: 1 is the error,
    // 0 the outcome word.
    if (done.index() == 1) return CommandReply::fail(std::get<1>(done));
    return CommandReply::ok(std::get<0>(done));
  });
}

}  // namespace zemro
