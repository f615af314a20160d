#pragma once
// Web tabs: native child web views over a window, their capture and saving.
#include "shell/app.h"

namespace zemro {
}  // namespace zemro
