#pragma once
// What the tests that check produced files with outside programs share: a private temporary
// folder, running a command for its output, the Python that has the readers, and LibreOffice's
// conversion to PDF; setting the environment; skipping what needs those outside programs where
// they cannot run.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

/// Skips the current test on Windows: Debian's Python with openpyxl and LibreOffice, which read
/// our files back independently, are not reachable there (the test still runs on Linux).
#ifdef _WIN32
#define MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS()                                                    \
    GTEST_SKIP() << "leitura independente (python3/openpyxl, LibreOffice) indisponivel no Windows"
#else
#define MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS() static_cast<void>(0)
#endif

namespace morvelta::test_support {

/// A new private folder under the temporary folder named `prefix` and a random part (as
/// mkdtemp, which Windows lacks, makes one).
inline std::filesystem::path make_private_dir(const std::string &prefix) {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto p = base / (prefix + std::to_string(rd()) + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            return p;
        }
    }
    throw std::runtime_error("no temporary folder");
}

/// A private folder under the temporary folder, removed with the object.
class TempDir {
  public:
    TempDir() : m_path(make_private_dir("mvtest-")) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return m_path; }
    std::filesystem::path write(const std::string &name, const std::string &bytes) const {
        auto p = m_path / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

  private:
    std::filesystem::path m_path;
};

/// The standard output of `cmd` run by the shell. Its exit status goes to `status` (-1 when it
/// did not exit); without `status`, a command that fails throws.
inline std::string run(const std::string &cmd, int *status = nullptr) {
#ifdef _WIN32
    // Under Windows these commands would start Debian's programs through cmd.exe, which hangs
    // under Wine: the tests that need them skip first (MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS).
    (void)status;
    throw std::runtime_error("test_support::run is not available on Windows: " + cmd);
#else
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        throw std::runtime_error("popen failed: " + cmd);
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    const int rc = ::pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    else if (rc != 0)
        throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + cmd + "\n" +
                                 out);
    return out;
#endif
}

/// This process's id (for names that parallel test runs must not share).
inline long process_id() {
#ifdef _WIN32
    return static_cast<long>(::_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

/// Sets the environment variable `name` for this process.
inline void set_env(const std::string &name, const std::string &value) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}
inline void set_env(const std::string &name, const std::filesystem::path &value) {
    set_env(name, value.string());
}
inline void set_env(const std::string &name, const char *value) {
    set_env(name, std::string(value));
}

/// Removes the environment variable `name` from this process.
inline void unset_env(const std::string &name) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), ""); // an empty value removes it
#else
    ::unsetenv(name.c_str());
#endif
}

/// The Python that has openpyxl: Debian's, when present.
inline std::string python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

/// LibreOffice's program, or empty when it is not installed.
inline std::string soffice() {
    for (const char *p : {"/usr/bin/libreoffice", "/usr/bin/soffice"})
        if (std::filesystem::exists(p))
            return p;
    return {};
}

/// Converts `files` to PDF in `dir`/pdf with one headless start of LibreOffice `lo`, stopped
/// after `timeout_s` seconds, with a private profile folder (`dir`/profile) so parallel runs
/// do not share one. Returns what it printed; its exit status goes to `status`.
inline std::string convert_to_pdf(const std::string &lo, const TempDir &dir,
                                  const std::vector<std::string> &files, int timeout_s,
                                  int &status) {
    std::string cmd = "timeout " + std::to_string(timeout_s) + " '" + lo +
                      "' --headless --norestore -env:UserInstallation=file://" +
                      (dir.path() / "profile").string() + " --convert-to pdf --outdir '" +
                      (dir.path() / "pdf").string() + "'";
    for (const std::string &f : files)
        cmd += " '" + f + "'";
    return run(cmd + " 2>&1", &status);
}

} // namespace morvelta::test_support
