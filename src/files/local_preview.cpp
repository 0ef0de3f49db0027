/*
 * Turns a file URL into an answer the preview pane can render: MIME type, base64 content and
 * display kind. The URL is resolved to an existing file, then the extension picks one branch:
 * image or PDF, HTML, text, or Office. The first three read the file as it is, and Office files go
 * through the converter and come back as PDF. Sizes are checked against the branch's limit before
 * the file is read or converted. Every failure ends as an {ok: false} answer with a text, so
 * callers have no error value to handle.
 */
#include "files/local_preview.hpp"

#include <array>
#include <optional>
#include <system_error>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "files/local_file_url.hpp"
#include "platform/file_replace.hpp"
#include "platform/unicode_case.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnsupportedError =
    "不支持的文件类型（图片、PDF、Office、Markdown、HTML、纯文本与常见源码）";

// Extensions are written in lower case without the dot, the form lower_extension returns; an entry
// in any other form would not match.
struct ImageType {
  std::string_view extension;
  std::string_view mime;
};

// Holds the types sent unchanged under the larger limit. PDF is among them for that reason, and
// preview_local_file gives it a display kind of its own.
constexpr auto kImageTypes = std::to_array<ImageType>({
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"pdf", "application/pdf"},
});

// Files shown as plain text. HTML is absent because an earlier branch takes it, with its own
// display kind.
constexpr auto kTextExtensions = std::to_array<std::string_view>({
    "asm",   "c",    "cc",    "cjs",  "clj",   "cljs",   "cmake",    "cpp",    "cs",
    "css",   "csv",  "cts",   "cxx",  "dart",  "diff",   "edn",      "erl",    "ex",
    "exs",   "fs",   "fsx",   "go",   "gql",   "gradle", "graphql",  "groovy", "h",
    "hh",    "hpp",  "hrl",   "hs",   "ini",   "java",   "js",       "json",   "jsonc",
    "jsx",   "kt",   "kts",   "less", "log",   "lua",    "markdown", "md",     "mdown",
    "mjs",   "mkd",  "mts",   "nim",  "patch", "php",    "pl",       "prisma", "properties",
    "proto", "ps1",  "psm1",  "py",   "pyw",   "r",      "rb",       "rs",     "s",
    "sass",  "sc",   "scala", "scss", "sh",    "sql",    "sv",       "swift",  "tcl",
    "text",  "toml", "ts",    "tsx",  "txt",   "v",      "verilog",  "vhdl",   "vue",
    "xml",   "yaml", "yml",   "zig",  "zsh",
});

// Picks the display kind within the text branch only, so an extension added here must also stand
// in kTextExtensions to have an effect.
constexpr auto kMarkdownExtensions =
    std::to_array<std::string_view>({"md", "mkd", "mdown", "markdown"});
constexpr auto kOfficeExtensions =
    std::to_array<std::string_view>({"doc", "docx", "xls", "xlsx", "ppt", "pptx"});

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  for (std::string_view item : list) {
    if (item == value) return true;
  }
  return false;
}

nlohmann::json failure(std::string_view error) {
  return {{"ok", false}, {"error", error}};
}

nlohmann::json success(std::string_view mime, std::string_view bytes, std::string_view kind) {
  // The encoder takes unsigned bytes, while file content travels in a string; the cast changes the
  // view, not the data.
  auto data = reinterpret_cast<const unsigned char*>(bytes.data());
  return {{"ok", true},
          {"mimeType", mime},
          {"base64", base64_encode({data, bytes.size()})},
          {"displayKind", kind}};
}

// The text after the last "." of the name, lower-cased; empty without one or when not UTF-8.
std::string lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  // "a.tar.GZ" gives "gz", ".txt" gives "txt", and "Makefile" or a name ending in a dot gives an
  // empty text, which no table contains.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return {};
  return platform::unicode_lower(extension);
}

Result<std::string> read_whole(const fs::path& path) {
  auto content = platform::read_whole_file(path);
  if (!content) return content.error();
  // The read has two layers: the outer one failed above, and an empty inner one means there was no
  // file. That can happen when the file vanishes after its URL was resolved, and it gets the
  // system's usual text for a missing file.
  if (!*content) {
    return make_error(std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  return std::move(**content);
}

// The size as the file's metadata gives it, checked before anything is read.
std::optional<std::string> size_refusal(const fs::path& path, std::uintmax_t limit,
                                        std::string_view too_large) {
  // Returns the text to show, or nothing when the file may be read. A size that cannot be found
  // refuses too.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return ec.message();
  // The limit itself is allowed: with 2 MiB, a file of 2097152 bytes passes and one of 2097153 is
  // refused.
  if (size > limit) return std::string(too_large);
  return std::nullopt;
}

nlohmann::json read_answer(const fs::path& path, std::uintmax_t limit, std::string_view too_large,
                           std::string_view mime, std::string_view kind) {
  // The order matters: a file over the limit is turned down from its metadata, without being
  // loaded into memory.
  if (auto refused = size_refusal(path, limit, too_large)) return failure(*refused);
  auto bytes = read_whole(path);
  if (!bytes) return failure(bytes.message());
  return success(mime, *bytes, kind);
}

}  // namespace

nlohmann::json preview_local_file(std::string_view file_url, const OfficeConverter& convert) {
  auto path = local_file_from_url(file_url);
  if (!path) return failure(path.message());
  const std::string extension = lower_extension(*path);
  const std::string file_too_large = "文件过大（>100MB），无法在应用内预览，请使用外部应用打开";
  for (const ImageType& type : kImageTypes) {
    if (type.extension == extension) {
      return read_answer(*path, kPreviewFileLimit, file_too_large, type.mime,
                         extension == "pdf" ? "pdf" : "image");
    }
  }
  if (extension == "html" || extension == "htm") {
    return read_answer(*path, kPreviewTextLimit, "HTML 文件过大（>2MB），请使用外部浏览器打开",
                       "text/html;charset=utf-8", "html");
  }
  // Build files often have no extension, so the whole name is compared, in any case. "Dockerfile"
  // matches, while "Dockerfile.dev" has the extension "dev" and ends as unsupported.
  const std::string lower_name = platform::unicode_lower(path->filename().string());
  if (contains(kTextExtensions, extension) || lower_name == "dockerfile" ||
      lower_name == "containerfile") {
    const bool markdown = contains(kMarkdownExtensions, extension);
    return read_answer(*path, kPreviewTextLimit, "文本文件过大（>2MB），请使用外部编辑器打开",
                       markdown ? "text/markdown;charset=utf-8" : "text/plain;charset=utf-8",
                       markdown ? "markdown" : "text");
  }
  if (contains(kOfficeExtensions, extension)) {
    // The limit applies to the Office file, checked before the costly conversion; the PDF that
    // comes out is not measured.
    if (auto refused = size_refusal(*path, kPreviewFileLimit, file_too_large)) {
      return failure(*refused);
    }
    auto pdf = convert(*path);
    if (!pdf) return failure(pdf.message());
    return success("application/pdf", *pdf, "pdf");
  }
  return failure(kUnsupportedError);
}

}  // namespace tolvane::files
