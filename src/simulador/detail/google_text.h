#pragma once
// The text rules of the simulated Google's OAuth service: URL-safe Base64, the S256 challenge,
// form encoding of redirect queries (HTML escaping is common/text.h's).

#include <string>
#include <string_view>
#include <vector>

namespace morvelta::simulador::detail {

/// RFC 3986's unreserved characters: letters, digits, '-', '.', '_' and '~'.
bool is_unreserved(char c);
/// True when `s` holds only unreserved characters and well-formed "%XX" escapes.
bool fully_encoded(std::string_view s);
/// Every character but the unreserved ones as "%XX" (upper-case hex), a blank included.
std::string form_escape(std::string_view s);
/// The non-empty blank-separated parts of `s`, in order.
std::vector<std::string> split_blanks(std::string_view s);
/// URL-safe Base64 without "=" padding, and its reverse ("" when `s` is not such text).
std::string b64url(std::string_view bytes);
std::string b64url_decode(std::string_view s);
/// The PKCE S256 challenge of `verifier`: b64url of the SHA-256 of its bytes.
std::string s256_challenge(std::string_view verifier);

} // namespace morvelta::simulador::detail
