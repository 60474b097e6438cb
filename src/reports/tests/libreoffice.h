#pragma once
// Test helper: converts produced files to PDF with LibreOffice, as a user's office suite would
// open them, to show that they open without a repair.

#include "xlsx_reader.h"

#include <filesystem>
#include <string>
#include <vector>

namespace morvelta::reports::testing {

/// The LibreOffice program, or empty when it is not installed.
inline std::string soffice() {
    for (const char *p : {"/usr/bin/libreoffice", "/usr/bin/soffice"})
        if (std::filesystem::exists(p))
            return p;
    return {};
}

/// Converts `files` to PDF in `dir`/pdf with one headless start of `lo`, bounded by
/// `timeout_s` seconds, with a private profile folder under `dir` so parallel runs do not
/// share one. Returns the conversion's output; `status` gets its exit status.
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

} // namespace morvelta::reports::testing
