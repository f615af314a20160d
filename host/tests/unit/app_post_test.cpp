#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/app.h"

namespace shell {
namespace {

// Runs what the default context has ready, as one turn of the program's loop would.
void run_ready() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The thread that will run the loop holds it before the loop runs, as the program
// does while it sets up; a task another thread posts meanwhile must wait for it.
TEST(PostToMain, AnotherThreadsTaskWaitsForTheHoldingThreadBeforeTheLoopRuns) {
  MainLoopHold hold;
  std::atomic<std::thread::id> ran_on{};
  std::thread worker([&] { post_to_main([&] { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  EXPECT_EQ(ran_on.load(), std::thread::id()) << "ran on the posting thread";
  run_ready();
  EXPECT_EQ(ran_on.load(), std::this_thread::get_id());
}

TEST(PostToMain, TheHoldingThreadsOwnTaskRunsAtOnce) {
  MainLoopHold hold;
  bool ran = false;
  post_to_main([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// Once let go, the context is free again: another thread may hold it (a later loop).
TEST(PostToMain, TheHoldEndsWithItsScope) {
  { MainLoopHold hold; }
  std::atomic<bool> taken{false};
  std::thread other([&] {
    taken = g_main_context_acquire(nullptr);
    if (taken) g_main_context_release(nullptr);
  });
  other.join();
  EXPECT_TRUE(taken.load());
}

}  // namespace
}  // namespace shell
