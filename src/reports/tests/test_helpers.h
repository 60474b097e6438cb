#pragma once
// Fixture builders and table assertions shared by the workbook tests.

#include "model/records.h"
#include "reports/style.h"
#include "xlsx_reader.h"

#include <gtest/gtest.h>

namespace morvelta::reports::testing {

inline Clock fixed_clock() {
    return [] { return fixed_now(); };
}

inline LegacyOrder order(std::string id, std::string date, std::string status, std::int64_t cents,
                         std::string name = "Cliente") {
    LegacyOrder o;
    o.orderId = std::move(id);
    o.creationDate = std::move(date);
    o.status = std::move(status);
    o.totalValue = cents;
    o.clientName = std::move(name);
    o.totalItems = 2;
    o.paymentNames = "Pix";
    return o;
}

inline LegacyItem item(std::string sku, std::string nome, std::int64_t qtd, double preco,
                       std::string variacao = "", std::string ref = "") {
    LegacyItem i;
    i.sku_id = std::move(sku);
    i.nome = std::move(nome);
    i.qtd = qtd;
    i.preco_unit = preco;
    i.variacao = std::move(variacao);
    i.ref = std::move(ref);
    return i;
}

inline LegacyDetail customer(std::string user_id, std::string email, std::vector<LegacyItem> items,
                             bool aprovado = false, bool capturado = false, std::string nome = "") {
    LegacyDetail d;
    d.user_id = std::move(user_id);
    d.email = std::move(email);
    d.items = std::move(items);
    d.aprovado = aprovado;
    d.capturado = capturado;
    d.nome_cliente = std::move(nome);
    return d;
}

/// Header texts, widths (as shown), header style and frozen pane of a table. The header row is
/// 22 high unless a header wraps to two lines in its column (Calibri 10 bold): then 24.75, the
/// height two lines need.
inline void expect_table(const json &sh, int header_row, const std::vector<std::string> &headers,
                         const std::vector<double> &widths,
                         const std::string &header_fill = "1A1A2E", double header_height = 22) {
    ASSERT_EQ(headers.size(), widths.size());
    EXPECT_EQ(row_texts(sh, header_row, int(headers.size())), headers) << sh["name"];
    for (std::size_t i = 0; i < widths.size(); ++i)
        EXPECT_NEAR(width(sh, col_letter(int(i) + 1)), widths[i], 0.02)
            << sh["name"] << " column " << i + 1;
    json h = cell(sh, ref(1, header_row));
    EXPECT_EQ(h["fill"], header_fill);
    EXPECT_TRUE(h["bold"]);
    EXPECT_EQ(h["color"], "FFFFFF");
    EXPECT_EQ(h["size"], 10.0);
    EXPECT_EQ(h["h"], "center");
    EXPECT_EQ(h["va"], "center");
    EXPECT_TRUE(h["wrap"]);
    EXPECT_EQ(height(sh, header_row), header_height) << sh["name"];
    EXPECT_EQ(sh["freeze"], "A" + std::to_string(header_row + 1));
}

/// The title row: text, merge, style and hidden gridlines.
inline void expect_title(const json &sh, const std::string &text, const std::string &range) {
    EXPECT_EQ(value(sh, "A1"), text);
    EXPECT_TRUE(merged(sh, range)) << sh["merges"];
    json t = cell(sh, "A1");
    EXPECT_EQ(t["fill"], "0F1117");
    EXPECT_TRUE(t["bold"]);
    EXPECT_EQ(t["color"], "FFFFFF");
    EXPECT_EQ(t["size"], 13.0);
    EXPECT_TRUE(t["wrap"]);
    EXPECT_EQ(t["h"], "center");
    EXPECT_EQ(height(sh, 1), 36);
    EXPECT_FALSE(sh["gridlines"]);
}

/// The legend row of the house style, merged over `range`.
inline void expect_legend(const json &sh, const std::string &text, const std::string &range) {
    EXPECT_TRUE(merged(sh, range)) << sh["merges"];
    json l = cell(sh, "A2");
    EXPECT_EQ(l["v"], text);
    EXPECT_EQ(l["fill"], "FFF9E6");
    EXPECT_TRUE(l["italic"]);
    EXPECT_EQ(l["size"], 9.0);
    EXPECT_EQ(l["color"], "555555");
    EXPECT_EQ(l["h"], "left");
}

/// Every cell of `row` from column 1 to `n` has `fill`.
inline void expect_row_fill(const json &sh, int row, int n, const std::string &f) {
    for (int c = 1; c <= n; ++c)
        EXPECT_EQ(fill(sh, ref(c, row)), f) << sh["name"] << " " << ref(c, row);
}

/// A data sheet made for daily work: the AutoFilter on the header row covers `range` (header and
/// data rows, never the total row), and it prints landscape, one page wide, with rows 1 to
/// `header_row` repeated on each page.
inline void expect_filter_and_print(const json &sh, const std::string &range, int header_row) {
    EXPECT_EQ(sh["autofilter"], range) << sh["name"];
    const json &p = sh["print"];
    EXPECT_EQ(p["orientation"], "landscape") << sh["name"];
    EXPECT_TRUE(p["fit_to_page"]) << sh["name"];
    EXPECT_EQ(p["fit_width"], 1) << sh["name"];
    EXPECT_EQ(p["fit_height"], 0) << sh["name"];
    EXPECT_EQ(p["title_rows"], "$1:$" + std::to_string(header_row)) << sh["name"];
}

/// A sheet without a data table: no AutoFilter and the default page set-up.
inline void expect_no_filter(const json &sh) {
    EXPECT_TRUE(sh["autofilter"].is_null()) << sh["name"];
    EXPECT_TRUE(sh["print"]["title_rows"].is_null()) << sh["name"];
}

} // namespace morvelta::reports::testing
