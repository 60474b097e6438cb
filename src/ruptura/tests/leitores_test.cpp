/*
 * Checks how Search Console and GA exports, handed over as bytes plus a file name, become rows, a
 * period and warnings. The helpers come first: header folding, column search, the number and text
 * of a cell, the period in comment rows, and the CSV splitter. Then ler_planilha_busca and
 * ler_arquivo_analytics run on CSV strings and on workbooks that xlsx builds in the test. The last
 * part is table driven: exportacoes() lists inputs with their expected totals, ler() brings both
 * result types to the one shape Lido, and a single test compares the two. Most rules are pinned
 * from both sides, with one input that just passes and one that just does not.
 */
#include "ruptura/leitores.h"
#include "sheets/tests/arquivos.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace morvelta::ruptura {
namespace {

using sheets::testing::Aba;
using sheets::testing::xlsx;
using S = std::string;

// A header is compared only after folding, so each entry pairs a raw cell with the one form that
// column search is to see. Line breaks, tabs and no-break spaces count as white space: runs shrink
// to one space and the ends are trimmed.
TEST(Cabecalho, AccentsCaseAndWhiteSpaceRunsDoNotMatter) {
    struct Caso {
        const char *entrada;
        const char *normal;
    } casos[] = {
        {"Páginas principais", "paginas principais"},
        {"Página\nde destino", "pagina de destino"},
        {"  Sessões\t", "sessoes"},
        {"POSIÇÃO   MÉDIA", "posicao media"},
        {"Impressões\xC2\xA0", "impressoes"}, // a no-break space at the end
        {"Caminho da página\r\ne classe de tela", "caminho da pagina e classe de tela"},
        {"Ünïcödé", "unicode"},
        {"", ""},
    };
    for (const auto &c : casos)
        EXPECT_EQ(normalizar_cabecalho(c.entrada), c.normal) << c.entrada;
    // Unlike normalizar_cabecalho, this step alone keeps the case: Ç becomes C, not c.
    EXPECT_EQ(_sem_acento("ação é Ç"), "acao e C");
    EXPECT_EQ(_sem_acento(""), "");
}

// The order of the columns decides, not the order of the synonyms: "clicks" at 1 wins over
// "cliques" at 2, and "url" at 3 over "page" at 4. A column that is not there gives nullopt,
// because 0 is a valid index.
TEST(Colunas, FirstSynonymFromTheLeft) {
    const std::vector<std::string> cab = {"x", "clicks", "cliques", "url", "page"};
    EXPECT_EQ(_achar_coluna(cab, AL_CLIQUES), 1u);
    EXPECT_EQ(_achar_coluna(cab, AL_PAGINA), 3u);
    EXPECT_EQ(_achar_coluna(cab, AL_CANAL), std::nullopt);
}

// Each builder fills only the field that belongs to its type and leaves the other at 0 or empty. A
// reader that ignored the type would therefore get 0 or an empty string here.
Celula texto(std::string t) { return {Celula::Tipo::Texto, 0, std::move(t)}; }
Celula numero(double v) { return {Celula::Tipo::Numero, v, ""}; }

// By the plain rule a single comma is the decimal sign, so "12,5" is 12.5. A text with both signs,
// such as "1.234,56", or with a percent sign gives 0.0 instead of a partial number, while its text
// form stays as written.
TEST(Celulas, NumbersAndTextsByThePlainRule) {
    const Linha linha = {texto("12,5"),
                         numero(7.25),
                         texto("1.234,56"),
                         texto("3,76%"),
                         texto(""),
                         texto(" 42 "),
                         texto("abc"),
                         texto("1e3"),
                         texto("  Orgânico  "),
                         {Celula::Tipo::Booleano, 1, ""}};
    struct Caso {
        // Index 10 lies just past the ten cells of the row and nullopt stands for a column that
        // was not found. Both must give 0.0 and an empty text, since exported rows are often
        // shorter than their header.
        std::optional<std::size_t> col;
        double numero;
        const char *texto;
    } casos[] = {
        {0, 12.5, "12,5"},    {1, 7.25, "7.25"}, {2, 0.0, "1.234,56"}, {3, 0.0, "3,76%"},
        {4, 0.0, ""},         {5, 42.0, "42"},   {6, 0.0, "abc"},      {7, 1000.0, "1e3"},
        {8, 0.0, "Orgânico"}, {9, 1.0, "TRUE"},  {10, 0.0, ""},        {std::nullopt, 0.0, ""},
    };
    for (const auto &c : casos) {
        // The 99 only labels the nullopt case in a failure message; it is not used as an index.
        EXPECT_EQ(_numero(linha, c.col), c.numero) << (c.col ? *c.col : 99);
        EXPECT_EQ(_texto(linha, c.col), c.texto) << (c.col ? *c.col : 99);
    }
    // A whole number is written without decimals, so 12 does not turn into "12.0" when a numeric
    // cell is read as text.
    EXPECT_EQ(_texto({numero(12)}, 0), "12");
}

// Builds a row with a single cell, the shape that a comment line of an export takes.
Linha primeira(std::string t) { return {texto(std::move(t))}; }

TEST(Periodo, StartAndEndFromTheFirstTwelveCommentRows) {
    // The dates are eight digits, year first: 20240131 is cut into 2024, 01 and 31 and written as
    // 31/01/2024. The empty row in the middle has no first cell to look at and must be stepped
    // over.
    const Tabela completa = {primeira("# ----"),
                             primeira("# Data de início: 20240101"),
                             primeira("# Data de término: 20240131"),
                             {},
                             primeira("x")};
    EXPECT_EQ(_achar_periodo_em_comentarios(completa), "01/01/2024 a 31/01/2024");

    // English-less tools and odd spellings: any one character stands for the accent
    EXPECT_EQ(_achar_periodo_em_comentarios(
                  Tabela{primeira("DATA DE INICIO 20230501"), primeira("termino=20230531")}),
              "01/05/2023 a 31/05/2023");
    // a later row overrides, an invalid date stays as its digits
    EXPECT_EQ(_achar_periodo_em_comentarios(Tabela{primeira("Início: 20240101"),
                                                   primeira("Início: 20240201"),
                                                   primeira("Término: 20241399")}),
              "01/02/2024 a 20241399");
    // only a start date: no period
    EXPECT_EQ(_achar_periodo_em_comentarios(Tabela{primeira("# Data de início: 20240101")}),
              std::nullopt);
    // the end date in row 13 is not looked at
    Tabela longa(12, primeira("# nada"));
    // The start date sits in the first row, so the missing period below can come only from the end
    // date. Twelve rows fill indexes 0 to 11, and push_back puts the end date at index 12, one
    // past the limit.
    longa[0] = primeira("# Data de início: 20240101");
    longa.push_back(primeira("# Data de término: 20240131"));
    EXPECT_EQ(_achar_periodo_em_comentarios(longa), std::nullopt);
    // a first match without digits does not hide a later one in the same cell
    EXPECT_EQ(_achar_periodo_em_comentarios(
                  Tabela{primeira("início sem data, início: 20240105; término 20240110")}),
              "05/01/2024 a 10/01/2024");
}

// ---- CSV ----------------------------------------------------------------------------------

TEST(Csv, QuotingRulesAndRowEnds) {
    // Three row ends are mixed: CRLF, LF and a lone CR. A doubled quote inside quotes stands for
    // one quote, and a line break inside quotes belongs to the cell. A quote in the middle of an
    // unquoted cell is an ordinary character.
    const std::string csv = "a,\"b,c\",\"com \"\"aspas\"\"\"\r\n"
                            "\n"
                            "\"linha\nquebrada\",2,\r"
                            "x\"y,\"z\"w\n";
    const auto tabelas = sheets::_ler_linhas_por_tabela(csv, "Dados.CSV");
    // The checks on the sizes are ASSERTs because the lines after them index into the result;
    // going on with too few tables or rows would read out of bounds.
    ASSERT_EQ(tabelas.size(), 1u);
    const Tabela &t = tabelas[0];
    ASSERT_EQ(t.size(), 4u);
    // Compares only the text field, which shows that CSV cells arrive as text: the 2 in the third
    // row is held as "2", and turning it into a number is left to the later steps.
    auto textos = [](const Linha &l) {
        std::vector<std::string> out;
        for (const Celula &c : l)
            out.push_back(c.texto);
        return out;
    };
    EXPECT_EQ(textos(t[0]), (std::vector<S>{"a", "b,c", "com \"aspas\""}));
    // A blank line stays as a row with no cells at all, not one empty cell. It must not be
    // dropped, because a blank row marks the end of a table in the GA exports.
    EXPECT_TRUE(t[1].empty());
    // The comma right before the row end opens one more cell, so the row has three cells and the
    // last one is empty.
    EXPECT_EQ(textos(t[2]), (std::vector<S>{"linha\nquebrada", "2", ""}));
    // Text after a closing quote is joined to the cell: "z" followed by w gives zw.
    EXPECT_EQ(textos(t[3]), (std::vector<S>{"x\"y", "zw"}));
}

// The byte order mark must go before the split, or it would stick to the first header and "Page"
// would no longer match a known column. The comma in 3,5 stays in its cell because only tabs
// separate here.
TEST(Csv, TsvSplitsAtTabsAndDropsTheByteOrderMark) {
    const auto t =
        sheets::_ler_linhas_por_tabela("\xEF\xBB\xBFPage\tSessions\n/a/p\t3,5\n", "ga.tsv");
    // at() throws when there is no table, so the test fails cleanly; the plain indexes after it
    // rely on this check.
    ASSERT_EQ(t.at(0).size(), 2u);
    EXPECT_EQ(t[0][0][0].texto, "Page");
    EXPECT_EQ(t[0][1][1].texto, "3,5");
}

// ---- Search Console -----------------------------------------------------------------------

std::vector<sheets::testing::LinhaDeTeste> linhas_de_grafico() {
    // A chart sheet has the same figures as the pages sheet but a date where the page would be.
    // Placed first in a workbook, it makes sure that the reader picks a sheet by its page column
    // and not by its position or its click column.
    return {{S("Data"), S("Cliques"), S("Impressões"), S("CTR"), S("Posição")},
            {S("2024-01-01"), 10.0, 100.0, 0.1, 5.0}};
}

// The wanted sheet is the third of five, and the ones before it also have clicks and impressions.
// Its header stands below two comment rows and a blank one, so both the sheet and the header row
// have to be searched for.
TEST(Busca, RawPortugueseExportReadsThePagesSheet) {
    const std::string livro = xlsx({
        {"Gráfico", linhas_de_grafico()},
        {"Consultas",
         {{S("Consultas principais"), S("Cliques"), S("Impressões")},
          {S("anel de prata"), 50.0, 900.0}}},
        {"Páginas",
         {{S("# Data de início: 20240101")},
          {S("# Data de término: 20240131")},
          {},
          {S("Páginas principais"), S("Cliques"), S("Impressões"), S("CTR"), S("Posição")},
          {S(" https://www.loja.com.br/Anel-Prata/P/?utm_source=x "), 120.0, 3400.0, 0.0353, 4.2},
          {S("https://www.loja.com.br/"), 900.0, 9000.0, 0.1, 1.0}, // the root: skipped
          {std::monostate{}, 5.0, 5.0},                             // no page: skipped
          {0.0, 5.0, 5.0},                                          // zero page: skipped
          {S("https://www.loja.com.br/colecao/aneis"), S("12,5"), S("1.234,56"), S("0,25"),
           S("7,5")}}},
        {"Países", {{S("País"), S("Cliques")}, {S("Brasil"), 1000.0}}},
        {"Filtros", {{S("Filtro"), S("Valor")}, {S("Data"), S("Últimos 3 meses")}}},
    });
    const SearchConsoleData d = ler_planilha_busca(livro, "search-console.xlsx");
    // The filter sheet also has a date entry, "Últimos 3 meses", but the dates in the comment rows
    // of the pages sheet win over it.
    EXPECT_EQ(d.periodo, "01/01/2024 a 31/01/2024");
    // Five data rows go in and two come out. Skipping a row does not end the table: the last row
    // follows three skipped ones and is still read.
    ASSERT_EQ(d.linhas.size(), 2u);
    const SearchConsoleRow &a = d.linhas[0];
    // The original address is only trimmed, keeping its case and query. The path beside it is the
    // cleaned form: no host, no query, no final slash, all in lower case, so /Anel-Prata/P/
    // becomes /anel-prata/p.
    EXPECT_EQ(a.url_original, "https://www.loja.com.br/Anel-Prata/P/?utm_source=x");
    EXPECT_EQ(a.caminho, "/anel-prata/p");
    EXPECT_EQ(a.cliques, 120.0);
    EXPECT_EQ(a.impressoes, 3400.0);
    EXPECT_DOUBLE_EQ(a.ctr, 0.0353);
    EXPECT_DOUBLE_EQ(a.posicao, 4.2);
    const SearchConsoleRow &b = d.linhas[1];
    EXPECT_EQ(b.caminho, "/colecao/aneis");
    // The figures of this row are text cells, so they go through the comma rule, while those of
    // the first row are taken from numeric cells as they are.
    EXPECT_EQ(b.cliques, 12.5);
    EXPECT_EQ(b.impressoes, 0.0); // "1.234,56" is no number by the plain rule
    EXPECT_EQ(b.ctr, 0.25);
    EXPECT_EQ(b.posicao, 7.5);
}

TEST(Busca, HeaderIsLookedForInTheFirstFifteenRowsOnly) {
    auto livro_com_cabecalho_na_linha = [](unsigned linha) { // 1-based, as a user counts
        // Puts linha - 1 comment rows above the header, so the header lands exactly on the 1-based
        // row asked for: 15 means 14 comment rows.
        std::vector<sheets::testing::LinhaDeTeste> linhas(linha - 1, {S("# comentário")});
        linhas.push_back({S("Top pages"), S("Clicks"), S("Impressions"), S("CTR"), S("Position")});
        linhas.push_back({S("https://shop.example/ring/p"), 3.0, 40.0, 0.075, 2.5});
        return xlsx({{"Chart", linhas_de_grafico()}, {"Pages", linhas}});
    };
    // Rows 15 and 16 are tried as a pair to fix the limit from both sides. A change that moves it
    // by one in either direction breaks one of the two checks.
    const auto achado = ler_planilha_busca(livro_com_cabecalho_na_linha(15), "sc.xlsx");
    ASSERT_EQ(achado.linhas.size(), 1u);
    EXPECT_EQ(achado.linhas[0].caminho, "/ring/p");
    EXPECT_EQ(achado.linhas[0].posicao, 2.5);

    // A header that comes too late gives an empty list, not an exception.
    EXPECT_TRUE(ler_planilha_busca(livro_com_cabecalho_na_linha(16), "sc.xlsx").linhas.empty());
}

TEST(Busca, HeaderWithoutDataFallsToTheNextCandidateAndTable) {
    // first sheet: a page header whose column no later row reaches; a second header below it
    // has data. Third sheet is never needed.
    const std::string livro = xlsx({
        {"Vazia", {{S("Página")}}},
        {"Dados",
         {{S("x"), S("x"), S("x"), S("Página"), S("Cliques")},
          {S("url"), S("cliques")},
          {S("/anel/p"), 7.0}}},
    });
    // In "Dados" the first header has its page column at index 3, but the rows below have at most
    // two cells, so it yields nothing. The search then takes the next row as header, with the page
    // at 0 and the clicks at 1, and gets /anel/p with 7.
    const auto d = ler_planilha_busca(livro, "sc.xlsx");
    ASSERT_EQ(d.linhas.size(), 1u);
    EXPECT_EQ(d.linhas[0].caminho, "/anel/p");
    EXPECT_EQ(d.linhas[0].cliques, 7.0);

    // with both headers having rows, the upper one wins even when its first row comes later
    const std::string dois = xlsx({{"Dados",
                                    {{S("x"), S("Página"), S("Cliques")},
                                     {S("url")},
                                     {S("/so-do-segundo/p")},
                                     {S("/a/p"), S("/do-primeiro/p"), 2.0}}}});
    const auto d2 = ler_planilha_busca(dois, "sc.xlsx");
    std::vector<std::string> caminhos;
    for (const auto &r : d2.linhas)
        caminhos.push_back(r.caminho);
    // Read by the lower header, column 0 would give /so-do-segundo/p and /a/p. The upper header
    // reads column 1, where only the last row has a value, so exactly one path comes out and the
    // results of the two headers are not mixed.
    EXPECT_EQ(caminhos, (std::vector<S>{"/do-primeiro/p"}));
}

TEST(Busca, FileWithoutHeaderIsEmptyNotAnError) {
    // No cell matches a page synonym, so there is no table to read; the result is empty and
    // nothing is thrown.
    const auto d = ler_planilha_busca("nada,aqui\n1,2\n", "sc.csv");
    EXPECT_TRUE(d.linhas.empty());
    EXPECT_EQ(d.periodo, std::nullopt);
}

// ---- Analytics ----------------------------------------------------------------------------

const char *GA_CANAIS = "# ----------------------------------------\n"
                        "# Aquisição de tráfego: Grupo de canais\n"
                        "# Conta: Loja\n"
                        "# Data de início: 20240101\n"
                        "# Data de término: 20240131\n"
                        "# ----------------------------------------\n"
                        "\n"
                        "# Todos os usuários\n"
                        "#\n"
                        "Sessão Default channel group,Sessões,Usuários ativos,Receita total,"
                        "Taxa de engajamento\n"
                        "Organic Search,1200,900,15000.5,0.61\n"
                        "Direct,800,700,\"9000,25\",0.55\n"
                        " ,5,5,5,5\n"
                        "\n"
                        "# Data de início: 20231201\n"
                        "# Data de término: 20231231\n"
                        "Sessão Default channel group,Sessões,Usuários ativos\n"
                        "Organic Search,1,1\n";

// The sample holds two tables for two periods. Reading past the first would add a second "Organic
// Search" row with 1 session and could replace January by the December dates further down.
TEST(Analytics, ChannelExportReadsOnlyTheFirstTableAndTheTopPeriod) {
    const AnalyticsData d = ler_arquivo_analytics(GA_CANAIS, "ga.csv");
    EXPECT_EQ(d.periodo, "01/01/2024 a 31/01/2024");
    EXPECT_TRUE(d.por_pagina.empty());
    ASSERT_EQ(d.por_canal.size(), 2u); // the blank-channel row stops the table
    EXPECT_EQ(d.por_canal[0].canal, "Organic Search");
    EXPECT_EQ(d.por_canal[0].sessoes, 1200.0);
    EXPECT_EQ(d.por_canal[0].usuarios, 900.0);
    EXPECT_EQ(d.por_canal[0].receita, 15000.5);
    EXPECT_EQ(d.por_canal[0].engajamento, 0.61);
    // The quotes keep "9000,25" in one cell of a comma-separated file, and the plain rule then
    // reads its comma as the decimal sign.
    EXPECT_EQ(d.por_canal[1].receita, 9000.25);
}

TEST(Analytics, PageReportAndBothColumnsGivePageRows) {
    const std::string paginas = "# Data de início: 20240301\n"
                                "Caminho da página e classe de tela,Visualizações,Sessões,"
                                "Usuários\n"
                                "/Anel-Prata/P/,50,40,30\n"
                                "/,10,10,10\n" // the root: no path, skipped
                                "/colecao/aneis?ordem=preco,5,4,3\n";
    // Sessions come from the column named so, not from the first numeric one: the first row has 50
    // views and 40 sessions, and 40 is expected below.
    const AnalyticsData d = ler_arquivo_analytics(paginas, "ga.csv");
    EXPECT_EQ(d.periodo, std::nullopt); // a start date alone is no period
    ASSERT_EQ(d.por_pagina.size(), 2u);
    EXPECT_EQ(d.por_pagina[0].caminho, "/anel-prata/p");
    EXPECT_EQ(d.por_pagina[0].sessoes, 40.0);
    EXPECT_EQ(d.por_pagina[0].usuarios, 30.0);
    // The query is dropped from the path, so ?ordem=preco does not make a separate page.
    EXPECT_EQ(d.por_pagina[1].caminho, "/colecao/aneis");

    // With both a channel and a page column, the page column decides where the rows go and the
    // channel list stays empty. The "Direct" row has no page, so its 4 sessions are left out.
    const std::string ambos = "Canal,Landing page,Sessions\nOrganic Search,/a/p,3\nDirect,,4\n";
    const AnalyticsData e = ler_arquivo_analytics(ambos, "ga.csv");
    EXPECT_TRUE(e.por_canal.empty());
    ASSERT_EQ(e.por_pagina.size(), 1u);
    EXPECT_EQ(e.por_pagina[0].caminho, "/a/p");
}

TEST(Analytics, WorkbookHeaderWithLineBreakAndLaterSheet) {
    const std::string livro = xlsx({
        {"Resumo", {{S("# nada a ler")}, {S("Total"), 3.0}}},
        {"Dados",
         {{S("# Data de início: 20240101")},
          {S("# Data de término: 20240107")},
          {S("Página\nde destino"), S("Sessões"), S("Usuários")},
          {S("/anel/p"), 12.0, S("10")}}},
    });
    // The line break in the header folds to a space, giving "pagina de destino". The first sheet
    // has no known column and is passed over, and the period comes from the sheet that holds the
    // rows.
    const AnalyticsData d = ler_arquivo_analytics(livro, "ga.xlsx");
    EXPECT_EQ(d.periodo, "01/01/2024 a 07/01/2024");
    ASSERT_EQ(d.por_pagina.size(), 1u);
    EXPECT_EQ(d.por_pagina[0].sessoes, 12.0);
    // This cell is the text "10" while the sessions beside it are numeric; both must come out as
    // numbers.
    EXPECT_EQ(d.por_pagina[0].usuarios, 10.0);
}

// The period belongs to a table that was read: both dates are there and valid, yet without a known
// column they are not reported.
TEST(Analytics, NothingRecognisedGivesEmptyListsAndNoPeriod) {
    const AnalyticsData d =
        ler_arquivo_analytics("# Data de início: 20240101\n# Data de término: 20240131\n"
                              "Coisa,Outra\n1,2\n",
                              "ga.csv");
    EXPECT_TRUE(d.por_pagina.empty());
    EXPECT_TRUE(d.por_canal.empty());
    EXPECT_EQ(d.periodo, std::nullopt);
}

// ---- CSV re-saved by Excel in Brazilian settings -------------------------------------------

TEST(CsvBrasileiro, SemicolonsBrazilianNumbersAndWindows1252) {
    // "Páginas;Sessões;Usuários" in Windows-1252, numbers the Brazilian way
    const std::string csv = "# Data de in\xED"
                            "cio: 20240101\r\n"
                            "# Data de t\xE9rmino: 20240131\r\n"
                            "P\xE1ginas;Sess\xF5\x65s;Usu\xE1rios\r\n"
                            "/cal\xE7\x61-linho/p;1.234,5;\"1.000\"\r\n"
                            "/b/p;0.5;12,5\r\n";
    // The literals above are cut after some hex escapes because an escape takes in every hex digit
    // that follows: \xED directly before "cio" would swallow the c. For the same reason the
    // letters e and a are written as \x65 and \x61.
    const AnalyticsData d = ler_arquivo_analytics(csv, "GA.csv");
    EXPECT_EQ(d.periodo, "01/01/2024 a 31/01/2024");
    ASSERT_EQ(d.por_pagina.size(), 2u);
    // The Windows-1252 byte E7 has to come out as a UTF-8 ç. Paths keep their accents, unlike
    // headers, which are folded for comparison.
    EXPECT_EQ(d.por_pagina[0].caminho, "/calça-linho/p");
    // In a semicolon file the dot groups thousands and the comma is the decimal sign, so 1.234,5
    // is 1234.5 and the quoted 1.000 below is one thousand, not one.
    EXPECT_EQ(d.por_pagina[0].sessoes, 1234.5);
    EXPECT_EQ(d.por_pagina[0].usuarios, 1000.0);
    EXPECT_EQ(d.por_pagina[1].sessoes, 0.5); // not a Brazilian number: the plain rule
    EXPECT_EQ(d.por_pagina[1].usuarios, 12.5);

    // a UTF-8 file with commas keeps the plain rule: "1.234,56" inside quotes is 0.0
    const AnalyticsData u =
        ler_arquivo_analytics("Páginas,Sessões\n/a/p,\"1.234,56\"\n/b/p,\"7,5\"\n", "ga.csv");
    ASSERT_EQ(u.por_pagina.size(), 2u);
    EXPECT_EQ(u.por_pagina[0].sessoes, 0.0);
    EXPECT_EQ(u.por_pagina[1].sessoes, 7.5);
}

TEST(CsvBrasileiro, SeparatorIsSniffedOnTheFirstLineThatIsNoComment) {
    // comment lines full of commas do not decide; the header line does
    const std::string csv = "# Relatório, de, canais, com, vírgulas\n"
                            "\n"
                            "Canal;Sessões;Receita\n"
                            "Orgânico, pago;10;1.500,75\n";
    // The first line has four commas and no semicolon, so sniffing there would choose the wrong
    // separator. The header line has two semicolons and no comma, and it sets the separator for
    // the whole file.
    const AnalyticsData d = ler_arquivo_analytics(csv, "ga.csv");
    ASSERT_EQ(d.por_canal.size(), 1u);
    // Once the semicolon is chosen, a comma in a channel name is plain text and needs no quotes.
    EXPECT_EQ(d.por_canal[0].canal, "Orgânico, pago");
    EXPECT_EQ(d.por_canal[0].receita, 1500.75);
}

TEST(CsvBrasileiro, BrazilianNumberShapes) {
    const std::string csv = "Canal;Sessões\nA;1.234.567,89\nB;-3,5\nC;1.23\nD;12.34,5\nE;7\n"
                            "F;1.000\nG;,5\n";
    const AnalyticsData d = ler_arquivo_analytics(csv, "ga.csv");
    // All seven rows are kept, also the one whose number cannot be read: a bad figure counts as 0
    // and does not drop its row.
    ASSERT_EQ(d.por_canal.size(), 7u);
    // A dot groups only when three digits follow: 1.000 is 1000, but 1.23 stays 1.23. 12.34,5 has
    // a group of two digits before the comma, fits neither rule and gives 0.0. In ,5 the missing
    // whole part counts as zero.
    const double esperado[] = {1234567.89, -3.5, 1.23, 0.0, 7.0, 1000.0, 0.5};
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_DOUBLE_EQ(d.por_canal[i].sessoes, esperado[i]) << d.por_canal[i].canal;
}

// ---- Exports as the tools write them today ---------------------------------------------------

// One export: what a reader gives of it. `soma` is the clicks (Search Console) or sessions
// (GA) of all rows, `soma2` the impressions or users.
struct Exportacao {
    // Shown as the trace of a failed check, so it should tell the cases apart. The cases fill
    // these fields by position: a new field in the middle shifts every list in exportacoes().
    const char *caso;
    std::string bytes;
    std::string nome;
    bool busca; // Search Console, else GA
    std::size_t linhas;
    double soma, soma2;
    std::optional<std::string> periodo;
    std::vector<std::string> avisos; // a piece of each warning, in order
};

// The common shape for both readers, with the sums starting at zero so that ler() can simply add
// to them.
struct Lido {
    std::size_t linhas = 0;
    double soma = 0, soma2 = 0;
    std::optional<std::string> periodo;
    std::vector<std::string> avisos;
};

// Runs the reader that the case asks for and reduces its result to totals, so one comparison
// serves both kinds of file.
Lido ler(const Exportacao &e) {
    Lido l;
    if (e.busca) {
        const SearchConsoleData d = ler_planilha_busca(e.bytes, e.nome);
        l.linhas = d.linhas.size();
        for (const auto &r : d.linhas) {
            l.soma += r.cliques;
            l.soma2 += r.impressoes;
        }
        l.periodo = d.periodo;
        l.avisos = d.avisos;
        return l;
    }
    const AnalyticsData d = ler_arquivo_analytics(e.bytes, e.nome);
    // Page rows and channel rows are added together, so one expected count and one expected sum
    // fit a page report and a channel report alike.
    l.linhas = d.por_pagina.size() + d.por_canal.size();
    for (const auto &r : d.por_pagina) {
        l.soma += r.sessoes;
        l.soma2 += r.usuarios;
    }
    for (const auto &r : d.por_canal) {
        l.soma += r.sessoes;
        l.soma2 += r.usuarios;
    }
    l.periodo = d.periodo;
    l.avisos = d.avisos;
    return l;
}

// The dates stand in rows 7 and 8, within the twelve rows searched for a period. The block ends
// with a blank line, so a case appends its header straight after it, as row 11.
const char *const GA_EN_COMENTARIOS = "# ----------------------------------------\n"
                                      "# Traffic acquisition: Session primary channel group\n"
                                      "# Account: Loja\n"
                                      "# ----------------------------------------\n"
                                      "# \n"
                                      "# All Users\n"
                                      "# Start date: 20240101\n"
                                      "# End date: 20240131\n"
                                      "# ----------------------------------------\n"
                                      "\n";

std::vector<Exportacao> exportacoes() {
    // Held as std::string because the cases join it to character pointers with +, which two bare
    // pointers do not allow.
    const std::string en = GA_EN_COMENTARIOS;
    const std::string pt = "# Data de início: 20240101\n# Data de término: 20240131\n\n";
    const std::string jan = "01/01/2024 a 31/01/2024";
    std::vector<Exportacao> v;
    // GA4's current channel headers, English and Portuguese, with and without the qualifier
    for (const char *cab : {"Session primary channel group (Default Channel Group)",
                            "First user primary channel group (Default Channel Group)",
                            "Session default channel group", "Default channel group",
                            "Session Custom channel group (Marcas)"})
        v.push_back({cab,
                     en + cab + ",Sessions,Active users,Total revenue,Engagement rate\n" +
                         "Organic Search,1200,900,150.5,0.61\nDirect,800,700,90,0.5\n",
                     "ga.csv",
                     false,
                     2,
                     2000,
                     1600,
                     jan,
                     {}});
    // The header cell is quoted here as an export may do, and the quotes must be gone before it is
    // compared. The sums are 1200 + 800 = 2000 sessions and 900 + 700 = 1600 users, as in the loop
    // above.
    for (const char *cab : {"Grupo principal de canais da sessão (Grupo de canais padrão)",
                            "Grupo de canais padrão da sessão",
                            "Grupo principal de canais do primeiro usuário (Grupo de canais "
                            "padrão)"})
        v.push_back({cab,
                     pt + "\"" + cab + "\",Sessões,Usuários ativos\n" +
                         "Organic Search,1200,900\nDirect,800,700\n",
                     "ga.csv",
                     false,
                     2,
                     2000,
                     1600,
                     jan,
                     {}});
    // the "(not set)" landing page: an empty first cell with numbers beside it, mid-table;
    // the rows after it still count, the table ends at the blank row
    v.push_back({"GA4 (not set) landing page mid-table",
                 en + "Landing page + query string,Sessions,Active users\n"
                      "/anel/p?cor=azul,100,80\n,40,30\n(not set),5,5\n/colar/p,60,50\n\n"
                      "/depois/p,999,999\n",
                 "ga.csv",
                 false,
                 2,
                 160,
                 130,
                 jan,
                 {"2 linhas do arquivo do GA ga.csv sem pagina (\"(not set)\" ou em branco)"}});
    // An empty page cell in mid-table skips its row but does not end the table: 10 + 6 = 16
    // sessions and 8 + 5 = 13 users, without the 4 and 3 in between. The skipped row is reported,
    // in the singular for one row.
    v.push_back({"GA4 (not set) in a workbook",
                 xlsx({{"Dados",
                        {{S("# Data de início: 20240101")},
                         {S("# Data de término: 20240131")},
                         {},
                         {S("Página de destino + string de consulta"), S("Sessões"), S("Usuários")},
                         {S("/anel/p"), 10.0, 8.0},
                         {std::monostate{}, 4.0, 3.0},
                         {S("/colar/p"), 6.0, 5.0}}}}),
                 "ga.xlsx",
                 false,
                 2,
                 16,
                 13,
                 jan,
                 {"1 linha do arquivo do GA ga.xlsx sem pagina"}});
    // page path with the query string kept, and Pages and screens without sessions
    v.push_back({"Page path + query string",
                 "Page path + query string,Sessions\n/a/p?x=1,3\n/b/p,4\n",
                 "ga.csv",
                 false,
                 2,
                 7,
                 0,
                 std::nullopt,
                 {}});
    // Without a sessions column the views take its place, 500 + 300 = 800, and a warning says so
    // because the figure then means something else. The event count is left unused.
    v.push_back({"Pages and screens without sessions (English)",
                 en + "Page path and screen class,Views,Active users,Event count\n"
                      "/anel/p,500,200,1500\n/colar/p,300,100,900\n",
                 "ga.csv",
                 false,
                 2,
                 800,
                 300,
                 jan,
                 {"nao tem a coluna Sessoes: a procura de cada pagina e o numero de "
                  "Visualizacoes"}});
    // The file is separated by commas, yet the views "1.500" must count as 1500 and not 1.5:
    // counts know both grouping signs whatever the separator is.
    v.push_back({"Pages and screens without sessions (Portuguese)",
                 pt + "Caminho da página e classe de tela,Visualizações,Usuários ativos\n"
                      "/anel/p,\"1.500\",200\n",
                 "ga.csv",
                 false,
                 1,
                 1500,
                 200,
                 jan,
                 {"nao tem a coluna Sessoes"}});
    // counts grouped either way; the decimals keep their rule
    v.push_back({"comma-grouped counts",
                 "Top pages,Clicks,Impressions,CTR,Position\n"
                 "https://x.example/a/p,\"9,882\",\"1,234,567\",0.5,2.5\n"
                 "https://x.example/b/p,7,70,\"0,1\",3\n",
                 "Pages.csv",
                 true,
                 2,
                 9889,
                 1234637,
                 std::nullopt,
                 {}});
    // Three digits after the dot make a group, fewer make decimals: 9.882 is 9882 and gives 9885
    // with the 3, while 12.345 and 1.5 add up to 12345 + 1.5 = 12346.5.
    v.push_back({"dot-grouped counts in a workbook",
                 xlsx({{"Páginas",
                        {{S("Páginas principais"), S("Cliques"), S("Impressões")},
                         {S("https://x.example/a/p"), S("9.882"), S("12.345")},
                         {S("https://x.example/b/p"), 3.0, S("1.5")}}}}),
                 "sc.xlsx",
                 true,
                 2,
                 9885,
                 12346.5,
                 std::nullopt,
                 {}});
    // The same grouped counts by the semicolon route: 9882 + 1 = 9883 clicks and 1234567 + 2 =
    // 1234569 impressions.
    v.push_back({"semicolon CSV with Brazilian numbers",
                 "Páginas principais;Cliques;Impressões\n/a/p;9.882;1.234.567\n/b/p;1;2\n",
                 "sc.csv",
                 true,
                 2,
                 9883,
                 1234569,
                 std::nullopt,
                 {}});
    // compare mode: the first period's figures and its label
    v.push_back(
        {"compare mode, Portuguese workbook",
         xlsx({{"Páginas",
                {{S("Páginas principais"), S("Últimos 3 meses Cliques"),
                  S("3 meses anteriores Cliques"), S("Últimos 3 meses Impressões"),
                  S("3 meses anteriores Impressões"), S("Últimos 3 meses CTR"),
                  S("3 meses anteriores CTR"), S("Últimos 3 meses Posição"),
                  S("3 meses anteriores Posição")},
                 {S("https://x.example/a/p"), 100.0, 1.0, 1000.0, 10.0, 0.1, 0.1, 3.0, 9.0},
                 {S("https://x.example/b/p"), 50.0, 2.0, 500.0, 20.0, 0.1, 0.1, 4.0, 9.0}}}}),
         "sc.xlsx",
         true,
         2,
         150,
         1500,
         "Últimos 3 meses",
         {}});
    // Each figure appears once per period and only the first period counts: 1200 clicks, not 5.
    // The header also holds the dates, and since 31 cannot be a month, 10/1/25 is read as the
    // first of October.
    v.push_back({"compare mode, English CSV with date ranges",
                 "Top pages,10/1/25 - 12/31/25 Clicks,7/1/25 - 9/30/25 Clicks,"
                 "10/1/25 - 12/31/25 Impressions,7/1/25 - 9/30/25 Impressions,"
                 "10/1/25 - 12/31/25 CTR,7/1/25 - 9/30/25 CTR,10/1/25 - 12/31/25 Position,"
                 "7/1/25 - 9/30/25 Position\n"
                 "https://x.example/a/p,\"1,200\",5,\"30,000\",50,4%,10%,3.1,8\n",
                 "Pages.csv",
                 true,
                 1,
                 1200,
                 30000,
                 "01/10/2025 a 31/12/2025",
                 {}});
    // A relative period has no dates to convert, so its label is returned as it stands in the
    // header. The columns of the previous period, 99 and 990, stay out of the sums.
    v.push_back({"compare mode, English relative periods",
                 "Top pages,Last 28 days Clicks,Previous period Clicks,Last 28 days Impressions,"
                 "Previous period Impressions\nhttps://x.example/a/p,12,99,120,990\n",
                 "Pages.csv",
                 true,
                 1,
                 12,
                 120,
                 "Last 28 days",
                 {}});
    // the period of a filters sheet after the pages sheet
    v.push_back({"filters sheet after the pages, Portuguese",
                 xlsx({{"Consultas", {{S("Consultas principais"), S("Cliques")}, {S("anel"), 9.0}}},
                       {"Páginas",
                        {{S("Páginas principais"), S("Cliques"), S("Impressões")},
                         {S("https://x.example/a/p"), 10.0, 100.0}}},
                       {"Filtros",
                        {{S("Filtro"), S("Valor")},
                         {S("Tipo de pesquisa"), S("Web")},
                         {S("Data"), S("01/11/2025 - 30/11/2025")}}}}),
                 "sc.xlsx",
                 true,
                 1,
                 10,
                 100,
                 "01/11/2025 a 30/11/2025",
                 {}});
    // The filter sheet comes after the pages, so the search for a period must go on once the rows
    // have been found. In 2/1/25 - 2/28/25 the 28 cannot be a month, which makes both dates month
    // first.
    v.push_back({"filters sheet after the pages, English",
                 xlsx({{"Pages",
                        {{S("Top pages"), S("Clicks"), S("Impressions")},
                         {S("https://x.example/a/p"), 10.0, 100.0}}},
                       {"Filters",
                        {{S("Filter"), S("Value")},
                         {S("Search type"), S("Web")},
                         {S("Date"), S("2/1/25 - 2/28/25")}}}}),
                 "sc.xlsx",
                 true,
                 1,
                 10,
                 100,
                 "01/02/2025 a 28/02/2025",
                 {}});
    // the headers of Google's exports in Spanish, French and European Portuguese
    v.push_back({"Search Console in Spanish",
                 "Páginas principales,Clics,Impresiones,CTR,Posición\nhttps://x.example/a/p,5,50,"
                 "0.1,2\n",
                 "sc.csv",
                 true,
                 1,
                 5,
                 50,
                 std::nullopt,
                 {}});
    // Both the page column and the figures need their local names: a known page header alone would
    // give the row but not its 6 clicks.
    v.push_back({"Search Console in French",
                 "Pages les plus populaires,Clics,Impressions,CTR,Position\n"
                 "https://x.example/a/p,6,60,0.1,2\n",
                 "sc.csv",
                 true,
                 1,
                 6,
                 60,
                 std::nullopt,
                 {}});
    v.push_back({"GA in Spanish",
                 "Página de destino,Sesiones,Usuarios activos\n/a/p,7,6\n",
                 "ga.csv",
                 false,
                 1,
                 7,
                 6,
                 std::nullopt,
                 {}});
    v.push_back({"GA in French",
                 "Page de destination,Sessions,Utilisateurs actifs\n/a/p,8,7\n",
                 "ga.csv",
                 false,
                 1,
                 8,
                 7,
                 std::nullopt,
                 {}});
    v.push_back({"GA in European Portuguese",
                 "Caminho da página e classe do ecrã,Sessões,Utilizadores ativos\n/a/p,9,8\n",
                 "ga.csv",
                 false,
                 1,
                 9,
                 8,
                 std::nullopt,
                 {}});
    // a GA file with nothing readable says so
    v.push_back(
        {"GA file with no known column",
         "Data,Eventos\n20240101,5\n",
         "ga.csv",
         false,
         0,
         0,
         0,
         std::nullopt,
         {"Nada foi lido do arquivo do GA ga.csv: ele nao tem coluna de pagina nem de canal "
          "(colunas encontradas: Data, Eventos)"}});
    // Here the header is known but no row follows, which gets a different warning from a file with
    // no known column. The comment block has valid dates, yet no period is expected, since no row
    // was read for it to describe.
    v.push_back({"GA file with a header and no rows",
                 en + "Landing page,Sessions\n",
                 "ga.csv",
                 false,
                 0,
                 0,
                 0,
                 std::nullopt,
                 {"Nada foi lido do arquivo do GA ga.csv: ele tem a coluna de pagina ou de canal, "
                  "mas nenhuma linha"}});
    return v;
}

TEST(Exportacoes, EachRealShapeGivesItsRowsSumsAndPeriod) {
    for (const Exportacao &e : exportacoes()) {
        // All cases run inside one test, so without the trace a failure would not tell which
        // export it came from.
        SCOPED_TRACE(e.caso);
        const Lido l = ler(e);
        EXPECT_EQ(l.linhas, e.linhas);
        EXPECT_DOUBLE_EQ(l.soma, e.soma);
        EXPECT_DOUBLE_EQ(l.soma2, e.soma2);
        EXPECT_EQ(l.periodo, e.periodo);
        // The counts must match before the loop indexes both lists. A case with no expected
        // warnings thus also demands that none is given. On a mismatch ASSERT leaves the whole
        // test, so the later cases do not run.
        ASSERT_EQ(l.avisos.size(), e.avisos.size());
        for (std::size_t i = 0; i < e.avisos.size(); ++i)
            EXPECT_NE(l.avisos[i].find(e.avisos[i]), std::string::npos) << l.avisos[i];
    }
}

TEST(Exportacoes, QualifierCountsOnlyBeforeTheBrackets) {
    // The names are already folded, the form in which _achar_coluna compares them. What stands in
    // brackets is ignored: "sessions (x)" matches by the part before them, while the first cell
    // has its page word only inside and does not match.
    const std::vector<std::string> cab = {"modelo de planilha: search console (paginas)",
                                          "session primary channel group (default channel group)",
                                          "sessions (x)", "(sessions)"};
    EXPECT_EQ(_achar_coluna(cab, AL_PAGINA), std::nullopt) << "a title naming pages is no column";
    EXPECT_EQ(_achar_coluna(cab, AL_CANAL), 1u);
    EXPECT_EQ(_achar_coluna(cab, AL_SESSOES), 2u);
}

TEST(Exportacoes, CountsAndDateRanges) {
    // A count may be grouped by dot, comma, space or no-break space, but with one sign throughout
    // and three digits per group. 9,882 is 9882, while 9,88 has only two digits after the comma
    // and is read as 9.88. Mixed signs, as in 1,234.5, or a short group, as in 1,23,456, give 0.
    const struct {
        const char *texto;
        double contagem;
    } contagens[] = {
        {"9.882", 9882},
        {"9,882", 9882},
        {"1.234.567", 1234567},
        {"1,234,567", 1234567},
        {"1 234", 1234},
        {"1\xC2\xA0"
         "234",
         1234},
        {"42", 42},
        {"-1,000", -1000},
        {"9,88", 9.88},
        {"1.5", 1.5},
        {"1,234.5", 0},
        {"1.234,5", 0},
        {"1,23,456", 0},
        {"1.234,567", 0},
        {"", 0},
        {"abc", 0},
    };
    for (const auto &c : contagens) {
        // The numeric field is 0 on purpose, so a non-zero count can come only from the text.
        const Linha l = {Celula{Celula::Tipo::Texto, 0, c.texto}};
        EXPECT_DOUBLE_EQ(_contagem(l, 0), c.contagem) << c.texto;
    }
    // A numeric cell skips the grouping rules and keeps its decimals.
    EXPECT_DOUBLE_EQ(_contagem({Celula{Celula::Tipo::Numero, 12.5, ""}}, 0), 12.5);

    const struct {
        const char *texto;
        // Settles the order only when both readings are possible: 2/1/25 - 2/5/25 is 2 January to
        // 2 May with the day first and 1 to 5 February otherwise. A number above 12 in the second
        // place overrides it.
        bool dia_primeiro;
        std::optional<std::string> periodo;
    } intervalos[] = {
        {"2024-01-01 - 2024-01-31", true, "01/01/2024 a 31/01/2024"},
        {"01/02/2025 - 28/02/2025", true, "01/02/2025 a 28/02/2025"},
        {"10/1/25 - 12/31/25", true, "01/10/2025 a 31/12/2025"}, // 31 tells the month comes first
        {"2/1/25 - 2/5/25", false, "01/02/2025 a 05/02/2025"},
        {"2/1/25 - 2/5/25", true, "02/01/2025 a 02/05/2025"},
        {"Comparar 1/1/25 - 31/1/25 com 1/12/24 - 31/12/24", true, "01/01/2025 a 31/01/2025"},
        {"Últimos 3 meses", true, std::nullopt},
        {"30/02/2025 - 01/03/2025", true, std::nullopt},
        {"1/1/2025", true, std::nullopt},
    };
    // With two ranges in one text the first is taken. A date that does not exist, such as
    // 30/02/2025, or a single date gives no period, unlike in the comment rows, where an invalid
    // date is passed on as its digits.
    for (const auto &c : intervalos)
        EXPECT_EQ(_periodo_de_intervalo(c.texto, c.dia_primeiro), c.periodo) << c.texto;
}

} // namespace
} // namespace morvelta::ruptura
