#pragma once
// The page side of commands and events, and the glue that turns a scheme request
// into a command call.
#include <string>

namespace shell {

// The script that defines window.__ZEMRO_IPC__ in the program's own pages.
const std::string& ipc_page_script();

// Whether a label names a window that runs the program's own pages ("main", "win-N").
bool is_program_label(const std::string& label);

// The dispatch call evaluated in a page to deliver a host event.
std::string event_script(const std::string& event, const std::string& payload_json);

}  // namespace shell
