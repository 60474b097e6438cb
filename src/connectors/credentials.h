#pragma once
// The credentials record of each platform: immutable text fields named after the platform's
// credential keys, in declaration order. `FIELDS` lists those keys in the same order; it is the
// only list get_connector reads them by.

#include <array>
#include <string>
#include <string_view>

namespace morvelta::connectors {

struct VtexCredentials {
    std::string account;
    std::string key;
    std::string token;
    static constexpr std::array<std::string_view, 3> FIELDS{"account", "key", "token"};
};

struct ShopifyCredentials {
    std::string shop_domain;
    std::string access_token;
    static constexpr std::array<std::string_view, 2> FIELDS{"shop_domain", "access_token"};
};

struct WooCommerceCredentials {
    std::string site_url;
    std::string consumer_key;
    std::string consumer_secret;
    static constexpr std::array<std::string_view, 3> FIELDS{"site_url", "consumer_key",
                                                            "consumer_secret"};
};

struct MagentoCredentials {
    std::string base_url;
    std::string access_token;
    static constexpr std::array<std::string_view, 2> FIELDS{"base_url", "access_token"};
};

} // namespace morvelta::connectors
