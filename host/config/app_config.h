#pragma once
// The compiled-in application context.
#include "shell/context.h"

namespace zemro {

// The product's web domain, lower case: an agent's tool server whose settings
// name it belongs to the product.
inline constexpr const char* kProductDomain = "zemro.app";

// The DeepSeek API's origin; the key check asks its "/user/balance".
inline constexpr const char* kDeepSeekApiOrigin = "https://api.deepseek.com";

// Builds the whole context: configuration, package information, default icon,
// permission table and the embedded front end. Runs once, before any window.
shell::Context build_context();

shell::AppConfig app_config();
shell::WindowDef main_window_definition();
shell::PermissionTable permission_table();
shell::Icon default_window_icon();

}  // namespace zemro
