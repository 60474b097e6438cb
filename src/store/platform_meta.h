#pragma once
// The catalogue of supported store platforms and the credential fields each needs.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvelta::store {

struct PlatformField {
    std::string_view key;   // the credential's name
    std::string_view label; // shown in the form
    std::string_view type;  // "text" or "password"
    std::string_view placeholder;
    bool display = false; // the field that the client list shows
};

struct PlatformMeta {
    std::string_view id; // the platform key
    std::string_view label;
    std::span<const PlatformField> fields;
};

namespace detail {
inline constexpr std::array<PlatformField, 3> VTEX_FIELDS{{
    {"account", "Account (subdomínio)", "text", "Ex.: minhaloja", true},
    {"key", "API Key", "text", "vtexappkey-...", false},
    {"token", "API Token", "password", "Token secreto", false},
}};
inline constexpr std::array<PlatformField, 2> SHOPIFY_FIELDS{{
    {"shop_domain", "Shop domain", "text", "Ex.: minhaloja.myshopify.com", true},
    {"access_token", "Admin API Access Token", "password", "Token secreto", false},
}};
inline constexpr std::array<PlatformField, 3> WOOCOMMERCE_FIELDS{{
    {"site_url", "URL da loja", "text", "Ex.: https://minhaloja.com.br", true},
    {"consumer_key", "Consumer Key", "text", "ck_...", false},
    {"consumer_secret", "Consumer Secret", "password", "cs_...", false},
}};
inline constexpr std::array<PlatformField, 2> MAGENTO_FIELDS{{
    {"base_url", "URL da loja", "text", "Ex.: https://minhaloja.com.br", true},
    {"access_token", "Integration Access Token", "password", "Token gerado no admin", false},
}};
} // namespace detail

/// The platforms in catalogue order: vtex, shopify, woocommerce, magento.
inline constexpr std::array<PlatformMeta, 4> PLATFORM_META{{
    {"vtex", "VTEX", detail::VTEX_FIELDS},
    {"shopify", "Shopify", detail::SHOPIFY_FIELDS},
    {"woocommerce", "WooCommerce", detail::WOOCOMMERCE_FIELDS},
    {"magento", "Magento", detail::MAGENTO_FIELDS},
}};

/// The catalogue entry of `platform`, or nullptr when it is not a known platform key.
const PlatformMeta *platform_meta(std::string_view platform);

/// The platform's label for workbooks, decks and file names; "Loja" when the platform is
/// absent or unknown.
std::string platform_label(std::optional<std::string> platform);

} // namespace morvelta::store
