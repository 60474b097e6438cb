#include "app/launcher.h"

#include <iostream>

namespace morvelta::app {

void iniciar_demo(const Settings&) {
    std::cout << "  [aviso] --demo: a loja de demonstracao nao esta disponivel nesta versao.\n"
              << std::flush;
}

} // namespace morvelta::app
