#pragma once
// The maker's release site on loopback for the update tests: a manifest at "/version.json" and
// an installer at "/MorveltaSetup" (a small shell script that writes the arguments it was
// started with to a named pipe), with the helpers that publish them: the installer's SHA-256,
// an Ed25519 key pair and signature. The temporary folder (TMPDIR) is a private one per test,
// so the downloaded installer of one test never meets another's.

#include "common/tests/support.h"
#include "fakes/fake_server.h"
#include "updater/updater.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvelta::updater::testing {

namespace fs = std::filesystem;

inline std::string sha256_hex(const std::string &bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
    crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char *>(bytes.data()),
                       bytes.size());
    std::array<char, 2 * crypto_hash_sha256_BYTES + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), d.data(), d.size());
    return hex.data();
}

struct KeyPair {
    std::string public_hex;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};

    static KeyPair make() {
        if (sodium_init() < 0)
            throw std::runtime_error("sodium_init");
        KeyPair k;
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
        crypto_sign_keypair(pk.data(), k.secret.data());
        std::array<char, 2 * crypto_sign_PUBLICKEYBYTES + 1> hex{};
        sodium_bin2hex(hex.data(), hex.size(), pk.data(), pk.size());
        k.public_hex = hex.data();
        return k;
    }

    /// The Base64 Ed25519 signature of `bytes`.
    std::string sign(const std::string &bytes) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr,
                             reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                             secret.data());
        std::string b64(
            sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(b64.data(), b64.size(), sig.data(), sig.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        b64.resize(b64.find('\0'));
        return b64;
    }
};

/// What the update check calls the system the tests run on.
#ifdef _WIN32
inline constexpr const char *SISTEMA = "windows";
#else
inline constexpr const char *SISTEMA = "linux";
#endif

class ReleaseSite {
  public:
    /// Where the system's temporary folder is set (Windows reads TMP first).
#ifdef _WIN32
    static constexpr const char *TMP_SETTING = "TMP";
#else
    static constexpr const char *TMP_SETTING = "TMPDIR";
#endif

    ReleaseSite() {
        m_dir = morvelta::test_support::make_private_dir("mv-update-");
        m_tmp = m_dir / "tmp";
        fs::create_directories(m_tmp);
        m_old_tmpdir = std::getenv(TMP_SETTING)
                           ? std::optional<std::string>(std::getenv(TMP_SETTING))
                           : std::nullopt;
        morvelta::test_support::set_env(TMP_SETTING, m_tmp);
#ifdef _WIN32
        // A program that writes its arguments beside itself (tests/instalador_falso.cpp).
        std::ifstream in(fs::path(MORVELTA_BINARY_DIR) / "instalador_falso.exe", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        m_installer = bytes.str();
        if (m_installer.empty())
            throw std::runtime_error("instalador_falso.exe was not built");
#else
        m_fifo = m_dir / "args.fifo";
        if (::mkfifo(m_fifo.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo");
        // Opened now, without blocking, so the installer's write finds a reader.
        m_fifo_fd = ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_fifo.string() + "'\n";
#endif

        m_server.route("GET", "/version.json", [this](const simulador::FakeRequest &) {
            std::lock_guard lock(m_mutex);
            if (!m_manifest)
                return simulador::FakeResponse::error(404, "not found");
            return simulador::FakeResponse::json(*m_manifest);
        });
        m_server.route("GET", "/MorveltaSetup", [this](const simulador::FakeRequest &) {
            std::lock_guard lock(m_mutex);
            simulador::FakeResponse r;
            r.body = m_installer;
            r.content_type = "application/octet-stream";
            return r;
        });
        m_server.start();
        morvelta::test_support::set_env("MORVELTA_UPDATE_URL",
                                        (m_server.base_url() + "/version.json"));
    }

    ~ReleaseSite() {
        morvelta::test_support::unset_env("MORVELTA_UPDATE_URL");
        if (m_old_tmpdir)
            morvelta::test_support::set_env(TMP_SETTING, m_old_tmpdir->c_str());
        else
            morvelta::test_support::unset_env(TMP_SETTING);
        m_server.stop();
#ifndef _WIN32
        if (m_fifo_fd >= 0)
            ::close(m_fifo_fd);
#endif
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    ReleaseSite(const ReleaseSite &) = delete;
    ReleaseSite &operator=(const ReleaseSite &) = delete;

    /// The manifest body served as is; nothing: "/version.json" answers 404.
    void set_manifest(std::optional<std::string> body) {
        std::lock_guard lock(m_mutex);
        m_manifest = std::move(body);
    }
    /// Replaces the installer's bytes.
    void set_installer(std::string bytes) {
        std::lock_guard lock(m_mutex);
        m_installer = std::move(bytes);
    }
    const std::string &installer() const { return m_installer; }
    std::string installer_url() const { return m_server.base_url() + "/MorveltaSetup"; }

    /// A manifest offering `version` with the installer, its digest as given and `extra`
    /// members (already serialised, each with its leading comma).
    std::string offer(const std::string &version, const std::string &sha256,
                      const std::string &extra = "") const {
        return R"({"version": ")" + version + R"(", "installer_url": ")" + installer_url() +
               R"(", "sha256": ")" + sha256 + "\"" + extra + "}";
    }

    /// The requests the installer address received.
    long installer_requests() const {
        return static_cast<long>(m_server.requests_matching("/MorveltaSetup").size());
    }

    /// The User-Agent of every request received, in order.
    std::vector<std::string> user_agents() const {
        std::vector<std::string> out;
        for (const auto &r : m_server.requests())
            out.push_back(r.header("User-Agent"));
        return out;
    }

    /// What the started installer wrote: its arguments, one a line; waits for it at most
    /// `limit` (a bounded wait on another process, not a clock in the code under test).
#ifdef _WIN32
    std::optional<std::string>
    installer_output(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        // The installer renames its finished file into place; it is taken away once read, so
        // the next wait waits for the next run.
        const fs::path file = m_tmp / "MorveltaSetup_update.exe.args";
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(file)) {
                std::string out;
                {
                    std::ifstream in(file, std::ios::binary);
                    std::stringstream ss;
                    ss << in.rdbuf();
                    out = ss.str();
                }
                std::error_code ec;
                fs::remove(file, ec);
                return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
#else
    std::optional<std::string>
    installer_output(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::string out;
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{m_fifo_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buf[256];
            ssize_t n = ::read(m_fifo_fd, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                // The writer closed the pipe: a fresh read end forgets it, so the next wait
                // waits for the next writer.
                ::close(m_fifo_fd);
                m_fifo_fd = ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                return out;
            }
            if (n < 0 && errno != EAGAIN)
                return std::nullopt;
        }
    }
#endif

    /// The temporary folder the installer goes to.
    const fs::path &temp_folder() const { return m_tmp; }

  private:
    fakes::FakeServer m_server{8};
    mutable std::mutex m_mutex;
    std::optional<std::string> m_manifest;
    std::string m_installer;
    fs::path m_dir, m_tmp, m_fifo;
    std::optional<std::string> m_old_tmpdir;
    mutable int m_fifo_fd = -1;
};

} // namespace morvelta::updater::testing
