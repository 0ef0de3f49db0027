#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tolvane::testing {

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file with these bytes, creating its folder first when it can (a test may aim at a
// place where no file can be written; the write then fails as it would).
inline void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tolvane::testing
