/*
 * Builds small asset archives in memory and checks that Assets finds, inflates and labels the
 * files in them. The pack helper writes the index and the Brotli data that from_blob reads, so it
 * has to follow the same layout. Damaged archives must give an empty set, and the last test reads
 * the archive built into the program.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "shell/assets.h"

namespace shell {
namespace {

// Writes the lowest byte first whatever the host's order: 258 becomes 02 01 00 00.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

// The index holds the magic, the file count and, per file, path length, path, raw size, packed
// size and offset; all data follows it.
std::string pack(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string index = "ZAS1", data;
  put32(index, uint32_t(files.size()));
  for (const auto& [path, raw] : files) {
    size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
    std::string packed(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                          reinterpret_cast<const uint8_t*>(raw.data()), &size, reinterpret_cast<uint8_t*>(packed.data()));
    packed.resize(size);
    put32(index, uint32_t(path.size()));
    index += path;
    put32(index, uint32_t(raw.size()));
    put32(index, uint32_t(packed.size()));
    // Taken before the append, so the offset counts from the start of the data, not of the blob.
    put64(index, data.size());
    data += packed;
  }
  return index + data;
}

TEST(Assets, InflatesFilesByPath) {
  std::string blob = pack({{"index.html", "<!doctype html><title>Zemro</title>"}, {"assets/a.js", "console.log(1)"}});
  Assets assets = Assets::from_blob(blob);
  EXPECT_EQ(assets.size(), 2u);
  auto html = assets.get("/index.html");
  ASSERT_TRUE(html);
  EXPECT_EQ(*html->data, "<!doctype html><title>Zemro</title>");
  EXPECT_EQ(html->mime, "text/html; charset=utf-8");
  auto js = assets.get("assets/a.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->mime, "text/javascript; charset=utf-8");
  EXPECT_FALSE(assets.get("missing.css"));
}

TEST(Assets, TruncatedOrForeignBlobGivesNothing) {
  std::string blob = pack({{"index.html", "x"}});
  // One byte short cuts into the only file's data.
  EXPECT_EQ(Assets::from_blob(blob.substr(0, blob.size() - 1)).size(), 0u);
  EXPECT_EQ(Assets::from_blob("PK\x03\x04").size(), 0u);
  EXPECT_EQ(Assets::from_blob("").size(), 0u);
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(Assets::mime_for("a/b.woff2"), "font/woff2");
  EXPECT_EQ(Assets::mime_for("a/B.SVG"), "image/svg+xml");
  EXPECT_EQ(Assets::mime_for("a.b/noext"), "application/octet-stream");
}

TEST(Assets, EmbeddedFrontEndHasTheBootPage) {
  Assets assets = Assets::embedded();
  auto html = assets.get("index.html");
  ASSERT_TRUE(html) << "the build should embed web/dist";
  EXPECT_NE(html->data->find("<div id=\"root\">"), std::string::npos);
}

}  // namespace
}  // namespace shell
