#include "app/cli.h"

#include "common/paths.h"

#include <charconv>

namespace morvelta::app {
namespace {

bool parse_int(const std::string &s, long long &out) {
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string> &args) {
    CommandLine cli;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](const char *option) -> const std::string & {
            if (i + 1 >= args.size())
                throw UsageError(std::string("a opcao ") + option + " precisa de um valor");
            return args[++i];
        };
        if (a == "--janela") {
            cli.janela = true;
        } else if (a == "--agendado") {
            cli.agendado = true;
            // The id is checked later, so that a bad one fails as a run, not as a usage error.
            if (i + 1 < args.size())
                cli.agendado_id = args[++i];
        } else if (a == "--no-browser") {
            cli.no_browser = true;
        } else if (a == "--demo") {
            cli.demo = true;
        } else if (a == "--port") {
            long long p = 0;
            const std::string &v = value("--port");
            if (!parse_int(v, p) || p < 0 || p > 65535)
                throw UsageError("porta invalida: " + v + " (use um numero de 0 a 65535)");
            cli.port = static_cast<int>(p);
        } else if (a == "--data-dir") {
            const std::string &v = value("--data-dir");
            if (v.empty())
                throw UsageError("a opcao --data-dir precisa de uma pasta");
            cli.data_dir = path_from_utf8(v);
        } else if (a == "--help" || a == "-h") {
            cli.help = true;
        } else if (a == "--version") {
            cli.version = true;
        } else {
            throw UsageError("opcao desconhecida: " + a);
        }
    }
    return cli;
}

long long agendado_cliente_id(const CommandLine &cli) {
    if (!cli.agendado_id)
        throw std::invalid_argument("--agendado precisa do id numerico do cliente");
    long long id = 0;
    if (!parse_int(*cli.agendado_id, id))
        throw std::invalid_argument("--agendado precisa do id numerico do cliente (recebido: \"" +
                                    *cli.agendado_id + "\")");
    return id;
}

std::string usage_text() {
    return "Uso: morvelta [opcoes]\n"
           "\n"
           "Sem opcoes, inicia o servidor local e abre a pagina no navegador.\n"
           "\n"
           "  --janela            abre a pagina numa janela propria\n"
           "  --agendado ID       executa a captura agendada do cliente ID e sai\n"
           "  --port N            porta do servidor local (padrao 5050; 0 escolhe uma livre)\n"
           "  --no-browser        nao abre o navegador\n"
           "  --data-dir PASTA    pasta dos dados (tambem MORVELTA_DATA_DIR)\n"
           "  --demo              inclui a loja de demonstracao \"Loja Demo\"\n"
           "  --version           mostra a versao\n"
           "  --help              mostra esta ajuda\n";
}

} // namespace morvelta::app
