#include "platform/descriptor_limit.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/vault_platform.h"
#include "tree_pids.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;

using testing_tree::word_in;

// Has a child of the platform's spawner write its soft limit to `file`; waits for its end.
void spawn_reporting(const fs::path& file) {
  platform::LaunchSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "ulimit -Sn > '" + file.string() + "'"};
  spec.in = spec.out = spec.err = platform::Stdio::Null;
  auto started = platform::spawn_process(spec);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::ChildProcess>>(started));
  std::get<std::shared_ptr<platform::ChildProcess>>(started)->wait();
}

// The helper below, as a program: raises its limit, then starts a child of each
// kind the program starts (an agent, a link through GLib, itself again), each
// of which writes its soft limit to a file of the folder in the variable.
TEST(DescriptorLimitHelper, DISABLED_StartsChildren) {
  const char* folder = std::getenv("ZEMRO_HELPER_LIMITS");
  if (!folder) GTEST_SKIP() << "run by WhatTheProgramStartsGetsTheLimitItStartedWith";
  const fs::path dir = folder;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (std::getenv("ZEMRO_HELPER_RESTARTED")) {
    std::ofstream(dir / "restarted") << limit.rlim_cur << "\n";
    return;
  }
  platform::raise_descriptor_limit();
  ::getrlimit(RLIMIT_NOFILE, &limit);
  std::ofstream(dir / "raised") << limit.rlim_cur << "\n";
  spawn_reporting(dir / "spawned");
  GError* error = nullptr;
  GAppInfo* info = g_app_info_create_from_commandline(("sh -c 'ulimit -Sn > " + (dir / "launched").string() + "'").c_str(),
                                                      "report", G_APP_INFO_CREATE_NONE, &error);
  ASSERT_TRUE(info && g_app_info_launch(info, nullptr, nullptr, &error)) << (error ? error->message : "");
  g_object_unref(info);
  ::setenv("ZEMRO_HELPER_RESTARTED", "1", 1);
  restart_program();
}

// Every process the program starts gets the soft limit on descriptors that the
// program started with, though it raised its own: the agents and whatever else
// the spawner starts, what GLib launches (links, folders), and the program
// itself started again; a program may rely on the lower limit (select() takes no
// descriptor past 1,023) and hands it on to all it starts.
TEST(DescriptorLimit, WhatTheProgramStartsGetsTheLimitItStartedWith) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GT(own.rlim_max, 64u);
  const fs::path dir = fs::temp_directory_path() / ("zemro-limits-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // This process changed its own limit: a child gets the one it started with all the same.
  rlimit changed = own;
  changed.rlim_cur = own.rlim_cur == own.rlim_max ? own.rlim_max - 1 : own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &changed), 0);
  spawn_reporting(dir / "own");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  EXPECT_EQ(word_in(dir / "own"), std::to_string(own.rlim_cur));

  // A program started from the desktop, below its hard limit, that raises its own.
  const std::string started = std::to_string(std::min<rlim_t>(1024, own.rlim_max - 1));
  const std::string binary = fs::read_symlink("/proc/self/exe").string();
  const std::string helper = "cd '" + dir.string() + "' && prlimit --nofile=" + started + ": env ZEMRO_HELPER_LIMITS='" +
                             dir.string() + "' '" + binary +
                             "' --gtest_also_run_disabled_tests --gtest_filter=DescriptorLimitHelper.DISABLED_StartsChildren "
                             ">/dev/null 2>&1";
  EXPECT_EQ(std::system(helper.c_str()), 0);
  EXPECT_EQ(word_in(dir / "raised"), own.rlim_max == RLIM_INFINITY ? std::to_string(RLIM_INFINITY) : std::to_string(own.rlim_max));
  for (const char* child : {"spawned", "launched", "restarted"}) EXPECT_EQ(word_in(dir / child), started) << child;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zemro
