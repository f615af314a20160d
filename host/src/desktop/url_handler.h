#pragma once
// "zemro:" addresses, the stand-in for a Windows URL protocol: the program registers
// itself with the desktop as their handler (a desktop entry for
// x-scheme-handler/zemro, made the default), so that a browser hands such an address
// to it like a file, to the running instance through the second launch. The one
// address that opens anything is the consent page of one authorization request of
// the cloud service, zemro://localhost/oauth/consent?authorization_id=<uuid>, which
// the service's own consent page links to; everything else is dropped.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace zemro {

inline constexpr const char* kLinkMimeType = "x-scheme-handler/zemro";

// Whether a launch argument is a "zemro:" address (the scheme compared without
// case) rather than a file to open.
bool is_program_link(std::string_view argument);

// The route a link opens: "/oauth/consent?authorization_id=" and the id in lower
// case, for exactly zemro://localhost/oauth/consent with a single authorization_id
// that is a UUID and nothing more (no user, port, other parameter or fragment).
std::optional<std::string> link_route(std::string_view link);

// Opens the link's route in an application window, on a thread of its own (the
// window work waits for the main loop); a link that opens nothing is logged and dropped.
void hand_program_link(shell::App& app, std::string link);

// The desktop entry that makes `executable` the handler of "zemro:" addresses; none
// for a path that is not UTF-8 or holds a control character, which an entry cannot carry.
std::optional<std::string> link_desktop_entry(const std::string& executable);

// Writes the entry as <applications>/<identifier>.desktop when it differs from what
// is there. Answers what failed, if anything.
std::optional<std::string> write_link_entry(const std::filesystem::path& applications, const std::string& identifier,
                                            const std::string& executable);

// Writes the entry for this executable under $XDG_DATA_HOME/applications and makes it
// the default handler of x-scheme-handler/zemro unless it already is, on a thread of
// its own so that start-up does not wait on the disk; a failure is logged.
void register_link_handler_later(const std::string& identifier);

}  // namespace zemro
