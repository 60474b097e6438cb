#include "server/detail/updater_routes.h"

#include "common/runtime.h"
#include "jobs/job_registry.h"
#include "updater/updater.h"

#include <cstdlib>
#include <mutex>
#include <thread>

namespace morvelta::server::detail {

namespace {

constexpr std::chrono::milliseconds PAUSA_ANTES_DE_SAIR{1500};

SaidaAposAtualizar saida_padrao() {
    return {[](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
            [](int code) { std::_Exit(code); }};
}

std::mutex &saida_mutex() {
    static std::mutex m;
    return m;
}
SaidaAposAtualizar &saida_atual() {
    static SaidaAposAtualizar s = saida_padrao();
    return s;
}

Response recusa(int status, const char *motivo, const std::string &mensagem) {
    return Response::json(Json{{"ok", false}, {"motivo", motivo}, {"mensagem", mensagem}}, status);
}

/// The version the user put off with "Lembrar depois" in this run of the program: the page
/// does not offer it again until the program restarts (a new tab or a reload included).
struct Adiamento {
    std::mutex m;
    std::string versao;
};
Adiamento &adiamento() {
    static Adiamento a;
    return a;
}

constexpr std::size_t MAX_VERSAO = 64;

} // namespace

void _esquecer_adiamento() {
    Adiamento &a = adiamento();
    std::lock_guard lock(a.m);
    a.versao.clear();
}

void set_saida_apos_atualizar(SaidaAposAtualizar saida) {
    SaidaAposAtualizar padrao = saida_padrao();
    std::lock_guard lock(saida_mutex());
    saida_atual() = {saida.esperar ? std::move(saida.esperar) : std::move(padrao.esperar),
                     saida.sair ? std::move(saida.sair) : std::move(padrao.sair)};
}

Response update_check(const Request &) {
    Json j = updater::check_for_update();
    bool adiada = false;
    if (j["versao_nova"].is_string()) {
        Adiamento &a = adiamento();
        std::lock_guard lock(a.m);
        adiada = !a.versao.empty() && a.versao == j["versao_nova"].get<std::string>();
    }
    j["adiada"] = adiada;
    return Response::json(j);
}

Response update_postpone(const Request &req) {
    const Json &body = req.json();
    const auto it = body.is_object() ? body.find("versao") : body.end();
    if (it == body.end() || !it->is_string() || it->get<std::string>().empty() ||
        it->get<std::string>().size() > MAX_VERSAO)
        return Response::error("versao invalida", 400);
    Adiamento &a = adiamento();
    std::lock_guard lock(a.m);
    a.versao = it->get<std::string>();
    return Response::json(Json{{"ok", true}});
}

Response version(const Request &) {
    return Response::json(Json{{"versao", std::string(VERSAO_ATUAL)}});
}

Response update_apply(const Request &) {
    if (is_android())
        return recusa(400, "nao_suportado",
                      "Atualizacao automatica nao e suportada no Android. Baixe o APK novo "
                      "manualmente.");
    if (jobs::JOBS.any_running())
        return recusa(409, "job_ativo",
                      "Espere a extracao em andamento terminar antes de atualizar.");
    // Checked again rather than trusting what the page saw at load.
    const updater::ResultadoChecagem check = updater::check_for_update();
    if (!check.disponivel)
        return recusa(404, "sem_atualizacao", "Nenhuma atualizacao disponivel no momento.");
    try {
        updater::baixar_e_instalar(check.installer_url, check.sha256, check.assinatura);
    } catch (const updater::AtualizacaoError &e) {
        return recusa(500, "erro", e.mensagem());
    }
    SaidaAposAtualizar saida;
    {
        std::lock_guard lock(saida_mutex());
        saida = saida_atual();
    }
    std::thread([saida = std::move(saida)] {
        saida.esperar(PAUSA_ANTES_DE_SAIR);
        saida.sair(0);
    }).detach();
    return Response::json(Json{{"ok", true}});
}

} // namespace morvelta::server::detail
