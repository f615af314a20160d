/*
 * Reads a packed set of files from one block of memory and hands them out by path, inflated with
 * Brotli. from_blob checks the index and records a view of the compressed bytes for each entry,
 * copying none of them. get inflates a file on its first request and keeps the result in a cache
 * behind a mutex. The entries and the cache sit behind shared pointers, so copies of an Assets
 * share both.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstring>

// Weak, so a program linked without the blob still links; both addresses are then null, which
// embedded() tests for.
extern "C" const char zemro_assets_begin[] __attribute__((weak));
extern "C" const char zemro_assets_end[] __attribute__((weak));

namespace shell {

namespace {

// Little-endian whatever the host: bytes 01 02 00 00 give 513. On short input it returns false and
// leaves both arguments as they were.
bool take32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool take64(std::string_view& in, uint64_t& v) {
  if (in.size() < 8) return false;
  v = 0;
  // Widened before the shift, which goes up to 56 bits and would overflow a 32-bit value.
  for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(in[i])) << (8 * i);
  in.remove_prefix(8);
  return true;
}

std::string_view normalise(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

}  // namespace

// Layout: a four-byte tag, the entry count, then per entry the path length, path, raw size, packed
// size and offset, and after the last entry the packed data.
Assets Assets::from_blob(std::string_view blob) {
  Assets assets;
  std::string_view in = blob;
  if (in.substr(0, 4) != "ZAS1") return assets;
  in.remove_prefix(4);
  uint32_t count = 0;
  if (!take32(in, count)) return assets;
  struct Raw {
    std::string path;
    uint32_t raw, packed;
    uint64_t offset;
  };
  std::vector<Raw> raws;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    if (!take32(in, len) || in.size() < len) return Assets{};
    Raw r{std::string(in.substr(0, len)), 0, 0, 0};
    in.remove_prefix(len);
    if (!take32(in, r.raw) || !take32(in, r.packed) || !take64(in, r.offset)) return Assets{};
    raws.push_back(std::move(r));
  }
  // Offsets count from the end of the index, where `in` now starts, so they can be checked only
  // once the whole index is read.
  for (auto& r : raws) {
    // The offset is tested first so that the subtraction can't wrap. With 100 bytes of data,
    // offset 90 and packed size 20 fail, as only 10 bytes remain.
    if (r.offset > in.size() || r.packed > in.size() - r.offset) return Assets{};
    assets.entries_->emplace(std::move(r.path), Entry{r.raw, in.substr(r.offset, r.packed)});
  }
  return assets;
}

Assets Assets::embedded() {
  if (!zemro_assets_begin || !zemro_assets_end) return Assets{};
  return from_blob(std::string_view(zemro_assets_begin, size_t(zemro_assets_end - zemro_assets_begin)));
}

std::optional<Asset> Assets::get(std::string_view path) const {
  path = normalise(path);
  auto it = entries_->find(path);
  if (it == entries_->end()) return std::nullopt;
  Asset asset{mime_for(path), nullptr};
  // Held while inflating too, so two threads asking for the same file don't both unpack it. The
  // entries need no lock: nothing changes them after from_blob.
  std::lock_guard lock(cache_->mutex);
  auto cached = cache_->files.find(path);
  if (cached != cache_->files.end()) {
    asset.data = cached->second;
    return asset;
  }
  auto out = std::make_shared<std::string>(it->second.raw_size, '\0');
  // Capacity going in, bytes written coming out; a file shorter than its index entry says is
  // refused as well. A failure isn't cached, so the next request tries again.
  size_t size = out->size();
  if (BrotliDecoderDecompress(it->second.packed.size(), reinterpret_cast<const uint8_t*>(it->second.packed.data()),
                              &size, reinterpret_cast<uint8_t*>(out->data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != it->second.raw_size) {
    return std::nullopt;
  }
  cache_->files.emplace(std::string(path), out);
  asset.data = std::move(out);
  return asset;
}

std::vector<std::string> Assets::paths() const {
  std::vector<std::string> out;
  for (auto& [path, _] : *entries_) out.push_back(path);
  return out;
}

std::string Assets::mime_for(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"html", "text/html; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},           {"map", "application/json"},
      {"svg", "image/svg+xml"},               {"png", "image/png"},
      {"jpg", "image/jpeg"},                  {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},                   {"webp", "image/webp"},
      {"ico", "image/x-icon"},                {"woff", "font/woff"},
      {"woff2", "font/woff2"},                {"ttf", "font/ttf"},
      {"otf", "font/otf"},                    {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},   {"md", "text/markdown; charset=utf-8"},
      {"pdf", "application/pdf"},             {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},                   {"xml", "application/xml"},
      {"bcmap", "application/octet-stream"},  {"pfb", "application/octet-stream"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace shell
