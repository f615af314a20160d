#pragma once
// The compressed front end compiled into the executable.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Asset {
  std::string mime;
  std::shared_ptr<const std::string> data;
};

class Assets {
 public:
  // Reads the index of a blob made by the asset packer; the blob must outlive this.
  // An unreadable blob gives an empty set.
  static Assets from_blob(std::string_view blob);
  // The blob linked into this executable.
  static Assets embedded();

  // The file at an application path ("index.html", "/assets/x.js"); inflated on
  // first use and kept.
  std::optional<Asset> get(std::string_view path) const;
  size_t size() const { return entries_->size(); }
  std::vector<std::string> paths() const;

  static std::string mime_for(std::string_view path);

 private:
  struct Entry {
    uint32_t raw_size;
    std::string_view packed;
  };
  struct Cache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> files;
  };
  std::shared_ptr<std::map<std::string, Entry, std::less<>>> entries_ =
      std::make_shared<std::map<std::string, Entry, std::less<>>>();
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace shell
