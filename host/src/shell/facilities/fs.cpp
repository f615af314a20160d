/*
 * Carries out the page's file commands on the real file system, within the scope the caller
 * supplies. The facility moves a call into a spawned task, which hands it to fs_command; that
 * reads files itself and passes the other commands to `run`. Each path goes through `scoped`
 * before a system call sees it, and the path it returns is the one to use. Helpers report trouble
 * by throwing Failure, which fs_command turns into a failed reply.
 */
#include "shell/facilities/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "shell/facilities/facilities.h"
#include "shell/file_read.h"
#include "shell/ipc.h"
#include "shell/file_replace.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

using shell::CommandReply;

// Carries the text the page will see. It is not a std::exception, so fs_command needs a catch of
// its own for it.
struct Failure {
  std::string text;
};

// For required arguments: an absent or non-text value ends the command by a throw, so callers need
// no check. Empty text passes here; for paths `scoped` refuses it.
std::string arg_text(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
    throw Failure{std::string("missing text argument `") + key + "`"};
  }
  return args[key].get<std::string>();
}

// Only a real boolean true switches an option on; a missing options object, a 1 or a "true" counts
// as off.
bool option(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains("options") || !args["options"].is_object()) return false;
  const Json& o = args["options"];
  return o.contains(key) && o[key].is_boolean() && o[key].get<bool>();
}

std::string os_error(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// The path of an argument, checked against the scope. The system stops a path at
// a NUL, so a path holding one would be checked as one file and used as another.
// Trailing "/" and "/." make the system follow a link that the check takes as
// it is; they are dropped so that the check and the call see the same entry.
fs::path scoped(const FsScopeCheck& allowed, const std::string& text, bool follow_last) {
  if (text.find('\0') != std::string::npos) throw Failure{"invalid path: it holds a NUL character"};
  std::string trimmed = text;
  // Repeats because one ending can hide another: "/data/x/./" loses "/", then "/.", and ends as
  // "/data/x". The size tests keep the root from being emptied.
  for (;;) {
    if (trimmed.size() > 1 && trimmed.back() == '/') {
      trimmed.pop_back();
    } else if (trimmed.size() > 2 && trimmed.compare(trimmed.size() - 2, 2, "/.") == 0) {
      trimmed.resize(trimmed.size() - 2);
    } else {
      break;
    }
  }
  fs::path path(trimmed);
  if (trimmed.empty() || !path.is_absolute()) throw Failure{"not an absolute path: " + text};
  // `follow_last` tells the check whether a link in the last place counts as its target. Commands
  // that act on the entry itself (lstat, remove, rename) pass false, the others true; a mismatch
  // would check one entry and touch another.
  if (!allowed(path, follow_last)) throw Failure{"forbidden path: " + text};
  return path;
}

// Widened to 64 bits before multiplying; parts of a millisecond are cut off. 1 s and 500000000 ns
// give 1500.
Json time_ms(const struct timespec& t) { return Json(int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000); }

// `readonly`: the program's user may not write it (a link, described itself, never is).
Json file_info(const struct stat& st, bool readonly) {
  // "isSymlink" can be true only for data from lstat, since stat describes the target. "mode" is
  // the whole st_mode with the file type bits, so a regular file with permissions 0644 reports
  // 33188 (octal 100644). The birth time is null because struct stat has none.
  return {{"isFile", S_ISREG(st.st_mode)},
          {"isDirectory", S_ISDIR(st.st_mode)},
          {"isSymlink", S_ISLNK(st.st_mode)},
          {"size", int64_t(st.st_size)},
          {"mtime", time_ms(st.st_mtim)},
          {"atime", time_ms(st.st_atim)},
          {"birthtime", nullptr},
          {"readonly", readonly},
          {"mode", unsigned(st.st_mode)},
          {"uid", unsigned(st.st_uid)},
          {"gid", unsigned(st.st_gid)},
          {"dev", uint64_t(st.st_dev)},
          {"ino", uint64_t(st.st_ino)},
          {"nlink", uint64_t(st.st_nlink)}};
}

shell::Bytes read_all(const fs::path& path) {
  shell::Bytes out;
  FileRead read = read_whole_file(path, out);
  if (!read) throw Failure{os_error(read.opened ? "failed to read" : "failed to open", path, read.error)};
  return out;
}

// A whole-file write replaces the file crash-safely; an append adds to it in place.
void write_all(const fs::path& path, const uint8_t* data, size_t size, bool append) {
  if (!append) {
    if (int err = replace_file(path, data, size)) throw Failure{os_error("failed to write", path, err)};
    return;
  }
  // O_APPEND puts each write at the current end of the file, even when another process has added
  // to it meanwhile. A missing file is created, also when there are no bytes to write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND, 0666);
  if (fd < 0) throw Failure{os_error("failed to open", path, errno)};
  size_t done = 0;
  // A write may take fewer bytes than asked: of 10 bytes it may take 4, and the next round offers
  // the other 6. An interrupted call is repeated. If a later round fails, the bytes already
  // appended stay in the file.
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      throw Failure{os_error("failed to write", path, err)};
    }
    done += size_t(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) throw Failure{os_error("failed to write", path, errno)};
}

// A header of the call, percent-decoded; empty when absent or malformed.
std::string header_text(const std::map<std::string, std::string>& headers, const char* name) {
  auto it = headers.find(name);
  if (it == headers.end()) return {};
  return shell::uri_decoded(it->second).value_or("");
}

Json run(const std::string& command, const Json& args, const shell::Bytes* bytes,
         const std::map<std::string, std::string>& headers, const FsScopeCheck& allowed) {
  // A stat that fails for whatever reason answers false, so a dangling link does not exist. A path
  // outside the scope is still a failure, not a false.
  if (command == "exists") {
    fs::path p = scoped(allowed, arg_text(args, "path"), true);
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
  }
  if (command == "stat" || command == "lstat") {
    bool follow = command == "stat";
    fs::path p = scoped(allowed, arg_text(args, "path"), follow);
    struct stat st {};
    if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) {
      throw Failure{os_error("failed to get information of", p, errno)};
    }
    // write_refusal gives 0 when writing is allowed and an error number otherwise. Only lstat can
    // get here with a link, which is then reported as not readonly without asking.
    return file_info(st, !S_ISLNK(st.st_mode) && write_refusal(AT_FDCWD, p) != 0);
  }
  if (command == "mkdir") {
    fs::path p = scoped(allowed, arg_text(args, "path"), true);
    std::error_code ec;
    // The recursive form also makes missing parents and accepts a folder that is already there;
    // plain mkdir fails on both.
    if (option(args, "recursive")) {
      fs::create_directories(p, ec);
    } else if (::mkdir(p.c_str(), 0777) != 0) {
      throw Failure{os_error("failed to create the folder", p, errno)};
    }
    if (ec) throw Failure{os_error("failed to create the folder", p, ec.value())};
    return nullptr;
  }
  if (command == "read_dir") {
    fs::path p = scoped(allowed, arg_text(args, "path"), true);
    std::error_code ec;
    Json entries = Json::array();
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      // Errors about a single entry stay in `e2` and only make its flags false, so a dangling link
      // does not end the listing. The folder and file flags follow links: a link to a folder has
      // both isDirectory and isSymlink set.
      std::error_code e2;
      bool link = it->is_symlink(e2);
      entries.push_back({{"name", utf8_lossy(it->path().filename().string())},
                         {"isDirectory", it->is_directory(e2)},
                         {"isFile", it->is_regular_file(e2)},
                         {"isSymlink", link}});
    }
    // An error part way through drops the entries gathered so far, so the page never takes a
    // partial list for a full one.
    if (ec) throw Failure{os_error("failed to read the folder", p, ec.value())};
    return entries;
  }
  if (command == "write_text_file") {
    fs::path p = scoped(allowed, arg_text(args, "path"), true);
    std::string data = arg_text(args, "data");
    write_all(p, reinterpret_cast<const uint8_t*>(data.data()), data.size(), option(args, "append"));
    return nullptr;
  }
  if (command == "write_file") {
    if (!bytes) throw Failure{"write_file takes the file's bytes as the body"};
    // The body is taken up by the bytes, so path and options travel as headers. A missing or
    // malformed path header gives empty text, which `scoped` refuses.
    fs::path p = scoped(allowed, header_text(headers, "path"), true);
    // Parsing without exceptions turns malformed options into a value that is no object, which
    // means no append.
    Json options = Json::parse(header_text(headers, "options"), nullptr, false);
    bool append = options.is_object() && options.value("append", false) == true;
    write_all(p, bytes->data(), bytes->size(), append);
    return nullptr;
  }
  if (command == "remove") {
    fs::path p = scoped(allowed, arg_text(args, "path"), false);
    struct stat st {};
    // lstat keeps a link to a folder from counting as a folder: the link is unlinked and its
    // target stays. Without "recursive", a folder goes only if it is empty.
    if (::lstat(p.c_str(), &st) != 0) throw Failure{os_error("failed to remove", p, errno)};
    if (S_ISDIR(st.st_mode) && option(args, "recursive")) {
      std::error_code ec;
      fs::remove_all(p, ec);
      if (ec) throw Failure{os_error("failed to remove", p, ec.value())};
    } else if ((S_ISDIR(st.st_mode) ? ::rmdir(p.c_str()) : ::unlink(p.c_str())) != 0) {
      throw Failure{os_error("failed to remove", p, errno)};
    }
    return nullptr;
  }
  if (command == "rename") {
    fs::path from = scoped(allowed, arg_text(args, "oldPath"), false);
    fs::path to = scoped(allowed, arg_text(args, "newPath"), false);
    // A rename asks only the folder: a file at the new path that the user may
    // not write is refused, as a write refuses it (replace_file). A link there
    // is replaced itself, never its target.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (int err = write_refusal(AT_FDCWD, to)) throw Failure{os_error("failed to replace", to, err)};
    }
    if (::rename(from.c_str(), to.c_str()) != 0) throw Failure{os_error("failed to rename", from, errno)};
    return nullptr;
  }
  if (command == "copy_file") {
    fs::path from = scoped(allowed, arg_text(args, "fromPath"), true);
    fs::path to = scoped(allowed, arg_text(args, "toPath"), true);
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw Failure{os_error("failed to copy", from, ec.value())};
    return nullptr;
  }
  if (command == "truncate") {
    fs::path p = scoped(allowed, arg_text(args, "path"), true);
    int64_t len = 0;
    // A missing or null length means 0 and empties the file. A length beyond the current size
    // extends it with zero bytes; a missing file is not created.
    if (args.is_object() && args.contains("len") && !args["len"].is_null()) {
      if (!args["len"].is_number_integer() || args["len"].get<int64_t>() < 0) throw Failure{"len must be a size"};
      len = args["len"].get<int64_t>();
    }
    if (::truncate(p.c_str(), off_t(len)) != 0) throw Failure{os_error("failed to truncate", p, errno)};
    return nullptr;
  }
  throw Failure{"Command plugin:fs|" + command + " not found"};
}

}  // namespace

// Names the commands the facility registers. A name added here needs a branch in `run` or in
// fs_command, or its calls end in "not found".
const std::set<std::string>& fs_commands() {
  static const std::set<std::string> known = {"exists",     "stat",       "lstat",           "mkdir",
                                              "read_dir",   "read_file",  "read_text_file",  "write_text_file",
                                              "write_file", "remove",     "rename",          "copy_file",
                                              "truncate"};
  return known;
}

shell::CommandReply fs_command(const std::string& command, const Json& args, const shell::Bytes* bytes,
                               const std::map<std::string, std::string>& headers, const FsScopeCheck& allowed) {
  try {
    // The file's bytes travel as they are; the page decodes text as UTF-8.
    if (command == "read_file" || command == "read_text_file") {
      return CommandReply::raw(read_all(scoped(allowed, arg_text(args, "path"), true)));
    }
    return CommandReply::ok(run(command, args, bytes, headers, allowed));
  } catch (const Failure& f) {
    return CommandReply::fail(f.text);
  } catch (const std::exception& e) {
    return CommandReply::fail(e.what());
  }
}

shell::Facility fs_facility() {
  shell::Facility f;
  f.name = "fs";
  for (const std::string& name : fs_commands()) {
    f.commands[name] = [name](shell::App& app, shell::CommandCall& call) {
      // The task runs apart from this handler, so the call is moved into shared ownership, which
      // keeps its body, headers and reply alive until the answer is sent. `call` must not be used
      // after this. `app` is held by reference and has to outlive the task.
      auto shared = std::make_shared<shell::CommandCall>(std::move(call));
      app.spawn([&app, name, shared] {
        // Null when the body is not raw bytes; write_file is the one command that requires them.
        const shell::Bytes* bytes = std::get_if<shell::Bytes>(&shared->body);
        FsScopeCheck allowed = [&app](const fs::path& p, bool follow) { return app.fs_allowed(p, follow); };
        shared->reply->send(fs_command(name, shared->json(), bytes, shared->headers, allowed));
      });
    };
  }
  return f;
}

}  // namespace zemro
