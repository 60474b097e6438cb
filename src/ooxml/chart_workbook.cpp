// The workbook embedded in a chart part, so that "Edit Data" opens the chart's numbers:
// categories in column A from row 2, series names in row 1 and their values below.

#include "common/relogio.h"
#include "ooxml/detail/parts.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <xlsxwriter.h>

namespace morvelta::ooxml::detail {

namespace {

// Debian's libxlsxwriter writes only to a named file: a private file in the temporary folder
// (mode 0600 from mkstemp), read back and removed whatever happens.
class PrivateFile {
  public:
    PrivateFile() {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
        if (ec)
            dir = "/tmp";
        m_dir = dir.string();
        std::string tmpl = (dir / "morvelta-chart-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const int fd = ::mkstemp(buf.data());
        if (fd < 0)
            throw OoxmlError(std::string("Nao foi possivel criar o arquivo temporario: ") +
                             std::strerror(errno));
        ::close(fd);
        m_path = buf.data();
    }
    ~PrivateFile() { ::unlink(m_path.c_str()); }
    PrivateFile(const PrivateFile &) = delete;
    PrivateFile &operator=(const PrivateFile &) = delete;
    const std::string &path() const { return m_path; }
    std::string &dir() { return m_dir; }

    std::string read() const {
        std::ifstream in(m_path, std::ios::binary | std::ios::ate);
        const std::streamsize size = in ? static_cast<std::streamsize>(in.tellg()) : -1;
        std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
        in.seekg(0);
        if (size <= 0 || !in.read(bytes.data(), size))
            throw OoxmlError("Nao foi possivel ler a planilha do grafico");
        return bytes;
    }

  private:
    std::string m_path, m_dir;
};

void check(lxw_error err) {
    if (err != LXW_NO_ERROR)
        throw OoxmlError(std::string("Falha ao gravar a planilha do grafico: ") +
                         lxw_strerror(err));
}

} // namespace

std::string chart_workbook_xlsx(const Chart &c) {
    PrivateFile file;
    lxw_workbook_options opts{};
    opts.tmpdir = file.dir().data();
    lxw_workbook *wb = workbook_new_opt(file.path().c_str(), &opts);
    if (!wb)
        throw OoxmlError("Nao foi possivel iniciar a planilha do grafico");
    // Dated by the program's clock, as the deck around it is.
    lxw_doc_properties props{};
    props.created = std::chrono::system_clock::to_time_t(agora());
    if (const lxw_error err = workbook_set_properties(wb, &props); err != LXW_NO_ERROR) {
        lxw_workbook_free(wb);
        throw OoxmlError(std::string("Falha ao datar a planilha do grafico: ") + lxw_strerror(err));
    }
    const std::string sheet(CHART_SHEET);
    lxw_worksheet *ws = workbook_add_worksheet(wb, sheet.c_str());
    if (!ws) {
        lxw_workbook_free(wb);
        throw OoxmlError("Nao foi possivel criar a aba da planilha do grafico");
    }
    try {
        check(worksheet_set_column(ws, 0, 0, 40, nullptr));
        for (std::size_t s = 0; s < c.series.size(); ++s) {
            const auto col = static_cast<lxw_col_t>(s + 1);
            check(worksheet_write_string(ws, 0, col, xml_safe(c.series[s].name).c_str(), nullptr));
            check(worksheet_set_column(ws, col, col, 18, nullptr));
        }
        for (std::size_t i = 0; i < c.categories.size(); ++i) {
            const auto row = static_cast<lxw_row_t>(i + 1);
            check(worksheet_write_string(ws, row, 0, xml_safe(c.categories[i]).c_str(), nullptr));
            for (std::size_t s = 0; s < c.series.size(); ++s) {
                const auto &v = c.series[s].values;
                const double x = i < v.size() && std::isfinite(v[i]) ? v[i] : 0.0;
                check(worksheet_write_number(ws, row, static_cast<lxw_col_t>(s + 1), x, nullptr));
            }
        }
    } catch (...) {
        lxw_workbook_free(wb);
        throw;
    }
    check(workbook_close(wb)); // frees the workbook whatever it answers
    return file.read();
}

} // namespace morvelta::ooxml::detail
