#pragma once
// A throwaway folder tree and an environment of our own choosing, for the agent
// tests: executables the searches find, files the readers read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/environment.h"

namespace zemro {

namespace fs = std::filesystem;

// A throwaway folder tree and an environment of our own choosing.
struct Sandbox : ::testing::Test {
  fs::path root;
  std::map<std::string, std::string> vars;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zemro-agent-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = fs::canonical(tmpl);
    vars = {{"HOME", (root / "home").string()}, {"PATH", ""}};
    fs::create_directories(root / "home");
    fs::create_directories(root / "work");
  }
  void TearDown() override { fs::remove_all(root); }

  EnvLookup env() const {
    return [this](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  }

  fs::path file(const fs::path& relative, const std::string& text = "", bool executable = true) {
    fs::path p = root / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }

  void path(std::initializer_list<std::string> entries) {
    std::string joined;
    for (const auto& e : entries) joined += (joined.empty() ? "" : ":") + e;
    vars["PATH"] = joined;
  }
};

}  // namespace zemro
