#pragma once
// Spell checking on one worker thread.
#include "shell/app.h"

namespace zemro {
}  // namespace zemro
