/*
 * Encrypts text with a key that is read from a file on each call and created on first use.
 * `protect_data` and `unprotect_data` both go through `load_key`, which starts libsodium, finds
 * the config folder, makes it private and then reads the key. The result is the marker followed by
 * the Base64 of nonce, ciphertext and tag, and it opens only with the same key. Failures are
 * reported as std::runtime_error.
 */
#ifndef _WIN32
// Linux layer of the per-user protection: XChaCha20-Poly1305 with a random key of the user's
// own, kept in the user's private config folder (folder 0700, key file 0600).

#include "common/runtime.h"
#include "platform/protect.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace morvelta::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t KEY_BYTES = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TAG_BYTES = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr const char *KEY_FILE_NAME = "protect.key";

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

std::string errno_text() { return std::strerror(errno); }

// sodium_init gives 0 the first time, 1 when already done and a negative value on failure. The
// result is kept, so after a failed start every later call fails too.
void ensure_sodium() {
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] { rc = sodium_init(); });
    if (rc < 0)
        fail("nao foi possivel iniciar a biblioteca de criptografia");
}

/// The key lives in $XDG_CONFIG_HOME/morvelta (an absolute XDG_CONFIG_HOME only, as the XDG
/// rules say); in the Android host, which has no config folder of its own, in the app's private
/// files folder; else in ~/.config/morvelta.
fs::path config_dir() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative value is passed over as if it were unset.
    if (xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "morvelta";
    if (auto android = android_files_dir(); android && android->is_absolute())
        return *android / ".config" / "morvelta";
    const char *home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
            h = pw->pw_dir;
    }
    if (h.empty())
        fail("pasta pessoal do usuario desconhecida (HOME nao definido)");
    return fs::path(h) / ".config" / "morvelta";
}

/// Makes `dir` (and missing parents) private to the user; an existing folder must belong to
/// the user and is narrowed to 0700.
void ensure_private_dir(const fs::path &dir) {
    std::error_code ec;
    fs::path parent = dir.parent_path();
    if (!parent.empty() && !fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec)
            fail("nao foi possivel criar a pasta " + parent.string() + ": " + ec.message());
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        fail("nao foi possivel criar a pasta " + dir.string() + ": " + errno_text());
    struct stat st {};
    // lstat does not follow a link, so a symbolic link in the folder's place fails the S_ISDIR
    // test below even when it points to a folder.
    if (lstat(dir.c_str(), &st) != 0)
        fail("nao foi possivel ler a pasta " + dir.string() + ": " + errno_text());
    if (!S_ISDIR(st.st_mode))
        fail("o caminho " + dir.string() + " nao e uma pasta");
    if (st.st_uid != getuid())
        fail("a pasta " + dir.string() + " pertence a outro usuario");
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0)
        fail("nao foi possivel proteger a pasta " + dir.string() + ": " + errno_text());
}

// Owns one file descriptor and closes it at the end of the scope, also when `fail` throws. It
// cannot be copied, as two owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    int get() const { return m_fd; }

  private:
    int m_fd;
};

/// A key of KEY_BYTES that is wiped when it goes out of scope.
struct Key {
    unsigned char bytes[KEY_BYTES];
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Returns false only when the file does not exist, which tells `load_key` to create it. Other
// failures throw, so a key that is there but unusable is not replaced: a new key could not open
// what the old one protected.
bool read_key(const fs::path &file, Key &key) {
    Fd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return false;
        fail("nao foi possivel abrir a chave " + file.string() + ": " + errno_text());
    }
    // The checks use the open descriptor, so they concern the very file that is read.
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        fail("nao foi possivel ler a chave: " + errno_text());
    if (!S_ISREG(st.st_mode) || st.st_uid != getuid())
        fail("a chave " + file.string() + " nao e um arquivo do usuario");
    if (static_cast<std::size_t>(st.st_size) != KEY_BYTES)
        fail("a chave " + file.string() + " esta corrompida (tamanho inesperado)");
    if ((st.st_mode & 0777) != 0600 && fchmod(fd.get(), 0600) != 0)
        fail("nao foi possivel proteger a chave: " + errno_text());
    // read may return fewer bytes than asked, so the loop goes on after the `got` bytes it has; 0
    // means the file ended early and counts as a failure.
    std::size_t got = 0;
    while (got < KEY_BYTES) {
        ssize_t n = read(fd.get(), key.bytes + got, KEY_BYTES - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("nao foi possivel ler a chave " + file.string());
        got += static_cast<std::size_t>(n);
    }
    return true;
}

/// Writes a new random key under a temporary name and links it into place, so two processes
/// that start together agree on one key: the one that loses the link reads the winner's.
void create_key(const fs::path &dir, const fs::path &file) {
    std::string tmpl = (dir / "protect.key.XXXXXX").string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    Fd fd(mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        fail("nao foi possivel criar a chave: " + errno_text());
    fs::path tmp(name.data());
    auto cleanup = [&] { unlink(tmp.c_str()); };
    Key key;
    randombytes_buf(key.bytes, KEY_BYTES);
    if (fchmod(fd.get(), 0600) != 0) {
        cleanup();
        fail("nao foi possivel proteger a chave: " + errno_text());
    }
    std::size_t done = 0;
    while (done < KEY_BYTES) {
        ssize_t n = write(fd.get(), key.bytes + done, KEY_BYTES - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            cleanup();
            fail("nao foi possivel gravar a chave: " + errno_text());
        }
        done += static_cast<std::size_t>(n);
    }
    // The bytes must reach the disk before the final name appears, or a crash could leave a key
    // file without its content.
    if (fsync(fd.get()) != 0) {
        cleanup();
        fail("nao foi possivel gravar a chave: " + errno_text());
    }
    // link, unlike rename, does not replace an existing file, so EEXIST means that another process
    // came first; its key stays and this one is dropped.
    if (link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
        std::string e = errno_text();
        cleanup();
        fail("nao foi possivel gravar a chave " + file.string() + ": " + e);
    }
    cleanup();
}

void load_key(Key &key) {
    ensure_sodium();
    fs::path dir = config_dir();
    ensure_private_dir(dir);
    fs::path file = dir / KEY_FILE_NAME;
    if (read_key(file, key))
        return;
    create_key(dir, file);
    // Read back from the file rather than taken from `create_key`, since the key in place may be
    // another process's.
    if (!read_key(file, key))
        fail("a chave " + file.string() + " sumiu durante a criacao");
}

// Ties every ciphertext to the protected form's version.
constexpr std::string_view AD = PROTECTED_PREFIX;

} // namespace

bool is_protected(std::string_view stored) { return stored.starts_with(PROTECTED_PREFIX); }

std::string protect_data(std::string_view plain) {
    Key key;
    load_key(key);
    // Layout: nonce, ciphertext, tag. A text of 5 bytes takes 24 + 5 + 16 = 45 bytes, which become
    // 60 Base64 characters after the marker.
    std::vector<unsigned char> buf(NONCE_BYTES + plain.size() + TAG_BYTES);
    // A nonce must not repeat under one key; 24 random bytes make a repeat practically impossible,
    // so no counter has to be stored. It is not secret and travels in front of the ciphertext.
    randombytes_buf(buf.data(), NONCE_BYTES);
    unsigned long long clen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        buf.data() + NONCE_BYTES, &clen, reinterpret_cast<const unsigned char *>(plain.data()),
        plain.size(), reinterpret_cast<const unsigned char *>(AD.data()), AD.size(), nullptr,
        buf.data(), key.bytes);
    std::size_t total = NONCE_BYTES + static_cast<std::size_t>(clen);
    std::string b64(sodium_base64_ENCODED_LEN(total, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), buf.data(), total, sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    return std::string(PROTECTED_PREFIX) + b64;
}

std::string unprotect_data(std::string_view stored) {
    if (!is_protected(stored))
        fail("dado protegido sem o marcador esperado");
    ensure_sodium();
    std::string_view b64 = stored.substr(PROTECTED_PREFIX.size());
    // An upper bound for the decoded size: 60 characters give 60 / 4 * 3 + 3 = 48 bytes, of which
    // 45 are used.
    std::vector<unsigned char> bin(b64.size() / 4 * 3 + 3);
    std::size_t len = 0;
    if (sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        fail("dado protegido invalido (Base64)");
    // Also keeps the subtraction below from wrapping around; exactly 40 bytes is a protected empty
    // text.
    if (len < NONCE_BYTES + TAG_BYTES)
        fail("dado protegido curto demais");
    Key key;
    load_key(key);
    std::string plain(len - NONCE_BYTES - TAG_BYTES, '\0');
    unsigned long long plen = 0;
    // The tag is checked over the ciphertext and `AD`, so a wrong key or a changed byte makes this
    // fail and no text is returned.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char *>(plain.data()), &plen, nullptr,
            bin.data() + NONCE_BYTES, len - NONCE_BYTES,
            reinterpret_cast<const unsigned char *>(AD.data()), AD.size(), bin.data(),
            key.bytes) != 0)
        fail("nao foi possivel abrir o dado protegido (chave de outro usuario ou dado alterado)");
    plain.resize(static_cast<std::size_t>(plen));
    return plain;
}

} // namespace morvelta::platform
#endif
