#pragma once
// How a transfer of AsyncHttpTransport failed.

#include <string>

namespace vantrel::services {

struct TransferFailure {
  // As HttpTransport::perform's AppError::network: "error sending request for url (…): …".
  std::string text;
  // No byte came for the request's read_idle_limit, as opposed to a refused or broken connection,
  // a stop, or curl's own limits.
  bool idle_timeout = false;
};

}  // namespace vantrel::services
