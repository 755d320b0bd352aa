#pragma once

// libcurl, loaded when the first HTTP transport is made rather than at every start. With its
// dependencies it is some thirty shared libraries, which the dynamic loader would otherwise map
// and relocate for every command, `vantrel --version` and the per-event hook command among them.

#include <curl/curl.h>

namespace vantrel::services {

// The libcurl functions the transport uses, resolved from the loaded library.
struct CurlLibrary {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  void (*easy_reset)(CURL* handle) = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* line) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
  CURLcode (*easy_send)(CURL* handle, const void* buffer, size_t length, size_t* sent) = nullptr;
  CURLcode (*easy_recv)(CURL* handle, void* buffer, size_t length, size_t* received) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM* multi) = nullptr;
  CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle) = nullptr;
  CURLMcode (*multi_socket_action)(CURLM* multi, curl_socket_t socket, int events, int* running) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left) = nullptr;
};

// Loads and initialises libcurl on the first call (once per process, from any thread) and returns
// its functions. Throws AppError ("Failed to create HTTP client: …") when it cannot be loaded or
// initialised; every later call throws the same error.
const CurlLibrary& curl_library();

}  // namespace vantrel::services
