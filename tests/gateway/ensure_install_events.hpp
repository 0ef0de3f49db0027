#pragma once

// Reading back what an install run told the page: its log lines by stream and the phase keys the
// wizard acts on (the runner's own events and the script's phase lines of either stream).

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/openclaw_ensure_install.hpp"
#include "support/fake_app.hpp"

namespace tolvane::ensure_test {

using Lines = std::vector<std::string>;

inline constexpr std::string_view kPhasePrefix = "[ensure-openclaw] ui=";

struct LogLine {
  std::string stream;
  std::string line;
  bool operator==(const LogLine&) const = default;
};

inline std::vector<std::pair<std::string, nlohmann::json>> events_of(testing::FakeApp& app) {
  std::lock_guard lock(app.mu);
  return app.events;
}

inline std::vector<LogLine> log_lines(testing::FakeApp& app) {
  std::vector<LogLine> lines;
  for (const auto& [name, payload] : events_of(app)) {
    if (name == kInstallLogEvent) lines.push_back({payload["stream"], payload["line"]});
  }
  return lines;
}

inline Lines lines_of(testing::FakeApp& app, std::string_view stream) {
  Lines lines;
  for (const auto& l : log_lines(app)) {
    if (l.stream == stream) lines.push_back(l.line);
  }
  return lines;
}

inline Lines phases_of(testing::FakeApp& app) {
  Lines keys;
  for (const auto& [name, payload] : events_of(app)) {
    if (name == kInstallPhaseEvent) keys.push_back(payload["key"]);
    if (name != kInstallLogEvent) continue;
    const std::string line = payload["line"];
    if (line.starts_with(kPhasePrefix)) keys.push_back(line.substr(kPhasePrefix.size()));
  }
  return keys;
}

inline Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace tolvane::ensure_test
