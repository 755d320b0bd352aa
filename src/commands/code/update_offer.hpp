#pragma once

// The offer of a newer release at the start of `code` and `sidecar`. It never ends the command:
// a failed check is ignored, a failed installation is reported, and the command goes on with the
// running executable either way.

#include <functional>
#include <optional>
#include <string>

#include "output/terminal.hpp"

namespace vantrel::commands::code {

struct UpdateOffer {
  // The newer version available, none when there is none; may throw (ignored).
  std::function<std::optional<std::string>()> check;
  // Installs it and returns the version installed; throws AppError.
  std::function<std::string()> perform;
};

// The offer until self-update is part of the program: the check finds nothing.
UpdateOffer no_update_offer();

// "i Update available: 0.2.3 → {new}" and "Install now?" (yes by default); a question that
// cannot be asked counts as no.
void offer_update(output::Terminal& terminal, const UpdateOffer& offer);

}  // namespace vantrel::commands::code
