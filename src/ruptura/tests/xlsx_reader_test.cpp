/*
 * Exercises the .xlsx reader, from raw zip bytes up to the table rows and the search and analytics
 * loaders. Workbooks are built in memory as parts of XML, zipped, sometimes damaged, and then read
 * through a full table walk, a loader, or a visitor whose return value tells the walk to go on,
 * skip to the next table or stop. Besides the rows, the tests watch how many bytes the last read
 * inflated and how much memory it took, since leaving early and refusing oversized content are
 * part of the behaviour. The byte counter describes the latest read only, so it has to be checked
 * before another one starts.
 */
#include "ruptura/leitores.h"
#include "sheets/detail/inflador.h"
#include "sheets/detail/xlsx_reader.h"
#include "sheets/tabelas.h"
#include "sheets/tests/arquivos.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace morvelta::ruptura {
namespace {

using sheets::testing::partes_de_livro;
using sheets::testing::planilha;
using sheets::testing::zip_de;
using S = std::string;

// Flattens a row to its display text, so cells of different kinds can be compared in one vector;
// the kinds are asserted apart.
std::vector<std::string> textos(const Linha &l) {
    std::vector<std::string> out;
    for (const Celula &c : l)
        out.push_back(_como_texto(c));
    return out;
}

TEST(Xlsx, CellKindsAndSparseCellsByReference) {
    // Cells refer to these entries by position, from 0. Entry 1 must join its formatted runs, keep
    // the preserved leading space and drop the phonetic text; entry 2 carries the spreadsheet
    // escape for a line feed, which must be decoded.
    const std::string sst =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>Página</t></si>"
        "<si><r><rPr><b/></rPr><t>rico</t></r><r><t xml:space=\"preserve\"> texto</t></r>"
        "<rPh><t>FONETICA</t></rPh></si>"
        "<si><t>Linha_x000A_quebrada</t></si>"
        "</sst>";
    // References decide the column, so gaps have to be filled. C1 after A1 leaves an empty B1, and
    // J3 after H3 leaves an empty I3, which puts J3 at index 9 of a ten-cell row.
    const std::string linhas =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c></row>"
        // row 2 is missing: an empty row
        "<row r=\"3\">"
        "<c r=\"A3\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
        "<c r=\"B3\"><v>12.5</v></c>"
        "<c r=\"C3\" t=\"b\"><v>1</v></c>"
        "<c r=\"D3\" t=\"str\"><f>A3&amp;\"x\"</f><v>inlinex</v></c>"
        "<c r=\"E3\"><f>B3*2</f><v>25</v></c>"
        "<c r=\"F3\" t=\"e\"><v>#N/A</v></c>"
        "<c r=\"G3\"><f>1/0</f></c>" // a formula never saved: empty
        "<c r=\"H3\" s=\"1\"/>"      // a styled cell: empty
        "<c r=\"J3\" t=\"s\"><v>2</v></c>"
        "</row>"
        "<row><c t=\"s\"><v>0</v></c><c><v>1</v></c></row>"; // no references: in order
    const std::string livro = zip_de(partes_de_livro({planilha(linhas)}, sst));
    const auto tabelas = sheets::_ler_linhas_por_tabela(livro, "x.xlsx");
    ASSERT_EQ(tabelas.size(), 1u);
    const Tabela &t = tabelas[0];
    // Rows 1 and 3, the empty row standing in for 2, and the last one, which has no number and
    // follows on from row 3.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(textos(t[0]), (std::vector<S>{"Página", "", "rico texto"}));
    // The gap is a row with no cells, not a row of empty cells.
    EXPECT_TRUE(t[1].empty());
    EXPECT_EQ(textos(t[2]), (std::vector<S>{"inline", "12.5", "TRUE", "inlinex", "25", "#N/A", "",
                                            "", "", "Linha\nquebrada"}));
    EXPECT_EQ(t[2][1].tipo, Celula::Tipo::Numero);
    EXPECT_EQ(t[2][1].numero, 12.5);
    EXPECT_EQ(t[2][2].tipo, Celula::Tipo::Booleano);
    // A formula with a saved result is read as that result, as a number.
    EXPECT_EQ(t[2][4].numero, 25.0);
    EXPECT_EQ(textos(t[3]), (std::vector<S>{"Página", "1"}));
}

TEST(Xlsx, NumbersReadToTheDoubleFromCharsGives) {
    // short decimals are read without from_chars: they must come out bit for bit the same
    const std::vector<std::string> numeros = {"0",
                                              "007",
                                              "12",
                                              "0.1",
                                              "0.3",
                                              "2.675",
                                              "1.01",
                                              "0.05405405405405406",
                                              ".5",
                                              "5.",
                                              "1e3",
                                              "-4",
                                              "1.10",
                                              "0.000000000000001",
                                              "123456789012345",
                                              "1234567890123456",
                                              "99999999999999.9",
                                              "9007199254740993",
                                              "4.35",
                                              "1.2.3",
                                              "12a",
                                              ""};
    // The cells have no references, so they take their columns in order and cell i answers to
    // numeros[i].
    std::string linha = "<row>";
    for (const std::string &n : numeros)
        linha += "<c><v>" + n + "</v></c>";
    const std::string livro = zip_de(partes_de_livro({planilha(linha + "</row>")}));
    const auto tabelas = sheets::_ler_linhas_por_tabela(livro, "x.xlsx");
    ASSERT_EQ(tabelas.size(), 1u);
    ASSERT_EQ(tabelas[0].size(), 1u);
    const Linha &l = tabelas[0][0];
    // The empty string comes last, so this also proves that a cell with an empty value keeps its
    // place.
    ASSERT_EQ(l.size(), numeros.size());
    for (std::size_t i = 0; i < numeros.size(); ++i) {
        SCOPED_TRACE(numeros[i]);
        const std::string &n = numeros[i];
        double esperado = 0;
        const auto r = std::from_chars(n.data(), n.data() + n.size(), esperado);
        // from_chars accepts a valid prefix, so the end pointer must be checked too: "12a" parses
        // as 12 but stops before the "a" and counts as text.
        if (r.ec == std::errc() && r.ptr == n.data() + n.size()) {
            ASSERT_EQ(l[i].tipo, Celula::Tipo::Numero);
            // the same bits, not only an equal value
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
            EXPECT_EQ(std::memcmp(&l[i].numero, &esperado, sizeof esperado), 0) << l[i].numero;
        } else {
            EXPECT_EQ(l[i].tipo, Celula::Tipo::Texto);
            // Text that is not a number comes back unchanged, without the part that did parse.
            EXPECT_EQ(l[i].texto, n);
        }
    }
}

TEST(Xlsx, SheetsInWorkbookOrderWithPrefixesAndAbsoluteTargets) {
    // the workbook lists the second part first; one target is absolute; elements are prefixed
    const std::string livro =
        "<x:workbook xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<x:sheets><x:sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\"/>"
        "<x:sheet name=\"Grafico\" sheetId=\"3\" r:id=\"rId3\"/>"
        "<x:sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets></x:workbook>";
    // The relationship ids tie sheets to parts. A relative target starts at the workbook's folder,
    // so folhas/a.xml is xl/folhas/a.xml, while a leading slash starts at the root of the package.
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        std::string(sheets::testing::REL_PLANILHA) +
        "\" Target=\"folhas/a.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"" +
        sheets::testing::REL_PLANILHA +
        "\" Target=\"/xl/folhas/b.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
        "</Relationships>";
    // The prefix on the elements means that the reader has to match local names; looking for a
    // plain "row" or "c" would find nothing.
    auto folha = [](const std::string &texto) {
        return "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
               "main\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>" +
               texto + "</x:t></x:is></x:c></x:row></x:sheetData></x:worksheet>";
    };
    // The workbook has an unusual name, so it can be found only by following this root
    // relationship, not by assuming a fixed path.
    const std::string root =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/officeDocument\" Target=\"xl/livro.xml\"/></Relationships>";
    // The chart sheet's target is not packed at all, so it must be passed over by its relationship
    // type, before its part is opened.
    const std::string zip = zip_de({{"_rels/.rels", root},
                                    {"xl/livro.xml", livro},
                                    {"xl/_rels/livro.xml.rels", rels},
                                    {"xl/folhas/a.xml", folha("a")},
                                    {"xl/folhas/b.xml", folha("b")}});
    const auto tabelas = sheets::_ler_linhas_por_tabela(zip, "x.xlsx");
    ASSERT_EQ(tabelas.size(), 2u); // the chart sheet is no table
    // b comes first because the workbook lists it first; neither the sheetId, the relationship id
    // nor the order of parts in the zip decides. The checked at() turns a missing row or cell into
    // a failed test.
    EXPECT_EQ(tabelas[0].at(0).at(0).texto, "b");
    EXPECT_EQ(tabelas[1].at(0).at(0).texto, "a");
}

TEST(Xlsx, OnlyThePartsReachedAreInflated) {
    // the pages are on the first sheet; after them only the first rows of a sheet are read (for
    // the period), so a big sheet behind is barely inflated and a broken one costs nothing
    const std::string boa = planilha("<row><c t=\"inlineStr\"><is><t>url</t></is></c></row>"
                                     "<row><c t=\"inlineStr\"><is><t>/a/p</t></is></c></row>");
    std::string muitas;
    for (int i = 0; i < 20000; ++i)
        muitas += "<row><c t=\"inlineStr\"><is><t>linha " + std::to_string(i) +
                  "</t></is></c><c><v>3</v></c></row>";
    // The pages sheet goes in front and the long one behind it, so what the limit below measures
    // is how far the reader goes into the second sheet.
    const std::string grande = zip_de(partes_de_livro({boa, planilha(muitas)}));
    const auto d = ler_planilha_busca(grande, "sc.xlsx");
    ASSERT_EQ(d.linhas.size(), 1u);
    EXPECT_LT(sheets::detail::bytes_inflados_na_ultima_leitura(), 300000u); // of ~1 MB

    // The row is never closed, so the XML stops being well formed almost at once, and the long
    // tail follows it.
    const std::string quebrada = planilha("<row><c><v>1</v></c>") + std::string(500000, 'x');
    const std::string zip = zip_de(partes_de_livro({boa, quebrada}));
    const auto e = ler_planilha_busca(zip, "sc.xlsx");
    ASSERT_EQ(e.linhas.size(), 1u);
    EXPECT_EQ(e.linhas[0].caminho, "/a/p");
    // the whole walk does reach it, and says the file is broken
    EXPECT_THROW(sheets::_ler_linhas_por_tabela(zip, "sc.xlsx"), LeituraError);
}

TEST(Xlsx, SheetWithoutHeaderIsLeftAfterItsFifteenthRow) {
    std::string muitas;
    for (int i = 0; i < 20000; ++i)
        muitas += "<row><c t=\"inlineStr\"><is><t>consulta " + std::to_string(i) +
                  "</t></is></c><c><v>3</v></c></row>";
    // The header that marks a pages sheet is here on the second sheet, so the loader has to give
    // up on the first one to find it.
    const std::string paginas =
        planilha("<row><c t=\"inlineStr\"><is><t>Top pages</t></is></c></row>"
                 "<row><c t=\"inlineStr\"><is><t>https://x.example/a/p</t></is></c></row>");
    const std::string zip = zip_de(partes_de_livro({planilha(muitas), paginas}));
    const auto d = ler_planilha_busca(zip, "sc.xlsx");
    ASSERT_EQ(d.linhas.size(), 1u);
    // the queries sheet is ~1 MB of XML; only its first blocks were inflated
    EXPECT_LT(sheets::detail::bytes_inflados_na_ultima_leitura(), 600000u);
}

// ---- Files that are no workbook -----------------------------------------------------------

TEST(Xlsx, NonWorkbooksFailWithOneMessageNamingTheFile) {
    // A workbook that reads well when whole; it is the source of the truncated case.
    const std::string boa = sheets::testing::xlsx({{"Pages", {{S("url")}, {S("/a/p")}}}});
    std::string aleatorio;
    // A fixed formula instead of a random generator, so the bytes are the same on each run: 13,
    // then 151, then on through values below 251. The largest product, 4095 x 7919, fits in an
    // int.
    for (int i = 0; i < 4096; ++i)
        aleatorio += static_cast<char>((i * 7919 + 13) % 251);
    std::string zip_sem_livro = zip_de({{"word/document.xml", "<w/>"}});
    // The cases fail at different depths. Some are not zips; half a zip has lost the directory at
    // its end; one is a sound zip without a workbook; and the last has a proper workbook whose
    // sheet XML breaks off. The user gets the same message for them all.
    const struct Caso {
        const char *nome;
        std::string bytes;
    } casos[] = {
        {"relatorio.xls",
         std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0')},
        {"relatorio.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n"},
        {"aleatorio.xlsx", aleatorio},
        {"cortado.xlsx", boa.substr(0, boa.size() / 2)},
        {"vazio.xlsx", ""},
        {"documento.docx", zip_sem_livro},
        {"xml.xlsx", zip_de(partes_de_livro({"<worksheet><sheetData><row>"}))},
    };
    for (const auto &c : casos) {
        const std::string esperado = std::string("Nao foi possivel ler o arquivo \"") + c.nome +
                                     "\": ele nao e uma planilha .xlsx valida (envie o arquivo "
                                     "exportado em .xlsx ou .csv)";
        try {
            ler_planilha_busca(c.bytes, c.nome);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.nome << " was read";
        } catch (const LeituraError &e) {
            EXPECT_EQ(e.mensagem(), esperado);
            EXPECT_EQ(e.motivo(), "arquivo_invalido");
        }
        // The analytics loader goes through the same refusal when the name does not say that the
        // file is text.
        EXPECT_THROW(ler_arquivo_analytics(c.bytes, c.nome), LeituraError) << c.nome;
    }
    // the same bytes named as text are read as text, not refused
    EXPECT_NO_THROW(ler_arquivo_analytics(aleatorio, "aleatorio.csv"));
}

TEST(Xlsx, DamagedEntriesAreRefused) {
    // a sheet of several blocks, deflated, stored without compression, and damaged in the ways
    // an inflating reader must see: each damage fails with the one message for broken files
    // (a size the directory misstates is refused even by one byte, where libzip would read on)
    std::string linhas = "<row><c t=\"inlineStr\"><is><t>url</t></is></c></row>";
    // The number of rows matters: the part has to grow past the threshold asserted below,
    // otherwise the damage would be met on the small-part path alone.
    for (int i = 0; i < 24000; ++i)
        linhas += "<row><c t=\"inlineStr\"><is><t>/produto-" + std::to_string(i) +
                  "/p</t></is></c><c><v>" + std::to_string(i) + "</v></c></row>";
    const std::string xml = planilha(linhas);
    const auto partes = partes_de_livro({xml});
    const std::string boa = zip_de(partes), parte = "xl/worksheets/sheet1.xml";
    // past the size where a second thread inflates ahead
    ASSERT_GT(xml.size(), sheets::detail::InfladorDeEntrada::LIMIAR +
                              3 * sheets::detail::InfladorDeEntrada::BLOCO);
    // Both undamaged forms must read in full first; without this, the refusals below could come
    // from the workbook itself and not from the damage.
    EXPECT_EQ(ler_planilha_busca(boa, "x.xlsx").linhas.size(), 24000u);
    EXPECT_EQ(ler_planilha_busca(zip_de(partes, ZIP_CM_STORE), "x.xlsx").linhas.size(), 24000u);

    // Zip headers keep the size of an entry in 32 bits, which is the width the helper writes.
    const auto tamanho = static_cast<std::uint32_t>(xml.size());
    // Stored entries go through no decompressor that could notice bad data, so a CRC mismatch is
    // the way such damage shows. The wrong sizes differ by a single byte in each direction.
    const struct {
        const char *nome;
        std::string zip;
    } ruins[] = {
        {"another CRC", sheets::testing::com_crc_falso(boa, parte, 0x12345678)},
        {"a size one byte too big", sheets::testing::com_tamanho_falso(boa, parte, tamanho + 1)},
        {"a size one byte too small", sheets::testing::com_tamanho_falso(boa, parte, tamanho - 1)},
        {"damaged data", sheets::testing::com_dados_danificados(boa, parte)},
        {"damaged stored data",
         sheets::testing::com_crc_falso(zip_de(partes, ZIP_CM_STORE), parte, 0x12345678)},
    };
    const std::string invalido = "Nao foi possivel ler o arquivo \"x.xlsx\": ele nao e uma "
                                 "planilha .xlsx valida (envie o arquivo exportado em .xlsx ou "
                                 ".csv)";
    // the bytes reach expat the same way: one case read by it is enough
    for (const auto &r : ruins)
        for (const bool so_expat : {false, r.nome == std::string("damaged data")}) {
            // The second pass switches to expat for "damaged data" alone; in the other cases the
            // flag is false both times. The name is compared as a std::string so that the text is
            // compared and not the pointers.
            SCOPED_TRACE(std::string(r.nome) + (so_expat ? " (expat)" : ""));
            sheets::detail::ler_so_com_expat(so_expat);
            try {
                ler_planilha_busca(r.zip, "x.xlsx");
                ADD_FAILURE() << "the damaged entry was read";
            } catch (const LeituraError &e) {
                EXPECT_EQ(e.mensagem(), invalido);
            }
            // The switch stays set after the read, so it is put back here, after success and
            // failure alike; otherwise the later reads would still go through expat.
            sheets::detail::ler_so_com_expat(false);
        }

    // the CRC is known at the end only: a walk that leaves the sheet early sees no error
    struct SoAPrimeira : sheets::VisitanteDeTabelas {
        std::size_t linhas = 0;
        sheets::Seguir linha(const Linha &) override {
            ++linhas;
            // Leaves the sheet after one row. It is the only sheet, so the walk ends with a count
            // of 1 and the end of the entry, where the CRC is compared, is never reached.
            return sheets::Seguir::ProximaTabela;
        }
    } v;
    EXPECT_NO_THROW(sheets::detail::percorrer_xlsx(
        sheets::testing::com_crc_falso(boa, parte, 0x12345678), "x.xlsx", v));
    EXPECT_EQ(v.linhas, 1u);
}

TEST(Xlsx, BigPartsInflatedAheadStopWhereTheReaderStops) {
    // past the first megabyte a second thread inflates ahead: a walk that stops there gets the
    // rows it asked for, and only a few blocks more than it took were inflated
    std::string linhas;
    // Gives the exact number of XML bytes a reader needs for a given number of rows, which is the
    // base for the upper limit below.
    std::vector<std::size_t> fins; // where each row ends in the part
    // Where the rows begin: in an empty sheet the closing tag stands right where the first row
    // will go. This relies on planilha writing the same text before the rows whatever they are.
    const std::size_t antes = planilha("").find("</sheetData>");
    for (int i = 0; i < 40000; ++i) {
        linhas += "<row><c t=\"inlineStr\"><is><t>/produto-" + std::to_string(i) +
                  "/p</t></is></c><c><v>" + std::to_string(i) + "</v></c></row>";
        fins.push_back(antes + linhas.size());
    }
    const std::string zip = zip_de(partes_de_livro({planilha(linhas)}));
    struct Ate : sheets::VisitanteDeTabelas {
        std::size_t linhas = 0, ate = 0;
        sheets::Seguir linha(const Linha &) override {
            // Counts before comparing, so the row that asks to stop is included: with ate at
            // 30000, the 30000th call returns Parar.
            return ++linhas == ate ? sheets::Seguir::Parar : sheets::Seguir::Continuar;
        }
    };
    // The first stop is in the middle of the part, with plenty left to inflate; the second is on
    // the last row, where just the closing tags remain.
    for (const std::size_t ate : {std::size_t{30000}, std::size_t{40000}}) {
        SCOPED_TRACE(ate);
        Ate v;
        v.ate = ate;
        sheets::detail::percorrer_xlsx(zip, "x.xlsx", v);
        EXPECT_EQ(v.linhas, ate);
        // Rows are counted from 1 and fins from 0, so the end of row 30000 is at index 29999.
        const std::uint64_t lidos = fins[ate - 1];
        // Guards the test itself: below the threshold nothing is inflated ahead, and the limit
        // that follows would prove nothing.
        EXPECT_GT(sheets::detail::bytes_inflados_na_ultima_leitura(),
                  sheets::detail::InfladorDeEntrada::LIMIAR);
        // The inflating side may run ahead of the reader by a bounded number of blocks. Without
        // that bound, a stop at row 30000 could still cost the whole part.
        EXPECT_LE(sheets::detail::bytes_inflados_na_ultima_leitura(),
                  lidos + 3 * sheets::detail::InfladorDeEntrada::BLOCO);
    }
}

// Reads a field of Linux's process status, in KB. The name must include its colon, since it is
// matched at the start of the line and stol then skips the blanks and stops before the unit. A
// missing field or file gives -1.
long status_kb(const char *campo) {
    std::ifstream in("/proc/self/status");
    std::string linha;
    while (std::getline(in, linha))
        if (linha.rfind(campo, 0) == 0)
            return std::stol(linha.substr(std::strlen(campo)));
    return -1;
}

TEST(Xlsx, ZipBombIsRefusedWhileStreamingWithFlatMemory) {
    // Declared outside the block so that the small zip survives while the 200 MB text it was made
    // from is released before memory is measured.
    std::string bomba;
    {
        // 200 MB of zeros inside a cell deflate to about 200 KB: a 1000:1 ratio
        const std::string zeros = planilha("<row><c t=\"inlineStr\"><is><t>") +
                                  std::string(200u << 20, '0') + "</t></is></c></row>";
        bomba = zip_de(partes_de_livro({zeros}));
    }
    // Makes sure the input is itself small, so that the memory seen later is not explained by the
    // size of the file.
    ASSERT_LT(bomba.size(), 2u << 20);
    // The honest directory gives it away before anything is inflated. A lying one stops at
    // the size it states: libzip refuses to inflate past it, so the entry reads as broken.
    const std::string mentirosa =
        sheets::testing::com_tamanho_falso(bomba, "xl/worksheets/sheet1.xml", 4000);
    const std::string limite = "Nao foi possivel ler o arquivo \"bomba.xlsx\": o conteudo "
                               "descompactado passa do limite de seguranca (arquivo corrompido "
                               "ou grande demais)";
    const std::string invalido = "Nao foi possivel ler o arquivo \"bomba.xlsx\": ele nao e uma "
                                 "planilha .xlsx valida (envie o arquivo exportado em .xlsx ou "
                                 ".csv)";
    using Caso = std::pair<const std::string *, const std::string *>;
    // The pairs hold pointers, so the strings are not copied. The two files must fail with
    // different messages: the honest one for passing the limit, the lying one as an invalid
    // workbook.
    for (const auto &[zip, esperado] : {Caso{&bomba, &limite}, Caso{&mentirosa, &invalido}}) {
        // Writing 5 brings the recorded peak down to the current resident size. Without it the
        // peak would still include the 200 MB built above, about 204800 KB, and the check below
        // would fail whatever the reader did. The temporary stream closes at the end of this
        // statement, so the write is done before the next line measures.
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak counter
        const long antes = status_kb("VmRSS:");
        try {
            ler_planilha_busca(*zip, "bomba.xlsx");
            ADD_FAILURE() << "the bomb was read";
        } catch (const LeituraError &e) {
            EXPECT_EQ(e.mensagem(), *esperado);
        }
        // Taken right after the read, whether or not it threw, so the peak covers the attempt.
        const long pico = status_kb("VmHWM:");
        // A -1 from status_kb would make the difference meaningless, so the test stops here when
        // the field could not be read.
        ASSERT_GT(antes, 0);
        // 32768 KB is 32 MB, far below the 200 MB the cell would need if it were held whole.
        EXPECT_LT(pico - antes, 32 * 1024) << "KB above the resident size before reading";
        EXPECT_LT(sheets::detail::bytes_inflados_na_ultima_leitura(), 2u << 20);
    }
}

TEST(Xlsx, TotalAndRatioLimitsHoldWhileStreaming) {
    // a plain workbook of ~2 MB of XML is refused under a 1 MB total, and under a ratio of 2
    std::string linhas;
    for (int i = 0; i < 20000; ++i)
        linhas += "<row><c t=\"inlineStr\"><is><t>/produto-" + std::to_string(i) +
                  "/p</t></is></c><c><v>" + std::to_string(i) + "</v></c></row>";
    const std::string zip = zip_de(partes_de_livro({planilha(linhas)}));
    // Always asks to continue, so the walk has to take the whole sheet and cannot avoid a limit by
    // leaving early.
    struct Contador : sheets::VisitanteDeTabelas {
        std::size_t linhas = 0;
        sheets::Seguir linha(const Linha &) override {
            ++linhas;
            return sheets::Seguir::Continuar;
        }
    };
    {
        // The same zip passes under the default limits, which ties the refusals below to the
        // tightened values.
        Contador c;
        sheets::detail::percorrer_xlsx(zip, "ok.xlsx", c);
        EXPECT_EQ(c.linhas, 20000u);
    }
    // Each entry tightens one limit and leaves the others at their defaults, so the two are tested
    // apart. 1u << 20 is 1048576 bytes, less than the sheet's XML, and text this repetitive
    // deflates by much more than 2 to 1.
    for (const sheets::detail::LimitesZip limites :
         {sheets::detail::LimitesZip{.max_total = 1u << 20},
          sheets::detail::LimitesZip{.max_razao = 2}}) {
        // A fresh visitor for each limit. Its count is not asserted, since the test asks only that
        // the walk ends in an error.
        Contador c;
        EXPECT_THROW(sheets::detail::percorrer_xlsx(zip, "grande.xlsx", c, limites), LeituraError);
    }
}

} // namespace
} // namespace morvelta::ruptura
