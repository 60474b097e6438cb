#include "google_integration/filtro_log.h"

#include "common/request_log.h"

#include <array>
#include <mutex>
#include <utility>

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

namespace {

/// The filter around the writer it replaced; its type tells that it is already in place.
struct RedigirCallback {
    RequestLogWriter anterior;
    void operator()(const std::string &linha) const { anterior(_redigir_linha(linha)); }
};

} // namespace

void instalar_filtro_de_log() {
    static std::mutex m;
    std::lock_guard lock(m);
    RequestLogWriter atual = request_log_writer();
    if (atual.target<RedigirCallback>() != nullptr)
        return;
    set_request_log_writer(RedigirCallback{std::move(atual)});
}

} // namespace morvelta::google_integration
