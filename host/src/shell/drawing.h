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

/** Turns accelerated compositing off in `settings` when this machine draws GL in software (decided once per run). */
void apply_drawing_policy(WebKitSettings* settings);

}  // namespace shell
