/*
 * Checks how the single web page is put together from its assets, how file names map to content
 * types and how download names are written into a header. The page tests pass a list of name and
 * text pairs to `assemble_page` and search the resulting string, both for what must appear and for
 * references that must be gone. The remaining tests call `content_type_for` and
 * `Response::attachment` directly. None of them starts a server or depends on another.
 */
#include "server/detail/page.h"
#include "server/http.h"

#include <gtest/gtest.h>

using namespace morvelta::server;
using namespace morvelta::server::detail;

TEST(PageAssembly, InlinesStyleSheetsAndScripts) {
    // The texts are chosen to break a naive replacement. `$&` and `$1` are substitution marks in a
    // regex replacement string and must come through literally. A `</script>` inside a script
    // would end the element early, so it has to come out as `<\/script>`, which JavaScript reads
    // as the same string.
    const WebAsset assets[] = {
        {"index.html", "<html><head><link rel=\"stylesheet\" href=\"style.css\"></head>"
                       "<body><p>oi</p><script src=\"app.js\"></script></body></html>"},
        {"style.css", "p { color: red; } /* $& $1 */"},
        {"app.js", "const s = '</script>'; x = 1;"},
        {"extra.css", ".x{}"},        // not named by the page: goes before </head>
        {"sub/ignored.js", "nope()"}, // only the top of web/ is inlined
    };
    std::string page = assemble_page(assets);
    EXPECT_EQ(page.find("href=\"style.css\""), std::string::npos);
    EXPECT_EQ(page.find("src=\"app.js\""), std::string::npos);
    EXPECT_NE(page.find("<style>\np { color: red; } /* $& $1 */\n</style>"), std::string::npos);
    EXPECT_NE(page.find("<script>\nconst s = '<\\/script>'; x = 1;\n</script>"), std::string::npos);
    EXPECT_NE(page.find("<style>\n.x{}\n</style>\n</head>"), std::string::npos);
    EXPECT_EQ(page.find("nope()"), std::string::npos);
    EXPECT_LT(page.find("</head>"), page.find("<body>"));
}

TEST(PageAssembly, WithoutIndexGivesAPlainPage) {
    // An empty asset list must still give a page that carries the product name.
    std::string page = assemble_page({});
    EXPECT_NE(page.find("Morvelta"), std::string::npos);
}

TEST(PageAssembly, EmbeddedPageHasItsFilesInlined) {
    // The page of web/ as built into this binary names its style sheet and script by file;
    // none of those references may survive.
    std::string page = assemble_page(web_assets());
    EXPECT_NE(page.find("Morvelta"), std::string::npos);
    EXPECT_EQ(page.find("href=\"style.css\""), std::string::npos);
    EXPECT_EQ(page.find("src=\"app.js\""), std::string::npos);
}

TEST(StaticFiles, ContentTypes) {
    struct Case {
        const char *name;
        const char *type;
    } cases[] = {{"logo.png", "image/png"},
                 {"LOGO.PNG", "image/png"},
                 {"morvelta.ico", "image/vnd.microsoft.icon"},
                 {"chart.umd.js", "text/javascript; charset=utf-8"},
                 {"a.css", "text/css; charset=utf-8"},
                 {"a.svg", "image/svg+xml"},
                 {"semextensao", "application/octet-stream"}};
    // The upper-case name shows that the extension is matched without regard to case,
    // "chart.umd.js" that the last dot decides, and a name without an extension falls back to the
    // generic binary type.
    for (const auto &c : cases)
        EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

TEST(Attachment, NamesSurviveAccentsAndQuotes) {
    Response r =
        Response::attachment("x", "Loja São João_VTEX_01-02-2024.xlsx", "application/octet-stream");
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].second,
              "attachment; filename=\"Loja Sao Joao_VTEX_01-02-2024.xlsx\"; "
              "filename*=UTF-8''Loja%20S%C3%A3o%20Jo%C3%A3o_VTEX_01-02-2024.xlsx");
    // A plain ASCII name gets no `filename*` part.
    Response plain = Response::attachment("x", "Loja_Comparativo.xlsx", "t");
    EXPECT_EQ(plain.headers[0].second, "attachment; filename=\"Loja_Comparativo.xlsx\"");
    Response quoted = Response::attachment("x", "a\"b.xlsx", "t");
    // `rfind(text, 0) == 0` is a prefix test: the quote is dropped from the quoted name, and
    // whatever follows is left unchecked.
    EXPECT_EQ(quoted.headers[0].second.rfind("attachment; filename=\"ab.xlsx\"", 0), 0u);
}
