#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace tolvane::testing {

// Whether a library whose file name starts with `name` (e.g. "libcurl.so") is mapped into this
// process: for tests that a library is opened on first use rather than with the process.
inline bool library_mapped(std::string_view name) {
  const std::string needle = "/" + std::string(name);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tolvane::testing
