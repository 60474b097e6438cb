#include "domain/estoque.h"

#include <array>
#include <cstddef>

namespace morvelta::domain {

namespace {

struct Faixa {
    std::string_view cor;
    std::string_view palavra;
};

// In the order of the rules: the kit, then the quantities.
constexpr std::array<Faixa, 6> FAIXAS{{{COR_KIT, "Kit — estoque nao verificado"},
                                       {COR_SEM_ESTOQUE, "Sem estoque"},
                                       {COR_CRITICO, "CRITICO"},
                                       {COR_ALERTA, "Alerta"},
                                       {COR_BAIXO, "Baixo"},
                                       {COR_OK, "OK"}}};

const Faixa &faixa(std::int64_t qtd, bool kit_unverified) {
    std::size_t i = 5;
    if (kit_unverified)
        i = 0;
    else if (qtd == 0)
        i = 1;
    else if (qtd == 1)
        i = 2;
    else if (qtd <= 5)
        i = 3;
    else if (qtd <= 10)
        i = 4;
    return FAIXAS[i];
}

} // namespace

std::string_view cor_qtd(std::int64_t qtd, bool kit_unverified) {
    return faixa(qtd, kit_unverified).cor;
}

std::string_view status_est(std::int64_t qtd, bool kit_unverified) {
    return faixa(qtd, kit_unverified).palavra;
}

} // namespace morvelta::domain
