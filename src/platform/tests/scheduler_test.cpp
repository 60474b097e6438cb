#include "common/paths.h"
#include "platform/detail/processo.h"
#include "platform/scheduler.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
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

// A folder with accents keeps them (UTF-8, as the arguments) and counts one character each.
TEST(Schtasks, CommandTextOfAFolderWithAccents) {
    const std::string pasta = "C:\\Users\\Jo\xc3\xa3o\\Programas\\"; // "João"
    TaskCommand c{path_from_utf8(pasta + "morvelta.exe"), {"--agendado", "7"}, {}};
    EXPECT_EQ(schtasks::comando_texto(c), "\"" + pasta + "morvelta.exe\" --agendado 7");
    const std::size_t fixed = 2 + std::string(" --agendado 7").size() + pasta.size() - 1;
    for (auto [len, fits] : {std::pair{261u, true}, std::pair{262u, false}}) {
        c.executable = path_from_utf8(pasta + std::string(len - fixed, 'a'));
        EXPECT_EQ(schtasks::comando_cabe(c), fits) << len;
    }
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

using std::chrono::minutes;
using std::chrono::system_clock;

/// A machine whose clock keeps a fixed offset from UTC.
cron::Deslocamento fixo(minutes m) {
    return [m](system_clock::time_point) { return m; };
}
const cron::Deslocamento EM_BRT = fixo(minutes(-180));

/// The instant of a Brasilia wall time.
system_clock::time_point brt(int y, unsigned mo, unsigned d, int h, int mi) {
    using namespace std::chrono;
    return sys_days(year_month_day{year(y), month(mo), day(d)}) + hours(h + 3) + minutes(mi);
}

/// The line in Brasilia time on a machine kept in Brasilia time.
std::string linha_brt(const TaskCommand &cmd, const TaskSchedule &when) {
    return cron::linha(TN, cmd, when, brt(2026, 9, 12, 9, 0), EM_BRT);
}

TEST(CronLine, FieldsPerTypeAndTheMarker) {
    EXPECT_EQ(linha_brt(LINUX_CMD, {"diario", "09:05", "", {}}),
              R"(5 9 * * * '/opt/mv/morvelta' '--agendado' '7' # Morvelta\Estoque - 7)");
    EXPECT_EQ(linha_brt(LINUX_CMD, {"semanal", "08:30", "", {"MON", "FRI", "SUN"}}),
              R"(30 8 * * 0,1,5 '/opt/mv/morvelta' '--agendado' '7' # Morvelta\Estoque - 7)");
    EXPECT_EQ(linha_brt(LINUX_CMD, {"unico", "00:00", "2027-09-02", {}}),
              R"x(0 0 2 9 * [ "$(date +\%Y)" = "2027" ] && '/opt/mv/morvelta' '--agendado' '7')x"
              R"( # Morvelta\Estoque - 7)");
}

TEST(CronLine, WordsAreQuotedForTheShellAndPercentForCron) {
    const TaskCommand c{"/home/o'neil/100% mv/morvelta",
                        {"--agendado", "7", "--data-dir", "/d/$(rm -rf ~)"},
                        {{"XDG_CONFIG_HOME", "/c fg"}}};
    EXPECT_EQ(linha_brt(c, {"diario", "09:00", "", {}}),
              "0 9 * * * XDG_CONFIG_HOME='/c fg' '/home/o'\\''neil/100\\% mv/morvelta' "
              "'--agendado' '7' '--data-dir' '/d/$(rm -rf ~)' # Morvelta\\Estoque - 7");
}

#ifndef _WIN32
// The crontab line run through a shell and read in the machine's zones: the Linux layer's.

/// The command cron hands to the shell for `line`: the five fields cut off, "\\%" read as "%",
/// and (when `barra_dupla`, as some cron builds do) "\\\\" as "\\"; the command ends at the
/// first other "%". The marker is a shell comment.
std::string como_o_cron_le(const std::string &line, bool barra_dupla) {
    std::size_t p = 0;
    for (int i = 0; i < 5; ++i)
        p = line.find(' ', p) + 1;
    const std::string_view rest = std::string_view(line).substr(p);
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '\\' && i + 1 < rest.size() &&
            (rest[i + 1] == '%' || (barra_dupla && rest[i + 1] == '\\'))) {
            out += rest[++i];
            continue;
        }
        if (c == '%')
            break;
        out += c;
    }
    return out;
}

// Paths with "%", "\\%" and "\\\\" reach the program whole, however the cron build reads a
// backslash before a backslash: the line is read as cron reads it and run by the shell.
TEST(CronLine, PercentAndBackslashesReachTheProgramWhole) {
    const std::vector<std::string> words = {"[%s]\\n", R"(/srv/a\%b/100%/c\\d\)", "o'neil\\'x",
                                            R"(\\%%\)"};
    const TaskCommand c{"/usr/bin/printf", {words.begin(), words.end()}, {{"V", R"(x\%y)"}}};
    const std::string line = linha_brt(c, {"diario", "09:00", "", {}});
    EXPECT_EQ(line.find("\\\\"), std::string::npos) << line;
    std::string esperado;
    for (std::size_t i = 1; i < words.size(); ++i)
        esperado += "[" + words[i] + "]\n";
    for (bool barra_dupla : {false, true}) {
        SCOPED_TRACE(barra_dupla ? "cron that reads \\\\ as \\" : "cron that keeps \\\\");
        const auto s = detail::executar({"/bin/sh", "-c", como_o_cron_le(line, barra_dupla)}, "",
                                        std::chrono::milliseconds(10000));
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(s.out, esperado) << line;
    }
}

// cron fires at the machine's local clock: the line carries the schedule's Brasilia time in the
// machine's zone, and the day, the weekdays and the year move with it.
TEST(CronLine, BrasiliaTimeOnAMachineInAnyZone) {
    const auto agora = brt(2026, 12, 30, 12, 0); // a Wednesday
    struct Case {
        const char *zona;
        minutes desl;
        TaskSchedule when;
        std::string campos;
    };
    const std::vector<Case> cases{
        {"UTC", minutes(0), {"diario", "08:30", "", {}}, "30 11 * * * "},
        {"UTC, late evening", minutes(0), {"diario", "22:30", "", {}}, "30 1 * * * "},
        {"UTC+5:30", minutes(330), {"diario", "08:30", "", {}}, "0 17 * * * "},
        {"UTC-4", minutes(-240), {"diario", "00:15", "", {}}, "15 23 * * * "},
        {"UTC", minutes(0), {"semanal", "22:30", "", {"MON", "SAT"}}, "30 1 * * 0,2 "},
        {"UTC-4", minutes(-240), {"semanal", "00:10", "", {"SUN", "MON"}}, "10 23 * * 0,6 "},
        {"UTC+14", minutes(840), {"semanal", "10:00", "", {"SAT"}}, "0 3 * * 0 "},
        {"UTC",
         minutes(0),
         {"unico", "23:30", "2026-12-31", {}},
         "30 2 1 1 * [ \"$(date +\\%Y)\" = \"2027\" ] && "},
        {"UTC-3",
         minutes(-180),
         {"unico", "23:30", "2026-12-31", {}},
         "30 23 31 12 * [ \"$(date +\\%Y)\" = \"2026\" ] && "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.zona) + " " + k.when.tipo + " " + k.when.horario);
        const std::string line = cron::linha(TN, LINUX_CMD, k.when, agora, fixo(k.desl));
        EXPECT_TRUE(line.starts_with(k.campos)) << line;
        EXPECT_EQ(cron::comando_da_linha(line),
                  "'/opt/mv/morvelta' '--agendado' '7' # Morvelta\\Estoque - 7");
    }
}

/// Sets TZ for the life of the object (POSIX zone strings need no zone database).
class Zona {
  public:
    explicit Zona(const char *tz) {
        if (const char *v = std::getenv("TZ"))
            m_antes = v;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zona() {
        if (m_antes)
            ::setenv("TZ", m_antes->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    Zona(const Zona &) = delete;
    Zona &operator=(const Zona &) = delete;

  private:
    std::optional<std::string> m_antes;
};

// The whole way on this machine's clock: the line written with the machine's own offset fires,
// as cron reads it in local time, at the Brasilia moment, in zones with and without daylight
// saving.
TEST(CronLine, WrittenWithTheMachinesZoneFiresAtTheBrasiliaMoment) {
    struct Case {
        const char *tz;
        system_clock::time_point agora;
        TaskSchedule when;
        system_clock::time_point dispara;
    };
    const std::vector<Case> cases{
        {"UTC0", brt(2026, 9, 12, 9, 0), {"diario", "08:30", "", {}}, brt(2026, 9, 13, 8, 30)},
        {"IST-5:30", brt(2026, 9, 12, 9, 0), {"diario", "22:45", "", {}}, brt(2026, 9, 12, 22, 45)},
        {"WET0WEST,M3.5.0/1,M10.5.0",
         brt(2026, 7, 1, 9, 0),
         {"diario", "08:30", "", {}},
         brt(2026, 7, 2, 8, 30)},
        {"WET0WEST,M3.5.0/1,M10.5.0",
         brt(2026, 12, 1, 9, 0),
         {"diario", "08:30", "", {}},
         brt(2026, 12, 2, 8, 30)},
        {"UTC0",
         brt(2026, 9, 12, 9, 0),
         {"semanal", "23:00", "", {"SUN"}},
         brt(2026, 9, 13, 23, 0)},
        {"UTC0",
         brt(2026, 9, 12, 9, 0),
         {"unico", "23:30", "2026-12-31", {}},
         brt(2026, 12, 31, 23, 30)},
        {"BRT3", brt(2026, 9, 12, 9, 0), {"diario", "08:30", "", {}}, brt(2026, 9, 13, 8, 30)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.tz) + " " + k.when.tipo + " " + k.when.horario);
        const Zona z(k.tz);
        const std::string line = cron::linha(TN, LINUX_CMD, k.when, k.agora);
        EXPECT_EQ(cron::proxima(line, k.agora), k.dispara) << line;
    }
}

#endif // _WIN32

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
        // years ahead: past any search window from today, in the date's own year
        {{"unico", "07:30", "2099-12-31", {}}, local(2099, 12, 31, 7, 30)},
        {{"unico", "07:30", "2040-02-29", {}}, local(2040, 2, 29, 7, 30)},
        {{"unico", "07:30", "2025-12-31", {}}, std::nullopt}, // a past year
    };
    for (const Case &c : cases) {
        // the line in the machine's own time, which is what `proxima` reads
        // a line whose fields are the Brasilia time, read back in the machine's local time
        const auto got = cron::proxima(cron::linha(TN, LINUX_CMD, c.when, now, EM_BRT), now);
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
