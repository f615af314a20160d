#include "desktop/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zemro {
namespace {

using namespace std::chrono_literals;

TEST(InstanceName, Fnv1aMatchesTheReferenceVectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(InstanceName, HashesLowerCasedPathUserAndDataFolder) {
  const std::string data = "/home/ann/.local/share/com.zemro.app";
  EXPECT_EQ(instance_name("/opt/zemro/zemro", 1000, data), "Zemro-c050bebb7f12ba38");

  struct Case {
    const char* what;
    std::string path;
    uid_t uid;
    std::string data;
    bool same;
  };
  const Case cases[] = {
      {"other letter case", "/OPT/Zemro/ZEMRO", 1000, data, true},
      {"other folder", "/opt/zemro2/zemro", 1000, data, false},
      {"other user", "/opt/zemro/zemro", 1001, data, false},
      {"other data folder", "/opt/zemro/zemro", 1000, "/tmp/e2e/.local/share/com.zemro.app", false},
      // The parts are kept apart, so moving bytes between them changes the name.
      {"shifted boundary", "/opt/zemro/zemro1", 100, data, false},
  };
  const std::string base = instance_name("/opt/zemro/zemro", 1000, data);
  for (const auto& c : cases) {
    EXPECT_EQ(instance_name(c.path, c.uid, c.data) == base, c.same) << c.what;
  }
}

TEST(InstanceName, OwnPathTextUsesUnicodeLowerCaseAndReplacesBadBytes) {
  EXPECT_EQ(own_path_text("/home/\xC3\x84RGER/Zemro"), "/home/\xC3\xA4rger/zemro");  // Ä → ä
  EXPECT_EQ(own_path_text("/tmp/\xFF"), "/tmp/\xEF\xBF\xBD");                       // U+FFFD
  EXPECT_EQ(instance_name("/home/\xC3\x84rger/z", 1, "/d"), instance_name("/home/\xC3\xA4rger/z", 1, "/d"));
}

TEST(HandOver, AcceptsOneTo65534Bytes) {
  const std::pair<uint64_t, bool> cases[] = {
      {0, false}, {1, true}, {2, true}, {32767, true}, {65534, true}, {65535, false}, {1ull << 32, false},
  };
  for (auto [size, ok] : cases) EXPECT_EQ(handover_size_accepted(size), ok) << size;
}

// Records what a receiver is handed.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> payloads;
  std::vector<std::string> tokens;  // one per activation

  InstanceHandlers handlers() {
    return {[this](const std::string& token) {
              std::lock_guard lock(mutex);
              tokens.push_back(token);
              changed.notify_all();
            },
            [this](const std::string& text) {
              std::lock_guard lock(mutex);
              payloads.push_back(text);
              changed.notify_all();
            }};
  }
  bool wait_activations(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 3s, [&] { return int(tokens.size()) >= n; });
  }
};

std::string test_name(const char* what) {
  return instance_name("/test/" + std::to_string(getpid()) + "/" + what, getuid(), "/tmp/zemro-unit");
}

TEST(HandOver, SecondLaunchHandsItsArgumentToTheReceiver) {
  const std::string name = test_name("handover");
  unsetenv("XDG_ACTIVATION_TOKEN");
  unsetenv("DESKTOP_STARTUP_ID");
  ASSERT_TRUE(ensure_single_instance_named(name, std::nullopt)) << "a free name makes this the instance";
  Inbox inbox;
  ASSERT_TRUE(start_instance_receiver(inbox.handlers()));
  Inbox other;
  EXPECT_FALSE(start_instance_receiver(other.handlers())) << "the handlers are set once";

  // Refused records are retried until the budget is spent, then given up.
  EXPECT_FALSE(hand_over(name, "", 300ms));
  EXPECT_FALSE(hand_over(name, std::string(65535, 'x'), 300ms));
  const std::string longest(65534, 'y');
  EXPECT_TRUE(hand_over(name, longest, 2s));
  // The argument travels as the system's bytes, not re-encoded.
  const std::string odd = "/tmp/caf\xC3\xA9 \xFF.md";
  EXPECT_TRUE(hand_over(name, odd, 2s));

  // A second launch of the same program: it hands over, asks for the window and ends.
  EXPECT_FALSE(ensure_single_instance_named(name, std::string("/home/ann/notes.md")));
  ASSERT_TRUE(inbox.wait_activations(1));
  {
    std::lock_guard lock(inbox.mutex);
    EXPECT_EQ(inbox.payloads, (std::vector<std::string>{longest, odd, "/home/ann/notes.md"}));
  }
  // Without an argument only the show request goes, with the launcher's token.
  setenv("XDG_ACTIVATION_TOKEN", "token-from-the-launcher", 1);
  EXPECT_FALSE(ensure_single_instance_named(name, std::nullopt));
  unsetenv("XDG_ACTIVATION_TOKEN");
  ASSERT_TRUE(inbox.wait_activations(2));
  post_show_request(name, std::string(kShowTokenMaxBytes + 1, 't'));  // too long: shown without it
  ASSERT_TRUE(inbox.wait_activations(3));
  {
    std::lock_guard lock(inbox.mutex);
    EXPECT_EQ(inbox.payloads.size(), 3u);
    EXPECT_EQ(inbox.tokens, (std::vector<std::string>{"", "token-from-the-launcher", ""}));
  }

  // Released, the name is free for the next program at once.
  release_single_instance();
  EXPECT_TRUE(ensure_single_instance_named(name, std::string("/x")));
  release_single_instance();
  release_single_instance();  // harmless when nothing is held
}

TEST(HandOver, NothingIsTakenBeforeTheReceiverRuns) {
  const std::string name = test_name("early");
  ASSERT_TRUE(ensure_single_instance_named(name, std::nullopt));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hand_over(name, "/tmp/early.md", 400ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms) << "retried until the deadline";
  release_single_instance();
  // With the holder gone the name is free again: a launch now is the instance.
  EXPECT_TRUE(ensure_single_instance_named(name, std::string("/tmp/early.md")));
  release_single_instance();
}

TEST(HandOver, ALaunchWaitsOutAHolderThatNeverAnswersAndTakesTheNameItFrees) {
  const std::string name = test_name("ending");
  // A holder without a receiver answers nothing, as one killed but not yet gone.
  ASSERT_TRUE(ensure_single_instance_named(name, std::nullopt));
  std::thread ending([] {
    std::this_thread::sleep_for(300ms);
    release_single_instance();
  });
  EXPECT_TRUE(ensure_single_instance_named(name, std::nullopt)) << "the freed name is taken";
  ending.join();
  // One that stays silent is given the budget, then the launch ends.
  EXPECT_FALSE(ensure_single_instance_named(name, std::nullopt, 300ms));
  release_single_instance();
}

}  // namespace
}  // namespace zemro
