#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "desktop/boot_mark.h"
#include "desktop/boot_splash.h"
#include "app/commands.h"

namespace zemro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BootMarkTiming, BreathingScaleTable) {
  struct Case {
    float ms;
    float scale;
  };
  for (const Case& c : {Case{0, 1.0f}, Case{450, 0.94f}, Case{900, 0.88f}, Case{1350, 0.94f}, Case{1800, 1.0f},
                        Case{2700, 0.88f}, Case{3600, 1.0f}, Case{-5, 1.0f}}) {
    EXPECT_NEAR(breathing_scale(c.ms), c.scale, 1e-4) << c.ms;
  }
  // Eased: slow at both ends of each half, and always within [0.88, 1].
  EXPECT_LT(1.0f - breathing_scale(45), (1.0f - breathing_scale(450)) / 10);
  float previous = 1.0f;
  for (float ms = 0; ms <= 900; ms += 16) {
    float s = breathing_scale(ms);
    EXPECT_LE(s, previous + 1e-6f) << ms;
    EXPECT_GE(s, 0.88f - 1e-6f) << ms;
    previous = s;
  }
  previous = breathing_scale(900);
  for (float ms = 900; ms < 1800; ms += 16) {
    float s = breathing_scale(ms);
    EXPECT_GE(s, previous - 1e-6f) << ms;
    previous = s;
  }
}

TEST(BootMarkGeometry, SizeAndPlaceByDpi) {
  struct Case {
    int cx, cy, cw, ch;
    double dpi;
    MarkRect want;
  };
  for (const Case& c : {
           Case{0, 0, 1000, 800, 96, {439, 312, 122, 177}},     // 311.5 rounds away from zero
           Case{0, 0, 1000, 800, 144, {409, 267, 183, 266}},    // 408.5 likewise
           Case{100, 50, 1000, 800, 144, {509, 317, 183, 266}},  // the client origin counts
           Case{0, 0, 1000, 800, 192, {378, 223, 244, 354}},
           Case{0, 0, 60, 40, 96, {-31, -69, 122, 177}},  // a window smaller than the mark
       }) {
    EXPECT_EQ(place_boot_mark(c.cx, c.cy, c.cw, c.ch, c.dpi), c.want) << c.dpi << " " << c.cw;
  }
  EXPECT_EQ(nearest_pixel(-2.5f), -3);
  EXPECT_EQ(nearest_pixel(1e20f), INT_MAX);
  EXPECT_EQ(nearest_pixel(-1e20f), INT_MIN);
}

TEST(BootMarkTiming, ElapsedBeforeAndAfterTheFirstShow) {
  auto now = Clock::now();
  EXPECT_EQ(elapsed_ms(std::nullopt, now), 0);
  EXPECT_EQ(elapsed_ms(now - 2700ms, now), 2700);
  EXPECT_EQ(elapsed_ms(now - 2700999us, now), 2700);  // the remainder is dropped
  EXPECT_EQ(elapsed_ms(now + 5ms, now), 0);

  // The command, before and after the mark has shown in this process.
  CommandTable table = CommandTable::declared();
  bind_boot_commands(table);
  const CommandSpec* spec = table.find("boot_elapsed");
  ASSERT_TRUE(spec && spec->body);
  Invocation inv;
  EXPECT_EQ(spec->body(inv).value, 0);
  const auto shown_at = Clock::now() - 2700ms;
  ASSERT_TRUE(note_first_shown(shown_at));
  EXPECT_FALSE(note_first_shown(Clock::now()));  // set once, never moved
  int64_t ms = spec->body(inv).value.get<int64_t>();
  EXPECT_GE(ms, 2700);
  // Counted from the first show, however long the calls above took.
  EXPECT_LE(ms, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - shown_at).count());
}

TEST(BootMarkLatch, RunsItsActionOnceWhoeverComesFirst) {
  BootShownLatch latch;
  int runs = 0;
  EXPECT_TRUE(latch.trigger([&] { ++runs; }));   // boot_shown
  EXPECT_FALSE(latch.trigger([&] { ++runs; }));  // the fallback, or a second boot_shown
  EXPECT_EQ(runs, 1);

  BootShownLatch raced;
  std::atomic<int> raced_runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { raced.trigger([&] { ++raced_runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(raced_runs.load(), 1);

  // The command answers null every time; only the first call trips the process latch.
  CommandTable table = CommandTable::declared();
  bind_boot_commands(table);
  const CommandSpec* spec = table.find("boot_shown");
  ASSERT_TRUE(spec && spec->body);
  Invocation inv;
  auto first = spec->body(inv);
  EXPECT_TRUE(first.value.is_null());
  EXPECT_TRUE(boot_shown_latch().fired());
  EXPECT_TRUE(spec->body(inv).value.is_null());
  EXPECT_FALSE(boot_shown_latch().trigger([] { ADD_FAILURE() << "ran after the latch fired"; }));
}

TEST(BootMarkShapes, NamePathParsesWhollyAndLiesUnderTheRing) {
  auto ops = parse_mark_path(boot_mark::kNamePath);
  ASSERT_FALSE(ops.empty());
  size_t tokens = 0;
  for (const PathOp& op : ops) {
    tokens += 1 + op.xy.size();
    size_t want = op.op == 'C' ? 6 : op.op == 'Z' ? 0 : 2;
    ASSERT_EQ(op.xy.size(), want);
    for (size_t i = 0; i < op.xy.size(); i += 2) {
      EXPECT_GE(op.xy[i], 0);
      EXPECT_LE(op.xy[i], boot_mark::kBoxWidth);
      // Below the ring's outer edge, inside the box.
      EXPECT_GT(op.xy[i + 1], boot_mark::kRingCy + boot_mark::kRingRadius + boot_mark::kRingStroke / 2);
      EXPECT_LE(op.xy[i + 1], boot_mark::kBoxHeight);
    }
  }
  // Every token of the text was read.
  std::string_view text = boot_mark::kNamePath;
  size_t blanks = 0;
  for (char c : text) blanks += c == ' ';
  EXPECT_EQ(tokens, blanks + 1);
  EXPECT_EQ(ops.front().op, 'M');
  EXPECT_EQ(ops.back().op, 'Z');

  // A malformed text ends at its first fault.
  struct Case {
    const char* text;
    std::string kinds;
  };
  for (const Case& c : {Case{"M 1 2 L 3 4 Z", "MLZ"}, Case{"M 1 2\tL 3\n4 Z", "MLZ"}, Case{"M 1 2 L 3", "M"},
                        Case{"M 1 2 Q 3 4 Z", "M"}, Case{"M 1 x L 3 4", ""}, Case{"  ", ""},
                        Case{"M 1 2 C 1 2 3 4 5 nan Z", "M"}}) {
    std::string kinds;
    for (const PathOp& op : parse_mark_path(c.text)) kinds.push_back(op.op);
    EXPECT_EQ(kinds, c.kinds) << c.text;
  }
}

// Renders the mark as the layer does and reads pixels back.
class BootMarkDrawing : public ::testing::TestWithParam<double> {
 protected:
  void render(float scale) {
    MarkRect r = place_boot_mark(0, 0, 0, 0, 96 * s());
    w = r.width;
    h = r.height;
    if (surface) cairo_surface_destroy(surface);
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    draw_boot_frame(cr, w, h, s());
    draw_boot_dot(cr, w, h, s(), scale);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  void TearDown() override {
    if (surface) cairo_surface_destroy(surface);
  }
  double s() const { return GetParam(); }
  // A point given in box units.
  unsigned at(double bx, double by) const {
    double ox = w * 0.5 - boot_mark::kBoxWidth * s() * 0.5;
    double oy = h * 0.5 - boot_mark::kBoxHeight * s() * 0.5;
    int x = int(std::floor(ox + bx * s())), y = int(std::floor(oy + by * s()));
    auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<uint32_t*>(row)[x] & 0xffffff;
  }
  unsigned ring(double degrees) const {
    double a = degrees * M_PI / 180;
    return at(boot_mark::kRingCx + boot_mark::kRingRadius * std::cos(a),
              boot_mark::kRingCy + boot_mark::kRingRadius * std::sin(a));
  }

  cairo_surface_t* surface = nullptr;
  int w = 0, h = 0;
};

TEST_P(BootMarkDrawing, BackgroundRingGapDotAndName) {
  render(1.0f);
  const unsigned bg = boot_mark::kBackground, ink = boot_mark::kInk, gold = boot_mark::kGold;
  EXPECT_EQ(at(-4, -4), bg);  // the margin around the box
  EXPECT_EQ(at(boot_mark::kRingCx, boot_mark::kRingCy), gold);
  for (double d : {60.0, 90.0, 180.0, 270.0, 300.0}) EXPECT_EQ(ring(d), ink) << d;
  for (double d : {0.0, 350.0, 10.0}) EXPECT_EQ(ring(d), bg) << d;  // the gap on the right
  // The top bar of the Z, and the counter of the o left open.
  auto ops = parse_mark_path(boot_mark::kNamePath);
  EXPECT_EQ(at(ops[0].xy[0] + 2, ops[0].xy[1] + 1.5), ink);
  double o_right = 0;
  for (const auto& op : ops)
    for (size_t i = 0; i < op.xy.size(); i += 2) o_right = std::max(o_right, op.xy[i]);
  double o_cy = 141 - 10;
  EXPECT_EQ(at(o_right - 10.3, o_cy), bg);
  EXPECT_EQ(at(o_right - 1.5, o_cy), ink);

  // Between the dot and the ring: gold at full size, background when the dot is smallest.
  double between = boot_mark::kDotRadius * 0.94;
  EXPECT_EQ(at(boot_mark::kRingCx - between, boot_mark::kRingCy), gold);
  render(0.88f);
  EXPECT_EQ(at(boot_mark::kRingCx - between, boot_mark::kRingCy), bg);
  EXPECT_EQ(at(boot_mark::kRingCx, boot_mark::kRingCy), gold);
}

INSTANTIATE_TEST_SUITE_P(Dpi, BootMarkDrawing, ::testing::Values(1.0, 1.5, 2.0));

}  // namespace
}  // namespace zemro
