/*
 * Shows GTK 3 choosers for opening, saving and picking a folder, and returns the chosen path or
 * nothing when the user cancels. A request is copied into a job, on_gui() hands the job to
 * run_modal_on_gui, and run_chooser() builds, runs and destroys the dialog. file_dialogs() gives
 * out this backend unless a test has set another.
 */
#include "platform/file_dialog.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <functional>

#include "platform/linux/modal_call.hpp"

namespace tolvane::platform {
namespace {

using Chosen = std::optional<std::filesystem::path>;

// "tgz" -> "*.[tT][gG][zZ]": GTK 3 patterns match letter case exactly.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    // Characters without an ASCII case pair go in unchanged, so "7z" becomes "*.7[zZ]". The bytes
    // of a UTF-8 letter outside ASCII also pass through whole.
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

// Runs on the GUI thread; the nested loop of gtk_dialog_run keeps the window responsive.
Chosen run_chooser(GtkFileChooserAction action, const std::optional<std::string>& title,
                   const std::optional<std::filesystem::path>& start,
                   const std::vector<FileFilter>& filters, const std::string& suggested_name = {}) {
  const bool folder = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title ? title->c_str() : nullptr, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
      folder ? "_Select" : (save ? "_Save" : "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The result has to be a file system path, which a remote location may not have.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (start) gtk_file_chooser_set_current_folder(chooser, start->c_str());
  if (save) {
    // GTK asks the user before it accepts the name of an existing file, so this function does not
    // check for one.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  }
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    }
    // The chooser takes over the filter's floating reference, so the filter is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  Chosen chosen;
  // Cancel and closing the window give other responses, which leave the result empty.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  // gtk_dialog_run does not destroy the dialog, and the file name must be read before this does.
  gtk_widget_destroy(dialog);
  return chosen;
}

Chosen on_gui(std::function<Chosen()> job) {
  return run_modal_on_gui<Chosen>(std::move(job), std::nullopt);
}

class GtkFileDialogs final : public FileDialogBackend {
 public:
  Chosen open_file(const OpenFileRequest& request) override {
    // Captured by value, so the job does not depend on the caller's request staying alive.
    return on_gui([request] {
      return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, request.title, request.start_folder,
                         request.filters);
    });
  }
  Chosen save_file(const SaveFileRequest& request) override {
    return on_gui([request] {
      return run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, request.title, request.start_folder,
                         request.filters, request.suggested_name);
    });
  }
  Chosen pick_folder(const PickFolderRequest& request) override {
    return on_gui([request] {
      return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, request.title, request.start_folder,
                         {});
    });
  }
};

// Not owned: a backend set here must outlive its use through file_dialogs(). Null brings the GTK
// one back.
std::atomic<FileDialogBackend*> g_override{nullptr};

}  // namespace

FileDialogBackend& file_dialogs() {
  static GtkFileDialogs real;
  FileDialogBackend* fake = g_override.load();
  return fake != nullptr ? *fake : real;
}

void set_file_dialogs_for_tests(FileDialogBackend* backend) {
  g_override.store(backend);
}

}  // namespace tolvane::platform
