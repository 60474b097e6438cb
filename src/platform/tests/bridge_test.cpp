#include "common/tests/support.h"
#include "platform/bridge.h"
#include "platform/socket.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

namespace fs = std::filesystem;
using namespace morvelta::platform;

namespace {

// Records what the bridge asked for and answers with a scripted choice (nothing: cancel).
class DialogosFalsos : public DialogosNativos {
  public:
    std::optional<std::string> resposta;
    int chamadas = 0;
    void *janela_recebida = nullptr;
    std::string nome_recebido;
    FiltroArquivo filtro_recebido;
    std::string pasta_recebida;

    std::optional<std::string> salvar_arquivo(void *janela, const std::string &nome,
                                              const FiltroArquivo &filtro) override {
        ++chamadas;
        janela_recebida = janela;
        nome_recebido = nome;
        filtro_recebido = filtro;
        return resposta;
    }
    std::optional<std::string> escolher_pasta(void *janela, const std::string &inicial) override {
        ++chamadas;
        janela_recebida = janela;
        pasta_recebida = inicial;
        return resposta;
    }
};

// The local server as the bridge sees it: download routes answering files or refusals.
class ServidorLocal {
  public:
    ServidorLocal() {
        m_srv.Get("/api/download/extract/pronto", [this](const httplib::Request &,
                                                         httplib::Response &r) {
            ++pedidos;
            r.set_header("Content-Disposition",
                         "attachment; filename=\"Loja_Acao_VTEX_01Mar2025_a_31Mar2025.xlsx\"; "
                         "filename*=UTF-8''Loja_A%C3%A7%C3%A3o_VTEX_01Mar2025_a_31Mar2025.xlsx");
            r.set_content(corpo,
                          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
        });
        m_srv.Get("/api/ruptura/pptx/pronto",
                  [this](const httplib::Request &, httplib::Response &r) {
                      ++pedidos;
                      r.set_header("Content-Disposition", "attachment; filename=Loja_Ruptura.pptx");
                      r.set_content("deck", "application/octet-stream");
                  });
        m_srv.Get("/sem-nome", [this](const httplib::Request &, httplib::Response &r) {
            ++pedidos;
            r.set_content("planilha", "application/octet-stream");
        });
        m_srv.Get("/api/download/extract/rodando",
                  [this](const httplib::Request &, httplib::Response &r) {
                      ++pedidos;
                      r.status = 404;
                      r.set_content(R"({"error":"nao disponivel"})", "application/json");
                  });
        m_srv.Get("/falha", [this](const httplib::Request &, httplib::Response &r) {
            ++pedidos;
            r.status = 500;
            r.set_content("Internal Server Error", "text/plain");
        });
        porta = m_srv.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_srv.listen_after_bind(); });
        while (!m_srv.is_running())
            std::this_thread::yield();
    }
    ~ServidorLocal() {
        m_srv.stop();
        m_thread.join();
    }

    int porta = 0;
    std::atomic<int> pedidos{0};
    // binary content with NUL bytes, as a workbook has
    std::string corpo = std::string("PK\x03\x04\0\0xlsx\0\xff", 12);

  private:
    httplib::Server m_srv;
    std::thread m_thread;
};

std::string ler(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PonteJanela : public ::testing::Test {
  protected:
    void SetUp() override {
        pasta = fs::temp_directory_path() /
                ("morvelta-bridge-" + std::to_string(morvelta::test_support::process_id()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(pasta);
        fs::create_directories(pasta);
    }
    void TearDown() override { fs::remove_all(pasta); }

    fs::path pasta;
    ServidorLocal servidor;
    DialogosFalsos dialogos;
};

} // namespace

TEST(NomeSugerido, TakesTheFirstFilenameParameter) {
    struct Caso {
        const char *header;
        const char *esperado;
    };
    const Caso casos[] = {
        {"attachment; filename=\"Loja_VTEX_01Mar2025_a_31Mar2025.xlsx\"",
         "Loja_VTEX_01Mar2025_a_31Mar2025.xlsx"},
        {"attachment; filename=plain.xlsx", "plain.xlsx"},
        {"attachment; filename=\"Loja_Acao.xlsx\"; filename*=UTF-8''Loja_A%C3%A7%C3%A3o.xlsx",
         "Loja_Acao.xlsx"},
        {"attachment; filename=a.pptx; other=1", "a.pptx"},
        {"attachment; FileName=\"Caixa.xlsx\"", "Caixa.xlsx"},
        {"attachment; filename=\"ab\"cd.xlsx\"", "ab"},
        {"attachment; xfilename=\"outro.xlsx\"; filename=\"certo.xlsx\"", "certo.xlsx"},
        {"attachment;filename=junto.xlsx", "junto.xlsx"},
        {"filename=primeiro.xlsx", "primeiro.xlsx"},
        // no plain filename= parameter, or an empty one: the default name
        {"attachment; filename*=UTF-8''x.xlsx", "Morvelta.xlsx"},
        {"attachment", "Morvelta.xlsx"},
        {"attachment; xfilename=so-este.xlsx", "Morvelta.xlsx"},
        {"", "Morvelta.xlsx"},
        {"attachment; filename=\"\"", "Morvelta.xlsx"},
    };
    for (const auto &c : casos)
        EXPECT_EQ(nome_sugerido(c.header), c.esperado) << c.header;
}

TEST(FiltroPara, ChoosesTheFilterByLastExtension) {
    struct Caso {
        const char *nome;
        FiltroArquivo esperado;
    };
    const Caso casos[] = {
        {"Loja.xlsx", {"Planilha Excel (*.xlsx)", "*.xlsx"}},
        {"LOJA.XLSX", {"Planilha Excel (*.xlsx)", "*.xlsx"}},
        {"Loja.v2.pptx", {"Apresentacao PowerPoint (*.pptx)", "*.pptx"}},
        {"dados.xlsx.csv", {"Todos os arquivos (*.*)", "*"}},
        {"sem_extensao", {"Todos os arquivos (*.*)", "*"}},
    };
    for (const auto &c : casos)
        EXPECT_EQ(filtro_para(c.nome), c.esperado) << c.nome;
}

TEST(ResultadoJanela, JsonHasExactlyTheKeysOfEachOutcome) {
    EXPECT_EQ(ResultadoJanela::salvo().to_json(), R"({"ok":true})");
    EXPECT_EQ(ResultadoJanela::cancelou().to_json(), R"({"ok":false,"cancelado":true})");
    EXPECT_EQ(ResultadoJanela::falhou("HTTP 404: \"x\"").to_json(),
              R"({"ok":false,"error":"HTTP 404: \"x\""})");
    EXPECT_EQ(ResultadoJanela::pasta_escolhida("/home/u/Área").to_json(),
              R"({"ok":true,"pasta":"/home/u/Área"})");
}

TEST_F(PonteJanela, SavesTheBodyUnderTheChosenPathWithTheHeaderName) {
    _JanelaApi api(servidor.porta, dialogos);
    int handle = 0;
    api.set_janela(&handle);
    api.set_janela(nullptr); // set once: later calls change nothing
    const fs::path destino = pasta / "escolhido.xlsx";
    {
        std::ofstream old(destino);
        old << "um arquivo antigo e maior que o novo, que deve sumir por inteiro";
    }
    dialogos.resposta = destino.string();

    const auto r = api.salvar_excel("/api/download/extract/pronto");

    EXPECT_EQ(r.to_json(), R"({"ok":true})");
    EXPECT_EQ(dialogos.nome_recebido, "Loja_Acao_VTEX_01Mar2025_a_31Mar2025.xlsx");
    EXPECT_EQ(dialogos.filtro_recebido, (FiltroArquivo{"Planilha Excel (*.xlsx)", "*.xlsx"}));
    EXPECT_EQ(dialogos.janela_recebida, &handle);
    EXPECT_EQ(ler(destino), servidor.corpo); // replaced whole, bytes intact
}

TEST_F(PonteJanela, NameAndFilterFollowTheAnswer) {
    _JanelaApi api(servidor.porta, dialogos);
    dialogos.resposta = (pasta / "deck.pptx").string();
    EXPECT_TRUE(api.salvar_excel("/api/ruptura/pptx/pronto").ok);
    EXPECT_EQ(dialogos.nome_recebido, "Loja_Ruptura.pptx");
    EXPECT_EQ(dialogos.filtro_recebido.nome, "Apresentacao PowerPoint (*.pptx)");

    dialogos.resposta = (pasta / "sem-nome.xlsx").string();
    EXPECT_TRUE(api.salvar_excel("/sem-nome").ok);
    EXPECT_EQ(dialogos.nome_recebido, "Morvelta.xlsx");
    EXPECT_EQ(dialogos.filtro_recebido.nome, "Planilha Excel (*.xlsx)");
    EXPECT_EQ(ler(pasta / "sem-nome.xlsx"), "planilha");
}

TEST_F(PonteJanela, CancelledDialogWritesNothing) {
    _JanelaApi api(servidor.porta, dialogos);
    dialogos.resposta.reset();
    const auto r = api.salvar_excel("/api/download/extract/pronto");
    EXPECT_EQ(r.to_json(), R"({"ok":false,"cancelado":true})");
    EXPECT_EQ(dialogos.chamadas, 1);
    EXPECT_TRUE(fs::is_empty(pasta));
}

TEST_F(PonteJanela, FailedFetchReturnsTheErrorAndOpensNoDialog) {
    _JanelaApi api(servidor.porta, dialogos);
    dialogos.resposta = (pasta / "x.xlsx").string();

    auto r = api.salvar_excel("/api/download/extract/rodando");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.cancelado);
    EXPECT_EQ(r.error, "HTTP 404: nao disponivel");

    r = api.salvar_excel("/falha");
    EXPECT_EQ(r.error, "HTTP 500");

    EXPECT_EQ(dialogos.chamadas, 0);
    EXPECT_FALSE(fs::exists(pasta / "x.xlsx"));
}

TEST_F(PonteJanela, UnreachableServerIsAFailure) {
    // a port that was free a moment ago and where nothing listens
    int porta_fechada = 0;
    const socket_handle fd = bind_loopback(porta_fechada, 0);
    ASSERT_NE(fd, NO_SOCKET);
    close_socket(fd);
    _JanelaApi api(porta_fechada, dialogos);
    const auto r = api.salvar_excel("/api/download/extract/pronto");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.cancelado);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(dialogos.chamadas, 0);
}

TEST_F(PonteJanela, OnlyPathsOfTheLocalServerAreFetched) {
    _JanelaApi api(servidor.porta, dialogos);
    for (const char *url : {"http://example.com/x.xlsx", "//example.com/x", "@example.com/x",
                            "api/download/extract/pronto", "", "/a b"}) {
        const auto r = api.salvar_excel(url);
        EXPECT_FALSE(r.ok) << url;
        EXPECT_NE(r.error.find("Endereco invalido"), std::string::npos) << url;
    }
    EXPECT_EQ(servidor.pedidos.load(), 0);
    EXPECT_EQ(dialogos.chamadas, 0);
}

TEST_F(PonteJanela, WriteFailureReturnsTheErrorWithThePath) {
    _JanelaApi api(servidor.porta, dialogos);
    const std::string destino = (pasta / "nao-existe" / "x.xlsx").string();
    dialogos.resposta = destino;
    const auto r = api.salvar_excel("/api/download/extract/pronto");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.cancelado);
    EXPECT_NE(r.error.find(destino), std::string::npos) << r.error;
}

TEST_F(PonteJanela, FolderPickerAnswersThePathOrCancel) {
    _JanelaApi api(servidor.porta, dialogos);
    dialogos.resposta = "/home/usuario/Snapshots";
    EXPECT_EQ(api.escolher_pasta("/home/usuario").to_json(),
              R"({"ok":true,"pasta":"/home/usuario/Snapshots"})");
    EXPECT_EQ(dialogos.pasta_recebida, "/home/usuario");

    dialogos.resposta.reset();
    EXPECT_EQ(api.escolher_pasta("").to_json(), R"({"ok":false,"cancelado":true})");
    EXPECT_EQ(dialogos.pasta_recebida, "");
}
