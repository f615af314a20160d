// How the program's windows and web tabs draw. Without a GPU, WebKit's
// accelerated compositing runs on Mesa's software rasterizer: every frame of any
// animation composites the whole window again through it (a moving 20-pixel
// square at 20 frames a second costs half a core), and its tiles and GL buffers
// hold a few hundred megabytes. On such machines they paint without compositing,
// WebGL included. A web tab too: each tab's new web process set up its GL in
// software first, which held its first frame back 300 to 600 ms on a busy machine.
#pragma once

#include <filesystem>

typedef struct _WebKitSettings WebKitSettings;

namespace shell {

/**
 * True when GL can only be drawn in software here: `LIBGL_ALWAYS_SOFTWARE` is
 * set to anything but "0" or "", or `dri` holds no GPU render node
 * (`renderD*`), a missing folder included.
 */
bool drawn_in_software(const char* always_software, const std::filesystem::path& dri);

/**
 * True when a benchmark asks for compositing where GL is drawn in software, to
 * measure what a GPU's compositor would spare: `ZEMRO_BENCH_COMPOSITING` set to
 * "1" in a run under automation. Users never get it.
 */
bool bench_compositing(const char* value, bool automation);

/**
 * Turns accelerated compositing off in `settings` when this machine draws GL in
 * software (decided once per run), unless a benchmark under `automation` asks
 * for it.
 */
void apply_drawing_policy(WebKitSettings* settings, bool automation);

}  // namespace shell
