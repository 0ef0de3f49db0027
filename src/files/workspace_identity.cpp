/*
 * Finds the assistant's and the user's names in two Markdown files of the workspace.
 * read_workspace_identity loads each file whole and hands its text to extract_bold_label, which
 * scans it line by line. A file that cannot be used and a label without a usable value both end as
 * a JSON null, not as an error.
 */
#include "files/workspace_identity.hpp"

#include <array>
#include <filesystem>

#include "common/text.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/file_replace.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

// The two differ only in their parentheses, ASCII in the first and full-width in the second.
constexpr std::array<std::string_view, 2> kPlaceholders = {"_(待定)_", "_（待定）_"};

bool is_placeholder(std::string_view value) {
  for (std::string_view p : kPlaceholders) {
    if (value == p) return true;
  }
  return false;
}

// A file that is missing, unreadable or not UTF-8 counts as absent.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto content = platform::read_whole_file(path);
  if (!content || !*content || !is_valid_utf8(**content)) return std::nullopt;
  return std::move(**content);
}

nlohmann::json name_or_null(const std::optional<std::string>& name) {
  return name ? nlohmann::json(*name) : nlohmann::json(nullptr);
}

}  // namespace

// "- **Name:** Robo (bot)" with label "Name" gives "Robo". Only the first marker on a line counts,
// and a line without a usable value passes the search on to the next.
std::optional<std::string> extract_bold_label(std::string_view text, std::string_view label) {
  const std::string marker = "**" + std::string(label) + ":**";
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line has no newline after it; emptying `text` then ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode(line);
    size_t at = line.find(marker);
    if (at == std::string_view::npos) continue;
    std::string_view rest = trim_unicode(line.substr(at + marker.size()));
    // Must come before the cut at "(", which would turn the ASCII placeholder into "_" and let it
    // through as a name.
    if (is_placeholder(rest)) continue;
    std::string_view value = trim_unicode(rest.substr(0, rest.find('(')));
    // Catches the full-width placeholder followed by a note in ASCII parentheses, which shows only
    // after the cut.
    if (value.empty() || is_placeholder(value)) continue;
    return std::string(value);
  }
  return std::nullopt;
}

nlohmann::json read_workspace_identity() {
  auto home = openclaw_home_dir();
  if (!home) return {{"ok", false}, {"error", home.error().message}};
  const fs::path workspace = *home / "workspace";
  std::optional<std::string> ai_name;
  if (auto identity = read_utf8_file(workspace / "IDENTITY.md")) {
    ai_name = extract_bold_label(*identity, "Name");
  }
  std::optional<std::string> user_name;
  if (auto user = read_utf8_file(workspace / "USER.md")) {
    user_name = extract_bold_label(*user, "What to call them");
    // Also reached when the preferred label is there but holds only a placeholder.
    if (!user_name) user_name = extract_bold_label(*user, "Name");
  }
  return {{"ok", true}, {"aiName", name_or_null(ai_name)}, {"userName", name_or_null(user_name)}};
}

}  // namespace tolvane::files
