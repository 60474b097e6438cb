// The maker's release signing tool. It makes the Ed25519 key pair whose public half a release
// build carries (MORVELTA_UPDATE_PUBKEY), and signs an installer: the printed `sha256` and
// `signature` go into the update manifest beside `installer_url`.
//
//   assinar_release chaves <arquivo-da-chave-secreta>
//       writes a new secret key (hex, readable by its owner only; an existing file is kept)
//       and prints the public key in hexadecimal
//   assinar_release assinar <arquivo-da-chave-secreta> <instalador>
//       prints {"sha256": "...", "signature": "..."} for the installer's bytes

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sodium.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int uso() {
    std::fprintf(stderr, "uso: assinar_release chaves <arquivo-da-chave-secreta>\n"
                         "     assinar_release assinar <arquivo-da-chave-secreta> <instalador>\n");
    return 2;
}

std::string hex(const unsigned char *bytes, std::size_t n) {
    std::string out(2 * n + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

bool ler(const char *path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int gerar_chaves(const char *arquivo) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    std::string texto = hex(sk, sizeof sk) + "\n";
    sodium_memzero(sk, sizeof sk);
    const int fd = ::open(arquivo, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s\n", arquivo, std::strerror(errno));
        sodium_memzero(texto.data(), texto.size());
        return 1;
    }
    const bool gravou =
        ::write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
    sodium_memzero(texto.data(), texto.size());
    if (::close(fd) != 0 || !gravou) {
        std::fprintf(stderr, "%s: erro ao gravar a chave\n", arquivo);
        return 1;
    }
    std::printf("%s\n", hex(pk, sizeof pk).c_str());
    return 0;
}

int assinar(const char *arquivo_chave, const char *instalador) {
    std::string texto;
    if (!ler(arquivo_chave, texto)) {
        std::fprintf(stderr, "%s: nao foi possivel ler a chave\n", arquivo_chave);
        return 1;
    }
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::size_t n = 0;
    const int rc = sodium_hex2bin(sk, sizeof sk, texto.data(), texto.size(), " \r\n", &n, nullptr);
    sodium_memzero(texto.data(), texto.size());
    if (rc != 0 || n != sizeof sk) {
        std::fprintf(stderr, "%s: nao e uma chave secreta Ed25519 em hexadecimal\n", arquivo_chave);
        return 1;
    }
    std::string bytes;
    if (!ler(instalador, bytes)) {
        std::fprintf(stderr, "%s: nao foi possivel ler o arquivo\n", instalador);
        sodium_memzero(sk, sizeof sk);
        return 1;
    }
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, data, bytes.size(), sk);
    sodium_memzero(sk, sizeof sk);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, data, bytes.size());
    std::vector<char> b64(sodium_base64_ENCODED_LEN(sizeof sig, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(b64.data(), b64.size(), sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    std::printf("{\"sha256\": \"%s\", \"signature\": \"%s\"}\n", hex(digest, sizeof digest).c_str(),
                b64.data());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "libsodium nao inicializou\n");
        return 1;
    }
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "chaves" && argc == 3)
        return gerar_chaves(argv[2]);
    if (cmd == "assinar" && argc == 4)
        return assinar(argv[2], argv[3]);
    return uso();
}
