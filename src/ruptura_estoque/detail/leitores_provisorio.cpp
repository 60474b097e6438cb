// Path normalisation, product-page test and accent removal, until the file readers land.

#include "common/text.h"
#include "ruptura_estoque/leitores.h"

#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <utf8proc.h>

namespace morvelta::ruptura {

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int a = hex(s[i + 1]), b = hex(s[i + 2]);
            if (a >= 0 && b >= 0) {
                out += static_cast<char>(a * 16 + b);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string url_path(const std::string &url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    char *path = nullptr;
    if (u &&
        curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_PATH, &path, 0) == CURLUE_OK && path) {
        std::string p(path);
        curl_free(path);
        return p;
    }
    // Not an address curl accepts: what follows the host, without query and fragment.
    std::string rest = url.substr(url.find("://") + 3);
    auto slash = rest.find('/');
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    return rest.substr(0, rest.find_first_of("?#"));
}

} // namespace

std::string normalizar_caminho(std::string_view endereco) {
    std::string s = trim(endereco);
    if (s.empty())
        return {};
    if (s.find("://") != std::string::npos) {
        s = url_path(s);
        auto last = s.rfind('/');
        auto semi = s.find(';', last == std::string::npos ? 0 : last);
        if (semi != std::string::npos)
            s.resize(semi);
    } else {
        s = s.substr(0, s.find('?'));
        s = s.substr(0, s.find('#'));
    }
    s = trim(percent_decode(s));
    if (s.empty() || s.front() != '/')
        s.insert(s.begin(), '/');
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return ascii_lower(s);
}

bool eh_pagina_de_produto(std::string_view caminho) {
    std::size_t pieces = 0;
    std::string_view last;
    while (!caminho.empty()) {
        auto slash = caminho.find('/');
        std::string_view piece = caminho.substr(0, slash);
        if (!piece.empty()) {
            ++pieces;
            last = piece;
        }
        if (slash == std::string_view::npos)
            break;
        caminho.remove_prefix(slash + 1);
    }
    return pieces >= 2 && last == "p";
}

std::string _sem_acento(std::string_view s) {
    utf8proc_uint8_t *out = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(s.data()),
                                      static_cast<utf8proc_ssize_t>(s.size()), &out,
                                      static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE));
    if (n < 0)
        return std::string(s);
    std::string decomposed(reinterpret_cast<char *>(out), static_cast<std::size_t>(n));
    std::free(out);
    std::string result;
    result.reserve(decomposed.size());
    const auto *p = reinterpret_cast<const utf8proc_uint8_t *>(decomposed.data());
    utf8proc_ssize_t len = static_cast<utf8proc_ssize_t>(decomposed.size()), i = 0;
    while (i < len) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t k = utf8proc_iterate(p + i, len - i, &cp);
        if (k <= 0)
            break;
        if (utf8proc_category(cp) != UTF8PROC_CATEGORY_MN)
            result.append(decomposed, static_cast<std::size_t>(i), static_cast<std::size_t>(k));
        i += k;
    }
    return result;
}

} // namespace morvelta::ruptura
