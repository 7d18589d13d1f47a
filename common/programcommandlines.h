#pragma once

#include "commandline.h"

namespace kal {

// kal_ini starts the monitor with this option after applying the settings,
// so that it comes up minimized, as a restart should.
inline constexpr char kMinimizedOption[] = "minimiert";

CommandLineRules monitorCommandLine();
CommandLineRules configCommandLine();

} // namespace kal
