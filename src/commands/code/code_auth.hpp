#pragma once
// Sign-in on the road of `code`. The launch never ends because nobody is signed in: it offers
// sign-in, and when none comes of it the agent starts without the service ("without sync").
//
//   switch (token.kind()) {                      // token = auth.get_valid_token()
//     case TokenRefreshResult::Kind::AuthError:  // the refresh was refused
//       new_token = code_auth::handle_expired_session(auth, terminal);
//     case TokenRefreshResult::Kind::NoRefreshToken:
//       // beta status "closed" or "invite": print_early_access_notice(terminal);
//       // otherwise the offer, and on yes: new_token = code_auth::sign_in(auth, terminal);
//   }
//
// A token returned here is already stored in the vault and set on the manager's client. None of
// these functions fails: every problem is shown and answered with no token. They block the
// calling thread (service calls, the sleeps between polls, the question).

#include <optional>
#include <string>

#include "output/terminal.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands::code {

namespace code_auth {

// Signs in at once with the device code ("Opening browser...", the code, the wait, "✓ Signed
// in"). The new access token, or none after the failure block.
std::optional<std::string> sign_in(const services::AuthManager& auth, output::Terminal& terminal);

// "~ Session expired" and, on a terminal, "Sign in again?" (yes by default): yes signs in; no,
// or a question that cannot be asked, goes on without sync, as does a run without a terminal
// (which is told to run "vantrel auth login"), and so does one that `may_ask` forbids (--yes: the
// browser sign-in waits for a person). The expired sign-in stays in the vault.
std::optional<std::string> handle_expired_session(const services::AuthManager& auth, output::Terminal& terminal,
                                                  bool may_ask = true);

}  // namespace code_auth

// "⊘ vantrel is in early access", where to ask for access, and how to sign in with access.
// The host shown is the early-access host setting (config::early_access_host).
void print_early_access_notice(output::Terminal& terminal);

}  // namespace vantrel::commands::code
