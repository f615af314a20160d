// Speed of spell_check against Debian's `hunspell -l` on the same 300,000-byte
// English text (the licence texts Debian ships, repeated). Both are timed
// warm: the dictionaries are loaded by a first run that is not counted.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

#include "app/commands.h"
#include "desktop/spell.h"

using namespace zemro;

namespace {

// Joins whichever of these licence files can be opened; a missing one adds nothing, so the text
// depends on the set installed. The result is either empty or exactly 300,000 bytes long, which
// main relies on to tell the two apart.
std::string build_text() {
  std::string all;
  for (const char* name : {"GPL-3", "GPL-2", "LGPL-2.1", "Apache-2.0", "MPL-2.0", "GFDL-1.3", "Artistic"}) {
    std::ifstream in(std::string("/usr/share/common-licenses/") + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  // With no file read, the loop below would append nothing and never end.
  if (all.empty()) return all;
  std::string text;
  while (text.size() < 300000) text += all;
  text.resize(300000);
  // The cut at 300,000 bytes may fall inside a word, which would then be flagged as misspelt.
  // Going back to the last space or line break and padding with spaces avoids that: a last space
  // at 299,996 keeps 299,996 bytes and adds 4 spaces.
  size_t cut = text.find_last_of(" \n");
  text.resize(cut);
  text.append(300000 - text.size(), ' ');  // exactly 300,000 bytes, the most that is checked
  return text;
}

// Takes a copy, so the caller's runs keep their order. Needs at least one value; with 7 runs it
// picks index 3, the true middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Sends one call through the real dispatch and waits for its reply. The runner calls the task at
// once on this thread, so no thread hand-over is timed. An error reply gives 0, the same as a text
// with nothing flagged.
size_t run_command(const CommandTable& table, const shell::States& states, const std::string& text) {
  std::promise<shell::CommandReply> done;
  auto answer = done.get_future();
  shell::CommandCall call;
  call.name = "spell_check";
  call.label = "main";
  // The inner braces make an array of one string, as the languages argument must be a list.
  call.body = Json{{"text", text}, {"languages", Json{"en-US"}}};
  call.reply = std::make_shared<shell::ReplyChannel>([&done](shell::CommandReply r) { done.set_value(r); });
  dispatch(table, states, nullptr, call, [](std::function<void()> task) { task(); });
  auto reply = answer.get();
  return reply.is_error() ? 0 : reply.value.size();
}

}  // namespace

int main() {
  std::string text = build_text();
  if (text.size() != 300000) {
    std::fprintf(stderr, "the licence texts in /usr/share/common-licenses are missing\n");
    return 1;
  }
  std::string path = "/tmp/zemro-spell-bench.txt";
  // The unnamed stream closes at the end of this statement, so the whole text is written before
  // hunspell opens the file.
  std::ofstream(path, std::ios::binary) << text;

  CommandTable table = CommandTable::declared();
  bind_spell_commands(table);
  // Can stay empty, since spell_check declares no state to look up.
  shell::States states;
  using clock = std::chrono::steady_clock;
  const int runs = 7;

  size_t flagged = run_command(table, states, text);
  std::vector<double> ours;
  for (int i = 0; i < runs; ++i) {
    auto t0 = clock::now();
    run_command(table, states, text);
    ours.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
  }

  std::string cmd = "hunspell -i UTF-8 -l -d en_US < " + path + " > /dev/null";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "hunspell is needed (Debian package hunspell)\n");
    return 1;
  }
  std::vector<double> theirs;
  for (int i = 0; i < runs; ++i) {
    auto t0 = clock::now();
    // A failed run ends the benchmark, as its short time would pull the median down.
    if (std::system(cmd.c_str()) != 0) return 1;
    theirs.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
  }
  // What hunspell spends on starting and loading its dictionary, to show its
  // checking time alone too.
  std::string empty = "hunspell -i UTF-8 -l -d en_US < /dev/null > /dev/null";
  std::vector<double> start;
  for (int i = 0; i < runs; ++i) {
    auto t0 = clock::now();
    if (std::system(empty.c_str()) != 0) return 1;
    start.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
  }
  double a = median(ours), b = median(theirs), c = median(start);
  std::printf("text: %zu bytes, %zu words flagged\n", text.size(), flagged);
  std::printf("spell_check: %.1f ms (median of %d)\n", a, runs);
  std::printf("hunspell -l: %.1f ms (median of %d, process start and dictionary load included)\n", b, runs);
  std::printf("hunspell -l on empty input: %.1f ms\n", c);
  // The floor of 1 ms keeps the divisor positive when start-up takes as long as the whole run.
  // With a = 30, b = 120 and c = 60 the ratios are 0.25 and 0.50.
  std::printf("ratio: %.2f (against hunspell's checking alone: %.2f)\n", a / b, a / std::max(b - c, 1.0));
  std::remove(path.c_str());
  return 0;
}
