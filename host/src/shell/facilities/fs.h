#pragma once
// The file-system facility's commands, apart from the shell so tests can run them.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "shell/json.h"
#include "shell/reply.h"

namespace zemro {

using shell::Json;

// Whether a path may be used; follow_last false for operations on a link itself.
using FsScopeCheck = std::function<bool(const std::filesystem::path&, bool follow_last)>;

// The commands that fs_command knows.
const std::set<std::string>& fs_commands();

// Runs one file-system command. `bytes` is the raw body of a bytes call (write_file),
// with the path and options in the headers; otherwise the arguments are in `args`.
shell::CommandReply fs_command(const std::string& command, const Json& args, const shell::Bytes* bytes,
                               const std::map<std::string, std::string>& headers, const FsScopeCheck& allowed);

}  // namespace zemro
