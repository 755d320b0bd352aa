#pragma once

// `vantrel whoami`: the signed-in user's e-mail, name and role, without symbols or indentation.
// Ends successfully when signed out, expired or unreachable; only vault failures are errors.
// The stored sign-in is ended only when the service rejects its token (401 or 403).

#include "cli/account_records.hpp"
#include "commands/account_deps.hpp"
#include "commands/command_context.hpp"

namespace vantrel::commands::whoami {

void run(const AccountDeps& deps);

// The dispatcher's row: the command over AccountDeps::standard().
void run_whoami(const cli::Whoami& args, CommandContext& context);

}  // namespace vantrel::commands::whoami
