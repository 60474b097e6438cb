#pragma once
// Per-user protection of secrets at rest (store credentials, Google refresh tokens). The
// protected text carries a fixed marker, `PROTECTED_PREFIX`, followed by Base64, so it never
// begins with "{" and a plain value of an earlier version is told apart by the marker.

#include <string>
#include <string_view>

namespace morvelta::platform {

/// The marker that begins every text written by `protect_data`.
inline constexpr std::string_view PROTECTED_PREFIX = "mvp1:";

/// Protects `plain` for the current user and returns printable text that begins with
/// `PROTECTED_PREFIX`. Throws std::runtime_error when the user's key cannot be made or read.
std::string protect_data(std::string_view plain);

/// Reverses `protect_data`. Throws std::runtime_error with a clear text when `stored` lacks the
/// marker, is not valid Base64, was altered, or was protected for another user or machine.
std::string unprotect_data(std::string_view stored);

/// True when `stored` carries the marker of the protected form.
bool is_protected(std::string_view stored);

} // namespace morvelta::platform
