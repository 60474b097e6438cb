#include "common/errors.h"
#include "common/tests/support.h"
#include "platform/protect.h"
#include "store/clients.h"
#include "store/db.h"
#include "store_fixture.h"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace morvelta::store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Creds = std::vector<std::pair<std::string, std::string>>;

class Clients : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        init_db_output();
    }
    static std::string stored_credentials(std::int64_t cid) {
        Connection conn(DB_FILE());
        auto st = conn.prepare(
            "SELECT credentials_json FROM integracoes WHERE cliente_id = ? ORDER BY id DESC");
        st.bind(1, cid);
        EXPECT_TRUE(st.step());
        return st.text(0);
    }
    static std::string validation_message(const Json &d) {
        try {
            db_add_client(d);
        } catch (const ValidationError &e) {
            return e.mensagem();
        }
        return "(aceito)";
    }
};

TEST_F(Clients, ValidationRulesInOrder) {
    const Json ok = vtex_body("Loja");
    auto with = [&](std::initializer_list<std::pair<const char *, Json>> changes) {
        Json d = ok;
        for (const auto &[k, v] : changes) {
            if (v.is_discarded())
                d.erase(k);
            else
                d[k] = v;
        }
        return d;
    };
    const Json gone = Json(Json::value_t::discarded);
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::array(), "Preencha o nome do cliente"},
        {Json(), "Preencha o nome do cliente"},
        {with({{"nome", gone}}), "Preencha o nome do cliente"},
        {with({{"nome", " \t "}}), "Preencha o nome do cliente"},
        {with({{"nome", 5}}), "Preencha o nome do cliente"},
        // The name is checked before the platform.
        {with({{"nome", ""}, {"platform", "loja-x"}}), "Preencha o nome do cliente"},
        {with({{"platform", "loja-x"}}), "Plataforma invalida"},
        {with({{"platform", "VTEX"}}), "Plataforma invalida"},
        {with({{"platform", gone}}), "Plataforma invalida"},
        // The platform is checked before its fields.
        {with({{"platform", "loja-x"}, {"token", ""}}), "Plataforma invalida"},
        {with({{"token", "   "}}), "Preencha todos os campos"},
        {with({{"account", gone}}), "Preencha todos os campos"},
        {with({{"key", 123}}), "Preencha todos os campos"},
        // Fields of another platform do not count.
        {with({{"platform", "shopify"}}), "Preencha todos os campos"},
        {with({{"extra", "ignorado"}}), "(aceito)"},
    };
    for (const auto &[d, msg] : cases)
        EXPECT_EQ(validation_message(d), msg) << d.dump();
    EXPECT_EQ(load_clients().size(), 1u);
}

// Values that no run could use are refused at the save, the field named as the form labels it.
TEST_F(Clients, SaveRefusesCredentialsTheConnectorsWouldRefuse) {
    auto body = [](const char *platform, const char *key, const char *value) {
        Json d = {{"nome", "Loja"}, {"platform", platform}};
        for (const auto &f : platform_meta(platform)->fields)
            d[std::string(f.key)] = "valor";
        d[key] = value;
        return d;
    };
    struct Case {
        Json body;
        const char *message; // "" when accepted
    };
    const Case cases[] = {
        {body("vtex", "account", "minha loja"),
         "O campo Account (subdomínio) nao pode ter espacos"},
        {body("vtex", "account", "https://minhaloja.vtexcommercestable.com.br"),
         "No campo Account (subdomínio) informe so o nome da conta"},
        {body("vtex", "account", "minhaloja.vtexcommercestable.com.br"),
         "No campo Account (subdomínio) informe so o nome da conta"},
        {body("vtex", "account", "loja_1"), "O campo Account (subdomínio) aceita so letras"},
        {body("vtex", "account", "  minha-loja2 "), ""},
        {body("woocommerce", "site_url", "minhaloja.com.br"),
         "O campo URL da loja precisa ser um endereco http:// ou https://"},
        {body("woocommerce", "site_url", "ftp://minhaloja.com.br"),
         "O campo URL da loja precisa ser um endereco http:// ou https://"},
        {body("woocommerce", "site_url", "http://minhaloja.com.br"),
         "O campo URL da loja precisa comecar com https://"},
        {body("woocommerce", "site_url", "http://127.0.0.1:8080"), ""},
        {body("woocommerce", "site_url", "https://minhaloja.com.br/"), ""},
        {body("magento", "base_url", "loja.com.br"),
         "O campo URL da loja precisa ser um endereco http:// ou https://"},
        {body("magento", "base_url", "http://loja.com.br"),
         "O campo URL da loja precisa comecar com https://"},
        {body("magento", "base_url", "https://loja.com.br"), ""},
        {body("shopify", "shop_domain", "http://loja.myshopify.com"),
         "O campo Shop domain precisa comecar com https://"},
        {body("shopify", "shop_domain", "loja.myshopify.com"), ""},
        {body("shopify", "shop_domain", "ftp://loja.myshopify.com"),
         "O campo Shop domain precisa ser o dominio da loja"},
    };
    std::size_t accepted = 0;
    for (const Case &c : cases) {
        const std::string got = validation_message(c.body);
        if (*c.message == '\0') {
            EXPECT_EQ(got, "(aceito)") << c.body.dump();
            ++accepted;
        } else {
            EXPECT_TRUE(got.starts_with(c.message)) << c.body.dump() << " -> " << got;
        }
    }
    EXPECT_EQ(load_clients().size(), accepted) << "a refused save writes nothing";
}

TEST_F(Clients, AddStoresTrimmedValuesInCatalogueOrder) {
    db_add_client({{"token", "  tok  "},
                   {"site_url", "https://x"},
                   {"key", "\tvtexappkey-a\n"},
                   {"account", " minha "},
                   {"platform", "vtex"},
                   {"nome", "  Minha Loja  "},
                   {"avisa_me", "sim"}});
    db_add_client({{"nome", "Woo"},
                   {"platform", "woocommerce"},
                   {"site_url", "https://woo.example"},
                   {"consumer_key", "ck_1"},
                   {"consumer_secret", "cs_1"}});
    auto clients = load_clients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].nome, "Minha Loja");
    EXPECT_EQ(clients[0].avisa_me, "sim");
    EXPECT_EQ(clients[0].platform, "vtex");
    EXPECT_EQ(clients[0].credentials,
              (Creds{{"account", "minha"}, {"key", "vtexappkey-a"}, {"token", "tok"}}));
    EXPECT_EQ(clients[1].avisa_me, "");
    EXPECT_EQ(clients[1].credentials, (Creds{{"site_url", "https://woo.example"},
                                             {"consumer_key", "ck_1"},
                                             {"consumer_secret", "cs_1"}}));
    EXPECT_LT(clients[0].id, clients[1].id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM clientes WHERE account || \"key\" || token <> ''"), 0);

    Json j = clients[0];
    EXPECT_EQ(j.dump(), R"({"id":)" + std::to_string(clients[0].id) +
                            R"(,"nome":"Minha Loja","avisa_me":"sim","platform":"vtex",)"
                            R"("account":"minha","key":"vtexappkey-a","token":"tok"})");
}

TEST_F(Clients, DuplicateNamesAreBothStoredAndTheLowerIdWins) {
    db_add_client(vtex_body("Igual", "PRIMEIRO"));
    db_add_client(vtex_body("Igual", "SEGUNDO"));
    auto clients = load_clients();
    ASSERT_EQ(clients.size(), 2u);
    auto found = client_by_name("Igual");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, clients[0].id);
    EXPECT_EQ(found->credential("token"), "PRIMEIRO");
    EXPECT_FALSE(client_by_name("Outra"));
    EXPECT_EQ(client_by_id(clients[1].id)->credential("token"), "SEGUNDO");
    EXPECT_FALSE(client_by_id(999));
}

TEST_F(Clients, IdsAreNeverReused) {
    db_add_client(vtex_body("A"));
    db_add_client(vtex_body("B"));
    std::int64_t last = load_clients().back().id;
    EXPECT_EQ(db_delete_client(last), 1);
    db_add_client(vtex_body("C"));
    EXPECT_GT(load_clients().back().id, last);
}

TEST_F(Clients, UpdateOfAMissingIdChangesNothing) {
    db_add_client(vtex_body("Loja", "ORIGINAL"));
    std::string before = stored_credentials(load_clients()[0].id);
    EXPECT_EQ(db_update_client(999, vtex_body("Outro nome", "NOVO")), 0);
    // Validation comes before the look-up.
    EXPECT_THROW(db_update_client(999, vtex_body("")), ValidationError);
    auto clients = load_clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].nome, "Loja");
    EXPECT_EQ(clients[0].credential("token"), "ORIGINAL");
    EXPECT_EQ(stored_credentials(clients[0].id), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM integracoes"), 1);
}

TEST_F(Clients, PlatformChangeReplacesCredentialsWholesale) {
    db_add_client(vtex_body("Loja"));
    std::int64_t cid = load_clients()[0].id;
    EXPECT_EQ(db_update_client(cid, {{"nome", " Loja Nova "},
                                     {"platform", "shopify"},
                                     {"shop_domain", "nova.myshopify.com"},
                                     {"access_token", "shpat_1"},
                                     {"token", "fica de fora"},
                                     {"avisa_me", "nao"}}),
              1);
    auto c = load_clients().at(0);
    EXPECT_EQ(c.nome, "Loja Nova");
    EXPECT_EQ(c.avisa_me, "nao");
    EXPECT_EQ(c.platform, "shopify");
    EXPECT_EQ(c.credentials,
              (Creds{{"shop_domain", "nova.myshopify.com"}, {"access_token", "shpat_1"}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM integracoes"), 1);

    // avisa_me absent from the body is saved as empty.
    db_update_client(cid, {{"nome", "Loja Nova"},
                           {"platform", "shopify"},
                           {"shop_domain", "nova.myshopify.com"},
                           {"access_token", "shpat_1"}});
    EXPECT_EQ(load_clients().at(0).avisa_me, "");
}

TEST_F(Clients, UpdateGivesAClientWithoutIntegrationItsCredentials) {
    {
        Connection conn(DB_FILE());
        conn.run("INSERT INTO clientes (nome, account, \"key\", token) VALUES ('Sem', '', '', '')");
        conn.run("INSERT INTO integracoes (cliente_id, platform, credentials_json) "
                 "VALUES (1, 'vtex', 'x')");
        conn.run("DELETE FROM integracoes");
    }
    ASSERT_EQ(load_clients().at(0).platform, std::nullopt);
    EXPECT_EQ(db_update_client(1, vtex_body("Sem", "SALVO")), 1);
    auto c = load_clients().at(0);
    EXPECT_EQ(c.platform, "vtex");
    EXPECT_EQ(c.credential("token"), "SALVO");
}

TEST_F(Clients, PlainCredentialsAreReadAndProtectedOnTheNextSave) {
    fs::remove(DB_FILE());
    load_sql_fixture("plain_credentials.sql");
    init_db_output();
    auto c = load_clients().at(0);
    EXPECT_EQ(c.platform, "shopify");
    EXPECT_EQ(c.avisa_me, "sim");
    EXPECT_EQ(c.credentials, (Creds{{"shop_domain", "lojaplana.myshopify.com"},
                                    {"access_token", "shpat_PLAINSECRET0001"}}));
    ASSERT_THAT(stored_credentials(c.id), StartsWith("{"));

    Json d = {{"nome", c.nome}, {"platform", "shopify"}, {"avisa_me", c.avisa_me}};
    for (const auto &[k, v] : c.credentials)
        d[k] = v;
    EXPECT_EQ(db_update_client(c.id, d), 1);

    std::string stored = stored_credentials(c.id);
    EXPECT_TRUE(platform::is_protected(stored));
    EXPECT_NE(stored.front(), '{');
    EXPECT_EQ(load_clients().at(0).credentials, c.credentials);
    EXPECT_EQ(read_bytes(DB_FILE()).find("PLAINSECRET0001"), std::string::npos);
}

TEST_F(Clients, TheDatabaseFileNeverHoldsACredentialInClear) {
    db_add_client(vtex_body("Um", "SEGREDO-UM-0001"));
    db_add_client({{"nome", "Dois"},
                   {"platform", "magento"},
                   {"base_url", "https://magento.example"},
                   {"access_token", "SEGREDO-DOIS-0002"}});
    auto clients = load_clients();
    db_update_client(clients[0].id, vtex_body("Um", "SEGREDO-TRES-0003"));
    db_delete_client(clients[1].id);
    EXPECT_EQ(load_clients().at(0).credential("token"), "SEGREDO-TRES-0003");
    std::string bytes = read_bytes(DB_FILE());
    for (const char *secret : {"SEGREDO-UM-0001", "SEGREDO-DOIS-0002", "SEGREDO-TRES-0003",
                               "vtexappkey-conta-AAAA", "magento.example"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

TEST_F(Clients, UnreadableCredentialsGiveAWarningAndAClientWithoutThem) {
    std::string foreign;
    {
        // Protected under another user's key, as in a database copied from another account.
#ifdef _WIN32
        // DPAPI's key is the signed-in user's, which a test cannot change: a protected text
        // altered in its middle is refused the same way.
        foreign = platform::protect_data(R"({"account":"a","key":"k","token":"t"})");
        char &c = foreign[foreign.size() / 2];
        c = c == 'A' ? 'B' : 'A';
#else
        morvelta::test_support::set_env("XDG_CONFIG_HOME", (m_root / "other-user"));
        foreign = platform::protect_data(R"({"account":"a","key":"k","token":"t"})");
        morvelta::test_support::set_env("XDG_CONFIG_HOME", (m_root / "config"));
#endif
    }
    db_add_client(vtex_body("Boa"));
    {
        Connection conn(DB_FILE());
        for (const char *nome : {"Outra Conta", "Quebrada", "Lista"})
            conn.run("INSERT INTO clientes (nome, account, \"key\", token) VALUES (?, '', '', '')",
                     nome);
        conn.run("INSERT INTO integracoes (cliente_id, platform, credentials_json) VALUES "
                 "(2, 'vtex', ?), (3, 'vtex', '{quebrado'), (4, 'shopify', '[1,2]')",
                 foreign);
    }
    ::testing::internal::CaptureStdout();
    auto clients = load_clients();
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(clients.size(), 4u);
    EXPECT_EQ(clients[0].credential("token"), "TOKEN-XYZ");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(clients[i].credentials.empty()) << clients[i].nome;
        EXPECT_TRUE(clients[i].platform.has_value());
        Json j = clients[i];
        EXPECT_EQ(j.size(), 4u) << j.dump();
    }
    EXPECT_THAT(out, HasSubstr("  [aviso] credenciais invalidas para cliente 2: "));
    EXPECT_THAT(out, HasSubstr("  [aviso] credenciais invalidas para cliente 3: "));
    EXPECT_THAT(out, HasSubstr("  [aviso] credenciais invalidas para cliente 4: "));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

TEST_F(Clients, TheNewestIntegrationRowIsTheOneRead) {
    db_add_client(vtex_body("Loja", "ANTIGO"));
    {
        Connection conn(DB_FILE());
        conn.run("INSERT INTO integracoes (cliente_id, platform, credentials_json) VALUES "
                 "(1, 'shopify', ?)",
                 platform::protect_data(R"({"shop_domain":"s","access_token":"NOVO"})"));
    }
    auto c = load_clients().at(0);
    EXPECT_EQ(c.platform, "shopify");
    EXPECT_EQ(c.credential("access_token"), "NOVO");
}

TEST_F(Clients, DeleteCancelsTheScheduleFirstAndRemovesEveryOwnedRow) {
    db_add_client(vtex_body("Fica"));
    db_add_client(vtex_body("Sai"));
    std::int64_t keep = load_clients()[0].id, gone = load_clients()[1].id;
    {
        Connection conn(DB_FILE());
        conn.run("INSERT INTO google_contas (email, refresh_token, criado_em) "
                 "VALUES ('a@b.c', 'x', '2026-01-01T00:00:00+00:00')");
        conn.run("INSERT INTO cliente_google (cliente_id, conta_id) VALUES (?, 1), (?, 1)", keep,
                 gone);
        conn.run("INSERT INTO agendamento_execucoes (cliente_id, executado_em, status) "
                 "VALUES (?, 'x', 'ok')",
                 gone);
        conn.run("INSERT INTO estoque_historico (cliente_id, sku_id, data, quantidade) "
                 "VALUES (?, '1', '2026-01-01', 3)",
                 gone);
    }
    std::vector<std::int64_t> cancelled;
    set_schedule_canceller([&](std::int64_t cid) {
        // Called before the store's own transaction: the client is still there, and the
        // database is free for the schedule module's own connection.
        EXPECT_EQ(count("SELECT COUNT(*) FROM clientes WHERE id = " + std::to_string(cid)), 1);
        Connection conn(DB_FILE(), 0);
        Transaction tx(conn);
        tx.commit();
        cancelled.push_back(cid);
    });
    EXPECT_EQ(db_delete_client(gone), 1);
    EXPECT_EQ(cancelled, std::vector<std::int64_t>{gone});
    EXPECT_EQ(count("SELECT COUNT(*) FROM clientes"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM integracoes WHERE cliente_id = " + std::to_string(gone)),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM integracoes"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cliente_google"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM google_contas"), 1);
    // The run log and stock history stay.
    EXPECT_EQ(count("SELECT COUNT(*) FROM agendamento_execucoes"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM estoque_historico"), 1);

    set_schedule_canceller(nullptr);
    EXPECT_EQ(db_delete_client(gone), 0);
    EXPECT_EQ(load_clients().at(0).nome, "Fica");
}

TEST_F(Clients, AFailedCancelKeepsTheClient) {
    db_add_client(vtex_body("Loja"));
    set_schedule_canceller([](std::int64_t) { throw std::runtime_error("agendador falhou"); });
    EXPECT_THROW(db_delete_client(1), std::runtime_error);
    EXPECT_EQ(load_clients().size(), 1u);
}

TEST_F(Clients, AFailureInsideATransactionLeavesNothingHalfWritten) {
    db_add_client(vtex_body("Original", "TOKEN-ORIGINAL"));
    auto fail_on = [](const std::string &when) {
        Connection conn(DB_FILE());
        conn.exec("DROP TRIGGER IF EXISTS falha");
        conn.exec("CREATE TRIGGER falha " + when +
                  " BEGIN SELECT RAISE(ABORT, 'falha de teste'); END");
    };
    auto expect_db_error = [](auto &&f) {
        try {
            f();
            ADD_FAILURE() << "no failure";
        } catch (const DbError &e) {
            EXPECT_STREQ(e.what(), "falha de teste");
        }
    };

    fail_on("BEFORE INSERT ON integracoes");
    expect_db_error([] { db_add_client(vtex_body("Nova")); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM clientes"), 1);

    fail_on("BEFORE UPDATE ON integracoes");
    expect_db_error([] { db_update_client(1, vtex_body("Renomeada", "TOKEN-NOVO")); });

    fail_on("BEFORE DELETE ON clientes");
    expect_db_error([] { db_delete_client(1); });

    Connection(DB_FILE()).exec("DROP TRIGGER falha");
    auto clients = load_clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].nome, "Original");
    EXPECT_EQ(clients[0].credential("token"), "TOKEN-ORIGINAL");
    EXPECT_EQ(count("SELECT COUNT(*) FROM integracoes"), 1);
    // The failed add did not consume the connection's lock: the next write goes through.
    db_add_client(vtex_body("Depois"));
    EXPECT_EQ(load_clients().size(), 2u);
}

TEST_F(Clients, AWriteWaitsForAnotherWriterAndLandsWhole) {
    Connection other(DB_FILE());
    auto tx = std::make_unique<Transaction>(other); // holds the write lock
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread writer([&] {
        try {
            db_add_client(vtex_body("Concorrente", "TOKEN-CONC"));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the add did not wait for the lock";
    other.run(
        "INSERT INTO clientes (nome, account, \"key\", token) VALUES ('Primeiro', '', '', '')");
    tx->commit();
    writer.join();
    ASSERT_FALSE(failure);
    auto clients = load_clients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].nome, "Primeiro");
    EXPECT_EQ(clients[1].nome, "Concorrente");
    EXPECT_EQ(clients[1].credential("token"), "TOKEN-CONC");
    EXPECT_EQ(count("SELECT COUNT(*) FROM integracoes WHERE cliente_id = " +
                    std::to_string(clients[1].id)),
              1);
}

// The name travels in download file names and headers: short, on one line.
TEST_F(Clients, NamesAreShortAndHoldNoControlCharacters) {
    std::string longest;
    for (std::size_t i = 0; i < MAX_CLIENT_NAME_CHARS; ++i)
        longest += "\xc3\xa9"; // "é": characters are counted, not bytes
    const std::vector<std::pair<std::string, std::string>> cases = {
        {longest, "(aceito)"},
        {longest + "a", "O nome do cliente deve ter no maximo 200 caracteres"},
        {std::string(1024 * 1024, 'a'), "O nome do cliente deve ter no maximo 200 caracteres"},
        {"Loja\nDois", "O nome do cliente nao pode ter quebras de linha, tabulacoes ou outros "
                       "caracteres de controle"},
        {"Loja\tDois", "O nome do cliente nao pode ter quebras de linha, tabulacoes ou outros "
                       "caracteres de controle"},
        {"Loja\x7f", "O nome do cliente nao pode ter quebras de linha, tabulacoes ou outros "
                     "caracteres de controle"},
        {"  Loja  ", "(aceito)"}, // blanks around are trimmed, not refused
    };
    for (const auto &[nome, msg] : cases)
        EXPECT_EQ(validation_message(vtex_body(nome)), msg) << nome.substr(0, 40);
    EXPECT_EQ(load_clients().size(), 2u);
}

// A look-up by name or id unprotects only the row it returns: with many clients, every other
// row's credentials stay untouched (an unreadable one would print its warning).
TEST_F(Clients, LookUpsReadOnlyTheirOwnRow) {
    db_add_client(vtex_body("Primeira", "T1"));
    db_add_client(vtex_body("Loja", "T2"));
    db_add_client(vtex_body("Loja", "T3"));
    {
        Connection conn(DB_FILE());
        conn.run("UPDATE integracoes SET credentials_json = '{quebrado' WHERE cliente_id = 1");
    }
    ::testing::internal::CaptureStdout();
    auto by_name = client_by_name("Loja");
    auto by_id = client_by_id(3);
    auto missing_name = client_by_name("Nenhuma");
    auto missing_id = client_by_id(99);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(by_name && by_id);
    EXPECT_EQ(by_name->id, 2);
    EXPECT_EQ(by_name->credential("token"), "T2");
    EXPECT_EQ(by_id->nome, "Loja");
    EXPECT_EQ(by_id->credential("token"), "T3");
    EXPECT_FALSE(missing_name || missing_id);
    EXPECT_EQ(out, "");
}

} // namespace
} // namespace morvelta::store::testing
