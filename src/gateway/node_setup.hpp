#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/openclaw_discovery.hpp"

// Whether the machine has a Node.js the gateway can run on, and bringing the private one when not.
namespace tolvane {

inline constexpr int kNodeMinMajor = 22;
inline constexpr int kNodeMinMinor = 14;

// True when `node --version` output ("v22.14.0" and a line end) names 22.14 or newer.
bool node_version_sufficient(std::string_view version_text);

struct NodeProbe {
  std::optional<std::string> node;  // the first `node` along the augmented PATH
  std::string version;              // what it answered to --version, trimmed
  bool npm = false;                 // an `npm` is found along the same PATH

  bool usable() const { return node && npm && node_version_sufficient(version); }
};

// Looks along the augmented PATH, which puts the private Node.js first, as the install script
// and every child of the gateway runtime see it.
NodeProbe probe_node(const BinFolders& folders = {});

struct NodeSetupOutput {
  std::function<void(std::string)> out;  // phase and progress lines
  std::function<void(std::string)> err;  // the reason an install failed
};

// Run before the install script. With a usable Node.js nothing happens. Otherwise the phases
// `node_not_found`, `node_install_begin` and `node_install_msi` are announced as the script
// announces its own, and the private Node.js is brought from `registry`; a failure is told on
// `err` and left for the script, which then finds no Node.js and exits with 6. True when the
// private Node.js was installed.
bool prepare_node_for_install(std::string_view registry, const NodeSetupOutput& output,
                              const BinFolders& folders = {});

}  // namespace tolvane
