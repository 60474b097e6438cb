#include "common/credential_rules.h"

#include "common/text.h"

#include <string>

namespace morvelta {

namespace {

bool is_loopback_host(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

} // namespace

AddressFault store_address_fault(std::string_view address, std::string_view bare_scheme) {
    const std::string url = ascii_lower(trim(address));
    std::string scheme(bare_scheme);
    std::string rest = url;
    if (auto sep = url.find("://"); sep != std::string::npos) {
        scheme = url.substr(0, sep);
        rest = url.substr(sep + 3);
    }
    if (scheme != "http" && scheme != "https")
        return AddressFault::NotHttp;
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    std::string host = rest.substr(0, rest.find(':'));
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return AddressFault::NotHttp;
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size() && rest[close + 1] != ':')
            return AddressFault::NotHttp;
    }
    if (host.empty() || host.find_first_of(" \t") != std::string::npos)
        return AddressFault::NotHttp;
    if (scheme == "http" && !is_loopback_host(host))
        return AddressFault::PlainHttp;
    return AddressFault::None;
}

AccountFault vtex_account_fault(std::string_view account) {
    if (account.empty())
        return AccountFault::Empty;
    if (account.find_first_of(" \t\r\n") != std::string_view::npos)
        return AccountFault::Blanks;
    if (account.find_first_of("./:") != std::string_view::npos)
        return AccountFault::FullAddress;
    if (account.front() == '-' || account.back() == '-')
        return AccountFault::BadCharacters;
    for (char ch : account) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '-';
        if (!ok)
            return AccountFault::BadCharacters;
    }
    return AccountFault::None;
}

namespace {

// Who refused what, per platform: the credential fields the client form names, and where a
// key's permissions are set when the platform accepts it but not for this read (403).
struct Refusal {
    std::string_view platform;
    std::string_view refused;    // "A Shopify recusou o token de acesso"
    std::string_view permission; // what a 403 lacks, and where it is set
};

constexpr Refusal REFUSALS[] = {
    {"vtex", "A VTEX recusou a API Key ou o API Token",
     "a chave nao tem permissao para esta leitura. Confira as credenciais do cliente em "
     "Clientes e as permissoes da chave no painel da VTEX"},
    {"shopify", "A Shopify recusou o token de acesso",
     "o app da loja nao tem permissao para ler pedidos, produtos ou estoque. Confira as "
     "credenciais do cliente em Clientes e as permissoes do app na Shopify"},
    {"woocommerce", "O WooCommerce recusou a Consumer Key ou o Consumer Secret",
     "a chave nao tem permissao de leitura. Confira as credenciais do cliente em Clientes e a "
     "permissao da chave no WooCommerce"},
    {"magento", "O Magento recusou o token de acesso",
     "a integracao nao tem permissao para esta leitura. Confira as credenciais do cliente em "
     "Clientes e os recursos liberados para a integracao no Magento"},
};

} // namespace

std::string credenciais_recusadas(std::string_view platform, int status) {
    const std::string http = " (HTTP " + std::to_string(status) + ")";
    for (const Refusal &r : REFUSALS) {
        if (r.platform != platform)
            continue;
        if (status == 403)
            return std::string(r.refused) + http + ": " + std::string(r.permission) +
                   ", e tente de novo.";
        if (platform == "magento")
            return std::string(r.refused) + http +
                   ": ele pode estar invalido ou expirado. Confira as credenciais do cliente em "
                   "Clientes e tente de novo.";
        return std::string(r.refused) + http +
               ". Confira as credenciais do cliente em Clientes e tente de novo.";
    }
    return "A loja recusou as credenciais do cliente" + http +
           ". Confira as credenciais do cliente em Clientes e tente de novo.";
}

} // namespace morvelta
