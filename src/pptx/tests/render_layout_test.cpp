// The decks as a user without Segoe UI sees them: LibreOffice draws decks built from small,
// typical and extreme results, once as built (its own substitute for Segoe UI) and once in each
// font that takes Segoe UI's place elsewhere, and layout_check.py reads the word boxes of every
// PDF: no word may leave the slide or its own box, nor cover a word of another box.

#include "common/tests/support.h"
#include "deck_helpers.h"

#include <algorithm>

namespace morvelta::pptx {
namespace {

using namespace testing;

// Every run and chart of `deck` in `family` (empty: as built).
void set_font(ooxml::Presentation &deck, const std::string &family) {
    // Leaves the runs with the font the deck was built with.
    if (family.empty())
        return;
    // Shared by text boxes and table cells, which both hold their text as a TextBody.
    const auto body = [&](ooxml::TextBody &b) {
        for (ooxml::Paragraph &p : b.paragraphs)
            for (ooxml::Run &r : p.runs)
                r.font = family;
    };
    for (ooxml::Slide &s : deck.slides())
        for (ooxml::Shape &sh : s.shapes) {
            // Text sits in three kinds of shape: boxes, table cells and charts, which carry one
            // font for the whole chart. A kind left out would keep the built font and be checked
            // in the wrong one.
            if (auto *t = std::get_if<ooxml::TextBox>(&sh))
                body(t->body);
            else if (auto *tb = std::get_if<ooxml::Table>(&sh))
                for (auto &row : tb->rows)
                    for (ooxml::TableCell &c : row)
                        body(c.body);
            else if (auto *c = std::get_if<ooxml::ChartFrame>(&sh))
                c->chart.font = family;
        }
}

// One category and one product, with no channels, unmatched pages, orders or periods: the slides
// must hold up when nearly everything is missing.
StockOutResult small_result() {
    StockOutResult r;
    r.categorias_rollup = {category("Anéis", 1, 0, 0, 0, 3)};
    r.linhas = {line("Produto", "Anel", "Anéis", "Ruptura total", 5, 1, 5)};
    r.resumo.produtos_no_relatorio = 1;
    // One of the category's four SKUs is out of stock.
    r.resumo.pct_catalogo_sem_estoque = 0.25;
    r.resumo.cliques_pdp_total = 5;
    r.resumo.cliques_pdp_risco = 5;
    return r;
}

// The figures of the deck that a user reported covering their labels, and the typical result.
StockOutResult typical_result() {
    StockOutResult r = full_result();
    // Written as R$ 108.704,53, the figure the format tests measure as wider than a 3.1 in box at
    // 29 points bold. The shares stay those of the full result; they are not worked out again.
    r.resumo.valor_perdido = 108704.53;
    r.resumo.receita_faturada = 1087045.37;
    r.resumo.pedidos_perdidos = 13734;
    r.resumo.pedidos_perdidos_falta_estoque = 11156;
    r.resumo.cliques_em_risco_total = 1234567.4;
    return r;
}

// `n` numbered words with single blanks between: words("GA", 3) is "GA0 GA1 GA2". Such text can
// wrap at its blanks, unlike a run of one letter, which has to be broken inside the word. Zero
// gives an empty string.
std::string words(const std::string &stem, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? " " : "") + stem + std::to_string(i);
    return out;
}

StockOutResult extreme_result() {
    StockOutResult r = typical_result();
    // The old name stays at the end, which keeps the categories distinct; the unnamed one gets a
    // name this way.
    for (auto &c : r.categorias_rollup)
        c.categoria = "Categoria " + words("Comprida", 12) + " " + c.categoria;
    // Added after the loop so that its name stays one unbroken word of wide letters. Its levels
    // sum to 1111095 SKUs.
    r.categorias_rollup.push_back(category(std::string(90, 'W'), 999999, 99999, 9999, 999, 99));
    for (auto &l : r.linhas) {
        l.produto = words("Nomeextenso", 30) + " " + l.produto;
        l.categoria = "Departamento " + words("Seção", 6);
        l.situacao = "Situação " + words("Longa", 5);
        l.cliques = 987654321;
        l.cliques_risco = 987654321;
    }
    // Also added after the loop, which would have put words with blanks in place of these unbroken
    // texts.
    r.linhas.push_back(line("Produto", std::string(200, 'M'), std::string(60, 'W'),
                            std::string(40, 'W'), 1e9, 1, 1e9));
    // 99999999 against 5: one bar takes the whole scale and the other almost none, yet both labels
    // need room.
    r.canais_ga = {{std::string(80, 'W'), 99999999}, {words("Canal", 10), 5}};
    // One address is a single long word; the other has blanks and hyphens where it may wrap.
    r.nao_encontrados = {{"https://loja.example.com/" + std::string(300, 'w') + "/p", 1e8, 1e9, 0},
                         {"https://loja.example.com/" + words("caminho-", 20), 1, 2, 0}};
    StockOutSummary &m = r.resumo;
    m.valor_perdido = 987654321.99;
    m.receita_faturada = -12345678901.25;
    m.pedidos_perdidos = 123456789;
    m.produtos_no_relatorio = 123456789;
    m.paginas_nao_identificadas = 123456789;
    m.pct_perdido_vs_faturado = 1;
    m.catalogo_avisame_ativo = 987654321;
    r.periodo_busca = "Período " + words("importado", 14);
    r.periodo_ga = words("GA", 20);
    r.periodo_pedidos = words("Pedidos", 20);
    return r;
}

// Eight products with names from short to long, so that rows of one and of several lines meet on a
// slide.
StockOutResult eight_products() {
    StockOutResult r = typical_result();
    const char *names[] = {"Anel Solitário Ouro 18k com Diamante Lapidação Brilhante",
                           "Brinco Argola Prata 925",
                           "Colar Pérola Cultivada Fio Duplo 45 cm",
                           "Pulseira Riviera Zircônias Banho de Ródio Branco",
                           "Anel Aparador Meia Aliança",
                           "Tornozeleira Veneziana Ouro Amarelo",
                           "Pingente Coração Vazado com Corrente Singapura 50 cm",
                           "Relógio Feminino Pulseira Aço Dourado"};
    // Drops the category lines too; the category rows and the summary stay.
    r.linhas.clear();
    // Clicks fall from 1000 to 650 and those at risk from 500 to 325, half of them each time, so
    // the order is fixed without ties. The situation alternates, starting with Estoque baixo.
    for (int i = 0; i < 8; ++i)
        r.linhas.push_back(line("Produto", names[i], "Joias Finas",
                                i % 2 ? "Ruptura parcial" : "Estoque baixo", 1000 - i * 50, 0.5,
                                500 - i * 25));
    return r;
}

StockOutResult no_products() {
    StockOutResult r = typical_result();
    // The two category lines stay, and the summary still counts 3 products.
    std::erase_if(r.linhas, [](const StockOutLine &l) { return l.tipo == "Produto"; });
    return r;
}

StockOutResult many_categories() {
    StockOutResult r = typical_result();
    r.categorias_rollup.clear();
    r.linhas.clear();
    // Levels differ from row to row: category 0 has nothing at risk, and category 299 has 299 + 5
    // + 4 + 2 = 310 SKUs at risk out of 320. Clicks rise with `i`, so no two lines tie.
    for (int i = 0; i < 300; ++i) {
        const std::string nome = "Categoria " + std::to_string(i) + " de Acessórios";
        r.categorias_rollup.push_back(category(nome, i, i % 7, i % 5, i % 3, 10));
        r.linhas.push_back(
            line("Categoria", nome, nome, "Categoria com ruptura alta", 1000 + i, 0.5, 500 + i));
    }
    return r;
}

// The typical result with the stock history's steps: the lost-sales slide, the restock slide
// and the cover's provenance with the periods' warning, names and addresses at their longest.
StockOutResult with_history() {
    StockOutResult r = typical_result();
    // A reference into `r`: what is set through it below is part of the returned result.
    VendasPerdidas &vp = r.vendas_perdidas;
    vp.estado = "calculado";
    vp.periodo_df = "2026-11-01";
    vp.periodo_dt = "2026-11-30";
    vp.receita_por_sessao = 2.5;
    // Set on its own: the nine products' values add up to 888852.87, so the total cannot be
    // checked against them.
    vp.total_estimado = 1234567.89;
    vp.metodo =
        "Cliques do periodo × dias sem estoque ÷ dias do periodo (historico de snapshots) × "
        "receita por sessao organica (R$ 2,50 = R$ 2.500,00 ÷ 1.000 sessoes da busca "
        "organica no GA).";
    // 11 to 30 November, both included, are the 20 days named here.
    vp.aviso = "O historico de estoque cobre 20 dos 30 dias do periodo (desde 11/11/2026).";
    for (int i = 0; i < 9; ++i) {
        VendaPerdidaProduto p;
        p.produto = "Produto " + words("Nomecomprido", 6) + " " + std::to_string(i);
        p.cliques = 123456 - i * 1000;
        p.dias_sem_estoque = 12.5;
        // 12.5 of the period's 30 days.
        p.pct_periodo = 0.417;
        p.valor_estimado = 98765.43 - i;
        // Copies `p`, which the restock item below still reads for its name, clicks and value.
        vp.produtos.push_back(p);
        ReposicaoItem it;
        it.sku_id = "SKU-" + std::to_string(1000000 + i);
        it.referencia = "REF-" + words("X", 3);
        it.nome = p.produto;
        it.variacao = "Tamanho 18 — Ouro Amarelo 18k";
        it.caminho = "/" + words("caminho-comprido", 5) + "/p";
        // Runs through 0, 1 and 2, so items with some units left appear among those with none.
        it.qtd_atual = i % 3;
        it.dias_sem_estoque = 12;
        it.cliques = p.cliques;
        it.valor_estimado = p.valor_estimado;
        r.reposicao.itens.push_back(it);
    }
    r.reposicao.frase = "9 produtos sem estoque concentram 1.234.567 cliques no periodo; as vendas "
                        "perdidas estimadas somam R$ 1.234.567,89.";
    // At the very end of the year in UTC-3; in UTC it is already 2027-01-01 02:59.
    r.origem.estoque_lido_em = "2026-12-31T23:59:00-03:00";
    r.origem.fonte_busca = "google";
    r.origem.fonte_ga = "arquivo";
    r.origem.periodo_trafego = "01/11/2026 a 30/11/2026";
    // Plain text, not computed: the traffic covers November and the orders December, so the
    // warning matches the period set above.
    r.origem.aviso_periodos = "Atencao: o periodo do trafego (01/11/2026 a 30/11/2026) e o dos "
                              "pedidos (01/12/2026 a 31/12/2026) nao se sobrepoem: compare com "
                              "cuidado.";
    return r;
}

// The families installed in fontconfig, one a line.
std::string installed_families() { return run("fc-list : family 2>/dev/null"); }

TEST(RenderedLayout, NoWordLeavesItsBoxOrCoversAnotherInAnyFallbackFont) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const std::string lo = test_support::soffice();
    if (lo.empty() || !std::filesystem::exists("/usr/bin/pdftotext"))
        GTEST_SKIP()
            << "LibreOffice Impress or pdftotext is not installed (make deps installs them)";
    // "" is the deck as built: Segoe UI, which LibreOffice replaces with what it has
    const std::vector<std::string> fonts = {"", "DejaVu Sans", "Liberation Sans", "Carlito",
                                            "Open Sans"};
    const std::string families = installed_families();
    // A missing font fails the test instead of skipping it: fontconfig would quietly put another
    // family in its place, and the check would pass or fail for the wrong font. The empty entry
    // names no family.
    for (const std::string &f : fonts)
        ASSERT_TRUE(f.empty() || families.find(f) != std::string::npos)
            << f << " is not installed; make deps installs the fonts the deck is checked in";

    struct Deck {
        std::string name;
        StockOutResult result;
        std::string cliente;
    };
    const std::vector<Deck> decks = {
        {"pequeno", small_result(), "Loja"},
        {"tipico", typical_result(), "Joalheria Exemplo"},
        {"extremo", extreme_result(), "Cliente " + words("Nomecomprido", 20)},
        {"sem_produtos", no_products(), "Joalheria Exemplo"},
        {"oito_produtos", eight_products(), "Joalheria Exemplo"},
        {"trezentas_categorias", many_categories(), "Joalheria Exemplo"},
        {"com_historico", with_history(), "Joalheria Exemplo"},
    };
    TempDir dir;
    // Filled together: entry `i` of both belongs to the same deck, 7 results in 5 fonts making 35.
    std::vector<std::string> files, stems;
    for (const Deck &d : decks)
        for (const std::string &f : fonts) {
            // Built anew for each font, because set_font changes the deck in place.
            ooxml::Presentation deck = build(d.result, d.cliente, "VTEX");
            set_font(deck, f);
            // Result and font make the stem unique, as in tipico-DejaVu_Sans; all PDFs land in one
            // folder and would otherwise overwrite each other.
            std::string stem = d.name + "-" + (f.empty() ? "original" : f);
            std::replace(stem.begin(), stem.end(), ' ', '_');
            files.push_back(dir.write(stem + ".pptx", deck.save()).string());
            stems.push_back(stem);
        }
    int status = 0;
    // one start for every deck; a loaded machine may take minutes
    const std::string log = test_support::convert_to_pdf(lo, dir, files, 780, status);
    ASSERT_EQ(status, 0) << log;
    for (std::size_t i = 0; i < stems.size(); ++i) {
        SCOPED_TRACE(stems[i]);
        const auto pdf = dir.path() / "pdf" / (stems[i] + ".pdf");
        ASSERT_TRUE(std::filesystem::exists(pdf)) << log;
        const auto bbox = dir.path() / (stems[i] + ".html");
        run("pdftotext -bbox-layout '" + pdf.string() + "' '" + bbox.string() + "' 2>&1");
        int st = 0;
        // The script gets both the deck, which holds the boxes, and the word positions read from
        // its PDF.
        const std::string out =
            run(python() + " '" MORVELTA_SOURCE_DIR "/src/pptx/tests/layout_check.py' '" +
                    files[i] + "' '" + bbox.string() + "' 2>&1",
                &st);
        // Parsing without exceptions gives a discarded value for bad JSON, so the failure can show
        // what the script printed.
        const json j = json::parse(out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << out;
        ASSERT_EQ(st, 0) << out;
        // With no words read there would be no problems to report either, and the test would pass
        // having checked nothing. Even the smallest deck has more than 100.
        EXPECT_GT(j["words"].get<int>(), 100) << "the words were not read: " << out;
        EXPECT_EQ(j["problems"], json::array()) << j["problems"].dump(1);
    }
}

} // namespace
} // namespace morvelta::pptx
