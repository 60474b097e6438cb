#pragma once
// Test files made on the spot: xlsx workbooks written with libxlsxwriter (as a spreadsheet
// program saves them, shared strings included) and zips put together part by part with libzip
// for the cases no writer makes (inline strings, sparse cells, odd part names, bombs).

#include "common/tests/support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>
#include <xlsxwriter.h>
#include <zip.h>

namespace morvelta::sheets::testing {

using Valor = std::variant<std::monostate, std::string, double>;
using LinhaDeTeste = std::vector<Valor>;

struct Aba {
    std::string nome;
    std::vector<LinhaDeTeste> linhas;
    unsigned primeira_linha = 0; // 0-based row of the first line
};

inline std::string caminho_temporario(const std::string &sufixo) {
    static int n = 0;
    return (std::filesystem::temp_directory_path() /
            ("mvleitores-" + std::to_string(morvelta::test_support::process_id()) + "-" +
             std::to_string(++n) + sufixo))
        .string();
}

inline std::string ler_e_apagar(const std::string &caminho) {
    std::string bytes;
    {
        // Closed before the removal: Windows refuses to remove a file that is open.
        std::ifstream in(caminho, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(caminho);
    return bytes;
}

/// A workbook with `abas` in that order.
inline std::string xlsx(const std::vector<Aba> &abas) {
    const std::string caminho = caminho_temporario(".xlsx");
    lxw_workbook *wb = workbook_new(caminho.c_str());
    for (const Aba &aba : abas) {
        lxw_worksheet *ws = workbook_add_worksheet(wb, aba.nome.c_str());
        for (std::size_t r = 0; r < aba.linhas.size(); ++r)
            for (std::size_t c = 0; c < aba.linhas[r].size(); ++c) {
                const auto row = static_cast<lxw_row_t>(aba.primeira_linha + r);
                const auto col = static_cast<lxw_col_t>(c);
                const Valor &v = aba.linhas[r][c];
                if (auto *s = std::get_if<std::string>(&v))
                    worksheet_write_string(ws, row, col, s->c_str(), nullptr);
                else if (auto *d = std::get_if<double>(&v))
                    worksheet_write_number(ws, row, col, *d, nullptr);
            }
    }
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw std::runtime_error("workbook_close failed");
    return ler_e_apagar(caminho);
}

/// A zip of `partes` (name, content), deflated (or as `metodo` says), in that order.
inline std::string zip_de(const std::vector<std::pair<std::string, std::string>> &partes,
                          zip_int32_t metodo = ZIP_CM_DEFLATE) {
    const std::string caminho = caminho_temporario(".zip");
    int erro = 0;
    zip_t *z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (!z)
        throw std::runtime_error("zip_open failed");
    for (const auto &[nome, conteudo] : partes) {
        zip_source_t *src = zip_source_buffer(z, conteudo.data(), conteudo.size(), 0);
        const zip_int64_t idx = zip_file_add(z, nome.c_str(), src, ZIP_FL_OVERWRITE);
        if (idx < 0)
            throw std::runtime_error("zip_file_add failed");
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), metodo,
                                 metodo == ZIP_CM_STORE ? 0 : 9);
    }
    if (zip_close(z) != 0)
        throw std::runtime_error("zip_close failed");
    return ler_e_apagar(caminho);
}

/// `zip` with the 4-byte field of the entry `nome` at `no_local` in its local header and at
/// `no_central` in the central directory set to `valor` (a crafted or damaged directory).
inline std::string com_campo_falso(std::string zip, const std::string &nome, std::size_t no_local,
                                   std::size_t no_central, std::uint32_t valor) {
    auto u16 = [&](std::size_t i) {
        return std::size_t(static_cast<unsigned char>(zip[i])) |
               std::size_t(static_cast<unsigned char>(zip[i + 1])) << 8;
    };
    auto escrever = [&](std::size_t i) {
        for (int k = 0; k < 4; ++k)
            zip[i + k] = static_cast<char>((valor >> (8 * k)) & 0xFF);
    };
    int trocas = 0;
    for (std::size_t i = 0; i + 46 < zip.size(); ++i) {
        if (zip.compare(i, 4, "PK\x03\x04") == 0 && zip.compare(i + 30, nome.size(), nome) == 0 &&
            u16(i + 26) == nome.size()) {
            escrever(i + no_local);
            ++trocas;
        } else if (zip.compare(i, 4, "PK\x01\x02") == 0 &&
                   zip.compare(i + 46, nome.size(), nome) == 0 && u16(i + 28) == nome.size()) {
            escrever(i + no_central);
            ++trocas;
        }
    }
    if (trocas != 2)
        throw std::runtime_error("entry headers not found: " + nome);
    return zip;
}

/// `zip` with the uncompressed size of the entry `nome` stated as `tamanho` in its local header
/// and in the central directory (a lying directory, as a crafted bomb has).
inline std::string com_tamanho_falso(const std::string &zip, const std::string &nome,
                                     std::uint32_t tamanho) {
    return com_campo_falso(zip, nome, 22, 24, tamanho);
}

/// `zip` with the CRC of the entry `nome` stated as `crc` in both headers.
inline std::string com_crc_falso(const std::string &zip, const std::string &nome,
                                 std::uint32_t crc) {
    return com_campo_falso(zip, nome, 14, 16, crc);
}

/// `zip` with one byte three quarters into the stored data of the entry `nome` changed.
inline std::string com_dados_danificados(std::string zip, const std::string &nome) {
    for (std::size_t i = 0; i + 30 < zip.size(); ++i) {
        if (zip.compare(i, 4, "PK\x03\x04") != 0 || zip.compare(i + 30, nome.size(), nome) != 0)
            continue;
        auto u = [&](std::size_t k, int n) {
            std::size_t v = 0;
            for (int b = n - 1; b >= 0; --b)
                v = v << 8 | static_cast<unsigned char>(zip[k + static_cast<std::size_t>(b)]);
            return v;
        };
        const std::size_t dados = i + 30 + u(i + 26, 2) + u(i + 28, 2);
        zip[dados + u(i + 18, 4) * 3 / 4] ^= 0x5A;
        return zip;
    }
    throw std::runtime_error("entry not found: " + nome);
}

inline const char *REL_PLANILHA =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

/// The minimal parts of a workbook around the given worksheet XML bodies (sheet1.xml, ...),
/// plus `sst` as shared strings when not empty.
inline std::vector<std::pair<std::string, std::string>>
partes_de_livro(const std::vector<std::string> &planilhas, const std::string &sst = "") {
    std::string livro = "<?xml version=\"1.0\"?><workbook "
                        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships\"><sheets>";
    std::string rels = "<?xml version=\"1.0\"?><Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::vector<std::pair<std::string, std::string>> partes;
    for (std::size_t i = 0; i < planilhas.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        livro += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + REL_PLANILHA +
                "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        partes.emplace_back("xl/worksheets/sheet" + n + ".xml", planilhas[i]);
    }
    if (!sst.empty()) {
        rels += "<Relationship Id=\"rIdS\" Type=\"http://schemas.openxmlformats.org/"
                "officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        partes.emplace_back("xl/sharedStrings.xml", sst);
    }
    livro += "</sheets></workbook>";
    rels += "</Relationships>";
    partes.insert(partes.begin(), {"xl/_rels/workbook.xml.rels", rels});
    partes.insert(partes.begin(), {"xl/workbook.xml", livro});
    return partes;
}

/// A worksheet part whose sheetData holds `linhas` (raw <row> elements).
inline std::string planilha(const std::string &linhas) {
    return "<?xml version=\"1.0\"?><worksheet "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
           linhas + "</sheetData></worksheet>";
}

} // namespace morvelta::sheets::testing
