#include "common/tests/support.h"
#include "platform/socket.h"
#include "release_site.h"
#include "updater/updater.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace morvelta::updater {
namespace {

using testing::KeyPair;
using testing::ReleaseSite;
using testing::sha256_hex;
using testing::SISTEMA;
namespace fs = std::filesystem;

TEST(UpdateVersion, ComparesComponentByComponent) {
    struct Case {
        const char *manifest;
        bool newer;
    };
    const Case cases[] = {
        {"1.4", false},       // the shorter sequence is the smaller one
        {"1.4.0", false},     // the same version
        {"1.3.9", false},     // older
        {"1.4.0.1", true},    // a longer sequence with the same prefix
        {"1.10.0", true},     // numbers, not text: 10 > 4
        {"1.5.0-beta", true}, // the tail after the digits is ignored
        {"2", true},
        {"beta", false},   // letters only count 0
        {"v2.0.0", false}, // no leading digit: the first component is 0
        {"", false},
        {"99999999999999999999999.0", true}, // too large for 64 bits: saturates, stays newest
    };
    for (const auto &c : cases)
        EXPECT_EQ(versao_mais_nova(c.manifest), c.newer) << c.manifest;
    EXPECT_EQ(_versao_para_tupla("1.5.0-beta"), (std::vector<std::uint64_t>{1, 5, 0}));
    EXPECT_EQ(_versao_para_tupla("x.10..3rc"), (std::vector<std::uint64_t>{0, 10, 0, 3}));
    EXPECT_TRUE(versao_mais_nova("1.10.0", "1.9.9"));
}

Json record_json(const ResultadoChecagem &r) { return Json(r); }

TEST(UpdateCheck, AnythingButANewerVersionGivesTheEmptyRecord) {
    ReleaseSite site;
    const std::vector<std::pair<const char *, std::optional<std::string>>> cases = {
        {"no manifest (404)", std::nullopt},
        {"not JSON", "<html>version 9.9.9</html>"},
        {"a JSON array", R"([{"version": "9.9.9"}])"},
        {"no version", R"({"installer_url": "http://x/setup.exe"})"},
        {"empty version", R"({"version": "", "sha256": "ab"})"},
        {"version not a string", R"({"version": 9})"},
        {"an older version", R"({"version": "1.3.9", "notes": "antiga"})"},
        {"the same version", R"({"version": "1.4.0"})"},
        {"bytes that are not UTF-8", "{\"version\": \"9.0\", \"notes\": \"\xff\xfe\"}"},
    };
    for (const auto &[what, body] : cases) {
        site.set_manifest(body);
        const Json j = record_json(check_for_update());
        std::vector<std::string> keys;
        for (const auto &[k, v] : j.items())
            keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"disponivel", "plataforma", "versao_atual",
                                                  "versao_nova", "installer_url", "apk_url",
                                                  "sha256", "notas"}))
            << what;
        EXPECT_EQ(j["disponivel"], false) << what;
        EXPECT_EQ(j["plataforma"], SISTEMA) << what;
        EXPECT_EQ(j["versao_atual"], "1.4.0") << what;
        for (const char *k : {"versao_nova", "installer_url", "apk_url", "sha256", "notas"})
            EXPECT_TRUE(j[k].is_null()) << what << " " << k;
    }
}

TEST(UpdateCheck, NoNetworkGivesTheEmptyRecord) {
    // A loopback port that nothing serves any more.
    std::string url;
    {
        fakes::FakeServer gone(1);
        gone.start();
        url = gone.base_url() + "/version.json";
    }
    morvelta::test_support::set_env("MORVELTA_UPDATE_URL", url);
    const ResultadoChecagem r = check_for_update();
    morvelta::test_support::unset_env("MORVELTA_UPDATE_URL");
    EXPECT_FALSE(r.disponivel);
    EXPECT_FALSE(r.versao_nova);
}

TEST(UpdateCheck, NewerVersionCopiesTheKeysAndLeavesAbsentOnesNull) {
    ReleaseSite site;
    site.set_manifest(R"({"version": "1.5.0-beta", "installer_url": "http://s/setup.exe",
                          "sha256": "ABC", "notes": "Mais rapido", "outra": 1})");
    Json j = record_json(check_for_update());
    EXPECT_EQ(j,
              Json::parse(std::string(R"({"disponivel": true, "plataforma": ")") + SISTEMA + R"(",
        "versao_atual": "1.4.0", "versao_nova": "1.5.0-beta",
        "installer_url": "http://s/setup.exe", "apk_url": null, "sha256": "ABC",
        "notas": "Mais rapido"})"));

    site.set_manifest(R"({"version": "2.0", "apk_url": "http://s/app.apk"})");
    morvelta::test_support::set_env("MORVELTA_ANDROID_FILES_DIR", site.temp_folder());
    j = record_json(check_for_update());
    morvelta::test_support::unset_env("MORVELTA_ANDROID_FILES_DIR");
    EXPECT_EQ(j["plataforma"], "android");
    EXPECT_EQ(j["apk_url"], "http://s/app.apk");
    EXPECT_TRUE(j["installer_url"].is_null());
    EXPECT_TRUE(j["notas"].is_null());
}

TEST(UpdateCheck, ManifestAddressFallsBackToTheProductSite) {
    morvelta::test_support::unset_env("MORVELTA_UPDATE_URL");
    EXPECT_EQ(url_do_manifesto(), "https://morvelta.com.br/version.json");
    morvelta::test_support::set_env("MORVELTA_UPDATE_URL", "");
    EXPECT_EQ(url_do_manifesto(), "https://morvelta.com.br/version.json");
    morvelta::test_support::set_env("MORVELTA_UPDATE_URL", "http://127.0.0.1:1/v.json");
    EXPECT_EQ(url_do_manifesto(), "http://127.0.0.1:1/v.json");
    morvelta::test_support::unset_env("MORVELTA_UPDATE_URL");
}

std::string message_of(const std::optional<std::string> &url, const std::optional<std::string> &sha,
                       const std::optional<std::string> &sig = std::nullopt) {
    try {
        baixar_e_instalar(url, sha, sig);
    } catch (const AtualizacaoError &e) {
        EXPECT_EQ(e.motivo(), "erro");
        EXPECT_EQ(e.http_status(), 500);
        return e.mensagem();
    }
    return "(no failure)";
}

std::string file_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UpdateInstall, RefusesBeforeDownloadingWithoutAddressOrDigest) {
    ReleaseSite site;
    EXPECT_EQ(message_of(std::nullopt, "ab"), "Nenhum instalador informado pelo version.json.");
    EXPECT_EQ(message_of("", "ab"), "Nenhum instalador informado pelo version.json.");
    for (const std::optional<std::string> &sha : {std::optional<std::string>{}, {""}})
        EXPECT_EQ(message_of(site.installer_url(), sha),
                  "O version.json nao informou o hash SHA-256 do instalador. Atualizacao "
                  "cancelada por seguranca.");
    EXPECT_EQ(site.installer_requests(), 0);
    EXPECT_FALSE(fs::exists(caminho_do_instalador()));
}

TEST(UpdateInstall, DigestMismatchDeletesTheFileAndStartsNothing) {
    ReleaseSite site;
    EXPECT_EQ(message_of(site.installer_url(), sha256_hex("outro arquivo")),
              "O instalador baixado nao bateu com o hash esperado (arquivo corrompido ou "
              "adulterado). Atualizacao cancelada por seguranca.");
    EXPECT_EQ(site.installer_requests(), 1);
    EXPECT_FALSE(fs::exists(caminho_do_instalador()));
    EXPECT_FALSE(site.installer_output(std::chrono::milliseconds(300)));
}

TEST(UpdateInstall, DownloadFailuresNameTheCauseAndLeaveNoFile) {
    ReleaseSite site;
    const std::string missing = site.installer_url() + "-nao-existe";
    EXPECT_EQ(message_of(missing, "ab"), "Falha ao baixar o instalador: HTTP 404");
    EXPECT_FALSE(fs::exists(caminho_do_instalador()));
    const std::string msg = message_of("http://127.0.0.1:1/setup", "ab");
    EXPECT_TRUE(msg.starts_with("Falha ao baixar o instalador: ")) << msg;
    EXPECT_GT(msg.size(), std::string("Falha ao baixar o instalador: ").size());
    // A temporary folder that cannot take the file: a file failure, nothing requested.
    const long before = site.installer_requests();
    morvelta::test_support::set_env(ReleaseSite::TMP_SETTING, (site.temp_folder() / "nao-existe"));
    const std::string file_msg = message_of(site.installer_url(), "ab");
    EXPECT_TRUE(file_msg.starts_with("Falha ao baixar o instalador: ")) << file_msg;
    EXPECT_EQ(site.installer_requests(), before);
}

// The happy path: an upper-case digest matches, the file in the temporary folder is the
// installer's bytes, private to the user and executable, and the installer runs with "/SILENT".
TEST(UpdateInstall, UpperCaseDigestIsAcceptedAndTheInstallerRunsSilently) {
    ReleaseSite site;
    // An earlier download of the name is replaced, not appended to.
    std::ofstream(caminho_do_instalador()) << std::string(1000000, 'x');
    std::string digest = sha256_hex(site.installer());
    for (char &c : digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    site.set_manifest(site.offer("1.5", digest));
    const ResultadoChecagem check = check_for_update();
    ASSERT_TRUE(check.disponivel);
    EXPECT_EQ(message_of(check.installer_url, check.sha256), "(no failure)");
    EXPECT_EQ(site.installer_output(), "/SILENT\n");
    const std::string ua = "Morvelta-Desktop/1.0 (+https://morvelta.com.br)";
    EXPECT_EQ(site.user_agents(), (std::vector<std::string>{ua, ua})); // manifest, installer
#ifdef _WIN32
    const fs::path file = site.temp_folder() / "MorveltaSetup_update.exe";
    EXPECT_EQ(caminho_do_instalador(), file);
    EXPECT_EQ(file_bytes(file), site.installer());
#else
    const fs::path file = site.temp_folder() / "MorveltaSetup_update";
    EXPECT_EQ(caminho_do_instalador(), file);
    EXPECT_EQ(file_bytes(file), site.installer());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

TEST(UpdateInstall, ALargeInstallerIsWrittenWhole) {
    ReleaseSite site;
    // A script followed by a long comment: several blocks, and a tail shorter than one.
    std::string big = site.installer() + "#";
    for (std::size_t i = 0; big.size() < 3 * DOWNLOAD_BLOCK + 12345; ++i)
        big += static_cast<char>('a' + i % 26);
    big += "\n";
    site.set_installer(big);
    EXPECT_EQ(message_of(site.installer_url(), sha256_hex(big)), "(no failure)");
    EXPECT_EQ(site.installer_output(), "/SILENT\n");
    EXPECT_EQ(file_bytes(caminho_do_instalador()), big);
}

TEST(UpdateInstall, InstallerThatCannotStartIsReported) {
    ReleaseSite site;
    site.set_installer("\x7f"
                       "ELF not really a program");
    const std::string msg = message_of(site.installer_url(), sha256_hex(site.installer()));
    EXPECT_TRUE(msg.starts_with("Nao consegui iniciar o instalador: ")) << msg;
#ifndef _WIN32
    EXPECT_NE(msg.find("Exec format error"), std::string::npos) << msg;
#endif
}

class SignedUpdateInstall : public ::testing::Test {
  protected:
    void SetUp() override { set_chave_de_assinatura(key.public_hex); }
    void TearDown() override { set_chave_de_assinatura(std::nullopt); }
    KeyPair key = KeyPair::make();
};

TEST_F(SignedUpdateInstall, GoodSignatureIsAcceptedOthersDeleteTheFile) {
    ReleaseSite site;
    const std::string &bytes = site.installer();
    const std::string sha = sha256_hex(bytes);

    EXPECT_EQ(message_of(site.installer_url(), sha, key.sign(bytes)), "(no failure)");
    EXPECT_EQ(site.installer_output(), "/SILENT\n");

    const std::string missing =
        "O version.json nao trouxe a assinatura do instalador. Atualizacao cancelada por "
        "seguranca.";
    const std::string wrong =
        "A assinatura do instalador baixado nao confere com a chave da Morvelta (arquivo "
        "adulterado ou de outra origem). Atualizacao cancelada por seguranca.";
    const KeyPair other = KeyPair::make();
    std::string flipped = key.sign(bytes);
    flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
    const std::vector<std::pair<std::optional<std::string>, std::string>> refused = {
        {std::nullopt, missing},
        {"", missing},
        {other.sign(bytes), wrong},     // signed by someone else
        {key.sign(bytes + "x"), wrong}, // the maker's signature of other bytes
        {flipped, wrong},
        {"nao e base64!", wrong},
        {"AAAA", wrong}, // Base64, but not 64 bytes
    };
    for (const auto &[sig, text] : refused) {
        EXPECT_EQ(message_of(site.installer_url(), sha, sig), text) << sig.value_or("(none)");
        EXPECT_FALSE(fs::exists(caminho_do_instalador())) << sig.value_or("(none)");
    }
    EXPECT_FALSE(site.installer_output(std::chrono::milliseconds(300)));
}

// The maker's tool runs where releases are made (Linux).
#ifndef _WIN32
// The maker's tool: the key pair it makes and the manifest members it prints are what a signed
// build accepts.
TEST_F(SignedUpdateInstall, ReleaseToolSignsWhatTheProgramAccepts) {
    ReleaseSite site;
    test_support::TempDir dir;
    const std::string tool = std::string(MORVELTA_BINARY_DIR) + "/assinar_release";
    const fs::path secret = dir.path() / "release.key";
    std::string pub = test_support::run(tool + " chaves '" + secret.string() + "'");
    pub = pub.substr(0, pub.find('\n'));
    ASSERT_EQ(pub.size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int status = 0;
    test_support::run(tool + " chaves '" + secret.string() + "' 2>/dev/null", &status);
    EXPECT_NE(status, 0); // an existing key is never overwritten

    const fs::path installer = dir.write("setup", site.installer());
    const Json members = Json::parse(test_support::run(tool + " assinar '" + secret.string() +
                                                       "' '" + installer.string() + "'"));
    EXPECT_EQ(members["sha256"], sha256_hex(site.installer()));

    set_chave_de_assinatura(pub);
    EXPECT_EQ(message_of(site.installer_url(), members["sha256"].get<std::string>(),
                         members["signature"].get<std::string>()),
              "(no failure)");
    EXPECT_EQ(site.installer_output(), "/SILENT\n");
    set_chave_de_assinatura(key.public_hex); // a build with another key refuses it
    EXPECT_NE(message_of(site.installer_url(), members["sha256"].get<std::string>(),
                         members["signature"].get<std::string>()),
              "(no failure)");
}
#endif // _WIN32

TEST(UpdateSigningKey, SeamTakesOnlyAKey) {
    EXPECT_FALSE(chave_de_assinatura()); // the test build has no key built in
    EXPECT_THROW(set_chave_de_assinatura("abc"), InvalidArgumentError);
    EXPECT_THROW(set_chave_de_assinatura(std::string(64, 'g')), InvalidArgumentError);
    set_chave_de_assinatura(std::string(64, 'A'));
    ASSERT_TRUE(chave_de_assinatura());
    EXPECT_EQ((*chave_de_assinatura())[0], 0xAA);
    set_chave_de_assinatura(std::nullopt);
    EXPECT_FALSE(chave_de_assinatura());
}

} // namespace
} // namespace morvelta::updater

namespace morvelta::updater {
namespace {

using testing::ReleaseSite;
using testing::sha256_hex;
namespace fs = std::filesystem;

// An answer that never ends: a 200 announcing a long body, then one byte every 20 ms until
// the client goes.
class SlowManifest {
  public:
    static constexpr std::size_t BODY = 100000;

    SlowManifest() {
        morvelta::platform::init_sockets();
        m_fd = morvelta::platform::bind_loopback(m_port, 1);
        if (m_fd == morvelta::platform::NO_SOCKET)
            throw std::runtime_error("listen");
        m_thread = std::thread([this] { serve(); });
    }
    ~SlowManifest() {
        m_stop = true;
        // the accept ends when its socket closes (or a client came and went)
        morvelta::platform::close_socket(m_fd);
        m_thread.join();
    }
    SlowManifest(const SlowManifest &) = delete;
    SlowManifest &operator=(const SlowManifest &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v.json"; }
    std::size_t sent() const { return m_sent; }
    bool client_left() const { return m_client_left; }

  private:
    void serve() {
        const morvelta::platform::socket_handle c = morvelta::platform::accept_socket(m_fd);
        if (c == morvelta::platform::NO_SOCKET)
            return;
        char buf[4096];
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::ptrdiff_t n = morvelta::platform::receive_some(c, buf, sizeof buf);
            if (n <= 0)
                break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        const std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  std::to_string(BODY) + "\r\n\r\n{";
        morvelta::platform::send_some(c, start.data(), start.size());
        m_sent = 1;
        while (!m_stop && m_sent < BODY) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (morvelta::platform::send_some(c, " ", 1) != 1) {
                m_client_left = true;
                break;
            }
            ++m_sent;
        }
        morvelta::platform::close_socket(c);
    }

    morvelta::platform::socket_handle m_fd = morvelta::platform::NO_SOCKET;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_sent{0};
    std::atomic<bool> m_client_left{false};
};

class UpdateLimits : public ::testing::Test {
  protected:
    void TearDown() override { _set_limites_da_atualizacao(std::nullopt); }
};

TEST_F(UpdateLimits, AManifestPastItsSizeIsNoManifest) {
    ReleaseSite site;
    const std::string offer = site.offer("1.5", sha256_hex(site.installer()));
    // the built-in limit: a megabyte of blanks after the offer is too much
    site.set_manifest(offer + std::string(MAX_MANIFESTO_BYTES, ' '));
    EXPECT_FALSE(check_for_update().disponivel);
    // at the limit it is read, one byte past it is not
    LimitesDaAtualizacao l;
    l.manifesto = offer.size() + 100;
    _set_limites_da_atualizacao(l);
    site.set_manifest(offer + std::string(100, ' '));
    EXPECT_TRUE(check_for_update().disponivel);
    site.set_manifest(offer + std::string(101, ' '));
    EXPECT_FALSE(check_for_update().disponivel);
}

TEST_F(UpdateLimits, TheManifestTimeLimitHoldsForTheWholeRead) {
    ReleaseSite site; // its end also forgets the manifest address set here
    SlowManifest slow;
    morvelta::test_support::set_env("MORVELTA_UPDATE_URL", slow.url());
    LimitesDaAtualizacao l;
    l.segundos_manifesto = 0.3;
    _set_limites_da_atualizacao(l);
    EXPECT_FALSE(check_for_update().disponivel);
    // the read ended long before the body would have (a byte every 20 ms kept it alive)
    EXPECT_LT(slow.sent(), SlowManifest::BODY);
}

TEST_F(UpdateLimits, AnInstallerPastItsSizeIsRefusedAndItsPartDeleted) {
    ReleaseSite site;
    std::string big = site.installer() + "#" + std::string(3 * DOWNLOAD_BLOCK, 'a') + "\n";
    site.set_installer(big);
    LimitesDaAtualizacao l;
    l.instalador = big.size() - 1; // past three blocks written: a partial file is on disk
    _set_limites_da_atualizacao(l);
    // the limit in whole megabytes, rounded up (Windows' stand-in installer is a program of a
    // few megabytes, Linux's a script)
    const std::uint64_t mb = (l.instalador + 1024 * 1024 - 1) / (1024 * 1024);
    EXPECT_EQ(message_of(site.installer_url(), sha256_hex(big)),
              "Falha ao baixar o instalador: o instalador passa de " + std::to_string(mb) + " MB");
    EXPECT_FALSE(fs::exists(caminho_do_instalador()));
    EXPECT_FALSE(site.installer_output(std::chrono::milliseconds(300)));
    l.instalador = big.size();
    _set_limites_da_atualizacao(l);
    EXPECT_EQ(message_of(site.installer_url(), sha256_hex(big)), "(no failure)");
    EXPECT_EQ(site.installer_output(), "/SILENT\n");
}

} // namespace
} // namespace morvelta::updater
