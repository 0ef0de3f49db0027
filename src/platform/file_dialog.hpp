#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Native dialogs that let the user choose a file or a folder. Callable from any thread: the
// dialog is shown on the GUI thread and the caller waits until the user closes it.
namespace tolvane::platform {

struct FileFilter {
  // Shown as is: callers pick the language.
  std::string name;
  // Without the dot, matched in any letter case, e.g. {"tgz", "zip"}.
  std::vector<std::string> extensions;
};

struct OpenFileRequest {
  // Offered in this order, the first one selected; none shows every file.
  std::vector<FileFilter> filters;
  std::optional<std::string> title;
  std::optional<std::filesystem::path> start_folder;
};

struct SaveFileRequest {
  std::vector<FileFilter> filters;
  // The name offered in the name field; the user may change it.
  std::string suggested_name;
  std::optional<std::string> title;
  std::optional<std::filesystem::path> start_folder;
};

struct PickFolderRequest {
  std::optional<std::string> title;
  std::optional<std::filesystem::path> start_folder;
};

class FileDialogBackend {
 public:
  virtual ~FileDialogBackend() = default;
  // One existing file; nothing when the user cancels or the dialog cannot be shown.
  virtual std::optional<std::filesystem::path> open_file(const OpenFileRequest& request) = 0;
  // Where to write a file; the user has already agreed to replace a file that is there.
  // Nothing when the user cancels or the dialog cannot be shown.
  virtual std::optional<std::filesystem::path> save_file(const SaveFileRequest& request) = 0;
  // One existing folder; nothing when the user cancels or the dialog cannot be shown.
  virtual std::optional<std::filesystem::path> pick_folder(const PickFolderRequest& request) = 0;
};

// The backend in use: GTK file choosers, unless a test installed another.
FileDialogBackend& file_dialogs();

// Installs `backend` in place of the real one; null puts the real one back.
void set_file_dialogs_for_tests(FileDialogBackend* backend);

}  // namespace tolvane::platform
