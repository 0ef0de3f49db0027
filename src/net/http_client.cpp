/*
 * Runs one blocking libcurl request per call, collecting the body in a string (http_fetch) or a
 * stdio file (http_download). Both go through perform, which checks the URL, sets the options,
 * runs the transfer and turns failures into texts. Body bytes pass through on_body, which enforces
 * the size limit. With `https_only`, download_url_kind decides beforehand whether the URL is
 * acceptable and which protocols curl may use.
 */
#include "net/http_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "net/curl_api.hpp"

namespace tolvane {
namespace {

// Either `text` or `file` is set; on_body writes to the file when there is no text. `over` records
// that the limit, not the network, ended the transfer.
struct Sink {
  std::string* text = nullptr;
  std::FILE* file = nullptr;
  size_t limit = 0;
  size_t written = 0;
  bool over = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // Checked before storing, so the limit is not exceeded even by part of a chunk. With a limit of
  // 100 and 90 bytes written, a chunk of 20 is refused whole, while one of 10 still fits.
  if (sink->written + n > sink->limit) {
    sink->over = true;
    return 0;  // aborts the transfer
  }
  sink->written += n;
  if (sink->text != nullptr) {
    sink->text->append(data, n);
    return n;
  }
  // A short write, such as on a full disk, returns less than `n`, which curl also treats as an
  // error and ends the transfer.
  return std::fwrite(data, 1, n, sink->file);
}

// Called by curl once per header line. "Content-Type: text/html\r\n" is stored as "content-type"
// and "text/html"; names are lowered because their case carries no meaning. The blank line that
// ends the headers has no colon and is passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<HttpHeaders*>(user);
  std::string line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response after a redirect
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    auto e = value.find_last_not_of(" \t\r\n");
    headers->emplace_back(name, b == std::string::npos ? "" : value.substr(b, e - b + 1));
  }
  return size * count;
}

enum class UrlKind { Refused, Https, LocalHttp };
UrlKind download_url_kind(const std::string& url);

Result<long> perform(const HttpRequest& request, Sink& sink, HttpHeaders* headers) {
  // Settled before a request is opened. Without `https_only` the value is only a filler and is not
  // consulted.
  const UrlKind kind = request.https_only ? download_url_kind(request.url) : UrlKind::Refused;
  if (request.https_only && kind == UrlKind::Refused) {
    return make_error(fmt::format("refused a download over plain http: {}", request.url));
  }
  auto api = curl_api();
  if (!api) return api.error();
  const CurlApi& c = **api;
  CURL* curl = c.easy_init();
  if (curl == nullptr) return make_error("could not start an HTTP request");
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    // curl copies the string, so the temporary may go, but the list itself is not copied by the
    // handle and must live until the transfer is over.
    list = c.slist_append(list, fmt::format("{}: {}", name, value).c_str());
  }
  c.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  c.easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Keeps curl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  c.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  const char* protocols = !request.https_only          ? "http,https"
                          : kind == UrlKind::LocalHttp ? "http"
                                                       : "https";
  c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  // Under `https_only` a redirect may lead only to https, even when the first request went to the
  // local http address.
  c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : protocols);
  c.easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  c.easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  c.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (headers != nullptr) {
    c.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    c.easy_setopt(curl, CURLOPT_HEADERDATA, headers);
  }
  if (request.method != "GET") {
    c.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // An empty POST still needs its body options, or curl would announce no body length. The body is
  // not copied, so the request must outlive the transfer; the explicit size lets it contain zero
  // bytes. For other methods the custom verb set above replaces the POST these options imply.
  if (!request.body.empty() || request.method == "POST") {
    c.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  CURLcode rc = c.easy_perform(curl);
  long status = 0;
  c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  c.slist_free_all(list);
  c.easy_cleanup(curl);
  // Tested before `rc`, because the abort also makes curl report a write error, which would hide
  // the real reason.
  if (sink.over) {
    return make_error(
        fmt::format("the answer of {} is larger than {} bytes", request.url, sink.limit));
  }
  if (rc != CURLE_OK) {
    return make_error(fmt::format("request to {} failed: {}", request.url,
                                  error[0] != '\0' ? error : c.easy_strerror(rc)));
  }
  // An HTTP error such as 404 is a success here; the caller has to look at the status.
  return status;
}

UrlKind download_url_kind(const std::string& url) {
  // Decided on curl's own reading of the URL, so the check and the request cannot disagree:
  // "http://127.0.0.1:80@other-host/" names other-host.
  auto api = curl_api();
  // If libcurl cannot be loaded, no URL can be judged and each is refused.
  if (!api) return UrlKind::Refused;
  const CurlApi& c = **api;
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(c.url(), c.url_cleanup);
  if (!parsed || c.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return UrlKind::Refused;
  }
  // curl allocates the text it returns, so it is copied and released with curl's own `free`. A
  // part the URL does not have comes back as nullopt.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (c.url_get(parsed.get(), which, &text, 0) != CURLUE_OK || text == nullptr) {
      return std::nullopt;
    }
    std::string value(text);
    c.free(text);
    return value;
  };
  const auto scheme = part(CURLUPART_SCHEME);
  if (scheme == "https") return UrlKind::Https;
  if (scheme != "http" || part(CURLUPART_USER) || part(CURLUPART_PASSWORD) ||
      part(CURLUPART_HOST) != "127.0.0.1") {
    return UrlKind::Refused;
  }
  const auto port = part(CURLUPART_PORT);
  if (!port || port->empty() ||
      !std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return UrlKind::Refused;
  }
  return UrlKind::LocalHttp;
}

}  // namespace

bool is_https_or_local_http(const std::string& url) {
  return download_url_kind(url) != UrlKind::Refused;
}

Result<HttpResponse> http_fetch(const HttpRequest& request) {
  HttpResponse response;
  Sink sink{&response.body, nullptr, request.max_body};
  auto status = perform(request, sink, &response.headers);
  if (!status) return status.error();
  response.status = *status;
  return response;
}

// The file stays open and belongs to the caller. After a failure it may hold the part of the body
// received so far.
Result<long> http_download(const HttpRequest& request, std::FILE* file) {
  Sink sink{nullptr, file, request.max_body};
  return perform(request, sink, nullptr);
}

}  // namespace tolvane
