#pragma once

// A fake npm registry on 127.0.0.1 that serves tarballs under npm's own paths
// (`/<name>/-/<name>-<version>.tgz`) and records every path asked for. The real pinned Node.js
// and npm tarballs come from .cache/node-dist, where scripts/ensure-node.sh keeps them verified.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/private_node.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_files.hpp"

namespace tolvane::testing {

// The verified tarball scripts/ensure-node.sh keeps for `tarball`; empty when it is not there.
inline const std::string& kept_tarball(const NpmTarball& tarball) {
  static std::mutex mu;
  static std::map<std::string, std::string> loaded;
  const std::string file = std::string(tarball.name) + "-" + std::string(tarball.version) + ".tgz";
  std::lock_guard lock(mu);
  auto it = loaded.find(file);
  if (it == loaded.end()) {
    const auto path = std::filesystem::path(TOLVANE_SOURCE_DIR) / ".cache" / "node-dist" / file;
    it = loaded.emplace(file, std::filesystem::exists(path) ? read_file(path) : "").first;
  }
  return it->second;
}

class FakeNpmRegistry {
 public:
  FakeNpmRegistry() {
    server_.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      requests_.push_back(req.path);
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(*it->second, "application/octet-stream");
    });
    server_.start();
  }

  // Serves `bytes` (kept alive by the caller) as the tarball of `tarball`.
  void serve(const NpmTarball& tarball, const std::string& bytes) {
    std::lock_guard lock(mu_);
    files_[npm_tarball_url("", tarball)] = &bytes;
  }
  // Serves the real pinned tarballs.
  void serve_pinned() {
    serve(kPinnedNodeTarball, kept_tarball(kPinnedNodeTarball));
    serve(kPinnedNpmTarball, kept_tarball(kPinnedNpmTarball));
  }

  std::string url() const { return server_.url(); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, const std::string*> files_;
  std::vector<std::string> requests_;
  FakeHttpServer server_;
};

// Fails the test unless the pinned tarballs are in .cache/node-dist.
#define ASSERT_PINNED_TARBALLS_KEPT()                                          \
  ASSERT_FALSE(::tolvane::testing::kept_tarball(kPinnedNodeTarball).empty() || \
               ::tolvane::testing::kept_tarball(kPinnedNpmTarball).empty())    \
      << "the pinned tarballs are missing from .cache/node-dist: run scripts/ensure-node.sh"

}  // namespace tolvane::testing
