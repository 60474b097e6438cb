#pragma once
// Readers of the search-demand exports (Search Console and Google Analytics), as the tools
// produce them: CSV/TSV text or xlsx workbooks with several sheets, comment lines at the top and
// headers in Portuguese or English. Reading makes no network call and touches no stored data.

#include "common/errors.h"
#include "model/stock_out.h"

#include <string>
#include <string_view>

namespace morvelta::ruptura {

/// A file that cannot be read as a workbook (not an xlsx, truncated, or past the size limits).
/// The message is Portuguese and names the file; the job ends "error" with it.
class LeituraError : public ExpectedError {
  public:
    explicit LeituraError(std::string mensagem)
        : ExpectedError("arquivo_invalido", std::move(mensagem), 400) {}
};

/// The Search Console export in `bytes`; `nome` (the upload's file name) tells its format.
/// Throws `LeituraError` for a non-text file that is not an xlsx workbook.
SearchConsoleData ler_planilha_busca(std::string_view bytes, const std::string &nome);

/// The Analytics export (per page or per channel) in `bytes`. Throws as `ler_planilha_busca`.
AnalyticsData ler_arquivo_analytics(std::string_view bytes, const std::string &nome);

/// The comparable path of a page address or bare path: no scheme, host, query or fragment,
/// percent-escapes decoded, one leading "/", no trailing "/", lower case (possibly empty).
std::string normalizar_caminho(std::string_view endereco);

/// Whether the normalised `caminho` is a product page (at least two pieces, the last "p").
bool eh_pagina_de_produto(std::string_view caminho);

/// `s` decomposed (NFD) with every combining mark removed.
std::string _sem_acento(std::string_view s);

/// A header made comparable: accents removed, trimmed, lower-cased, white-space runs as one blank.
std::string normalizar_cabecalho(std::string_view s);

} // namespace morvelta::ruptura
