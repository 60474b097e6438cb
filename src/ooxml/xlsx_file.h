#pragma once
// A libxlsxwriter workbook written into a private temporary file and read back whole: Debian's
// libxlsxwriter writes only to a named file, so every workbook of the program (the reports,
// the charts' embedded sheets, the demo exports) is written through this one owner.

#include <string>
#include <string_view>

struct lxw_workbook;

namespace morvelta::ooxml {

/// What a writer's failures say, in its own words, and how it throws them.
struct XlsxTexts {
    /// The workbook could not be started ("Nao foi possivel iniciar a planilha").
    std::string_view start;
    /// Put before libxlsxwriter's own text when the file could not be written.
    std::string_view close;
    /// The written file could not be read back.
    std::string_view read;
    /// Throws the writer's error type with the message; must not return.
    void (*fail)(const std::string &message);
};

/// The file is made with mode 0600 (mkstemp) in the temporary folder and removed whatever
/// happens; libxlsxwriter keeps its own temporary files in the same folder.
class XlsxFile {
  public:
    explicit XlsxFile(const XlsxTexts &texts, bool constant_memory = false);
    ~XlsxFile();
    XlsxFile(const XlsxFile &) = delete;
    XlsxFile &operator=(const XlsxFile &) = delete;

    /// The open workbook; null once `finish` has run.
    lxw_workbook *workbook() const { return m_wb; }
    /// Closes the workbook (which frees it, whatever libxlsxwriter answers), checks the answer
    /// and returns the file's bytes; an unreadable or empty file fails.
    std::string finish();

  private:
    [[noreturn]] void fail(const std::string &message) const;

    XlsxTexts m_texts;
    std::string m_dir, m_path;
    lxw_workbook *m_wb = nullptr;
};

} // namespace morvelta::ooxml
