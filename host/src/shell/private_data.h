#pragma once
// The program's data folder is the user's alone: it holds the database, the
// vault configuration and the web views' storage with the cloud session. The
// folder and every folder below it are 0700, the program's own files in them
// 0600; installs made before this held 0755 and 0644, and are tightened too.
#include <filesystem>

namespace zemro {

// Creates `folder` (and its parents) when missing, then gives it and every
// folder below it mode 0700, and takes every right of group and others from
// each regular file of this user below it (0644 becomes 0600).
// Links are neither followed nor changed; what cannot be changed is left as it
// is (nothing here fails the caller).
void keep_private(const std::filesystem::path& folder);

// Creates `path` as an empty 0600 file when nothing is there yet, so that a
// writer that keeps an existing file's mode (SQLite, the crash-safe write)
// keeps that one. An existing entry is left alone.
void create_private_file(const std::filesystem::path& path);

}  // namespace zemro
