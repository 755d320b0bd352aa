#pragma once

// Records of `vantrel auth <login|logout|status>` and `vantrel whoami`.

namespace vantrel::commands::auth {

struct AuthLogin {
  friend bool operator==(const AuthLogin&, const AuthLogin&) = default;
};
struct AuthLogout {
  friend bool operator==(const AuthLogout&, const AuthLogout&) = default;
};
struct AuthStatus {
  friend bool operator==(const AuthStatus&, const AuthStatus&) = default;
};
struct Whoami {
  friend bool operator==(const Whoami&, const Whoami&) = default;
};

}  // namespace vantrel::commands::auth
