#pragma once
// The rules a store's credentials must meet before any request: an address that carries a key
// or token goes over https (plain http only to this machine, where the simulators run), and a
// VTEX account is one host label. The client form's save and the connectors apply the same
// functions, so a value the save accepts is one the connectors take.

#include "common/errors.h"

#include <string>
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

/// What the user reads when `platform` ("vtex", "shopify", "woocommerce", "magento") refuses
/// the client's credentials with `status` (401: not accepted; 403: accepted without the
/// permission the read needs): who refused what, the status, and what to do. The connection
/// test and every job that reads the store give this same text.
std::string credenciais_recusadas(std::string_view platform, int status);

/// A store refused the client's credentials on a read (motivo "credenciais_recusadas"); the
/// job ends with credenciais_recusadas' text.
class CredenciaisRecusadasError : public ExpectedError {
  public:
    CredenciaisRecusadasError(std::string_view platform, int status)
        : ExpectedError("credenciais_recusadas", credenciais_recusadas(platform, status)),
          status(status) {}
    int status;
};

/// Whether `status` is one of the two that refuse credentials (401, 403).
inline bool refuses_credentials(int status) { return status == 401 || status == 403; }

} // namespace morvelta
