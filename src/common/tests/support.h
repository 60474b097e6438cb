#pragma once
// What the tests that check produced files with outside programs share: a private temporary
// folder, running a command for its output, the Python that has the readers, and LibreOffice's
// conversion to PDF.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace morvelta::test_support {

/// A private folder under the temporary folder, removed with the object.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mvtest-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = buf.data();
    }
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
