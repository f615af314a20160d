#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace shell {

// A page's print request (window.print()) opens the desktop's print dialog
// over the view's window. A test build driven by WebDriver prints straight
// into the PDF file named by ZEMRO_PRINT_TO_FILE instead, without a dialog.
void handle_printing(WebKitWebView* view, bool automation);

// Prints the view's page as the page asked for it: the print dialog, or in a
// test build driven by WebDriver the file ZEMRO_PRINT_TO_FILE names (pages
// under automation cannot call window.print()). `done` runs once, when printing
// ended or the dialog was cancelled, with the failure's text if it failed.
void print_page(WebKitWebView* view, bool automation, std::function<void(std::optional<std::string>)> done);

// The file a test build prints to: the environment value when automation is
// on and the value is an absolute path; nothing otherwise.
std::optional<std::string> print_file_from(const char* value, bool automation);

}  // namespace shell
