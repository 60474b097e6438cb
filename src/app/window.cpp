#include "app/launcher.h"

#include <iostream>

namespace morvelta::app {

int _iniciar_janela(const Settings&) {
    std::cerr << "O modo janela (--janela) nao esta disponivel nesta versao. "
                 "Inicie sem --janela para usar o navegador.\n";
    return 1;
}

} // namespace morvelta::app
