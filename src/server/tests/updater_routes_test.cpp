#include "common/tests/support.h"
#include "server/detail/updater_routes.h"
#include "test_support.h"
#include "updater/tests/release_site.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace morvelta::server::testing {
namespace {

using updater::testing::KeyPair;
using updater::testing::ReleaseSite;
using updater::testing::sha256_hex;
using updater::testing::SISTEMA;

// The process's end after a successful start, recorded instead of done: the pause it asks for,
// and the exit code, which arrives only once the test lets the pause end.
struct RecordedExit {
    std::promise<std::chrono::milliseconds> paused;
    std::promise<void> release;
    std::promise<int> exited;
};

class UpdateRoutes : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        detail::_esquecer_adiamento();
        site = std::make_unique<ReleaseSite>();
        exit = std::make_shared<RecordedExit>();
        detail::set_saida_apos_atualizar({[e = exit](std::chrono::milliseconds d) {
                                              e->paused.set_value(d);
                                              e->release.get_future().wait();
                                          },
                                          [e = exit](int code) { e->exited.set_value(code); }});
    }
    void TearDown() override {
        morvelta::test_support::unset_env("MORVELTA_ANDROID_FILES_DIR");
        updater::set_chave_de_assinatura(std::nullopt);
        site.reset();
        ServerTest::TearDown();
        detail::set_saida_apos_atualizar({});
    }

    struct Answer {
        int status = 0;
        Json body;
    };
    Answer apply() {
        auto r = client->Post("/api/update/apply");
        if (!r)
            return {};
        return {r->status, Json::parse(r->body)};
    }
    void offer_newer(const std::string &sha256, const std::string &extra = "") {
        site->set_manifest(site->offer("1.5.0", sha256, extra));
    }
    std::string good_sha() const { return sha256_hex(site->installer()); }
    static Json refusal(const char *motivo, const std::string &mensagem) {
        return Json{{"ok", false}, {"motivo", motivo}, {"mensagem", mensagem}};
    }

    std::unique_ptr<ReleaseSite> site;
    std::shared_ptr<RecordedExit> exit;
};

TEST_F(UpdateRoutes, CheckAnswersTheRecordWithItsEightKeys) {
    offer_newer("ab", R"(, "notes": "Novidades")");
    auto r = client->Get("/api/update/check");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, std::string(R"({"disponivel":true,"plataforma":")") + SISTEMA +
                           R"(","versao_atual":"1.4.0",)"
                           R"("versao_nova":"1.5.0","installer_url":")" +
                           site->installer_url() +
                           R"(","apk_url":null,"sha256":"ab","notas":"Novidades","adiada":false})");

    site->set_manifest(std::nullopt);
    r = client->Get("/api/update/check");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_json(r)["disponivel"], false);
}

// "Lembrar depois": the version put off is not offered again while the program runs; a newer
// one is, and a restart forgets it.
TEST_F(UpdateRoutes, PuttingOffIsRememberedForThatVersionUntilARestart) {
    auto adiada = [&] { return body_json(client->Get("/api/update/check"))["adiada"]; };
    auto adiar = [&](const std::string &body) {
        auto r = client->Post("/api/update/postpone", body, "application/json");
        return r ? r->status : 0;
    };
    offer_newer("ab");
    EXPECT_EQ(adiada(), false);
    EXPECT_EQ(adiar(R"({"versao": "1.5.0"})"), 200);
    EXPECT_EQ(adiada(), true);
    EXPECT_EQ(body_json(client->Get("/api/update/check"))["disponivel"], true) << "still offered";

    site->set_manifest(site->offer("1.6.0", "ab"));
    EXPECT_EQ(adiada(), false) << "a newer version than the one put off";
    site->set_manifest(std::nullopt);
    EXPECT_EQ(adiada(), false) << "no update at all";

    for (const char *bad : {R"({})", R"({"versao": ""})", R"({"versao": 150})", R"([1])"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(adiar(bad), 400);
    }
    EXPECT_EQ(adiar(R"({"versao": ")" + std::string(65, '9') + R"("})"), 400);

    offer_newer("ab");
    EXPECT_EQ(adiada(), true) << "a refused body changes nothing";
    detail::_esquecer_adiamento();
    EXPECT_EQ(adiada(), false);
}

TEST_F(UpdateRoutes, VersionNamesThisBuild) {
    auto r = client->Get("/api/version");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_json(r), (Json{{"versao", "1.4.0"}}));
}

// The refusals in their order: each one wins over those after it, and none downloads anything.
TEST_F(UpdateRoutes, ApplyRefusesInOrderWithoutDownloading) {
    offer_newer(good_sha());
    morvelta::test_support::set_env("MORVELTA_ANDROID_FILES_DIR", site->temp_folder());
    const std::string job = jobs::JOBS.create();
    Answer a = apply();
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, refusal("nao_suportado", "Atualizacao automatica nao e suportada no "
                                               "Android. Baixe o APK novo manualmente."));
    morvelta::test_support::unset_env("MORVELTA_ANDROID_FILES_DIR");

    a = apply();
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.body,
              refusal("job_ativo", "Espere a extracao em andamento terminar antes de atualizar."));
    jobs::JOBS.finish_cancelled(job);
    EXPECT_EQ(site->installer_requests(), 0);

    site->set_manifest(R"({"version": "1.4.0", "installer_url": ")" + site->installer_url() +
                       "\"}");
    a = apply();
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, refusal("sem_atualizacao", "Nenhuma atualizacao disponivel no momento."));
    site->set_manifest(std::nullopt);
    EXPECT_EQ(apply().status, 404);
    EXPECT_EQ(site->installer_requests(), 0);
    EXPECT_FALSE(site->installer_output(std::chrono::milliseconds(200)));
}

TEST_F(UpdateRoutes, DigestMismatchAnswers500AndDeletesTheFile) {
    offer_newer(sha256_hex("outro"));
    Answer a = apply();
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, refusal("erro", "O instalador baixado nao bateu com o hash esperado "
                                      "(arquivo corrompido ou adulterado). Atualizacao cancelada "
                                      "por seguranca."));
    EXPECT_EQ(site->installer_requests(), 1);
    EXPECT_FALSE(std::filesystem::exists(updater::caminho_do_instalador()));
    EXPECT_EQ(exit->exited.get_future().wait_for(std::chrono::milliseconds(0)),
              std::future_status::timeout); // the program goes on
}

TEST_F(UpdateRoutes, SuccessAnswersThenEndsTheProcessWithCodeZero) {
    std::string upper = good_sha();
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    offer_newer(upper);
    auto paused = exit->paused.get_future();
    auto exited = exit->exited.get_future();

    Answer a = apply();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, Json({{"ok", true}}));
    EXPECT_EQ(site->installer_output(), "/SILENT\n");
    // The answer came while the exit still waited for its pause to end.
    ASSERT_EQ(paused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(paused.get(), std::chrono::milliseconds(1500));
    EXPECT_EQ(exited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    exit->release.set_value();
    ASSERT_EQ(exited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(exited.get(), 0);
}

TEST_F(UpdateRoutes, WithASigningKeyOnlyTheMakersSignaturePasses) {
    const KeyPair maker = KeyPair::make();
    updater::set_chave_de_assinatura(maker.public_hex);
    const std::string missing =
        "O version.json nao trouxe a assinatura do instalador. Atualizacao cancelada por "
        "seguranca.";
    const std::string wrong = "A assinatura do instalador baixado nao confere com a chave da "
                              "Morvelta (arquivo adulterado ou de outra origem). Atualizacao "
                              "cancelada por seguranca.";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", missing},
        {R"(, "signature": ")" + KeyPair::make().sign(site->installer()) + "\"", wrong},
    };
    for (const auto &[extra, text] : refused) {
        offer_newer(good_sha(), extra);
        Answer a = apply();
        EXPECT_EQ(a.status, 500) << extra;
        EXPECT_EQ(a.body, refusal("erro", text)) << extra;
        EXPECT_FALSE(std::filesystem::exists(updater::caminho_do_instalador())) << extra;
    }
    EXPECT_FALSE(site->installer_output(std::chrono::milliseconds(200)));

    offer_newer(good_sha(), R"(, "signature": ")" + maker.sign(site->installer()) + "\"");
    Answer a = apply();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(site->installer_output(), "/SILENT\n");
    exit->release.set_value();
    EXPECT_EQ(exit->exited.get_future().get(), 0);
}

} // namespace
} // namespace morvelta::server::testing
