#pragma once
// The shell's built-in facilities as the program adds them at start-up.
#include "shell/app.h"

namespace zemro {

// State of the dialog facility; the folder and file pickers use it.
struct DialogState {};

shell::Facility dialog_facility();
shell::Facility nav_guard_facility();
shell::Facility opener_facility();
shell::Facility sql_facility();
shell::Facility fs_facility();
shell::Facility notification_facility();

}  // namespace zemro
