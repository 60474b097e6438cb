// The workbook embedded in a chart part, so that "Edit Data" opens the chart's numbers:
// categories in column A from row 2, series names in row 1 and their values below.

#include "common/clock.h"
#include "ooxml/detail/parts.h"
#include "ooxml/xlsx_file.h"

#include <cmath>
#include <xlsxwriter.h>

namespace morvelta::ooxml::detail {

namespace {

[[noreturn]] void chart_failed(const std::string &message) { throw OoxmlError(message); }

constexpr XlsxTexts CHART_TEXTS{"Nao foi possivel iniciar a planilha do grafico",
                                "Falha ao gravar a planilha do grafico: ",
                                "Nao foi possivel ler a planilha do grafico", chart_failed};

void check(lxw_error err) {
    if (err != LXW_NO_ERROR)
        throw OoxmlError(std::string("Falha ao gravar a planilha do grafico: ") +
                         lxw_strerror(err));
}

} // namespace

std::string chart_workbook_xlsx(const Chart &c) {
    XlsxFile file(CHART_TEXTS);
    // Dated by the program's clock, as the deck around it is.
    lxw_doc_properties props{};
    props.created = std::chrono::system_clock::to_time_t(wall_now());
    if (const lxw_error err = workbook_set_properties(file.workbook(), &props); err != LXW_NO_ERROR)
        throw OoxmlError(std::string("Falha ao datar a planilha do grafico: ") + lxw_strerror(err));
    const std::string sheet(CHART_SHEET);
    lxw_worksheet *ws = workbook_add_worksheet(file.workbook(), sheet.c_str());
    if (!ws)
        throw OoxmlError("Nao foi possivel criar a aba da planilha do grafico");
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
    return file.finish();
}

} // namespace morvelta::ooxml::detail
