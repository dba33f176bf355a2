// Which modules the program loads, and from where.
#pragma once

#include <string>
#include <vector>

#include "host/core.h"

namespace server {

// The module the program ships, TXPAGER2.so: beside the executable, else in
// <exe dir>/../lib/txpager. Throws host::StartupError when it is in neither.
std::string defaultModulePath(const std::string& exeDirectory);

// Load the shipped module, then the extra module files in order (a relative
// path is taken against the working directory). Throws host::StartupError.
void loadModules(host::Host& host, const std::vector<std::string>& extra);

}  // namespace server
