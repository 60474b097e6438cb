/*
 * Pins the platform catalogue through its JSON dump, its label function and its pointer look-up.
 * The first test fixes ids, labels, fields and placeholders together with their order, so a change
 * to the catalogue has to be mirrored here. The second covers ids outside the catalogue, where one
 * function answers with a generic label and the other with a null pointer.
 */
#include "store/clients.h"
#include "store/platform_meta.h"

#include <gtest/gtest.h>

namespace morvelta::store {
namespace {

TEST(PlatformCatalogue, PlatformsJsonIsTheCatalogue) {
    // Both sides are dumped with an indent of 2, so the layout of this literal does not matter.
    // Here "display" stands on the first field of each platform and is absent elsewhere, and an
    // explicit false would fail.
    const Json expected = Json::parse(R"js([
      {"id": "vtex", "label": "VTEX", "fields": [
        {"key": "account", "label": "Account (subdomínio)", "type": "text", "placeholder": "Ex.: minhaloja", "display": true},
        {"key": "key", "label": "API Key", "type": "text", "placeholder": "vtexappkey-..."},
        {"key": "token", "label": "API Token", "type": "password", "placeholder": "Token secreto"}]},
      {"id": "shopify", "label": "Shopify", "fields": [
        {"key": "shop_domain", "label": "Shop domain", "type": "text", "placeholder": "Ex.: minhaloja.myshopify.com", "display": true},
        {"key": "access_token", "label": "Admin API Access Token", "type": "password", "placeholder": "Token secreto"}]},
      {"id": "woocommerce", "label": "WooCommerce", "fields": [
        {"key": "site_url", "label": "URL da loja", "type": "text", "placeholder": "Ex.: https://minhaloja.com.br", "display": true},
        {"key": "consumer_key", "label": "Consumer Key", "type": "text", "placeholder": "ck_..."},
        {"key": "consumer_secret", "label": "Consumer Secret", "type": "password", "placeholder": "cs_..."}]},
      {"id": "magento", "label": "Magento", "fields": [
        {"key": "base_url", "label": "URL da loja", "type": "text", "placeholder": "Ex.: https://minhaloja.com.br", "display": true},
        {"key": "access_token", "label": "Integration Access Token", "type": "password", "placeholder": "Token gerado no admin"}]}
    ])js");
    // Compared as text so that key order counts too.
    EXPECT_EQ(platforms_json().dump(2), expected.dump(2));
}

TEST(PlatformCatalogue, LabelsAndLookUp) {
    // An unknown id, no id and an empty id share one fallback label.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"vtex", "VTEX"},
        {"shopify", "Shopify"},
        {"woocommerce", "WooCommerce"},
        {"magento", "Magento"},
        {"nuvemshop", "Loja"},
        {std::nullopt, "Loja"},
        {"", "Loja"}};
    for (const auto &[p, label] : cases)
        EXPECT_EQ(platform_label(p), label) << p.value_or("-");
    // Fatal on null, because the next line dereferences the result.
    ASSERT_NE(platform_meta("woocommerce"), nullptr);
    EXPECT_EQ(platform_meta("woocommerce")->fields.size(), 3u);
    // The look-up is case-sensitive: "Shopify" is a label, the id is "shopify".
    EXPECT_EQ(platform_meta("Shopify"), nullptr);
}

} // namespace
} // namespace morvelta::store
