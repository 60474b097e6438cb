// The headless scheduled run: one stock snapshot for one client, recorded in the stock history,
// the run log and the text log "agendamentos.log", then the process ends with 0 or 1.

#include "agendamento/agendamento.h"
#include "agendamento/historico.h"
#include "app/launcher.h"
#include "common/brt.h"
#include "common/clock.h"
#include "common/numero_br.h"
#include "common/paths.h"
#include "connectors/adapter.h"
#include "jobs/stages.h"
#include "server/downloads.h"
#include "store/clients.h"
#include "store/platform_meta.h"

#include <asio/io_context.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace morvelta::app {

namespace fs = std::filesystem;

namespace {

/// A failure of the operating system while saving the snapshot (folder or file).
class SystemError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// The run passed its time limit; raised by the progress callback, outside every catch of the
/// connectors' own failures (as a stop is).
struct TimeLimitError {};

/// "30 min", "90 s": the limit as the run's message writes it.
std::string texto_limite(std::chrono::seconds limite) {
    if (limite.count() >= 60 && limite.count() % 60 == 0)
        return std::to_string(limite.count() / 60) + " min";
    return std::to_string(limite.count()) + " s";
}

/// Appends "[moment] line" to the data folder's "agendamentos.log"; never fails the run.
void registrar_no_log(const std::string &linha) {
    try {
        const fs::path log = store::data_dir() / "agendamentos.log";
        std::ofstream out(log, std::ios::app | std::ios::binary);
        out << "[" << agendamento::iso_brt(agendamento::_agora()) << "] " << linha << "\n";
    } catch (...) {
        // the text log is the last resort: nothing is left to tell
    }
}

std::string texto_do_sistema(const std::error_code &ec, const fs::path &p) {
    return ec.message() + ": '" + path_to_utf8(p) + "'";
}

/// "12Sep2026_09h00" of the present UTC-3 moment.
std::string momento_para_arquivo() {
    const auto l = agora_brt(agendamento::_agora());
    const auto day = std::chrono::floor<std::chrono::days>(l);
    const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(l - day)};
    char hm[16];
    std::snprintf(hm, sizeof hm, "_%02dh%02d", static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()));
    return server::data_para_arquivo(hoje_brt(agendamento::_agora())) + hm;
}

std::string rotulo_plataforma(const ClientRecord &c) {
    for (const store::PlatformMeta &m : store::PLATFORM_META)
        if (c.platform && m.id == *c.platform)
            return std::string(m.label);
    return "Loja";
}

/// Steps 4 to 10 of the run; returns the counts and the file written.
struct Resultado {
    std::int64_t total = 0;
    std::int64_t alterados = 0;
    fs::path arquivo;
};

/// Creates `pasta`/`base`.xlsx, or `base`_2.xlsx, `base`_3.xlsx ... when that name is taken (two
/// runs in the same minute, even from two processes), and writes `bytes` to it. A write that
/// fails removes what it wrote: on a full disk the space goes back to the run log.
fs::path gravar_sem_sobrescrever(const fs::path &pasta, const std::string &base,
                                 const std::string &bytes) {
    for (int n = 1;; ++n) {
        fs::path arquivo =
            pasta /
            path_from_utf8(base + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".xlsx");
        std::FILE *f = create_new_file(arquivo);
        if (f == nullptr) {
            if (errno == EEXIST && n < 1000)
                continue;
            throw SystemError(
                texto_do_sistema(std::error_code(errno, std::generic_category()), arquivo));
        }
        int erro = 0;
        errno = 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0)
            erro = errno != 0 ? errno : ENOSPC;
        if (std::fclose(f) != 0 && erro == 0)
            erro = errno != 0 ? errno : ENOSPC;
        if (erro != 0) {
            std::error_code ignorado;
            fs::remove(arquivo, ignorado);
            throw SystemError(
                texto_do_sistema(std::error_code(erro, std::generic_category()), arquivo));
        }
        return arquivo;
    }
}

Resultado capturar(const ClientRecord &cliente, const fs::path &pasta,
                   std::chrono::steady_clock::time_point prazo) {
    std::vector<LegacyStockItem> estoque;
    {
        asio::io_context loop;
        auto conn = connectors::get_connector(cliente);
        // Nobody watches a headless run: the callback takes every call and stops the read only
        // once the run's time limit has passed (the connector pings it at least once a second
        // while it waits, and every request has a time limit of its own).
        ProgressCallback cb = [prazo](const std::optional<std::string> &, std::optional<double>) {
            if (steady_now() >= prazo)
                throw TimeLimitError{};
        };
        estoque = connectors::stock_to_legacy(jobs::run_stage(loop, conn->fetch_stock(cb)));
    }
    const auto hist = agendamento::gravar_historico(cliente.id, estoque);
    const std::string bytes =
        agendamento::montar_excel_estoque(cliente.nome, estoque, rotulo_plataforma(cliente));

    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec)
        throw SystemError(texto_do_sistema(ec, pasta));
    const fs::path arquivo = gravar_sem_sobrescrever(
        pasta, server::nome_para_arquivo(cliente.nome) + "_Estoque_" + momento_para_arquivo(),
        bytes);
    return {hist.total, hist.alterados, fs::absolute(arquivo)};
}

} // namespace

int _fim(long long cliente_id, const std::string &status, const std::string &mensagem,
         std::int64_t skus, std::int64_t alterados) {
    registrar_no_log("cliente=" + std::to_string(cliente_id) + " status=" + status +
                     " skus=" + std::to_string(skus) + " alterados=" + std::to_string(alterados) +
                     " - " + mensagem);
    try {
        agendamento::registrar_execucao(cliente_id, status, mensagem, skus, alterados);
    } catch (const std::exception &e) {
        registrar_no_log("cliente=" + std::to_string(cliente_id) +
                         " [aviso] nao consegui gravar em agendamento_execucoes: " + e.what());
    }
    return status == "ok" ? 0 : 1;
}

std::chrono::seconds _limite_headless(const char *valor) {
    if (valor == nullptr || *valor == '\0')
        return HEADLESS_TIMEOUT_PADRAO;
    const std::string_view v(valor);
    long long n = 0;
    const auto [fim, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || fim != v.data() + v.size() || n <= 0)
        return HEADLESS_TIMEOUT_PADRAO;
    return std::chrono::seconds(n);
}

int executar_agendado(long long cliente_id) {
    const std::chrono::seconds limite =
        _limite_headless(std::getenv("MORVELTA_HEADLESS_TIMEOUT_S"));
    const auto prazo = steady_now() + limite;
    try {
        store::init_db();
    } catch (const std::exception &e) {
        registrar_no_log("cliente=" + std::to_string(cliente_id) +
                         " status=erro - falha ao abrir o banco: " + e.what());
        return 1;
    }
    try {
        std::optional<ClientRecord> cliente;
        for (ClientRecord &c : store::load_clients())
            if (c.id == cliente_id)
                cliente = std::move(c);
        if (!cliente)
            return _fim(cliente_id, "erro", "Cliente nao encontrado (pode ter sido excluido).");
        const auto agenda = agendamento::obter(cliente_id);
        if (!agenda)
            return _fim(cliente_id, "erro",
                        "Agendamento nao encontrado para este cliente (pode ter sido cancelado).");
        const Resultado r = capturar(
            *cliente, path_from_utf8((*agenda)["pasta_destino"].get<std::string>()), prazo);
        return _fim(cliente_id, "ok",
                    inteiro_br(r.total) + " SKUs, " + inteiro_br(r.alterados) +
                        " com mudanca de quantidade. Salvo em " + path_to_utf8(r.arquivo),
                    r.total, r.alterados);
    } catch (const TimeLimitError &) {
        return _fim(cliente_id, "erro",
                    "Tempo esgotado: a leitura do estoque passou do limite de " +
                        texto_limite(limite) +
                        " e foi interrompida (a loja nao respondeu a tempo ou esta "
                        "inacessivel).");
    } catch (const SystemError &e) {
        return _fim(cliente_id, "erro",
                    std::string("Nao foi possivel salvar na pasta de destino: ") + e.what());
    } catch (const std::system_error &e) {
        return _fim(cliente_id, "erro",
                    std::string("Nao foi possivel salvar na pasta de destino: ") + e.what());
    } catch (const std::exception &e) {
        return _fim(cliente_id, "erro", std::string("Falha na extracao: ") + e.what());
    }
}

} // namespace morvelta::app
