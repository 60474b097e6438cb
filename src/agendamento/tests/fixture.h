#pragma once
// A fresh data folder with its database, one client, a fixed clock and a crontab stand-in that
// keeps the table in a file (other users' lines included), for the schedule module's tests.

#include "agendamento/agendamento.h"
#include "common/tests/support.h"
#include "store/clients.h"
#include "table_scheduler.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace morvelta::agendamento::testing {

namespace fs = std::filesystem;

/// 2026-09-12T09:00:00-03:00 (a Saturday) plus `s` seconds.
inline std::chrono::system_clock::time_point brt_0900(long long s = 0) {
    // 2026-09-12T12:00:00Z
    return std::chrono::system_clock::time_point{std::chrono::seconds{1789214400 + s}};
}

/// The lines of another program that share the user's table.
inline const std::string OUTRAS_LINHAS = "MAILTO=dono@example.com\n"
                                         "15 3 * * * /usr/bin/backup --full # backup noturno\n";

class AgendamentoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        data = tmp.path() / "dados";
        fs::create_directories(data);
        fs::copy_file(MORVELTA_SOURCE_DIR "/src/agendamento/tests/fake_crontab.sh",
                      tmp.path() / "crontab");
        std::ofstream(tmp.path() / "table") << OUTRAS_LINHAS;
        morvelta::test_support::set_env("MORVELTA_CRONTAB", (tmp.path() / "crontab"));
        morvelta::test_support::set_env("XDG_CONFIG_HOME", (tmp.path() / "config"));
        store::set_paths(data, data);
#ifdef _WIN32
        set_scheduler(std::make_shared<TableScheduler>(tmp.path() / "table"));
#endif
        instalar();
        store::init_db();
        set_executavel("/opt/morvelta/morvelta", {"--data-dir", data.string()}, env_extra());
        set_relogio([this] { return agora; });
        cliente = add_client("Loja Exemplo");
    }
    void TearDown() override {
        set_relogio({});
        set_comando_extra({});
        set_scheduler(nullptr);
        morvelta::test_support::unset_env("MORVELTA_CRONTAB");
    }

    std::int64_t add_client(const std::string &nome) {
        Json d{
            {"nome", nome}, {"platform", "vtex"}, {"account", "acc"}, {"key", "k"}, {"token", "t"}};
        store::db_add_client(d);
        std::int64_t id = 0;
        for (const ClientRecord &c : store::load_clients())
            if (c.nome == nome)
                id = c.id;
        return id;
    }

    std::vector<std::pair<std::string, std::string>> env_extra() const {
        return {{"XDG_CONFIG_HOME", (tmp.path() / "config").string()}};
    }

    std::string tabela() const {
        std::ifstream in(tmp.path() / "table");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void escrever_tabela(const std::string &t) const { std::ofstream(tmp.path() / "table") << t; }

    ScheduleRecord salvar_diario(std::int64_t cid, const std::string &hora = "09:30") {
        return salvar(cid, "diario", hora, "", (tmp.path() / "snap").string(), std::nullopt);
    }

    test_support::TempDir tmp;
    fs::path data;
    std::chrono::system_clock::time_point agora = brt_0900();
    std::int64_t cliente = 0;
};

} // namespace morvelta::agendamento::testing
