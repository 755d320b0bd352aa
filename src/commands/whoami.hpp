#pragma once

// `vantrel whoami`: the signed-in user's e-mail, name and role, without symbols or indentation.
// Ends successfully when signed out, expired or unreachable; only vault failures are errors.
// The stored sign-in is ended only when the service rejects its token (401 or 403).

#include "commands/account_deps.hpp"

namespace vantrel::commands::whoami {

void run(const AccountDeps& deps);

}  // namespace vantrel::commands::whoami
