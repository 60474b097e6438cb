// The kept order details: their compressed form reads back exactly and refuses damaged bytes;
// a store belongs to one store address; saving a client with other credentials, another
// account or platform, or deleting it, drops its store, and a save that changes nothing of that
// keeps it.

#include "model/json.h"
#include "store/detail_store.h"
#include "store/tests/store_fixture.h"

#include <string>
#include <vector>

namespace morvelta::store::testing {

namespace {

LegacyDetail sample_detail() {
    LegacyDetail d;
    d.s = "google";
    d.m = "cpc";
    d.c = "verão 2024 — «liquidação»";
    d.user_id = "u-1";
    d.email = "cliente@exemplo.com.br";
    d.nome_cliente = "Joana D'Arc";
    d.aprovado = true;
    d.motivo_perda = "";
    d.is_fraude = true;
    d.fraude_tipo = "Alto risco";
    d.af_score = "87.5";
    d.sinais_count = 3;
    d.items.push_back({"Camiseta \"Básica\"", "REF-1", "123", "9", 2, 0.1 + 0.2, "P / Azul"});
    d.items.push_back({"Caneca", "", "124", "10", 1, 1e-7, ""});
    return d;
}

std::string json_of(const LegacyDetail &d) { return Json(d).dump(); }

class DetailStoreTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        init_db_output();
    }
};

} // namespace

TEST_F(DetailStoreTest, PackedDetailReadsBackExactlyAndDamageIsRefused) {
    const LegacyDetail d = sample_detail();
    const std::string packed = pack_detail(d);
    EXPECT_EQ(json_of(unpack_detail(packed)), json_of(d));
    EXPECT_LT(packed.size(), json_of(d).size()) << "the kept form is compressed";

    std::string flipped = packed;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
    LegacyDetail huge;
    huge.nome_cliente.assign(17u << 20, 'a'); // past what a kept detail may inflate to
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"empty", ""},
        {"another format", "2" + packed.substr(1)},
        {"cut short", packed.substr(0, packed.size() / 2)},
        {"bytes changed", flipped},
        {"not compressed", "1{\"s\":\"\"}"},
        {"inflates too far", pack_detail(huge)},
    };
    for (const auto &[what, bytes] : damaged)
        EXPECT_THROW(unpack_detail(bytes), std::runtime_error) << what;
}

TEST_F(DetailStoreTest, KeepsLoadsReplacesAndBelongsToOneStoreAddress) {
    EXPECT_EQ(detail_store_size(7).pedidos, 0);
    EXPECT_FALSE(fs::exists(detail_store_file(7))) << "asking the size creates nothing";

    const LegacyDetail d = sample_detail();
    LegacyDetail other = d;
    other.items.clear();
    const std::string a = "A1", b = "B2", mark1 = "invoiced 2024-03-01", mark2 = "canceled x";
    {
        DetailStore s(7, "vtex http://loja-um");
        s.save({{&a, &mark1, &d}, {&b, &mark1, &d}});
        s.save({{&b, &mark2, &other}}); // a newer read replaces the row
        auto got = s.load({"A1", "B2", "nenhum"});
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got.at("A1").changed_at, mark1);
        EXPECT_EQ(json_of(got.at("A1").detail), json_of(d));
        EXPECT_EQ(got.at("B2").changed_at, mark2);
        EXPECT_TRUE(got.at("B2").detail.items.empty());
    }
    EXPECT_EQ(detail_store_size(7).pedidos, 2);
    EXPECT_GT(detail_store_size(7).bytes, 0);
    EXPECT_EQ(detail_store_file(7).parent_path(), data_dir()) << "beside the client store";

    // The same client read from another store address: nothing of the first is given.
    {
        DetailStore s(7, "vtex http://loja-dois");
        EXPECT_TRUE(s.load({"A1", "B2"}).empty());
    }
    EXPECT_EQ(detail_store_size(7).pedidos, 0);

    drop_detail_store(7);
    EXPECT_FALSE(fs::exists(detail_store_file(7)));
    drop_detail_store(7); // nothing to drop: no failure
}

TEST_F(DetailStoreTest, SavingTheClientDropsItsStoreOnlyWhenTheStoreItReadsMayChange) {
    struct Case {
        const char *what;
        Json body;
        bool dropped;
    };
    Json renamed = vtex_body("Outro nome");
    renamed["avisa_me"] = "x@y.com";
    Json token = vtex_body("Loja", "OUTRO-TOKEN");
    Json account = vtex_body("Loja");
    account["account"] = "outraconta";
    const Json platform = {{"nome", "Loja"},
                           {"platform", "shopify"},
                           {"shop_domain", "loja.myshopify.com"},
                           {"access_token", "shpat_x"}};
    const std::vector<Case> cases = {
        {"the same credentials, another name", renamed, false},
        {"another token", token, true},
        {"another account", account, true},
        {"another platform", platform, true},
    };
    for (const auto &c : cases) {
        db_add_client(vtex_body("Loja"));
        const std::int64_t cid = load_clients().back().id;
        const std::string id = "P1", mark = "m";
        const LegacyDetail d = sample_detail();
        DetailStore(cid, "vtex http://conta").save({{&id, &mark, &d}});
        ASSERT_EQ(db_update_client(cid, c.body), 1) << c.what;
        EXPECT_EQ(!fs::exists(detail_store_file(cid)), c.dropped) << c.what;
    }

    db_add_client(vtex_body("Some"));
    const std::int64_t cid = load_clients().back().id;
    const std::string id = "P1", mark = "m";
    const LegacyDetail d = sample_detail();
    DetailStore(cid, "vtex http://conta").save({{&id, &mark, &d}});
    ASSERT_EQ(db_delete_client(cid), 1);
    EXPECT_FALSE(fs::exists(detail_store_file(cid))) << "a deleted client leaves nothing kept";
}

} // namespace morvelta::store::testing
