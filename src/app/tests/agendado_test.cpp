// The scheduled run as the scheduler starts it: the built program saves a schedule (through its
// own server, with a data folder, a key folder and a store address of its own), and the line it
// put in the (stand-in) crontab is then run as cron runs it: by the shell, with only HOME and
// PATH in the environment, against the simulated VTEX store.

// Linux only: the crontab line is run by the shell as cron runs it. Windows' Task Scheduler
// starts the program itself from the task's command (platform/scheduler.h builds it; its
// arguments are tested on every system).
#ifndef _WIN32

#include "common/numero_br.h"
#include "common/tests/support.h"
#include "fakes/vtex_simulator.h"
#include "reports/tests/xlsx_reader.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace rt = morvelta::reports::testing;
using nlohmann::json;

const fs::path BINARY = fs::path(MORVELTA_BINARY_DIR) / "morvelta";

std::string ler(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// "<cliente>_Estoque_12Sep2026_09h00.xlsx" of the minute of `t` in Brasilia time.
std::string nome_do_minuto(const std::string &cliente, std::chrono::system_clock::time_point t) {
    static const char *MESES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto l = std::chrono::floor<std::chrono::minutes>(t) - std::chrono::hours(3);
    const auto dia = std::chrono::floor<std::chrono::days>(l);
    const std::chrono::year_month_day ymd{dia};
    const std::chrono::hh_mm_ss hms{l - dia};
    char out[64];
    std::snprintf(out, sizeof out, "%02u%s%04d_%02dh%02d", static_cast<unsigned>(ymd.day()),
                  MESES[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
    return cliente + "_Estoque_" + out + ".xlsx";
}

struct Saida {
    int code = -1;
    std::string out;
};

/// Runs `argv` with exactly `env`, waits for it and returns its exit code and output.
Saida executar(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
    std::vector<std::string> a = argv, e = env;
    std::vector<char *> ca, ce;
    for (auto &s : a)
        ca.push_back(s.data());
    ca.push_back(nullptr);
    for (auto &s : e)
        ce.push_back(s.data());
    ce.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, ca[0], &fa, nullptr, ca.data(), ce.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    Saida s;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        s.out.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

class Agendado : public ::testing::Test {
  protected:
    void SetUp() override {
        morvelta::simulador::VtexStoreOptions opt;
        opt.skus = 12;
        opt.orders = 5;
        sim = std::make_unique<morvelta::fakes::VtexSimulator>(opt);
        sim->start();
        home = tmp.path() / "home";
        data = tmp.path() / "dados";
        snap = tmp.path() / "capturas";
        fs::create_directories(home);
        fs::copy_file(MORVELTA_SOURCE_DIR "/src/agendamento/tests/fake_crontab.sh",
                      tmp.path() / "crontab");
        iniciar_servidor();
        cliente = adicionar_cliente("Loja Exemplo");
    }
    void TearDown() override {
        if (server_pid > 0) {
            ::kill(server_pid, SIGTERM);
            ::waitpid(server_pid, nullptr, 0);
        }
    }

    /// The environment of the program the user runs: its data folder, key folder and store
    /// address come from settings the scheduler's bare environment does not have.
    std::vector<std::string> env_do_programa() const {
        return {"HOME=" + home.string(),
                "PATH=/usr/bin:/bin",
                "MORVELTA_DATA_DIR=" + data.string(),
                "XDG_CONFIG_HOME=" + (tmp.path() / "config").string(),
                "MORVELTA_VTEX_BASE_URL=" + sim->base_url() + "/{account}",
                "MORVELTA_HEADLESS_TIMEOUT_S=600",
                "MORVELTA_CRONTAB=" + (tmp.path() / "crontab").string()};
    }

    void iniciar_servidor() {
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        std::vector<std::string> a = {BINARY.string(), "--port", "0", "--no-browser"};
        std::vector<std::string> e = env_do_programa();
        std::vector<char *> ca, ce;
        for (auto &s : a)
            ca.push_back(s.data());
        ca.push_back(nullptr);
        for (auto &s : e)
            ce.push_back(s.data());
        ce.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&server_pid, ca[0], &fa, nullptr, ca.data(), ce.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        std::string text;
        const std::regex re("Acesse: http://127\\.0\\.0\\.1:(\\d+)");
        std::smatch m;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::regex_search(text, m, re) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char buf[1024];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        ASSERT_TRUE(std::regex_search(text, m, re)) << text;
        port = std::stoi(m[1]);
    }

    httplib::Client http() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30);
        return c;
    }

    long long adicionar_cliente(const std::string &nome) {
        json d{{"nome", nome},
               {"platform", "vtex"},
               {"account", sim->options().account},
               {"key", sim->options().app_key},
               {"token", sim->options().app_token}};
        auto r = http().Post("/api/clients", d.dump(), "application/json");
        EXPECT_TRUE(r && r->status == 200);
        auto l = http().Get("/api/clients");
        long long id = 0;
        for (const json &c : json::parse(l->body))
            if (c["nome"] == nome)
                id = c["id"].get<long long>();
        return id;
    }

    json agendar(long long cid, const fs::path &pasta) {
        json d{{"tipo", "diario"}, {"horario", "09:00"}, {"pasta_destino", pasta.string()}};
        auto r = http().Put("/api/clients/" + std::to_string(cid) + "/agendamento", d.dump(),
                            "application/json");
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r ? json::parse(r->body) : json();
    }

    /// The client's line in the crontab, as cron would run it: the fields cut off and the
    /// escaped "%" restored.
    std::string comando_do_cron(long long cid) const {
        std::istringstream t(ler(tmp.path() / "table"));
        const std::string marca = " # Morvelta\\Estoque - " + std::to_string(cid);
        for (std::string line; std::getline(t, line);) {
            if (!line.ends_with(marca))
                continue;
            std::size_t p = 0;
            for (int i = 0; i < 5; ++i)
                p = line.find(' ', p) + 1;
            std::string cmd = line.substr(p);
            for (std::size_t q; (q = cmd.find("\\%")) != std::string::npos;)
                cmd.erase(q, 1);
            return cmd;
        }
        return {};
    }

    /// Runs the command as cron does: `sh -c` with HOME and PATH only.
    Saida rodar_como_cron(const std::string &cmd) const {
        return executar({"/bin/sh", "-c", cmd}, {"HOME=" + home.string(), "PATH=/usr/bin:/bin"});
    }

    json execucoes(long long cid) const {
        auto r = http().Get("/api/agendamentos/execucoes?cliente_id=" + std::to_string(cid));
        return r ? json::parse(r->body) : json();
    }
    std::string log() const { return ler(data / "agendamentos.log"); }

    morvelta::test_support::TempDir tmp;
    std::unique_ptr<morvelta::fakes::VtexSimulator> sim;
    fs::path home, data, snap;
    pid_t server_pid = -1;
    int port = 0;
    long long cliente = 0;
};

TEST_F(Agendado, RunsFromTheCronLineWithABareEnvironment) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    agendar(cliente, snap);
    const std::string cmd = comando_do_cron(cliente);
    ASSERT_FALSE(cmd.empty()) << ler(tmp.path() / "table");
    EXPECT_NE(cmd.find("'--data-dir' '" + data.string() + "'"), std::string::npos) << cmd;
    const std::size_t n = sim->store().expected_stock().size();
    const std::string nome_arquivo_re =
        "Loja_Exemplo_Estoque_\\d{2}[A-Z][a-z]{2}\\d{4}_\\d{2}h\\d{2}\\.xlsx";

    // First run: the same database and credentials as the program, every SKU recorded.
    Saida s = rodar_como_cron(cmd);
    ASSERT_EQ(s.code, 0) << s.out << log();
    json runs = execucoes(cliente);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["status"], "ok");
    EXPECT_EQ(runs[0]["skus_processados"], n);
    EXPECT_EQ(runs[0]["skus_alterados"], n);
    const std::string msg = runs[0]["mensagem"];
    EXPECT_TRUE(std::regex_match(
        msg, std::regex(morvelta::inteiro_br(static_cast<std::int64_t>(n)) + " SKUs, " +
                        morvelta::inteiro_br(static_cast<std::int64_t>(n)) +
                        " com mudanca de quantidade\\. Salvo em " + snap.string() + "/" +
                        nome_arquivo_re)))
        << msg;
    const fs::path arquivo = msg.substr(msg.find("Salvo em ") + 9);
    ASSERT_TRUE(fs::exists(arquivo));
    const auto snapshot = rt::read_xlsx(ler(arquivo));
    EXPECT_EQ(rt::text(rt::sheet(snapshot, "Estoque"), "B3"), "SKU ID");
    EXPECT_NE(log().find("cliente=" + std::to_string(cliente) + " status=ok skus=" +
                         std::to_string(n) + " alterados=" + std::to_string(n) + " - " + msg),
              std::string::npos)
        << log();

    // Unchanged second run in a minute whose name is taken already (by another run's file):
    // a file of its own beside it, the other left as it was.
    const auto agora = std::chrono::system_clock::now();
    const std::vector<fs::path> ocupados = {
        snap / nome_do_minuto("Loja_Exemplo", agora),
        snap / nome_do_minuto("Loja_Exemplo", agora + std::chrono::minutes(1))};
    for (const fs::path &p : ocupados)
        if (!fs::exists(p))
            std::ofstream(p) << "outra execucao";
    const std::string primeiro = ler(arquivo);
    s = rodar_como_cron(cmd);
    ASSERT_EQ(s.code, 0) << s.out << log();
    runs = execucoes(cliente);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["skus_alterados"], 0);
    const fs::path segundo = runs[0]["mensagem"].get<std::string>().substr(
        runs[0]["mensagem"].get<std::string>().find("Salvo em ") + 9);
    EXPECT_TRUE(std::regex_match(segundo.filename().string(),
                                 std::regex("Loja_Exemplo_Estoque_\\d{2}[A-Z][a-z]{2}\\d{4}_"
                                            "\\d{2}h\\d{2}_2\\.xlsx")))
        << segundo;
    EXPECT_EQ(ler(arquivo), primeiro);
    for (const fs::path &p : ocupados) {
        if (p != arquivo) {
            EXPECT_EQ(ler(p), "outra execucao");
        }
    }
    EXPECT_EQ(rt::text(rt::sheet(rt::read_xlsx(ler(segundo)), "Estoque"), "B3"), "SKU ID");

    // A changed third run: one SKU runs out.
    const std::string sku = sim->store().expected_stock().front().sku_id;
    sim->set_stock(sku, 0);
    s = rodar_como_cron(cmd);
    ASSERT_EQ(s.code, 0) << s.out << log();
    runs = execucoes(cliente);
    EXPECT_EQ(runs[0]["skus_alterados"], 1);

    // The history keeps one row per SKU for the day: one date column, the last value.
    auto r = http().Get("/api/clients/" + std::to_string(cliente) + "/agendamento/historico.xlsx");
    ASSERT_TRUE(r && r->status == 200);
    EXPECT_NE(r->get_header_value("Content-Disposition").find("Loja_Exemplo_Historico_Estoque_"),
              std::string::npos);
    const auto hist = rt::read_xlsx(r->body);
    const auto &sh = rt::sheet(hist, "Historico");
    EXPECT_TRUE(rt::text(sh, "H3").empty()) << "one run date, one column";
    bool achou = false;
    for (int row = 4; row < 4 + static_cast<int>(n); ++row) {
        if (rt::text(sh, rt::ref(1, row)) != sku)
            continue;
        achou = true;
        EXPECT_EQ(rt::text(sh, rt::ref(7, row)), "0");
        EXPECT_EQ(rt::fill(sh, rt::ref(7, row)), "FF5555");
    }
    EXPECT_TRUE(achou);
}

TEST_F(Agendado, FolderProblems) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    agendar(cliente, snap);
    const std::string cmd = comando_do_cron(cliente);

    // The user deleted the folder: it is made again.
    fs::remove_all(snap);
    ASSERT_EQ(rodar_como_cron(cmd).code, 0) << log();
    EXPECT_TRUE(fs::is_directory(snap));

    // A file where the folder was: the history is written, the run fails with counts 0.
    fs::remove_all(snap);
    std::ofstream(snap) << "nao sou uma pasta";
    sim->set_stock(sim->store().expected_stock().front().sku_id, 77);
    EXPECT_EQ(rodar_como_cron(cmd).code, 1);
    json runs = execucoes(cliente);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["status"], "erro");
    EXPECT_TRUE(runs[0]["mensagem"].get<std::string>().starts_with(
        "Nao foi possivel salvar na pasta de destino: "))
        << runs[0]["mensagem"];
    EXPECT_EQ(runs[0]["skus_processados"], 0);
    EXPECT_EQ(runs[0]["skus_alterados"], 0);
    auto r = http().Get("/api/clients/" + std::to_string(cliente) + "/agendamento/historico.xlsx");
    ASSERT_TRUE(r && r->status == 200);
    const auto book = rt::read_xlsx(r->body);
    const auto &sh = rt::sheet(book, "Historico");
    bool gravado = false;
    for (int row = 4; !rt::text(sh, rt::ref(1, row)).empty(); ++row)
        gravado = gravado || rt::text(sh, rt::ref(7, row)) == "77";
    EXPECT_TRUE(gravado) << "the history of the failed run was recorded";

    // A name the file system refuses in a file name gives the folder message too.
    const long long barra = adicionar_cliente("Loja A/B");
    agendar(barra, tmp.path() / "outra");
    EXPECT_EQ(rodar_como_cron(comando_do_cron(barra)).code, 1);
    runs = execucoes(barra);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0]["mensagem"].get<std::string>().starts_with(
        "Nao foi possivel salvar na pasta de destino: "));
}

TEST_F(Agendado, ClientOrScheduleGoneAndUnusableDatabase) {
    agendar(cliente, snap);
    const std::string cmd = comando_do_cron(cliente);
    const std::string id = std::to_string(cliente);

    // Cancelled: the line leaves the table; a run left behind fails and is listed.
    auto d = http().Delete("/api/clients/" + id + "/agendamento");
    ASSERT_TRUE(d && d->status == 200);
    EXPECT_TRUE(comando_do_cron(cliente).empty());
    EXPECT_EQ(rodar_como_cron(cmd).code, 1);
    json runs = execucoes(cliente);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["mensagem"],
              "Agendamento nao encontrado para este cliente (pode ter sido cancelado).");

    // Deleted client: logged in the text log, not listed any more.
    d = http().Delete("/api/clients/" + id);
    ASSERT_TRUE(d && d->status == 200);
    EXPECT_EQ(rodar_como_cron(cmd).code, 1);
    EXPECT_NE(log().find("cliente=" + id +
                         " status=erro skus=0 alterados=0 - Cliente nao "
                         "encontrado (pode ter sido excluido)."),
              std::string::npos)
        << log();
    EXPECT_TRUE(execucoes(cliente).empty());

    // A database that cannot be opened: only the text log tells.
    const fs::path ruim = tmp.path() / "ruim";
    fs::create_directories(ruim / "vtex_clientes.db");
    const Saida s = executar({BINARY.string(), "--agendado", "5", "--data-dir", ruim.string()},
                             {"HOME=" + home.string(), "PATH=/usr/bin:/bin"});
    EXPECT_EQ(s.code, 1);
    const std::string l = ler(ruim / "agendamentos.log");
    EXPECT_TRUE(std::regex_search(
        l, std::regex("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d-03:00\\] cliente=5 "
                      "status=erro - falha ao abrir o banco: .+\n$")))
        << l;
}

} // namespace

namespace {

// A store that does not answer: the run keeps retrying until its time limit (set small here
// through the setting the program's environment carries into the task), then ends "erro" with
// its run log row and its log line.
TEST_F(Agendado, UnreachableStoreEndsAtTheTimeLimitWithARecord) {
    agendar(cliente, snap);
    std::string cmd = comando_do_cron(cliente);
    const std::string carried = "MORVELTA_HEADLESS_TIMEOUT_S='600'";
    const std::size_t at = cmd.find(carried);
    ASSERT_NE(at, std::string::npos) << cmd;
    cmd.replace(at, carried.size(), "MORVELTA_HEADLESS_TIMEOUT_S='1'");
    sim->stop();

    const Saida s = rodar_como_cron(cmd);
    EXPECT_EQ(s.code, 1) << s.out;
    const json runs = execucoes(cliente);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["status"], "erro");
    const std::string msg = runs[0]["mensagem"];
    EXPECT_EQ(msg, "Tempo esgotado: a leitura do estoque passou do limite de 1 s e foi "
                   "interrompida (a loja nao respondeu a tempo ou esta inacessivel).");
    EXPECT_NE(log().find("cliente=" + std::to_string(cliente) +
                         " status=erro skus=0 alterados=0 - " + msg),
              std::string::npos)
        << log();
    EXPECT_FALSE(fs::exists(snap) && !fs::is_empty(snap)) << "no snapshot file";
}

/// A tmpfs of `bytes` mounted on `dir` while it lives (only where this process may mount).
class Tmpfs {
  public:
    Tmpfs(const fs::path &dir, std::size_t bytes) : m_dir(dir) {
        fs::create_directories(dir);
        const std::string opt = "size=" + std::to_string(bytes);
        m_ok =
            executar({"/bin/mount", "-t", "tmpfs", "-o", opt, "tmpfs", dir.string()}, {}).code == 0;
    }
    ~Tmpfs() {
        if (m_ok)
            executar({"/bin/umount", m_dir.string()}, {});
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;
    bool ok() const { return m_ok; }

  private:
    fs::path m_dir;
    bool m_ok = false;
};

// A full disk under the snapshot folder: the half-written file is removed (on a disk shared
// with the database that space is what the run log row needs), the run ends "erro" with the
// folder message and its row, and it succeeds once there is room again.
TEST_F(Agendado, FullDiskLeavesNoHalfFileAndKeepsTheRecord) {
    const fs::path disco = tmp.path() / "disco";
    Tmpfs mount(disco, 64 * 1024);
    if (!mount.ok())
        GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    agendar(cliente, disco);
    const std::string cmd = comando_do_cron(cliente);
    {
        std::ofstream enche(disco / "enchimento", std::ios::binary);
        const std::string bloco(4096, 'x');
        while (enche.write(bloco.data(), static_cast<std::streamsize>(bloco.size())) &&
               enche.flush()) {
        }
    }
    EXPECT_EQ(rodar_como_cron(cmd).code, 1) << log();
    json runs = execucoes(cliente);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["status"], "erro");
    EXPECT_TRUE(runs[0]["mensagem"].get<std::string>().starts_with(
        "Nao foi possivel salvar na pasta de destino: No space left on device"))
        << runs[0]["mensagem"];
    std::vector<std::string> nomes;
    for (const auto &e : fs::directory_iterator(disco))
        nomes.push_back(e.path().filename().string());
    EXPECT_EQ(nomes, std::vector<std::string>{"enchimento"}) << "no half-written snapshot";

    fs::remove(disco / "enchimento");
    EXPECT_EQ(rodar_como_cron(cmd).code, 0) << log();
    runs = execucoes(cliente);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["status"], "ok");
}

} // namespace
#endif // _WIN32
