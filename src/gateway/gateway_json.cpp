#include "gateway/gateway_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "common/text.hpp"
#include "gateway/backup_copies.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/file_replace.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kNoFolder = "无效配置路径";
// Far more copies within one second than any writer makes; past it something is wrong.
constexpr int kMaxCopiesPerStamp = 1000;

}  // namespace

Result<std::optional<std::string>> read_json_file_text(const fs::path& path) {
  auto content = platform::read_whole_file(path);
  if (!content) return content.error();
  if (*content && !is_valid_utf8(**content)) return make_error(std::string(kNotUtf8));
  return content;
}

Result<nlohmann::json> parse_json_text(std::string_view text) {
  // The parser would skip a byte-order mark; the gateway's files never start with one.
  if (text.starts_with(kByteOrderMark)) {
    return make_error("parse error at line 1, column 1: a byte-order mark is not JSON");
  }
  return parse_json_checked(text);
}

Result<std::string> pretty_json(const nlohmann::json& document, TrailingNewline newline) {
  try {
    std::string text = document.dump(2, ' ', /*ensure_ascii=*/false);
    if (newline == TrailingNewline::Yes) text.push_back('\n');
    return text;
  } catch (const nlohmann::json::exception& e) {
    return make_error(e.what());
  }
}

fs::path backup_copy_path(const fs::path& file, std::string_view infix, std::string_view stamp) {
  return file.parent_path() / fmt::format("{}{}{}.json", file.filename().string(), infix, stamp);
}

Result<std::optional<fs::path>> make_backup_copy(const fs::path& file, std::string_view infix) {
  return make_backup_copy_at(file, infix, backup_timestamp());
}

Result<std::optional<fs::path>> make_backup_copy_at(const fs::path& file, std::string_view infix,
                                                    std::string_view stamp) {
  auto kind = platform::file_kind(file);
  if (!kind) return kind.error();
  if (*kind != platform::FileKind::Regular) return std::optional<fs::path>();
  if (file.parent_path().empty()) return make_error(std::string(kNoFolder));

  // A file unchanged since its newest copy is already backed up; another copy of it would only
  // push an older state out of the kept ones.
  auto current = platform::read_whole_file(file);
  if (!current) return current.error();
  const std::vector<fs::path> earlier = stamped_backup_copies(file, infix);
  if (!earlier.empty() && *current) {
    auto newest = platform::read_whole_file(earlier.front());
    if (newest && *newest == *current) return std::optional<fs::path>(earlier.front());
  }

  // Past the highest suffix of this stamp, not into a gap an earlier prune left: a new copy must
  // sort as the newest.
  int first = 1;
  const std::string prefix = file.filename().string() + std::string(infix);
  for (const fs::path& copy : earlier) {
    auto order = backup_copy_order(copy.filename().string(), prefix);
    if (order && order->stamp == stamp) first = std::max(first, order->n + 1);
  }
  for (int n = first; n < first + kMaxCopiesPerStamp; ++n) {
    std::string suffixed = n == 1 ? std::string(stamp) : fmt::format("{}-{}", stamp, n);
    fs::path copy = backup_copy_path(file, infix, suffixed);
    auto copied = platform::copy_file_exclusive(file, copy);
    if (!copied) return copied.error();
    if (*copied == platform::CopyOutcome::Copied) return std::optional<fs::path>(std::move(copy));
  }
  return make_error(platform::os_error_text(EEXIST));
}

Status write_json_document(const fs::path& path, const nlohmann::json& document,
                           TrailingNewline newline, const std::optional<fs::path>& copy_made) {
  auto text = pretty_json(document, newline);
  if (!text) return make_error("序列化配置失败: " + text.message());
  if (auto written = platform::replace_file_atomically(path, *text); !written) return written;
  std::vector<fs::path> keep;
  if (copy_made) keep.push_back(*copy_made);
  prune_backup_copies(path, keep);
  return {};
}

}  // namespace tolvane
