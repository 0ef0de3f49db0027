#pragma once

#include <curl/curl.h>

#include "common/result.hpp"

// libcurl, loaded the first time an HTTP request is made. Only update checks, downloads and the
// registries' lookups use it, and linked in it brings a dozen libraries (TLS, SSH, LDAP,
// Kerberos...) into the process before the first frame.
namespace tolvane {

struct CurlApi {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*free)(void*);
};

// Loaded and globally initialised once; a library that cannot be loaded is an error each time.
Result<const CurlApi*> curl_api();

}  // namespace tolvane
