#pragma once
// The rules a store's credentials must meet before any request: an address that carries a key
// or token goes over https (plain http only to this machine, where the simulators run), and a
// VTEX account is one host label. The client form's save and the connectors apply the same
// functions, so a value the save accepts is one the connectors take.

#include <string_view>

namespace morvelta {

/// What keeps a store address from carrying credentials.
enum class AddressFault {
    None,
    NotHttp,   // no host, or a scheme other than http and https
    PlainHttp, // http to a host other than 127.0.0.1, localhost or [::1]
};

/// The fault of `address` (surrounding blanks ignored, scheme case-insensitive). An address
/// typed without a scheme is read as `bare_scheme` ("https" for a Shopify domain, "http" for
/// the others, as the connectors send it); with an empty `bare_scheme` it is NotHttp.
AddressFault store_address_fault(std::string_view address, std::string_view bare_scheme);

/// What keeps a VTEX account from being the name in its API host.
enum class AccountFault {
    None,
    Empty,
    Blanks,        // a blank inside the name
    FullAddress,   // an address ("https://loja.vtexcommercestable.com.br", "loja.com.br")
    BadCharacters, // anything but letters, digits and hyphens, or a hyphen at an end
};

/// The fault of `account` taken as is (the caller trims what it trims).
AccountFault vtex_account_fault(std::string_view account);

} // namespace morvelta
