// Packs the built front end into one blob: an index followed by each file
// compressed with Brotli. The executable carries the blob and inflates files on
// request, so the shipped program never reads the front-end folder.
//
// Layout (little-endian):
//   "ZAS1" u32 count
//   count × { u32 pathLen, path, u32 rawSize, u32 packedSize, u64 offset }
//   data (offsets are from the start of the data area)
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string compress(const std::string& raw) {
  size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) size = raw.size() + 1024;
  std::string out(size, '\0');
  // Quality 9 keeps the build quick; 11 saves little on already-minified code.
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: asset_pack <dist-dir> <out-file>\n";
    return 2;
  }
  fs::path root = argv[1];
  std::vector<std::string> paths;
  if (fs::is_directory(root)) {
    for (auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) paths.push_back(fs::relative(entry.path(), root).generic_string());
    }
  } else {
    std::cerr << "asset_pack: " << root << " is not a folder; packing no assets\n";
  }
  std::sort(paths.begin(), paths.end());

  std::string index, data;
  index.append("ZAS1");
  put32(index, static_cast<uint32_t>(paths.size()));
  for (const auto& rel : paths) {
    std::ifstream in(root / rel, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string packed = compress(raw);
    put32(index, static_cast<uint32_t>(rel.size()));
    index.append(rel);
    put32(index, static_cast<uint32_t>(raw.size()));
    put32(index, static_cast<uint32_t>(packed.size()));
    put64(index, data.size());
    data.append(packed);
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(index.data(), static_cast<std::streamsize>(index.size()));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return out ? 0 : 1;
}
