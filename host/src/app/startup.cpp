#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <exception>
#include <string_view>
#include <thread>

#include "app_config.h"
#include "desktop/agent.h"
#include "desktop/app_windows.h"
#include "desktop/boot_splash.h"
#include "desktop/mcp.h"
#include "desktop/media.h"
#include "desktop/cloud_config.h"
#include "desktop/oauth.h"
#include "desktop/opened.h"
#include "desktop/single_instance.h"
#include "desktop/url_handler.h"
#include "desktop/vault.h"
#include "desktop/workspace.h"
#include "app/commands.h"
#include "shell/builder.h"
#include "shell/log.h"
#include "shell/facilities/facilities.h"
#include "app/tray.h"
#include "app/window_prep.h"
#include "platform/descriptor_limit.h"
#include "platform/orphans.h"
#include "platform/process.h"
#include "platform/tray_icon.h"

namespace zemro {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<shell::Context> context;
};

void* context_thread(void* arg) {
  auto* build = static_cast<ContextBuild*>(arg);
  try {
    build->context = build_context();
  } catch (...) {
    build->context.reset();
  }
  return nullptr;
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == flag) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> launch_argument(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  // Only the first argument is looked at; invalid UTF-8 does not matter for a prefix test.
  if (args[1].rfind("--", 0) == 0) return std::nullopt;
  return args[1];
}

std::optional<BridgeArgs> bridge_mode(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "--mcp") return std::nullopt;
  BridgeArgs bridge;
  if (args.size() >= 3) bridge.endpoint_file = args[2];
  if (args.size() >= 4 && args[3] == "--panel") bridge.panel = args.size() >= 5 ? args[4] : std::string();
  return bridge;
}

int program_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto bridge = bridge_mode(args)) return mcp_bridge_client(bridge->endpoint_file, bridge->panel);
  run_desktop_app(argc, argv);
  return 0;
}

int run_desktop_app(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto launch = launch_argument(args);
  // A "zemro:" address opens a page once the program runs; anything else is a file.
  std::optional<std::string> link;
  if (launch && is_program_link(*launch)) link = launch;
  // Made absolute here: a running instance would resolve it against its own folder.
  else if (launch) launch = absolute_launch_path(*launch);

  if (!ensure_single_instance(launch)) return 0;
  // A desktop session starts programs with a soft limit of 1,024 descriptors,
  // which the tool endpoint's connections, the agents' pipes and open files
  // share; the hard limit is what the system allows this user.
  platform::raise_descriptor_limit();
  install_boot_hooks();

  ContextBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, context_thread, &build) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::fprintf(stderr, "failed to create the generated application context\n");
    std::exit(101);
  }
  shell::Context context = std::move(*build.context);

  set_app_user_model_id(context.config.identifier);

  shell::Builder builder;
  // The shell's own facilities: events between windows, window and web-view
  // control, application information and paths.
  for (auto facility : {event_facility(), window_facility(), webview_facility(), app_facility(), path_facility()}) {
    builder.facility(std::move(facility));
  }
  builder.automation(has_flag(argc, argv, "--automation"));
  builder.facility(dialog_facility());
  builder.manage(std::make_shared<DialogState>());
  builder.facility(nav_guard_facility());
  builder.manage(std::make_shared<OAuth>());
  auto opened = std::make_shared<Opened>();
  if (launch && !link) push_opened(*opened, *launch);
  builder.manage(opened);
  builder.command_handler([](shell::CommandCall& call) { return dispatch_command(*shell::current_app(), call); });
  builder.manage(std::make_shared<AppWindows>());
  builder.uri_scheme_async("workspace-media", workspace_media_protocol);
  // Media elements cannot play from the scheme: they use the loopback listener,
  // whose address the program's own pages get before their first script runs.
  auto media = start_media_listener();
  if (media.base) {
    builder.facility(shell::Facility{"media", media_page_script(*media.base), {}, nullptr});
  } else {
    std::fprintf(stderr, "%s\n", media.error.c_str());
  }
  std::string no_cloud;
  if (auto cloud = read_cloud_config(std::getenv, std::filesystem::path(g_get_user_data_dir()) / context.config.identifier,
                                     &no_cloud)) {
    builder.facility(shell::Facility{"cloud", cloud_page_script(*cloud), {}, nullptr});
  } else {
    shell::log_line("cloud", "[cloud] " + no_cloud);
  }
  builder.on_page_load(on_page_load);
  builder.facility(opener_facility());
  builder.facility(sql_facility());
  builder.facility(fs_facility());
  builder.facility(notification_facility());
  builder.on_window_event(on_window_event);
  builder.setup([link](shell::App& app) {
    auto error = setup(app);
    if (!error && link) hand_program_link(app, *link);
    return error;
  });
  int code = builder.run(std::move(context), argc, argv);
  ::platform::flush_tray_bus();
  remove_mcp_endpoint_file();
  if (code != 0) std::exit(code);
  return code;
}

std::optional<std::string> setup(shell::App& app) {
  if (auto error = load_vault_state(app)) return error;
  sweep_stale_writes(app);
#ifdef ZEMRO_AUTOMATION
  // Test builds may tie every tree by its mark alone on a machine that offers groups.
  const char* tie = std::getenv("ZEMRO_TREE_TIE");
  if (app.automation() && tie && std::string_view(tie) == "mark") platform::allow_process_groups(false);
#endif
  platform::orphans::sweep_at_start();
  if (auto error = start_mcp_endpoint(app)) return error;
  app.states().manage(std::make_shared<Drops>());
  app.states().manage(std::make_shared<Pending>());
  for (auto* window : app.windows()) prepare_window(app, *window);
  for (auto* window : app.windows()) attach_boot_mark(app, *window);
  try {
    std::thread([app = &app] { boot_shown_fallback(app); }).detach();
  } catch (const std::exception&) {
    std::fprintf(stderr, "failed to start the start-up mark fallback thread\n");
    std::exit(1);
  }
  if (auto error = build_tray(app)) return error;
  for (auto* window : app.windows()) install_instance_receiver(app, *window);
  register_link_handler_later(app.context().config.identifier);
  app.states().manage(make_agents(app));
  return std::nullopt;
}

void on_page_load(shell::App& app, shell::Window& window, shell::PageLoad event) {
  if (event == shell::PageLoad::Started && window.label() == "main") clear_mcp_ready(app);
}

void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  tray_hint_on_close(app, window, event);
  on_app_window_close_requested(app, window, event);
  release_window_agents(app, window, event);
}

}  // namespace zemro
