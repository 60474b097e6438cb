#include "agendamento/agendamento.h"
#include "agendamento/historico.h"
#include "agendamento/tests/table_scheduler.h"
#include "common/clock.h"
#include "common/runtime.h"
#include "common/tests/support.h"
#include "test_support.h"

#include <cstdlib>

namespace morvelta::server::testing {
namespace {

class AgendamentoRoutes : public ServerTest {
  protected:
    void SetUp() override {
        agendamento::instalar();
        ServerTest::SetUp();
        fs::copy_file(MORVELTA_SOURCE_DIR "/src/agendamento/tests/fake_crontab.sh",
                      data_dir / "crontab");
        morvelta::test_support::set_env("MORVELTA_CRONTAB", (data_dir / "crontab"));
#ifdef _WIN32
        agendamento::set_scheduler(
            std::make_shared<agendamento::testing::TableScheduler>(data_dir / "table"));
#endif
        agendamento::set_executavel("/opt/morvelta/morvelta");
        // 2026-09-12T09:00:00-03:00
        set_clock(std::make_shared<FakeClock>(
            std::chrono::system_clock::time_point{std::chrono::seconds{1789214400}}));
        ASSERT_EQ(post_json("/api/clients", Json{{"nome", "Loja Exemplo"},
                                                 {"platform", "vtex"},
                                                 {"account", "a"},
                                                 {"key", "k"},
                                                 {"token", "t"}})
                      ->status,
                  200);
        cid = store::client_by_name("Loja Exemplo")->id;
        base = "/api/clients/" + std::to_string(cid) + "/agendamento";
    }
    void TearDown() override {
        set_clock(nullptr);
        agendamento::set_scheduler(nullptr);
        morvelta::test_support::unset_env("MORVELTA_CRONTAB");
        ServerTest::TearDown();
    }
    httplib::Result salvar(const Json &body) { return put_json(base, body); }
    Json diario() const {
        return {
            {"tipo", "diario"}, {"horario", "09:30"}, {"pasta_destino", (data_dir / "s").string()}};
    }

    std::int64_t cid = 0;
    std::string base;
};

TEST_F(AgendamentoRoutes, StatusAndEmptySchedule) {
    Json st = body_json(client->Get("/api/agendamento/status"));
    EXPECT_EQ(st, (Json{{"disponivel", true},
                        {"motivo", nullptr},
                        {"mensagem", nullptr},
                        {"dev_mode", morvelta::is_dev_mode()},
#ifdef _WIN32
                        {"agendador", "windows"}}));
#else
                        {"agendador", "cron"}}));
#endif
    Json g = body_json(client->Get(base.c_str()));
    EXPECT_TRUE(g["agendamento"].is_null());
    EXPECT_EQ(g["pasta_sugerida"], (data_dir / "Agendamentos" / "Loja Exemplo").string());
    EXPECT_EQ(body_json(client->Get("/api/clients/999/agendamento"))["pasta_sugerida"], "");
    EXPECT_EQ(client->Get("/api/clients/abc/agendamento")->status, 404);
}

TEST_F(AgendamentoRoutes, SaveReadVerifyCancel) {
    // a missing body counts as empty: the first check fails
    auto r = client->Put(base.c_str(), "", "application/json");
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body_json(r),
              (Json{{"error", "Tipo de agendamento invalido."}, {"motivo", "tipo_invalido"}}));
    EXPECT_EQ(client->Put(base.c_str(), "{nao", "application/json")->status, 400);

    r = salvar({{"tipo", "semanal"},
                {"horario", "08:30"},
                {"dias_semana", {" fri", "mon", "FRI"}},
                {"pasta_destino", (data_dir / "s").string()}});
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(body_json(r)["agendamento"]["dias_semana"], "MON,FRI");
    EXPECT_EQ(body_json(r)["agendamento"]["proxima_execucao"], "2026-09-14T08:30:00-03:00");
    EXPECT_EQ(body_json(client->Get(base.c_str()))["agendamento"]["tipo"], "semanal");

    Json v = body_json(client->Get((base + "/verificar").c_str()));
    ASSERT_TRUE(v["real"].is_object()) << v;
    EXPECT_EQ(v["real"]["status_windows"], "Pronto");
    // the task removed outside the program
    std::ofstream(data_dir / "table") << "";
    EXPECT_TRUE(body_json(client->Get((base + "/verificar").c_str()))["real"].is_null());

    Json l = body_json(client->Get("/api/agendamentos"));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]["cliente_nome"], "Loja Exemplo");

    EXPECT_EQ(body_json(client->Delete(base.c_str())), (Json{{"ok", true}}));
    EXPECT_EQ(body_json(client->Delete(base.c_str())), (Json{{"ok", true}})); // none left
    r = client->Get((base + "/verificar").c_str());
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body_json(r)["error"], "Este cliente nao tem agendamento configurado.");
    r = client->Post((base + "/testar").c_str(), "", "application/json");
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body_json(r)["motivo"], "sem_agendamento");
    r = client->Post((base + "/abrir-pasta").c_str(), "", "application/json");
    EXPECT_EQ(body_json(r)["motivo"], "sem_agendamento");
}

TEST_F(AgendamentoRoutes, RunsAndHistoryDownload) {
    agendamento::registrar_execucao(cid, "ok", "x", 3, 3);
    agendamento::registrar_execucao(424242, "erro", "cliente apagado");
    EXPECT_EQ(body_json(client->Get("/api/agendamentos/execucoes")).size(), 1u);
    EXPECT_EQ(body_json(client->Get("/api/agendamentos/execucoes?cliente_id=abc")).size(), 1u);
    EXPECT_EQ(body_json(client->Get("/api/agendamentos/execucoes?cliente_id=999")).size(), 0u);

    auto r = client->Get("/api/clients/999/agendamento/historico.xlsx");
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body_json(r)["error"], "Cliente nao encontrado");
    r = client->Get((base + "/historico.xlsx").c_str());
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body_json(r)["motivo"], "sem_historico");

    LegacyStockItem it;
    it.sku_id = "1";
    it.qtd = 4;
    agendamento::gravar_historico(cid, {it});
    r = client->Get((base + "/historico.xlsx").c_str());
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"),
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_NE(r->get_header_value("Content-Disposition")
                  .find("filename=\"Loja_Exemplo_Historico_Estoque_12Sep2026.xlsx\""),
              std::string::npos)
        << r->get_header_value("Content-Disposition");
    EXPECT_EQ(sheet_names(r->body), (std::vector<std::string>{"Historico"}));
}

TEST_F(AgendamentoRoutes, OnlyThisMachine) {
    for (const std::string &path :
         {std::string("/api/agendamento/status"), base, base + "/verificar",
          std::string("/api/agendamentos"), std::string("/api/agendamentos/execucoes"),
          base + "/historico.xlsx"}) {
        RawAnswer a = raw_get(port, path, "", "127.0.0.2");
        EXPECT_EQ(a.status, 403) << path;
        EXPECT_NE(a.body.find(MSG_APENAS_LOCAL), std::string::npos) << path;
    }
}

TEST_F(AgendamentoRoutes, DeletingTheClientCancelsItsSchedule) {
    ASSERT_EQ(salvar(diario())->status, 200);
    ASSERT_EQ(client->Delete(("/api/clients/" + std::to_string(cid)).c_str())->status, 200);
    EXPECT_FALSE(agendamento::obter(cid));
    std::ifstream in(data_dir / "table");
    std::string t((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(t.find("Morvelta\\Estoque"), std::string::npos) << t;
}

} // namespace
} // namespace morvelta::server::testing
