#include "agendamento/historico.h"
#include "common/tests/support.h"
#include "domain/estoque.h"
#include "fixture.h"
#include "reports/style.h"
#include "reports/tests/fit_check.h"
#include "reports/tests/xlsx_reader.h"
#include "store/db.h"

namespace morvelta::agendamento::testing {
namespace {

namespace rt = reports::testing;
constexpr long long DIA = 86400;

LegacyStockItem item(std::string sku, std::int64_t qtd, std::string nome = "Produto",
                     std::string categoria = "Cat") {
    LegacyStockItem it;
    it.sku_id = std::move(sku);
    it.qtd = qtd;
    it.nome = std::move(nome);
    it.categoria = std::move(categoria);
    return it;
}

class HistoricoTest : public AgendamentoTest {
  protected:
    struct Linha {
        std::string sku, data;
        std::int64_t qtd;
        std::string nome;
    };
    std::vector<Linha> linhas() {
        store::Connection conn(data / "vtex_clientes.db");
        auto st = conn.prepare("SELECT sku_id, data, quantidade, nome FROM estoque_historico "
                               "WHERE cliente_id = ? ORDER BY id");
        st.bind(1, cliente);
        std::vector<Linha> out;
        while (st.step())
            out.push_back({st.text(0), st.text(1), st.integer(2), st.text(3)});
        return out;
    }
    ResultadoHistorico gravar(long long dia, const std::vector<LegacyStockItem> &itens) {
        relogio->set_wall(brt_0900(dia * DIA));
        return gravar_historico(cliente, itens);
    }
};

TEST_F(HistoricoTest, FirstRunUnchangedRunAndSameDayReplacement) {
    // first run: every item with a SKU gets a row; an empty SKU is skipped but counted
    auto r = gravar(0, {item("A", 5), item(" B ", 0), item("  ", 3), item("C", 2)});
    EXPECT_EQ(r.total, 4);
    EXPECT_EQ(r.alterados, 3);
    // unchanged: nothing written
    r = gravar(1, {item("A", 5), item("B", 0), item("C", 2)});
    EXPECT_EQ(r.total, 3);
    EXPECT_EQ(r.alterados, 0);
    // 5 on day 0, 7 then 5 again on day 2: day 2's row ends as 5
    EXPECT_EQ(gravar(2, {item("A", 7)}).alterados, 1);
    EXPECT_EQ(gravar(2, {item("A", 5)}).alterados, 1);
    const auto l = linhas();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[1].sku, "B"); // trimmed
    EXPECT_EQ(l[3].sku, "A");
    EXPECT_EQ(l[3].data, "2026-09-14");
    EXPECT_EQ(l[3].qtd, 5);
    EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const Linha &x) { return x.sku == "A"; }), 2);
}

// The rows that tell a period: those inside it and each SKU's last one before it; nothing after.
TEST_F(HistoricoTest, RowsOfAPeriodWithTheLastOneBeforeIt) {
    EXPECT_TRUE(historico_do_periodo(cliente, "2026-09-12", "2026-09-30").empty());
    gravar(0, {item("A", 5), item("B", 1)}); // 2026-09-12
    gravar(1, {item("A", 4), item("B", 1)}); // A changes on the 13th
    gravar(3, {item("A", 0), item("C", 9)}); // the 15th
    gravar(6, {item("A", 2)});               // the 18th, after the period
    const auto h = historico_do_periodo(cliente, "2026-09-14", "2026-09-17");
    std::vector<std::string> lidas;
    for (const HistoricoEstoqueLinha &l : h)
        lidas.push_back(l.sku_id + " " + l.data + " " + std::to_string(l.quantidade));
    EXPECT_EQ(lidas, (std::vector<std::string>{"A 2026-09-13 4", "A 2026-09-15 0", "B 2026-09-12 1",
                                               "C 2026-09-15 9"}));
}

// A unit whose stock the platform did not serve is no count of 0: no row, so its history keeps
// the last quantity read instead of a stock-out and a replenishment the store never had.
TEST_F(HistoricoTest, UnitsWhoseStockWasNotReadKeepTheirLastQuantity) {
    gravar(0, {item("A", 5), item("B", 3)});
    LegacyStockItem unread = item("A", 0);
    unread.estoque_nao_lido = true;
    const auto r = gravar(1, {unread, item("B", 2)});
    EXPECT_EQ(r.total, 2);
    EXPECT_EQ(r.alterados, 1);
    const auto l = linhas();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l.back().sku, "B");
    LegacyStockItem fresh = item("C", 0);
    fresh.estoque_nao_lido = true;
    EXPECT_EQ(gravar(2, {fresh}).alterados, 0) << "not even a first row";
}

TEST_F(HistoricoTest, NamesAreRecordedOnlyWithAQuantityChange) {
    gravar(0, {item("A", 5, "Velho")});
    EXPECT_EQ(gravar(1, {item("A", 5, "Novo")}).alterados, 0);
    EXPECT_EQ(gravar(2, {item("A", 4, "Novo")}).alterados, 1);
    const auto l = linhas();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].nome, "Novo");
}

TEST_F(HistoricoTest, TwoItemsOfOneSkuAreBothComparedWithTheStoredValue) {
    gravar(0, {item("A", 5)});
    const auto r = gravar(1, {item("A", 6), item("A", 5)});
    EXPECT_EQ(r.alterados, 1); // the second equals the stored 5
    EXPECT_EQ(linhas().back().qtd, 6);
    const auto r2 = gravar(2, {item("A", 9), item("A", 8)});
    EXPECT_EQ(r2.alterados, 2);
    EXPECT_EQ(linhas().back().qtd, 8); // the later item's row replaced the earlier one's
    EXPECT_EQ(linhas().size(), 3u);
}

TEST_F(HistoricoTest, RunLogNewestFirstOnlyExistingClients) {
    const std::int64_t outro = add_client("Outro");
    registrar_execucao(cliente, "ok", "primeira", 10, 3);
    relogio->set_wall(brt_0900(5));
    registrar_execucao(outro, "erro", "falhou");
    registrar_execucao(cliente, "erro");
    registrar_execucao(424242, "erro", "cliente apagado");

    const auto todos = listar_execucoes();
    ASSERT_EQ(todos.size(), 3u);
    EXPECT_EQ(todos[0]["mensagem"], "");
    EXPECT_EQ(todos[1]["cliente_nome"], "Outro");
    EXPECT_EQ(todos[2]["executado_em"], "2026-09-12T09:00:00-03:00");
    EXPECT_EQ(todos[2]["skus_processados"], 10);
    EXPECT_EQ(todos[2]["skus_alterados"], 3);
    EXPECT_EQ(todos[1]["skus_processados"], 0);
    EXPECT_EQ(listar_execucoes(cliente).size(), 2u);
    EXPECT_EQ(listar_execucoes(std::nullopt, 1).size(), 1u);
    std::vector<std::string> keys;
    for (auto it = todos[0].begin(); it != todos[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "cliente_id", "executado_em", "status", "mensagem",
                                        "skus_processados", "skus_alterados", "cliente_nome"}));
}

// ---- the history workbook ---------------------------------------------------------------------

TEST_F(HistoricoTest, HistoryWorkbookGridFillAndColours) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    try {
        montar_relatorio_historico(cliente, "Loja Exemplo");
        FAIL();
    } catch (const AgendamentoError &e) {
        EXPECT_EQ(e.motivo(), "sem_historico");
        EXPECT_EQ(e.mensagem(), "Ainda nao ha historico de estoque gravado pra este cliente.");
    }
    // D1 = day 0, D2 = day 3 (a run that changed nothing on day 1 adds no column), D3 = day 4
    gravar(0, {item("Z", 8, "Zebra", "B"), item("Y", 0, "Ypsilon", "B"), item("X", 5, "Xis", "A"),
               item("W", 3, "Wagon", "B")});
    gravar(1, {item("Z", 8, "Zebra", "B")});
    gravar(3, {item("Z", 3, "Zebra", "B"), item("Y", 3, "Ypsilon", "B"), item("V", 4, "Vaca", "B"),
               item("W", 8, "Wagon", "B")});
    LegacyStockItem v0 = item("V", 0, "Vaca", "B");
    v0.ean = "789";
    gravar(4, {item("Z", 2, "Zebra", "B"), item("Y", 3, "", "B"), v0, item("X", 0, "Xis", "A")});

    const auto book = rt::read_xlsx(montar_relatorio_historico(cliente, "Loja Exemplo"));
    EXPECT_EQ(book["properties"]["creator"], "Quendral");
    const auto &sh = rt::sheet(book, "Historico");
    EXPECT_EQ(sh["freeze"], "G4");
    EXPECT_EQ(sh["gridlines"], false);
    EXPECT_TRUE(rt::merged(sh, "A1:I1"));
    EXPECT_TRUE(rt::merged(sh, "A2:I2"));
    EXPECT_EQ(rt::text(sh, "A1"), "Loja Exemplo  |  Evolucao de Estoque  |  5 SKUs  |  3 "
                                  "execucoes  |  gerado em 16/09/2026 09:00");
    EXPECT_TRUE(rt::text(sh, "A2").starts_with("Uma coluna por execucao registrada"));
    EXPECT_EQ(rt::height(sh, 2), 28);
    EXPECT_EQ(rt::row_texts(sh, 3, 9),
              (std::vector<std::string>{"ID", "SKU", "EAN", "Produto", "Variacao", "Categoria",
                                        "12/09/26", "15/09/26", "16/09/26"}));
    EXPECT_EQ(rt::fill(sh, "A3"), "1A2A45");
    for (auto [col, w] : {std::pair{"A", 10.0}, {"D", 34.0}, {"F", 20.0}, {"G", 9.0}, {"I", 9.0}})
        EXPECT_NEAR(rt::width(sh, col), w, 0.01) << col;

    // rows by (categoria, nome): X (A), then V, W, Y, Z (B)
    struct Row {
        std::vector<std::string> texts;
        std::vector<std::string> fills; // of G, H, I
    };
    const Row expected[] = {
        {{"X", "", "", "Xis", "", "A", "5", "5", "0"}, {"", "", "FF5555"}},
        {{"V", "", "789", "Vaca", "", "B", "", "4", "0"}, {"", "", "FF5555"}},
        {{"W", "", "", "Wagon", "", "B", "3", "8", "8"}, {"", "", ""}},
        {{"Y", "", "", "Ypsilon", "", "B", "0", "3", "3"}, {"FF5555", "C8F7C5", ""}},
        {{"Z", "", "", "Zebra", "", "B", "8", "3", "2"}, {"", "FFE0B2", "FFE0B2"}},
    };
    for (int i = 0; i < 5; ++i) {
        const int row = 4 + i;
        EXPECT_EQ(rt::row_texts(sh, row, 9), expected[i].texts) << "row " << row;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rt::fill(sh, rt::ref(7 + c, row)), expected[i].fills[c])
                << rt::ref(7 + c, row);
        EXPECT_EQ(rt::height(sh, row), 13);
    }
    EXPECT_EQ(rt::cell(sh, "D4")["h"], "left");
    EXPECT_EQ(rt::cell(sh, "A4")["h"], "center");
    EXPECT_TRUE(rt::cell(sh, "G5").empty()) << "V was not yet observed on D1";
    // printed as the order workbooks are: landscape, one page wide, rows 1 to 3 on every page
    EXPECT_EQ(sh["print"]["orientation"], "landscape");
    EXPECT_TRUE(sh["print"]["fit_to_page"]);
    EXPECT_EQ(sh["print"]["fit_width"], 1);
    EXPECT_EQ(sh["print"]["fit_height"], 0);
    EXPECT_EQ(sh["print"]["title_rows"], "$1:$3");
}

// Both workbooks from a big store (long names and categories, millions of units and reais, many
// runs): no cell may show "###" nor a text cut by its column or its row.
TEST_F(HistoricoTest, NoTextOfEitherWorkbookIsCut) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const std::string nome = "Conjunto Térmico Infantil Ação & Aventura Edição Especial Inverno "
                             "com Capuz Removível e Zíper Reforçado";
    std::vector<LegacyStockItem> estoque;
    for (int i = 0; i < 120; ++i) {
        LegacyStockItem it = item("SKU-" + std::to_string(1000000 + i), 0, nome,
                                  "Moda Infantil > Roupas de Inverno > Conjuntos");
        it.referencia = "REF-ALTERNATIVA-" + std::to_string(i);
        it.ean = "78912345678" + std::to_string(10 + i % 90);
        it.variacao = "Azul Marinho / GG / Algodão Egípcio";
        it.preco = 1234567.89;
        it.preco_de = 2345678.9;
        it.kit_unverified = i % 11 == 0;
        it.estoque_nao_lido = i % 13 == 0;
        estoque.push_back(it);
    }
    for (int dia = 0; dia < 12; ++dia) {
        for (std::size_t i = 0; i < estoque.size(); ++i)
            estoque[i].qtd =
                (static_cast<long long>(i) * 7919 + dia * 104729) % 3 == 0 ? 0 : 1234567 + dia;
        gravar(dia, estoque);
    }
    const std::string cliente_longo = "Loja Exemplo de Roupas Infantis e Acessórios para Bebês "
                                      "Ltda. (Matriz São Paulo)";
    const auto books = rt::read_xlsx(
        std::vector<std::string>{montar_relatorio_historico(cliente, cliente_longo),
                                 montar_excel_estoque(cliente_longo, estoque, "WooCommerce")});
    for (const auto &book : books) {
        const auto cut = rt::cut_texts(book);
        EXPECT_TRUE(cut.empty()) << cut.size() << " cut, first " << (cut.empty() ? "" : cut[0]);
    }
}

// ---- the snapshot workbook -------------------------------------------------------------------

// A unit whose stock the platform did not serve shows no quantity and says so, and is counted
// apart from the units without stock.
TEST_F(HistoricoTest, SnapshotWorkbookMarksTheUnitsWhoseStockWasNotRead) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    LegacyStockItem nao_lido = item("U", 0, "Sem leitura", "A");
    nao_lido.estoque_nao_lido = true;
    const auto book = rt::read_xlsx(
        montar_excel_estoque("Loja", {nao_lido, item("Z", 0, "Zerado", "B")}, "Magento"));
    const auto &sh = rt::sheet(book, "Estoque");
    EXPECT_TRUE(rt::text(sh, "A1").ends_with(
        "0 com estoque  |  1 sem estoque  |  1 sem leitura de estoque"))
        << rt::text(sh, "A1");
    EXPECT_EQ(rt::row_texts(sh, 4, 10)[1], "U");
    EXPECT_EQ(rt::text(sh, "I4"), "\u2014");
    EXPECT_EQ(rt::text(sh, "J4"), "Estoque nao lido");
    EXPECT_EQ(rt::fill(sh, "A4"), std::string(domain::COR_KIT));
    EXPECT_EQ(rt::text(sh, "I5"), "0");
    EXPECT_EQ(rt::text(sh, "J5"), std::string(domain::status_est(0)));
}

TEST_F(HistoricoTest, SnapshotWorkbookRowsCountsAndColours) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    LegacyStockItem kit = item("K", 7, "Kit", "A");
    kit.kit_unverified = true;
    LegacyStockItem caro = item("P", 12, "Bolsa", "B");
    caro.preco = 199.9;
    caro.preco_de = 249.9;
    caro.referencia = "REF-1";
    caro.variacao = "Azul";
    const std::vector<LegacyStockItem> itens{caro, item("N", -2, "Negativo", "B"),
                                             item("Z", 0, "Zerado", "A"), kit};
    const auto book = rt::read_xlsx(montar_excel_estoque("Loja Exemplo", itens, "VTEX"));
    const auto &sh = rt::sheet(book, "Estoque");
    EXPECT_EQ(sh["freeze"], "A4");
    EXPECT_EQ(sh["gridlines"], false);
    // one with stock (the kit's 7 and the 12), one without; the negative counts as neither
    EXPECT_EQ(rt::text(sh, "A1"), "Loja Exemplo  |  Snapshot de Estoque (agendado)  |  "
                                  "12/09/2026 09:00  |  2 com estoque  |  1 sem estoque");
    EXPECT_EQ(rt::text(sh, "A2"),
              "Numeros exatos via API do VTEX  |  Snapshot de um instante -- o historico de "
              "mudanca fica em Agendamentos > ver evolucao");
    EXPECT_EQ(rt::fill(sh, "A2"), "FFF9E6");
    EXPECT_TRUE(rt::merged(sh, "A1:J1"));
    EXPECT_EQ(rt::row_texts(sh, 3, 10),
              (std::vector<std::string>{"#", "SKU ID", "Referencia", "Nome do Produto", "Variacao",
                                        "Categoria", "Preco (R$)", "Preco De (R$)", "Qtd Real",
                                        "Status"}));
    EXPECT_EQ(rt::fill(sh, "J3"), "1A2A45");
    // by (categoria, nome): Kit, Zerado (A), Bolsa, Negativo (B)
    EXPECT_EQ(rt::row_texts(sh, 4, 2), (std::vector<std::string>{"1", "K"}));
    EXPECT_EQ(rt::row_texts(sh, 5, 2), (std::vector<std::string>{"2", "Z"}));
    EXPECT_EQ(rt::row_texts(sh, 6, 10),
              (std::vector<std::string>{"3", "P", "REF-1", "Bolsa", "Azul", "B", "199.9", "249.9",
                                        "12", std::string(domain::status_est(12))}));
    EXPECT_EQ(rt::row_texts(sh, 7, 2), (std::vector<std::string>{"4", "N"}));
    EXPECT_EQ(rt::fill(sh, "A4"), std::string(domain::COR_KIT));
    EXPECT_EQ(rt::fill(sh, "J5"), std::string(domain::cor_qtd(0)));
    EXPECT_EQ(rt::cell(sh, "G6")["fmt"], "R$ #,##0.00");
    EXPECT_EQ(rt::cell(sh, "D6")["h"], "left");
    EXPECT_EQ(rt::cell(sh, "I6")["h"], "center");
    // "Kit — estoque nao verificado" needs 25.14 of the Status column's 16
    for (auto [col, w] : {std::pair{"A", 6.0}, {"D", 44.0}, {"E", 26.0}, {"J", 25.14}})
        EXPECT_NEAR(rt::width(sh, col), w, 0.01) << col;

    const auto vazio = rt::read_xlsx(montar_excel_estoque("Loja", {}));
    const auto &sv = rt::sheet(vazio, "Estoque");
    EXPECT_TRUE(rt::text(sv, "A1").ends_with("0 com estoque  |  0 sem estoque"));
    EXPECT_TRUE(rt::text(sv, "A2").starts_with("Numeros exatos via API do Loja  |"));
    EXPECT_TRUE(rt::cell(sv, "A4").empty());
}

} // namespace
} // namespace morvelta::agendamento::testing
