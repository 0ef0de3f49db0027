/*
 * Serves canned responses over loopback HTTP to tests and records what was asked. A test fills the
 * map through put, and one catch-all handler looks each GET path up there, counting the request
 * and its User-Agent. The handler and put take the same mutex, so entries can change while the
 * server runs.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_http_server.hpp"

namespace tolvane::testing {

// A manifest and download server on 127.0.0.1: every path answers from `files`, else 404.
class UpdateServer {
 public:
  UpdateServer() {
    http.server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      // Held for the whole lookup, since put may be replacing the entry being copied out.
      std::lock_guard lock(mu);
      // Counted before the lookup, so requests answered with 404 are included.
      ++requests;
      user_agents.push_back(request.get_header_value("User-Agent"));
      auto it = files.find(request.path);
      if (it == files.end()) {
        response.status = 404;
        response.set_content("not here", "text/plain");
        return;
      }
      response.status = it->second.first;
      response.set_content(it->second.second, "application/octet-stream");
    });
    http.start();
  }

  void put(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mu);
    files[path] = {status, std::move(body)};
  }

  std::string url(const std::string& path) { return http.url(path); }

  // Guards the three members below it, which the handler also touches.
  std::mutex mu;
  std::map<std::string, std::pair<int, std::string>> files;
  int requests = 0;
  std::vector<std::string> user_agents;
  // Declared last so it is destroyed first, while the mutex and containers its handler uses still
  // exist.
  FakeHttpServer http;
};

}  // namespace tolvane::testing
