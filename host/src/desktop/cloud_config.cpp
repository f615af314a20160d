/*
 * Settles which cloud service address and key the program uses and turns them into a script for
 * its pages. Values from cloud.json are read first, then non-empty environment variables replace
 * them one by one. The merged address loses its trailing slashes and must pass the URL check
 * before a config is returned, so the script builder expects a config that came through the
 * reader.
 */
#include "desktop/cloud_config.h"

#include <fstream>
#include <sstream>

#include "shell/json.h"

namespace zemro {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  int parts = 0;
  size_t i = 0;
  // Running to i == size lets a trailing dot yield an empty last part, so "127.0.0.1." is refused.
  while (i <= host.size()) {
    size_t dot = host.find('.', i);
    std::string_view part = host.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    // At most three digits reach std::stoi, so it can neither throw nor overflow.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool cloud_url_allowed(std::string_view url) {
  // The views below point into this copy, so it must outlive them.
  std::string u = lower(url);
  std::string_view rest;
  bool secure;
  if (u.rfind("https://", 0) == 0) {
    secure = true;
    rest = std::string_view(u).substr(8);
  } else if (u.rfind("http://", 0) == 0) {
    secure = false;
    rest = std::string_view(u).substr(7);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || after.size() == 1)) return false;
    // The brackets stay on, since the loopback check compares against "[::1]".
    host = host.substr(0, close + 1);
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  return secure || is_loopback_host(host);
}

std::optional<CloudConfig> read_cloud_config(const EnvLookup& env, const std::filesystem::path& data_dir,
                                             std::string* why) {
  auto say = [&](std::string text) {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  CloudConfig config;
  std::ifstream in(data_dir / "cloud.json");
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    auto json = shell::Json::parse(text.str(), nullptr, false);
    if (json.is_object()) {
      if (json.contains("url") && json["url"].is_string()) config.url = json["url"];
      if (json.contains("anonKey") && json["anonKey"].is_string()) config.anon_key = json["anonKey"];
    } else if (!env("ZEMRO_CLOUD_URL") || !env("ZEMRO_CLOUD_ANON_KEY")) {
      return say("cloud.json is not a JSON object");
    }
  }
  // An empty variable counts as unset and leaves the file's value.
  if (const char* v = env("ZEMRO_CLOUD_URL"); v && *v) config.url = v;
  if (const char* v = env("ZEMRO_CLOUD_ANON_KEY"); v && *v) config.anon_key = v;
  while (!config.url.empty() && config.url.back() == '/') config.url.pop_back();
  if (config.url.empty() || config.anon_key.empty()) return say("no cloud service configured");
  if (!cloud_url_allowed(config.url)) return say("the cloud address must use https (http only for loopback hosts)");
  return config;
}

std::string cloud_page_script(const CloudConfig& config) {
  // dump() quotes and escapes both values as string literals; defineProperty's defaults keep the
  // property from being reassigned, and freeze does the same for its members.
  return "Object.defineProperty(window,'__ZEMRO_CLOUD__',{value:Object.freeze({url:" + shell::Json(config.url).dump() +
         ",anonKey:" + shell::Json(config.anon_key).dump() + "})});";
}

}  // namespace zemro
