#include "common/paths.h"
#include "common/tests/support.h"
#include "common/text.h"
#include "fixture.h"
#include "store/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace morvelta::agendamento::testing {
namespace {

using Dias = std::optional<std::vector<std::string>>;

// ---- salvar: the checks, in their order ------------------------------------------------------

TEST_F(AgendamentoTest, SaveValidationsInOrder) {
    const std::string pasta = (tmp.path() / "snap").string();
    const std::string semana_msg = "Escolha pelo menos 1 dia da semana.";
    // One call of `salvar` and its outcome. An empty `motivo` means the save has to succeed, and
    // the last field then holds the expected `dias_semana` instead of a message.
    struct Case {
        std::string tipo;
        std::optional<std::string> horario;
        std::string data;
        Dias dias;
        std::string motivo; // empty: saved
        std::string mensagem_ou_dias;
    };
    // The first case has both a bad type and a bad time and expects the type's error, which pins
    // the order of the checks. In the weekly cases the day codes are trimmed, put in upper case,
    // freed of duplicates and sorted from Monday: " fri", "mon", "FRI" is stored as "MON,FRI".
    const Case cases[] = {
        {"mensal", "24:00", "", {}, "tipo_invalido", "Tipo de agendamento invalido."},
        {"", "09:00", "", {}, "tipo_invalido", "Tipo de agendamento invalido."},
        {"diario", "24:00", "", {}, "horario_invalido", "Horario invalido (use HH:MM)."},
        {"diario", "9:00", "", {}, "horario_invalido", "Horario invalido (use HH:MM)."},
        {"diario", "09:60", "", {}, "horario_invalido", "Horario invalido (use HH:MM)."},
        {"diario", std::nullopt, "", {}, "horario_invalido", "Horario invalido (use HH:MM)."},
        {"diario", "00:00", "", {}, "", ""},
        {"diario", "23:59", "", {}, "", ""},
        {"unico",
         "09:00",
         "2026-02-30",
         {},
         "data_invalida",
         "Escolha uma data valida para o agendamento unico."},
        {"unico",
         "09:00",
         "2026-9-13",
         {},
         "data_invalida",
         "Escolha uma data valida para o agendamento unico."},
        {"unico",
         "09:00",
         "",
         {},
         "data_invalida",
         "Escolha uma data valida para o agendamento unico."},
        // the present minute (now is 09:00:00) is not the future; a minute later is
        {"unico", "09:00", "2026-09-12", {}, "data_no_passado", "Escolha uma data/hora no futuro."},
        {"unico", "08:59", "2026-09-12", {}, "data_no_passado", "Escolha uma data/hora no futuro."},
        {"unico", "09:01", " 2026-09-12 ", {}, "", ""},
        {"semanal", "08:30", "", Dias{{" fri", "mon", "FRI"}}, "", "MON,FRI"},
        {"semanal", "08:30", "", Dias{{"sun", "MON", "wed"}}, "", "MON,WED,SUN"},
        {"semanal", "08:30", "", Dias{std::vector<std::string>{}}, "dias_semana_invalido",
         semana_msg},
        {"semanal", "08:30", "", Dias{{"  ", ""}}, "dias_semana_invalido", semana_msg},
        {"semanal", "08:30", "", std::nullopt, "dias_semana_invalido", semana_msg},
        {"semanal", "08:30", "", Dias{{"MON", "XYZ"}}, "dias_semana_invalido",
         "Dia da semana invalido."},
    };
    // All cases use the same client, so a successful one replaces the schedule left by the one
    // before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tipo + " " + c.horario.value_or("<none>") + " " + c.data);
        try {
            const ScheduleRecord r = salvar(cliente, c.tipo, c.horario, c.data, pasta, c.dias);
            // Reached only when nothing was thrown, so a case that expects an error fails here.
            // The opposite mistake is caught below, where the thrown code is compared with an
            // empty one.
            ASSERT_EQ(c.motivo, "") << "saved, expected " << c.mensagem_ou_dias;
            EXPECT_EQ(r["tipo"], c.tipo);
            EXPECT_EQ(r["dias_semana"], c.mensagem_ou_dias);
            // Only a single run keeps its date, and keeps it trimmed; the other types return an
            // empty text.
            EXPECT_EQ(r["data"], c.tipo == "unico" ? trim(c.data) : "");
        } catch (const AgendamentoError &e) {
            EXPECT_EQ(e.motivo(), c.motivo);
            EXPECT_EQ(e.mensagem(), c.mensagem_ou_dias);
        }
    }
}

TEST_F(AgendamentoTest, DailyIgnoresADateAndWeeklyDropsIt) {
    const std::string pasta = (tmp.path() / "snap").string();
    // A daily schedule uses neither the date nor the days. Both are valid here, so the empty
    // fields below show that they were dropped and not rejected.
    const ScheduleRecord r = salvar(cliente, "diario", "09:00", "2026-10-10", pasta, Dias{{"MON"}});
    EXPECT_EQ(r["data"], "");
    EXPECT_EQ(r["dias_semana"], "");
}

TEST_F(AgendamentoTest, FolderAndClientChecksComeAfterTheFields) {
    // A regular file cannot have children, so creating the folder fails for root too, unlike a
    // check that relies on permissions.
    const fs::path arquivo = tmp.write("um_arquivo", "x");
    try {
        salvar(cliente, "diario", "09:00", "", (arquivo / "sub").string(), std::nullopt);
        FAIL() << "a folder under a file was accepted";
    } catch (const AgendamentoError &e) {
        EXPECT_EQ(e.motivo(), "pasta_invalida");
        // The text between the parentheses comes from the system and may vary, so only the fixed
        // start and end are compared.
        EXPECT_TRUE(e.mensagem().starts_with("Nao foi possivel gravar na pasta escolhida ("));
        EXPECT_TRUE(e.mensagem().ends_with(")."));
    }
    try {
        salvar(9999, "diario", "09:00", "", (tmp.path() / "nova").string(), std::nullopt);
        FAIL() << "an unknown client was accepted";
    } catch (const AgendamentoError &e) {
        EXPECT_EQ(e.motivo(), "cliente_inexistente");
        EXPECT_EQ(e.mensagem(), "Cliente nao encontrado.");
    }
    // the folder was validated (and created) before the client check
    EXPECT_TRUE(fs::is_directory(tmp.path() / "nova"));
    // The write probe has to clean up after itself, or each save would leave a stray file in the
    // user's folder.
    EXPECT_FALSE(fs::exists(tmp.path() / "nova" / ".morvelta_teste_escrita.tmp"));
    // Neither failure may touch the crontab: the checks run before any task is created.
    EXPECT_EQ(tabela(), OUTRAS_LINHAS);
}

TEST_F(AgendamentoTest, FolderValidationExpandsTildeAndStoresEmptyAsDot) {
    const char *old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    morvelta::test_support::set_env("HOME", tmp.path());
    // Compared as paths: Windows writes the separator after the home folder as "\\".
    EXPECT_EQ(path_from_utf8(_validar_pasta("~/capturas")), tmp.path() / "capturas");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "capturas"));
    morvelta::test_support::set_env("HOME", saved_home);
    EXPECT_EQ(_validar_pasta(""), ".");
    // The page's text is UTF-8: the folder gets that name, not its bytes in the code page.
    const std::string nome = "destino-\xc3\xa7\xc3\xa3o"; // "destino-ção"
    const std::string destino = path_to_utf8(tmp.path() / path_from_utf8(nome));
    EXPECT_EQ(_validar_pasta(destino), destino);
    EXPECT_TRUE(fs::is_directory(tmp.path() / path_from_utf8(nome)));
    bool found = false;
    for (const auto &e : fs::directory_iterator(tmp.path()))
        found = found || path_to_utf8(e.path().filename()) == nome;
    EXPECT_TRUE(found);
#ifdef _WIN32
    // A file where the folder should be cannot take the test file.
    const fs::path arquivo = tmp.write("um_arquivo", "x");
    EXPECT_THROW(_validar_pasta(path_to_utf8(arquivo / "sub")), AgendamentoError);
#else
    if (::geteuid() != 0) { // root writes anywhere
        const fs::path ro = tmp.path() / "somente_leitura";
        fs::create_directories(ro);
        ::chmod(ro.c_str(), 0555);
        EXPECT_THROW(_validar_pasta(ro.string()), AgendamentoError);
        ::chmod(ro.c_str(), 0755);
    }
#endif
}

// ---- the task in the user's crontab ----------------------------------------------------------

#ifndef _WIN32
// The crontab's own text (a Windows path's backslashes are quoted for cron), the machine's zones
// and the query of the line: the Linux layer's (Windows runs schtasks).
TEST_F(AgendamentoTest, SaveReplaceCancelKeepOtherLines) {
    const ScheduleRecord r = salvar_diario(cliente, "09:30");
    EXPECT_EQ(r["task_name"], "Morvelta\\Estoque - " + std::to_string(cliente));
    EXPECT_EQ(r["criado_em"], "2026-09-12T09:00:00-03:00");
    const std::string marca = " # Morvelta\\Estoque - " + std::to_string(cliente);
    // 09:30 in Brasilia is 12:30 on this machine's UTC clock
    const std::string linha1 = "30 12 * * * XDG_CONFIG_HOME='" + (tmp.path() / "config").string() +
                               "' '/opt/morvelta/morvelta' '--agendado' '" +
                               std::to_string(cliente) + "' '--data-dir' '" + data.string() + "'" +
                               marca;
    EXPECT_EQ(tabela(), OUTRAS_LINHAS + linha1 + "\n");

    // An edit replaces the line whole and keeps the first save's moment.
    relogio->set_wall(brt_0900(3600));
    const ScheduleRecord e =
        salvar(cliente, "semanal", "07:15", "", (tmp.path() / "snap").string(), Dias{{"wed"}});
    EXPECT_EQ(e["criado_em"], "2026-09-12T09:00:00-03:00");
    EXPECT_EQ(e["horario"], "07:15");
    const std::string t = tabela();
    EXPECT_TRUE(t.starts_with(OUTRAS_LINHAS));
    EXPECT_EQ(t.find(linha1), std::string::npos);
    EXPECT_NE(t.find("15 10 * * 3 "), std::string::npos);
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 3);

    EXPECT_TRUE(cancelar(cliente));
    EXPECT_EQ(tabela(), OUTRAS_LINHAS);
    EXPECT_FALSE(obter(cliente));
    EXPECT_FALSE(cancelar(cliente)); // nothing left to cancel
}

// The machine's offset changes after a save (it moved zone, or daylight saving began): listing
// the schedules rewrites the line for the new offset; a line of the same name that starts
// another command (another copy of the program, another data folder) is left alone.
TEST_F(AgendamentoTest, LinesFollowTheMachinesOffset) {
    salvar_diario(cliente, "08:30");
    const std::int64_t outro = add_client("Loja Outra");
    salvar(outro, "semanal", "22:30", "", (tmp.path() / "snap").string(), Dias{{"MON"}});
    const std::string antes = tabela();
    ASSERT_NE(antes.find("30 11 * * * "), std::string::npos) << antes;
    ASSERT_NE(antes.find("30 1 * * 2 "), std::string::npos) << antes;
    EXPECT_TRUE(sincronizar_tarefas().empty()) << "nothing to do on the same offset";
    EXPECT_EQ(tabela(), antes);

    // The other client's line now starts another program.
    const std::string marca = " # " + _task_name(outro);
    std::string t = antes;
    const std::size_t fim = t.find(marca);
    const std::size_t inicio = t.rfind('\n', fim) + 1;
    const std::string alheia =
        "30 1 * * 2 '/outro/morvelta' '--agendado' '" + std::to_string(outro) + "'" + marca;
    t.replace(inicio, fim + marca.size() - inicio, alheia);
    escrever_tabela(t);

    mudar_zona("IST-5:30");
    EXPECT_EQ(listar().size(), 2u);
    const std::string depois = tabela();
    EXPECT_TRUE(depois.starts_with(OUTRAS_LINHAS)) << depois;
    EXPECT_NE(depois.find("0 17 * * * "), std::string::npos) << depois; // 08:30 BRT in India
    EXPECT_EQ(depois.find("30 11 * * * "), std::string::npos) << depois;
    EXPECT_NE(depois.find(alheia), std::string::npos) << depois;
    EXPECT_TRUE(sincronizar_tarefas().empty());
}

TEST_F(AgendamentoTest, QueryReadsTheLineCronHolds) {
    salvar_diario(cliente, "09:30");
    const auto real = consultar_tarefa_real(_task_name(cliente));
    ASSERT_TRUE(real);
    EXPECT_EQ((*real)["status_windows"], "Pronto");
    // told in Brasilia time, though the line holds the machine's 12:30
    EXPECT_TRUE((*real)["proxima_execucao_windows"].get<std::string>().ends_with(
        " 09:30:00 (horario de Brasilia)"))
        << (*real)["proxima_execucao_windows"];

    // The user removes the line by hand: the scheduler no longer knows the task.
    escrever_tabela(OUTRAS_LINHAS);
    EXPECT_FALSE(consultar_tarefa_real(_task_name(cliente)));
    EXPECT_TRUE(obter(cliente)); // the row stays; the page says the task was not found
    // Cancelling still works, and leaves the other lines alone.
    EXPECT_TRUE(cancelar(cliente));
    EXPECT_EQ(tabela(), OUTRAS_LINHAS);
}

#endif // _WIN32

// A one-time schedule decades ahead is saved, computed and seen by the scheduler as pending,
// not as expired.
TEST_F(AgendamentoTest, OneTimeDateUpTo2099) {
    const std::string pasta = (tmp.path() / "snap").string();
    const ScheduleRecord r = salvar(cliente, "unico", "09:00", "2099-12-31", pasta, std::nullopt);
    EXPECT_EQ(r["proxima_execucao"], "2099-12-31T09:00:00-03:00");
    // 09:00 in Brasilia is 12:00 on the fixture's UTC machine
    EXPECT_NE(tabela().find("0 12 31 12 * [ \"$(date +\\%Y)\" = \"2099\" ] && "), std::string::npos)
        << tabela();
    const auto real = consultar_tarefa_real(_task_name(cliente));
    ASSERT_TRUE(real);
    EXPECT_EQ((*real)["status_windows"], "Pronto");
    EXPECT_TRUE((*real)["proxima_execucao_windows"].get<std::string>().starts_with("31/12/2099 "))
        << real->dump();
}

TEST_F(AgendamentoTest, AUserWithoutATableStartsOne) {
    fs::remove(tmp.path() / "table");
    EXPECT_FALSE(consultar_tarefa_real(_task_name(cliente)));
    salvar_diario(cliente);
    EXPECT_NE(tabela().find("Morvelta\\Estoque - "), std::string::npos);
}

// The crontab tool's own failures and the detached start of its command, as the Linux layer
// makes them (Windows: platform/scheduler_win.cpp runs schtasks).
#ifndef _WIN32
TEST_F(AgendamentoTest, SchedulerFailuresBecomeTheModulesErrors) {
    // a crontab that refuses every write: the save fails and the row is not written
    const fs::path recusa =
        tmp.write("recusa", "#!/bin/sh\n[ \"$1\" = -l ] && exit 0\n"
                            "echo 'crontab: instalacao recusada' >&2\nexit 1\n");
    ::chmod(recusa.c_str(), 0755);
    morvelta::test_support::set_env("MORVELTA_CRONTAB", recusa);
    try {
        salvar_diario(cliente);
        FAIL();
    } catch (const AgendamentoError &e) {
        EXPECT_EQ(e.motivo(), "schtasks_falhou");
        EXPECT_EQ(e.mensagem(), "O agendador do sistema (cron) recusou criar a tarefa agendada "
                                "(crontab: instalacao recusada).");
    }
    EXPECT_FALSE(obter(cliente));

    // a refusal without a word still says something between the parentheses
    const fs::path muda = tmp.write("muda", "#!/bin/sh\n[ \"$1\" = -l ] && exit 0\nexit 3\n");
    ::chmod(muda.c_str(), 0755);
    morvelta::test_support::set_env("MORVELTA_CRONTAB", muda);
    try {
        salvar_diario(cliente);
        FAIL();
    } catch (const AgendamentoError &e) {
        EXPECT_EQ(e.motivo(), "schtasks_falhou");
        EXPECT_EQ(e.mensagem(), "O agendador do sistema (cron) recusou criar a tarefa agendada (" +
                                    muda.string() + " terminou com o codigo 3 sem mensagem).");
    }

    morvelta::test_support::set_env("MORVELTA_CRONTAB", (tmp.path() / "nao_existe"));
    try {
        salvar_diario(cliente);
        FAIL();
    } catch (const AgendamentoError &e) {
        EXPECT_EQ(e.motivo(), "erro");
        EXPECT_TRUE(
            e.mensagem().starts_with("Nao foi possivel falar com o agendador do sistema (cron): "))
            << e.mensagem();
    }
}

TEST_F(AgendamentoTest, FireNowStartsTheCommandDetachedWithABareEnvironment) {
    EXPECT_THROW(
        {
            try {
                disparar_tarefa(cliente);
            } catch (const AgendamentoError &e) {
                EXPECT_EQ(e.motivo(), "sem_agendamento");
                throw;
            }
        },
        AgendamentoError);

    // The task's program: writes its arguments and environment, then waits on its input.
    const fs::path marca = tmp.path() / "disparada";
    const fs::path prog = tmp.write(
        "prog.sh", "#!/bin/sh\n{ echo \"$@\"; env | sort; ls /proc/$$/fd; } > '" + marca.string() +
                       ".tmp'\nmv '" + marca.string() + ".tmp' '" + marca.string() + "'\n");
    ::chmod(prog.c_str(), 0755);
    set_executavel(prog, {"--data-dir", data.string()}, env_extra());
    salvar_diario(cliente);
    // a descriptor of this process that a careless start would hand down
    const int herdado = ::open("/dev/null", O_RDONLY);
    ASSERT_EQ(::dup2(herdado, 77), 77);
    EXPECT_TRUE(disparar_tarefa(cliente));
    ::close(77);
    ::close(herdado);
    // The run is another process; wait (bounded) for what it wrote.
    for (int i = 0; i < 500 && !fs::exists(marca); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(marca);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string out = ss.str();
    EXPECT_TRUE(out.starts_with("--agendado " + std::to_string(cliente) + " --data-dir " +
                                data.string() + "\n"))
        << out;
    EXPECT_NE(out.find("XDG_CONFIG_HOME=" + (tmp.path() / "config").string()), std::string::npos);
    EXPECT_EQ(out.find("MORVELTA_CRONTAB="), std::string::npos) << "inherited environment";
    EXPECT_EQ(out.find("\n77\n"), std::string::npos) << "inherited descriptor: " << out;

    // a task removed from the table by hand cannot be fired
    escrever_tabela(OUTRAS_LINHAS);
    try {
        disparar_tarefa(cliente);
        FAIL();
    } catch (const AgendamentoError &e) {
        EXPECT_EQ(e.motivo(), "schtasks_falhou");
        EXPECT_TRUE(e.mensagem().starts_with("Nao foi possivel disparar a tarefa ("));
    }
}
#endif // _WIN32

TEST_F(AgendamentoTest, OpenFolderChecksTheStoredFolder) {
    try {
        abrir_pasta(cliente);
        FAIL();
    } catch (const AgendamentoError &e) {
        EXPECT_EQ(e.motivo(), "sem_agendamento");
    }
    salvar_diario(cliente);
    // Saving created the folder, so it has to be removed afterwards to reach this error.
    fs::remove_all(tmp.path() / "snap");
    try {
        abrir_pasta(cliente);
        FAIL();
    } catch (const AgendamentoError &e) {
        EXPECT_EQ(e.motivo(), "pasta_nao_encontrada");
        EXPECT_EQ(e.mensagem(), "A pasta configurada nao existe mais no disco.");
    }
}

TEST_F(AgendamentoTest, ListJoinsClientsOrderedByName) {
    const std::int64_t b = add_client("Bazar");
    const std::int64_t z = add_client("Zeta");
    // Saved in an order that differs from the alphabetical one, so the expected result cannot come
    // from insertion order.
    salvar_diario(z);
    salvar_diario(cliente);
    salvar_diario(b);
    // a row whose client is gone is not listed
    store::db_delete_client(z);
    EXPECT_EQ(tabela().find("Estoque - " + std::to_string(z)), std::string::npos);
    {
        // Written straight to the database, because `salvar` refuses a client that does not exist.
        store::Connection conn(data / "vtex_clientes.db");
        conn.run("INSERT INTO agendamentos (cliente_id, tipo, horario, pasta_destino, task_name, "
                 "criado_em) VALUES (777, 'diario', '10:00', '.', 'x', 'y')");
    }
    const auto l = listar();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0]["cliente_nome"], "Bazar");
    EXPECT_EQ(l[1]["cliente_nome"], "Loja Exemplo");
    // The time 09:30 is still ahead of the clock's 09:00, so the next run is today.
    EXPECT_EQ(l[1]["proxima_execucao"], "2026-09-12T09:30:00-03:00");
    // key order: the eight columns, the next run, the client's name
    std::vector<std::string> keys;
    // The record keeps its keys in insertion order, so this also fails when a column is added or
    // moved.
    for (auto it = l[0].begin(); it != l[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"cliente_id", "tipo", "horario", "data",
                                              "pasta_destino", "task_name", "criado_em",
                                              "dias_semana", "proxima_execucao", "cliente_nome"}));
}

TEST_F(AgendamentoTest, DeletingAClientCancelsItsSchedule) {
    salvar_diario(cliente);
    // The test never calls `cancelar` itself; the schedule goes through the deletion hook that
    // `instalar` registers with the client store.
    EXPECT_EQ(store::db_delete_client(cliente), 1);
    EXPECT_FALSE(obter(cliente));
    EXPECT_EQ(tabela(), OUTRAS_LINHAS);
}

// ---- pure rules ------------------------------------------------------------------------------

TEST(ProximaExecucao, FromTheStoredRowWithAnInjectedNow) {
    struct Case {
        Json row;
        long long now_offset_s; // from Saturday 2026-09-12 09:00:00 BRT
        std::optional<std::string> next;
    };
    const auto row = [](std::string tipo, std::string hora, std::string data = "",
                        std::string dias = "") {
        return Json{{"tipo", tipo}, {"horario", hora}, {"data", data}, {"dias_semana", dias}};
    };
    constexpr long long DAY = 86400;
    const Case cases[] = {
        {row("diario", "09:00"), 0, "2026-09-13T09:00:00-03:00"},
        {row("diario", "09:00"), -60, "2026-09-12T09:00:00-03:00"},
        {row("diario", "00:00"), 0, "2026-09-13T00:00:00-03:00"},
        {row("diario", "23:59"), 0, "2026-09-12T23:59:00-03:00"},
        // MON only: asked on a Monday after its time, then on a Sunday
        {row("semanal", "08:00", "", "MON"), 2 * DAY, "2026-09-21T08:00:00-03:00"},
        {row("semanal", "08:00", "", "MON"), DAY, "2026-09-14T08:00:00-03:00"},
        {row("semanal", "10:00", "", "MON,SAT"), 0, "2026-09-12T10:00:00-03:00"},
        {row("semanal", "09:00", "", "SAT"), 0, "2026-09-19T09:00:00-03:00"},
        {row("semanal", "08:00", "", ""), 0, std::nullopt},
        {row("semanal", "08:00", "", "XYZ,mon"), 0, std::nullopt},
        {row("unico", "09:01", "2026-09-12"), 0, "2026-09-12T09:01:00-03:00"},
        {row("unico", "09:00", "2026-09-12"), 0, std::nullopt},
        {row("unico", "09:00", ""), 0, std::nullopt},
        {row("unico", "09:00", "2026-02-30"), 0, std::nullopt},
        // the computation is in UTC-3: 02:00 UTC on the 13th is still the 12th there
        {row("diario", "23:30"), 14 * 3600, "2026-09-12T23:30:00-03:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(proxima_execucao(c.row, brt_0900(c.now_offset_s)), c.next) << c.row.dump();
}

TEST_F(AgendamentoTest, DefaultFolderAndTaskCommand) {
    const fs::path raiz = data / "Agendamentos";
    // Characters that Windows forbids in file names each become an underscore, while the inner
    // space stays.
    EXPECT_EQ(pasta_padrao("Loja: A/B"), (raiz / "Loja_ A_B").string());
    EXPECT_EQ(pasta_padrao("???"), (raiz / "___").string());
    EXPECT_EQ(pasta_padrao("   "), (raiz / "Cliente").string());
    // The outer spaces go first, then each of the six forbidden characters is replaced singly: one
    // underscore before the "a" and five after it.
    EXPECT_EQ(pasta_padrao(" <a>|\"*\\ "), (raiz / "_a_____").string());

    set_comando_extra([](std::int64_t cid) {
        return std::vector<std::pair<std::string, std::string>>{{"X", std::to_string(cid)}};
    });
    // The command is built from the id alone, so 42 needs no client or schedule behind it.
    const platform::TaskCommand cmd = _comando_agendado(42);
    EXPECT_EQ(cmd.executable, "/opt/morvelta/morvelta");
    EXPECT_EQ(cmd.args,
              (std::vector<std::string>{"--agendado", "42", "--data-dir", data.string()}));
    // The settings common to all tasks come first and the client's own are added after them; the
    // comparison fixes that order.
    auto env = env_extra();
    env.emplace_back("X", "42");
    EXPECT_EQ(cmd.env, env);
}

} // namespace
} // namespace morvelta::agendamento::testing
