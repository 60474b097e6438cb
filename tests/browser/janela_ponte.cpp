// The script bridge of the native window from the page's side: a real window (under a virtual
// display) shows a page of a local server whose script finds `window.morveltaJanela`, saves a
// download, cancels one, meets a failed fetch and picks a folder, then posts what it got back.
// The dialogs are stand-ins, so no one has to click. Exit code 0 when every answer is right.

#include "platform/bridge.h"
#include "platform/window.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace morvelta::platform;
using nlohmann::json;

namespace {

const std::string CORPO = std::string("PK\x03\x04 deck \0 bytes", 18);

const char *PAGINA = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Ponte</title></head><body>
<script>
async function executar() {
  const b = window.morveltaJanela;
  const r = { tem: !!b && typeof b.salvar_excel === 'function' && typeof b.escolher_pasta === 'function' };
  r.salvo = await b.salvar_excel('/arquivo');
  r.cancelado = await b.salvar_excel('/arquivo');
  r.erro = await b.salvar_excel('/nao-existe');
  r.pasta = await b.escolher_pasta('/tmp');
  return r;
}
executar()
  .catch((e) => ({ falha: String(e) }))
  .then((r) => fetch('/resultado', { method: 'POST', body: JSON.stringify(r) }));
</script></body></html>)HTML";

class DialogosRoteiro : public DialogosNativos {
  public:
    explicit DialogosRoteiro(fs::path destino) : m_destino(std::move(destino)) {}
    std::optional<std::string> salvar_arquivo(void *janela, const std::string &nome,
                                              const FiltroArquivo &filtro) override {
        std::lock_guard lock(mu);
        nomes.push_back(nome + " | " + filtro.nome + " | " +
                        (janela ? "com janela" : "sem janela"));
        if (nomes.size() == 1)
            return m_destino.string();
        return std::nullopt; // the second dialog is cancelled
    }
    std::optional<std::string> escolher_pasta(void *, const std::string &inicial) override {
        std::lock_guard lock(mu);
        pasta_inicial = inicial;
        return "/tmp/escolhida";
    }

    std::mutex mu;
    std::vector<std::string> nomes;
    std::string pasta_inicial;

  private:
    fs::path m_destino;
};

int falhas = 0;
void confere(bool ok, const std::string &o_que) {
    std::cout << (ok ? "ok: " : "FALHOU: ") << o_que << "\n";
    if (!ok)
        ++falhas;
}

} // namespace

int main() {
    const fs::path pasta =
        fs::temp_directory_path() / ("morvelta-ponte-" + std::to_string(::getpid()));
    fs::create_directories(pasta);
    const fs::path destino = pasta / "salvo.pptx";
    DialogosRoteiro dialogos(destino);

    httplib::Server srv;
    srv.Get("/", [](const httplib::Request &, httplib::Response &r) {
        r.set_content(PAGINA, "text/html; charset=utf-8");
    });
    srv.Get("/arquivo", [](const httplib::Request &, httplib::Response &r) {
        r.set_header("Content-Disposition", "attachment; filename=\"Relatorio_Ruptura.pptx\"");
        r.set_content(CORPO, "application/octet-stream");
    });
    srv.Post("/resultado", [&](const httplib::Request &req, httplib::Response &r) {
        r.set_content("{}", "application/json");
        json got = json::parse(req.body, nullptr, false);
        if (!got.is_object())
            got = json::object();
        std::cout << "a pagina recebeu: " << got.dump() << "\n";
        confere(got.value("tem", false), "the page finds the bridge and its two operations");
        confere(got.value("salvo", json()) == json{{"ok", true}},
                "a saved download answers {ok: true}");
        std::ifstream in(destino, std::ios::binary);
        confere(std::string(std::istreambuf_iterator<char>(in), {}) == CORPO,
                "the file holds the body");
        confere(got.value("cancelado", json()) == json{{"ok", false}, {"cancelado", true}},
                "a cancelled dialog answers {ok: false, cancelado: true}");
        const json erro = got.value("erro", json::object());
        confere(erro.is_object() && erro.value("ok", true) == false &&
                    erro.value("error", "").rfind("HTTP 404", 0) == 0,
                "a failed fetch answers ok false with the error text");
        confere(got.value("pasta", json()) == json{{"ok", true}, {"pasta", "/tmp/escolhida"}},
                "the folder picker answers the chosen folder");
        {
            std::lock_guard lock(dialogos.mu);
            confere(
                dialogos.nomes.size() == 2 &&
                    dialogos.nomes[0] ==
                        "Relatorio_Ruptura.pptx | Apresentacao PowerPoint (*.pptx) | com janela",
                "the save dialog got the suggested name, its filter and the window");
            confere(dialogos.pasta_inicial == "/tmp",
                    "the folder dialog opens at the given folder");
        }
        fs::remove_all(pasta);
        std::cout << std::flush;
        std::_Exit(falhas == 0 ? 0 : 1);
    });
    const int porta = srv.bind_to_any_port("127.0.0.1");
    std::thread([&] { srv.listen_after_bind(); }).detach();

    // Whatever happens in the window, the test ends.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::cerr << "FALHOU: the page never reported back\n";
        std::_Exit(2);
    }).detach();

    JanelaApi api(porta, dialogos);
    JanelaOpcoes opcoes;
    opcoes.titulo = "Morvelta ponte";
    opcoes.url = "http://127.0.0.1:" + std::to_string(porta) + "/";
    opcoes.ao_fechar = [] { std::_Exit(3); };
    try {
        abrir_janela(opcoes, api);
    } catch (const std::exception &e) {
        std::cerr << "FALHOU: " << e.what() << "\n";
        return 1;
    }
    return 1;
}
