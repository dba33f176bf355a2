// Finding and loading the modules.
#include "server/modules.h"

#include <filesystem>
#include <system_error>

#include "server/datadir.h"

namespace fs = std::filesystem;

namespace server {

// Look for TXPAGER2.so where a build and an installation put it.
std::string defaultModulePath(const std::string& exeDirectory) {
  const fs::path beside = fs::path(exeDirectory) / "TXPAGER2.so";
  const fs::path installed =
      (fs::path(exeDirectory) / ".." / "lib" / "txpager" / "TXPAGER2.so").lexically_normal();
  std::error_code error;
  if (fs::is_regular_file(beside, error)) return beside.string();
  if (fs::is_regular_file(installed, error)) return installed.string();
  throw host::StartupError("cannot find the module TXPAGER2.so in " + exeDirectory + " or " +
                           installed.parent_path().string());
}

// Load TXPAGER2 first, so that it is module 1, then the others.
void loadModules(host::Host& host, const std::vector<std::string>& extra) {
  host.loadModule(defaultModulePath(executableDirectory()));
  for (const auto& file : extra) host.loadModule(fs::absolute(file).string());
}

}  // namespace server
