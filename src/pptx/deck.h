#pragma once
// The stock-out presentation deck: ten slides (plus extra table pages) built from the result of
// the analysis, returned as the bytes of a .pptx. Nothing touches the disk; missing or
// malformed figures fall back to the deck's defaults and never fail the build.

#include "model/stock_out.h"

#include <string>

namespace morvelta::pptx {

/// The deck of `resultado` for the client `cliente`; `plataforma` is the platform's label.
std::string gerar_pptx_ruptura(const std::string &cliente, const StockOutResult &resultado,
                               const std::string &plataforma);

} // namespace morvelta::pptx
