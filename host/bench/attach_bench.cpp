// Benchmark of attaching one large file against `cp` of the same file.
//
//   host/bench/attach.sh [build folder] [size in MiB]
//
// Writes a file of random bytes (default 1,024 MiB) outside a temporary
// workspace, then times three attachments of it (each into a fresh
// "Attachments" folder, the page cache dropped for neither) and three runs of
// `cp` into a fresh file beside them, after one warm-up of each, and prints
// both medians and their ratio.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "desktop/attachments.h"

namespace fs = std::filesystem;
using namespace zemro;

namespace {

double seconds_of(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  std::string pattern = (fs::temp_directory_path() / "zemro-attach-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  fs::path root = pattern;
  fs::path source = root / "source.bin";
  fs::path ws = root / "ws";
  fs::create_directories(ws);
  {
    std::mt19937_64 rng(47);
    std::vector<uint64_t> chunk(131072);
    std::ofstream out(source, std::ios::binary);
    for (uint64_t i = 0; i < mib; ++i) {
      for (auto& w : chunk) w = rng();
      out.write(reinterpret_cast<const char*>(chunk.data()), chunk.size() * sizeof(uint64_t));
    }
  }
  auto attach = [&] {
    fs::remove_all(ws / "Attachments");
    auto answer = copy_pending_attachments(ws, {source.string()}, OnConflict::KeepBoth, nullptr);
    if (answer.error || answer.result.copied.size() != 1) std::fprintf(stderr, "attach failed\n");
  };
  std::string cp = "cp '" + source.string() + "' '" + (root / "copy.bin").string() + "'";
  auto copy = [&] {
    fs::remove(root / "copy.bin");
    if (std::system(cp.c_str()) != 0) std::fprintf(stderr, "cp failed\n");
  };
  std::vector<double> ours, theirs;
  attach();
  copy();
  for (int i = 0; i < 3; ++i) {
    ours.push_back(seconds_of(attach));
    theirs.push_back(seconds_of(copy));
  }
  double a = median(ours), c = median(theirs);
  std::printf("attach %llu MiB: %.3f s (median of 3)\ncp:              %.3f s (median of 3)\nratio: %.2f\n",
              static_cast<unsigned long long>(mib), a, c, a / c);
  fs::remove_all(root);
  return 0;
}
