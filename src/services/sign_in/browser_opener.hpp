#pragma once

// Opening an address in the user's browser.
//
//   if (open_in_browser(address)) … // the desktop's opener took it
//
// Only http and https addresses are handed on, and only as one argument of the opener program
// (xdg-open, started without a shell), so an address from the service can neither name a local
// file or another scheme handler nor smuggle in options or shell syntax.

#include <chrono>
#include <string>
#include <string_view>

namespace vantrel::services {

struct BrowserOpenerOptions {
  // The opener program, looked up on PATH.
  std::string program = "xdg-open";
  // An opener that has not finished by then counts as failed (and is stopped): some fall back to
  // running a browser in the foreground, which would otherwise hold the sign-in up.
  std::chrono::milliseconds timeout{std::chrono::seconds(5)};
};

// "http://" or "https://" (any case) followed by a host, and no white space or control
// characters anywhere.
bool is_web_address(std::string_view address);

// True when the address is a web address and the opener ran and exited with status 0.
bool open_in_browser(std::string_view address, const BrowserOpenerOptions& options = {});

}  // namespace vantrel::services
