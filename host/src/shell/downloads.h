#pragma once

#include <webkit2/webkit2.h>

namespace shell {

class App;

// Downloads the pages start (an exported file, a link with "download") are
// saved where the user picks in the desktop's save dialog; cancelling it
// cancels the download, so nothing is written. A web tab's page gets a dialog
// only for a download that follows the user's own navigation in it, and one at
// a time (ChildView::admit_download); anything else it starts is cancelled.
void handle_downloads(App& app, WebKitWebContext* context);

}  // namespace shell
