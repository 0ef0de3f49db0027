/*
 * Finds a LibreOffice program and uses it to turn an Office file into PDF bytes. The search goes
 * from the configured path over known install places to names tried by running them, so a process
 * is started only when the cheaper checks find nothing. A conversion holds one lock from start to
 * end, works on a copy in a private folder, and reads the result into memory before that folder
 * goes. The profile folder outlives the conversion and is shared by the next one, which is why the
 * lock is needed.
 */
#include "files/office_convert.hpp"

#include <boost/url/url.hpp>
#include <mutex>
#include <system_error>

#include "common/text.hpp"
#include "core/kv_store.hpp"
#include "platform/app_paths.hpp"
#include "platform/file_replace.hpp"
#include "platform/paths.hpp"
#include "platform/private_dir.hpp"
#include "platform/process.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

// How long a process group that overran its limit gets to end by itself.
constexpr std::chrono::milliseconds kTerminateGrace{2'000};

// Runs the name with "--version"; a failed start, an overrun or a failing exit all mean the
// candidate is not usable.
bool probe_succeeds(const std::string& name, std::chrono::milliseconds limit) {
  platform::SpawnOptions options;
  options.program = name;
  options.args = {"--version"};
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return false;
  auto status = child->wait(limit);
  if (!status) {
    // Ends the whole group, as the launcher may have started other processes.
    child->terminate_group(kTerminateGrace);
    return false;
  }
  return status->success();
}

// The folder goes with the object, whatever ends the conversion.
struct FolderRemover {
  fs::path folder;
  ~FolderRemover() {
    // The error code overload is used because an exception leaving a destructor would end the
    // program; a failed removal is ignored.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

std::string system_text(const std::error_code& ec) {
  return ec.message();
}

std::string file_url(const fs::path& path) {
  boost::urls::url url;
  url.set_scheme("file");
  url.set_encoded_host("");
  url.set_path(path.string());
  return std::string(url.buffer());
}

std::mutex& conversion_mutex() {
  // Created on first use and shared by all threads of the process; the language makes that
  // creation thread-safe.
  static std::mutex mu;
  return mu;
}

}  // namespace

SofficeSearch default_soffice_search() {
  SofficeSearch search;
  auto paths = platform::app_paths();
  search.env_value = paths->libreoffice_path;
  search.installed.emplace_back("/usr/lib/libreoffice/program/soffice");
  std::error_code ec;
  // A missing or unreadable /opt only sets ec and ends the loop, so the search goes on with the
  // other candidates.
  for (fs::directory_iterator it("/opt", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("libreoffice")) {
      search.installed.push_back(it->path() / "program" / "soffice");
    }
  }
  search.probed_names = {"soffice", "libreoffice"};
  return search;
}

std::optional<std::string> find_soffice(const SofficeSearch& search) {
  std::error_code ec;
  // A value that is blank, not UTF-8 or names nothing does not end the search; the installed
  // programs are tried next.
  if (search.env_value && is_valid_utf8(*search.env_value)) {
    std::string trimmed(trim_unicode(*search.env_value));
    if (!trimmed.empty() && fs::exists(trimmed, ec)) return trimmed;
  }
  for (const auto& path : search.installed) {
    if (fs::is_regular_file(path, ec)) return path.string();
  }
  for (const auto& name : search.probed_names) {
    if (probe_succeeds(name, search.probe_limit)) return name;
  }
  return std::nullopt;
}

Result<std::string> convert_office_to_pdf(const fs::path& source,
                                          const ConversionOptions& options) {
  // Taken before the time limit starts to run, so waiting for another conversion does not use up
  // this one's time.
  std::lock_guard lock(conversion_mutex());
  auto folder = platform::make_private_dir(options.temp_dir, "tolvane-office-");
  if (!folder) return folder.error();
  // Declared after the lock and so destroyed before it: the folder is removed while the lock is
  // still held.
  FolderRemover remover{*folder};
  // A fixed name makes the output predictable: "report 1.docx" is copied to "source.docx", and the
  // converter writes "source.pdf".
  const fs::path copy = *folder / ("source" + source.extension().string());
  std::error_code ec;
  if (!fs::copy_file(source, copy, ec)) return make_error(system_text(ec));
  // Made on the first conversion and kept. Access is narrowed to the owner only when the folder is
  // created here.
  if (!fs::is_directory(options.profile_dir, ec)) {
    fs::create_directories(options.profile_dir, ec);
    if (ec) return make_error(system_text(ec));
    fs::permissions(options.profile_dir, fs::perms::owner_all, ec);
  }
  platform::SpawnOptions spawn;
  spawn.program = options.program;
  spawn.args = {"-env:UserInstallation=" + file_url(options.profile_dir),
                "--headless",
                "--norestore",
                "--nologo",
                "--convert-to",
                "pdf",
                "--outdir",
                folder->string(),
                copy.string()};
  auto child = platform::ChildProcess::spawn(spawn);
  if (!child) return child.error();
  auto status = child->wait(options.time_limit);
  if (!status) {
    // `soffice` is a launcher: the converter is `soffice.bin` in the same group.
    child->terminate_group(kTerminateGrace);
    return make_error(std::string(kConversionTimedOutError));
  }
  // Done after an ordinary exit too, so that no helper left in the group still uses the profile or
  // the folder.
  child->terminate_group(std::chrono::milliseconds{0});
  if (!status->success()) {
    // Without an exit code, the message shows -1.
    int code = status->code.value_or(-1);
    return make_error("LibreOffice 转换失败（退出码 " + std::to_string(code) + "）");
  }
  const fs::path pdf = *folder / "source.pdf";
  auto bytes = platform::read_whole_file(pdf);
  if (!bytes) return bytes.error();
  // A successful exit does not prove that a PDF was written, so a missing one is reported as a
  // missing file.
  if (!*bytes) {
    return make_error(system_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  return std::move(**bytes);
}

// The program is looked up first, so without LibreOffice no folder is made and the user gets the
// text on how to install it.
Result<std::string> convert_office_to_pdf(const fs::path& source) {
  auto program = find_soffice();
  if (!program) return make_error(std::string(kSofficeNotFoundError));
  auto data = kv_data_dir();
  if (!data) return data.error();
  return convert_office_to_pdf(source, {.program = *program,
                                        .temp_dir = platform::temp_dir(),
                                        .profile_dir = *data / "libreoffice-profile"});
}

}  // namespace tolvane::files
