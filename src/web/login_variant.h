#pragma once
// The two device login flows started from the application: registration of a new account
// and authorisation of a further device for an existing one.

#include <string_view>

namespace feruna {

struct LoginVariant {
  bool registration;                  // gated, and asks for the privacy acceptance
  std::string_view browser_path;      // followed by the encoded login token
  std::string_view callback_path;     // the OAuth redirect target
  std::string_view missing_instance;  // page message when no instance was entered
};

inline constexpr LoginVariant kRegistrationLogin{
    true, "/auth/fedi/register?login_token=", "/auth/fedi/callback",
    "enter the Fediverse instance or account for registration"};

inline constexpr LoginVariant kDeviceAuthorizationLogin{
    false, "/auth/fedi/authorize?login_token=", "/auth/fedi/authorize/callback",
    "enter the Fediverse instance or account for the existing sync account"};

}  // namespace feruna
