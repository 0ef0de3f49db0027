/*
 * Manages one desktop entry file per application name in the autostart folder. Each operation
 * first turns the name into a path through entry_file, then reads, writes or removes that file;
 * nothing is cached, so changes made by the desktop's own settings are seen at the next call.
 * Enabling composes the entry text, with the program path passing through several layers of
 * escaping, and moves it into place by a rename.
 */
#include "platform/autostart.hpp"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/app_paths.hpp"
#include "platform/paths.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

// Characters that force quoting of an Exec argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The whole value escaped as a key-file string, so the file can hold any byte of a path.
std::string escape_string_value(std::string_view text) {
  // A raw line feed would end the key's line in the file, so it has to become two visible
  // characters.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The name becomes a file name, so separators and the dot names are refused to keep the path
// inside the autostart folder.
Result<fs::path> entry_file(std::string_view app_name) {
  if (app_name.empty() || app_name.find_first_of("/\\") != std::string_view::npos ||
      app_name == "." || app_name == "..") {
    return make_error("invalid autostart entry name");
  }
  auto dir = autostart_dir();
  if (!dir) return dir.error();
  return *dir / (std::string(app_name) + ".desktop");
}

// A missing or unreadable key matches neither expectation. GLib returns FALSE along with the
// error, so without the error check an entry lacking X-GNOME-Autostart-enabled would count as
// switched off.
bool key_is(GKeyFile* file, const char* key, bool expected) {
  GError* error = nullptr;
  gboolean value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  return (value != FALSE) == expected;
}

class XdgAutostart final : public AutostartBackend {
 public:
  Result<bool> is_enabled(std::string_view app_name) override {
    auto file = entry_file(app_name);
    if (!file) return file.error();
    std::error_code ec;
    // A file that is simply absent leaves ec clear and means not enabled; ec is set when the
    // lookup itself failed.
    if (!fs::exists(*file, ec)) {
      if (ec) return make_error(ec.message());
      return false;
    }
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    bool loaded = g_key_file_load_from_file(keys, file->c_str(), G_KEY_FILE_NONE, &error);
    if (!loaded) {
      std::string message = error->message;
      g_error_free(error);
      g_key_file_free(keys);
      return make_error(message);
    }
    // The desktop's start-up settings switch an entry off with one of these.
    bool skipped = key_is(keys, G_KEY_FILE_DESKTOP_KEY_HIDDEN, true) ||
                   key_is(keys, "X-GNOME-Autostart-enabled", false);
    g_key_file_free(keys);
    return !skipped;
  }

  Status enable(std::string_view app_name) override {
    auto file = entry_file(app_name);
    if (!file) return file.error();
    auto program = executable_path();
    if (!program) return make_error("cannot find the running executable");
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec) return make_error(ec.message());
    std::string text =
        "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + escape_string_value(app_name) +
        "\nExec=" + desktop_exec_value(*program) +
        "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // Written beside the target so the rename stays within one file system and replaces the old
    // entry in one step. Until then a failed write leaves the old entry as it was.
    fs::path partial = file->string() + ".part";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << text;
      // Closing flushes the buffer, so a full disk may show only here; the stream is tested
      // afterwards for that reason.
      out.close();
      if (!out) return make_error("cannot write " + partial.string());
    }
    fs::rename(partial, *file, ec);
    if (ec) return make_error(ec.message());
    return {};
  }

  Status disable(std::string_view app_name) override {
    auto file = entry_file(app_name);
    if (!file) return file.error();
    std::error_code ec;
    // Removing a file that is not there returns false without setting ec, so disabling twice
    // succeeds.
    fs::remove(*file, ec);
    if (ec) return make_error(ec.message());
    return {};
  }
};

}  // namespace

AutostartBackend& autostart() {
  static XdgAutostart real;
  return real;
}

Result<fs::path> autostart_dir() {
  if (auto config = app_paths()->config_dir) return *config / "autostart";
  auto home = home_dir();
  if (!home) return home.error();
  return *home / ".config" / "autostart";
}

// The layers go on in the reverse of the order a reader takes them off: argument quoting, percent
// doubling, then key-file escaping. For /opt/a$b the quoting gives "/opt/a\$b" and the last step
// doubles the backslash, so the file holds "/opt/a\\$b". A path such as /opt/50% needs no quotes
// and becomes /opt/50%%.
std::string desktop_exec_value(const fs::path& program) {
  std::string arg = program.string();
  std::string quoted;
  if (arg.find_first_of(kReserved) == std::string::npos) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // A literal percent sign is doubled so it is not read as a field code.
  std::string value;
  for (char c : quoted) {
    value += c;
    if (c == '%') value += '%';
  }
  return escape_string_value(value);
}

}  // namespace tolvane::platform
