// Benchmark of the workspace search against `xargs grep -Fil` over the same files.
//
//   host/bench/search.sh [build folder] [workspace folder]
//
// Generates (once) a workspace of 10,000 files in the workspace folder (default
// /tmp/zemro-search-bench): Markdown and code of 1 to 64 KiB, a few of 1 MiB and
// some binaries, in 200 folders. Then times five runs of search_text_files with
// three terms and five runs of grep (LC_ALL=C.UTF-8, the same three terms, fixed
// strings, any case, names only) over the 5,000 files the search examines, each
// after one warm-up run, and prints both medians and their ratio.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "desktop/vault.h"
#include "desktop/workspace.h"
#include "desktop/workspace_search.h"

namespace fs = std::filesystem;
using namespace zemro;

namespace {

const std::vector<std::string> kTerms = {"ledger", "quantum drift", "Straße"};

std::string word(std::mt19937& rng) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "ve", "zo", "pa", "qui", "ber", "son",
                                    "dex", "far", "gul", "hen", "ist", "jor", "lum", "mor", "nal", "ost", "pri", "ser"};
  std::uniform_int_distribution<int> count(1, 4), pick(0, 23);
  std::string out;
  for (int i = count(rng); i > 0; --i) out += syllables[pick(rng)];
  return out;
}

// Text of about `size` bytes: lines of words, now and then a heading, and the
// search's terms in a small share of the files.
std::string text(std::mt19937& rng, size_t size, bool code) {
  std::uniform_int_distribution<int> percent(0, 99), words(4, 14);
  bool term1 = percent(rng) < 6, term2 = percent(rng) < 3, term3 = percent(rng) < 2;
  std::string out;
  out.reserve(size + 128);
  while (out.size() < size) {
    if (!code && percent(rng) < 5) out += "## ";
    if (code && percent(rng) < 30) out += "    ";
    for (int i = words(rng); i > 0; --i) {
      out += word(rng);
      out += percent(rng) < 10 ? ", " : " ";
    }
    if (percent(rng) < 2) {
      if (term1) out += "Ledger ";
      if (term2) out += "quantum drift ";
      if (term3) out += "STRASSE Straße ";
    }
    out += code ? ";\n" : ".\n";
  }
  out.resize(size);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

void generate(const fs::path& root) {
  if (fs::exists(root / ".complete")) return;
  fs::remove_all(root);
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<size_t> size(1024, 65536);
  std::uniform_int_distribution<int> percent(0, 99), byte(0, 255);
  const char* code_ext[] = {"py", "ts", "cpp", "go", "rs", "js"};
  for (int n = 0; n < 10'000; ++n) {
    fs::path folder = root / ("area" + std::to_string(n % 40)) / ("part" + std::to_string(n / 40 % 5));
    fs::create_directories(folder);
    int kind = percent(rng);
    std::string name = word(rng) + "-" + std::to_string(n);
    std::string body;
    if (n % 1000 == 7) {
      name += ".md";
      body = text(rng, 1'048'576, false);
    } else if (kind < 5) {
      name += ".png";
      body.resize(size(rng));
      for (auto& c : body) c = static_cast<char>(byte(rng));
    } else if (kind < 40) {
      name += std::string(".") + code_ext[kind % 6];
      body = text(rng, size(rng), true);
    } else {
      name += kind < 90 ? ".md" : ".txt";
      body = text(rng, size(rng), false);
    }
    std::ofstream(folder / name, std::ios::binary) << body;
  }
  std::ofstream(root / ".complete") << "";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Run>
std::vector<double> time_runs(Run run) {
  run();  // warm-up: the page cache holds the files for every timed run
  std::vector<double> out;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/zemro-search-bench");
  generate(root);
  root = fs::canonical(root);

  VaultState state;
  state.config.sources_root = root.parent_path();
  state.config.workspace = root.string();

  auto candidates = collect_search_candidates(root, kSearchCandidates);
  fs::path list = root.parent_path() / (root.filename().string() + ".files");
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& c : candidates) out << c.absolute.string() << '\0';
  }
  std::string grep = "LC_ALL=C.UTF-8 xargs -0 grep -Fil";
  for (const auto& t : kTerms) grep += " -e '" + t + "'";
  grep += " < '" + list.string() + "' > /dev/null";

  size_t hits = 0;
  auto ours = time_runs([&] { hits = search_text_files(state, kTerms, 30).hits.size(); });
  auto theirs = time_runs([&] {
    int status = std::system(grep.c_str());
    // xargs answers 123 when some batch of files held no match.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) > 1 && WEXITSTATUS(status) != 123)) {
      std::fprintf(stderr, "grep failed\n");
    }
  });
  std::string grep_count = "LC_ALL=C.UTF-8 xargs -0 grep -Fil";
  for (const auto& t : kTerms) grep_count += " -e '" + t + "'";
  grep_count += " < '" + list.string() + "' | wc -l";
  std::printf("files examined: %zu of 10,000; hits answered: %zu; grep matched: ", candidates.size(), hits);
  std::fflush(stdout);
  std::system(grep_count.c_str());
  std::printf("search_text_files: median %.1f ms (runs:", median(ours));
  for (double t : ours) std::printf(" %.1f", t);
  std::printf(")\nxargs grep -Fil:   median %.1f ms (runs:", median(theirs));
  for (double t : theirs) std::printf(" %.1f", t);
  std::printf(")\nratio: %.2fx (target at most 3x)\n", median(ours) / median(theirs));
  return 0;
}
