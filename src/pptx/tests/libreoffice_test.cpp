// The decks open in LibreOffice Impress: one headless start converts each to PDF, with a
// private profile folder so parallel runs do not share one, and every slide becomes a page.

#include "common/tests/support.h"
#include "deck_helpers.h"
#include "pptx/deck.h"

namespace morvelta::pptx {
namespace {

using namespace testing;

TEST(LibreOffice, ConvertsEveryDeckWithOnePagePerSlide) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const std::string lo = test_support::soffice();
    if (lo.empty() || !std::filesystem::exists("/usr/bin/pdfinfo"))
        GTEST_SKIP() << "LibreOffice Impress or pdfinfo is not installed (make deps installs them)";
    StockOutResult long_names = full_result();
    // The long word is put in front of each name, so a line has to deal with 300 letters without a
    // blank before it reaches the usual text.
    for (auto &l : long_names.linhas)
        l.produto = std::string(300, 'p') + " " + l.produto;
    long_names.canais_ga[0].canal = std::string(120, 'c');
    struct Deck {
        const char *file;
        std::string bytes;
        // The empty result still gives 10 pages, as many as the full one; the long names take 13.
        int pages;
    } decks[] = {
        {"completo", gerar_pptx_ruptura("Joalheria Exemplo", full_result(), "VTEX"), 10},
        {"vazio", gerar_pptx_ruptura("Vazia", StockOutResult{}, ""), 10},
        {"nomes_longos", gerar_pptx_ruptura(std::string(200, 'N'), long_names, "Shopify"), 13},
    };
    TempDir dir;
    std::vector<std::string> files;
    // The file's stem is also the name its PDF is looked up by below, so the stems must differ.
    for (const Deck &d : decks)
        files.push_back(dir.write(std::string(d.file) + ".pptx", d.bytes).string());
    int status = 0;
    const std::string log = test_support::convert_to_pdf(lo, dir, files, 240, status);
    EXPECT_EQ(status, 0) << log;
    for (const Deck &d : decks) {
        const auto pdf = dir.path() / "pdf" / (std::string(d.file) + ".pdf");
        // Fatal, since pdfinfo would have nothing to read; the conversion log tells why the file
        // is absent.
        ASSERT_TRUE(std::filesystem::exists(pdf)) << d.file << "\n" << log;
        const std::string info = run("pdfinfo '" + pdf.string() + "' 2>&1");
        // The padding before the number and the line end after it make the match exact: 10 matches
        // neither 110 nor 100.
        EXPECT_NE(info.find("Pages:           " + std::to_string(d.pages) + "\n"),
                  std::string::npos)
            << d.file << "\n"
            << info;
    }
}

} // namespace
} // namespace morvelta::pptx
