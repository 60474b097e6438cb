#include "platform/detail/processo.h"
#include "platform/scheduler.h"

#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace morvelta::platform {
namespace {

using V = std::vector<std::string>;

const TaskCommand CMD{R"(C:\Program Files\Morvelta\morvelta.exe)", {"--agendado", "7"}, {}};

TEST(Schtasks, CommandTextQuotesTheExecutableAndSpacedArguments) {
    EXPECT_EQ(schtasks::comando_texto(CMD),
              R"("C:\Program Files\Morvelta\morvelta.exe" --agendado 7)");
    TaskCommand with_dir = CMD;
    with_dir.args.insert(with_dir.args.end(), {"--data-dir", R"(D:\meus dados)"});
    EXPECT_EQ(
        schtasks::comando_texto(with_dir),
        R"("C:\Program Files\Morvelta\morvelta.exe" --agendado 7 --data-dir "D:\meus dados")");
}

TEST(Schtasks, CreateArgumentsPerType) {
    const std::string tn = R"(Morvelta\Estoque - 7)";
    const V common{"/create", "/tn", tn, "/tr", "CMD", "/f"};
    struct Case {
        TaskSchedule when;
        bool mes_primeiro;
        V tail;
    };
    const Case cases[] = {
        {{"diario", "09:00", "", {}}, false, {"/sc", "DAILY", "/st", "09:00"}},
        {{"semanal", "08:30", "", {"MON", "WED", "FRI"}},
         false,
         {"/sc", "WEEKLY", "/d", "MON,WED,FRI", "/st", "08:30"}},
        {{"unico", "23:59", "2026-09-12", {}},
         false,
         {"/sc", "ONCE", "/sd", "12/09/2026", "/st", "23:59"}},
        {{"unico", "23:59", "2026-09-12", {}},
         true,
         {"/sc", "ONCE", "/sd", "09/12/2026", "/st", "23:59"}},
    };
    for (const Case &c : cases) {
        V expected = common;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(schtasks::argumentos_criar(tn, "CMD", c.when, c.mes_primeiro), expected)
            << c.when.tipo;
    }
    EXPECT_EQ(schtasks::argumentos_apagar(tn), (V{"/delete", "/tn", tn, "/f"}));
    EXPECT_EQ(schtasks::argumentos_consultar(tn), (V{"/query", "/tn", tn, "/fo", "CSV", "/nh"}));
    EXPECT_EQ(schtasks::argumentos_disparar(tn), (V{"/run", "/tn", tn}));
}

TEST(Schtasks, MonthFirstRetryIsAskedByAMessageMentioningData) {
    EXPECT_TRUE(schtasks::pede_mes_primeiro("", "ERRO: Data de inicio invalida."));
    EXPECT_TRUE(schtasks::pede_mes_primeiro("ERROR: Invalid start DATA.", "  "));
    EXPECT_FALSE(schtasks::pede_mes_primeiro("", "ERRO: Acesso negado."));
    // the error output wins over the normal output
    EXPECT_FALSE(schtasks::pede_mes_primeiro("data", "Acesso negado"));
}

TEST(Schtasks, FailureDetailIsTrimmedAndCut) {
    EXPECT_EQ(schtasks::detalhe("saida", "  ERRO: recusado.\r\n"), "ERRO: recusado.");
    EXPECT_EQ(schtasks::detalhe("  so a saida \n", ""), "so a saida");
    EXPECT_EQ(schtasks::detalhe("", std::string(300, 'x')), std::string(200, 'x'));
}

TEST(Schtasks, CommandOf261CharactersFitsAnd262DoesNot) {
    // "\"" + exe + "\"" + " --agendado 7" = exe + 15 characters
    const std::size_t fixed = 2 + std::string(" --agendado 7").size();
    for (auto [len, fits] : {std::pair{261u, true}, std::pair{262u, false}}) {
        TaskCommand c{"C:\\" + std::string(len - fixed - 3, 'a'), {"--agendado", "7"}, {}};
        const std::string text = schtasks::comando_texto(c);
        ASSERT_EQ(text.size(), len);
        EXPECT_EQ(schtasks::comando_cabe(c), fits) << len;
    }
}

TEST(Schtasks, QueryCsvParsing) {
    struct Case {
        int status;
        std::string out;
        std::optional<TaskState> expected;
    };
    const Case cases[] = {
        {0, "\"\\Morvelta\\Estoque - 7\",\"12/09/2026 09:00:00\",\"Pronto\"\r\n",
         TaskState{"12/09/2026 09:00:00", "Pronto"}},
        {0, "\n  \"\\Morvelta\\Estoque - 7\",\"N/D\",\"Desabilitado\"\n\"outra\",\"x\",\"y\"\n",
         TaskState{"N/D", "Desabilitado"}},
        {1, "\"a\",\"b\",\"c\"", std::nullopt}, // the scheduler does not know the task
        {0, "   \r\n", std::nullopt},
        {0, "\"a\",\"b\"", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto got = schtasks::ler_consulta(c.status, c.out);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.out;
        if (got) {
            EXPECT_EQ(got->proxima_execucao, c.expected->proxima_execucao);
            EXPECT_EQ(got->status, c.expected->status);
        }
    }
}

// ---- crontab lines ---------------------------------------------------------------------------

const TaskCommand LINUX_CMD{"/opt/mv/morvelta", {"--agendado", "7"}, {}};
const std::string TN = R"(Morvelta\Estoque - 7)";

TEST(CronLine, FieldsPerTypeAndTheMarker) {
    EXPECT_EQ(cron::linha(TN, LINUX_CMD, {"diario", "09:05", "", {}}),
              R"(5 9 * * * '/opt/mv/morvelta' '--agendado' '7' # Morvelta\Estoque - 7)");
    EXPECT_EQ(cron::linha(TN, LINUX_CMD, {"semanal", "08:30", "", {"MON", "FRI", "SUN"}}),
              R"(30 8 * * 1,5,0 '/opt/mv/morvelta' '--agendado' '7' # Morvelta\Estoque - 7)");
    EXPECT_EQ(cron::linha(TN, LINUX_CMD, {"unico", "00:00", "2026-09-02", {}}),
              R"x(0 0 2 9 * [ "$(date +\%Y)" = "2026" ] && '/opt/mv/morvelta' '--agendado' '7')x"
              R"( # Morvelta\Estoque - 7)");
}

TEST(CronLine, WordsAreQuotedForTheShellAndPercentForCron) {
    const TaskCommand c{"/home/o'neil/100% mv/morvelta",
                        {"--agendado", "7", "--data-dir", "/d/$(rm -rf ~)"},
                        {{"XDG_CONFIG_HOME", "/c fg"}}};
    EXPECT_EQ(cron::linha(TN, c, {"diario", "09:00", "", {}}),
              "0 9 * * * XDG_CONFIG_HOME='/c fg' '/home/o'\\''neil/100\\% mv/morvelta' "
              "'--agendado' '7' '--data-dir' '/d/$(rm -rf ~)' # Morvelta\\Estoque - 7");
}

TEST(CronTable, ReplaceAppendRemoveKeepOtherLines) {
    const std::string others = "MAILTO=eu@x\n# comentario # Morvelta\\Estoque - 7\n"
                               "0 1 * * * /bin/backup # Morvelta\\Estoque - 17\n";
    const std::string l1 = "0 9 * * * a # Morvelta\\Estoque - 7";
    const std::string l2 = "0 10 * * * b # Morvelta\\Estoque - 7";
    const std::string with1 = cron::substituir(others, TN, l1);
    EXPECT_EQ(with1, others + l1 + "\n");
    const std::string with2 = cron::substituir(with1, TN, l2);
    EXPECT_EQ(with2, others + l2 + "\n");
    EXPECT_EQ(cron::encontrar(with2, TN), l2);
    EXPECT_EQ(cron::substituir(with2, TN, ""), others);
    EXPECT_FALSE(cron::encontrar(others, TN)); // the comment and the "- 17" line are not ours
    EXPECT_EQ(cron::substituir("", TN, l1), l1 + "\n");
    EXPECT_EQ(cron::substituir("x y", TN, l1), "x y\n" + l1 + "\n");
}

std::chrono::system_clock::time_point local(int y, int mo, int d, int h, int mi) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(CronLine, NextRunFromTheLineItself) {
    const auto now = local(2026, 9, 12, 9, 0); // a Saturday
    struct Case {
        TaskSchedule when;
        std::optional<std::chrono::system_clock::time_point> next;
    };
    const Case cases[] = {
        {{"diario", "09:00", "", {}}, local(2026, 9, 13, 9, 0)},
        {{"diario", "09:01", "", {}}, local(2026, 9, 12, 9, 1)},
        {{"semanal", "08:00", "", {"MON"}}, local(2026, 9, 14, 8, 0)},
        {{"semanal", "10:00", "", {"SAT"}}, local(2026, 9, 12, 10, 0)},
        {{"unico", "10:00", "2026-09-12", {}}, local(2026, 9, 12, 10, 0)},
        {{"unico", "08:00", "2026-09-12", {}}, std::nullopt}, // its moment has passed
        {{"unico", "08:00", "2027-01-05", {}}, local(2027, 1, 5, 8, 0)},
    };
    for (const Case &c : cases) {
        const auto got = cron::proxima(cron::linha(TN, LINUX_CMD, c.when), now);
        EXPECT_EQ(got, c.next) << c.when.tipo << " " << c.when.horario << " " << c.when.data;
    }
    EXPECT_FALSE(cron::proxima("garbage", now));
}

// ---- running the scheduler's tool ------------------------------------------------------------

// The crontab tool is run by the Linux layer's process runner.
#ifndef _WIN32
TEST(Processo, CapturesBothOutputsFeedsInputAndStopsAtTheLimit) {
    using std::chrono::milliseconds;
    const auto s = detail::executar({"/bin/sh", "-c", "cat; echo erro >&2; exit 3"},
                                    "linha 1\nlinha 2\n", milliseconds(5000));
    EXPECT_EQ(s.status, 3);
    EXPECT_EQ(s.out, "linha 1\nlinha 2\n");
    EXPECT_EQ(s.err, "erro\n");
    // a program that leaves its input unread does not take this process down
    const std::string grande(1 << 20, 'x');
    EXPECT_EQ(detail::executar({"/bin/true"}, grande, milliseconds(5000)).status, 0);
    try {
        detail::executar({"/bin/sleep", "5"}, "", milliseconds(100));
        FAIL() << "no time-out";
    } catch (const SchedulerError &e) {
        EXPECT_EQ(e.kind(), SchedulerError::Kind::Timeout);
    }
    try {
        detail::executar({"/nao/existe"}, "", milliseconds(1000));
        FAIL() << "started a missing program";
    } catch (const SchedulerError &e) {
        EXPECT_EQ(e.kind(), SchedulerError::Kind::NotStarted);
        EXPECT_FALSE(e.detail().empty());
    }
}

#endif // _WIN32

} // namespace
} // namespace morvelta::platform
