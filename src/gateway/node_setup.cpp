/*
 * Decides whether the Node.js and npm found on the augmented PATH can serve an install, and
 * installs a private Node.js if not. prepare_node_for_install first calls probe_node, which runs
 * the found node for its version, then reports the reason as prefixed lines before it starts the
 * install.
 */
#include "gateway/node_setup.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "common/text.hpp"
#include "gateway/private_node.hpp"
#include "platform/process.hpp"

namespace tolvane {
namespace {

constexpr std::chrono::seconds kVersionTimeLimit{30};
constexpr std::string_view kLinePrefix = "[ensure-openclaw] ";

// Takes the number off the front of text: "22.14.0" gives 22 and leaves ".14.0". Without digits,
// or with a value too large for int, it gives nothing and leaves text as it was.
std::optional<int> leading_number(std::string_view& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

// An empty result stands for any failure: no start, no answer within 30 s or a failing exit.
// node_version_sufficient then rejects it.
std::string node_version_of(const std::string& node) {
  platform::SpawnOptions options;
  options.program = node;
  options.args = {"--version"};
  options.stdout_target.mode = platform::OutputMode::Capture;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return {};
  auto out = child->collect(std::chrono::milliseconds(kVersionTimeLimit));
  if (!out || !out->status.success()) return {};
  return std::string(trim_unicode(utf8_lossy(out->stdout_bytes)));
}

}  // namespace

// Compares numbers, not text: "v22.9.0" fails because 9 is below 14, while "v23.0.0" passes on the
// major alone. Whatever follows the minor is not read.
bool node_version_sufficient(std::string_view version_text) {
  std::string_view text = trim_unicode(version_text);
  if (!text.starts_with('v')) return false;
  text.remove_prefix(1);
  const auto major = leading_number(text);
  if (!major || !text.starts_with('.')) return false;
  text.remove_prefix(1);
  const auto minor = leading_number(text);
  if (!minor) return false;
  return *major > kNodeMinMajor || (*major == kNodeMinMajor && *minor >= kNodeMinMinor);
}

NodeProbe probe_node(const BinFolders& folders) {
  NodeProbe probe;
  const std::string path = augmented_path(folders);
  if (auto node = platform::find_in_path("node", path)) {
    probe.node = node->string();
    probe.version = node_version_of(*probe.node);
  }
  probe.npm = platform::find_in_path("npm", path).has_value();
  return probe;
}

bool prepare_node_for_install(std::string_view registry, const NodeSetupOutput& output,
                              const BinFolders& folders) {
  const NodeProbe probe = probe_node(folders);
  // False here means nothing was needed; a failed install below returns false too, but also writes
  // to err.
  if (probe.usable()) return false;
  auto say = [&output](std::string_view text) {
    output.out(fmt::format("{}{}", kLinePrefix, text));
  };
  auto phase = [&say](std::string_view key) { say(fmt::format("ui={}", key)); };

  // The order matters: the second branch dereferences probe.node, and npm is blamed only once node
  // itself is good enough.
  if (!probe.node) {
    say("未找到 Node.js / Node.js not found");
  } else if (!node_version_sufficient(probe.version)) {
    say(fmt::format("Node.js 版本过旧 / Node.js is too old: {} ({})",
                    probe.version.empty() ? "?" : probe.version, *probe.node));
  } else {
    say("未找到 npm / npm not found");
  }
  phase("node_not_found");
  phase("node_install_begin");
  phase("node_install_msi");
  auto installed = install_private_node(PrivateNodeSource{.registry = std::string(registry)},
                                        [&say](std::string line) { say(line); });
  if (!installed) {
    output.err(fmt::format("{}Node.js 自动安装失败 / automatic install of Node.js failed: {}",
                           kLinePrefix, installed.message()));
    return false;
  }
  return true;
}

}  // namespace tolvane
