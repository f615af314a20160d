/*
 * Checks the app's icon, the window's first size and place, and its list of dropped files, against
 * fixed tables and small files built in memory. Icon data runs from the embedded bytes through the
 * directory reader to a picker that chooses one image for a DPI, and then to a loader that gives a
 * pixbuf or the tray's raw RGBA. The window cases work on plain numbers and need no display. Tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "desktop/workspace.h"
#include "app/window_events.h"
#include "app/window_prep.h"

namespace zemro {
namespace {

TEST(AppIcon, EmbeddedFileHoldsTheThirteenWidths) {
  auto images = read_ico_directory(app_icon_images());
  std::vector<unsigned> widths;
  for (const auto& img : images) widths.push_back(img.width);
  EXPECT_EQ(widths, (std::vector<unsigned>{16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 96, 128, 256}));
  for (const auto& img : images) {
    // A PNG signature has its three letters at bytes 1 to 3, after a non-ASCII first byte, so this
    // also proves that each offset points at the start of a PNG image.
    auto png = app_icon_images().subspan(img.offset, 8);
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ(png[2], 'N');
    EXPECT_EQ(png[3], 'G');
  }
}

// An ICO directory of the given entries (width byte, length, offset); the file is
// `size` bytes long.
std::vector<uint8_t> ico_fixture(std::vector<std::array<uint32_t, 3>> entries, size_t size, uint16_t count) {
  std::vector<uint8_t> file(size, 0);
  // The header is six bytes: type 1 for an icon at byte 2, then the entry count in two bytes, low
  // byte first.
  file[2] = 1;
  file[4] = uint8_t(count);
  file[5] = uint8_t(count >> 8);
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t at = 6 + 16 * i;
    // Entries that do not fit are left unwritten, so a test can give a count that promises more
    // than the file holds.
    if (at + 16 > size) break;
    file[at] = uint8_t(entries[i][0]);
    for (int b = 0; b < 4; ++b) {
      file[at + 8 + b] = uint8_t(entries[i][1] >> (8 * b));
      file[at + 12 + b] = uint8_t(entries[i][2] >> (8 * b));
    }
  }
  return file;
}

TEST(AppIcon, DirectoryLeavesOutWhatLiesBeyondTheFile) {
  // 64 wide ends exactly at the end; 48 runs one byte over; 0 means 256.
  auto file = ico_fixture({{64, 10, 90}, {48, 11, 90}, {0, 10, 70}, {32, 10, 60}}, 100, 4);
  auto images = read_ico_directory(file);
  // Four entries end the directory at 6 + 4 * 16 = 70. The last image starts at 60, inside the
  // directory, and is still listed, as only the end of the file is checked.
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].width, 64u);
  EXPECT_EQ(images[1].width, 256u);
  EXPECT_EQ(images[2].width, 32u);
  // A count larger than the directory: the entries that would lie past the end go.
  EXPECT_EQ(read_ico_directory(ico_fixture({{16, 1, 29}}, 30, 9)).size(), 1u);
  // Offsets near 2^32 do not wrap around.
  EXPECT_TRUE(read_ico_directory(ico_fixture({{16, 0x20, 0xFFFFFFF0u}}, 40, 1)).empty());
  EXPECT_TRUE(read_ico_directory(std::vector<uint8_t>{0, 0, 1}).empty());
  EXPECT_EQ(pick_icon_image({}, 32), std::nullopt);
}

TEST(AppIcon, SizesAndPickedImagesPerDpi) {
  auto images = read_ico_directory(app_icon_images());
  struct Case {
    unsigned dpi;
    int small_icon, big_icon;
    unsigned small_from, big_from;
  };
  // DPI 0 counts as 96. The picked width is the smallest that is not below the wanted size, so 33
  // takes 36; above 256 the largest image serves.
  for (const Case& c : {Case{96, 32, 32, 32, 32}, Case{0, 32, 32, 32, 32}, Case{100, 32, 33, 32, 36},
                        Case{120, 40, 40, 40, 40}, Case{144, 48, 48, 48, 48}, Case{192, 64, 64, 64, 64},
                        Case{288, 96, 96, 96, 96}, Case{1000, 332, 333, 256, 256}}) {
    auto sizes = icon_sizes_for_dpi(c.dpi);
    EXPECT_EQ(sizes.small_icon, c.small_icon) << c.dpi;
    EXPECT_EQ(sizes.big_icon, c.big_icon) << c.dpi;
    EXPECT_EQ(pick_icon_image(images, sizes.small_icon)->width, c.small_from) << c.dpi;
    EXPECT_EQ(pick_icon_image(images, sizes.big_icon)->width, c.big_from) << c.dpi;
  }
}

TEST(AppIcon, LoadsAtTheAskedSizeAndGivesTheTrayRgba) {
  // 16 is an embedded width, 33 lies between two, and 300 is above the largest, so the last two
  // need scaling.
  for (int size : {16, 33, 300}) {
    GdkPixbuf* icon = load_app_icon(size);
    ASSERT_NE(icon, nullptr) << size;
    EXPECT_EQ(gdk_pixbuf_get_width(icon), size);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), size);
    g_object_unref(icon);
  }
  std::string error;
  EXPECT_EQ(load_app_icon(0, &error), nullptr);
  EXPECT_FALSE(error.empty());

  auto tray = tray_icon_rgba();  // no display here: scale 1
  ASSERT_TRUE(tray);
  ASSERT_EQ(tray->size, 16);
  ASSERT_EQ(tray->rgba.size(), 16u * 16 * 4);
  // The centre is the gold dot, red first: red high, blue low, opaque.
  const uint8_t* px = &tray->rgba[(8 * 16 + 8) * 4];
  EXPECT_GT(px[0], 200);
  EXPECT_LT(px[2], 120);
  EXPECT_EQ(px[3], 255);
  // The corner lies outside the rounded tile: clear.
  EXPECT_EQ(tray->rgba[3], 0);
}

TEST(WindowFit, WorkAreaLessTheMarginTable) {
  struct Case {
    PixelSize work, inner;
    std::optional<std::pair<int, int>> fitted;
  };
  // The margins are 76 across and 62 down: 1366 - 76 = 1290 and 728 - 62 = 666. No value means the
  // window already fits.
  for (const Case& c : {
           Case{{1920, 1160}, {1632, 1020}, std::nullopt},
           Case{{1920, 1040}, {1632, 1020}, std::pair{1632, 978}},
           Case{{1366, 728}, {1632, 1020}, std::pair{1290, 666}},
           Case{{1708, 1082}, {1632, 1020}, std::nullopt},  // exactly the margin left
           Case{{1707, 1082}, {1632, 1020}, std::pair{1631, 1020}},
           Case{{1920, 1040}, {1000, 1020}, std::pair{1000, 978}},  // only the height
           Case{{50, 40}, {800, 600}, std::pair{0, 0}},               // narrower than the margin: 0, no wrap
       }) {
    auto got = fit_inner_size(c.work, c.inner);
    ASSERT_EQ(got.has_value(), c.fitted.has_value()) << c.work.width << "x" << c.work.height;
    if (got) {
      EXPECT_EQ(std::pair(got->width, got->height), *c.fitted);
    }
  }
  // Half the spare room goes on each side, (1366 - 1290) / 2 = 38, counted from the work area's
  // own origin, which the second case shifts.
  EXPECT_EQ(centred_position({0, 0, 1366, 728}, {1290, 666}), std::pair(38, 31));
  EXPECT_EQ(centred_position({1920, 24, 1920, 1040}, {1632, 978}), std::pair(1920 + 144, 24 + 31));
}

TEST(WindowDrops, EachDropReplacesTheList) {
  Drops drops;
  record_drop(drops, {"/a/one.pdf", "/a/two.png"});
  EXPECT_EQ(drops.paths, (std::vector<std::string>{"/a/one.pdf", "/a/two.png"}));
  record_drop(drops, {"/b/three.md"});
  EXPECT_EQ(drops.paths, (std::vector<std::string>{"/b/three.md"}));
  record_drop(drops, {});
  EXPECT_TRUE(drops.paths.empty());
}

}  // namespace
}  // namespace zemro
