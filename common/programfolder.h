#pragma once

#include <string>

namespace kal {

// The folder of the running program's file, as the file system spells it:
// bytes in whatever encoding the folder's name has, so that a name that is
// not UTF-8 survives. Empty when it cannot be found.
std::string programFolder();

} // namespace kal
