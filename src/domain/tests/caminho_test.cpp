// The page path rule and the product-page test.

#include "domain/caminho.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace morvelta::domain {
namespace {

TEST(Caminho, NormalizesAddressesAndBarePathsAlike) {
    struct Caso {
        const char *entrada;
        const char *caminho;
    } casos[] = {
        {"https://www.loja.com.br/Anel-Prata/P/?utm_source=x", "/anel-prata/p"},
        {"Anel-Prata/P/", "/anel-prata/p"},
        {"  /anel-prata/p#avaliacoes  ", "/anel-prata/p"},
        {"/busca?q=anel#topo", "/busca"},
        {"loja.example/produto/p", "/loja.example/produto/p"}, // no scheme: the host stays
        {"https://www.loja.com.br/", ""},
        {"https://www.loja.com.br", ""},
        {"/", ""},
        {"   ", ""},
        {"", ""},
        {"https://loja.com.br/colar;jsessionid=9/p;x=1", "/colar;jsessionid=9/p"},
        {"https://loja.com.br/cole%C3%A7%C3%A3o/Anel%20Ouro/p", "/coleção/anel ouro/p"},
        {"/%C3%81GUA/p", "/água/p"},
        {"/ANÉIS/P", "/anéis/p"},
        {"/a/../b", "/a/../b"}, // the path as written, dot segments kept
        {"HTTP://LOJA.COM.BR/Sapato/P?cor=azul", "/sapato/p"},
        {"/caminho%ZZruim", "/caminho%zzruim"},
        {"/meio%FFbyte", "/meio\xEF\xBF\xBD"
                         "byte"},             // undecodable escape: U+FFFD
        {"/meio%E2%82", "/meio\xEF\xBF\xBD"}, // a cut character: one U+FFFD, as everywhere
        {"https://user@[::1]:8080/x/p", "/x/p"},
    };
    for (const auto &c : casos)
        EXPECT_EQ(normalizar_caminho(c.entrada), c.caminho) << c.entrada;
}

// Every quoted address with a scheme in the project's test sources: the addresses the tests
// put in their files and requests.
std::vector<std::string> enderecos_dos_testes() {
    namespace fs = std::filesystem;
    std::vector<std::string> enderecos;
    for (const char *raiz : {"/src", "/tests"})
        for (const auto &f :
             fs::recursive_directory_iterator(fs::path(MORVELTA_SOURCE_DIR) / (raiz + 1))) {
            if (!f.is_regular_file() || f.path().string().find("tests") == std::string::npos)
                continue;
            std::ifstream in(f.path(), std::ios::binary);
            const std::string texto((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            for (std::size_t p = texto.find("://"); p != std::string::npos;
                 p = texto.find("://", p + 3)) {
                const auto abre = texto.rfind('"', p);
                const auto fecha = texto.find('"', p);
                const auto linha = texto.rfind('\n', p);
                if (abre == std::string::npos || fecha == std::string::npos ||
                    (linha != std::string::npos && abre < linha))
                    continue;
                enderecos.push_back(texto.substr(abre + 1, fecha - abre - 1));
            }
        }
    return enderecos;
}

TEST(Caminho, AnAddressDoesNotDependOnTheOneBefore) {
    // no scheme but "://" further on: curl would read it against a previous address
    const std::string relativo = "loja.com.br/x?r=https://a/b/p";
    const std::string sozinho = normalizar_caminho(relativo);
    for (const char *antes : {"https://outra.com.br/um/dois/tres", "http://loja.com.br/%C3%A7/p"}) {
        EXPECT_EQ(normalizar_caminho(antes).empty(), false);
        EXPECT_EQ(normalizar_caminho(relativo), sozinho) << antes;
        EXPECT_EQ(_normalizar_caminho_pelo_curl(antes).empty(), false);
        EXPECT_EQ(_normalizar_caminho_pelo_curl(relativo), sozinho) << antes;
    }
}

TEST(Caminho, TheShortPathForCommonAddressesAgreesWithCurl) {
    std::vector<std::string> casos = {
        "https://www.loja.com.br/Anel-Prata/P/?utm_source=x",
        "http://loja.com.br/a/b/p",
        "HTTPS://LOJA.COM.BR/Sapato/P#topo",
        "hTtP://loja.com.br:8080/x/p?q=1#f",
        "https://loja.com.br",
        "https://loja.com.br/",
        "https://loja.com.br//",
        "https://loja.com.br?x=/a/b",
        "https://loja.com.br#/a/b",
        "https://loja.com.br/a#b?c",
        "https://loja.com.br//a//b//",
        "https://loja.com.br/a/./b",
        "https://loja.com.br/a/../b",
        "https://loja.com.br/a/..",
        "https://loja.com.br/a/.",
        "https://loja.com.br/.",
        "https://loja.com.br/..?x",
        "https://loja.com.br/a/.../b",
        "https://loja.com.br/.oculto/..x",
        "https://loja.com.br/a;b/c;d",
        "https://loja.com.br/a%2Fb/%C3%A7",
        "https://loja.com.br/a\\b",
        "https://loja.com.br/a b/p",
        "https://loja.com.br/a\tb",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): split so that "\x7f" ends the escape
        "https://loja.com.br/a\x7f"
        "b",
        "https://loja.com.br/cole\xC3\xA7\xC3\xA3o/p",
        "https://loja.com.br/{a}|[b]^`<c>\"d'e!$&()*+,=@~_",
        "https://loja.com.br/p?q=\xC3\xA7 \t;%zz\\#\x01",
        "https://user@loja.com.br/x/p",
        "https://user:senha@loja.com.br/x/p",
        "https://[::1]:8080/x/p",
        "https://loja.com.br:/x/p",
        "https://loja.com.br:99999999/x/p",
        "https://loja.com.br:80:81/x/p",
        "https://loja_com.br/x/p",
        "https://lója.com.br/x/p",
        "https:///x/p",
        "https://?x",
        "https://",
        "https:/loja.com.br/x/p",
        "httpss://loja.com.br/x/p",
        "ftp://loja.com.br/x/p",
        "http:://loja.com.br/x/p",
        "loja.com.br/x?r=https://a/b/p",
        "/busca?volta=https://loja.com.br/x/p",
        "https://1.2.3.4/x/p",
        "https://999999999999/x/p",
        "https://-loja-.com.br./x/p",
        "  https://loja.com.br/x/p/  ",
        "https://loja.com.br/x/p\xC2\xA0",
        // Bare paths, as GA4 and the GA exports write them.
        "/Camiseta-Azul/P/",
        "/",
        "//dupla/p",
        "/a/./b/p",
        "/a/../p",
        "/x/.",
        "/x;y/p",
        "/%C3%A7ala/p",
        "/x/p?utm=1#f",
        "/x#frag/p",
        "/A\\b/p",
        "/cole\xC3\xA7\xC3\xA3o/p",
        "/x/p  ",
        "/ /p",
    };
    const std::vector<std::string> dos_testes = enderecos_dos_testes();
    EXPECT_GT(dos_testes.size(), 50u); // the sources were found and read
    casos.insert(casos.end(), dos_testes.begin(), dos_testes.end());
    for (const std::string &c : casos)
        EXPECT_EQ(normalizar_caminho(c), _normalizar_caminho_pelo_curl(c)) << c;
}

TEST(Caminho, ProductPageNeedsTwoPiecesEndingInP) {
    struct Caso {
        const char *caminho;
        bool produto;
    } casos[] = {
        {"/anel-prata/p", true},
        {"/colecao/anel/p", true},
        {"/p", false},
        {"/anel-prata", false},
        {"", false},
        {"/anel/p/", true},
        {"//anel//p", true},
        {"/anel/pp", false},
        {"/loja.example/produto/p", true},
        {"/anel/P", false}, // paths are compared after lower-casing, so "P" is not "p"
    };
    for (const auto &c : casos)
        EXPECT_EQ(eh_pagina_de_produto(c.caminho), c.produto) << c.caminho;
}

TEST(Minusculas, LettersOfEveryScriptAndInvalidBytesKept) {
    EXPECT_EQ(minusculas("ABC-\xC3\x87\xC3\x83O"), "abc-\xC3\xA7\xC3\xA3o"); // ÇÃO
    EXPECT_EQ(minusculas("\xCE\xA3\xD0\x96"), "\xCF\x83\xD0\xB6");           // Σ Ж
    EXPECT_EQ(minusculas("A\xFF"
                         "B\xC3"),
              "a\xFF"
              "b\xC3"); // invalid bytes as they were
    EXPECT_EQ(minusculas(""), "");
}

} // namespace
} // namespace morvelta::domain
