// The slides of the lost sales and the restock list, and the cover's account of where the
// numbers came from. The figures are those worked by hand for the analysis' fixture
// (ruptura/tests/vendas_perdidas_fixture.h): the deck only formats them.

#include "deck_helpers.h"

namespace morvelta::pptx {
namespace {

using namespace testing;

// An empty optional stands for a product with no stock history. It is not the same as 0: the
// estimate table prints "—" for it, as the Pulseira D row shows.
VendaPerdidaProduto vpp(std::string nome, double cliques, std::optional<double> dias,
                        std::optional<double> pct, std::optional<double> valor) {
    VendaPerdidaProduto p;
    p.produto = std::move(nome);
    p.cliques = cliques;
    p.dias_sem_estoque = dias;
    p.pct_periodo = pct;
    p.valor_estimado = valor;
    return p;
}

// `id` is read twice, for the SKU and for its reference, so it is taken by reference while the
// other strings are moved in. An SKU "B1" gets "REF-B1", and the restock table shows both in one
// cell, on two lines.
ReposicaoItem sku(const std::string &id, std::string nome, std::string variacao, std::int64_t qtd,
                  std::optional<std::int64_t> dias, double risco, std::optional<double> valor,
                  std::string caminho) {
    ReposicaoItem i;
    i.sku_id = id;
    i.referencia = "REF-" + id;
    i.nome = std::move(nome);
    i.variacao = std::move(variacao);
    i.qtd_atual = qtd;
    i.dias_sem_estoque = dias;
    i.cliques_risco = risco;
    i.valor_estimado = valor;
    i.caminho = std::move(caminho);
    return i;
}

// The tests compare this text in two places, as the opening of the notes and, wrapped, on the
// slide. It is kept in one constant so that both checks follow the same wording.
const std::string METODO = "Vendas perdidas = cliques no periodo × parcela dos dias sem estoque "
                           "(historico de snapshots) × receita por sessao organica (R$ 2,50 = R$ "
                           "2.500,00 ÷ 1.000 sessoes da busca organica no GA).";

// Puts an estimate and a provenance on top of full_result(). The figures agree with each other:
// 200 cliques × 0,35 × R$ 2,50 = 175, 100 × 0,6 × 2,50 = 150 and 50 × 1,0 × 2,50 = 125, which add
// up to 450. Change one and the total, the headline sentence and the expected cells must change
// with it.
StockOutResult com_historico() {
    StockOutResult r = full_result();
    VendasPerdidas &vp = r.vendas_perdidas;
    vp.estado = "calculado";
    vp.periodo_df = "2025-01-01";
    vp.periodo_dt = "2025-01-10";
    vp.receita_por_sessao = 2.5;
    vp.total_estimado = 450;
    vp.metodo = METODO;
    // Pulseira D has clicks but no history, so it adds nothing to the 450 and still counts in the
    // 380 clicks of the headline (200 + 100 + 50 + 30).
    vp.produtos = {vpp("Brinco B", 200, 3.5, 0.35, 175), vpp("Anel A", 100, 6, 0.6, 150),
                   vpp("Colar C", 50, 5, 1.0, 125),
                   vpp("Pulseira D", 30, std::nullopt, std::nullopt, std::nullopt)};
    r.reposicao.frase = "4 produtos sem estoque concentram 380 cliques no periodo; as vendas "
                        "perdidas estimadas somam R$ 450,00.";
    // Brinco B has two SKUs, one out of stock for 7 days and one for 0, whose mean is the 3,5 days
    // of the product. B2 holds real zeros where D1 holds empty values, so the list covers both
    // cases.
    r.reposicao.itens = {
        sku("B1", "Brinco B", "Prata", 0, 7, 100, 175, "/brinco-b/p"),
        sku("A1", "Anel A", "", 0, 6, 100, 150, "/anel-a/p"),
        sku("C1", "Colar C", "", 0, 5, 50, 125, "/colar-c/p"),
        sku("D1", "Pulseira D", "", 0, std::nullopt, 30, std::nullopt, "/pulseira-d/p"),
        sku("B2", "Brinco B", "Ouro", 3, 0, 0, 0, "/brinco-b/p")};
    r.origem.estoque_lido_em = "2025-01-11T12:30:00-03:00";
    r.origem.fonte_busca = "arquivo";
    r.origem.fonte_ga = "google";
    r.origem.periodo_trafego = "01/01/2025 a 10/01/2025";
    return r;
}

// `at` throws when the table has fewer rows than the test expects, so a short table ends the test
// with an error and is not read past its end.
std::vector<std::string> row_of(const ooxml::Table &t, std::size_t i) {
    std::vector<std::string> out;
    for (const auto &c : t.rows.at(i))
        out.push_back(text_of(c.body));
    return out;
}

// The rows of a table that goes over several slides ("Proximos passos (1/2)", "(2/2)"), the
// header once.
std::vector<std::vector<std::string>> rows_of_pages(const ooxml::Presentation &deck,
                                                    const std::string &title) {
    std::vector<std::vector<std::string>> out;
    for (const auto &s : deck.slides()) {
        const std::string t = title_of(s);
        // Accepts the bare title or the title followed by " (", so a longer title that merely
        // starts with the same words is not taken for a page.
        if (t != title && t.rfind(title + " (", 0) != 0)
            continue;
        const auto &table = *shapes_of<ooxml::Table>(s).at(0);
        // Each page repeats the header as its row 0. It is kept while `out` is still empty and
        // skipped on the later pages, so index 0 of the result is the header and the items start
        // at 1.
        for (std::size_t i = out.empty() ? 0 : 1; i < table.rows.size(); ++i)
            out.push_back(row_of(table, i));
    }
    return out;
}

// Matches the whole title, so a page of a split table has to be asked for with its "(1/2)". The
// pointer goes into `deck`, which must outlive it; nullptr means that no slide has the title.
const ooxml::Slide *slide_titled(const ooxml::Presentation &deck, const std::string &title) {
    for (const auto &s : deck.slides())
        if (title_of(s) == title)
            return &s;
    return nullptr;
}

TEST(DeckVendasPerdidas, SlideShowsTheEstimateAndTheMethod) {
    const auto deck = build(com_historico());
    std::vector<std::string> titles;
    for (const auto &s : deck.slides())
        titles.push_back(title_of(s));
    // Fatal on purpose: the indexed checks below would read past the vector if the deck were
    // shorter.
    ASSERT_GE(titles.size(), 12u);
    EXPECT_EQ(titles[6], "Produtos prioritários");
    EXPECT_EQ(titles[7], "Vendas perdidas estimadas");
    // A prefix match, because the last title carries a page number when the list is split.
    EXPECT_EQ(titles.back().rfind("Proximos passos", 0), 0u) << titles.back();

    const ooxml::Slide &s = *slide_titled(deck, "Vendas perdidas estimadas");
    // The line break inside the expected date range is where the slide wraps the sentence. A new
    // box width or font size moves it, and this text has to follow.
    EXPECT_NE(find_text(s, "R$ 450,00 em vendas perdidas estimadas nos dias sem estoque, período "
                           "do tráfego 01/01/2025 a\n10/01/2025."),
              nullptr);
    const auto &t = *shapes_of<ooxml::Table>(s).at(0);
    // The header and the four products.
    ASSERT_EQ(t.rows.size(), 5u);
    std::vector<std::string> header = row_of(t, 0);
    for (std::string &h : header)
        h = flat(h);
    EXPECT_EQ(header, (std::vector<std::string>{"PRODUTO", "DIAS SEM ESTOQUE", "% DO PERÍODO",
                                                "CLIQUES", "VENDA PERDIDA"}));
    EXPECT_EQ(row_of(t, 1),
              (std::vector<std::string>{"Brinco B", "3,5", "35,0%", "200", "R$ 175,00"}));
    EXPECT_EQ(row_of(t, 2), (std::vector<std::string>{"Anel A", "6", "60,0%", "100", "R$ 150,00"}));
    // The missing days, share and value become dashes, while the clicks, which need no history,
    // are still printed.
    EXPECT_EQ(row_of(t, 4), (std::vector<std::string>{"Pulseira D", "—", "—", "30", "—"}));
    // the method in one line on the slide and at the head of the notes
    ASSERT_TRUE(s.notes);
    EXPECT_EQ(s.notes->substr(0, METODO.size()), METODO);
    // The width and the size must be those the slide uses for this box, or the line breaks differ
    // and the text is not found.
    EXPECT_NE(find_text(s, _wrap(METODO, 12.1, 10.5)), nullptr);
}

TEST(DeckVendasPerdidas, RestockSlideOrderAndHeadline) {
    const auto deck = build(com_historico());
    const ooxml::Slide &s = *slide_titled(deck, "Proximos passos (1/2)");
    // Compares addresses: the first page is the very slide before the last, so the deck ends with
    // the two pages of the list.
    EXPECT_EQ(&s, &deck.slides()[deck.slides().size() - 2]);
    // the first line under the title is the headline sentence
    EXPECT_EQ(text_of(texts(s)[1]->body),
              _wrap("4 produtos sem estoque concentram 380 cliques no periodo; as vendas perdidas "
                    "estimadas somam R$ 450,00.",
                    12.1, 15));
    const auto t = rows_of_pages(deck, "Proximos passos");
    // The header plus five SKUs, gathered from both pages.
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(flat(t[0][5]), "VENDA PERDIDA");
    EXPECT_EQ(t[1], (std::vector<std::string>{"B1\nREF-B1", "Brinco B — Prata", "0", "7",
                                              "/brinco-b/p", "R$ 175,00"}));
    std::vector<std::string> ordem;
    // The first cell reads "B1\nREF-B1", so its first two characters are the SKU.
    for (std::size_t i = 1; i < t.size(); ++i)
        ordem.push_back(t[i][0].substr(0, 2));
    EXPECT_EQ(ordem, (std::vector<std::string>{"B1", "A1", "C1", "D1", "B2"}));
    // Row 4 is D1, whose days are unknown and must not be shown as 0.
    EXPECT_EQ(t[4][3], "—");
}

TEST(DeckVendasPerdidas, WithoutHistoryNoEstimateSlideAndTheSchedulingLine) {
    StockOutResult r = com_historico();
    r.vendas_perdidas = VendasPerdidas{};
    r.vendas_perdidas.aviso = "Agende snapshots de estoque deste cliente (tela Agendamentos) para "
                              "estimar as vendas perdidas pelos dias sem estoque de cada produto.";
    // The items carry their own days and values, apart from `vendas_perdidas`. Left in place, they
    // would still describe a client with history.
    for (ReposicaoItem &i : r.reposicao.itens) {
        i.dias_sem_estoque.reset();
        i.valor_estimado.reset();
    }
    const auto deck = build(r);
    // With a default `vendas_perdidas` the slide is left out altogether, even though a notice is
    // set; the notice goes to the notes of the last slide instead.
    EXPECT_EQ(slide_titled(deck, "Vendas perdidas estimadas"), nullptr);
    const ooxml::Slide &s = deck.slides().back();
    const auto t = rows_of_pages(deck, "Proximos passos");
    EXPECT_EQ(flat(t.at(0)[5]), "CLIQUES EM RISCO");
    // Without estimates column 5 changes its meaning: B1 shows its 100 clicks at risk where it
    // showed R$ 175,00.
    EXPECT_EQ(t.at(1)[5], "100");
    EXPECT_EQ(t.at(1)[3], "—");
    EXPECT_NE(s.notes->find("Agende snapshots de estoque deste cliente"), std::string::npos);

    // history that does not reach the period: the slide says why, in words
    r.vendas_perdidas.estado = "fora_do_periodo";
    r.vendas_perdidas.aviso = "Vendas perdidas nao estimadas: o historico de estoque deste "
                              "cliente comeca depois do periodo do trafego.";
    const auto d2 = build(r);
    const ooxml::Slide *v = slide_titled(d2, "Vendas perdidas estimadas");
    ASSERT_NE(v, nullptr);
    EXPECT_NE(find_text(*v, _wrap(r.vendas_perdidas.aviso, 11, 24)), nullptr);
}

TEST(DeckVendasPerdidas, CoverSaysWhereTheNumbersCameFrom) {
    StockOutResult r = com_historico();
    // The notice is printed as given. Its order period differs from the one the cover shows below,
    // which comes from full_result(), so the deck does not work the overlap out again.
    r.origem.aviso_periodos = "Atencao: o periodo do trafego (01/01/2025 a 10/01/2025) e o dos "
                              "pedidos (01/12/2026 a 31/12/2026) nao se sobrepoem.";
    const auto deck = build(r);
    const ooxml::Slide &s = deck.slides()[0];
    // Covers the formatting of the provenance: the source "google" becomes "Google", "arquivo"
    // stays as it is, and the ISO time with offset -03:00 is shown as 12:30 in Brasília time.
    EXPECT_NE(find_text(s, "VTEX\nTráfego: 01/01/2025 a 10/01/2025 (Search Console: arquivo; GA: "
                           "Google)\nPedidos: 01/03/2024 a 31/03/2024\nEstoque lido em "
                           "11/01/2025 12:30 (horário de Brasília)"),
              nullptr);
    const auto *aviso = find_text(s, _wrap(r.origem.aviso_periodos, 11.8, 13));
    // Must stop the test here, since the next line dereferences the pointer.
    ASSERT_NE(aviso, nullptr);
    EXPECT_EQ(run0(*aviso).color, RED);
    // without the provenance (an older result) the cover keeps its two lines
    EXPECT_NE(find_text(build(full_result()).slides()[0], "VTEX\n01/03/2024 a 31/03/2024"),
              nullptr);
}

} // namespace
} // namespace morvelta::pptx
