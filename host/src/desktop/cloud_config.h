#pragma once
// Where the cloud service is: ZEMRO_CLOUD_URL / ZEMRO_CLOUD_ANON_KEY, else cloud.json
// in the data folder. The program's own pages get it as a frozen window value.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace zemro {

struct CloudConfig {
  std::string url;  // without a trailing "/"
  std::string anon_key;
  bool operator==(const CloudConfig&) const = default;
};

// https anywhere; plain http only to a loopback host, where nothing crosses a network.
bool cloud_url_allowed(std::string_view url);

// None when nothing is configured or the address is refused; `why` then says which.
std::optional<CloudConfig> read_cloud_config(const EnvLookup& env, const std::filesystem::path& data_dir,
                                             std::string* why = nullptr);

std::string cloud_page_script(const CloudConfig& config);

}  // namespace zemro
