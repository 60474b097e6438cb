// What a reading holds: cell texts cut at what any use needs, addresses too long to be a page
// left out with a warning, one address kept per path, a row past the column limit and a reading
// past its memory budget refused in words.

#include "ruptura/analise.h"
#include "ruptura/leitores.h"
#include "sheets/tabelas.h"
#include "sheets/tests/arquivos.h"

#include <functional>
#include <gtest/gtest.h>

namespace morvelta::ruptura {
namespace {

using sheets::testing::xlsx;

// a text cell, named short as the tables of cells read
// NOLINTNEXTLINE(readability-identifier-naming)
sheets::testing::Valor S(std::string s) { return sheets::testing::Valor(std::move(s)); }

// Counts UTF-8 characters by leaving out continuation bytes, those whose top two bits are 10. For
// "aã", stored as 61 C3 A3, the bytes 61 and C3 count and A3 does not, so the result is 2. An
// empty text gives 0.
std::size_t caracteres(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// "ã" is two bytes: the cut counts characters, never splits one.
std::string texto_de(std::size_t n) {
    std::string s;
    // Even positions get "a" and odd ones "ã", so a shorter text is a prefix of a longer one:
    // texto_de(2049) is exactly what cutting texto_de(2050) at 2049 characters must leave. Half
    // the characters take two bytes, so 2048 characters are 3072 bytes and a cut that counted
    // bytes would give another text.
    for (std::size_t i = 0; i < n; ++i)
        s += i % 2 ? "ã" : "a";
    return s;
}

// Pads a 24-character site address up to n characters. Below 24 the prefix comes back whole,
// longer than asked. The count starts even, so "x" is added first and then "ã" in turn, which
// makes 2048 characters take 3060 bytes.
std::string endereco_de(std::size_t n) {
    std::string s = "https://www.loja.com.br/";
    while (caracteres(s) < n)
        s += caracteres(s) % 2 ? "ã" : "x";
    return s;
}

// Each length is written through three routes and must come back the same from each of them. The
// one character kept beyond 2048 lets a later step tell a text that just fits from one that was
// longer, which the address tests below rely on.
TEST(TextoDaCelula, KeepsOneCharacterMoreThanAnyUseNeeds) {
    struct Caso {
        std::size_t escritos, guardados;
    };
    // The cases stand on both sides of the cut: 2048 and 2049 come back whole, 2050 loses its last
    // character, and 32767 shows that a much longer text ends at the same place.
    for (const Caso c : {Caso{2048, 2048}, Caso{2049, 2049}, Caso{2050, 2049}, Caso{32767, 2049}}) {
        SCOPED_TRACE(c.escritos);
        const std::string t = texto_de(c.escritos);
        const std::string esperado = texto_de(c.guardados);
        // a shared string of a workbook, an inline one, and a quoted CSV cell (compared as
        // booleans: a failure would print thousands of characters)
        const auto livro = sheets::_ler_linhas_por_tabela(xlsx({{"A", {{S(t), S(t)}}}}), "a.xlsx");
        // An assertion, since the lines below index both cells without a bounds check.
        ASSERT_EQ(livro.at(0).at(0).size(), 2u);
        EXPECT_TRUE(livro[0][0][0].texto == esperado) << caracteres(livro[0][0][0].texto);
        EXPECT_TRUE(livro[0][0][1].texto == esperado) << caracteres(livro[0][0][1].texto);
        const auto csv = sheets::_ler_linhas_por_tabela("\"" + t + "\",5\n", "a.csv");
        ASSERT_EQ(csv.at(0).at(0).size(), 2u);
        EXPECT_TRUE(csv[0][0][0].texto == esperado) << caracteres(csv[0][0][0].texto);
        // The cell after the long one still reads "5", so the dropped tail of the quoted text is
        // consumed up to its closing quote and does not spill into the next column.
        EXPECT_EQ(csv[0][0][1].texto, "5");
    }
}

// Follows one limit through the Search Console reader, the Google Analytics reader and the
// analysis. An address of 2048 characters is a page and one of 2049 is not; a channel name of the
// same kind is shortened instead of dropped.
TEST(EnderecosLongos, AnAddressPastTheLimitIsNoPageAndTheWarningsSaySo) {
    const std::string no_limite = endereco_de(2048);
    // blanks around an address are no part of it: the cut counts after them
    const SearchConsoleData com_brancos = ler_planilha_busca(
        xlsx({{"P", {{S("Pagina"), S("Cliques")}, {S("   \u00a0" + no_limite + "  "), 1.0}}}}),
        "busca.xlsx");
    // The cell holds 2054 characters: three blanks, a no-break space, the 2048 of the address and
    // two blanks. Counting before trimming would drop the row and leave a warning, which the next
    // two checks would catch.
    ASSERT_EQ(com_brancos.linhas.size(), 1u);
    EXPECT_TRUE(com_brancos.linhas[0].url_original == no_limite);
    EXPECT_TRUE(com_brancos.avisos.empty());
    const std::string longo = endereco_de(2049);
    const std::string enorme = endereco_de(32763);
    // The count of 3 fits both inputs compared with it: the workbook has one row of 2049
    // characters and two of 32763, and the CSV has one of 32763 and two of 2049. Changing the rows
    // of either means changing this text.
    const std::string aviso_busca =
        "3 linhas do Search Console foram ignoradas: o endereco da pagina tem mais de 2048 "
        "caracteres, e um endereco desse tamanho nao e uma pagina.";

    const std::string livro = xlsx({{"Páginas",
                                     {{S("Páginas principais"), S("Cliques")},
                                      {S(no_limite), 1.0},
                                      {S(longo), 2.0},
                                      {S(enorme), 3.0}, // one shared string on two rows
                                      {S(enorme), 4.0},
                                      {S("https://www.loja.com.br/anel/p"), 5.0}}}});
    const SearchConsoleData d = ler_planilha_busca(livro, "busca.xlsx");
    // Five data rows go in and three are too long. The two that remain keep their order, and the 5
    // clicks checked below identify the second as the sheet's last row.
    ASSERT_EQ(d.linhas.size(), 2u);
    EXPECT_EQ(d.linhas[0].url_original, no_limite);
    EXPECT_EQ(d.linhas[1].cliques, 5.0);
    // Comparing the whole list also proves that the three dropped rows share one warning and that
    // no other warning was added.
    EXPECT_EQ(d.avisos, std::vector<std::string>{aviso_busca});

    // every row too long: nothing read, and still said
    const SearchConsoleData so_longas = ler_planilha_busca(
        "Pagina,Cliques\n" + enorme + ",1\n" + longo + ",2\n" + longo + ",3\n", "busca.csv");
    EXPECT_TRUE(so_longas.linhas.empty());
    EXPECT_EQ(so_longas.avisos, std::vector<std::string>{aviso_busca});

    const AnalyticsData ga = ler_arquivo_analytics(
        "Pagina,Sessoes\n" + longo + ",7\n/anel/p,3\n" + no_limite + ",2\n", "ga.csv");
    // The first data row is dropped, so index 0 is "/anel/p". One dropped row takes the singular
    // wording of the warning, unlike the three above.
    ASSERT_EQ(ga.por_pagina.size(), 2u);
    EXPECT_EQ(ga.por_pagina[0].caminho, "/anel/p");
    EXPECT_EQ(ga.avisos,
              std::vector<std::string>{"1 linha do Google Analytics foi ignorada: o endereco da "
                                       "pagina tem mais de 2048 caracteres, e um endereco desse "
                                       "tamanho nao e uma pagina."});
    const AnalyticsData so_longa =
        ler_arquivo_analytics("Pagina,Sessoes\n" + enorme + ",7\n", "ga.csv");
    EXPECT_TRUE(so_longa.por_pagina.empty());
    EXPECT_EQ(so_longa.avisos.size(), 1u);

    const AnalyticsData canais =
        ler_arquivo_analytics("Canal,Sessoes\n" + texto_de(3000) + ",7\nDirect,3\n", "canais.csv");
    // A channel name is a label and not an address, so a long one is cut from 3000 to 2048
    // characters and its row keeps its 7 sessions. The extra character the cell reader keeps must
    // not show up here.
    ASSERT_EQ(canais.por_canal.size(), 2u);
    EXPECT_EQ(canais.por_canal[0].canal, texto_de(2048));
    EXPECT_EQ(canais.por_canal[0].sessoes, 7.0);
    EXPECT_EQ(canais.avisos, std::vector<std::string>{"1 nome de canal do Google Analytics foi "
                                                      "cortado em 2048 caracteres."});

    // the warnings reach the result
    const StockOutResult r = analisar_ruptura({}, d, ga, 5, {}, "");
    // The analysis puts the Search Console warnings before those of Google Analytics, even with no
    // products to match.
    EXPECT_EQ(r.avisos, (std::vector<std::string>{aviso_busca, ga.avisos[0]}));
}

// Rows 1, 3 and 4 are the same page once letter case, the query string, the trailing slash and the
// host are set aside. The first row carries the address shown to the user and the others carry
// just the path.
TEST(EnderecosRepetidos, APathKeepsTheAddressOfItsFirstRowOnly) {
    const SearchConsoleData d = ler_planilha_busca("Pagina,Cliques\n"
                                                   "https://www.loja.com.br/Anel/p?utm=1,5\n"
                                                   "https://www.loja.com.br/colar/p,1\n"
                                                   "https://www.loja.com.br/anel/p/,7\n"
                                                   "/anel/p,2\n",
                                                   "busca.csv");
    ASSERT_EQ(d.linhas.size(), 4u);
    EXPECT_EQ(d.linhas[0].url_original, "https://www.loja.com.br/Anel/p?utm=1");
    EXPECT_EQ(d.linhas[1].url_original, "https://www.loja.com.br/colar/p");
    // An empty address marks a repeat of a path already seen. The row itself stays in the list,
    // because its clicks still have to be added up.
    EXPECT_EQ(d.linhas[2].url_original, "");
    EXPECT_EQ(d.linhas[3].url_original, "");
    for (const auto &l : d.linhas)
        EXPECT_FALSE(l.caminho.empty());

    // the unmatched page shows the first address with the demand of every row of its path
    const StockOutResult r = analisar_ruptura({}, d, {}, 5, {}, "");
    ASSERT_EQ(r.nao_encontrados.size(), 2u);
    EXPECT_EQ(r.nao_encontrados[0].pagina, "https://www.loja.com.br/Anel/p?utm=1");
    // 5 + 7 + 2 clicks from the three rows of the path.
    EXPECT_EQ(r.nao_encontrados[0].cliques, 14.0);
    EXPECT_EQ(r.nao_encontrados[1].pagina, "https://www.loja.com.br/colar/p");
}

TEST(LimitesDaLeitura, ARowPastTheColumnLimitIsRefusedInWords) {
    // "/a/p" and "1" are two cells and each extra comma adds an empty one: 2 + 16382 = 16384, the
    // widest row accepted. One more comma below makes 16385.
    const std::string no_limite = "Pagina,Cliques\n/a/p,1" + std::string(16382, ',') + "\n";
    EXPECT_EQ(ler_planilha_busca(no_limite, "busca.csv").linhas.size(), 1u);
    const std::string demais = "Pagina,Cliques\n/a/p,1" + std::string(16383, ',') + "\n";
    try {
        ler_planilha_busca(demais, "busca.csv");
        // Reached when the reader did not throw. FAIL returns from the test and throws nothing by
        // default, so the handler below does not see it.
        FAIL() << "a row of 16,385 cells was read";
    } catch (const LeituraError &e) {
        EXPECT_EQ(e.mensagem(), "Nao foi possivel ler o arquivo \"busca.csv\": uma linha tem mais "
                                "de 16384 colunas, mais do que uma planilha comporta (confira se "
                                "e a exportacao do Search Console ou do Google Analytics)");
    }
}

// The reading budget is set through a free function and outlasts the test that sets it. Resetting
// it in TearDown, which also runs after a failed assertion, keeps a tiny budget from refusing the
// files of later tests in the same process.
class OrcamentoDaLeitura : public ::testing::Test {
  protected:
    void TearDown() override { sheets::_limite_de_memoria_da_leitura(std::nullopt); }
};

// Reads the same bytes under a roomy and a tight budget, so that a refusal can be due to the
// budget alone.
TEST_F(OrcamentoDaLeitura, PastTheBudgetTheFileIsRefusedInWords) {
    std::string csv = "Pagina,Cliques\n";
    // The text comes to 124,905 bytes, so it is already larger than the 100 KB budget (102,400
    // bytes) used for the refusals.
    for (int i = 0; i < 2000; ++i)
        csv +=
            "https://www.loja.com.br/colecao/produto-de-nome-longo-" + std::to_string(i) + "/p,1\n";
    const std::string livro = xlsx({{"Páginas",
                                     {{S("Páginas principais"), S("Cliques")},
                                      {S(endereco_de(2048)), 1.0},
                                      {S(endereco_de(2040)), 1.0}}}});
    // The "%s" stands for the file name, filled in by com_nome. The refusals come at budgets of
    // 100 KB and of 4096 bytes, and both are expected to say 1 MB.
    const std::string esperado = "Nao foi possivel ler o arquivo \"%s\": a leitura precisaria "
                                 "de mais memoria do que um arquivo pode usar (1 MB). Exporte um "
                                 "periodo menor ou menos linhas e envie de novo.";
    // Returns the refusal's message, or "(read)" when the file was accepted, so a missing refusal
    // shows up as a plain text mismatch.
    auto recusa = [](const std::function<void()> &ler) -> std::string {
        try {
            ler();
        } catch (const LeituraError &e) {
            return e.mensagem();
        }
        return "(read)";
    };
    auto com_nome = [&](const std::string &nome) {
        std::string s = esperado;
        return s.replace(s.find("%s"), 2, nome);
    };

    // the records of 2,000 rows fit in 1 MB, not in 100 KB
    sheets::_limite_de_memoria_da_leitura(1024 * 1024);
    EXPECT_EQ(ler_planilha_busca(csv, "busca.csv").linhas.size(), 2000u);
    EXPECT_EQ(ler_arquivo_analytics(csv, "ga.csv").por_pagina.size(), 2000u);
    sheets::_limite_de_memoria_da_leitura(100 * 1024);
    EXPECT_EQ(recusa([&] { ler_planilha_busca(csv, "busca.csv"); }), com_nome("busca.csv"));
    EXPECT_EQ(recusa([&] { ler_arquivo_analytics(csv, "ga.csv"); }), com_nome("ga.csv"));
    // a workbook: its shared strings are counted as soon as they are read
    sheets::_limite_de_memoria_da_leitura(1024 * 1024);
    EXPECT_EQ(ler_planilha_busca(livro, "busca.xlsx").linhas.size(), 2u);
    // The two addresses take 3060 and 3048 bytes, 6108 together, so their text alone is past 4096.
    // They differ in length, so they cannot be stored as one shared string.
    sheets::_limite_de_memoria_da_leitura(4096);
    EXPECT_EQ(recusa([&] { ler_planilha_busca(livro, "busca.xlsx"); }), com_nome("busca.xlsx"));
}

} // namespace
} // namespace morvelta::ruptura
