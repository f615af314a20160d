// desktop.json, the path rules the vault and workspace commands share, and the
// front end's view of the vault.
#include "desktop/vault.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "desktop/vault_paths.h"
#include "shell/file_read.h"
#include "shell/file_replace.h"

namespace zemro {

namespace fs = std::filesystem;

// --- text ------------------------------------------------------------------------

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// --- path rules ----------------------------------------------------------------

std::vector<std::string> path_components(const fs::path& path) {
  // Works on the text alone, without touching the disk or following links. The root counts as a
  // component and ".." stays as written: "/a/./b/" gives "/", "a", "b".
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

// Compares whole components, so "/data/notes2" is not inside "/data/notes", while a path is inside
// itself. The size test must come first: std::equal reads as many components of the child as the
// parent has.
bool path_inside(const fs::path& child, const fs::path& parent) {
  auto c = path_components(child);
  auto p = path_components(parent);
  if (p.size() > c.size()) return false;
  return std::equal(p.begin(), p.end(), c.begin());
}

// "/a/b/" and "/a/./b" are the same path here, though their texts differ.
bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

// "/a/b" gives "/a", "/a" gives "/", and "/" gives nothing.
std::optional<fs::path> path_parent(const fs::path& path) {
  auto parts = path_components(path);
  if (parts.empty() || (parts.size() == 1 && path.is_absolute())) return std::nullopt;
  if (parts.size() == 1) return std::nullopt;  // a relative single name: no folder to show above it
  fs::path out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) out /= parts[i];
  return out;
}

// "work" under "/v/sources" becomes "/v/sources/work"; the result is not normalised.
fs::path resolve_workspace_path(const fs::path& sources_root, const std::string& text) {
  fs::path p(text);
  if (p.is_absolute()) return p;
  return sources_root / p;
}

// "/a/b//" and "/a/b" share a key, and "/" alone gives the empty key. Unlike same_path, a "."
// component still makes two keys differ.
std::string path_key(std::string_view text) {
  // Linux file names keep their letter case and may hold backslashes, so only
  // trailing slashes are dropped.
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '/') --end;
  return std::string(text.substr(0, end));
}

// Swaps the leading components and keeps the rest: from "/v" to "/w", "/v/src/a" skips two
// components ("/" and "v") and becomes "/w/src/a". The old root itself becomes the new root;
// relative texts and paths outside the old root come back unchanged.
std::string rebase_path(const fs::path& old_root, const fs::path& new_root, const std::string& text) {
  fs::path p(text);
  if (!p.is_absolute() || !path_inside(p, old_root)) return text;
  auto parts = path_components(p);
  fs::path out = new_root;
  for (size_t i = path_components(old_root).size(); i < parts.size(); ++i) out /= parts[i];
  return path_text(out);
}

// "/a/b/" shows as "b". The whole path is shown where the last component is no usable name, as for
// "/" or "..".
std::string folder_display_name(const fs::path& path) {
  auto parts = path_components(path);
  if (parts.empty() || parts.back() == ".." || (parts.size() == 1 && path.is_absolute())) return path_text(path);
  return utf8_lossy(parts.back());
}

void remove_recent_by_key(std::vector<std::string>& recent, std::string_view text) {
  const std::string key = path_key(text);
  std::erase_if(recent, [&](const std::string& entry) { return path_key(entry) == key; });
}

// Adding "b/" to {a, b, c} gives {"b/", a, c}: the new spelling replaces the old one, and what
// exceeds kMaxRecent falls off the old end. `text` must not refer to an entry of `recent`, because
// the removal would change that entry before it is inserted.
void add_recent(std::vector<std::string>& recent, const std::string& text) {
  remove_recent_by_key(recent, text);
  recent.insert(recent.begin(), text);
  if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
}

// The current workspace comes first, then the recent ones in their order. Entries are resolved
// before their keys are compared, so a relative and an absolute spelling of one folder appear
// once.
std::vector<fs::path> known_workspace_paths(const VaultState& state) {
  std::vector<fs::path> out;
  std::set<std::string> keys;
  auto push = [&](const std::string& text) {
    fs::path resolved = resolve_workspace_path(state.config.sources_root, text);
    if (keys.insert(path_key(path_text(resolved))).second) out.push_back(std::move(resolved));
  };
  if (state.config.workspace) push(*state.config.workspace);
  for (const auto& entry : state.config.recent) push(entry);
  return out;
}

Json vault_status_with(const VaultRoots& roots, const VaultConfig& current) {
  Json status = Json::object();
  // A wiki root without a parent stands in as its own folder.
  fs::path folder = path_parent(roots.wiki_root).value_or(roots.wiki_root);
  status["folder"] = path_text(folder);
  status["wikiRoot"] = path_text(roots.wiki_root);
  status["sourcesRoot"] = path_text(roots.sources_root);
  if (current.workspace) {
    // Resolved against the sources root in `current`, not the one in `roots`; the two differ when
    // a caller passes other roots than the configured ones.
    fs::path ws = resolve_workspace_path(current.sources_root, *current.workspace);
    status["workspace"] = folder_display_name(ws);
    status["workspacePath"] = path_text(ws);
  } else {
    // Both keys stay present as null when no workspace is set.
    status["workspace"] = nullptr;
    status["workspacePath"] = nullptr;
  }
  return status;
}

Json build_vault_status(const VaultState& state) {
  return vault_status_with({state.config.wiki_root, state.config.sources_root}, state.config);
}

// --- desktop.json ------------------------------------------------------------------

namespace {

// UTF-16LE after its marker; nothing for an unpaired surrogate.
std::optional<std::string> utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  size_t units = bytes.size() / 2;  // a trailing odd byte is ignored
  // Reads unit k with the low byte first; going through unsigned char keeps bytes from 0x80 up
  // from being sign-extended.
  auto unit = [&](size_t k) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < units; ++k) {
    uint16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 >= units) return std::nullopt;
      uint16_t low = unit(k + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // The high half gives the upper ten bits and the low half the lower ten: D83D DE00 is
      // 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of k then passes over the low half.
      append_utf8(out, 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// Both roots must be present as strings, or there is no answer. The same rule serves the top level
// and "pendingMoveFrom".
std::optional<VaultRoots> roots_from(const Json& obj) {
  auto wiki = obj.find("wikiRoot");
  auto sources = obj.find("sourcesRoot");
  if (wiki == obj.end() || sources == obj.end() || !wiki->is_string() || !sources->is_string()) return std::nullopt;
  return VaultRoots{fs::path(wiki->get<std::string>()), fs::path(sources->get<std::string>())};
}

}  // namespace

// All or nothing: a known key of the wrong type refuses the whole file, while unknown keys are
// ignored. Null counts as absent for "workspace" and "pendingMoveFrom", but "recent" has to be an
// array when it is there.
std::optional<VaultConfig> parse_desktop_json(std::string_view bytes) {
  std::string text;
  // FF FE marks UTF-16LE, which is converted first; anything else is taken as UTF-8, with or
  // without its marker.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    auto decoded = utf16le_to_utf8(bytes.substr(2));
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    text = std::string(bytes);
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  // The JSON reader would skip one more marker of its own; the format allows one.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;

  // A key given twice in any object makes the file unusable.
  bool duplicate = false;
  // A stack with one key set per open object, so only repeats within the same object count:
  // "wikiRoot" at the top level and again inside "pendingMoveFrom" is no duplicate.
  std::vector<std::set<std::string>> seen;
  auto check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      default:
        break;
    }
    // True keeps the parsed value; false would make the parser discard it.
    return true;
  };
  Json doc = Json::parse(text, check, /*allow_exceptions=*/false);
  if (doc.is_discarded() || duplicate || !doc.is_object()) return std::nullopt;

  auto roots = roots_from(doc);
  if (!roots) return std::nullopt;
  VaultConfig config;
  config.wiki_root = roots->wiki_root;
  config.sources_root = roots->sources_root;
  if (auto it = doc.find("workspace"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    config.workspace = it->get<std::string>();
  }
  if (auto it = doc.find("recent"); it != doc.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& entry : *it) {
      if (!entry.is_string()) return std::nullopt;
      config.recent.push_back(entry.get<std::string>());
    }
  }
  if (auto it = doc.find("pendingMoveFrom"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    auto from = roots_from(*it);
    if (!from) return std::nullopt;
    config.pending_move_from = *from;
  }
  return config;
}

// A file that cannot be read and one that cannot be used give the same empty answer.
std::optional<VaultConfig> read_desktop_json(const fs::path& config_path) {
  std::string bytes;
  if (!read_whole_file(config_path, bytes)) return std::nullopt;
  return parse_desktop_json(bytes);
}

// Invalid UTF-8 is refused for each text before dump, which would throw on it. Replacing the bad
// bytes instead would store a path that names another file.
VaultAnswer serialize_desktop_json(const VaultConfig& config) {
  static const std::string kInvalid = "path contains invalid UTF-8 characters";
  auto text = [](const fs::path& p) -> std::optional<std::string> {
    if (!is_valid_utf8(p.native())) return std::nullopt;
    return p.native();
  };
  auto wiki = text(config.wiki_root);
  auto sources = text(config.sources_root);
  if (!wiki || !sources) return VaultAnswer::fail(kInvalid);
  // Keys in the order of the format; absent values are left out.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  // Insertion order is kept in the output, so equal settings give equal bytes; write_desktop_json
  // relies on that to see that nothing changed.
  doc["wikiRoot"] = *wiki;
  doc["sourcesRoot"] = *sources;
  if (config.workspace) {
    if (!is_valid_utf8(*config.workspace)) return VaultAnswer::fail(kInvalid);
    doc["workspace"] = *config.workspace;
  }
  if (!config.recent.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& entry : config.recent) {
      if (!is_valid_utf8(entry)) return VaultAnswer::fail(kInvalid);
      list.push_back(entry);
    }
    doc["recent"] = std::move(list);
  }
  if (config.pending_move_from) {
    auto from_wiki = text(config.pending_move_from->wiki_root);
    auto from_sources = text(config.pending_move_from->sources_root);
    if (!from_wiki || !from_sources) return VaultAnswer::fail(kInvalid);
    nlohmann::ordered_json from = nlohmann::ordered_json::object();
    from["wikiRoot"] = *from_wiki;
    from["sourcesRoot"] = *from_sources;
    doc["pendingMoveFrom"] = std::move(from);
  }
  return VaultAnswer::answer(doc.dump(2));
}

std::optional<std::string> write_desktop_json(const fs::path& config_path, const VaultConfig& config) {
  auto bytes = serialize_desktop_json(config);
  if (!bytes.ok()) return bytes.error;
  const std::string data = bytes.value.get<std::string>();
  // Most starts settle on what the file already holds; writing it again costs two syncs
  // on the main thread before the window's page is served.
  std::string current;
  if (read_whole_file(config_path, current) && current == data) return std::nullopt;
  std::error_code ec;
  fs::path folder = config_path.parent_path();
  // A bare file name has an empty parent, and there is no folder to make.
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
  }
  // Crash-safe: a torn file would be replaced with the defaults at the next start.
  if (int err = replace_file(config_path, data)) return std::error_code(err, std::generic_category()).message();
  // A new file is made with the usual mode; the program's data stays its user's.
  ::chmod(config_path.c_str(), 0600);
  return std::nullopt;
}

// The state is only read: after a failed write the settings in memory stay as they are, and the
// caller gets the reason.
std::optional<std::string> save_vault_config(VaultState& state) {
  return write_desktop_json(state.config_path, state.config);
}

}  // namespace zemro
