// The workbooks open in LibreOffice without a repair: one headless start converts one of each
// to PDF, with a private profile folder so parallel runs do not share one.

#include "common/tests/support.h"
#include "reports/order_reports.h"
#include "test_helpers.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace morvelta::reports {
namespace {

using namespace testing;

TEST(LibreOffice, ConvertsEveryWorkbookToPdf) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const std::string lo = test_support::soffice();
    if (lo.empty())
        GTEST_SKIP() << "LibreOffice is not installed (make deps installs it)";

    std::vector<LegacyOrder> orders = {order("X1", "2024-03-05T10:00:00Z", "invoiced", 15050),
                                       order("X2", "2024-03-06T10:00:00Z", "canceled", 999)};
    LegacyDetails details;
    LegacyDetail d =
        customer("u1", "a@example.com",
                 {item("S1", "Creme & <Sabão>", 1, 0), item("S2", "Óleo \"especial\"", 2, 10.5)},
                 true, true, "Ana");
    d.s = "google";
    d.m = "cpc";
    d.is_fraude = true;
    d.sinais_count = 4;
    d.motivo_perda = "Cancelado";
    details.insert_or_assign("X1", d);
    LegacyStockItem s;
    s.sku_id = "1";
    s.nome = "Produto";
    s.qtd = 1;
    s.kit_unverified = true;

    TempDir dir;
    std::vector<std::string> files = {
        dir.write("pedidos.xlsx", build_excel("Loja Ação", orders, details, {s}, "2024-03-01",
                                              "2024-03-31", "VTEX"))
            .string(),
        dir.write("monitor.xlsx", build_monitor_product_excel("Loja", orders, details, {"s1"}, {},
                                                              "2024-03-01", "2024-03-31"))
            .string(),
        dir.write("comparativo.xlsx",
                  build_comparison_excel("Loja", {orders, details}, {}, "A", "B"))
            .string(),
        dir.write("usuarios.xlsx",
                  build_products_by_user_excel("Loja", orders, details, "2024-03-01", "2024-03-31"))
            .string(),
    };
    const auto out = dir.path() / "pdf";
    int status = 0;
    std::string log = test_support::convert_to_pdf(lo, dir, files, 180, status);
    EXPECT_EQ(status, 0) << log;
    for (const char *name : {"pedidos.pdf", "monitor.pdf", "comparativo.pdf", "usuarios.pdf"}) {
        auto pdf = out / name;
        ASSERT_TRUE(std::filesystem::exists(pdf)) << name << "\n" << log;
        EXPECT_GT(std::filesystem::file_size(pdf), 1000u) << name;
    }
}

} // namespace
} // namespace morvelta::reports
