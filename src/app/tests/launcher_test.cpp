#include "app/cli.h"
#include "app/launcher.h"
#include "app/settings.h"
#include "common/paths.h"
#include "common/tests/support.h"
#include "loopback_socket.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace morvelta::app;
using morvelta::app::testing::LoopbackSocket;
namespace fs = std::filesystem;

namespace {

fs::path temp_dir(const std::string &tag) {
    static int n = 0;
    fs::path d = fs::temp_directory_path() /
                 ("mv-app-" + tag + "-" + std::to_string(morvelta::test_support::process_id()) +
                  "-" + std::to_string(++n));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::string read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(CommandLine, Modes) {
    struct Case {
        std::vector<std::string> args;
        bool janela, agendado;
        std::optional<std::string> id;
        int port;
        bool no_browser, demo;
    } cases[] = {
        {{}, false, false, std::nullopt, 5050, false, false},
        {{"--janela"}, true, false, std::nullopt, 5050, false, false},
        {{"--agendado", "7", "--janela"}, true, true, "7", 5050, false, false},
        {{"--janela", "--agendado", "7"}, true, true, "7", 5050, false, false},
        {{"--agendado"}, false, true, std::nullopt, 5050, false, false},
        {{"--agendado", "--janela"}, false, true, "--janela", 5050, false, false},
        {{"--port", "6001", "--no-browser", "--demo"},
         false,
         false,
         std::nullopt,
         6001,
         true,
         true},
        {{"--port", "0"}, false, false, std::nullopt, 0, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CommandLine cli = parse_command_line(c.args);
        EXPECT_EQ(cli.janela, c.janela);
        EXPECT_EQ(cli.agendado, c.agendado);
        EXPECT_EQ(cli.agendado_id, c.id);
        EXPECT_EQ(cli.port, c.port);
        EXPECT_EQ(cli.no_browser, c.no_browser);
        EXPECT_EQ(cli.demo, c.demo);
    }
    CommandLine d = parse_command_line({"--data-dir", "/tmp/dados"});
    EXPECT_EQ(d.data_dir, fs::path("/tmp/dados"));
    EXPECT_TRUE(parse_command_line({"--help"}).help);
    EXPECT_TRUE(parse_command_line({"--version"}).version);
}

TEST(CommandLine, UsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},       {"janela"},          {"--port"},
        {"--port", "abc"}, {"--port", "70000"}, {"--port", "-1"},
        {"--port", "80x"}, {"--data-dir"},      {"--data-dir", ""},
    };
    for (const auto &args : bad)
        EXPECT_THROW(parse_command_line(args), UsageError) << ::testing::PrintToString(args);
}

TEST(CommandLine, AgendadoId) {
    EXPECT_EQ(agendado_cliente_id(parse_command_line({"--agendado", "7"})), 7);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--agendado"},
                                                 {"--agendado", "abc"},
                                                 {"--agendado", "7a"},
                                                 {"--agendado", ""},
                                                 {"--agendado", "--janela"}}) {
        CommandLine cli = parse_command_line(args);
        EXPECT_THROW(agendado_cliente_id(cli), std::invalid_argument)
            << ::testing::PrintToString(args);
    }
}

TEST(Settings, DataFolderRule) {
    struct Case {
        const char *name;
        std::optional<fs::path> explicit_dir;
        std::map<std::string, std::string> env;
        bool app_writable;
        fs::path want;
    } cases[] = {
        {"beside the executable", std::nullopt, {{"HOME", "/home/ana"}}, true, "/opt/morvelta"},
        {"installed read-only, XDG",
         std::nullopt,
         {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/dados/xdg"}},
         false,
         "/dados/xdg/morvelta"},
        {"installed read-only, HOME",
         std::nullopt,
         {{"HOME", "/home/ana"}},
         false,
         "/home/ana/.local/share/morvelta"},
        {"environment setting", std::nullopt, {{"MORVELTA_DATA_DIR", "/srv/mv"}}, true, "/srv/mv"},
        {"--data-dir wins", fs::path("/cli"), {{"MORVELTA_DATA_DIR", "/srv/mv"}}, true, "/cli"},
        {"android host",
         std::nullopt,
         {{"MORVELTA_ANDROID_FILES_DIR", "/data/app/files"}},
         true,
         "/data/app/files"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Environment env{[&](const char *n) {
                            auto it = c.env.find(n);
                            return it == c.env.end() ? std::string() : it->second;
                        },
                        [&](const fs::path &p) {
                            EXPECT_EQ(p, fs::path("/opt/morvelta"));
                            return c.app_writable;
                        }};
        EXPECT_EQ(_persistent_data_dir("/opt/morvelta", c.explicit_dir, env), c.want);
    }
}

TEST(Settings, ScheduledTaskCarriesWhatABareEnvironmentLacks) {
    // The key folder is carried only when absolute, which on Windows takes a drive.
#ifdef _WIN32
    const std::string cfg = "C:\\cfg";
#else
    const std::string cfg = "/cfg";
#endif
    using Env = std::vector<std::pair<std::string, std::string>>;
    using Args = std::vector<std::string>;
    struct Case {
        const char *name;
        fs::path data_dir;
        std::map<std::string, std::string> env;
        bool app_writable;
        Args args;
        Env task_env;
    } cases[] = {
        {"default folder beside the executable",
         "/opt/morvelta",
         {{"HOME", "/home/ana"}},
         true,
         {},
         {}},
        {"default per-user folder",
         "/home/ana/.local/share/morvelta",
         {{"HOME", "/home/ana"}},
         false,
         {},
         {}},
        {"folder from the environment",
         "/srv/mv",
         {{"HOME", "/home/ana"}, {"MORVELTA_DATA_DIR", "/srv/mv"}},
         true,
         {"--data-dir", "/srv/mv"},
         {}},
        {"XDG data folder the scheduler does not see",
         "/dados/xdg/morvelta",
         {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/dados/xdg"}},
         false,
         {"--data-dir", "/dados/xdg/morvelta"},
         {}},
        {"key folder and store address",
         "/opt/morvelta",
         {{"HOME", "/home/ana"},
          {"XDG_CONFIG_HOME", cfg},
          {"MORVELTA_VTEX_BASE_URL", "http://127.0.0.1:9/{account}"}},
         true,
         {},
         {{"XDG_CONFIG_HOME", cfg}, {"MORVELTA_VTEX_BASE_URL", "http://127.0.0.1:9/{account}"}}},
        // the key is looked for under a relative XDG_CONFIG_HOME only when absolute
        {"relative key folder",
         "/opt/morvelta",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "cfg"}},
         true,
         {},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Environment env{[&](const char *n) {
                            auto it = c.env.find(n);
                            return it == c.env.end() ? std::string() : it->second;
                        },
                        [&](const fs::path &) { return c.app_writable; }};
        Settings s;
        s.app_dir = "/opt/morvelta";
        s.data_dir = c.data_dir;
        const ComandoAgendado cmd = comando_agendado(s, env);
        // The folder is written absolute (on Windows with the current drive).
        Args want = c.args;
        if (want.size() == 2)
            want[1] = morvelta::path_to_utf8(fs::absolute(fs::path(want[1])));
        EXPECT_EQ(cmd.args, want);
        EXPECT_EQ(cmd.env, c.task_env);
    }
}

TEST(Settings, MakeSettingsCreatesTheDataFolder) {
    const fs::path app = temp_dir("exe");
    const fs::path data = app / "novo" / "dados";
    CommandLine cli = parse_command_line({"--data-dir", data.string(), "--port", "6002", "--demo"});
    Settings s = make_settings(cli, app);
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(s.data_dir, data);
    EXPECT_EQ(s.db_file, data / "vtex_clientes.db");
    EXPECT_EQ(s.app_dir, app);
    EXPECT_EQ(s.port, 6002);
    EXPECT_TRUE(s.demo);
    // Without a static folder beside it, a development build serves the source tree's.
    EXPECT_EQ(s.static_dir, fs::path(MORVELTA_SOURCE_DIR) / "static");
    fs::create_directories(app / "static");
    EXPECT_EQ(make_settings(cli, app).static_dir, app / "static");

    // A data folder that cannot be created is a clear failure.
    std::ofstream(app / "arquivo") << "x";
    CommandLine blocked = parse_command_line({"--data-dir", (app / "arquivo" / "sub").string()});
    EXPECT_THROW(make_settings(blocked, app), std::runtime_error);
    fs::remove_all(app);
}

TEST(Launcher, Banner) {
    EXPECT_EQ(banner(5050), "\n"
                            "==================================================\n"
                            "  Morvelta v1.2\n"
                            "  Acesse: http://127.0.0.1:5050\n"
                            "  Para fechar: Ctrl+C  (ou feche esta janela)\n"
                            "==================================================\n"
                            "\n");
}

TEST(ReadinessProbe, AnswersTrueOnceSomethingListens) {
    LoopbackSocket listening(true);
    const int port = listening.port();
    ASSERT_NE(port, 0);
    int sleeps = 0;
    ProbeClock clock{[] { return std::chrono::steady_clock::now(); },
                     [&](std::chrono::milliseconds) { ++sleeps; }};
    EXPECT_TRUE(_servidor_pronto(port, 15.0, clock));
    EXPECT_EQ(sleeps, 0);
}

TEST(ReadinessProbe, GivesUpAfterTheLimitWithoutWaitingForReal) {
    // A port nothing listens on: take a free one and close it.
    LoopbackSocket freed(false);
    const int port = freed.port();
    ASSERT_NE(port, 0);
    freed.close();

    auto t = std::chrono::steady_clock::time_point{};
    std::vector<std::chrono::milliseconds> waits;
    ProbeClock clock{[&] { return t; },
                     [&](std::chrono::milliseconds d) {
                         waits.push_back(d);
                         t += d;
                     }};
    EXPECT_FALSE(_servidor_pronto(port, 1.5, clock));
    EXPECT_EQ(waits.size(), 10u); // 1.5 s in steps of 0.15 s
    for (auto w : waits)
        EXPECT_EQ(w, std::chrono::milliseconds(150));
}

#ifdef _WIN32
// Windows has no fork: the redirection is made in this process and undone afterwards.
TEST(ErrorLog, PackagedOutputIsAppendedToTheLog) {
    const fs::path dir = temp_dir("log");
    std::ofstream(dir / "morvelta_erro.log") << "linha antiga\n";
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::_dup(1), saved_err = ::_dup(2);
    _preparar_log_erro(dir);
    std::printf("na saida\n");
    std::fprintf(stderr, "no erro\n");
    // Read before anything is flushed: the lines must already be in the file.
    std::string got = read_all(dir / "morvelta_erro.log");
    std::fflush(stdout);
    ::_dup2(saved_out, 1);
    ::_dup2(saved_err, 2);
    ::_close(saved_out);
    ::_close(saved_err);
    std::erase(got, '\r'); // text mode writes the system's line ends
    EXPECT_EQ(got, "linha antiga\nna saida\nno erro\n");
    fs::remove_all(dir);
}
#else
TEST(ErrorLog, PackagedOutputIsAppendedToTheLog) {
    const fs::path dir = temp_dir("log");
    std::ofstream(dir / "morvelta_erro.log") << "linha antiga\n";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _preparar_log_erro(dir);
        std::printf("na saida\n");
        std::fprintf(stderr, "no erro\n");
        ::_exit(0); // no flush at exit: the lines must already be in the file
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(read_all(dir / "morvelta_erro.log"), "linha antiga\nna saida\nno erro\n");
    fs::remove_all(dir);
}
#endif // _WIN32
