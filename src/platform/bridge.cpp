#include "platform/bridge.h"

#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace morvelta::platform {

namespace {

struct CurlEasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};

// A refused option would leave the download going elsewhere or without its limits: fail.
template <class T> void set_option(CURL *h, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(h, option, value);
    if (rc != CURLE_OK)
        throw std::runtime_error(curl_easy_strerror(rc));
}

size_t on_body(char *data, size_t size, size_t n, void *user) {
    static_cast<std::string *>(user)->append(data, size * n);
    return size * n;
}

size_t on_header(char *data, size_t size, size_t n, void *user) {
    std::string_view line(data, size * n);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos &&
        ascii_lower(trim_view(line.substr(0, colon))) == "content-disposition") {
        auto *out = static_cast<std::string *>(user);
        if (out->empty())
            *out = std::string(trim_view(line.substr(colon + 1)));
    }
    return size * n;
}

// The text of an error answer: "HTTP <status>" and, when the body is the API's JSON refusal,
// its message, so the page can tell "nao disponivel" from a server failure.
std::string http_error_text(long status, const std::string &body) {
    std::string text = "HTTP " + std::to_string(status);
    const auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object()) {
        for (const char *key : {"mensagem", "error"}) {
            if (j.contains(key) && j[key].is_string() && !j[key].get<std::string>().empty()) {
                return text + ": " + j[key].get<std::string>();
            }
        }
    }
    return text;
}

} // namespace

std::string ResultadoJanela::to_json() const {
    nlohmann::ordered_json j;
    j["ok"] = ok;
    if (ok) {
        if (pasta)
            j["pasta"] = *pasta;
    } else if (cancelado) {
        j["cancelado"] = true;
    } else {
        j["error"] = error;
    }
    return j.dump();
}

std::string nome_sugerido(std::string_view cd) {
    const std::string low = ascii_lower(cd);
    // A parameter's name starts the value or follows a ";" or a blank ("xfilename=" is another).
    auto at = low.find("filename=");
    while (at != std::string::npos && at > 0 && low[at - 1] != ';' &&
           !std::isspace(static_cast<unsigned char>(low[at - 1]))) {
        at = low.find("filename=", at + 1);
    }
    if (at == std::string::npos)
        return std::string(NOME_PADRAO);
    std::string_view v = cd.substr(at + std::string_view("filename=").size());
    if (!v.empty() && v.front() == '"')
        v.remove_prefix(1);
    v = v.substr(0, v.find_first_of("\";"));
    v = trim_view(v);
    if (v.empty())
        return std::string(NOME_PADRAO);
    return std::string(v);
}

FiltroArquivo filtro_para(std::string_view nome) {
    const auto dot = nome.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string ext = ascii_lower(nome.substr(dot));
        const auto it = FILTROS_POR_EXTENSAO.find(ext);
        if (it != FILTROS_POR_EXTENSAO.end())
            return {it->second, "*" + ext};
    }
    return {std::string(FILTRO_TODOS), "*"};
}

DownloadLocal JanelaApi::buscar_download(const std::string &url) const {
    // Only paths of our own server: "//host/..." or "@host" would send the request elsewhere.
    if (url.empty() || url.front() != '/' || url.starts_with("//") ||
        url.find_first_of("@\\ \r\n\t") != std::string::npos) {
        throw std::runtime_error("Endereco invalido para download: " + url);
    }
    const std::string full = "http://127.0.0.1:" + std::to_string(m_porta) + url;

    std::unique_ptr<CURL, CurlEasyDeleter> h(curl_easy_init());
    if (!h)
        throw std::runtime_error("curl_easy_init falhou");
    std::string body;
    std::string disposition;
    char errbuf[CURL_ERROR_SIZE] = {};
    set_option(h.get(), CURLOPT_URL, full.c_str());
    set_option(h.get(), CURLOPT_NOPROXY, "*");
    set_option(h.get(), CURLOPT_NOSIGNAL, 1L);
    set_option(h.get(), CURLOPT_TIMEOUT_MS,
               static_cast<long>(std::chrono::milliseconds(SALVAR_TIMEOUT).count()));
    set_option(h.get(), CURLOPT_WRITEFUNCTION, on_body);
    set_option(h.get(), CURLOPT_WRITEDATA, &body);
    set_option(h.get(), CURLOPT_HEADERFUNCTION, on_header);
    set_option(h.get(), CURLOPT_HEADERDATA, &disposition);
    set_option(h.get(), CURLOPT_ERRORBUFFER, errbuf);
    const CURLcode rc = curl_easy_perform(h.get());
    if (rc != CURLE_OK) {
        throw std::runtime_error(*errbuf ? std::string(errbuf) : curl_easy_strerror(rc));
    }
    long status = 0;
    if (const CURLcode info = curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
        info != CURLE_OK) {
        throw std::runtime_error(curl_easy_strerror(info));
    }
    if (status >= 400)
        throw std::runtime_error(http_error_text(status, body));
    return {std::move(body), nome_sugerido(disposition)};
}

ResultadoJanela JanelaApi::gravar_download(const DownloadLocal &download) {
    const auto destino =
        m_dialogos.salvar_arquivo(m_janela, download.nome, filtro_para(download.nome));
    if (!destino)
        return ResultadoJanela::cancelou();
    std::ofstream out(*destino, std::ios::binary | std::ios::trunc);
    if (!out) {
        return ResultadoJanela::falhou("Nao foi possivel gravar " + *destino + ": " +
                                       std::strerror(errno));
    }
    out.write(download.corpo.data(), static_cast<std::streamsize>(download.corpo.size()));
    out.close();
    if (!out) {
        return ResultadoJanela::falhou("Nao foi possivel gravar " + *destino + ": " +
                                       std::strerror(errno));
    }
    return ResultadoJanela::salvo();
}

ResultadoJanela JanelaApi::salvar_excel(const std::string &url) {
    DownloadLocal download;
    try {
        download = buscar_download(url);
    } catch (const std::exception &e) {
        return ResultadoJanela::falhou(e.what());
    }
    try {
        return gravar_download(download);
    } catch (const std::exception &e) {
        return ResultadoJanela::falhou(e.what());
    }
}

ResultadoJanela JanelaApi::escolher_pasta(const std::string &pasta_inicial) {
    const auto pasta = m_dialogos.escolher_pasta(m_janela, pasta_inicial);
    if (!pasta)
        return ResultadoJanela::cancelou();
    return ResultadoJanela::pasta_escolhida(*pasta);
}

} // namespace morvelta::platform
