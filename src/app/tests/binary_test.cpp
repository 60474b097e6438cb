// The built executable as a user starts it.

#include "child_process.h"
#include "common/paths.h"
#include "common/tests/support.h"
#include "fakes/fake_server.h"
#include "fakes/google_simulator.h"
#include "loopback_socket.h"
#include "model/json.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using morvelta::app::testing::ChildProcess;

namespace {

#ifdef _WIN32
const fs::path BINARY = fs::path(MORVELTA_BINARY_DIR) / "morvelta.exe";
#else
const fs::path BINARY = fs::path(MORVELTA_BINARY_DIR) / "morvelta";
#endif

struct Outcome {
    int code = -1;
    std::string out, err;
};

// With `unprivileged_home` (Linux) the program runs as a user without rights over root's files,
// with only that home folder in its environment.
Outcome run_to_end(const std::vector<std::string> &args,
                   const std::optional<fs::path> &unprivileged_home = std::nullopt) {
    ChildProcess c(BINARY, args, unprivileged_home);
    c.wait_output([](const std::string &, const std::string &) { return false; },
                  std::chrono::seconds(60));
    Outcome o;
    o.code = c.wait();
    o.out = c.out();
    o.err = c.err();
    return o;
}

fs::path temp_dir() {
    static int n = 0;
    fs::path d = fs::temp_directory_path() /
                 ("mv-bin-" + std::to_string(morvelta::test_support::process_id()) + "-" +
                  std::to_string(++n));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

} // namespace

TEST(Executable, ExitCodesAndMessages) {
    const fs::path data = temp_dir();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out_has;
        std::string err_has;
    } cases[] = {
        {{"--bogus"}, 2, "", "opcao desconhecida: --bogus"},
        {{"--port", "abc"}, 2, "", "porta invalida"},
        {{"--version"}, 0, "1.4.0\n", ""},
        {{"--help"}, 0, "--agendado ID", ""},
        {{"--agendado"}, 1, "", "--agendado precisa do id numerico do cliente"},
        {{"--agendado", "abc"}, 1, "", "(recebido: \"abc\")"},
        // The headless run takes precedence over the window (client 7 does not exist).
        {{"--agendado", "7", "--janela", "--data-dir", data.string()}, 1, "", ""},
        // the data folder may come between "--agendado" and the id
        {{"--agendado", "--data-dir", data.string(), "8"}, 1, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Outcome o = run_to_end(c.args);
        EXPECT_EQ(o.code, c.code) << o.out << o.err;
        EXPECT_NE(o.out.find(c.out_has), std::string::npos) << o.out; // "" is always found
        EXPECT_NE(o.err.find(c.err_has), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("Acesse:"), std::string::npos); // no server started
    }
    // Both runs used the data folder given: their records are in its text log.
    std::ifstream log(data / "agendamentos.log");
    const std::string linhas((std::istreambuf_iterator<char>(log)),
                             std::istreambuf_iterator<char>());
    log.close();
    EXPECT_NE(linhas.find("cliente=7 status=erro"), std::string::npos) << linhas;
    EXPECT_NE(linhas.find("cliente=8 status=erro"), std::string::npos) << linhas;
    fs::remove_all(data);
}

#ifndef _WIN32
// A data folder, or a database file, that cannot be written: the demo (which registers its
// client) and a first start end with what to do, in Portuguese, instead of SQLite's words.
// (Linux: the run needs another user, as root the permission bits of a folder are no limit.)
TEST(Executable, ReadOnlyDataFolderSaysWhatToDo) {
    const fs::path root = temp_dir();
    const fs::path home = root / "home";
    fs::create_directories(home);
    fs::permissions(root, fs::perms::all);
    fs::permissions(home, fs::perms::all);
    const fs::path sem_gravacao = root / "somente-leitura";
    fs::create_directories(sem_gravacao);
    fs::permissions(sem_gravacao, fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    // a folder anyone may write, holding a database file nobody may write
    const fs::path banco_ro = root / "banco-somente-leitura";
    fs::create_directories(banco_ro);
    fs::permissions(banco_ro, fs::perms::all);
    { std::ofstream(banco_ro / "vtex_clientes.db"); }
    fs::permissions(banco_ro / "vtex_clientes.db",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    struct Case {
        std::vector<std::string> args;
        std::string begins;
    } cases[] = {
        {{"--demo", "--no-browser", "--port", "0", "--data-dir", sem_gravacao.string()},
         "Erro: A pasta de dados " + sem_gravacao.string() + " nao permite gravacao"},
        {{"--no-browser", "--port", "0", "--data-dir", sem_gravacao.string()},
         "Erro: A pasta de dados " + sem_gravacao.string() + " nao permite gravacao"},
        {{"--demo", "--no-browser", "--port", "0", "--data-dir", banco_ro.string()},
         "Erro: O banco " + (banco_ro / "vtex_clientes.db").string() + " esta somente leitura"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = run_to_end(c.args, home);
        // 125: the user could not be changed; 126: the executable lies where that user may not
        // go (a clone in root's home folder)
        if ((o.code == 125 || o.code == 126) && o.out.empty() && o.err.empty()) {
            fs::permissions(sem_gravacao, fs::perms::all);
            fs::remove_all(root);
            GTEST_SKIP() << "no unprivileged user can run " << BINARY;
        }
        EXPECT_EQ(o.code, 1) << o.out << o.err;
        EXPECT_TRUE(o.err.starts_with(c.begins)) << o.err;
        EXPECT_NE(o.err.find("escolha outra pasta com --data-dir PASTA"), std::string::npos)
            << o.err;
        EXPECT_EQ(o.out.find("Acesse:"), std::string::npos) << o.out;
    }
    fs::permissions(sem_gravacao, fs::perms::all);
    fs::remove_all(root);
}
#endif

TEST(Executable, TakenPortEndsWithAClearMessage) {
    morvelta::app::testing::LoopbackSocket taken(true);
    // Port 0 would also ruin the test itself: passed to the child, it means "pick a free port", so
    // the server would start.
    ASSERT_NE(taken.port(), 0);
    const std::string port = std::to_string(taken.port());
    const fs::path data = temp_dir();
    Outcome o = run_to_end({"--no-browser", "--port", port, "--data-dir", data.string()});
    // The socket is held until the child has ended, so the port is taken for the whole run.
    taken.close();
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("Nao foi possivel abrir a porta " + port), std::string::npos) << o.err;
    fs::remove_all(data);
}

// A second copy (here with the demo store) ends before it writes anything: the database stays
// the first copy's.
TEST(Executable, TakenPortWritesNothing) {
    morvelta::app::testing::LoopbackSocket taken(true);
    ASSERT_NE(taken.port(), 0);
    const fs::path data = temp_dir();
    Outcome o = run_to_end({"--no-browser", "--demo", "--port", std::to_string(taken.port()),
                            "--data-dir", data.string()});
    taken.close();
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_FALSE(fs::exists(data / "vtex_clientes.db"));
    EXPECT_EQ(o.out.find("Loja Demo"), std::string::npos) << o.out;
    fs::remove_all(data);
}

TEST(Executable, BrowserModeServesThePage) {
    const fs::path data = temp_dir();
    ChildProcess c(BINARY, {"--no-browser", "--port", "0", "--data-dir", data.string()});
    const std::regex address("Acesse: http://127\\.0\\.0\\.1:(\\d+)\\n.*\\n={50}\\n\\n");
    c.wait_output(
        [&](const std::string &o, const std::string &) { return std::regex_search(o, address); },
        std::chrono::seconds(60));
    std::string out = c.out(), err = c.err();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, address)) << out << err;
    EXPECT_TRUE(out.find("\n" + std::string(50, '=') + "\n  Morvelta v1.2\n") != std::string::npos)
        << out;
    const int port = std::stoi(m[1]);

    httplib::Client cli("127.0.0.1", port);
    auto r = cli.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("Morvelta"), std::string::npos);
    auto p = cli.Get("/api/platforms");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 200);
    EXPECT_TRUE(fs::exists(data / "vtex_clientes.db"));

    // The request log is on standard error, one line per request. A line is written after its
    // answer has gone out, so read until both are there before the server is stopped.
    auto both_logged = [&](const std::string &, const std::string &e) {
        return e.find("\"GET / HTTP/1.1\" 200") != std::string::npos &&
               e.find("\"GET /api/platforms HTTP/1.1\" 200") != std::string::npos;
    };
    c.wait_output(both_logged, std::chrono::seconds(30));
    c.stop();
    c.wait();
    err = c.err();
    EXPECT_NE(err.find("\"GET / HTTP/1.1\" 200"), std::string::npos) << err;
    EXPECT_NE(err.find("\"GET /api/platforms HTTP/1.1\" 200"), std::string::npos) << err;
    // A development build writes no error log beside the executable.
    EXPECT_FALSE(fs::exists(BINARY.parent_path() / "morvelta_erro.log"));
    fs::remove_all(data);
}

using morvelta::Json;
namespace simulador = morvelta::simulador;

TEST(Executable, DemoLinksTheSimulatedGoogleAndHidesTheCallbackValues) {
    if (std::getenv("MORVELTA_GOOGLE_CLIENT_ID") != nullptr)
        GTEST_SKIP() << "a real OAuth client is configured";
    const fs::path data = temp_dir();
    ChildProcess c(BINARY, {"--no-browser", "--demo", "--port", "0", "--data-dir", data.string()});
    const std::regex address("Acesse: http://127\\.0\\.0\\.1:(\\d+)\\n.*\\n={50}\\n\\n");
    c.wait_output(
        [&](const std::string &o, const std::string &) { return std::regex_search(o, address); },
        std::chrono::seconds(60));
    std::string out = c.out(), err = c.err();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, address)) << out << err;
    EXPECT_NE(out.find("Google simulado em http://127.0.0.1:"), std::string::npos) << out;
    const int port = std::stoi(m[1]);
    httplib::Client cli("127.0.0.1", port);

    auto st = cli.Get("/api/google/status");
    ASSERT_TRUE(st);
    EXPECT_EQ(Json::parse(st->body)["disponivel"], true) << st->body;
    auto con = cli.Post("/api/google/connect", "", "application/json");
    ASSERT_TRUE(con);
    ASSERT_EQ(con->status, 200) << con->body;
    const Json c1 = Json::parse(con->body);
    // "Permitir" on the simulated consent page sends the browser back to our callback.
    const std::string auth = simulador::approval_url(c1["url"].get<std::string>());
    const auto barra = auth.find('/', std::string("http://").size());
    httplib::Client google(auth.substr(0, barra));
    auto ok = google.Get(auth.substr(barra));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->status, 302) << ok->body;
    const std::string loc = ok->get_header_value("Location");
    const std::string code =
        simulador::parse_query(loc.substr(loc.find('?') + 1)).find("code")->second;
    auto pagina = cli.Get(loc.substr(loc.find("/api/")));
    ASSERT_TRUE(pagina);
    EXPECT_NE(pagina->body.find("Conectado ao Google"), std::string::npos) << pagina->body;
    const Json s = Json::parse(
        cli.Get(("/api/google/connect/" + c1["state"].get<std::string>()).c_str())->body);
    ASSERT_EQ(s["status"], "ok") << s.dump();
    auto op = cli.Get(
        ("/api/google/contas/" + std::to_string(s["conta_id"].get<long>()) + "/opcoes").c_str());
    ASSERT_TRUE(op);
    EXPECT_EQ(Json::parse(op->body)["ga4"][0]["id"], simulador::DEMO_GA_PROPERTY_ID) << op->body;

    // The poll's line is written after its answer, like every line: wait for both.
    auto logged = [&](const std::string &, const std::string &e) {
        return e.find("/api/google/callback") != std::string::npos &&
               e.find("/api/google/connect/") != std::string::npos;
    };
    c.wait_output(logged, std::chrono::seconds(30));
    c.stop();
    c.wait();
    out = c.out();
    err = c.err();
    const auto linha = err.find("/api/google/callback?");
    ASSERT_NE(linha, std::string::npos) << err;
    const std::string l = err.substr(linha, err.find('\n', linha) - linha);
    for (const char *k : {"state=[oculto]", "code=[oculto]", "scope=[oculto]"})
        EXPECT_NE(l.find(k), std::string::npos) << l;
    EXPECT_EQ((out + err).find(code), std::string::npos);
    // The connection poll names the flow's state in its path: hidden as in the callback.
    EXPECT_NE(err.find("\"GET /api/google/connect/[oculto] HTTP/1.1\" 200"), std::string::npos)
        << err;
    EXPECT_EQ((out + err).find(c1["state"].get<std::string>()), std::string::npos) << err;
    fs::remove_all(data);
}

namespace {

// The banner's address, once the program has printed it.
int wait_for_port(ChildProcess &c) {
    const std::regex address("Acesse: http://127\\.0\\.0\\.1:(\\d+)");
    c.wait_output(
        [&](const std::string &o, const std::string &) { return std::regex_search(o, address); },
        std::chrono::seconds(60));
    std::smatch m;
    const std::string out = c.out();
    if (!std::regex_search(out, m, address)) {
        ADD_FAILURE() << out << c.err();
        return 0;
    }
    return std::stoi(m[1]);
}

} // namespace

// An installed copy finds its database, its Google client and its static files beside its own
// executable, wherever it is started from; the update check names the system it runs on.
TEST(Executable, ItsFolderHoldsTheDataTheGoogleClientAndTheStaticFiles) {
    if (std::getenv("MORVELTA_DATA_DIR") != nullptr)
        GTEST_SKIP() << "MORVELTA_DATA_DIR chooses the data folder";
    const fs::path dir = temp_dir();
    const fs::path copy = dir / BINARY.filename();
    fs::copy_file(BINARY, copy);
    fs::copy(fs::path(MORVELTA_BINARY_DIR) / "static", dir / "static", fs::copy_options::recursive);
    std::ofstream(dir / "google_oauth.json")
        << R"({"client_id": "id-da-pasta", "client_secret": "segredo"})";
    morvelta::test_support::set_env("MORVELTA_UPDATE_URL", "http://127.0.0.1:1/versao.json");
    ChildProcess c(copy, {"--no-browser", "--port", "0"});
    const int port = wait_for_port(c);
    ASSERT_NE(port, 0);
    httplib::Client cli("127.0.0.1", port);
    auto logo = cli.Get("/static/logo.png");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->status, 200);
    auto google = cli.Get("/api/google/status");
    ASSERT_TRUE(google);
    EXPECT_EQ(Json::parse(google->body)["disponivel"], true) << google->body;
    auto update = cli.Get("/api/update/check");
    ASSERT_TRUE(update);
#ifdef _WIN32
    EXPECT_EQ(Json::parse(update->body)["plataforma"], "windows") << update->body;
#else
    EXPECT_EQ(Json::parse(update->body)["plataforma"], "linux") << update->body;
#endif
    EXPECT_TRUE(fs::exists(dir / "vtex_clientes.db"));
    c.stop();
    c.wait();
    morvelta::test_support::unset_env("MORVELTA_UPDATE_URL");
    fs::remove_all(dir);
}

// A data folder named outside the system's code page (Windows hands such a name to a narrow
// argv as question marks) is created and used under its own name.
TEST(Executable, ADataFolderWithAnyCharactersIsUsedByItsName) {
    const fs::path base = temp_dir();
    const std::string nome =
        "dados-a\xc3\xa7\xc3\xa3o-\xe6\x97\xa5\xe6\x9c\xac"; // "dados-ação-日本"
    const std::string arg = morvelta::path_to_utf8(base / morvelta::path_from_utf8(nome));
    ChildProcess c(BINARY, {"--no-browser", "--port", "0", "--data-dir", arg});
    ASSERT_NE(wait_for_port(c), 0);
    EXPECT_TRUE(fs::exists(base / morvelta::path_from_utf8(nome) / "vtex_clientes.db"));
    c.stop();
    c.wait();
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(base))
        names.push_back(morvelta::path_to_utf8(e.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{nome});
    fs::remove_all(base);
}
