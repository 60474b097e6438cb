// The fast scanner of worksheets and shared strings against expat: every sheet here is read both
// ways and must give the same rows, or the same error. Where the scanner does not understand a
// construct it must leave the part to expat, never answer on its own.

#include "arquivos.h"
#include "sheets/detail/xlsx_reader.h"
#include "sheets/tabelas.h"

#include <gtest/gtest.h>

namespace morvelta::sheets {
namespace {

using testing::partes_de_livro;
using testing::planilha;
using testing::zip_de;

// Every cell with its kind, so two readings compare whole.
std::string descrever(const std::vector<Tabela> &tabelas) {
    std::string out;
    for (const Tabela &t : tabelas) {
        out += "== tabela\n";
        for (const Linha &l : t) {
            for (const Celula &c : l) {
                // The prefix keeps kinds apart: the text "1" gives "T:1", the number 1
                // "N:1.000000" and a true boolean "B:1.000000". Numbers are compared by `numero`
                // as `std::to_string` prints it, with six decimals, so a difference past the sixth
                // does not show, nor does how the number was written.
                out += c.tipo == Celula::Tipo::Texto    ? "T:" + c.texto
                       : c.tipo == Celula::Tipo::Numero ? "N:" + std::to_string(c.numero)
                                                        : "B:" + std::to_string(c.numero);
                // Written after the last cell too, so an empty cell at the end of a row changes
                // the result: one cell gives "T:a | ", the same cell and an empty one "T:a | T: |
                // ".
                out += " | ";
            }
            // A row without cells still gives a line of its own, so a missing or extra empty row
            // makes two readings differ.
            out += "\n";
        }
    }
    return out;
}

// The outcome of one reading together with its counters, copied out so that two readings can be
// held side by side.
struct Leitura {
    std::string linhas; // the rows, or the error
    detail::EstatisticaXlsx partes;
    // Bytes inflated during the reading. The tests expect the same number both ways, also when a
    // part is started by the scanner and then read again by expat.
    std::uint64_t inflados = 0;
};

// Reads `livro` with the scanner allowed or with expat alone. A `LeituraError` becomes part of the
// result, so a broken workbook is compared by its message just as a good one is by its rows. Other
// exceptions are not caught and fail the test.
Leitura ler(const std::string &livro, bool so_expat) {
    detail::ler_so_com_expat(so_expat);
    Leitura r;
    try {
        r.linhas = descrever(_ler_linhas_por_tabela(livro, "x.xlsx"));
    } catch (const LeituraError &e) {
        r.linhas = std::string("erro: ") + e.what();
    }
    // The counters are those of the last reading, so they are taken before the caller starts the
    // next one.
    r.partes = detail::estatistica_da_ultima_leitura();
    r.inflados = detail::bytes_inflados_na_ultima_leitura();
    // Back to the scanner: tests that read without going through this function count on it.
    detail::ler_so_com_expat(false);
    return r;
}

// Must stay above `SST`, which is built from it when the program starts: strings at this level are
// initialised in the order they are written in the file.
const std::string NS = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// Like `planilha`, but the caller chooses what stands before the root element: an XML declaration
// with its own encoding or line end, or nothing at all.
std::string folha(const std::string &antes, const std::string &linhas) {
    return antes + "<worksheet " + NS + "><sheetData>" + linhas + "</sheetData></worksheet>";
}

// Cells refer to these by position: 0 has references, 1 is rich text in two runs followed by a
// phonetic reading, 2 carries an `_x000A_` escape and 3 is empty. A new entry goes at the end, or
// the `<v>` indexes in the cases point elsewhere.
const std::string SST = "<sst " + NS +
                        "><si><t>P&#225;gina &amp; &quot;cia&quot;</t></si>"
                        "<si><r><rPr><b/></rPr><t>ri</t></r><r><t xml:space='preserve'>co </t></r>"
                        "<rPh sb='0' eb='1'><t>FON</t></rPh></si>"
                        "<si><t>Linha_x000A_quebrada</t></si><si><t/></si></sst>";

// One worksheet and its shared strings. An empty `sst` makes a workbook with no shared strings
// part.
struct Caso {
    const char *nome;
    std::string planilha, sst;
    bool pelo_escaner; // whether the scanner reads every part itself
};

// Each case is read twice and checked for two separate things: that both ways give the same
// result, and that the scanner gave up exactly where expected. The second catches a scanner that
// hands over parts it should manage, which the first would let pass.
TEST(XmlRapido, SameRowsAsExpatOrLeftToIt) {
    const std::vector<Caso> casos = {
        {"prefixes",
         "<x:worksheet xmlns:x='http://schemas.openxmlformats.org/spreadsheetml/2006/main'>"
         "<x:sheetData><x:row r='1'><x:c r='A1' t='s'><x:v>0</x:v></x:c>"
         "<x:c r='C1'><x:v>2.5</x:v></x:c></x:row></x:sheetData></x:worksheet>",
         SST, true},
        {"quotes, order and blanks of attributes",
         planilha("<row spans=\"1:3\" r='2' ><c t = \"s\"\n r='B2' s=\"3\"><v>1</v></c>"
                  "<c s='1' t='b' r=\"C2\"><v>1</v></c></row>"),
         SST, true},
        {"references in text and attributes",
         planilha("<row r='&#49;'><c r='A&#x31;' t='inlineStr'><is><t>a &amp; b &lt;&gt; "
                  "&quot;&apos; &#233;&#xE9;&#x1F600;</t></is></c>"
                  "<c r='B1' t='str'><v>x&amp;y</v></c></row>"),
         SST, true},
        {"self-closing cells and rows, missing rows",
         planilha("<row r='1'><c r='A1' s='2'/><c r='B1'><v>7</v></c><c r='C1'/></row>"
                  "<row r='3'/><row r='5'><c r='B5' t='s'><v>2</v></c></row>"),
         SST, true},
        {"inline strings and formulas with cached values",
         planilha("<row><c t='inlineStr'><is><r><t>in</t></r><r><rPr/><t>line_x0041_</t></r>"
                  "<rPh><t>no</t></rPh></is></c><c><f t='shared' ref='B1:B9' si='0'>A1*2</f>"
                  "<v>25</v></c><c t='str'><f>A1&amp;\"x\"</f><v>inlinex</v></c>"
                  "<c><f>1/0</f></c><c t='e'><v>#DIV/0!</v></c><c t='d'><v>2024-01-02</v></c>"
                  "</row>"),
         SST, true},
        {"rows and cells without references, the same cell twice",
         planilha("<row><c><v>1</v></c><c><v>2</v></c><c r='B1'><v>3</v></c></row>"
                  "<row><c r='D2' t='s'><v>1</v></c><c><v>4</v></c></row>"
                  "<row r='9'><c r='A9'><v>1e3</v></c><c r='B9'><v>abc</v></c></row>"),
         SST, true},
        {"CDATA, line ends and UTF-8 text",
         folha("<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n",
               "<row>\r\n<c t='inlineStr'><is><t>a\r\nb\rc\td</t></is></c>"
               "<c><v><![CDATA[12]]></v></c><c t='inlineStr'><is><t><![CDATA[<&amp;>]]>"
               "</t></is></c><c t='inlineStr'><is><t>Pre\xc3\xa7o \xe2\x82\xac</t></is></c>"
               "</row>"),
         SST, true},
        {"text and white space the reader does not keep",
         folha("", "\n  <row r='1'>solto<c r='A1'>fora<v>5</v>depois</c></row>\n"), "", true},
        {"cells next to the shape taken whole, and a misstated dimension",
         "<worksheet " + NS +
             "><dimension ref='A1:C2'/><sheetData><row r='1'>"
             "<c r='A1' ><v>1</v></c><c  r='B1'><v>2</v></c><c r='C1' foo='x'><v>3</v></c>"
             "<c r='D1' t='s'/><c r='E1'><f>x</f></c><c r='F1'><f t='shared' si='0'/><v>6</v>"
             "</c><c r='G1'><v>7</v><v>8</v></c><c r='H1' t='inlineStr'><is><t>a</t><t>b</t>"
             "</is></c><c r='I1'><v/></c><c r='J1' t='s'><v></v></c><c r='K1'><v>00012</v>"
             "</c><c r='L1'><v>1234567890123456789</v></c><c r='M1'><v>-4</v></c>"
             "<c r='N1' t='b'><v>1</v></c><c r='O1' t=''><v>9</v></c></row>"
             "<row r='2'><c r='A2' t='inlineStr'><is><t>x<c r='B2'><v>5</v></c></t></is></c>"
             "</row><row r='3'><c r='A3' t='s'><v>4</v></c><c r='B3' t='s'><v>5</v></c></row>"
             "<row r='4'/><row r='5'><c r='A5'><v>1</v></c></row></sheetData></worksheet>",
         "<sst " + NS +
             "><si><t>a</t></si><si><t xml:space=\"preserve\"> b </t></si>"
             "<si><t>c</t><t>d</t></si><si><t xml:space='preserve'>e</t></si>"
             "<si><t>f_x0041_</t></si><si><t>g</t></si></sst>",
         true},
        // the scanner gives up and expat reads the part
        {"a comment after some rows",
         planilha("<row><c><v>1</v></c></row><row><c><v>2</v></c></row><!-- nota -->"
                  "<row><c><v>3</v></c></row>"),
         SST, false},
        {"an entity of the document type",
         "<?xml version='1.0'?><!DOCTYPE worksheet [<!ENTITY e 'zz'>]><worksheet " + NS +
             "><sheetData><row><c t='inlineStr'><is><t>&e;</t></is></c></row></sheetData>"
             "</worksheet>",
         "", false},
        {"another encoding",
         folha("<?xml version='1.0' encoding='ISO-8859-1'?>",
               "<row><c t='inlineStr'><is><t>P\xe1gina</t></is></c></row>"),
         "", false},
        {"a processing instruction",
         planilha("<row><c><v>1</v></c></row><?outra coisa?><row><c><v>2</v></c></row>"), "",
         false},
        {"white space in an attribute value", planilha("<row r='1'><c r='A1\t'><v>1</v></c></row>"),
         "", false},
        {"a comment in the shared strings", planilha("<row><c t='s'><v>0</v></c></row>"),
         "<sst " + NS + "><!-- x --><si><t>a</t></si></sst>", false},
        // broken XML: both readings fail alike
        {"a closing tag that does not match", planilha("<row><c><v>1</c></v></row>"), "", false},
        {"an unknown entity", planilha("<row><c><v>&nbsp;</v></c></row>"), "", false},
        {"a byte that is not UTF-8", planilha("<row><c><v>\xff</v></c></row>"), "", false},
        {"a bad character reference", planilha("<row><c><v>&#0;</v></c></row>"), "", false},
        {"the same attribute twice", planilha("<row r='1' r='2'></row>"), "", false},
        {"attributes not parted", planilha("<row r='1'><c r='A1't='s'><v>0</v></c></row>"), SST,
         false},
        {"text after the root", planilha("<row/>") + "x", "", false},
        {"an unfinished part", "<worksheet " + NS + "><sheetData><row>", "", false},
        {"]]> in text", planilha("<row><c t='inlineStr'><is><t>a]]>b</t></is></c></row>"), "",
         false},
        {"a control character", planilha("<row><c><v>1\x01</v></c></row>"), "", false},
        {"past the last column", planilha("<row><c r='XFE1'><v>1</v></c></row>"), "", true},
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        const std::string livro = zip_de(partes_de_livro({caso.planilha}, caso.sst));
        const Leitura rapida = ler(livro, false);
        const Leitura expat = ler(livro, true);
        // Rows or error message, whichever came out: a broken sheet must be refused in the same
        // words both ways.
        EXPECT_EQ(rapida.linhas, expat.linhas);
        // Shows that the switch worked. Otherwise the scanner would be compared with itself.
        EXPECT_EQ(expat.partes.pelo_escaner, 0u);
        // The count covers the worksheet and the shared strings together, so one part handed over
        // is enough to make the case false.
        EXPECT_EQ(rapida.partes.devolvidas_ao_expat == 0, caso.pelo_escaner);
        // A part begun by the scanner and read again by expat must not have its bytes counted
        // twice.
        EXPECT_EQ(rapida.inflados, expat.inflados);
    }
}

TEST(XmlRapido, ValuesOfTheScannerItself) {
    // the comparison above would pass if both were wrong alike: a few values by hand
    const std::string livro = zip_de(partes_de_livro(
        {planilha("<row><c r='B1' t='s'><v>0</v></c><c t='s'><v>1</v></c><c t='inlineStr'>"
                  "<is><t>a\r\nb &#233;</t></is></c><c><v><![CDATA[1.5]]></v></c></row>")},
        SST));
    const auto tabelas = _ler_linhas_por_tabela(livro, "x.xlsx");
    // The values below prove something about the scanner only if no part went to expat.
    EXPECT_EQ(detail::estatistica_da_ultima_leitura().devolvidas_ao_expat, 0u);
    ASSERT_EQ(tabelas.size(), 1u);
    ASSERT_EQ(tabelas[0].size(), 1u);
    const Linha &l = tabelas[0][0];
    // The first cell says B1, so A1 is filled with an empty cell; the three cells without a
    // reference follow on as C, D and E.
    ASSERT_EQ(l.size(), 5u);
    EXPECT_TRUE(l[0].vazia());
    EXPECT_EQ(l[1].texto, "P\xc3\xa1gina & \"cia\"");
    // The runs "ri" and "co " are joined with the final space kept, and the phonetic "FON" is left
    // out.
    EXPECT_EQ(l[2].texto, "rico ");
    // XML turns CR LF into a single line feed, and `&#233;` becomes the two bytes of its UTF-8
    // form.
    EXPECT_EQ(l[3].texto, "a\nb \xc3\xa9");
    EXPECT_EQ(l[4].tipo, Celula::Tipo::Numero);
    EXPECT_EQ(l[4].numero, 1.5);
}

// Places each fragment after 0 to 17 plain letters, which goes more than twice round an eight-byte
// word wherever the text happens to start in memory.
TEST(XmlRapido, EachKindOfByteAtEveryPlaceOfALongText) {
    // long runs of plain text are skipped a word at a time: what needs a look must be seen
    // wherever it falls in the word, in cell text and in shared strings alike
    const struct {
        const char *nome, *trecho;
        // False for what is not allowed in XML text, where expat has to give the verdict. A lone
        // "]" is true and "]]>" false, so the scanner has to look at what follows the bracket.
        bool pelo_escaner;
    } trechos[] = {
        {"a reference", "&amp;", true},
        {"a character reference", "&#xE9;", true},
        {"UTF-8", "\xc3\xa7", true},
        {"a four-byte character", "\xf0\x9f\x98\x80", true},
        {"CR LF", "\r\n", true},
        {"a lone CR", "\r", true},
        {"a tab", "\t", true},
        {"a line feed", "\n", true},
        {"a bracket", "]", true},
        {"]]>", "]]>", false},
        {"a control character", "\x01", false},
        {"a byte that is not UTF-8", "\xff", false},
        {"a cut UTF-8 sequence", "\xc3", false},
        {"DEL", "\x7f", true},
    };
    for (const auto &t : trechos)
        for (std::size_t antes = 0; antes < 18; ++antes) {
            SCOPED_TRACE(std::string(t.nome) + " after " + std::to_string(antes));
            // With `antes` 3 and a tab this is "aaa", tab, nineteen "b", tab, "zz". The second
            // copy comes after a long plain run, and the letters behind each copy mean that a cut
            // UTF-8 sequence is followed by an ordinary byte, not by the end of the text.
            const std::string texto =
                std::string(antes, 'a') + t.trecho + std::string(19, 'b') + t.trecho + "zz";
            const std::string sst = "<sst " + NS + "><si><t>" + texto + "</t></si></sst>";
            // The same text is the inline string of the first cell and shared string 0 of the
            // second, so one reading covers both places.
            const std::string livro =
                zip_de(partes_de_livro({planilha("<row><c t='inlineStr'><is><t>" + texto +
                                                 "</t></is></c><c t='s'><v>0</v></c></row>")},
                                       sst));
            const Leitura rapida = ler(livro, false);
            EXPECT_EQ(rapida.linhas, ler(livro, true).linhas);
            EXPECT_EQ(rapida.partes.devolvidas_ao_expat == 0, t.pelo_escaner);
        }
}

// Stops the walk at the first row of each table.
class SoAPrimeira : public VisitanteDeTabelas {
  public:
    // Rows handed over, across the tables of the walk.
    std::size_t linhas = 0;
    Seguir linha(const Linha &) override {
        ++linhas;
        return Seguir::ProximaTabela;
    }
};

// The second row closes `c` before `v`, which would end the reading with an error if it were
// parsed. Asking for the next table after row one must therefore keep the parser from going on,
// even though both rows sit in the same small part.
TEST(XmlRapido, AStoppedReadingSeesNothingAfterTheStop) {
    // the break after the first row is never reached, whichever way the sheet is read
    const std::string livro =
        zip_de(partes_de_livro({planilha("<row><c><v>1</v></c></row><row><c><v>2</c></row>")}));
    for (const bool so_expat : {false, true}) {
        SCOPED_TRACE(so_expat);
        // Set by hand because the walk is called directly here, not through `ler`; it is put back
        // at the end of each pass.
        detail::ler_so_com_expat(so_expat);
        SoAPrimeira v;
        EXPECT_NO_THROW(detail::percorrer_xlsx(livro, "x.xlsx", v));
        // Exactly one: the row was handed over, and not a second time.
        EXPECT_EQ(v.linhas, 1u);
        detail::ler_so_com_expat(false);
    }
}

TEST(XmlRapido, BigSheetsAcrossBlocksAndAFallbackLateInThePart) {
    // several inflated blocks, so every kind of construct is cut at some block's end; then the
    // same sheet with a comment near its end: the rows read before it are not handed twice
    std::string linhas, sst = "<sst " + NS + ">";
    // A reference and a two-byte character in each string, so that both also fall across block
    // ends.
    for (int i = 0; i < 3000; ++i)
        sst += "<si><t>texto &amp; n\xc3\xba"
               "mero " +
               std::to_string(i) + "</t></si>";
    sst += "</sst>";
    // Row 100 has shared string 100 in A, 37.000000 in B, nothing at all for C, an inline text in
    // D, a formula with the cached value 200 in E and an empty F. The index wraps at 3000, so each
    // shared string is used by two rows.
    for (int r = 1; r <= 6000; ++r) {
        const std::string n = std::to_string(r);
        linhas += "<row r=\"" + n + "\" spans='1:5'><c r='A" + n + "' t='s'><v>" +
                  std::to_string(r % 3000) + "</v></c><c r='B" + n + "' s='1'><v>" +
                  std::to_string(r * 0.37) + "</v></c><c r='D" + n +
                  "' t='inlineStr'><is><t>x &lt; " + n + " &#x263A;</t></is></c><c r='E" + n +
                  "'><f>B" + n + "*2</f><v><![CDATA[" + std::to_string(r * 2) + "]]></v></c>" +
                  "<c r='F" + n + "'/></row>";
    }
    const std::string sem_comentario = zip_de(partes_de_livro({planilha(linhas)}, sst));
    const Leitura rapida = ler(sem_comentario, false);
    EXPECT_EQ(rapida.partes.devolvidas_ao_expat, 0u);
    EXPECT_EQ(rapida.linhas, ler(sem_comentario, true).linhas);
    // The last shared string, used by rows 2999 and 5999, checked by hand: two readings that both
    // lost it would still be equal.
    EXPECT_NE(rapida.linhas.find("T:texto & n\xc3\xbamero 2999 |"), std::string::npos);

    const std::string tarde = linhas + "<!-- fim --><row><c><v>1</v></c></row>";
    const std::string com_comentario = zip_de(partes_de_livro({planilha(tarde)}, sst));
    const Leitura devolvida = ler(com_comentario, false);
    // Just the worksheet goes to expat; the shared strings, which hold no comment, stay with the
    // scanner.
    EXPECT_EQ(devolvida.partes.devolvidas_ao_expat, 1u);
    EXPECT_EQ(devolvida.inflados, ler(com_comentario, true).inflados); // counted once
    EXPECT_EQ(devolvida.linhas, ler(com_comentario, true).linhas);
    // Ties the result to the sheet without the comment: the 6000 rows once each, in order, then
    // the row after the comment. Rows handed over again by expat, or lost at the change, would
    // show here.
    EXPECT_EQ(devolvida.linhas, rapida.linhas + "N:1.000000 | \n");
}

} // namespace
} // namespace morvelta::sheets
