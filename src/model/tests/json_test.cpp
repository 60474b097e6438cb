#include "model/json.h"

#include <gtest/gtest.h>

using namespace morvelta;

TEST(ModelJson, LegacyKeysInOrder) {
    LegacyOrder o{"1", "2024-01-01T10:00:00Z", "Ana", 2, 4990, "Pix", "invoiced"};
    Json j = o;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"orderId", "creationDate", "clientName", "totalItems",
                                              "totalValue", "paymentNames", "status"}));
    EXPECT_EQ(j.get<LegacyOrder>().totalValue, 4990);
}

TEST(ModelJson, DetailsMapKeepsOrderAndRoundTrips) {
    LegacyDetails d;
    d.insert_or_assign("b", LegacyDetail{.s = "google"});
    d.insert_or_assign("a", LegacyDetail{.items = {LegacyItem{.nome = "Tênis", .qtd = 2}}});
    Json j = details_to_json(d);
    EXPECT_EQ(j.begin().key(), "b");
    LegacyDetails back = details_from_json(j);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.begin()->first, "b");
    EXPECT_EQ(back.find("a")->items.at(0).nome, "Tênis");
}

TEST(ModelJson, ClientRecordFlattensCredentialsAfterBaseKeys) {
    ClientRecord c{7, "Loja", "", std::nullopt, {}};
    Json j = c;
    EXPECT_TRUE(j["platform"].is_null());
    c.platform = "vtex";
    c.credentials = {{"account", "acme"}, {"key", "k"}, {"token", "t"}};
    j = c;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "nome", "avisa_me", "platform", "account",
                                              "key", "token"}));
}
