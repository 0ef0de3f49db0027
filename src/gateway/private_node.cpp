/*
 * Installs a Node.js with npm into a folder of the application's own and finds it again later.
 * install_private_node works in a temporary stage folder beside the target: it downloads the two
 * pinned tarballs, unpacks them into one tree, writes the npm and npx wrappers, runs the new node
 * once and then renames the tree into place. private_node_dir gives the target to both the
 * installer and private_node_bin, so they agree on the place. Steps report through Result or
 * Status, and the first failure ends the install.
 */
#include "gateway/private_node.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "config/app_identity.hpp"
#include "net/npm_registry.hpp"
#include "net/pinned_download.hpp"
#include "platform/paths.hpp"
#include "platform/private_dir.hpp"
#include "platform/process.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kUnpackTimeLimit{300};
constexpr std::chrono::seconds kVersionTimeLimit{30};

// npm's own shims run `#!/usr/bin/env node`; these put the private node first so that npm and
// every package script it starts use it rather than an older one on the user's PATH. Shell
// built-ins only, so they work whatever PATH they are given.
constexpr std::string_view kWrapper = R"sh(#!/bin/sh
case "$0" in
  */*) here=${0%/*} ;;
  *) here=. ;;
esac
here=$(cd "$here" && pwd)
PATH="$here:$PATH"
export PATH
exec "$here/node" "$here/../lib/node_modules/npm/bin/TOOL-cli.js" "$@"
)sh";

// Removes a folder of ours when the install does not get as far as keeping it.
class StageFolder {
 public:
  explicit StageFolder(fs::path dir) : dir_(std::move(dir)) {}
  // A copy would remove the same folder from its own destructor while the install still uses it.
  StageFolder(const StageFolder&) = delete;
  StageFolder& operator=(const StageFolder&) = delete;
  ~StageFolder() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which a destructor must not let
    // out. After a successful install the new tree has been renamed away, so what goes is the
    // tarballs and the replaced installation.
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

Result<std::string> run_quiet(const std::string& program, std::vector<std::string> args,
                              std::chrono::seconds limit) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  // Debian's own tar and gzip, never a program of the same name the user's PATH puts first.
  options.env_overrides = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  options.stdout_target.mode = platform::OutputMode::Capture;
  options.stderr_target.mode = platform::OutputMode::Capture;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return make_error(fmt::format("{}: {}", program, child.message()));
  auto out = child->collect(std::chrono::milliseconds(limit));
  if (!out) return make_error(fmt::format("{}: {}", program, out.message()));
  // A program that ran but did not succeed is an error too, with its standard error as the reason;
  // trailing line breaks are cut so that the text fits in one message.
  if (!out->status.success()) {
    std::string why = out->stderr_bytes;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return make_error(fmt::format("{} failed: {}", program, why.empty() ? "no output" : why));
  }
  return std::move(out->stdout_bytes);
}

Status unpack(const fs::path& tarball, const fs::path& into, std::vector<std::string> members) {
  // The tarball's top folder is stripped, so package/bin/node lands in bin/node under `into`. With
  // no members named, tar unpacks the whole archive. Owner and modes recorded in it are not
  // restored as they stand: the files belong to the user running tar and their modes follow the
  // umask.
  std::vector<std::string> args = {"-xzf",
                                   tarball.string(),
                                   "-C",
                                   into.string(),
                                   "--strip-components=1",
                                   "--no-same-owner",
                                   "--no-same-permissions"};
  for (auto& m : members) args.push_back(std::move(m));
  auto done = run_quiet("tar", std::move(args), kUnpackTimeLimit);
  if (!done) return done.error();
  return {};
}

Status write_wrapper(const fs::path& file, std::string_view tool) {
  {
    // The block closes the file before its mode changes. flush() brings out write errors, such as
    // a full disk, that the buffered output would otherwise keep until the silent close.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string text(kWrapper);
    // "npm" turns the script's last path into npm-cli.js and "npx" into npx-cli.js.
    text.replace(text.find("TOOL"), 4, tool);
    out << text;
    if (!out.flush()) return make_error(fmt::format("cannot write {}", file.string()));
  }
  std::error_code ec;
  fs::permissions(file, fs::perms(0755), ec);
  if (ec) return make_error(fmt::format("cannot write {}: {}", file.string(), ec.message()));
  return {};
}

// Puts `fresh` where `target` is, keeping what was there until the move succeeded.
Status put_in_place(const fs::path& fresh, const fs::path& target, const fs::path& stage) {
  std::error_code ec;
  const fs::path previous = stage / "previous";
  // symlink_status looks at the link itself, so a link at `target` whose destination is gone still
  // counts and is moved aside.
  const bool had_previous = fs::exists(fs::symlink_status(target, ec));
  if (had_previous) {
    fs::rename(target, previous, ec);
    if (ec) return make_error(fmt::format("cannot move {}: {}", target.string(), ec.message()));
  }
  fs::rename(fresh, target, ec);
  if (ec) {
    // Taken before the move back, which overwrites ec.
    const std::string why = ec.message();
    if (had_previous) fs::rename(previous, target, ec);
    return make_error(fmt::format("cannot move Node.js into {}: {}", target.string(), why));
  }
  return {};
}

}  // namespace

std::string npm_tarball_url(std::string_view registry, const NpmTarball& tarball) {
  return fmt::format("{}/{}/-/{}-{}.tgz", registry, tarball.name, tarball.name, tarball.version);
}

Result<fs::path> private_node_dir() {
  auto base = platform::roaming_app_data_dir();
  if (!base) return base.error();
  return *base / config::kIdentifier / "node";
}

std::optional<fs::path> private_node_bin() {
  auto dir = private_node_dir();
  if (!dir) return std::nullopt;
  const fs::path bin = *dir / "bin";
  // A folder without an executable node counts as no installation; node is not started here.
  if (!platform::is_executable_file(bin / "node")) return std::nullopt;
  return bin;
}

Result<fs::path> install_private_node(const PrivateNodeSource& source,
                                      const std::function<void(std::string)>& say) {
  auto target = private_node_dir();
  if (!target) return target.error();
  if (auto folder = platform::make_private_folders(target->parent_path()); !folder) {
    return make_error(
        fmt::format("cannot create {}: {}", target->parent_path().string(), folder.message()));
  }
  // Beside the target, so the last step is a rename within one file system.
  auto made = platform::make_private_dir(target->parent_path(), ".node-install-");
  if (!made) return made.error();
  // From here on each return removes the stage folder.
  const StageFolder stage(std::move(*made));

  std::vector<fs::path> tarballs;
  // The order matters: tarballs[0] is unpacked below as Node.js and tarballs[1] as npm.
  for (const NpmTarball* tarball : {&source.node, &source.npm}) {
    const std::string url = npm_tarball_url(source.registry, *tarball);
    say(fmt::format("下载 / downloading {}@{} ← {}", tarball->name, tarball->version,
                    redact_url_credentials(url)));
    auto file =
        download_pinned(PinnedDownload{.url = url, .integrity = std::string(tarball->integrity)},
                        stage.path(), fmt::format("{}.tgz", tarball->name));
    if (!file) return file.error();
    tarballs.push_back(std::move(*file));
  }

  say("解压 / unpacking Node.js");
  const fs::path tree = stage.path() / "node";
  const fs::path npm_dir = tree / "lib" / "node_modules" / "npm";
  std::error_code ec;
  fs::create_directories(tree / "bin", ec);
  if (!ec) fs::create_directories(npm_dir, ec);
  if (ec) return make_error(fmt::format("cannot create {}: {}", tree.string(), ec.message()));
  // Only the binary and the licence are taken from the Node.js package; npm goes whole into
  // lib/node_modules/npm, where the wrappers look for it relative to bin.
  if (auto s = unpack(tarballs[0], tree, {"package/bin/node", "package/LICENSE"}); !s)
    return s.error();
  if (auto s = unpack(tarballs[1], npm_dir, {}); !s) return s.error();
  for (std::string_view tool : {"npm", "npx"}) {
    if (auto s = write_wrapper(tree / "bin" / tool, tool); !s) return s.error();
  }

  // A binary that does not run here (another architecture, a folder mounted noexec) must not
  // take the place of a working one.
  auto version = run_quiet((tree / "bin" / "node").string(), {"--version"}, kVersionTimeLimit);
  if (!version) return version.error();
  const std::string want = fmt::format("v{}\n", source.node.version);
  // The whole output must match, line break included: for version 22.24.0 that is "v22.24.0\n".
  if (*version != want) {
    return make_error(fmt::format("the unpacked node answers {:?}, not {:?}", *version, want));
  }

  if (auto s = put_in_place(tree, *target, stage.path()); !s) return s.error();
  say(fmt::format("Node.js v{} 已安装到 / installed at {}", source.node.version, target->string()));
  return *target;
}

}  // namespace tolvane
