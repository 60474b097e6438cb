#include "connectors/endereco.h"

#include "connectors/detail/rest_common.h"
#include "vtex/host.h"

#include <cctype>
#include <exception>

namespace morvelta::connectors {

namespace {

/// The authority of `address` ("https://Loja.com.br:8443/x" gives "loja.com.br:8443"); an
/// address without a scheme is taken as starting with its host.
std::string authority(const std::string &address) {
    std::string rest = address;
    if (auto scheme = rest.find("://"); scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    if (auto end = rest.find_first_of("/?#"); end != std::string::npos)
        rest = rest.substr(0, end);
    if (auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    for (char &c : rest)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return rest;
}

std::string address_of(const ClientRecord &c) {
    const std::string platform = c.platform.value_or("");
    if (platform == "vtex") {
        const std::string account = c.credential("account");
        return vtex::vtex_base_url(account, vtex::vtex_base_url_template_for(account));
    }
    if (platform == "shopify")
        return detail::store_address(c.credential("shop_domain"));
    if (platform == "woocommerce")
        return detail::store_address(c.credential("site_url"));
    if (platform == "magento")
        return detail::store_address(c.credential("base_url"));
    return {};
}

} // namespace

std::string host_da_loja(const ClientRecord &client) {
    std::string host;
    try {
        host = authority(address_of(client));
    } catch (const std::exception &) {
        host.clear(); // a bad account: the connector refuses it with its own words
    }
    if (host.empty())
        return "cliente:" + std::to_string(client.id);
    return host;
}

} // namespace morvelta::connectors
