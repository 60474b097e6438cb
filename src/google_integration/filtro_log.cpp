#include "google_integration/filtro_log.h"

#include "common/request_log.h"

#include <array>
#include <mutex>

namespace morvelta::google_integration {

std::string _redigir_linha(std::string_view linha) {
    if (linha.find("/api/google/callback") == std::string_view::npos)
        return std::string(linha);
    static constexpr std::array<std::string_view, 3> CHAVES{"code=", "state=", "scope="};
    std::string out;
    out.reserve(linha.size());
    std::size_t i = 0;
    while (i < linha.size()) {
        out += linha[i];
        const bool inicio = linha[i] == '?' || linha[i] == '&';
        ++i;
        if (!inicio)
            continue;
        for (std::string_view k : CHAVES) {
            if (linha.substr(i, k.size()) != k)
                continue;
            out += k;
            i += k.size();
            while (i < linha.size() && linha[i] != '&' && linha[i] != ' ' && linha[i] != '"')
                ++i;
            out += "[oculto]";
            break;
        }
    }
    return out;
}

void instalar_filtro_de_log() {
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] {
        auto anterior = request_log_writer();
        set_request_log_writer(
            [anterior](const std::string &linha) { anterior(_redigir_linha(linha)); });
    });
}

} // namespace morvelta::google_integration
