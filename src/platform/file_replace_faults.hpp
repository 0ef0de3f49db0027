#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"

// A seam for tests of replace_file_atomically: the same steps with a failure injected at one of
// them, so every failure path can be run in turn (N = 0, 1, 2... until the replace succeeds).
// The function that production code calls is built without it and pays nothing for it.
namespace tolvane::platform {

// The steps of a replace in the order they run. SetMode runs only when the file existed.
enum class ReplaceStep { CreateTemp, Write, SetMode, Sync, Close, Rename, SyncFolder };

// Fails the step reached `fail_at`-th (from 0) as the system would, with EIO. A failed write
// has written half the bytes first.
class ReplaceFaults {
 public:
  explicit ReplaceFaults(int fail_at) : fail_at_(fail_at) {}

  bool fail(ReplaceStep step) {
    if (reached_++ != fail_at_) return false;
    failed_ = step;
    return true;
  }
  // The step that was made to fail, if the replace got that far.
  std::optional<ReplaceStep> failed() const { return failed_; }

 private:
  int fail_at_;
  int reached_ = 0;
  std::optional<ReplaceStep> failed_;
};

Status replace_file_atomically_with_faults(const std::filesystem::path& path,
                                           std::string_view bytes, ReplaceFaults& faults);

}  // namespace tolvane::platform
