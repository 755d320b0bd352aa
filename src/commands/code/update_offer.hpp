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

// An offer that never finds anything (the launch seams' default, for tests).
UpdateOffer no_update_offer();

// The release feed's offer: the check without forcing (from the hour-long cache when it is
// fresh), and the installation of the version that check found over the running executable.
UpdateOffer release_update_offer(output::Terminal& terminal);

// How the offer may speak to the user.
struct UpdateOfferRules {
  // Whether "Install now?" may be asked: not in a headless or --yes run, nor without a terminal
  // on standard input, where nobody can answer it.
  bool may_ask = true;
  bool quiet = false;  // -q: no check and no line at all
};

// "i Update available: 0.2.3 → {new}" and "Install now?" (yes by default); a question that
// cannot be asked counts as no. When it may not be asked: the one line "i Update available:
// 0.2.3 → {new} — run `vantrel update` when ready" on standard error.
void offer_update(output::Terminal& terminal, const UpdateOffer& offer, UpdateOfferRules rules = {});

}  // namespace vantrel::commands::code
