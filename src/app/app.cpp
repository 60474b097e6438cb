#include "app/app.h"

#include "app/cli.h"
#include "app/launcher.h"
#include "app/settings.h"
#include "common/runtime.h"
#include "platform/system.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace morvelta::app {

int run(int argc, char **argv) {
    // Every line reaches the terminal (or the error log) as soon as it ends.
    platform::set_output_line_buffered();
    const auto app_dir = executable_dir();
    if (!is_dev_mode())
        _preparar_log_erro(app_dir);

    CommandLine cli;
    try {
        cli = parse_command_line(platform::utf8_arguments(argc, argv));
    } catch (const UsageError &e) {
        std::cerr << "morvelta: " << e.what() << "\nUse --help para ver as opcoes.\n";
        return 2;
    }
    if (cli.help) {
        std::cout << usage_text();
        return 0;
    }
    if (cli.version) {
        std::cout << VERSAO_ATUAL << "\n";
        return 0;
    }
    try {
        if (cli.agendado) {
            const long long cid = agendado_cliente_id(cli);
            apply_settings(make_settings(cli, app_dir));
            return executar_agendado(cid);
        }
        const Settings settings = make_settings(cli, app_dir);
        apply_settings(settings);
        return iniciar(settings, cli.janela ? "janela" : "navegador");
    } catch (const std::exception &e) {
        std::cerr << "Erro: " << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "Erro: falha sem descricao\n";
        return 1;
    }
}

} // namespace morvelta::app
