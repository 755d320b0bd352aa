/*
 * Loads libcurl at run time and hands out a table of its functions. The first curl_library call
 * runs load, which opens the library, resolves each symbol and initialises libcurl; the result,
 * good or bad, is kept in a static that later calls share. load records a failure as text instead
 * of throwing, and curl_library turns that text into the exception.
 */
#include "services/client/curl_library.hpp"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "errors/app_error.hpp"

namespace vantrel::services {
namespace {

// The soname of the libcurl the program was built against (ABI 4 since curl 7.16).
constexpr const char* kCurlSoname = "libcurl.so.4";

// A missing symbol leaves the target null and adds its name to the list, so one error can name all
// that are absent, as in "curl_easy_send, curl_easy_recv".
template <typename Function>
void resolve(void* library, const char* name, Function& target, std::string& missing) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    if (!missing.empty()) missing += ", ";
    missing += name;
    return;
  }
  target = reinterpret_cast<Function>(symbol);
}

struct Loaded {
  CurlLibrary functions;
  std::optional<std::string> failure;  // set when loading or initialising failed
};

Loaded load() {
  Loaded loaded;
  // RTLD_NOW makes unresolved functions fail here, where it can be reported, rather than at a
  // later call; RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded
  // afterwards.
  void* library = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its message when read, so it is called once and the pointer kept; it may be
    // null.
    const char* reason = dlerror();
    loaded.failure = std::string("cannot load ") + kCurlSoname + (reason != nullptr ? std::string(": ") + reason : "");
    return loaded;
  }
  CurlLibrary& f = loaded.functions;
  std::string missing;
  resolve(library, "curl_global_init", f.global_init, missing);
  resolve(library, "curl_easy_init", f.easy_init, missing);
  resolve(library, "curl_easy_cleanup", f.easy_cleanup, missing);
  resolve(library, "curl_easy_reset", f.easy_reset, missing);
  resolve(library, "curl_easy_setopt", f.easy_setopt, missing);
  resolve(library, "curl_easy_getinfo", f.easy_getinfo, missing);
  resolve(library, "curl_easy_perform", f.easy_perform, missing);
  resolve(library, "curl_easy_strerror", f.easy_strerror, missing);
  resolve(library, "curl_slist_append", f.slist_append, missing);
  resolve(library, "curl_slist_free_all", f.slist_free_all, missing);
  resolve(library, "curl_easy_send", f.easy_send, missing);
  resolve(library, "curl_easy_recv", f.easy_recv, missing);
  resolve(library, "curl_multi_init", f.multi_init, missing);
  resolve(library, "curl_multi_cleanup", f.multi_cleanup, missing);
  resolve(library, "curl_multi_setopt", f.multi_setopt, missing);
  resolve(library, "curl_multi_add_handle", f.multi_add_handle, missing);
  resolve(library, "curl_multi_remove_handle", f.multi_remove_handle, missing);
  resolve(library, "curl_multi_socket_action", f.multi_socket_action, missing);
  resolve(library, "curl_multi_info_read", f.multi_info_read, missing);
  // Checked before global_init is called, because that pointer is itself null when its symbol was
  // not found.
  if (!missing.empty()) {
    loaded.failure = std::string(kCurlSoname) + " lacks " + missing;
  } else if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.failure = "libcurl could not be initialised";
  }
  // The library stays loaded for the life of the process: handles outlive any one transport.
  return loaded;
}

}  // namespace

const CurlLibrary& curl_library() {
  // The language runs this initialiser once, with concurrent first callers waiting for it. If load
  // threw, the static would stay uninitialised and the next call would load again.
  static const Loaded loaded = load();
  if (loaded.failure) throw AppError::other("Failed to create HTTP client: " + *loaded.failure);
  return loaded.functions;
}

}  // namespace vantrel::services
