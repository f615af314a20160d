#pragma once
// The application context: what the program hands to the shell at start.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.h"
#include "shell/permissions.h"

namespace shell {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowDef {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // an application path, or an absolute URL
  bool drag_drop = true;
  bool center = false;
  double width = 800, height = 600;
  std::optional<std::pair<double, double>> min_size;
  std::optional<std::pair<int, int>> prevent_overflow;  // physical-pixel margin
  std::string title;
  bool decorations = true;
  bool zoom_hotkeys = false;
  bool https_scheme = false;
  std::optional<Rgba> background;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
};

struct Icon {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows from the top
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDef> windows;
  std::optional<std::string> csp;        // none
  std::string frontend_dist;             // build-time folder that was compiled in
  std::string dev_url;                   // development server
  std::vector<std::string> bundle_icons; // packaging inputs, not read at run time
};

struct Context {
  AppConfig config;
  PackageInfo package;
  Icon default_icon;
  PermissionTable permissions;
  Assets assets;
};

}  // namespace shell
