// Scratch directories: a fresh folder under the system's temporary directory
// for each test, removed with its contents afterwards.
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/support.h"

namespace testbed {

namespace fs = std::filesystem;

// Create a new, empty folder whose name no other scratch directory has.
Scratch::Scratch() {
  std::string pattern = (fs::temp_directory_path() / "txpager-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("Scratch: cannot create " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

// Remove the folder and everything in it; a failure leaves it behind quietly.
Scratch::~Scratch() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Write a file of the folder byte for byte, creating the folders on its way.
void Scratch::write(const std::string& name, std::string_view content) const {
  const fs::path file = fs::path(path_) / name;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("Scratch: cannot write " + file.string());
}

// Read a whole file of the folder.
std::string Scratch::read(const std::string& name) const {
  const fs::path file = fs::path(path_) / name;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Scratch: cannot read " + file.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace testbed
