// Choosing the data directory and laying out the shipped defaults in it.
#include "server/datadir.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "host/core.h"
#include "server/catalogue_file.h"
#include "server/command.h"
#include "server/printable.h"

namespace fs = std::filesystem;

namespace server {
namespace {

// The value of a variable when it is set and not empty.
std::optional<std::string> nonEmpty(const Environment& env, const char* name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The descriptions of samples/CATALOGUE: NAME<TAB>description lines; blank
// lines and lines starting with # are skipped.
std::map<std::string, std::string> readSampleDescriptions(const fs::path& file) {
  std::map<std::string, std::string> descriptions;
  std::ifstream in(file, std::ios::binary);
  if (!in) return descriptions;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos || tab == 0)
      throw CommandError(file.string() + ":" + std::to_string(number) +
                         ": expected NAME<TAB>description");
    descriptions[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return descriptions;
}

// Copy a file the layout cannot do without.
void copyRequired(const fs::path& shipped, const fs::path& dir, const char* name) {
  std::error_code error;
  if (!fs::is_regular_file(shipped / name, error))
    throw CommandError("the shipped data folder " + shipped.string() + " has no " + name);
  fs::copy_file(shipped / name, dir / name, error);
  if (error) throw CommandError("cannot copy " + std::string(name) + ": " + error.message());
}

// Catalogue every sample file of dir/samples, described from the shipped
// samples/CATALOGUE or by its name.
void catalogueSamples(const fs::path& dir, const fs::path& shippedSamples, std::ostream& err) {
  const auto descriptions = readSampleDescriptions(shippedSamples / "CATALOGUE");
  std::vector<std::string> names;
  std::error_code error;
  if (fs::is_directory(dir / "samples", error)) {
    for (const auto& item : fs::directory_iterator(dir / "samples")) {
      const std::string name = item.path().filename().string();
      if (item.is_regular_file() && name != "CATALOGUE") names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  host::Host host(1, dir.string());
  host.log = [&err](std::string_view line) { err << "txpager: " << printable(line) << "\n"; };
  CatalogueFile catalogue;
  for (const auto& name : names) {
    const std::string path = "samples/" + name;
    if (path.size() > maxCataloguePath) {
      err << "txpager: " << printable(path) << " is not catalogued: a path has at most "
          << maxCataloguePath << " characters\n";
      continue;
    }
    const auto described = descriptions.find(name);
    catalogue.put(path, described == descriptions.end() ? name : described->second);
  }
}

// Copy the shipped files into dir (which exists and is empty) and catalogue
// the samples.
void layOut(const fs::path& dir, const fs::path& shipped, std::ostream& err) {
  copyRequired(shipped, dir, "txpager2.mcv");
  copyRequired(shipped, dir, "TXPAGER2.mdf");
  std::error_code error;
  if (fs::is_regular_file(shipped / "board.txt", error)) {
    fs::copy_file(shipped / "board.txt", dir / "board.txt", error);
    if (error) throw CommandError("cannot copy board.txt: " + error.message());
  }
  if (fs::is_directory(shipped / "samples", error)) {
    fs::copy(shipped / "samples", dir / "samples", fs::copy_options::recursive, error);
    if (error) throw CommandError("cannot copy the samples: " + error.message());
  }
  catalogueSamples(dir, shipped / "samples", err);
}

}  // namespace

// Look variables up with getenv.
Environment processEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// Choose the data directory by flag, then by environment, and make it
// absolute against the working directory.
std::string chooseDataDirectory(const std::optional<std::string>& flag, const Environment& env) {
  fs::path dir;
  if (flag) {
    if (flag->empty()) throw CommandError("--dir needs a directory");
    dir = *flag;
  } else if (auto own = nonEmpty(env, "TXPAGER_DIR")) {
    dir = *own;
  } else if (auto data = nonEmpty(env, "XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) {
    dir = fs::path(*data) / "txpager";
  } else if (auto home = nonEmpty(env, "HOME")) {
    dir = fs::path(*home) / ".local" / "share" / "txpager";
  } else {
    throw CommandError("no data directory: give --dir DIR or set TXPAGER_DIR");
  }
  return fs::absolute(dir).lexically_normal().string();
}

// Read the executable's path from /proc and take its folder.
std::string executableDirectory() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fs::current_path().string();
  return exe.parent_path().string();
}

// Return the first folder that is a directory.
std::optional<std::string> firstExistingFolder(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    std::error_code error;
    if (!folder.empty() && fs::is_directory(folder, error)) return folder;
  }
  return std::nullopt;
}

// Look for the shipped data where a build or an installation puts it.
std::optional<std::string> shippedDataFolder() {
  return firstExistingFolder(
      {TXPAGER_SOURCE_DATA, TXPAGER_INSTALLED_DATA,
       (fs::path(executableDirectory()) / ".." / "share" / "txpager").lexically_normal().string()});
}

// Lay out the defaults in a missing or empty directory; undo the layout when
// it fails, so that the next start finds the directory as this one did.
bool prepareDataDirectory(const std::string& dir, const std::optional<std::string>& shipped,
                          std::ostream& err) {
  const fs::path path(dir);
  std::error_code error;
  const bool existed = fs::exists(path, error);
  if (existed) {
    if (!fs::is_directory(path, error)) throw CommandError(dir + " is not a directory");
    if (!fs::is_empty(path, error)) {
      if (error) throw CommandError("cannot read " + dir + ": " + error.message());
      return false;
    }
  }
  if (!shipped) throw CommandError("no shipped data folder to lay out " + dir + " from");
  fs::create_directories(path, error);
  if (error) throw CommandError("cannot create " + dir + ": " + error.message());
  try {
    layOut(path, *shipped, err);
  } catch (...) {
    if (existed) {
      for (const auto& item : fs::directory_iterator(path, error)) fs::remove_all(item, error);
    } else {
      fs::remove_all(path, error);
    }
    throw;
  }
  err << "txpager: laid out the shipped defaults in " << printable(dir) << "\n";
  return true;
}

}  // namespace server
