#include "lib/facilities.h"

namespace zemro {

// Each facility is filled in by its own module; until then it offers no commands,
// so every call to it is refused as not found.
shell::Facility dialog_facility() { return {"dialog", "", {}, nullptr}; }
shell::Facility nav_guard_facility() { return {"nav-guard", "", {}, nullptr}; }
shell::Facility opener_facility() { return {"opener", "", {}, nullptr}; }
shell::Facility sql_facility() { return {"sql", "", {}, nullptr}; }
shell::Facility fs_facility() { return {"fs", "", {}, nullptr}; }
shell::Facility notification_facility() { return {"notification", "", {}, nullptr}; }

}  // namespace zemro
