#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/file_dialog.hpp"

namespace tolvane::testing {

// Answers every dialog with the path set beforehand (nothing: the user cancelled) and keeps
// what each one was asked.
class ScriptedDialogs final : public platform::FileDialogBackend {
 public:
  std::optional<std::filesystem::path> open_file(
      const platform::OpenFileRequest& request) override {
    opened.push_back(request);
    return answer;
  }
  std::optional<std::filesystem::path> save_file(
      const platform::SaveFileRequest& request) override {
    saved.push_back(request);
    return answer;
  }
  std::optional<std::filesystem::path> pick_folder(
      const platform::PickFolderRequest& request) override {
    picked.push_back(request);
    return answer;
  }

  std::optional<std::filesystem::path> answer;
  std::vector<platform::OpenFileRequest> opened;
  std::vector<platform::SaveFileRequest> saved;
  std::vector<platform::PickFolderRequest> picked;
};

// Installs the dialogs for the scope of one test.
class ScopedDialogs {
 public:
  explicit ScopedDialogs(platform::FileDialogBackend& dialogs) {
    platform::set_file_dialogs_for_tests(&dialogs);
  }
  ~ScopedDialogs() { platform::set_file_dialogs_for_tests(nullptr); }
  ScopedDialogs(const ScopedDialogs&) = delete;
  ScopedDialogs& operator=(const ScopedDialogs&) = delete;
};

}  // namespace tolvane::testing
