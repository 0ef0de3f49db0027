#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

// Word, Excel and PowerPoint files previewed as PDF by LibreOffice's `soffice`, an outside
// program the user installs, run headless on a copy of the file in a folder of its own.
namespace tolvane::files {

inline constexpr std::string_view kSofficeNotFoundError =
    "未找到 LibreOffice。请安装 LibreOffice，或设置环境变量 LIBREOFFICE_PATH 指向 soffice.exe";
inline constexpr std::string_view kConversionTimedOutError = "LibreOffice 转换超时";
inline constexpr std::string_view kLibreOfficeDownloadPage =
    "https://www.libreoffice.org/download/download-libreoffice/";

// Where LibreOffice is looked for, in this order: the `LIBREOFFICE_PATH` value (trimmed; used
// when something exists there), the installed programs (used when they are files), then the
// names run with "--version" through PATH (used when that exits with 0).
struct SofficeSearch {
  std::optional<std::string> env_value;
  std::vector<std::filesystem::path> installed;
  std::vector<std::string> probed_names;
  // A "--version" that hangs must not hold the caller for ever.
  std::chrono::milliseconds probe_limit{10'000};
};

// The search of this machine: LIBREOFFICE_PATH as read at start, Debian's package and the
// releases LibreOffice ships under /opt, then "soffice" and "libreoffice".
SofficeSearch default_soffice_search();

// The first candidate that qualifies; searched afresh each call, so an install made while the
// app runs is found by the next one.
std::optional<std::string> find_soffice(const SofficeSearch& search = default_soffice_search());

struct ConversionOptions {
  std::string program;
  // The conversion folder is made here.
  std::filesystem::path temp_dir;
  // A LibreOffice profile of the app's own: on the user's profile a LibreOffice the user has
  // open takes the job over and exits 0 without writing a PDF.
  std::filesystem::path profile_dir;
  std::chrono::milliseconds time_limit{180'000};
};

// The PDF's bytes, or the error text the preview shows. Conversions run one at a time (they
// share the profile); the folder is removed however the conversion ends, and a converter that
// overruns the limit is ended with every process it started.
Result<std::string> convert_office_to_pdf(const std::filesystem::path& source,
                                          const ConversionOptions& options);

// The same with the program found by find_soffice, the system's temporary folder and the
// profile in the app's data folder.
Result<std::string> convert_office_to_pdf(const std::filesystem::path& source);

}  // namespace tolvane::files
