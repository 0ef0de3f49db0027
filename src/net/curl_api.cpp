/*
 * Opens libcurl at run time, binds the functions the HTTP code needs into one table and runs the
 * global initialisation, once per process. Callers share a pointer to that table or get the stored
 * error.
 */
#include "net/curl_api.hpp"

#include <mutex>
#include <optional>

#include "platform/shared_library.hpp"

namespace tolvane {
namespace {

Result<CurlApi> load() {
  auto library = platform::open_shared_library("libcurl.so.4");
  if (!library) return library.error();
  auto bind = [lib = *library](const char* name, auto& target) {
    return platform::bind_shared_library_symbol(lib, name, target);
  };
  CurlApi api{};
  CURLcode (*global_init)(long) = nullptr;
  // All the symbols are bound before the loop starts; the first failure in list order is the one
  // reported.
  for (Status bound :
       {bind("curl_global_init", global_init), bind("curl_easy_init", api.easy_init),
        bind("curl_easy_setopt", api.easy_setopt), bind("curl_easy_perform", api.easy_perform),
        bind("curl_easy_getinfo", api.easy_getinfo), bind("curl_easy_cleanup", api.easy_cleanup),
        bind("curl_easy_strerror", api.easy_strerror), bind("curl_slist_append", api.slist_append),
        bind("curl_slist_free_all", api.slist_free_all), bind("curl_url", api.url),
        bind("curl_url_cleanup", api.url_cleanup), bind("curl_url_set", api.url_set),
        bind("curl_url_get", api.url_get), bind("curl_free", api.free)}) {
    if (!bound) return bound.error();
  }
  // Must succeed before the table is handed out, as libcurl wants its global set-up done before
  // other calls.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return make_error("could not initialise libcurl");
  }
  return api;
}

}  // namespace

Result<const CurlApi*> curl_api() {
  static std::once_flag once;
  // A failure is kept as well, so later calls do not try again. Being static, the table outlives
  // the callers' pointers.
  static std::optional<Result<CurlApi>> loaded;
  std::call_once(once, [] { loaded.emplace(load()); });
  if (!*loaded) return loaded->error();
  return &loaded->value();
}

}  // namespace tolvane
