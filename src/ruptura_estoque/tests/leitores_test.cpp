/*
 * Checks page address normalisation.
 */
#include "ruptura_estoque/leitores.h"

#include <gtest/gtest.h>

namespace morvelta::ruptura {
namespace {

TEST(Caminho, Placeholder) {
    // `caminho_comum` answers for this shape, so curl is never reached.
    EXPECT_EQ(normalizar_caminho("https://loja.com.br/Anel-Prata/P/?utm_source=x"),
              "/anel-prata/p");
}

} // namespace
} // namespace morvelta::ruptura
