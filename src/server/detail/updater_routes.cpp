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

} // namespace

void set_saida_apos_atualizar(SaidaAposAtualizar saida) {
    SaidaAposAtualizar padrao = saida_padrao();
    std::lock_guard lock(saida_mutex());
    saida_atual() = {saida.esperar ? std::move(saida.esperar) : std::move(padrao.esperar),
                     saida.sair ? std::move(saida.sair) : std::move(padrao.sair)};
}

Response update_check(const Request &) { return Response::json(updater::check_for_update()); }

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
    } catch (const updater::ErroAtualizacao &e) {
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
