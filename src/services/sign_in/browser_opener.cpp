/*
 * Checks an address and passes it to a desktop opener program as its single argument, reporting
 * refusals and failed runs in the debug log and to callers only as false.
 */
#include "services/sign_in/browser_opener.hpp"

#include <algorithm>

#include "output/debug_log.hpp"
#include "runtime/process.hpp"
#include "text/case.hpp"

namespace vantrel::services {

bool is_web_address(std::string_view address) {
  const bool blank_or_control = std::any_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 could compare as
    // negative and be refused as a control character.
    return byte <= 0x20 || byte == 0x7f;
  });
  if (blank_or_control) return false;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (text::starts_with_ignoring_ascii_case(address, scheme)) return address.size() > scheme.size();
  }
  return false;
}

bool open_in_browser(std::string_view address, const BrowserOpenerOptions& options) {
  if (!is_web_address(address)) {
    output::debug_log("AUTH", "not opening a browser for an address that is not http or https");
    return false;
  }
  const runtime::ProcessResult result = runtime::run_process(options.program, {std::string(address)},
                                                             runtime::ProcessOptions{.timeout = options.timeout});
  if (!result.succeeded()) {
    output::debug_log("AUTH", "browser opener {} did not succeed (start error {}, exit {}, timed out {})",
                      options.program, result.start_error, result.exit_code.value_or(-1), result.timed_out);
  }
  return result.succeeded();
}

}  // namespace vantrel::services
