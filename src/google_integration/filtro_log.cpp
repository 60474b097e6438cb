#include "google_integration/filtro_log.h"

#include "common/request_log.h"

#include <array>
#include <mutex>
#include <utility>

namespace morvelta::google_integration {

namespace {

constexpr std::string_view ROTA_CALLBACK = "/api/google/callback";
constexpr std::string_view ROTA_CONSULTA = "/api/google/connect/";

/// The values of `code`, `state` and `scope` of the callback's query hidden.
std::string _redigir_callback(std::string_view linha) {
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

/// The path segment after the connection poll's route (the flow's state) hidden.
std::string _redigir_consulta(std::string_view linha) {
    std::string out;
    out.reserve(linha.size());
    std::size_t i = 0;
    while (true) {
        const std::size_t p = linha.find(ROTA_CONSULTA, i);
        if (p == std::string_view::npos)
            break;
        const std::size_t inicio = p + ROTA_CONSULTA.size();
        std::size_t fim = inicio;
        while (fim < linha.size() &&
               std::string_view("/?# \"").find(linha[fim]) == std::string_view::npos)
            ++fim;
        out.append(linha.substr(i, inicio - i));
        if (fim > inicio)
            out += "[oculto]";
        i = fim;
    }
    out.append(linha.substr(i));
    return out;
}

} // namespace

std::string _redigir_linha(std::string_view linha) {
    // The connection poll carries the flow's state in its path, as the callback carries it in
    // its query: a line of either hides it.
    std::string out(linha);
    if (out.find(ROTA_CONSULTA) != std::string::npos)
        out = _redigir_consulta(out);
    if (out.find(ROTA_CALLBACK) != std::string::npos)
        out = _redigir_callback(out);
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
