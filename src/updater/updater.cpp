#include "updater/updater.h"

#include "common/paths.h"
#include "common/text.h"
#include "net/http_client.h"
#include "platform/detached.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sodium.h>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace morvelta::updater {

namespace {

constexpr std::string_view MSG_SEM_INSTALADOR = "Nenhum instalador informado pelo version.json.";
constexpr std::string_view MSG_SEM_HASH =
    "O version.json nao informou o hash SHA-256 do instalador. Atualizacao cancelada por "
    "seguranca.";
constexpr std::string_view MSG_FALHA_DOWNLOAD = "Falha ao baixar o instalador: ";
constexpr std::string_view MSG_HASH_DIFERENTE =
    "O instalador baixado nao bateu com o hash esperado (arquivo corrompido ou adulterado). "
    "Atualizacao cancelada por seguranca.";
constexpr std::string_view MSG_SEM_ASSINATURA =
    "O version.json nao trouxe a assinatura do instalador. Atualizacao cancelada por seguranca.";
constexpr std::string_view MSG_ASSINATURA_INVALIDA =
    "A assinatura do instalador baixado nao confere com a chave da Morvelta (arquivo adulterado "
    "ou de outra origem). Atualizacao cancelada por seguranca.";
constexpr std::string_view MSG_NAO_INICIOU = "Nao consegui iniciar o instalador: ";

using Chave = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;
static_assert(std::is_same_v<Chave, std::array<unsigned char, 32>>);

void iniciar_sodium() {
    static const int rc = sodium_init();
    if (rc < 0)
        throw std::runtime_error("libsodium nao inicializou");
}

std::optional<Chave> chave_de_hex(std::string_view hex) {
    Chave k{};
    std::size_t n = 0;
    const char *end = nullptr;
    if (hex.size() != 2 * k.size() ||
        sodium_hex2bin(k.data(), k.size(), hex.data(), hex.size(), nullptr, &n, &end) != 0 ||
        n != k.size() || end != hex.data() + hex.size())
        return std::nullopt;
    return k;
}

std::optional<Chave> chave_do_build() {
#ifdef MORVELTA_UPDATE_PUBKEY
    auto k = chave_de_hex(MORVELTA_UPDATE_PUBKEY);
    if (!k)
        throw std::logic_error("MORVELTA_UPDATE_PUBKEY is not a key");
    return k;
#else
    return std::nullopt;
#endif
}

std::mutex &chave_mutex() {
    static std::mutex m;
    return m;
}
std::optional<Chave> &chave_atual() {
    static std::optional<Chave> k = chave_do_build();
    return k;
}

std::mutex &limites_mutex() {
    static std::mutex m;
    return m;
}
LimitesDaAtualizacao &limites_atuais() {
    static LimitesDaAtualizacao l;
    return l;
}
LimitesDaAtualizacao limites() {
    std::lock_guard lock(limites_mutex());
    return limites_atuais();
}

std::string em_megabytes(std::uint64_t bytes) {
    if (bytes >= 1024ull * 1024 * 1024 && bytes % (1024ull * 1024 * 1024) == 0)
        return std::to_string(bytes / (1024ull * 1024 * 1024)) + " GB";
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

// A string member of the manifest; any other type counts as absent.
std::optional<std::string> texto(const Json &doc, const char *key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

net::ClientOptions opcoes_http() {
    net::ClientOptions o;
    o.user_agent = std::string(USER_AGENT);
    o.max_connections = 1;
    return o;
}

void apagar(const std::filesystem::path &p) {
    std::error_code ec;
    std::filesystem::remove(p, ec); // a missing file is no error
}

// The installer file, written in blocks of DOWNLOAD_BLOCK bytes. Private to the user: any
// existing file of the name is removed first and the new one created exclusively, so a file
// or link planted under the shared temporary folder is never written through.
class ArquivoEmBlocos {
  public:
    explicit ArquivoEmBlocos(const std::filesystem::path &p) {
        std::error_code ec;
        if (std::filesystem::remove(p, ec); ec)
            throw std::runtime_error(path_to_utf8(p) + ": " + ec.message());
        m_buf.reserve(DOWNLOAD_BLOCK);
#ifdef _WIN32
        m_out.open(p, std::ios::binary | std::ios::trunc);
        if (!m_out)
            throw std::runtime_error(path_to_utf8(p) + ": nao foi possivel criar o arquivo");
#else
        m_fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw std::runtime_error(path_to_utf8(p) + ": " + std::strerror(errno));
#endif
    }
    ~ArquivoEmBlocos() {
#ifndef _WIN32
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    ArquivoEmBlocos(const ArquivoEmBlocos &) = delete;
    ArquivoEmBlocos &operator=(const ArquivoEmBlocos &) = delete;

    void escrever(std::string_view dados) {
        while (!dados.empty()) {
            const std::size_t n = std::min(dados.size(), DOWNLOAD_BLOCK - m_buf.size());
            m_buf.append(dados.substr(0, n));
            dados.remove_prefix(n);
            if (m_buf.size() == DOWNLOAD_BLOCK)
                descarregar();
        }
    }

    void fechar() {
        descarregar();
#ifdef _WIN32
        m_out.close();
        if (!m_out)
            throw std::runtime_error("erro ao gravar o instalador");
#else
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            throw std::runtime_error(std::strerror(errno));
#endif
    }

  private:
    void descarregar() {
#ifdef _WIN32
        m_out.write(m_buf.data(), static_cast<std::streamsize>(m_buf.size()));
        if (!m_out)
            throw std::runtime_error("erro ao gravar o instalador");
#else
        std::string_view rest = m_buf;
        while (!rest.empty()) {
            const ssize_t n = ::write(m_fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::runtime_error(std::strerror(errno));
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
#endif
        m_buf.clear();
    }

    std::string m_buf;
#ifdef _WIN32
    std::ofstream m_out;
#else
    int m_fd = -1;
#endif
};

void baixar(const std::string &url, const std::filesystem::path &destino) {
    ArquivoEmBlocos arquivo(destino);
    net::Request req;
    req.url = url;
    req.timeout_s = TIMEOUT_DOWNLOAD_S;
    const std::uint64_t limite = limites().instalador;
    std::uint64_t recebidos = 0;
    req.body_sink = [&arquivo, &recebidos, limite](std::string_view pedaco) {
        recebidos += pedaco.size();
        if (recebidos > limite)
            throw std::runtime_error("o instalador passa de " + em_megabytes(limite));
        arquivo.escrever(pedaco);
        return true;
    };
    const net::Response resp = net::fetch_blocking(std::move(req), opcoes_http());
    if (resp.status < 200 || resp.status >= 300)
        throw std::runtime_error("HTTP " + std::to_string(resp.status));
    arquivo.fechar();
}

std::string sha256_do_arquivo(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error(path_to_utf8(p) + ": nao foi possivel ler o arquivo");
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::string bloco(HASH_BLOCK, '\0');
    while (in) {
        in.read(bloco.data(), static_cast<std::streamsize>(bloco.size()));
        const auto n = static_cast<unsigned long long>(in.gcount());
        crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char *>(bloco.data()), n);
    }
    if (in.bad())
        throw std::runtime_error(path_to_utf8(p) + ": erro de leitura");
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&st, digest.data());
    std::array<char, 2 * crypto_hash_sha256_BYTES + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return std::string(hex.data());
}

// Ed25519 over the installer's bytes as published; `assinatura_b64` in standard Base64.
bool assinatura_confere(const std::filesystem::path &p, const std::string &assinatura_b64,
                        const Chave &chave) {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    std::size_t n = 0;
    if (sodium_base642bin(sig.data(), sig.size(), assinatura_b64.data(), assinatura_b64.size(),
                          " \r\n", &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        n != sig.size())
        return false;
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    return crypto_sign_verify_detached(sig.data(),
                                       reinterpret_cast<const unsigned char *>(bytes.data()),
                                       bytes.size(), chave.data()) == 0;
}

} // namespace

void to_json(Json &j, const ResultadoChecagem &r) {
    auto opt = [](const std::optional<std::string> &v) { return v ? Json(*v) : Json(nullptr); };
    j = Json{{"disponivel", r.disponivel},
             {"plataforma", r.plataforma},
             {"versao_atual", r.versao_atual},
             {"versao_nova", opt(r.versao_nova)},
             {"installer_url", opt(r.installer_url)},
             {"apk_url", opt(r.apk_url)},
             {"sha256", opt(r.sha256)},
             {"notas", opt(r.notas)}};
}

std::string plataforma_atual() {
    if (is_android())
        return "android";
#ifdef _WIN32
    return "windows";
#else
    return "linux";
#endif
}

std::string url_do_manifesto() {
    const char *v = std::getenv("MORVELTA_UPDATE_URL");
    return v != nullptr && *v != '\0' ? std::string(v) : std::string(VERSION_URL);
}

std::vector<std::uint64_t> _versao_para_tupla(std::string_view versao) {
    constexpr std::uint64_t MAX = ~std::uint64_t{0};
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = versao.find('.', start);
        const std::string_view comp = versao.substr(start, dot - start);
        std::uint64_t n = 0;
        for (char c : comp) {
            if (c < '0' || c > '9')
                break;
            const auto d = static_cast<std::uint64_t>(c - '0');
            n = n > (MAX - d) / 10 ? MAX : n * 10 + d;
        }
        out.push_back(n);
        if (dot == std::string_view::npos)
            return out;
        start = dot + 1;
    }
}

bool versao_mais_nova(std::string_view versao, std::string_view atual) {
    return _versao_para_tupla(versao) > _versao_para_tupla(atual);
}

ResultadoChecagem check_for_update() {
    ResultadoChecagem r;
    r.plataforma = plataforma_atual();
    Json doc;
    try {
        net::Request req;
        req.url = url_do_manifesto();
        const LimitesDaAtualizacao l = limites();
        req.timeout_s = l.segundos_manifesto; // the whole exchange, however slowly it arrives
        // At most the limit, counted as decompressed: a longer answer is no manifest.
        const std::uint64_t limite = l.manifesto;
        std::string corpo;
        req.body_sink = [&corpo, limite](std::string_view pedaco) {
            if (corpo.size() + pedaco.size() > limite)
                return false;
            corpo.append(pedaco);
            return true;
        };
        const net::Response resp = net::fetch_blocking(std::move(req), opcoes_http());
        if (resp.status < 200 || resp.status >= 300)
            return r;
        doc = Json::parse(corpo); // refuses bytes that are not UTF-8
    } catch (const std::exception &) {
        return r;
    }
    if (!doc.is_object())
        return r;
    const auto versao = texto(doc, "version");
    if (!versao || versao->empty() || !versao_mais_nova(*versao))
        return r;
    r.disponivel = true;
    r.versao_nova = versao;
    r.installer_url = texto(doc, "installer_url");
    r.apk_url = texto(doc, "apk_url");
    r.sha256 = texto(doc, "sha256");
    r.notas = texto(doc, "notes");
    r.assinatura = texto(doc, "signature");
    return r;
}

std::filesystem::path caminho_do_instalador() {
#ifdef _WIN32
    constexpr const char *NOME = "MorveltaSetup_update.exe";
#else
    constexpr const char *NOME = "MorveltaSetup_update";
#endif
    return std::filesystem::temp_directory_path() / NOME;
}

void baixar_e_instalar(const std::optional<std::string> &installer_url,
                       const std::optional<std::string> &sha256_esperado,
                       const std::optional<std::string> &assinatura) {
    if (!installer_url || installer_url->empty())
        throw AtualizacaoError(std::string(MSG_SEM_INSTALADOR));
    // Never downloaded, so never started, without a digest to check it against.
    if (!sha256_esperado || sha256_esperado->empty())
        throw AtualizacaoError(std::string(MSG_SEM_HASH));
    iniciar_sodium();
    const auto chave = chave_de_assinatura();

    std::filesystem::path destino;
    try {
        destino = caminho_do_instalador();
        baixar(*installer_url, destino);
    } catch (const std::exception &e) {
        if (!destino.empty())
            apagar(destino);
        throw AtualizacaoError(std::string(MSG_FALHA_DOWNLOAD) + e.what());
    }

    std::string obtido;
    try {
        obtido = sha256_do_arquivo(destino);
    } catch (const std::exception &e) {
        apagar(destino);
        throw AtualizacaoError(std::string(MSG_FALHA_DOWNLOAD) + e.what());
    }
    if (obtido != ascii_lower(*sha256_esperado)) {
        apagar(destino);
        throw AtualizacaoError(std::string(MSG_HASH_DIFERENTE));
    }
    if (chave) {
        if (!assinatura || assinatura->empty()) {
            apagar(destino);
            throw AtualizacaoError(std::string(MSG_SEM_ASSINATURA));
        }
        if (!assinatura_confere(destino, *assinatura, *chave)) {
            apagar(destino);
            throw AtualizacaoError(std::string(MSG_ASSINATURA_INVALIDA));
        }
    }

    try {
        platform::make_user_executable(destino);
        platform::start_detached(destino, {"/SILENT"});
    } catch (const std::exception &e) {
        throw AtualizacaoError(std::string(MSG_NAO_INICIOU) + e.what());
    }
}

std::optional<std::array<unsigned char, 32>> chave_de_assinatura() {
    std::lock_guard lock(chave_mutex());
    return chave_atual();
}

void _set_limites_da_atualizacao(std::optional<LimitesDaAtualizacao> l) {
    std::lock_guard lock(limites_mutex());
    limites_atuais() = l.value_or(LimitesDaAtualizacao{});
}

void set_chave_de_assinatura(std::optional<std::string_view> hex) {
    std::optional<Chave> k;
    if (hex) {
        k = chave_de_hex(*hex);
        if (!k)
            throw InvalidArgumentError("not an Ed25519 public key in hexadecimal");
    }
    std::lock_guard lock(chave_mutex());
    chave_atual() = k;
}

} // namespace morvelta::updater
