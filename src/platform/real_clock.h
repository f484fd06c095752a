#pragma once

#include "platform/platform.h"

namespace lumeran {

// The system's clocks; sleeps resume after a signal until the full time has passed.
Clock& real_clock();

}  // namespace lumeran
