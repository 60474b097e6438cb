#include "common/tests/support.h"
#include "platform/protect.h"
#include "store/clients.h"
#include "store/db.h"
#include "store_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace morvelta::store::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using InitDb = StoreTest;

struct Column {
    std::string name, type;
    int notnull;
    std::string dflt;
    int pk;
    bool operator==(const Column &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Column &c) {
    return os << c.name << " " << c.type << " notnull=" << c.notnull << " default=" << c.dflt
              << " pk=" << c.pk;
}

std::vector<Column> table_info(const std::string &table) {
    Connection conn(DB_FILE());
    auto st = conn.prepare("SELECT name, type, \"notnull\", dflt_value, pk "
                           "FROM pragma_table_info(?) ORDER BY cid");
    st.bind(1, table);
    std::vector<Column> out;
    while (st.step())
        out.push_back({st.text(0), st.text(1), static_cast<int>(st.integer(2)), st.text(3),
                       static_cast<int>(st.integer(4))});
    return out;
}

std::string table_sql(const std::string &name) {
    Connection conn(DB_FILE());
    auto st = conn.prepare("SELECT sql FROM sqlite_master WHERE name = ?");
    st.bind(1, name);
    return st.step() ? st.text(0) : "";
}

void expect_full_schema() {
    const std::map<std::string, std::vector<Column>> expected = {
        {"clientes",
         {{"id", "INTEGER", 0, "", 1},
          {"nome", "TEXT", 1, "", 0},
          {"account", "TEXT", 1, "", 0},
          {"key", "TEXT", 1, "", 0},
          {"token", "TEXT", 1, "", 0},
          {"avisa_me", "TEXT", 1, "''", 0}}},
        {"integracoes",
         {{"id", "INTEGER", 0, "", 1},
          {"cliente_id", "INTEGER", 1, "", 0},
          {"platform", "TEXT", 1, "", 0},
          {"credentials_json", "TEXT", 1, "", 0}}},
        {"agendamentos",
         {{"cliente_id", "INTEGER", 0, "", 1},
          {"tipo", "TEXT", 1, "", 0},
          {"horario", "TEXT", 1, "", 0},
          {"data", "TEXT", 1, "''", 0},
          {"pasta_destino", "TEXT", 1, "", 0},
          {"task_name", "TEXT", 1, "", 0},
          {"criado_em", "TEXT", 1, "", 0},
          {"dias_semana", "TEXT", 1, "''", 0}}},
        {"agendamento_execucoes",
         {{"id", "INTEGER", 0, "", 1},
          {"cliente_id", "INTEGER", 1, "", 0},
          {"executado_em", "TEXT", 1, "", 0},
          {"status", "TEXT", 1, "", 0},
          {"mensagem", "TEXT", 1, "''", 0},
          {"skus_processados", "INTEGER", 1, "0", 0},
          {"skus_alterados", "INTEGER", 1, "0", 0}}},
        {"estoque_historico",
         {{"id", "INTEGER", 0, "", 1},
          {"cliente_id", "INTEGER", 1, "", 0},
          {"sku_id", "TEXT", 1, "", 0},
          {"data", "TEXT", 1, "", 0},
          {"quantidade", "INTEGER", 1, "", 0},
          {"nome", "TEXT", 1, "''", 0},
          {"categoria", "TEXT", 1, "''", 0},
          {"referencia", "TEXT", 1, "''", 0},
          {"variacao", "TEXT", 1, "''", 0},
          {"ean", "TEXT", 1, "''", 0}}},
        {"google_contas",
         {{"id", "INTEGER", 0, "", 1},
          {"email", "TEXT", 1, "", 0},
          {"refresh_token", "TEXT", 1, "", 0},
          {"scopes", "TEXT", 1, "''", 0},
          {"status", "TEXT", 1, "'ok'", 0},
          {"criado_em", "TEXT", 1, "", 0}}},
        {"cliente_google",
         {{"cliente_id", "INTEGER", 0, "", 1},
          {"conta_id", "INTEGER", 1, "", 0},
          {"ga4_property_id", "TEXT", 1, "''", 0},
          {"ga4_nome", "TEXT", 1, "''", 0},
          {"gsc_site_url", "TEXT", 1, "''", 0}}},
    };
    for (const auto &[table, cols] : expected)
        EXPECT_EQ(table_info(table), cols) << table;

    EXPECT_THAT(table_sql("clientes"), HasSubstr("AUTOINCREMENT"));
    EXPECT_THAT(table_sql("integracoes"), HasSubstr("REFERENCES clientes(id)"));
    EXPECT_THAT(table_sql("agendamentos"), HasSubstr("REFERENCES clientes(id)"));
    EXPECT_THAT(table_sql("cliente_google"), HasSubstr("REFERENCES google_contas(id)"));
    EXPECT_THAT(table_sql("google_contas"), HasSubstr("email TEXT NOT NULL UNIQUE"));
    EXPECT_THAT(table_sql("estoque_historico"), HasSubstr("UNIQUE(cliente_id, sku_id, data)"));
    EXPECT_THAT(table_sql("idx_agendamento_execucoes_cliente"),
                HasSubstr("agendamento_execucoes(cliente_id, executado_em)"));
    EXPECT_THAT(table_sql("idx_estoque_historico_sku"),
                HasSubstr("estoque_historico(cliente_id, sku_id, id)"));
}

TEST_F(InitDb, CreatesEveryTableSilentlyAndIsIdempotent) {
    EXPECT_EQ(init_db_output(), "");
    expect_full_schema();
    db_add_client(vtex_body("Loja"));
    EXPECT_EQ(init_db_output(), "");
    expect_full_schema();
    EXPECT_EQ(load_clients().size(), 1u);
}

TEST_F(InitDb, RunsTheModuleHooksOnItsConnection) {
    std::vector<std::string> calls;
    auto hook = [&](const char *name) {
        return [&calls, name](Connection &conn, const fs::path &db) {
            EXPECT_EQ(db, DB_FILE());
            // Their tables exist already when the hook runs.
            auto st = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = ?");
            st.bind(1, std::string(name) == "google" ? "cliente_google" : "estoque_historico");
            EXPECT_TRUE(st.step());
            EXPECT_EQ(st.integer(0), 1);
            calls.push_back(name);
        };
    };
    set_google_init_hook(hook("google"));
    set_schedule_init_hook(hook("schedule"));
    init_db_output();
    EXPECT_THAT(calls, ElementsAre("google", "schedule"));
}

TEST_F(InitDb, UpgradesADatabaseFromBeforeAvisaMe) {
    load_sql_fixture("before_avisa_me.sql");
    load_sql_fixture("old_schedule_tables.sql");
    EXPECT_EQ(init_db_output(), "  Migrados 2 clientes para integracoes (platform=vtex).\n");
    expect_full_schema();

    auto clients = load_clients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].nome, "Loja Antiga");
    EXPECT_EQ(clients[0].avisa_me, "");
    EXPECT_EQ(clients[0].platform, "vtex");
    EXPECT_EQ(clients[0].credentials, (std::vector<std::pair<std::string, std::string>>{
                                          {"account", "lojaantiga"},
                                          {"key", "vtexappkey-lojaantiga-QWERTY"},
                                          {"token", "TOKENANTIGO0001"}}));
    EXPECT_EQ(clients[1].credential("token"), "TOKENANTIGO0002");
    EXPECT_EQ(count("SELECT COUNT(*) FROM clientes WHERE account || \"key\" || token <> ''"), 0);
    // The old schedule and history rows survive their upgrade.
    EXPECT_EQ(count("SELECT COUNT(*) FROM agendamentos WHERE dias_semana = ''"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM estoque_historico WHERE ean = ''"), 1);

    // The blanked legacy columns leave no trace of the credentials in the file.
    std::string bytes = read_bytes(DB_FILE());
    for (const char *secret : {"TOKENANTIGO0001", "TOKENANTIGO0002", "QWERTY", "ASDFGH"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;

    EXPECT_EQ(init_db_output(), "");
}

TEST_F(InitDb, AFailedMoveToIntegracoesWarnsAndKeepsTheLegacyRows) {
    load_sql_fixture("before_avisa_me.sql");
    {
        Connection conn(DB_FILE());
        conn.exec("CREATE TABLE integracoes (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "cliente_id INTEGER NOT NULL, platform TEXT NOT NULL, "
                  "credentials_json TEXT NOT NULL, "
                  "FOREIGN KEY(cliente_id) REFERENCES clientes(id))");
        conn.exec("CREATE TRIGGER falha BEFORE INSERT ON integracoes "
                  "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");
    }
    EXPECT_EQ(init_db_output(), "  [aviso] migracao clientes->integracoes: disco cheio\n");
    expect_full_schema();
    EXPECT_EQ(count("SELECT COUNT(*) FROM clientes WHERE token <> ''"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM integracoes"), 0);

    Connection(DB_FILE()).exec("DROP TRIGGER falha");
    EXPECT_EQ(init_db_output(), "  Migrados 2 clientes para integracoes (platform=vtex).\n");
    EXPECT_EQ(load_clients().at(1).credential("token"), "TOKENANTIGO0002");
}

TEST_F(InitDb, MigratesTheFirstJsonFileOnceAndDeletesIt) {
    fs::path json = data_dir() / "vtex_clientes.json";
    fs::copy_file(fixture("vtex_clientes.json"), json);
    EXPECT_EQ(init_db_output(), "  Migrados 2 clientes do JSON.\n"
                                "  Migrados 2 clientes para integracoes (platform=vtex).\n");
    EXPECT_FALSE(fs::exists(json));

    auto clients = load_clients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].nome, "Casa das Meias");
    EXPECT_EQ(clients[1].nome, "Ótica Central");
    for (const auto &c : clients) {
        EXPECT_EQ(c.platform, "vtex");
        EXPECT_EQ(c.avisa_me, "");
        EXPECT_THAT(c.credential("key"), StartsWith("vtexappkey-"));
    }
    EXPECT_EQ(clients[1].credential("token"), "TOKENJSON0002");
    EXPECT_EQ(count("SELECT COUNT(*) FROM integracoes"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM clientes WHERE account || \"key\" || token <> ''"), 0);
    std::string bytes = read_bytes(DB_FILE());
    for (const char *secret : {"TOKENJSON0001", "TOKENJSON0002", "ZXCVBN", "POIUYT"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    EXPECT_EQ(init_db_output(), "");
}

TEST_F(InitDb, LeavesTheJsonFileWhenClientsExistOrItIsEmpty) {
    init_db_output();
    db_add_client(vtex_body("Ja Cadastrada"));
    fs::path json = data_dir() / "vtex_clientes.json";
    fs::copy_file(fixture("vtex_clientes.json"), json);
    EXPECT_EQ(init_db_output(), "");
    EXPECT_TRUE(fs::exists(json));
    EXPECT_EQ(load_clients().size(), 1u);

    db_delete_client(load_clients().at(0).id);
    std::ofstream(json, std::ios::trunc) << "[]";
    EXPECT_EQ(init_db_output(), "");
    EXPECT_TRUE(fs::exists(json));
}

TEST_F(InitDb, JsonMigrationFailuresWarnAndStartUpGoesOn) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{nao e json", "  [aviso] migracao: "},
        {R"([{"nome": "A", "account": "a", "key": "k"}])",
         "  [aviso] migracao: chave ausente: token"},
        {R"({"nome": "A"})", "  [aviso] migracao: vtex_clientes.json nao e uma lista"},
    };
    fs::path json = data_dir() / "vtex_clientes.json";
    for (const auto &[content, warning] : cases) {
        std::ofstream(json, std::ios::trunc) << content;
        std::string out = init_db_output();
        EXPECT_THAT(out, StartsWith(warning)) << content;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_TRUE(fs::exists(json));
        EXPECT_EQ(count("SELECT COUNT(*) FROM clientes"), 0);
    }
    expect_full_schema();
}

// The Linux layer's key folder can be made unusable; DPAPI (Windows) has no key file to spoil.
#ifndef _WIN32
TEST_F(InitDb, JsonFileStaysWhenCredentialsCannotBeProtected) {
    fs::path json = data_dir() / "vtex_clientes.json";
    fs::copy_file(fixture("vtex_clientes.json"), json);
    std::ofstream(m_root / "not-a-folder") << "x";
    morvelta::test_support::set_env("XDG_CONFIG_HOME", (m_root / "not-a-folder" / "config"));
    EXPECT_THAT(init_db_output(), StartsWith("  [aviso] migracao: "));
    EXPECT_TRUE(fs::exists(json));
    EXPECT_EQ(count("SELECT COUNT(*) FROM clientes"), 0);

    morvelta::test_support::set_env("XDG_CONFIG_HOME", (m_root / "config"));
    EXPECT_EQ(init_db_output(), "  Migrados 2 clientes do JSON.\n"
                                "  Migrados 2 clientes para integracoes (platform=vtex).\n");
    EXPECT_FALSE(fs::exists(json));
}
#endif // _WIN32

TEST_F(InitDb, RecoversTheDatabaseOfTheProgramFolder) {
    // Build a database in the program folder, as an older version kept it.
    set_paths(m_root / "app", m_root / "app");
    init_db_output();
    db_add_client(vtex_body("Loja da Pasta Antiga"));
    set_paths(m_root / "data", m_root / "app");

    EXPECT_EQ(init_db_output(), "  Banco de clientes recuperado da pasta antiga.\n");
    ASSERT_EQ(load_clients().size(), 1u);
    EXPECT_EQ(load_clients()[0].nome, "Loja da Pasta Antiga");
    EXPECT_EQ(init_db_output(), "");
}

TEST_F(InitDb, RecoveryIsSkippedForTheSameFolderAndWarnsOnFailure) {
    set_paths(m_root / "app", m_root / "app");
    EXPECT_EQ(init_db_output(), "");

    // A folder where the old file should be cannot be copied: warn and start afresh.
    fs::create_directories(m_root / "other" / "vtex_clientes.db");
    set_paths(m_root / "data", m_root / "other");
    EXPECT_THAT(init_db_output(), StartsWith("  [aviso] recuperacao de banco antigo: "));
    expect_full_schema();
}

} // namespace
} // namespace morvelta::store::testing
