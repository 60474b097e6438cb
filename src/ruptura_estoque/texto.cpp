// Text rules of the readers: accents, headers, page paths and product pages.

#include "common/text.h"
#include "ruptura_estoque/detail/unicode.h"
#include "ruptura_estoque/leitores.h"

#include <array>
#include <curl/curl.h>
#include <memory>
#include <utf8proc.h>

namespace morvelta::ruptura {

namespace detail {

namespace {

// One code point of `s` at `i`: its value and length, or length 0 for an invalid byte.
utf8proc_ssize_t proximo(std::string_view s, std::size_t i, utf8proc_int32_t &cp) {
    char32_t c = 0;
    const std::size_t n = utf8_decode(s, i, c);
    cp = static_cast<utf8proc_int32_t>(c);
    return static_cast<utf8proc_ssize_t>(n);
}

bool ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

std::string minusculas(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            ++i;
            continue;
        }
        utf8proc_int32_t cp;
        const auto n = proximo(s, i, cp);
        if (n == 0) {
            out += s[i++];
            continue;
        }
        utf8_append(out, static_cast<char32_t>(utf8proc_tolower(cp)));
        i += static_cast<std::size_t>(n);
    }
    return out;
}

} // namespace detail

std::string _sem_acento(std::string_view s) {
    if (detail::ascii(s))
        return std::string(s);
    // Invalid bytes cannot be decomposed: they are left out, as no header or path holds them.
    std::string valido = utf8_repair(s);
    utf8proc_uint8_t *nfd = nullptr;
    const auto n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(valido.data()),
                     static_cast<utf8proc_ssize_t>(valido.size()), &nfd, UTF8PROC_DECOMPOSE);
    if (n < 0)
        return valido;
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> dono(nfd, &std::free);
    const std::string_view d(reinterpret_cast<const char *>(nfd), static_cast<std::size_t>(n));
    std::string out;
    out.reserve(d.size());
    for (std::size_t i = 0; i < d.size();) {
        utf8proc_int32_t cp;
        const auto k = static_cast<std::size_t>(detail::proximo(d, i, cp));
        if (utf8proc_category(cp) != UTF8PROC_CATEGORY_MN)
            out.append(d.substr(i, k));
        i += k;
    }
    return out;
}

std::string normalizar_cabecalho(std::string_view s) {
    const std::string base = detail::minusculas(trim_unicode_space(_sem_acento(s)));
    std::string out;
    out.reserve(base.size());
    bool em_espaco = false;
    for (std::size_t i = 0; i < base.size();) {
        utf8proc_int32_t cp;
        auto n = static_cast<std::size_t>(detail::proximo(base, i, cp));
        if (n == 0)
            n = 1;
        else if (is_unicode_space(static_cast<char32_t>(cp))) {
            if (!em_espaco)
                out += ' ';
            em_espaco = true;
            i += n;
            continue;
        }
        em_espaco = false;
        out.append(base, i, n);
        i += n;
    }
    return out;
}

namespace {

struct CurluFree {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
struct CurlFree {
    void operator()(char *p) const { curl_free(p); }
};

// The path part of an address with a scheme, or nothing when curl cannot parse it.
std::optional<std::string> caminho_do_endereco(const std::string &endereco) {
    // A fresh handle each time: a handle that holds an address reads a relative one (no scheme,
    // "://" in its query) against it, so a reused one made the path depend on the address before.
    const std::unique_ptr<CURLU, CurluFree> url(curl_url());
    if (!url)
        return std::nullopt;
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE;
    if (curl_url_set(url.get(), CURLUPART_URL, endereco.c_str(), flags) != CURLUE_OK)
        return std::nullopt;
    char *path = nullptr;
    if (curl_url_get(url.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK)
        return std::nullopt;
    std::unique_ptr<char, CurlFree> dono(path);
    std::string out(path);
    // ";" parameters of the last segment are not part of the page
    const auto barra = out.rfind('/');
    const auto pv = out.find(';', barra == std::string::npos ? 0 : barra);
    if (pv != std::string::npos)
        out.erase(pv);
    return out;
}

// When curl refuses an address (a host it cannot read), its path is what follows the host.
std::string caminho_sem_curl(std::string_view endereco) {
    std::string_view resto = endereco.substr(endereco.find("://") + 3);
    const auto fim_host = resto.find_first_of("/?#");
    if (fim_host == std::string_view::npos || resto[fim_host] != '/')
        return {};
    resto.remove_prefix(fim_host);
    resto = resto.substr(0, resto.find_first_of("?#"));
    const auto barra = resto.rfind('/');
    return std::string(resto.substr(0, resto.find(';', barra)));
}

std::string decodificar_percentuais(std::string s) {
    if (s.find('%') == std::string::npos)
        return s;
    int n = 0;
    char *d = curl_easy_unescape(nullptr, s.data(), static_cast<int>(s.size()), &n);
    if (!d)
        return s;
    std::unique_ptr<char, CurlFree> dono(d);
    return utf8_repair(std::string_view(d, static_cast<std::size_t>(n)));
}

// The result of `_normalizar_caminho_pelo_curl` for the shape of nearly every address of an
// export, found without curl (which costs most of a row's reading): scheme http or https, a
// host of ASCII letters, digits, "." and "-" with an optional port, then a path of printable
// ASCII with no "%", "\\", ";" or dot segment, then an optional query or fragment. Curl keeps
// such a path as written (and when it refuses the address, `caminho_sem_curl` cuts the same
// one), so all that is left is the trailing "/" and the case. A bare path that begins with "/"
// and holds no "://" takes the same path rule (the full rule keeps it as written too). Nothing
// for any other shape.
// The bytes such a path may hold.
constexpr std::array<bool, 256> DO_CAMINHO = [] {
    std::array<bool, 256> t{};
    for (int c = '!'; c <= '~'; ++c)
        t[c] = c != '%' && c != '\\' && c != ';' && c != '?' && c != '#';
    return t;
}();

std::optional<std::string> caminho_comum(std::string_view s) {
    const auto minuscula = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    std::size_t i = 0;
    // A bare path (as GA4 and the GA exports write pages) has no scheme and no host; with "://"
    // anywhere in it the full rule decides.
    const bool so_caminho = s.starts_with('/') && s.find("://") == std::string_view::npos;
    if (!so_caminho) {
        for (const char c : std::string_view("http"))
            if (i >= s.size() || minuscula(s[i++]) != c)
                return std::nullopt;
        if (i < s.size() && minuscula(s[i]) == 's')
            ++i;
        if (s.substr(i, 3) != "://")
            return std::nullopt;
        i += 3;
    }
    const std::size_t host = i;
    const auto do_host = [&](char c) {
        const char m = minuscula(c);
        return (m >= 'a' && m <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    };
    if (!so_caminho) {
        while (i < s.size() && do_host(s[i]))
            ++i;
        if (i == host)
            return std::nullopt;
        if (i < s.size() && s[i] == ':') {
            const std::size_t porta = ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i;
            if (i == porta)
                return std::nullopt;
        }
        if (i < s.size() && s[i] != '/' && s[i] != '?' && s[i] != '#')
            return std::nullopt; // a user name, an IPv6 host, another character
    }
    const std::size_t inicio = i;
    while (i < s.size() && DO_CAMINHO[static_cast<unsigned char>(s[i])])
        ++i;
    if (i < s.size() && s[i] != '?' && s[i] != '#')
        return std::nullopt;
    const std::string_view caminho = s.substr(inicio, i - inicio);
    for (auto ponto = caminho.find("/."); ponto != std::string_view::npos;
         ponto = caminho.find("/.", ponto + 1)) {
        const std::string_view resto = caminho.substr(ponto + 1);
        if (resto == "." || resto == ".." || resto.starts_with("./") || resto.starts_with("../"))
            return std::nullopt; // a dot segment
    }
    std::size_t fim = caminho.size();
    while (fim > 0 && caminho[fim - 1] == '/')
        --fim;
    std::string out(caminho.substr(0, fim));
    for (char &c : out)
        c = minuscula(c);
    return out;
}

} // namespace

std::string normalizar_caminho(std::string_view endereco) {
    const std::string_view texto = trim_unicode_space(endereco);
    if (auto comum = caminho_comum(texto))
        return std::move(*comum);
    return _normalizar_caminho_pelo_curl(texto);
}

std::string _normalizar_caminho_pelo_curl(std::string_view endereco) {
    const std::string_view texto = trim_unicode_space(endereco);
    if (texto.empty())
        return {};
    std::string caminho;
    if (texto.find("://") != std::string_view::npos) {
        const std::string completo(texto);
        auto p = caminho_do_endereco(completo);
        caminho = p ? std::move(*p) : caminho_sem_curl(completo);
    } else {
        std::string_view v = texto.substr(0, texto.find('?'));
        caminho = std::string(v.substr(0, v.find('#')));
    }
    caminho = decodificar_percentuais(std::move(caminho));
    const std::string_view aparado = trim_unicode_space(caminho);
    if (aparado.size() != caminho.size())
        caminho = std::string(aparado);
    if (caminho.empty() || caminho.front() != '/')
        caminho.insert(caminho.begin(), '/');
    while (!caminho.empty() && caminho.back() == '/')
        caminho.pop_back();
    if (!detail::ascii(caminho))
        return detail::minusculas(caminho);
    for (char &c : caminho)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return caminho;
}

bool eh_pagina_de_produto(std::string_view caminho) {
    std::size_t pecas = 0;
    std::string_view ultima;
    while (!caminho.empty()) {
        const auto barra = caminho.find('/');
        const std::string_view peca = caminho.substr(0, barra);
        if (!peca.empty()) {
            ++pecas;
            ultima = peca;
        }
        if (barra == std::string_view::npos)
            break;
        caminho.remove_prefix(barra + 1);
    }
    return pecas >= 2 && ultima == "p";
}

} // namespace morvelta::ruptura
