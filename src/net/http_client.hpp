#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace tolvane {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  HttpHeaders headers;
  std::string body;
  // Whole exchange, body included.
  std::chrono::seconds timeout{12};
  // A longer body is an error, never a silent truncation.
  size_t max_body = 16u << 20;
  bool follow_redirects = true;
  // Refuse any scheme but https (plain http only to 127.0.0.1, for local fakes).
  bool https_only = false;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // names lower-cased
  std::string body;
};

// Blocking request with the system's root certificates and the proxy settings
// of the environment. A transport failure is an error; any status is a value.
Result<HttpResponse> http_fetch(const HttpRequest& request);

// Streams the body into `file` (opened by the caller); same rules, the body
// limit counts the bytes written.
Result<long> http_download(const HttpRequest& request, std::FILE* file);

// True for URLs that `https_only` admits.
bool is_https_or_local_http(const std::string& url);

}  // namespace tolvane
