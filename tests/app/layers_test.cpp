// Dependencies point one way, down: app, then the areas, then the services,
// then common and platform. A wrong arrow here is a cycle waiting to happen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Higher includes lower; equal only within one folder.
const std::map<std::string, int> kRank = {
    {"common", 0}, {"platform", 1}, {"config", 2},  {"core", 3},   {"net", 3},
    {"ipc", 4},    {"gateway", 5},  {"desktop", 6}, {"models", 6}, {"signin", 6},
    {"cli", 6},    {"channels", 6}, {"skills", 6},  {"files", 6},  {"app", 7},
};

// Headers that only the platform backend may include.
const std::regex kPlatformHeader(
    R"(#include\s*<(gtk/|gdk/|glib|gio/|webkit|libayatana|keybinder|unistd\.h|fcntl\.h|sys/|signal\.h|spawn\.h|dirent\.h|pwd\.h|poll\.h|netinet/|arpa/|X11/))");
// Captures the first folder of a quoted include: "gateway/x.hpp" gives gateway. A quoted include
// without a slash does not match and is not checked.
const std::regex kProjectInclude(R"(#include\s*"([a-z_]+)/)");

// The path is relative to the scanned root; the line is the whole text of the include.
struct Finding {
  std::string file;
  std::string line;
};

// Works on raw lines without preprocessing, so an include inside an inactive #if block counts as
// well.
std::vector<Finding> wrong_arrows(const fs::path& src) {
  std::vector<Finding> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), src);
    // A file directly in the root yields its own name here. That has no rank, so each project
    // include in it is reported.
    const std::string from = rel.begin()->string();
    // The backend is exempt from the system header check only; its project includes are still
    // ranked.
    const bool backend = rel.string().starts_with("platform/linux/");
    auto from_rank = kRank.find(from);
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (!backend && std::regex_search(line, kPlatformHeader)) {
        found.push_back({rel.string(), line});
      }
      std::smatch m;
      if (!std::regex_search(line, m, kProjectInclude)) continue;
      const std::string to = m[1];
      auto to_rank = kRank.find(to);
      // Both folders need a rank, even when they are the same, so a new folder must be added to
      // kRank. Skills (6) may include gateway (5), but desktop (6) may not include skills (6).
      bool ok = from_rank != kRank.end() && to_rank != kRank.end() &&
                (to == from || to_rank->second < from_rank->second);
      if (!ok) found.push_back({rel.string(), line});
    }
  }
  return found;
}

TEST(Layers, EveryIncludePointsDown) {
  auto found = wrong_arrows(fs::path(TOLVANE_SOURCE_DIR) / "src");
  for (const auto& f : found) ADD_FAILURE() << f.file << ": " << f.line;
}

// Proves that the scan reports violations, since a broken pattern would let the test above pass
// with no findings.
TEST(Layers, TheCheckSeesAWrongArrow) {
  const fs::path root = fs::temp_directory_path() / "tolvane_layers_test";
  // Clears what an aborted earlier run may have left, which would add findings.
  fs::remove_all(root);
  for (const char* dir : {"src/core", "src/gateway", "src/desktop", "src/skills"}) {
    fs::create_directories(root / dir);
  }
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the scan.
  std::ofstream(root / "src/core/a.cpp") << "#include \"gateway/x.hpp\"\n";
  std::ofstream(root / "src/desktop/b.cpp") << "#include \"skills/y.hpp\"\n";
  std::ofstream(root / "src/skills/c.cpp") << "#include \"gateway/z.hpp\"\n#include <unistd.h>\n";
  std::ofstream(root / "src/gateway/d.cpp") << "#include \"core/w.hpp\"\n";
  auto found = wrong_arrows(root / "src");
  std::vector<std::string> files;
  for (const auto& f : found) files.push_back(f.file + " " + f.line);
  // Directory iteration order is unspecified, so the findings are sorted before comparing.
  std::sort(files.begin(), files.end());
  // Core (3) to gateway (5) points up, and desktop to skills joins equal ranks. The includes from
  // skills to gateway and from gateway to core point down and are absent.
  EXPECT_EQ(files, (std::vector<std::string>{"core/a.cpp #include \"gateway/x.hpp\"",
                                             "desktop/b.cpp #include \"skills/y.hpp\"",
                                             "skills/c.cpp #include <unistd.h>"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace tolvane
