#include "app/launcher.h"

#include <iostream>

namespace morvelta::app {

int executar_agendado(long long cliente_id) {
    std::cerr << "A execucao agendada (--agendado " << cliente_id
              << ") nao esta disponivel nesta versao.\n";
    return 1;
}

} // namespace morvelta::app
