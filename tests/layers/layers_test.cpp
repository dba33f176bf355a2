// The folders are the layers of the program, bottom to top: the host, the
// module's state, its pager engine, its interaction, its catalogue, its
// frame, and the txpager program. A file includes only headers of its own
// layer or of layers below it, and the module sees nothing of the host but
// host/host.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// The layers by folder, bottom first.
const std::vector<std::string> layers = {
    "host/",         "module/state/", "module/pager/", "module/interaction/", "module/catalogue/",
    "module/frame/", "server/",
};

// The layer of a path relative to the source tree, if it lies in one.
std::optional<std::size_t> layerOf(const std::string& path) {
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (path.rfind(layers[i], 0) == 0) return i;
  }
  return std::nullopt;
}

bool inModule(std::size_t layer) {
  return layers[layer].rfind("module/", 0) == 0;
}

// Every include of a file in a layer that reaches upward, or reaches from the
// module into the host past host/host.h: "FILE:LINE includes HEADER, ...".
std::vector<std::string> wrongIncludes(const fs::path& root, std::size_t& filesSeen) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> found;
  filesSeen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    const std::string path = fs::relative(entry.path(), root).generic_string();
    const std::optional<std::size_t> from = layerOf(path);
    if (!from) continue;
    ++filesSeen;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      const std::string header = match[1];
      const std::optional<std::size_t> to = layerOf(header);
      if (!to) continue;
      const std::string where = path + ":" + std::to_string(number) + " includes " + header;
      if (*to > *from) {
        found.push_back(where + ", a layer above it");
      } else if (inModule(*from) && *to == 0 && header != "host/host.h") {
        found.push_back(where + ": the module sees the host only through host/host.h");
      }
    }
  }
  return found;
}

TEST(Layers, No_folder_includes_a_header_of_a_folder_above_it) {
  std::size_t filesSeen = 0;
  const std::vector<std::string> found = wrongIncludes(TXPAGER_SOURCE_DIR, filesSeen);
  EXPECT_THAT(found, testing::IsEmpty());
  // The walk really looked at the tree: every layer holds sources.
  EXPECT_GT(filesSeen, 40u);
}

TEST(Layers, The_check_finds_an_upward_include_and_a_module_reaching_into_the_host) {
  testbed::Scratch tree;
  tree.write(
      "module/pager/open.cpp",
      "#include \"module/state/records.h\"\n#include \"module/interaction/interaction.h\"\n");
  tree.write("module/state/state.cpp", "#include \"host/host.h\"\n#include \"host/core.h\"\n");
  tree.write("host/core.cpp", "#include \"host/core.h\"\n  #  include \"server/serve.h\"\n");
  tree.write("server/serve.cpp", "#include \"module/state/catalogue_entry.h\"\n");
  tree.write("tests/anything.cpp", "#include \"server/serve.h\"\n");
  std::size_t filesSeen = 0;
  EXPECT_THAT(
      wrongIncludes(tree.path(), filesSeen),
      testing::UnorderedElementsAre(
          "module/pager/open.cpp:2 includes module/interaction/interaction.h, a layer above it",
          "module/state/state.cpp:2 includes host/core.h: the module sees the host only through "
          "host/host.h",
          "host/core.cpp:2 includes server/serve.h, a layer above it"));
  EXPECT_EQ(filesSeen, 4u);
}

}  // namespace
