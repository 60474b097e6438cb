#pragma once
// Streaming reader of xlsx workbooks on libzip and expat: the worksheets in workbook order, each
// handed over row by row, with shared and inline strings, numbers, booleans, cached formula
// values and sparse cells placed by their reference. No sheet is ever held whole.

#include "sheets/tabelas.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace morvelta::sheets::detail {

/// Zip-bomb rule: an entry may inflate to at most this many times its compressed size, once it
/// is past `ZIP_FOLGA_ENTRADA` bytes, and all entries of one file to at most `ZIP_MAX_TOTAL`.
inline constexpr std::uint64_t ZIP_MAX_RAZAO = 100;
inline constexpr std::uint64_t ZIP_FOLGA_ENTRADA = 100 * 1024;
inline constexpr std::uint64_t ZIP_MAX_TOTAL = 1024ull * 1024 * 1024;

/// The sheet size limits of the format: a cell or row past them means a broken workbook.
inline constexpr std::uint32_t XLSX_MAX_LINHAS = 1048576;
inline constexpr std::uint32_t XLSX_MAX_COLUNAS = 16384;

/// Limits of one reading (the defaults are the rule above; tests make them smaller).
struct LimitesZip {
    std::uint64_t max_razao = ZIP_MAX_RAZAO;
    std::uint64_t folga_entrada = ZIP_FOLGA_ENTRADA;
    std::uint64_t max_total = ZIP_MAX_TOTAL;
};

/// Walks the worksheets of the workbook in `bytes` (see `VisitanteDeTabelas`). `nome` names the
/// file in the errors. Throws `LeituraError` when the bytes are not an xlsx workbook, a part is
/// broken or a limit is passed; the visitor's own exceptions pass through.
void percorrer_xlsx(std::string_view bytes, const std::string &nome, VisitanteDeTabelas &visitante,
                    const LimitesZip &limites = {});

/// The total of bytes inflated by the last `percorrer_xlsx` of this thread (tests and the
/// benchmark check that only the needed parts are inflated).
std::uint64_t bytes_inflados_na_ultima_leitura();

/// How the last `percorrer_xlsx` of this thread read its worksheets and shared strings: parts
/// the fast scanner read, and parts it gave up on and left to expat (tests and the benchmark).
struct EstatisticaXlsx {
    unsigned pelo_escaner = 0, devolvidas_ao_expat = 0;
};
EstatisticaXlsx estatistica_da_ultima_leitura();

/// Reads the worksheets and shared strings of this thread's readings with expat alone (tests
/// compare both ways of reading).
void ler_so_com_expat(bool sim);

} // namespace morvelta::sheets::detail
