#pragma once

#include <webkit2/webkit2.h>

namespace shell {

// Downloads the pages start (an exported file, a link with "download") are
// saved where the user picks in the desktop's save dialog; cancelling it
// cancels the download, so nothing is written.
void handle_downloads(WebKitWebContext* context);

}  // namespace shell
