/*
 * Finds out which agents are installed and signed in, and answers it as a JSON array with one
 * entry per provider. agent_providers runs the claude, codex and deepseek probes on threads of
 * their own, because each may have to wait for child processes, and settles opencode itself from
 * its credentials file. Probes start programs through run_with_timeout and turn their output or
 * exit code into yes, no or unknown. Unknown is kept apart from no throughout and reaches the JSON
 * as null. Outcomes of DeepSeek key checks are the one result kept between calls, in a cache under
 * its own mutex.
 */
#include "desktop/agent_status.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app_config.h"
#include "platform/process.h"
#include "shell/utf8.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

// Decodes the one character after i, or before i when going backward, and moves i across it only
// if it is white space. Malformed bytes count as not white. The caller makes sure there is a
// character on that side.
bool white_at(std::string_view text, int32_t& i, bool forward) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(text.size());
  UChar32 c;
  int32_t at = i;
  if (forward) {
    U8_NEXT(bytes, at, n, c);
  } else {
    U8_PREV(bytes, 0, at, c);
  }
  if (c < 0 || !u_isUWhiteSpace(c)) return false;
  i = at;
  return true;
}

// White space trimmed, then every leading and trailing quotation mark and apostrophe.
std::string quote_trim(std::string_view text) {
  // The order matters: white space goes first, then the quotes, so spaces inside quotes stay. Text
  // made of quotes alone gives an empty string.
  std::string t = trim_white(text);
  size_t b = t.find_first_not_of("\"'");
  if (b == std::string::npos) return "";
  size_t e = t.find_last_not_of("\"'");
  return t.substr(b, e - b + 1);
}

// Turns down what stands for no key: empty text, bare quotes, and the YAML nulls "null" and "~",
// in quotes or not.
bool usable(std::string_view value) {
  std::string q = quote_trim(value);
  return !q.empty() && q != "null" && q != "~";
}

// A final line break adds no empty line, and one "\r" before each break is dropped: "a\r\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// None means the file could not be opened or read; an empty file gives an empty text.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// Looks at lines instead of parsing YAML. A line without indent decides whether the indented lines
// after it belong to "refs:", and the first usable DEEPSEEK_API_KEY there wins.
std::optional<std::string> key_from_yaml(const std::string& text) {
  bool in_refs = false;
  for (const auto& line : text_lines(text)) {
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) {
      std::string head = line;
      while (!head.empty() && std::isspace(static_cast<unsigned char>(head.back()))) head.pop_back();
      in_refs = head == "refs:";
      continue;
    }
    if (!in_refs) continue;
    std::string trimmed = trim_white(line);
    // Splitting at the first colon keeps any further colons in the value.
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos) continue;
    std::string value = trimmed.substr(colon + 1);
    if (quote_trim(trimmed.substr(0, colon)) == "DEEPSEEK_API_KEY" && usable(value)) return quote_trim(value);
  }
  return std::nullopt;
}

// A line with an unusable value, such as DEEPSEEK_API_KEY="", is passed over and the search goes
// on.
std::optional<std::string> key_from_env_file(const std::string& text) {
  for (const auto& line : text_lines(text)) {
    auto value = dsh_key_line_value(line);
    if (value && usable(*value)) return quote_trim(*value);
  }
  return std::nullopt;
}

// Lets the cache be indexed by a number, so that it does not hold the key's text. The loop takes
// unsigned bytes, so values from 0x80 up are not sign-extended.
uint64_t key_hash(const std::string& key) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Lives as long as the process. The mutex is held for a lookup or a store, not while a check runs.
struct KeyCache {
  std::mutex mutex;
  std::unordered_map<uint64_t, KeyCheck> outcomes;
};

KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

// Prints "<status> <is_available>" or "error -"; the key comes from the environment.
std::string balance_script() {
  // The request is aborted after 8 seconds; unref keeps that timer from holding Node open once the
  // answer is in. A body that is not JSON leaves the second word at "-", so the status still gets
  // through. The key is passed by environment to keep it out of the argument list.
  return std::string("const c=new AbortController();setTimeout(()=>c.abort(),8000).unref();fetch('") +
         kDeepSeekApiOrigin +
         "/user/balance',{headers:{Authorization:'Bearer '+process.env.ZEMRO_DSH_KEY,Accept:'application/json'},"
         "signal:c.signal}).then(async r=>{const t=await r.text();let a='-';try{a=String(JSON.parse(t).is_available)}"
         "catch{}console.log(r.status+' '+a)}).catch(()=>console.log('error -'))";
}

}  // namespace

// White space is meant in the Unicode sense, so a no-break space goes too. Text that is all white
// space is used up by the first loop and gives an empty string.
std::string trim_white(std::string_view text) {
  int32_t b = 0, e = static_cast<int32_t>(text.size());
  while (b < e && white_at(text.substr(0, e), b, true)) {
  }
  while (e > b) {
    int32_t at = e;
    if (!white_at(text.substr(0, e), at, false) || at < b) break;
    e = at;
  }
  return std::string(text.substr(b, e - b));
}

// Answers whether the exit code was 0, together with stdout as text, or none when the program did
// not start or the time ran out. A failing exit code still comes with its output.
std::optional<std::pair<bool, std::string>> run_with_timeout(const LaunchCommand& command,
                                                             std::chrono::milliseconds wait) {
  platform::LaunchSpec spec;
  spec.program = command.program;
  spec.args = command.args;
  spec.env = command.env;
  spec.in = platform::Stdio::Null;
  spec.err = platform::Stdio::Null;
  auto started = platform::spawn_process(spec);
  auto* child = std::get_if<std::shared_ptr<platform::ChildProcess>>(&started);
  if (!child) return std::nullopt;
  // Shared with the thread, which may set the value after this function has given up and returned.
  auto result = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answer = result->get_future();
  std::thread([child = *child, result] {
    int fd = child->take_stdout();
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // Waiting comes after reading to the end: a child with more output than the pipe holds would
    // otherwise block on writing and never exit.
    auto code = child->wait();
    result->set_value({code && *code == 0, utf8_lossy(out)});
  }).detach();
  if (answer.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// Only a real boolean counts. Broken JSON, a missing field or the string "true" gives none, which
// callers treat as unknown.
std::optional<bool> parse_logged_in(const std::string& text) {
  auto value = shell::Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto it = value.find("loggedIn");
  if (it == value.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// True from 22.18 within 22, from 24.2 within 24, and for 25 and up. "v22.18.0" is read as 22 and
// 18 and passes, "v24.1.0" and every 23 fail, and "v25" without a dot gives none.
std::optional<bool> node_version_ok(const std::string& text) {
  std::string t = trim_white(text);
  size_t start = t.find_first_not_of('v');
  if (start == std::string::npos) return std::nullopt;
  std::string_view rest(t);
  rest.remove_prefix(start);
  auto part = [](std::string_view p) -> std::optional<uint32_t> {
    uint32_t v = 0;
    if (p.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    // The whole part has to be digits that fit 32 bits, so "18-rc" is refused instead of being
    // read as 18.
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
    return v;
  };
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view minor_text = rest.substr(dot + 1);
  // Cuts off the patch number, "18.0" to "18"; without a second dot, find returns npos and the
  // text stays whole.
  minor_text = minor_text.substr(0, minor_text.find('.'));
  auto major = part(rest.substr(0, dot));
  auto minor = part(minor_text);
  if (!major || !minor) return std::nullopt;
  return *major >= 25 || (*major == 24 && *minor >= 2) || (*major == 22 && *minor >= 18);
}

// A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and the default below HOME is used.
std::optional<fs::path> opencode_auth_path(const EnvLookup& env) {
  if (const char* data = env("XDG_DATA_HOME"); data && *data && fs::path(data).is_absolute()) {
    return fs::path(data) / "opencode" / "auth.json";
  }
  if (const char* home = env("HOME"); home && *home) return fs::path(home) / ".local" / "share" / "opencode" / "auth.json";
  return std::nullopt;
}

// Gives the top-level names of the file, sorted so that their order does not depend on it. A
// missing or unreadable file counts as no credentials.
std::vector<std::string> read_opencode_auth(const EnvLookup& env) {
  std::vector<std::string> names;
  auto path = opencode_auth_path(env);
  if (!path) return names;
  auto value = read_json_file(*path);
  if (!value || !value->is_object()) return names;
  for (const auto& [name, _] : value->items()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// DSH_HOME names the folder itself, while HOME gets ".dsh" added.
std::optional<fs::path> dsh_home(const EnvLookup& env) {
  if (const char* home = env("DSH_HOME")) return fs::path(home);
  if (const char* home = env("HOME")) return fs::path(home) / ".dsh";
  return std::nullopt;
}

// "DEEPSEEK_API_KEY = x" gives "x". A longer name such as DEEPSEEK_API_KEY_2 gives none, because
// "=" has to come next. The value may be empty or still in quotes, so callers check it with
// usable.
std::optional<std::string> dsh_key_line_value(const std::string& line) {
  std::string t = trim_white(line);
  static const std::string name = "DEEPSEEK_API_KEY";
  if (t.size() < name.size() || t.compare(0, name.size(), name) != 0) return std::nullopt;
  std::string rest = trim_white(t.substr(name.size()));
  if (rest.empty() || rest[0] != '=') return std::nullopt;
  return trim_white(rest.substr(1));
}

// The first source with a usable key wins: .credentials.yaml, then the environment variable, then
// .env.
std::optional<std::string> read_dsh_credentials(const EnvLookup& env) {
  auto home = dsh_home(env);
  if (home) {
    if (auto text = read_text(*home / ".credentials.yaml")) {
      if (auto key = key_from_yaml(*text)) return key;
    }
  }
  if (const char* value = env("DEEPSEEK_API_KEY"); value && usable(value)) return trim_white(value);
  if (home) {
    if (auto text = read_text(*home / ".env")) return key_from_env_file(*text);
  }
  return std::nullopt;
}

// "200 true" is Ok, "401 -" Invalid, and "402 -" or "200 false" NoBalance. Everything else, such
// as "error -", "500 -" or no output, says nothing about the key and stays Unchecked.
KeyCheck key_check_outcome(const std::string& output) {
  std::istringstream words(output);
  std::string status, available;
  words >> status >> available;
  if (status == "401" || status == "403") return KeyCheck::Invalid;
  if (status == "200" && available == "true") return KeyCheck::Ok;
  if ((status == "200" && available == "false") || status == "402") return KeyCheck::NoBalance;
  return KeyCheck::Unchecked;
}

KeyCheck deepseek_balance_check(const fs::path& node, const std::string& key) {
  uint64_t hash = key_hash(key);
  auto& cache = key_cache();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.outcomes.find(hash);
    if (it != cache.outcomes.end()) return it->second;
  }
  // Runs without the lock, so a slow request does not hold up other lookups. Two callers with the
  // same new key may both ask.
  auto answer = run_with_timeout(LaunchCommand{node, {"-e", balance_script()}, {{"ZEMRO_DSH_KEY", key}}});
  if (!answer) return KeyCheck::Unchecked;
  KeyCheck outcome = key_check_outcome(answer->second);
  // The other outcomes are not remembered, so a topped-up balance or a restored connection shows
  // at the next call.
  if (outcome == KeyCheck::Ok || outcome == KeyCheck::Invalid) {
    std::lock_guard lock(cache.mutex);
    cache.outcomes[hash] = outcome;
  }
  return outcome;
}

namespace {

// signed_in without a value means the program is there but its answer could not be had or read.
struct Probe {
  bool installed = false;
  std::optional<bool> signed_in;
};

enum class DshState { NoNode, OldNode, Missing, Installed };

struct DshProbe {
  DshState state = DshState::Missing;
  std::optional<bool> signed_in;
  std::optional<std::string> key_problem;
};

// The verdict comes from the JSON that the command prints; its exit code is not looked at.
Probe probe_claude(const EnvLookup& env) {
  auto claude = find_claude(env);
  if (!claude) return {};
  auto answer = run_with_timeout(LaunchCommand{*claude, {"auth", "status", "--json"}, {}});
  if (!answer) return {true, std::nullopt};
  return {true, parse_logged_in(answer->second)};
}

Probe probe_codex(const EnvLookup& env) {
  auto codex = codex_command({"login", "status"}, env);
  if (!codex) return {};
  auto answer = run_with_timeout(*codex);
  if (!answer) return {true, std::nullopt};
  // Here the exit code is the answer, and the printed text is not used.
  return {true, answer->first};
}

DshProbe probe_deepseek(const EnvLookup& env) {
  DshProbe out;
  auto node = find_node(env);
  bool old = false;
  if (node) {
    auto answer = run_with_timeout(LaunchCommand{*node, {"--version"}, {}});
    // Only a version that was read and is too low counts as old. A timeout or unreadable output
    // does not block the agent.
    old = answer && node_version_ok(answer->second) == std::optional<bool>(false);
  }
  auto script = find_dsh_script(node, env);
  // The first obstacle is the one reported: no Node, then an old Node, then a missing script. The
  // key is looked at only when all three are cleared.
  if (!node) {
    out.state = DshState::NoNode;
  } else if (old) {
    out.state = DshState::OldNode;
  } else if (!script) {
    out.state = DshState::Missing;
  } else {
    out.state = DshState::Installed;
    auto key = read_dsh_credentials(env);
    if (!key) {
      out.signed_in = false;
    } else {
      switch (deepseek_balance_check(*node, *key)) {
        case KeyCheck::Invalid:
          out.signed_in = false;
          out.key_problem = "invalid";
          break;
        case KeyCheck::NoBalance:
          out.signed_in = true;
          out.key_problem = "noBalance";
          break;
        // Ok and Unchecked both land here, so being offline does not show a stored key as signed
        // out.
        default:
          out.signed_in = true;
      }
    }
  }
  return out;
}

// A probe whose thread fails counts as not installed.
template <typename T>
T await_probe(std::future<T>& probe) {
  try {
    // get rethrows what the probe threw. For DshProbe the default state is Missing, so neither
    // Node flag is set.
    return probe.get();
  } catch (...) {
    return T{};
  }
}

shell::Json signed_json(const std::optional<bool>& v) { return v ? shell::Json(*v) : shell::Json(nullptr); }

}  // namespace

shell::Json agent_providers(const EnvLookup& env) {
  // launch::async forces real threads; the default policy could put a probe off until get and run
  // them one after another. Each gets its own copy of env, but the lookups may run at the same
  // time, so env has to allow that.
  auto claude = std::async(std::launch::async, probe_claude, env);
  auto codex = std::async(std::launch::async, probe_codex, env);
  auto deepseek = std::async(std::launch::async, probe_deepseek, env);

  bool has_node = find_node(env).has_value();
  bool has_opencode = find_opencode(env).has_value();
  size_t credentials = has_opencode ? read_opencode_auth(env).size() : 0;

  // The probes have been running side by side, so the wait is about as long as the slowest, not
  // the sum.
  DshProbe dsh = await_probe(deepseek);
  Probe cl = await_probe(claude);
  Probe cx = await_probe(codex);

  auto entry = [](const char* id, bool installed, const std::optional<bool>& signed_in) {
    auto e = shell::Json::object();
    e["id"] = id;
    e["installed"] = installed;
    // For an agent that is not installed signedIn is null, whatever was found out about it.
    e["signedIn"] = signed_json(installed ? signed_in : std::nullopt);
    return e;
  };
  auto list = shell::Json::array();
  list.push_back(entry("claude", cl.installed, cl.signed_in));
  auto cx_entry = entry("codex", cx.installed, cx.signed_in);
  // Node is reported as missing only for an agent that is not installed; an installed codex gets
  // no such flag.
  if (!cx.installed && !has_node) cx_entry["noNode"] = true;
  list.push_back(cx_entry);
  bool dsh_installed = dsh.state == DshState::Installed;
  auto ds_entry = entry("deepseek", dsh_installed, dsh.signed_in);
  if (dsh.state == DshState::OldNode) ds_entry["oldNode"] = true;
  if (dsh.state == DshState::NoNode) ds_entry["noNode"] = true;
  if (dsh.key_problem) ds_entry["keyProblem"] = *dsh.key_problem;
  list.push_back(ds_entry);
  // Any stored credential counts as signed in, and the number goes along only when opencode is
  // installed.
  auto oc_entry = entry("opencode", has_opencode, credentials > 0);
  if (has_opencode) oc_entry["credentials"] = static_cast<uint32_t>(credentials);
  if (!has_opencode && !has_node) oc_entry["noNode"] = true;
  list.push_back(oc_entry);
  return list;
}

}  // namespace zemro
