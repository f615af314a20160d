/*
 * Gives each test a directory of its own, made before the test body and deleted after it, with
 * helpers that write and read whole files in binary.
 */
#pragma once
// A fresh temporary folder per test, and small file helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/file_read.h"

namespace zemro::testing_vault {

namespace fs = std::filesystem;

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zemro-vault-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // mkdtemp has filled in the X's in place; canonical then resolves symbolic links, so paths
    // built on root compare equal to resolved ones.
    root = fs::canonical(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  static std::string read(const fs::path& path) {
    std::string out;
    read_whole_file(path, out);
    return out;
  }

  fs::path root;
};

}  // namespace zemro::testing_vault
